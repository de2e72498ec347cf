#pragma once

#include <map>
#include <string>
#include <vector>

namespace merovan {

// One mail provider's OAuth2 client as the service configuration library
// hands it out. The secret is a setting: never log it.
struct OAuthClientConfig {
    std::string client_id;
    std::string client_secret;  // empty for providers without one
    std::string client_type = "desktop";
    std::vector<std::string> scope;

    friend bool operator==(const OAuthClientConfig&, const OAuthClientConfig&) = default;
};

// Provider name ("Google", "Microsoft", "Yahoo") to its client.
using OAuthClientTable = std::map<std::string, OAuthClientConfig>;

}  // namespace merovan
