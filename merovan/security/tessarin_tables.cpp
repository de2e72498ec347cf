#include "merovan/security/tessarin_tables.h"

#include "merovan/utils/platform/env_utils.h"

namespace merovan::tessarin {

TaxesApiConfig::Entries backend_headers(const std::string& api_key)
{
    return {
        {"Content-Type", "application/json"},
        {"Accept", "application/json"},
        {"User-Agent", "Merovan-Desktop-Client/1.0"},
        {"x-api-key", api_key},
    };
}

bool _resolve_use_production(std::optional<bool> use_production)
{
    if (use_production)
        return *use_production;
    try {
        return !EnvUtils::is_dev_environment();
    } catch (...) {
        return true;
    }
}

OAuthClientTable get_oauth_clients(const TessarinSettings& settings)
{
    auto client = [&](const char* provider) {
        const auto it = settings.clients.find(provider);
        return it != settings.clients.end() ? it->second : TessarinSettings::Client{};
    };
    OAuthClientTable table;
    const TessarinSettings::Client google = client("Google");
    table["Google"] = OAuthClientConfig{google.client_id,
                                        google.client_secret,
                                        "desktop",
                                        {"openid", "email", "https://www.googleapis.com/auth/gmail.readonly"}};
    table["Microsoft"] = OAuthClientConfig{
        client("Microsoft").client_id, "", "desktop", {"openid", "email", "offline_access", "Mail.Read", "User.Read"}};
    table["Yahoo"] = OAuthClientConfig{client("Yahoo").client_id, "", "desktop", {"openid", "mail-r"}};
    return table;
}

TaxesApiConfig get_taxes_api_config(const TessarinSettings& settings, std::optional<bool> use_production)
{
    const BackendSettings& backend = settings.backend(_resolve_use_production(use_production));
    TaxesApiConfig config;
    config.base_url = backend.base_url + "/desktop/isr";
    config.timeout = 15;
    config.headers = backend_headers(backend.api_key);
    config.endpoints = {
        {"classification", config.base_url + "/classification"},
        {"classifications_batch", config.base_url + "/classifications"},
        {"classification_public", config.base_url + "/classification/purchase"},
        {"classifications_public_batch", config.base_url + "/classifications/purchase"},
    };
    return config;
}

}  // namespace merovan::tessarin
