/*
 * Remembers a file's stamp in watch and compares it with a fresh one in unchanged. A new watch
 * replaces the earlier one, and a failed one leaves no stamp, so unchanged then returns false.
 */
#include "merovan/utils/platform/file_watch.h"

namespace merovan {

bool FileWatch::watch(const std::filesystem::path& path)
{
#if defined(_WIN32)
    path_ = path;
    stamp_ = FileStamp::of_path(path);
#else
    std::error_code failed;
    file_ = NativeFile::open_read(path, failed);
    stamp_ = file_.is_open() ? file_.stamp() : std::nullopt;
#endif
    return stamp_.has_value();
}

bool FileWatch::unchanged() const
{
    if (!stamp_)
        return false;
#if defined(_WIN32)
    return FileStamp::of_path(path_) == stamp_;
#else
    const auto now = file_.stamp();
    return now && now->links != 0 && now->mtime_ns == stamp_->mtime_ns && now->size == stamp_->size;
#endif
}

}  // namespace merovan
