/*
 * Gives read access to a whole file, through a memory mapping where possible and otherwise through
 * a copy in copy_. open picks the way, and text() follows map_ to the right one. The object owns
 * its mapping and releases it on destruction or assignment, so views from text() must not outlive
 * it.
 */
#include "merovan/utils/platform/mapped_file.h"

#include <fstream>
#include <system_error>
#include <utility>

#include "merovan/utils/platform/native_file.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace merovan {

namespace {

void set_error(std::string* error, const std::string& what, const std::filesystem::path& path,
               const std::error_code& ec)
{
    if (error)
        *error = what + " " + path.string() + ": " + ec.message();
}

}  // namespace

std::optional<MappedFile> MappedFile::open(const std::filesystem::path& path, std::string* error)
{
    MappedFile file;
#if !defined(_WIN32)
    int fd = -1;
    // A signal can interrupt the call before the file is open; that is no failure, so it is tried
    // again.
    do
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        set_error(error, "cannot open", path, std::error_code(errno, std::generic_category()));
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // errno is read before close, which could overwrite it.
        set_error(error, "cannot read", path, std::error_code(errno, std::generic_category()));
        ::close(fd);
        return std::nullopt;
    }
    file.stamp_ = FileStamp::of_stat(st);
    // mmap rejects a length of zero, so an empty file takes the reading path below.
    if (st.st_size > 0 && S_ISREG(st.st_mode)) {
        int flags = MAP_PRIVATE;
#if defined(MAP_POPULATE)
        flags |= MAP_POPULATE;  // every page at once: far cheaper than a fault for each
#endif
        void* map = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, flags, fd, 0);
        // A refused mapping is no error either: control falls through to the plain read. After
        // success the descriptor can be closed, because the mapping stays valid without it.
        if (map != MAP_FAILED) {
            file.map_ = map;
            file.size_ = static_cast<std::size_t>(st.st_size);
            ::close(fd);
            return file;
        }
    }
    ::close(fd);
    // Not mappable (empty, or a special file): read as it is.
#endif
    std::error_code failed;
    const NativeFile native = NativeFile::open_read(path, failed);
    if (!native.is_open()) {
        set_error(error, "cannot open", path, failed);
        return std::nullopt;
    }
#if defined(_WIN32)
    if (const auto stamp = native.stamp())
        file.stamp_ = *stamp;
#endif
    if ((failed = native.read_all(file.copy_))) {
        set_error(error, "cannot read", path, failed);
        return std::nullopt;
    }
    return file;
}

std::optional<std::string> MappedFile::read_range(const std::filesystem::path& path, std::uint64_t offset,
                                                  std::size_t length, std::string* error)
{
    std::ifstream in(path, std::ios::binary);
    std::string out(length, '\0');
    // A short read sets the stream's fail state. With a file of 10 bytes, offset 8 and length 4
    // only two bytes arrive, and the result is nothing rather than a partial string.
    if (!in || !in.seekg(static_cast<std::streamoff>(offset)) ||
        !in.read(out.data(), static_cast<std::streamsize>(length))) {
        if (error)
            *error = "cannot read " + path.string() + " again";
        return std::nullopt;
    }
    return out;
}

// Clearing the source's pointer leaves one owner; otherwise both destructors would unmap the same
// region.
MappedFile::MappedFile(MappedFile&& other) noexcept
    : map_(std::exchange(other.map_, nullptr)), size_(std::exchange(other.size_, 0)), copy_(std::move(other.copy_)),
      stamp_(other.stamp_)
{
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept
{
    // Without this test, self-assignment would unmap the content the object is meant to keep.
    if (this != &other) {
        unmap();
        map_ = std::exchange(other.map_, nullptr);
        size_ = std::exchange(other.size_, 0);
        copy_ = std::move(other.copy_);
        stamp_ = other.stamp_;
    }
    return *this;
}

MappedFile::~MappedFile()
{
    unmap();
}

void MappedFile::unmap()
{
#if !defined(_WIN32)
    if (map_)
        ::munmap(map_, size_);
#endif
    // Resetting both makes a second call harmless and turns text() to copy_.
    map_ = nullptr;
    size_ = 0;
}

}  // namespace merovan
