#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace updater {

// "version.json" and "changelog.json", which tell the main program what is
// installed: UTF-8 JSON indented by 4 spaces, characters outside ASCII as
// they are.
class ReleaseRecorder {
public:
    // {"version", "show_changelog": true, "release_type"}; a release type
    // other than "minor" or "major" is written as "minor".
    static std::string version_text(const nlohmann::ordered_json& version, const std::string& release_type);
    // The changelog read from `existing` (missing, unreadable or not an
    // object: empty) with the member for `version` set; earlier entries keep
    // their place.
    static std::string changelog_text(const std::filesystem::path& existing, const nlohmann::ordered_json& version,
                                      const std::string& release_type, const nlohmann::ordered_json& change_log,
                                      const std::string& date);

    // Writes both files (up to 3 attempts each, 0.5 s apart; failures are
    // logged). `existing_changelog` is the one the new entry is added to;
    // `for_swap`: the files wait for the swap script to move them into place.
    // True when both were written.
    static bool update_metadata(const std::filesystem::path& version_file,
                                const std::filesystem::path& changelog_file,
                                const std::filesystem::path& existing_changelog, const nlohmann::ordered_json& version,
                                const nlohmann::ordered_json& change_log, const std::string& release_type,
                                bool for_swap = false);

    // A file replaced whole: written beside it, then renamed over it.
    static bool write_atomically(const std::filesystem::path& file, const std::string& text, std::string* error);
};

}  // namespace updater
