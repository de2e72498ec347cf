#pragma once

#include "updater_paths.h"
#include "zip_archive.h"

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace updater {

// Unpacks archive entries into one destination folder (the staging folder)
// and nowhere else. Every entry's real location is worked out on the disk as
// it stands, following the links the archive has already created, before
// anything is written; names that climb out and absolute names are refused.
//
// The staging folder is later put over the installed folder, whose own
// links stay where the release has nothing (the swap replaces an installed
// link the release puts something in place of, and never writes through
// it). So a link is judged by where it leads in that combined tree: a link
// of the release, or a link of the installation the release changes, that
// would lead outside the installed folder is refused.
class SafeExtractor {
public:
    // An entry that would leave the destination folder.
    struct Refused : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    // The entries unpack to more than the size limit.
    struct TooLarge : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    // Creates the destination folder when missing. `installed`: the folder
    // the staging will be put over (empty: none); `size_limit`: the most
    // bytes all entries together may unpack to.
    SafeExtractor(const std::filesystem::path& destination, Os os, std::filesystem::path installed = {},
                  std::uint64_t size_limit = std::numeric_limits<std::uint64_t>::max());

    // One entry, keeping its path (`_safe_extract_zip_member`). Throws
    // Refused for an unsafe entry, TooLarge past the size limit,
    // std::runtime_error for a failed write.
    void extract(const ZipArchive& archive, const ZipArchive::Entry& entry);
    // The content of a file entry as `name` directly in the destination folder.
    void extract_as(const ZipArchive& archive, const ZipArchive::Entry& entry, const std::string& name);
    // Throws Refused when a link in the destination folder, or a link of the
    // installed folder that the staging does not replace, leads outside
    // once the staging is put in place (an installed link that already led
    // outside before is not the release's doing and is left alone).
    void verify_links() const;

    // The name with "\" as "/", repeated separators and "." parts removed
    // and parent steps collapsed; nothing when it is absolute or climbs
    // above the top.
    static std::optional<std::vector<std::string>> normalise(const std::string& name, Os os);

    const std::filesystem::path& root() const { return root_; }
    std::uint64_t unpacked() const { return unpacked_; }

private:
    // The real location of `components` walked from `start` in the staging
    // folder, each existing link followed; nothing when links loop.
    std::optional<std::filesystem::path> resolve(std::filesystem::path start,
                                                 const std::vector<std::string>& components) const;
    // Whether a link with this text, standing in the folder `from` (path
    // below the top), leads to a place inside the top: in the combined tree
    // (with_staging) or in the installed folder alone.
    bool leads_inside(const std::vector<std::string>& from, const std::string& text, bool with_staging) const;
    // Whether an installed path is gone once the staging is put in place:
    // the staging holds a file or link there or at a folder above it, or a
    // folder where the installation has a file or link.
    bool replaced_by_staging(const std::vector<std::string>& components, bool installed_folder) const;
    bool inside(const std::filesystem::path& path) const;
    std::filesystem::path checked_parent(const std::string& name, const std::vector<std::string>& components) const;
    void write_file(const ZipArchive& archive, const ZipArchive::Entry& entry, const std::filesystem::path& target,
                    const std::string* content);
    // Adds what an entry unpacks to; TooLarge past the limit.
    void count(const std::string& name, std::uint64_t bytes);
    TooLarge too_large(const std::string& name) const;

    std::filesystem::path root_;
    std::filesystem::path installed_;
    Os os_;
    std::uint64_t size_limit_;
    std::uint64_t unpacked_ = 0;
};

}  // namespace updater
