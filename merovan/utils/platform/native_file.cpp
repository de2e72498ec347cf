/*
 * Carries out each file operation twice, once with Win32 calls and once with POSIX calls, and the
 * preprocessor picks one set. An open function passes its path through the helper for its system,
 * which fills or clears the error argument, and wraps the resulting handle in an object that owns
 * it. An invalid handle marks an object with no open file, so a failed open, a moved-from object
 * and a closed one look alike. Later calls work on that handle and give back an error code, taken
 * right after the system call that failed.
 */
#include "merovan/utils/platform/native_file.h"

#include <algorithm>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#endif

namespace merovan {

namespace {

#if defined(_WIN32)

// Must run straight after the failing call, since a later system call may replace the thread's
// last error.
std::error_code last_error()
{
    return {static_cast<int>(::GetLastError()), std::system_category()};
}

// Others may read, write, rename and remove the file while it is open, as on
// POSIX: the atomic writer renames over files that readers hold.
HANDLE open_handle(const std::filesystem::path& path, DWORD access, DWORD disposition, std::error_code& error)
{
    const HANDLE handle = ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    // CreateFileW signals failure with INVALID_HANDLE_VALUE, not null. That is the value
    // invalid_handle() gives, so the object built from it reports is_open() as false.
    if (handle == INVALID_HANDLE_VALUE)
        error = last_error();
    else
        error.clear();
    return handle;
}

// One call moves at most this much, as the counts are 32-bit.
constexpr std::size_t kMaxTransfer = 1u << 30;

#else

std::error_code last_error()
{
    return {errno, std::system_category()};
}

// For failures where no system call has set errno, such as a write that reports zero bytes.
std::error_code code_of(int value)
{
    return {value, std::system_category()};
}

// The mode counts only when flags hold O_CREAT, so callers that open existing files leave it at 0.
int open_fd(const std::filesystem::path& path, int flags, std::error_code& error, mode_t mode = 0)
{
    const int fd = ::open(path.c_str(), flags, mode);
    // Success clears the error too, so a caller may reuse one variable for several opens without
    // seeing an old failure.
    if (fd < 0)
        error = last_error();
    else
        error.clear();
    return fd;
}

std::error_code flush_fd(int fd)
{
#if defined(__APPLE__)
    // fsync on macOS leaves the data in the drive's cache; F_FULLFSYNC gets
    // it onto the medium. File systems without it take the plain fsync.
    if (::fcntl(fd, F_FULLFSYNC) != -1)
        return {};
#endif
    return ::fsync(fd) == 0 ? std::error_code() : last_error();
}

#endif

}  // namespace

NativeFile::~NativeFile()
{
    // The result of closing is lost here. A caller that must know about a late write error calls
    // close() itself first.
    close();
}

// The source is left with the invalid handle, so its destructor closes nothing and the file keeps
// a single owner.
NativeFile::NativeFile(NativeFile&& other) noexcept
    : handle_(std::exchange(other.handle_, invalid_handle())), cached_flags_(other.cached_flags_)
{
}

NativeFile& NativeFile::operator=(NativeFile&& other) noexcept
{
    // Without this test a self-move would close the file and leave the object empty.
    if (this != &other) {
        // The file held so far has to go first, or its handle would leak when overwritten.
        close();
        handle_ = std::exchange(other.handle_, invalid_handle());
        cached_flags_ = other.cached_flags_;
    }
    return *this;
}

bool NativeFile::is_open() const
{
    return handle_ != invalid_handle();
}

#if defined(_WIN32)

// CREATE_NEW tests for the name and creates the file in one step, so of two callers racing for a
// name only one succeeds.
NativeFile NativeFile::create_new(const std::filesystem::path& path, std::error_code& error)
{
    // Windows has no mode bits: the file takes the rights its folder passes on.
    return NativeFile(open_handle(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, error));
}

NativeFile NativeFile::open_read(const std::filesystem::path& path, std::error_code& error)
{
    return NativeFile(open_handle(path, GENERIC_READ, OPEN_EXISTING, error));
}

NativeFile NativeFile::open_for_flush(const std::filesystem::path& path, std::error_code& error)
{
    // FlushFileBuffers wants a handle with write access.
    return NativeFile(open_handle(path, GENERIC_WRITE, OPEN_EXISTING, error));
}

NativeFile NativeFile::open_write(const std::filesystem::path& path, std::error_code& error)
{
    return NativeFile(open_handle(path, GENERIC_WRITE, OPEN_EXISTING, error));
}

std::error_code NativeFile::write_at(const char* data, std::size_t length, std::uint64_t offset) const
{
    std::size_t done = 0;
    while (done < length) {
        const std::uint64_t at = offset + done;
        OVERLAPPED position{};
        // The 64-bit offset travels as two 32-bit halves: 4294967312 (2^32 + 16) becomes Offset 16
        // and OffsetHigh 1.
        position.Offset = static_cast<DWORD>(at & 0xffffffffu);
        position.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD written = 0;
        // A length of 2.5 GiB takes at least three calls, of 1 GiB, 1 GiB and 0.5 GiB. The cap
        // also keeps the cast to DWORD from losing bits.
        const auto chunk = static_cast<DWORD>(std::min(length - done, kMaxTransfer));
        if (!::WriteFile(handle_, data + done, chunk, &written, &position))
            return last_error();
        // A success that moved nothing would repeat this loop forever, so it is turned into an
        // error.
        if (written == 0)
            return {ERROR_WRITE_FAULT, std::system_category()};
        done += written;
    }
    return {};
}

std::error_code NativeFile::write_pieces(const std::vector<std::string_view>& pieces) const
{
    // Each view is a copy, so cutting its front after a partial write leaves the caller's pieces
    // as they were. With no OVERLAPPED given, each write goes on from where the last one ended.
    for (std::string_view piece : pieces) {
        while (!piece.empty()) {
            DWORD written = 0;
            const auto chunk = static_cast<DWORD>(std::min(piece.size(), kMaxTransfer));
            if (!::WriteFile(handle_, piece.data(), chunk, &written, nullptr))
                return last_error();
            if (written == 0)
                return {ERROR_WRITE_FAULT, std::system_category()};
            piece.remove_prefix(written);
        }
    }
    return {};
}

std::error_code NativeFile::read_all(std::string& out, std::size_t limit) const
{
    LARGE_INTEGER size{};
    // The size serves for an early refusal and to reserve memory. If it cannot be had, the loop
    // below still reads to the end and applies the limit itself.
    if (::GetFileSizeEx(handle_, &size) && size.QuadPart > 0) {
        if (static_cast<std::uint64_t>(size.QuadPart) > limit)
            return std::make_error_code(std::errc::file_too_large);
        out.reserve(out.size() + static_cast<std::size_t>(size.QuadPart));
    }
    const std::size_t start = out.size();
    char buf[1 << 16];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(handle_, buf, sizeof buf, &n, nullptr))
            return last_error();
        if (n == 0)
            return {};
        out.append(buf, n);
        // Catches a file that grew after its size was taken, or whose size was unknown. The text
        // that out held before the call is neither counted nor removed.
        if (out.size() - start > limit) {
            out.resize(start);
            return std::make_error_code(std::errc::file_too_large);
        }
    }
}

