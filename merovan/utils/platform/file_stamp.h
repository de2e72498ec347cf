#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace merovan {

// What tells one state of a file from another without reading it: which
// file it is (device and file number: a file renamed over it is another),
// its size, its last modification and how many names it has (none once it
// was replaced or removed while kept open).
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t index = 0;
    std::int64_t size = -1;
    std::int64_t mtime_ns = 0;  // since the system's epoch, in nanoseconds
    std::uint64_t links = 0;

    bool operator==(const FileStamp&) const = default;

    // The stamp of the file at path now; nothing when there is none.
    static std::optional<FileStamp> of_path(const std::filesystem::path& path);

#if defined(_WIN32)
    // From GetFileInformationByHandle's answer (a BY_HANDLE_FILE_INFORMATION).
    template <typename Information>
    static FileStamp of_information(const Information& info)
    {
        // Last-write time counts 100 ns steps since 1601.
        const std::uint64_t written = (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                      info.ftLastWriteTime.dwLowDateTime;
        return FileStamp{
            info.dwVolumeSerialNumber, (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
            static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow),
            static_cast<std::int64_t>(written * 100), info.nNumberOfLinks};
    }
#else
    // From stat's or fstat's answer (a struct stat).
    template <typename Stat>
    static FileStamp of_stat(const Stat& st)
    {
#if defined(__APPLE__)
        const auto& modified = st.st_mtimespec;
#else
        const auto& modified = st.st_mtim;
#endif
        return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                         static_cast<std::int64_t>(st.st_size),
                         static_cast<std::int64_t>(modified.tv_sec) * 1000000000LL + modified.tv_nsec,
                         static_cast<std::uint64_t>(st.st_nlink)};
    }
#endif
};

}  // namespace merovan
