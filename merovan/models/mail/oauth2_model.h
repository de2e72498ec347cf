#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "merovan/models/context/model_context.h"
#include "merovan/models/mail/jwt_utils.h"
#include "merovan/models/mail/mail_environment.h"
#include "merovan/models/mail/oauth_token_record.h"
#include "merovan/utils/base/big_int.h"
#include "merovan/utils/base/clock.h"
#include "merovan/utils/http/http_client.h"
#include "merovan/utils/base/json_utils.h"
#include "merovan/utils/base/mail_service_settings.h"
#include "merovan/utils/base/text_lookup.h"

namespace merovan {

// A failure of the token endpoint or of a renewal; its text is what the
// sign-in shows and what the mail clients put into their sign-in failure.
class OAuth2Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The OAuth 2.0 authorization-code flow with PKCE (RFC 7636) and OpenID
// Connect for the mail providers "Google", "Microsoft" and "Yahoo":
//
//   OAuth2Model model(environment, client_id, client_secret, catalogue);
//   url = model.get_authorization_url("Google", address);   // open in the browser
//   receiver = OAuth2ApiModel(model.get_params_pkce(), ...); // waits for the code
//   tokens = model.access_token_fetch("Google", code);
//   auto [record, text] = model.validate_token("Google", tokens);  // store record in the account
//
// and, for the mail clients, get_valid_access_token, which renews an expired
// access token with the refresh token and writes it into the business's
// account. Every host is a setting (MailServiceSettings); the paths are
// fixed. No secret (code, verifier, token, form body) is ever logged.
//
// One model serves one sign-in or one mail client, on one thread at a time.
class OAuth2Model {
public:
    static constexpr int VERIFIER_MIN_LENGTH = 43;
    static constexpr int VERIFIER_MAX_LENGTH = 128;
    static constexpr std::chrono::seconds ID_TOKEN_LEEWAY{30};
    static constexpr std::chrono::milliseconds REQUEST_TIMEOUT{30000};

    struct ProviderEndpoints {
        std::string discovery;
        std::string authorization;
        std::string token;
        std::vector<std::string> issuers;  // accepted as they stand (not for Microsoft)
    };

    enum class Grant { authorization_code, refresh_token };

    // The environment gives the OAuth client table (scopes, audience), the
    // redirect address, the hosts, the data folder of the business accounts
    // (renewed tokens are written there) and the clock of expiry checks.
    OAuth2Model(const MailEnvironment& environment, std::string client_id, std::string client_secret = {},
                TextLookup translation_model = {});

    // PKCE and the random texts (the operating system's random source).
    static std::string generate_code_verifier();
    static std::string generate_code_challenge(std::string_view verifier);
    std::string generate_state();  // also kept as the state of the flow
    static std::string generate_nonce();

    // The provider's authorization address with, in this order,
    // response_type, client_id, redirect_uri ("oob" for Yahoo), scope, state,
    // code_challenge, code_challenge_method, access_type, nonce and
    // login_hint (left out without an address); a new state and nonce each
    // time. Nothing for a provider outside the table.
    std::optional<std::string> get_authorization_url(std::string_view provider, std::string_view address = {});
    PkceParams get_params_pkce() const { return {code_verifier_, state_.value_or(std::string())}; }

    // Exchanges a code (or a refresh token) at the provider's token endpoint;
    // the token response with expires_at added. Throws OAuth2Error on an
    // error status, a time-out, a connection failure, an OAuth error answer,
    // an answer without access_token or a provider outside the table.
    Json access_token_fetch(std::string_view provider, std::string_view code_or_refresh_token,
                            std::string_view address = {}, Grant grant = Grant::authorization_code);

    // The RSA key of the set at the address whose kid matches; nothing on any failure.
    std::optional<RsaPublicKey> get_jwk_from_uri(const std::string& jwks_uri, std::string_view kid);
    // The claims of an RS256 ID token for the audience, with a 30-second
    // leeway on its expiry; else {error: true, error_description: text}.
    Json verify_token(std::string_view id_token, const std::optional<RsaPublicKey>& key, std::string_view audience);
    // The ID-token check of a sign-in: the record to store and the text of
    // valid_token, or nothing and the refusal's text.
    std::pair<std::optional<OAuthTokenRecord>, std::string> validate_token(std::string_view provider,
                                                                          const Json& token_response);

    // The stored token when its expiry is after current_time; otherwise a
    // renewal with the refresh token, merged into the business's account when
    // a business id is given. Throws OAuth2Error ("Refresh token is
    // missing", "Error fetching access token" or the token request's text).
    OAuthTokenRecord get_valid_access_token(std::optional<std::int64_t> expires_at, std::int64_t current_time,
                                            const std::string& access_token, const std::string& refresh_token,
                                            std::string_view provider, std::string_view address,
                                            const std::optional<BigInt>& business_id);

    std::optional<ProviderEndpoints> endpoints(std::string_view provider) const;
    const std::string& redirect_uri() const { return redirect_uri_; }
    const std::string& code_verifier() const { return code_verifier_; }
    const std::optional<std::string>& state() const { return state_; }
    const std::string& email() const { return email_; }
    std::int64_t now_seconds() const;

private:
    std::string text(std::string_view key) const;

    ModelContext context_;
    OAuthClientTable clients_;
    TextLookup translation_model_;
    std::string client_id_;
    std::string client_secret_;
    std::string redirect_uri_;
    std::string code_verifier_;
    std::optional<std::string> state_;
    std::optional<std::string> nonce_;
    std::string email_;
    MailServiceSettings settings_;
    const Clock* clock_;
    HttpClient http_;
};

}  // namespace merovan