std::error_code NativeFile::truncate(std::uint64_t length) const
{
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
    // Sets the end directly from the given length. The handle's file position plays no part and
    // stays where it is.
    return ::SetFileInformationByHandle(handle_, FileEndOfFileInfo, &end, sizeof end) ? std::error_code()
                                                                                      : last_error();
}

std::error_code NativeFile::flush() const
{
    return ::FlushFileBuffers(handle_) ? std::error_code() : last_error();
}

// Does the full flush, so the content is at least as durable as callers ask for.
std::error_code NativeFile::flush_data() const
{
    return flush();
}

void NativeFile::start_writeback() const {}

std::optional<FileStamp> NativeFile::stamp() const
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle_, &info))
        return std::nullopt;
    return FileStamp::of_information(info);
}

std::error_code NativeFile::close()
{
    if (!is_open())
        return {};
    // The member is made invalid before the result is known, so even a failed close is not tried
    // again by the destructor.
    const bool closed = ::CloseHandle(std::exchange(handle_, invalid_handle())) != 0;
    return closed ? std::error_code() : last_error();
}

bool NativeFile::enter_direct()
{
    return false;
}

// There is no mode to switch back, but the file is still emptied, as callers on the other systems
// get it.
std::error_code NativeFile::leave_direct()
{
    return truncate(0);
}

bool NativeFile::direct_write_refused(const std::error_code&)
{
    return false;
}

// Without MOVEFILE_COPY_ALLOWED, a move to another volume fails instead of turning into a copy,
// which would not be a single step.
std::error_code NativeFile::replace(const std::filesystem::path& from, const std::filesystem::path& to)
{
    return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? std::error_code()
               : last_error();
}

std::error_code NativeFile::remove(const std::filesystem::path& path)
{
    return ::DeleteFileW(path.c_str()) ? std::error_code() : last_error();
}

std::error_code NativeFile::flush_folder(const std::filesystem::path&)
{
    return {};
}

// Nothing to mark: the writer's open handle already makes the unshared open in is_abandoned fail.
void NativeFile::hold() const {}

bool NativeFile::is_abandoned(const std::filesystem::path& path)
{
    // Opening without any sharing fails while anyone has the file open.
    const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    // Any failure counts as still in use, also a missing file or denied access, so true is given
    // only for a file that was really opened alone.
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    ::CloseHandle(handle);
    return true;
}

