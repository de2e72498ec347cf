#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace updater {

// One release of the main program, as the release service answers it and
// the main program hands it over unchanged in MEROVAN_UPDATE_PAYLOAD.
struct ReleaseInfo {
    nlohmann::ordered_json release_id = 0;
    nlohmann::ordered_json description = "";
    nlohmann::ordered_json change_log = nlohmann::ordered_json::array();  // ChangeLogItem: text or object
    nlohmann::ordered_json version = "1.0.0.0";                           // dotted whole numbers, as given
    std::string updater_version = "0.0.0";
    std::string release_type = "minor";  // "minor" or "major"
    std::string assets_mode = "patch";   // "patch" or "replace"
    std::string executable_url;          // the release archive (zip); empty when not text
    nlohmann::ordered_json release_date = "";
    // Base64 of the maker's Ed25519 signature over the release statement
    // (the archive's digest, the version, the release type and the updater version).
    std::string release_signature;

    static ReleaseInfo from_dict(const nlohmann::ordered_json& data);
    // MEROVAN_UPDATE_PAYLOAD read: the record of a JSON object; nothing,
    // with the reason, for text that is not JSON or JSON that is not an object.
    static std::optional<ReleaseInfo> from_payload(const std::string& text, std::string* reason);

    // The version as text ("" for a value that is not text).
    std::string version_text() const;
};

}  // namespace updater
