#pragma once

#include <cstdint>
#include <string>

#include "merovan/utils/base/json_utils.h"

namespace merovan {

// The tokens of a mail account as its MailAccountRecord stores them.
struct OAuthTokenRecord {
    std::string access_token;
    std::int64_t expires_at = 0;  // epoch seconds of the access token's expiry
    std::string refresh_token;    // may be empty

    Json to_json() const
    {
        return Json{{"access_token", access_token}, {"expires_at", expires_at}, {"refresh_token", refresh_token}};
    }
    friend bool operator==(const OAuthTokenRecord&, const OAuthTokenRecord&) = default;
};

// What the redirect receiver needs of a sign-in: the PKCE verifier and the
// state sent with the authorization address.
struct PkceParams {
    std::string code_verifier;
    std::string state;
};

}  // namespace merovan
