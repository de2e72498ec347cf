#pragma once

#include "updater_paths.h"
#include "zip_archive.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace updater {

// Unpacks archive entries into one destination folder and nowhere else.
// Every entry's real location is worked out on the disk as it stands,
// following the links the archive has already created, before anything is
// written; names that climb out, absolute names and links whose target lies
// outside are refused.
class SafeExtractor {
public:
    // An entry that would leave the destination folder.
    struct Refused : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    // Creates the destination folder when missing.
    SafeExtractor(const std::filesystem::path& destination, Os os);

    // One entry, keeping its path (`_safe_extract_zip_member`). Throws
    // Refused for an unsafe entry, std::runtime_error for a failed write.
    void extract(const ZipArchive& archive, const ZipArchive::Entry& entry);
    // The content of a file entry as `name` directly in the destination folder.
    void extract_as(const ZipArchive& archive, const ZipArchive::Entry& entry, const std::string& name);
    // Throws Refused when any link in the destination folder leads outside it.
    void verify_links() const;

    // The name with "\" as "/", repeated separators and "." parts removed
    // and parent steps collapsed; nothing when it is absolute or climbs
    // above the top.
    static std::optional<std::vector<std::string>> normalise(const std::string& name, Os os);

    const std::filesystem::path& root() const { return root_; }

private:
    // The real location of `components` walked from `start`, each existing
    // link followed; nothing when links loop.
    std::optional<std::filesystem::path> resolve(std::filesystem::path start,
                                                 const std::vector<std::string>& components) const;
    bool inside(const std::filesystem::path& path) const;
    std::filesystem::path checked_parent(const std::string& name, const std::vector<std::string>& components) const;
    void write_file(const ZipArchive& archive, const ZipArchive::Entry& entry, const std::filesystem::path& target,
                    const std::string* content) const;

    std::filesystem::path root_;
    Os os_;
};

}  // namespace updater