// The numbers mean these errors only within the system category, so the category is compared
// first.
bool NativeFile::already_exists(const std::error_code& error)
{
    return error.category() == std::system_category() &&
           (error.value() == ERROR_FILE_EXISTS || error.value() == ERROR_ALREADY_EXISTS);
}

#else  // POSIX

// O_EXCL makes the open fail on a taken name, and 0600 gives rights to the owner alone. O_CLOEXEC,
// here and in the other opens, keeps the descriptor from passing to programs this process starts.
NativeFile NativeFile::create_new(const std::filesystem::path& path, std::error_code& error)
{
    return NativeFile(open_fd(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, error, 0600));
}

NativeFile NativeFile::open_read(const std::filesystem::path& path, std::error_code& error)
{
    return NativeFile(open_fd(path, O_RDONLY | O_CLOEXEC, error));
}

// fsync accepts a read-only descriptor, so flushing needs no write permission on the file.
NativeFile NativeFile::open_for_flush(const std::filesystem::path& path, std::error_code& error)
{
    return NativeFile(open_fd(path, O_RDONLY | O_CLOEXEC, error));
}

NativeFile NativeFile::open_write(const std::filesystem::path& path, std::error_code& error)
{
    return NativeFile(open_fd(path, O_WRONLY | O_CLOEXEC, error));
}

// pwrite takes its offset as an argument and leaves the file position alone, so threads do not
// disturb each other. If 10 bytes at offset 100 come back as 6 written, the next pass writes 4 at
// 106.
std::error_code NativeFile::write_at(const char* data, std::size_t length, std::uint64_t offset) const
{
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pwrite(handle_, data + done, length - done, static_cast<off_t>(offset + done));
        // A signal arrived before anything was written, so the same range is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return last_error();
        if (n == 0)
            return code_of(EIO);
        done += static_cast<std::size_t>(n);
    }
    return {};
}

// Gathers many pieces into one writev call. The pair next and offset marks the first byte not yet
// written, and each pass rebuilds the vector from there, so a short write resumes in the middle of
// a piece.
std::error_code NativeFile::write_pieces(const std::vector<std::string_view>& pieces) const
{
    // writev refuses more than IOV_MAX entries; longer lists take several passes.
    constexpr std::size_t kMaxVectors = IOV_MAX < 1024 ? IOV_MAX : 1024;
    std::vector<iovec> vectors;
    vectors.reserve(std::min(pieces.size(), kMaxVectors));
    std::size_t next = 0;
    std::size_t offset = 0;  // into pieces[next]
    while (next < pieces.size()) {
        vectors.clear();
        for (std::size_t i = next; i < pieces.size() && vectors.size() < kMaxVectors; ++i) {
            // Only the first piece of a pass can be partly written, so it alone is shortened.
            const std::string_view piece = i == next ? pieces[i].substr(offset) : pieces[i];
            if (!piece.empty())
                vectors.push_back({const_cast<char*>(piece.data()), piece.size()});
        }
        // Only empty pieces were left, so the work is done.
        if (vectors.empty())
            return {};
        ssize_t n = ::writev(handle_, vectors.data(), static_cast<int>(vectors.size()));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return last_error();
        }
        // Advance past what was written.
        while (n > 0 && next < pieces.size()) {
            // With pieces of 4, 6 and 5 bytes and 7 written, the first piece takes 4 and next
            // becomes 1. The remaining 3 are less than 6, so offset becomes 3 and the next pass
            // starts there.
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
        // Steps over empty pieces, whose size equals an offset of 0, so that next rests on
        // unwritten bytes or on the end.
        while (next < pieces.size() && pieces[next].size() == offset) {
            ++next;
            offset = 0;
        }
    }
    return {};
}

std::error_code NativeFile::read_all(std::string& out, std::size_t limit) const
{
    struct stat st {};
    // For a pipe or a device st_size does not tell how much there is to read, so those are read in
    // blocks until the end.
    const bool sized = ::fstat(handle_, &st) == 0 && S_ISREG(st.st_mode);
    if (sized && static_cast<std::uint64_t>(st.st_size) > limit)
        return std::make_error_code(std::errc::file_too_large);
    // Straight into the string: a regular file's read comes back short only
    // at its end, so a file of known size is read with one call.
    const std::size_t start = out.size();
    std::size_t have = 0;
    // The extra byte lets one call prove the end: a 100-byte file is asked for 101, and getting
    // 100 shows there is no more.
    std::size_t want = sized ? static_cast<std::size_t>(st.st_size) + 1 : std::size_t(1) << 16;
    for (;;) {
        out.resize(start + have + want);
        const ssize_t n = ::read(handle_, out.data() + start + have, want);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Removes the room that was not filled; bytes from earlier passes stay in out.
            out.resize(start + have);
            return last_error();
        }
        have += static_cast<std::size_t>(n);
        // The early check cannot see a file that grows while being read or has no known size, so
        // the running count is checked as well.
        if (have > limit) {
            out.resize(start);
            return std::make_error_code(std::errc::file_too_large);
        }
        // A short read ends only a regular file. A pipe may give less than asked and still have
        // more to come, so there only 0 counts as the end.
        if (n == 0 || (sized && static_cast<std::size_t>(n) < want))
            break;
        want = std::size_t(1) << 16;
    }
    out.resize(start + have);
    return {};
}

