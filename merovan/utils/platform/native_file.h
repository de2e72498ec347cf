#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "merovan/utils/platform/file_stamp.h"

namespace merovan {

// One open file of the operating system (a descriptor on POSIX, a handle on
// Windows) with the few operations the atomic file writer and the stores
// need, and the operations on names that go with them. Failures come back
// as the system's own error codes; nothing throws.
class NativeFile {
public:
    NativeFile() = default;
    ~NativeFile();
    NativeFile(NativeFile&& other) noexcept;
    NativeFile& operator=(NativeFile&& other) noexcept;
    NativeFile(const NativeFile&) = delete;
    NativeFile& operator=(const NativeFile&) = delete;

    // A new file for writing, private to its owner where the system has
    // such rights; fails (already_exists) when the name is taken.
    static NativeFile create_new(const std::filesystem::path& path, std::error_code& error);
    // An existing file for reading. On Windows it does not keep others from
    // writing, renaming or removing it.
    static NativeFile open_read(const std::filesystem::path& path, std::error_code& error);
    // An existing file opened so that flush() can make its content durable.
    static NativeFile open_for_flush(const std::filesystem::path& path, std::error_code& error);
    // An existing file for writing at any offset (an append to a journal);
    // its content stays until written over or cut.
    static NativeFile open_write(const std::filesystem::path& path, std::error_code& error);

    bool is_open() const;
#if !defined(_WIN32)
    // Takes over a descriptor opened elsewhere (closed with this object).
    static NativeFile adopt(int descriptor) { return NativeFile(descriptor); }
#endif

    // The whole range at the offset; short writes and interruptions are
    // retried. Several threads may write distinct ranges at once.
    std::error_code write_at(const char* data, std::size_t length, std::uint64_t offset) const;
    // The pieces one after another from the file's current position.
    std::error_code write_pieces(const std::vector<std::string_view>& pieces) const;
    // The rest of the file, appended to out; file_too_large (and nothing
    // appended) for a file of more than limit bytes.
    std::error_code read_all(std::string& out, std::size_t limit = SIZE_MAX) const;
    std::error_code truncate(std::uint64_t length) const;
    // Content and size on the disk: fsync, F_FULLFSYNC on macOS, FlushFileBuffers on Windows.
    std::error_code flush() const;
    // The same for the content and what is needed to read it back (its
    // size), not the rest of its metadata: fdatasync on Linux.
    std::error_code flush_data() const;
    // Starts writing the content back without waiting for it (Linux); the
    // flush that follows later finds it on its way.
    void start_writeback() const;
    std::optional<FileStamp> stamp() const;
    std::error_code close();
    // Marks the file as in use by its writer for as long as it stays open
    // (an advisory lock on POSIX; on Windows an open handle already tells).
    void hold() const;
    // Whether nobody holds the file open as its writer: a writer that died
    // left it behind.
    static bool is_abandoned(const std::filesystem::path& path);

    // Writes that bypass the system's file cache: O_DIRECT on Linux, which
    // wants offsets, lengths and buffers aligned to DIRECT_ALIGN, and F_NOCACHE
    // on macOS. Windows chooses that (FILE_FLAG_NO_BUFFERING) only when a file
    // is opened, so it has none here: enter_direct says no and the writes go
    // through the cache. Gives whether the file now writes past the cache.
    bool enter_direct();
    // Back to the cache after a direct write was refused, the file emptied.
    std::error_code leave_direct();
    static constexpr std::size_t DIRECT_ALIGN = 4096;
    // A direct write that the file system refused for its alignment; the
    // writer then starts over through the cache.
    static bool direct_write_refused(const std::error_code& error);

    // Renames from over to, replacing to in one step (rename on POSIX;
    // MoveFileExW with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH on
    // Windows, which returns once the rename is on the disk).
    static std::error_code replace(const std::filesystem::path& from, const std::filesystem::path& to);
    static std::error_code remove(const std::filesystem::path& path);
    // Makes the folder's entries durable (a rename into it). Windows has no
    // such flush for a folder; its replace writes through instead.
    static std::error_code flush_folder(const std::filesystem::path& folder);
    static bool already_exists(const std::error_code& error);

private:
#if defined(_WIN32)
    using Handle = void*;  // HANDLE
    static Handle invalid_handle()
    {
        return reinterpret_cast<Handle>(static_cast<std::intptr_t>(-1));
    }
#else
    using Handle = int;
    static constexpr Handle invalid_handle()
    {
        return -1;
    }
#endif
    explicit NativeFile(Handle handle) : handle_(handle) {}

    Handle handle_ = invalid_handle();
    int cached_flags_ = -1;  // POSIX: the flags from before enter_direct
};

}  // namespace merovan
