#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "merovan/utils/platform/file_stamp.h"

namespace merovan {

// A file's whole content to read where it lies: mapped from the system's
// file cache where the system allows it (no copy, and no fresh memory to
// fill), else read into memory. Meant to be held briefly, under the file's
// lock: a mapping shows the file as it is, and files are only ever replaced
// whole, never changed in place.
class MappedFile {
public:
    static std::optional<MappedFile> open(const std::filesystem::path& path, std::string* error = nullptr);
    // length bytes from offset, read anew (nothing when fewer are there).
    static std::optional<std::string> read_range(const std::filesystem::path& path, std::uint64_t offset,
                                                 std::size_t length, std::string* error = nullptr);

    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    std::string_view text() const { return map_ ? std::string_view(static_cast<const char*>(map_), size_) : copy_; }
    // The stamp of the file that was opened.
    const FileStamp& stamp() const { return stamp_; }

private:
    MappedFile() = default;
    void unmap();
    void* map_ = nullptr;
    std::size_t size_ = 0;
    std::string copy_;
    FileStamp stamp_;
};

}  // namespace merovan
