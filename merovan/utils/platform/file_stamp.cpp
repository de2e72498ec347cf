/*
 * Asks the system for a file's metadata by path and packs it into a FileStamp, without reading the
 * content. Any failure of the query gives nothing, not only a missing file.
 */
#include "merovan/utils/platform/file_stamp.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace merovan {

std::optional<FileStamp> FileStamp::of_path(const std::filesystem::path& path)
{
#if defined(_WIN32)
    // Attributes only: no access right that would stand in anyone's way.
    const HANDLE handle =
        ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    // The answer is kept in a flag so that the handle is closed on both outcomes before returning.
    const bool known = ::GetFileInformationByHandle(handle, &info) != 0;
    ::CloseHandle(handle);
    if (!known)
        return std::nullopt;
    return of_information(info);
#else
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return of_stat(st);
#endif
}

}  // namespace merovan
