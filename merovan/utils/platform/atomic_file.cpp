#include "merovan/utils/base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <new>
#include <random>
#include <set>
#include <system_error>
#include <thread>

namespace merovan {

namespace {

std::string errno_text(const char* what, const std::filesystem::path& path)
{
    return std::string(what) + " " + path.filename().string() + ": " + std::strerror(errno);
}

void set_error(std::string* error, std::string text)
{
    if (error)
        *error = std::move(text);
}

// 0, or the errno of the failed write.
int pwrite_all(int fd, const char* data, std::size_t length, off_t offset)
{
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pwrite(fd, data + done, length - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// The whole text at the start of a fresh file; false with errno set.
bool write_all(int fd, std::string_view data)
{
    errno = pwrite_all(fd, data.data(), data.size(), 0);
    return errno == 0;
}

bool write_all_pieces(int fd, const std::vector<std::string_view>& pieces)
{
    constexpr std::size_t kMaxVectors = IOV_MAX < 1024 ? IOV_MAX : 1024;
    std::vector<iovec> vectors;
    vectors.reserve(std::min(pieces.size(), kMaxVectors));
    std::size_t next = 0;
    std::size_t offset = 0;  // into pieces[next]
    while (next < pieces.size()) {
        vectors.clear();
        for (std::size_t i = next; i < pieces.size() && vectors.size() < kMaxVectors; ++i) {
            const std::string_view piece = i == next ? pieces[i].substr(offset) : pieces[i];
            if (!piece.empty())
                vectors.push_back({const_cast<char*>(piece.data()), piece.size()});
        }
        if (vectors.empty())
            return true;
        ssize_t n = ::writev(fd, vectors.data(), static_cast<int>(vectors.size()));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // Advance past what was written.
        while (n > 0 && next < pieces.size()) {
            const std::size_t left = pieces[next].size() - offset;
            if (static_cast<std::size_t>(n) < left) {
                offset += static_cast<std::size_t>(n);
                n = 0;
            } else {
                n -= static_cast<ssize_t>(left);
                ++next;
                offset = 0;
            }
        }
        while (next < pieces.size() && pieces[next].size() == offset) {
            ++next;
            offset = 0;
        }
    }
    return true;
}

// Large files are written past the page cache: copying them into it, and
// freeing the replaced file's pages afterwards, costs the processor more than
// the disk takes to write them. The bytes go out in aligned chunks.
constexpr std::size_t kDirectAlign = 4096;
constexpr std::size_t kDirectChunk = 4u << 20;
constexpr std::size_t kDirectThreshold = 1u << 20;

// A length rounded up to whole aligned blocks.
constexpr std::size_t aligned_up(std::size_t length)
{
    return (length + kDirectAlign - 1) / kDirectAlign * kDirectAlign;
}

struct AlignedBuffer {
    char* data = static_cast<char*>(std::aligned_alloc(kDirectAlign, kDirectChunk));
    AlignedBuffer() = default;
    ~AlignedBuffer() { std::free(data); }
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;
};

#ifdef O_DIRECT
// The file's flags from before O_DIRECT was set on it, or -1 when the file
// system refuses the flag.
int enter_direct(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_DIRECT) == 0 ? flags : -1;
}

// After the flag was taken but a direct write was not: back to the page
// cache, with the file empty again for the write through it.
bool leave_direct(int fd, int flags)
{
    return ::fcntl(fd, F_SETFL, flags) == 0 && ::ftruncate(fd, 0) == 0;
}
#endif

// Writes the pieces past the page cache when the file system takes it, and
// through it when it does not. One chunk is copied while the one before it
// is on its way to the disk.
bool write_pieces_direct(int fd, const std::vector<std::string_view>& pieces, std::size_t total)
{
#ifdef O_DIRECT
    thread_local AlignedBuffer buffers[2];
    if (!buffers[0].data || !buffers[1].data)
        return write_all_pieces(fd, pieces);
    const int flags = enter_direct(fd);
    if (flags < 0)
        return write_all_pieces(fd, pieces);
    std::size_t current = 0, fill = 0;
    off_t offset = 0;
    std::future<int> in_flight;
    auto settle = [&] { return in_flight.valid() ? in_flight.get() : 0; };
    bool direct_taken = false;  // the first chunk went out past the page cache
    // 0, or the errno of this chunk's write or of the one still on its way.
    auto submit = [&](std::size_t length) -> int {
        const char* data = buffers[current].data;
        const off_t at = offset;
        offset += static_cast<off_t>(length);
        current ^= 1;
        if (at == 0) {  // the first chunk tells whether the file system takes the flag
            const int failed = pwrite_all(fd, data, length, at);
            direct_taken = failed == 0;
            return failed;
        }
        if (const int failed = settle())
            return failed;
        try {
            in_flight = std::async(std::launch::async, [=] { return pwrite_all(fd, data, length, at); });
            return 0;
        } catch (const std::system_error&) {
            return pwrite_all(fd, data, length, at);
        }
    };
    auto fail = [&](int failed) {
        settle();
        if (!direct_taken && failed == EINVAL) {
            // The flag was taken but not the write: start over through the page cache.
            return leave_direct(fd, flags) && write_all_pieces(fd, pieces);
        }
        errno = failed;
        return false;
    };
    for (std::string_view piece : pieces) {
        while (!piece.empty()) {
            const std::size_t take = std::min(piece.size(), kDirectChunk - fill);
            std::memcpy(buffers[current].data + fill, piece.data(), take);
            fill += take;
            piece.remove_prefix(take);
            if (fill < kDirectChunk)
                continue;
            if (const int failed = submit(fill))
                return fail(failed);
            fill = 0;
        }
    }
    if (fill > 0) {
        const std::size_t padded = aligned_up(fill);
        std::memset(buffers[current].data + fill, 0, padded - fill);
        if (const int failed = submit(padded))
            return fail(failed);
    }
    if (const int failed = settle()) {
        errno = failed;
        return false;
    }
    return ::ftruncate(fd, static_cast<off_t>(total)) == 0;  // drops the padding
#else
    (void)total;
    return write_all_pieces(fd, pieces);
#endif
}

// A gathered image in one direct write, padded to whole blocks and cut back
// after; through the page cache when the file system refuses the flag.
bool write_image_direct(int fd, const char* data, std::size_t size, std::size_t padded)
{
#ifdef O_DIRECT
    if (const int flags = enter_direct(fd); flags >= 0) {
        const int failed = pwrite_all(fd, data, padded, 0);
        if (failed == 0)
            return ::ftruncate(fd, static_cast<off_t>(size)) == 0;
        if (failed != EINVAL) {
            errno = failed;
            return false;
        }
        if (!leave_direct(fd, flags))
            return false;
    }
#else
    (void)padded;
#endif
    return write_all(fd, std::string_view(data, size));
}

// Flushes that run side by side with the caller's in sync_paths.
constexpr std::size_t kFlushHelpers = 11;

bool fsync_dir(const std::filesystem::path& dir)
{
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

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

template <typename WriteFn>
bool replace_atomically(const std::filesystem::path& path, std::string* error, AtomicFile::Durability durability,
                        WriteFn&& write_content)
{
    const std::filesystem::path dir = path.parent_path();
    std::filesystem::path tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        std::string name(".");
        name.append(path.filename().string()).append(".tmp-").append(random_suffix());
        tmp = dir / name;
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        set_error(error, errno_text("cannot create a temporary file for", path));
        return false;
    }
    bool ok = write_content(fd);
    if (!ok)
        set_error(error, errno_text("cannot write", path));
    if (ok && durability == AtomicFile::Durability::Sync && ::fsync(fd) != 0) {
        set_error(error, errno_text("cannot flush", path));
        ok = false;
    }
#ifdef __linux__
    // A deferred write starts its write-back now, so the group flush later
    // finds the data already on its way.
    if (ok && durability == AtomicFile::Durability::Deferred)
        ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    if (::close(fd) != 0 && ok) {
        set_error(error, errno_text("cannot close", path));
        ok = false;
    }
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
        set_error(error, errno_text("cannot replace", path));
        ok = false;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        return false;
    }
    if (durability == AtomicFile::Durability::Sync)
        fsync_dir(dir);
    return true;
}

}  // namespace

bool AtomicFile::write(const std::filesystem::path& path, std::string_view data, std::string* error,
                       Durability durability)
{
    return replace_atomically(path, error, durability, [&](int fd) { return write_all(fd, data); });
}

bool AtomicFile::write_pieces(const std::filesystem::path& path, const std::vector<std::string_view>& pieces,
                              std::string* error, Durability durability)
{
    std::size_t total = 0;
    for (std::string_view piece : pieces)
        total += piece.size();
    if (total >= kDirectThreshold && durability == Durability::Sync)
        return replace_atomically(path, error, durability,
                                  [&](int fd) { return write_pieces_direct(fd, pieces, total); });
    return replace_atomically(path, error, durability, [&](int fd) { return write_all_pieces(fd, pieces); });
}

void AtomicFile::Image::Free::operator()(char* p) const
{
    std::free(p);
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
        data_.reset(static_cast<char*>(std::aligned_alloc(kDirectAlign, capacity)));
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
                              [&](int fd) { return write_image_direct(fd, data, size, aligned_up(size)); });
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
            const int fd = ::open(files[i].c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::fsync(fd) != 0) {
                std::string text = errno_text("cannot flush", files[i]);
                std::lock_guard lock(failure_mutex);
                if (!failure)
                    failure = std::move(text);
            }
            if (fd >= 0)
                ::close(fd);
        }
    };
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
        if (!fsync_dir(dir)) {
            if (ok)
                set_error(error, errno_text("cannot flush folder", dir));
            ok = false;
        }
    return ok;
}

std::optional<std::string> AtomicFile::read(const std::filesystem::path& path, std::string* error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        set_error(error, errno_text("cannot open", path));
        return std::nullopt;
    }
    std::string data;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0)
        data.reserve(static_cast<std::size_t>(st.st_size));
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            set_error(error, errno_text("cannot read", path));
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return data;
}

}  // namespace merovan
