#pragma once

#include <optional>

#include "merovan/security/tessarin_config.h"
#include "merovan/utils/base/oauth_client_config.h"
#include "merovan/utils/base/taxes_api_config.h"

namespace merovan::tessarin {

// The request headers of every backend call, in the order they are sent,
// with the API key of the mode.
TaxesApiConfig::Entries backend_headers(const std::string& api_key);

// Production for true, development for false; when absent, the negation of
// the program's development mode, and production when that cannot be told.
bool _resolve_use_production(std::optional<bool> use_production);

// A new table "Google", "Microsoft", "Yahoo" from the settings.
OAuthClientTable get_oauth_clients(const TessarinSettings& settings);

// A new classification-service configuration for the mode.
TaxesApiConfig get_taxes_api_config(const TessarinSettings& settings, std::optional<bool> use_production);

}  // namespace merovan::tessarin
