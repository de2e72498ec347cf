#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace merovan {

// The outcome of a release query: the release record (the service's decoded
// answer, handed on unchanged), or a catalogue error key with its kind
// ("server" or "no_internet").
struct [[nodiscard]] ReleaseQueryResult {
    std::optional<nlohmann::ordered_json> release;
    std::optional<std::string> error_key;
    std::optional<std::string> error_kind;

    static ReleaseQueryResult found(nlohmann::ordered_json record)
    {
        return {std::move(record), std::nullopt, std::nullopt};
    }
    static ReleaseQueryResult failure(std::string key, std::string kind)
    {
        return {std::nullopt, std::move(key), std::move(kind)};
    }
    bool has_release() const { return release.has_value(); }
};

}  // namespace merovan
