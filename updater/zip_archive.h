#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

struct zip;

namespace updater {

// A zip archive read with libzip.
class ZipArchive {
public:
    struct Entry {
        std::uint64_t index = 0;
        std::string name;      // as stored (UTF-8)
        std::uint32_t mode = 0;  // Unix mode: the upper 16 bits of the external attributes
        std::uint64_t size = 0;
        bool is_folder() const { return !name.empty() && name.back() == '/'; }
        bool is_link() const { return (mode & 0xA000u) == 0xA000u; }
        // The part after the last "/".
        std::string file_name() const;
    };

    struct Error : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    // An entry gave more bytes than allowed.
    struct Oversized : Error {
        using Error::Error;
    };

    // Throws Error for a file that is not a zip archive.
    explicit ZipArchive(const std::filesystem::path& path);
    // An archive held in memory (the buffer must outlive the archive). Files
    // are always opened with the consistency check of local and central
    // headers; without it, damaged archives reach the listing too.
    ZipArchive(const void* data, std::size_t size, bool check_consistency = true);
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    const std::vector<Entry>& entries() const { return entries_; }

    // Streams the entry's content into the open file descriptor and gives
    // the number of bytes; throws Oversized as soon as more than `limit`
    // bytes come out, Error for a failed read or write.
    std::uint64_t copy_to(const Entry& entry, int fd,
                          std::uint64_t limit = std::numeric_limits<std::uint64_t>::max()) const;
    // At most `limit` bytes of the entry (a link's target text); throws Error when longer.
    std::string read_small(const Entry& entry, std::size_t limit) const;

private:
    void list();

    zip* archive_ = nullptr;
    std::vector<Entry> entries_;
};

}  // namespace updater
