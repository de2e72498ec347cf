#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace merovan {

// Every file the program writes is replaced atomically: the bytes go to a
// temporary file in the same folder, which is made durable and renamed over
// the old one, so a crash or a full disk leaves the old file or the new one.
class AtomicFile {
public:
    enum class Durability {
        Sync,      // fsync the file before the rename and the folder after it
        Deferred,  // rename only; the caller makes a group durable with sync_paths
        Grouped,   // as write_grouped (the folder must exist); the group made durable with sync_written
    };

    [[nodiscard]] static bool write(const std::filesystem::path& path, std::string_view data, std::string* error = nullptr,
                      Durability durability = Durability::Sync);

    // The same for content given as consecutive pieces, without joining
    // them first. A large durable file goes to the disk past the page cache.
    [[nodiscard]] static bool write_pieces(const std::filesystem::path& path, const std::vector<std::string_view>& pieces,
                             std::string* error = nullptr, Durability durability = Durability::Sync);

    // A whole file's bytes gathered once into memory the disk can take
    // directly; kept between writes so a writer reuses its pages.
    class Image {
    public:
        void gather(const std::vector<std::string_view>& pieces);
        std::string_view view() const { return {data_.get(), size_}; }

    private:
        friend class AtomicFile;
        struct Free {
            void operator()(char* p) const;
        };
        std::unique_ptr<char, Free> data_;
        std::size_t size_ = 0;
        std::size_t capacity_ = 0;  // a whole number of aligned blocks
    };
    // A durable write of a gathered file; a large one goes past the page cache.
    [[nodiscard]] static bool write_image(const std::filesystem::path& path, const Image& image, std::string* error = nullptr);
    // fsyncs every file, several at a time, and then each distinct parent
    // folder once.
    [[nodiscard]] static bool sync_paths(const std::vector<std::filesystem::path>& files, std::string* error = nullptr);

    // The whole content of a file, or nothing when it cannot be read or
    // holds more than limit bytes.
    static std::optional<std::string> read(const std::filesystem::path& path, std::string* error = nullptr,
                                           std::size_t limit = SIZE_MAX);

    // A small file of a group, written with the fewest calls and made
    // durable only with its group (sync_written): on Linux an unnamed file
    // in the folder linked in under its name once whole, elsewhere a
    // temporary file renamed over it; no hold, no early write-back, no
    // flush. The folder must exist.
    [[nodiscard]] static bool write_grouped(const std::filesystem::path& path, std::string_view data,
                                            std::string* error = nullptr);
    // Makes a group of written files durable with their names: on Linux one
    // flush of each file system they lie on, elsewhere sync_paths.
    [[nodiscard]] static bool sync_written(const std::vector<std::filesystem::path>& files,
                                           std::string* error = nullptr);

    // Removes the temporary files that killed writers left in the folder:
    // only names of our own form, some seconds old, that no writer (here or
    // in another process) holds. The first write into a folder does it once
    // per process; a job calls it for the folders of the store it writes.
    static void remove_stale_temporaries(const std::filesystem::path& folder);

    // Test seams: called with the path each time a replacement's temporary
    // file holds the whole content and is about to be renamed, and each time
    // a file was replaced (a crash test kills its process there).
    using ReplacedHook = void (*)(const std::filesystem::path& path);
    static void set_written_hook(ReplacedHook hook);
    static void set_replaced_hook(ReplacedHook hook);
};

}  // namespace merovan
