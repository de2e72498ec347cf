/*
 * Turns the JSON text of a release into a `ReleaseInfo`. `from_payload` parses and refuses text
 * that is not a JSON object, then `from_dict` fills the record, where a missing member leaves its
 * default. Several members are kept as raw JSON, so their type matters only when they are read, as
 * in `version_text`.
 */
#include "release_info.h"

#include <algorithm>
#include <cctype>

namespace updater {

namespace {

using nlohmann::ordered_json;

// A value written as text the way the release service's own tools print it.
std::string as_text(const ordered_json& value)
{
    // Text is returned without the quotes that `dump` would add; true gives "True", null gives
    // "None" and the number 3 gives "3".
    switch (value.type()) {
        case ordered_json::value_t::string:
            return value.get<std::string>();
        case ordered_json::value_t::null:
            return "None";
        case ordered_json::value_t::boolean:
            return value.get<bool>() ? "True" : "False";
        default:
            return value.dump();
    }
}

// The member as lower-case text, or the fallback when missing, empty or not one of the two choices.
std::string choice(const ordered_json& data, const char* key, const char* fallback, const char* other)
{
    const auto it = data.find(key);
    if (it == data.end() || it->is_null())
        return fallback;
    std::string text = as_text(*it);
    // The `unsigned char` parameter matters: `tolower` is undefined for the negative values a
    // plain `char` can hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    // With fallback "minor" and other "major", "MAJOR" gives "major" and "hotfix" gives "minor".
    return (text == fallback || text == other) ? text : std::string(fallback);
}

}  // namespace

ReleaseInfo ReleaseInfo::from_dict(const ordered_json& data)
{
    ReleaseInfo info;
    if (!data.is_object())
        return info;
    // A member that is present but null is copied as null; the default stands only for a missing
    // one.
    const auto get = [&](const char* key, ordered_json& out) {
        if (const auto it = data.find(key); it != data.end())
            out = *it;
    };
    get("release_id", info.release_id);
    get("description", info.description);
    if (const auto it = data.find("change_log"); it != data.end())
        info.change_log = it->is_array() ? *it : ordered_json::array();
    get("version", info.version);
    // A null here becomes the text "None", not the default "0.0.0".
    if (const auto it = data.find("updater_version"); it != data.end())
        info.updater_version = as_text(*it);
    info.release_type = choice(data, "release_type", "minor", "major");
    info.assets_mode = choice(data, "assets_mode", "patch", "replace");
    if (const auto it = data.find("executable_url"); it != data.end() && it->is_string())
        info.executable_url = it->get<std::string>();
    get("release_date", info.release_date);
    if (const auto it = data.find("release_signature"); it != data.end() && it->is_string())
        info.release_signature = it->get<std::string>();
    return info;
}

// `reason` is written without a null test, so the caller must pass a string; on success it stays
// untouched.
std::optional<ReleaseInfo> ReleaseInfo::from_payload(const std::string& text, std::string* reason)
{
    ordered_json data;
    try {
        data = ordered_json::parse(text);
    } catch (const std::exception& e) {
        *reason = e.what();
        return std::nullopt;
    }
    if (!data.is_object()) {
        *reason = "the payload is not a JSON object";
        return std::nullopt;
    }
    return from_dict(data);
}

std::string ReleaseInfo::version_text() const
{
    return version.is_string() ? version.get<std::string>() : std::string();
}

}  // namespace updater
