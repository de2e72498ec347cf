#include "merovan/utils/platform/atomic_file.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <exception>
#include <future>
#include <mutex>
#include <new>
#include <random>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>

#include "merovan/utils/platform/native_file.h"

#if defined(__linux__)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace merovan {

namespace {

std::string error_text(const char* what, const std::filesystem::path& path, const std::error_code& code)
{
    return std::string(what) + " " + path.filename().string() + ": " + code.message();
}

void set_error(std::string* error, std::string text)
{
    if (error)
        *error = std::move(text);
}

// Large files are written past the page cache: copying them into it, and
// freeing the replaced file's pages afterwards, costs the processor more than
// the disk takes to write them. The bytes go out in aligned chunks.
constexpr std::size_t kDirectAlign = NativeFile::DIRECT_ALIGN;
constexpr std::size_t kDirectChunk = 4u << 20;
constexpr std::size_t kDirectThreshold = 1u << 20;

// A length rounded up to whole aligned blocks.
constexpr std::size_t aligned_up(std::size_t length)
{
    return (length + kDirectAlign - 1) / kDirectAlign * kDirectAlign;
}

// Memory the disk can take directly; nothing when there is none.
char* aligned_allocate(std::size_t length)
{
    return static_cast<char*>(::operator new (length, std::align_val_t{kDirectAlign}, std::nothrow));
}

void aligned_free(char* p)
{
    ::operator delete (p, std::align_val_t{kDirectAlign});
}

struct AlignedBuffer {
    char* data = aligned_allocate(kDirectChunk);
    AlignedBuffer() = default;
    ~AlignedBuffer() { aligned_free(data); }
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;
};

// Writes the pieces past the page cache when the file system takes it, and
// through it when it does not. One chunk is copied while the one before it
// is on its way to the disk.
std::error_code write_pieces_direct(NativeFile& file, const std::vector<std::string_view>& pieces, std::size_t total)
{
    thread_local AlignedBuffer buffers[2];
    if (!buffers[0].data || !buffers[1].data)
        return file.write_pieces(pieces);
    if (!file.enter_direct())
        return file.write_pieces(pieces);
    std::size_t current = 0, fill = 0;
    std::uint64_t offset = 0;
    std::future<std::error_code> in_flight;
    auto settle = [&] { return in_flight.valid() ? in_flight.get() : std::error_code(); };
    bool direct_taken = false;  // the first chunk went out past the page cache
    // This chunk's failure or that of the one still on its way.
    auto submit = [&](std::size_t length) -> std::error_code {
        const char* data = buffers[current].data;
        const std::uint64_t at = offset;
        offset += length;
        current ^= 1;
        if (at == 0) {  // the first chunk tells whether the file system takes the flag
            const std::error_code failed = file.write_at(data, length, at);
            direct_taken = !failed;
            return failed;
        }
        if (const std::error_code failed = settle())
            return failed;
        try {
            // Not a registry worker: one chunk's write, always awaited (settle) before this function returns.
            in_flight =
                std::async(std::launch::async, [&file, data, length, at] { return file.write_at(data, length, at); });
            return {};
        } catch (const std::system_error&) {
            return file.write_at(data, length, at);
        }
    };
    auto fail = [&](std::error_code failed) -> std::error_code {
        settle();
        if (!direct_taken && NativeFile::direct_write_refused(failed)) {
            // The flag was taken but not the write: start over through the page cache.
            if (const std::error_code left = file.leave_direct())
                return left;
            return file.write_pieces(pieces);
        }
        return failed;
    };
    for (std::string_view piece : pieces) {
        while (!piece.empty()) {
            const std::size_t take = std::min(piece.size(), kDirectChunk - fill);
            std::memcpy(buffers[current].data + fill, piece.data(), take);
            fill += take;
            piece.remove_prefix(take);
            if (fill < kDirectChunk)
                continue;
            if (const std::error_code failed = submit(fill))
                return fail(failed);
            fill = 0;
        }
    }
    if (fill > 0) {
        const std::size_t padded = aligned_up(fill);
        std::memset(buffers[current].data + fill, 0, padded - fill);
        if (const std::error_code failed = submit(padded))
            return fail(failed);
    }
    if (const std::error_code failed = settle())
        return failed;
    return file.truncate(total);  // drops the padding
}

// A gathered image in one direct write, padded to whole blocks and cut back
// after; through the page cache when the file system refuses the flag.
std::error_code write_image_direct(NativeFile& file, const char* data, std::size_t size, std::size_t padded)
{
    if (file.enter_direct()) {
        const std::error_code failed = file.write_at(data, padded, 0);
        if (!failed)
            return file.truncate(size);
        if (!NativeFile::direct_write_refused(failed))
            return failed;
        if (const std::error_code left = file.leave_direct())
            return left;
    }
    return file.write_at(data, size, 0);
}

// Flushes that run side by side with the caller's in sync_paths.
constexpr std::size_t kFlushHelpers = 11;

std::string random_suffix()
{
    thread_local std::mt19937_64 rng{std::random_device{}()};
    static constexpr char hex[] = "0123456789abcdef";
    std::string s(12, '0');
    auto v = rng();
    for (auto& c : s) {
        c = hex[v & 0xf];
        v >>= 4;
    }
    return s;
}

// A fresh temporary name beside the file: "." + its name + ".tmp-" + 12 hex digits.
std::filesystem::path temporary_beside(const std::filesystem::path& path)
{
    std::string name(".");
    name.append(path.filename().string()).append(".tmp-").append(random_suffix());
    return path.parent_path() / name;
}

// A new file under a fresh temporary name beside the file (its name in
// `tmp`); not open, with the reason in `error`, when none could be made.
NativeFile create_temporary_beside(const std::filesystem::path& path, std::filesystem::path& tmp, std::string* error)
{
    NativeFile file;
    std::error_code failed;
    for (int attempt = 0; attempt < 8 && !file.is_open(); ++attempt) {
        tmp = temporary_beside(path);
        file = NativeFile::create_new(tmp, failed);
        if (!file.is_open() && !NativeFile::already_exists(failed))
            break;
    }
    if (!file.is_open())
        set_error(error, error_text("cannot create a temporary file for", path, failed));
    return file;
}

std::atomic<AtomicFile::ReplacedHook> g_replaced_hook{nullptr};
std::atomic<AtomicFile::ReplacedHook> g_written_hook{nullptr};

// Temporary files are named "." + the file's name + ".tmp-" + 12 hex digits.
bool is_own_temporary(const std::string& name)
{
    constexpr std::string_view marker = ".tmp-";
    constexpr std::size_t digits = 12;
    if (name.size() < 1 + 1 + marker.size() + digits || name.front() != '.')
        return false;
    const std::size_t at = name.size() - digits - marker.size();
    if (std::string_view(name).substr(at, marker.size()) != marker)
        return false;
    return std::all_of(name.end() - digits, name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A writer killed half-way leaves its temporary file behind, up to the size
// of the file it replaced. The first write into a folder in this process
// removes those: files of our naming that are some seconds old and that no
// writer (here or in another process) holds.
class StaleTemporaries {
public:
    static StaleTemporaries& instance()
    {
        static StaleTemporaries sweeper;
        return sweeper;
    }

    void sweep_once(const std::filesystem::path& folder)
    {
        // A group writes thousands of files into a few folders: the last one
        // this thread saw needs neither the lock nor a normalised name.
        thread_local std::filesystem::path::string_type last_seen;
        if (folder.native() == last_seen)
            return;
        {
            std::lock_guard guard(mutex_);
            last_seen = folder.native();
            if (!swept_.insert(folder.lexically_normal().string()).second)
                return;
        }
        sweep(folder);
    }

    static void sweep(const std::filesystem::path& folder)
    {
        std::error_code ec;
        const auto now = std::filesystem::file_time_type::clock::now();
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            // Our own names are ASCII: a name the narrow form cannot hold is someone else's.
            std::string name;
            try {
                name = it->path().filename().string();
            } catch (const std::exception&) {
                continue;
            }
            if (!is_own_temporary(name))
                continue;
            std::error_code stat_error;
            if (!it->is_regular_file(stat_error) || stat_error)
                continue;
            const auto written = it->last_write_time(stat_error);
            // A writer takes its hold right after creating the file.
            if (stat_error || now - written < std::chrono::seconds(2))
                continue;
            if (NativeFile::is_abandoned(it->path()))
                NativeFile::remove(it->path());
        }
    }

private:
    std::mutex mutex_;
    std::set<std::string> swept_;
};

template <typename WriteFn>
[[nodiscard]] bool replace_atomically(const std::filesystem::path& path, std::string* error, AtomicFile::Durability durability,
                        WriteFn&& write_content)
{
    const std::filesystem::path dir = path.parent_path();
    StaleTemporaries::instance().sweep_once(dir);
    std::filesystem::path tmp;
    NativeFile file = create_temporary_beside(path, tmp, error);
    if (!file.is_open())
        return false;
    file.hold();
    std::error_code failed = write_content(file);
    bool ok = !failed;
    if (!ok)
        set_error(error, error_text("cannot write", path, failed));
    if (ok && durability == AtomicFile::Durability::Sync) {
        if ((failed = file.flush())) {
            set_error(error, error_text("cannot flush", path, failed));
            ok = false;
        }
    }
    // A deferred write starts its write-back now, so the group flush later
    // finds the data already on its way.
    if (ok && durability == AtomicFile::Durability::Deferred)
        file.start_writeback();
    if ((failed = file.close()) && ok) {
        set_error(error, error_text("cannot close", path, failed));
        ok = false;
    }
    if (ok)
        if (const AtomicFile::ReplacedHook hook = g_written_hook.load())
            hook(path);
    if (ok && (failed = NativeFile::replace(tmp, path))) {
        set_error(error, error_text("cannot replace", path, failed));
        ok = false;
    }
    if (!ok) {
        NativeFile::remove(tmp);
        return false;
    }
    if (durability == AtomicFile::Durability::Sync)
        NativeFile::flush_folder(dir);
    if (const AtomicFile::ReplacedHook hook = g_replaced_hook.load())
        hook(path);
    return true;
}

}  // namespace

void AtomicFile::set_replaced_hook(ReplacedHook hook)
{
    g_replaced_hook = hook;
}

void AtomicFile::set_written_hook(ReplacedHook hook)
{
    g_written_hook = hook;
}

void AtomicFile::remove_stale_temporaries(const std::filesystem::path& folder)
{
    StaleTemporaries::sweep(folder);
}

bool AtomicFile::write(const std::filesystem::path& path, std::string_view data, std::string* error,
                       Durability durability)
{
    if (durability == Durability::Grouped)
        return write_grouped(path, data, error);
    return replace_atomically(path, error, durability,
                              [&](NativeFile& file) { return file.write_at(data.data(), data.size(), 0); });
}

bool AtomicFile::write_pieces(const std::filesystem::path& path, const std::vector<std::string_view>& pieces,
                              std::string* error, Durability durability)
{
    std::size_t total = 0;
    for (std::string_view piece : pieces)
        total += piece.size();
    if (durability == Durability::Grouped)
        durability = Durability::Deferred;
    if (total >= kDirectThreshold && durability == Durability::Sync)
        return replace_atomically(path, error, durability,
                                  [&](NativeFile& file) { return write_pieces_direct(file, pieces, total); });
    return replace_atomically(path, error, durability, [&](NativeFile& file) { return file.write_pieces(pieces); });
}

void AtomicFile::Image::Free::operator()(char* p) const
{
    aligned_free(p);
}

void AtomicFile::Image::gather(const std::vector<std::string_view>& pieces)
{
    std::size_t total = 0;
    for (std::string_view piece : pieces)
        total += piece.size();
    const std::size_t padded = aligned_up(total);
    if (padded > capacity_ || !data_) {
        // Grows by half again, so a file that grows batch by batch seldom moves.
        const std::size_t capacity = aligned_up(std::max(padded + padded / 2, kDirectAlign));
        data_.reset(aligned_allocate(capacity));
        if (!data_)
            throw std::bad_alloc();
        capacity_ = capacity;
    }
    char* out = data_.get();
    for (std::string_view piece : pieces) {
        std::memcpy(out, piece.data(), piece.size());
        out += piece.size();
    }
    std::memset(out, 0, padded - total);
    size_ = total;
}

bool AtomicFile::write_image(const std::filesystem::path& path, const Image& image, std::string* error)
{
    const char* data = image.data_.get();
    const std::size_t size = image.size_;
    if (size < kDirectThreshold || !data)
        return write(path, image.view(), error);
    return replace_atomically(path, error, Durability::Sync,
                              [&](NativeFile& file) { return write_image_direct(file, data, size, aligned_up(size)); });
}

bool AtomicFile::sync_paths(const std::vector<std::filesystem::path>& files, std::string* error)
{
    // The flushes wait on the disk, not the processor: issued together, the
    // file system commits them in one journal transaction instead of one each.
    std::atomic<std::size_t> next{0};
    std::mutex failure_mutex;
    std::optional<std::string> failure;
    auto flush_some = [&] {
        for (std::size_t i = next++; i < files.size(); i = next++) {
            std::error_code failed;
            NativeFile file = NativeFile::open_for_flush(files[i], failed);
            if (file.is_open())
                failed = file.flush();
            if (failed) {
                std::string text = error_text("cannot flush", files[i], failed);
                std::lock_guard lock(failure_mutex);
                if (!failure)
                    failure = std::move(text);
            }
        }
    };
    // Not registry workers: fork-join helpers, joined below before the function returns.
    std::vector<std::thread> helpers;
    try {
        for (std::size_t t = 0; t < std::min(kFlushHelpers, files.size() / 4); ++t)
            helpers.emplace_back(flush_some);
    } catch (const std::system_error&) {
        // No more threads: the ones there are, and this one, do the rest.
    }
    flush_some();
    for (auto& helper : helpers)
        helper.join();
    bool ok = !failure;
    if (failure)
        set_error(error, std::move(*failure));
    std::set<std::filesystem::path> dirs;
    for (const auto& file : files)
        dirs.insert(file.parent_path());
    for (const auto& dir : dirs)
        if (const std::error_code failed = NativeFile::flush_folder(dir)) {
            if (ok)
                set_error(error, error_text("cannot flush folder", dir, failed));
            ok = false;
        }
    return ok;
}

bool AtomicFile::write_grouped(const std::filesystem::path& path, std::string_view data, std::string* error)
{
    const std::filesystem::path dir = path.parent_path();
    StaleTemporaries::instance().sweep_once(dir);
#if defined(__linux__)
    // An unnamed file in the folder, linked in under its name once whole: no
    // temporary name to make and rename. A name already taken is replaced
    // by a link under a temporary name renamed over it.
    if (const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600); fd >= 0) {
        NativeFile file = NativeFile::adopt(fd);
        if (const std::error_code failed = file.write_at(data.data(), data.size(), 0)) {
            set_error(error, error_text("cannot write", path, failed));
            return false;
        }
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        int failed = 0;
        // The descriptor itself names the file where the system lets its
        // opener link it so; elsewhere its /proc name does.
        static std::atomic<bool> empty_path_links{true};
        if (empty_path_links.load(std::memory_order_relaxed)) {
            if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0)
                return true;
            failed = errno;
        }
        if (failed == 0 || failed == ENOENT || failed == EPERM || failed == EINVAL) {
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                if (failed != 0)
                    empty_path_links.store(false, std::memory_order_relaxed);
                return true;
            }
            failed = errno;
        }
        for (int attempt = 0; attempt < 8 && failed == EEXIST; ++attempt) {
            const std::filesystem::path tmp = temporary_beside(path);
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, tmp.c_str(), AT_SYMLINK_FOLLOW) != 0) {
                failed = errno;
                continue;
            }
            if (const std::error_code replaced = NativeFile::replace(tmp, path)) {
                NativeFile::remove(tmp);
                set_error(error, error_text("cannot replace", path, replaced));
                return false;
            }
            return true;
        }
        if (failed != ENOENT && failed != EXDEV && failed != EPERM && failed != EOPNOTSUPP) {
            set_error(error, error_text("cannot name", path, std::error_code(failed, std::system_category())));
            return false;
        }
        // No /proc, or a mount that refuses the link: the portable way below.
    }
