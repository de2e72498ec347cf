/*
 * Replaces whole files through a temporary neighbour that is renamed over the target, so opening
 * the path gives the old content or the new, not a mix. write and write_pieces share
 * replace_atomically and differ only in the callback that fills the open descriptor. With Sync the
 * file is flushed before the rename and its folder after it; a Deferred write skips both flushes,
 * and sync_paths can later flush a whole group of files with their folders. Failures come back as
 * false or nothing, with a text for callers that pass an error string.
 */
#include "merovan/utils/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <random>
#include <set>

namespace merovan {

namespace {

// Reads errno, so it has to run before a later close or unlink can change it. Only the file name
// goes into the text, not the folder.
std::string errno_text(const char* what, const std::filesystem::path& path)
{
    return std::string(what) + " " + path.filename().string() + ": " + std::strerror(errno);
}

void set_error(std::string* error, std::string text)
{
    if (error)
        *error = std::move(text);
}

// One write may take only part of the data: if 4 of 10 bytes are taken, p moves 4 on and the next
// round offers the remaining 6.
bool write_all(int fd, std::string_view data)
{
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            // A signal came before anything was written, so the same bytes are offered again.
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// Hands many pieces to the kernel in one call without joining them first. A short write can end
// inside a piece: with pieces of 5, 0 and 7 bytes and 8 written, next stops at the third piece
// with offset 3, and the following call starts there.
bool write_all_pieces(int fd, const std::vector<std::string_view>& pieces)
{
    // writev refuses more than IOV_MAX entries, so longer lists go out in several rounds.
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
        // The gathering loop ran to the end and found only empty pieces, so nothing is left to
        // write.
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
        // The loop above stops as soon as n is zero, so empty pieces right behind the last written
        // byte are passed over here.
        while (next < pieces.size() && pieces[next].size() == offset) {
            ++next;
            offset = 0;
        }
    }
    return true;
}

// A rename is recorded in the folder, not in the file, so the folder needs its own flush. An empty
// path, the parent of a bare file name, stands for the current folder.
bool fsync_dir(const std::filesystem::path& dir)
{
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Twelve hex digits take the low 48 bits of one 64-bit draw. Each thread seeds its own generator,
// so no lock is needed.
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

// Once the temporary file exists, every failure removes it and leaves the target as it was. True
// means the rename has happened, whatever the folder flush then gives.
template <typename WriteFn>
bool replace_atomically(const std::filesystem::path& path, std::string* error, AtomicFile::Durability durability,
                        WriteFn&& write_content)
{
    // The temporary file lies in the target's own folder because rename cannot move a file across
    // file systems.
    const std::filesystem::path dir = path.parent_path();
    std::filesystem::path tmp;
    int fd = -1;
    // O_EXCL refuses a name that already exists, and then a new suffix is tried, up to eight
    // times. Other errors, such as a missing folder, would only repeat, so they end the loop.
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
    // The content must be on disk before the rename, or a crash could leave the target's name on
    // an incomplete file.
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
    // close can still report a write error. After an earlier failure its result is ignored, so the
    // first error text stays.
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
    return replace_atomically(path, error, durability, [&](int fd) { return write_all_pieces(fd, pieces); });
}

// Goes on after a failure so that the other files still get flushed; the error text is that of the
// first failure. The set keeps each parent folder once, so ten files in one folder cost one folder
// flush.
bool AtomicFile::sync_paths(const std::vector<std::filesystem::path>& files, std::string* error)
{
    bool ok = true;
    std::set<std::filesystem::path> dirs;
    for (const auto& file : files) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::fsync(fd) != 0) {
            if (ok)
                set_error(error, errno_text("cannot flush", file));
            ok = false;
        }
        if (fd >= 0)
            ::close(fd);
        dirs.insert(file.parent_path());
    }
    for (const auto& dir : dirs)
        if (!fsync_dir(dir)) {
            if (ok)
                set_error(error, errno_text("cannot flush folder", dir));
            ok = false;
        }
    return ok;
}

// An empty file gives an empty string, while a file that cannot be opened or read gives nothing.
std::optional<std::string> AtomicFile::read(const std::filesystem::path& path, std::string* error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        set_error(error, errno_text("cannot open", path));
        return std::nullopt;
    }
    std::string data;
    struct stat st {};
    // The size only reserves memory. The loop below reads until end of file, so a file that
    // changes size or reports zero is still read to its end.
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
