#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "merovan/security/tessarin_config.h"
#include "merovan/utils/http/http_client.h"
#include "merovan/utils/base/release_query_result.h"

namespace merovan::tessarin {

struct ReleaseQueryOptions {
    HttpClientOptions http;
    std::chrono::milliseconds connect_timeout{10000};
    // The longest wait for data once connected.
    std::chrono::seconds idle_timeout{10};
};

// Whether a decoded answer is a release record: an object whose version is a
// text. Its other members are the updater's to read and are not checked.
bool is_release_record(const nlohmann::ordered_json& data);

// GET <base>/release/latest?application_name=..&platform=.. with the backend
// headers; every outcome is a result (see ReleaseQueryResult).
ReleaseQueryResult query_release(const BackendSettings& backend, std::string_view application_name,
                                 std::string_view platform, std::string_view architecture,
                                 const ReleaseQueryOptions& options = {});

// The query with the settings file, the mode and the platform of this
// process. Throws when the settings cannot be read.
ReleaseQueryResult fetch_latest_release_info(std::string_view application_name, std::optional<bool> use_production);

// One log line from the error detail of a service answer; nothing for
// nothing, blank texts and empty lists.
std::optional<std::string> _format_api_detail(const std::optional<nlohmann::ordered_json>& detail);

// Values written as text: texts unchanged, numbers in decimal, lists and
// objects in brackets and braces with ", " between items and quoted texts.
std::string value_as_text(const nlohmann::ordered_json& value);
// JSON with ", " and ": " separators, characters outside ASCII as they are.
std::string spaced_json(const nlohmann::ordered_json& value);

}  // namespace merovan::tessarin
