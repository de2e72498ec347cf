#pragma once

#include <filesystem>
#include <optional>

#include "merovan/utils/platform/file_stamp.h"
#include "merovan/utils/platform/native_file.h"

namespace merovan {

// Tells cheaply whether a file read earlier is still the file at its path,
// unchanged, for a cache of its content. On POSIX the file stays open and is
// asked through its descriptor: a change in place shows in its size or
// modification time, a file renamed over it in the link count dropping to
// zero. On Windows an open file would stand in the way of that rename, so
// the file at the path is compared with the one seen (its identity, size
// and modification time).
class FileWatch {
public:
    // Watches the file at path as it is now; false when there is none.
    bool watch(const std::filesystem::path& path);
    // True while the watched file is still the one at the path, unchanged;
    // false when nothing is watched.
    bool unchanged() const;

private:
#if defined(_WIN32)
    std::filesystem::path path_;
#else
    NativeFile file_;
#endif
    std::optional<FileStamp> stamp_;
};

}  // namespace merovan