std::error_code NativeFile::truncate(std::uint64_t length) const
{
    // The file position does not move: a write_pieces after a cut starts at the old position, not
    // at the new end.
    return ::ftruncate(handle_, static_cast<off_t>(length)) == 0 ? std::error_code() : last_error();
}

std::error_code NativeFile::flush() const
{
    return flush_fd(handle_);
}

std::error_code NativeFile::flush_data() const
{
#if defined(__linux__)
    return ::fdatasync(handle_) == 0 ? std::error_code() : last_error();
#else
    return flush_fd(handle_);
#endif
}

// The zero length means up to the end of the file. The result is ignored because this is only a
// head start; durability still depends on a later flush.
void NativeFile::start_writeback() const
{
#if defined(__linux__)
    ::sync_file_range(handle_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

std::optional<FileStamp> NativeFile::stamp() const
{
    struct stat st {};
    if (::fstat(handle_, &st) != 0)
        return std::nullopt;
    return FileStamp::of_stat(st);
}

std::error_code NativeFile::close()
{
    if (!is_open())
        return {};
    // The descriptor is given up even if close reports an error. Closing the number again could
    // hit a file that another thread has opened since.
    return ::close(std::exchange(handle_, invalid_handle())) == 0 ? std::error_code() : last_error();
}

bool NativeFile::enter_direct()
{
#if defined(__linux__) && defined(O_DIRECT)
    // F_SETFL replaces the whole set of status flags, so the present ones are read first and
    // O_DIRECT is added to them.
    const int flags = ::fcntl(handle_, F_GETFL);
    if (flags < 0 || ::fcntl(handle_, F_SETFL, flags | O_DIRECT) != 0)
        return false;
    // Kept only after the switch succeeded, for leave_direct to put back.
    cached_flags_ = flags;
    return true;
#elif defined(__APPLE__)
    return ::fcntl(handle_, F_NOCACHE, 1) != -1;
#else
    return false;
#endif
}

// On Linux this relies on an earlier enter_direct that returned true, as cached_flags_ holds real
// flags only from then on.
std::error_code NativeFile::leave_direct()
{
#if defined(__linux__) && defined(O_DIRECT)
    if (::fcntl(handle_, F_SETFL, cached_flags_) != 0)
        return last_error();
#elif defined(__APPLE__)
    if (::fcntl(handle_, F_NOCACHE, 0) == -1)
        return last_error();
#endif
    // Drops what the direct attempt had written, so the writer can begin again from offset 0.
    return truncate(0);
}

// Linux commonly answers a misaligned O_DIRECT write with EINVAL, which maps to invalid_argument.
bool NativeFile::direct_write_refused(const std::error_code& error)
{
    return error == std::errc::invalid_argument;
}

std::error_code NativeFile::replace(const std::filesystem::path& from, const std::filesystem::path& to)
{
    return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : last_error();
}

std::error_code NativeFile::remove(const std::filesystem::path& path)
{
    return ::unlink(path.c_str()) == 0 ? std::error_code() : last_error();
}

// The lock is tried without waiting and its result is ignored. It belongs to the open file and
// ends when its descriptor is closed, also when the process dies, which is what is_abandoned
// builds on.
void NativeFile::hold() const
{
    if (handle_ >= 0)
        ::flock(handle_, LOCK_EX | LOCK_NB);
}

bool NativeFile::is_abandoned(const std::filesystem::path& path)
{
    // A missing file, or a symbolic link because of O_NOFOLLOW, fails to open and so counts as not
    // abandoned.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    // The lock goes with this descriptor: a writer's lock, in this process
    // or another, keeps it from being taken.
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

std::error_code NativeFile::flush_folder(const std::filesystem::path& folder)
{
    // A bare file name has an empty parent path, which stands for the current folder. O_DIRECTORY
    // makes the open fail on anything else than a folder.
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return last_error();
    // The error is captured before the descriptor is closed, as close may change errno.
    const std::error_code flushed = flush_fd(fd);
    ::close(fd);
    return flushed;
}

bool NativeFile::already_exists(const std::error_code& error)
{
    return error == std::errc::file_exists;
}

#endif

}  // namespace merovan