#endif
    // A temporary file made, written, closed and renamed over the file; no
    // hold (it lives under its temporary name for a moment only, and the
    // sweep leaves files younger than some seconds alone) and no early
    // write-back: the group's flush writes it out with the rest.
    std::filesystem::path tmp;
    NativeFile file = create_temporary_beside(path, tmp, error);
    if (!file.is_open())
        return false;
    std::error_code failed = file.write_at(data.data(), data.size(), 0);
    if (failed) {
        set_error(error, error_text("cannot write", path, failed));
    } else if ((failed = file.close())) {
        set_error(error, error_text("cannot close", path, failed));
    } else if ((failed = NativeFile::replace(tmp, path))) {
        set_error(error, error_text("cannot replace", path, failed));
    } else {
        if (const AtomicFile::ReplacedHook hook = g_replaced_hook.load())
            hook(path);
        return true;
    }
    (void)file.close();
    NativeFile::remove(tmp);
    return false;
}

bool AtomicFile::sync_written(const std::vector<std::filesystem::path>& files, std::string* error)
{
    if (files.empty())
        return true;
#if defined(__linux__)
    // One flush of the file system commits every written file and its name
    // together, far cheaper than a flush per file and one per folder.
    std::set<dev_t> flushed;
    bool ok = true;
    std::set<std::filesystem::path> dirs;
    for (const auto& file : files)
        dirs.insert(file.parent_path());
    for (const auto& dir : dirs) {
        const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            if (fd >= 0)
                ::close(fd);
            ok = false;
            break;
        }
        if (flushed.insert(st.st_dev).second && ::syncfs(fd) != 0) {
            ::close(fd);
            ok = false;
            break;
        }
        ::close(fd);
    }
    if (ok)
        return true;
#endif
    return sync_paths(files, error);
}

std::optional<std::string> AtomicFile::read(const std::filesystem::path& path, std::string* error, std::size_t limit)
{
    std::error_code failed;
    const NativeFile file = NativeFile::open_read(path, failed);
    if (!file.is_open()) {
        set_error(error, error_text("cannot open", path, failed));
        return std::nullopt;
    }
    std::string data;
    if ((failed = file.read_all(data, limit))) {
        set_error(error, error_text("cannot read", path, failed));
        return std::nullopt;
    }
    return data;
}

}  // namespace merovan
