/*
 * Builds a mail provider's sign-in address, trades the returned code or a refresh token for an
 * access token, and checks the ID token before a token record is made. One object must serve a
 * whole sign-in: get_authorization_url fixes the state, nonce and mail address, access_token_fetch
 * sends the verifier behind the challenge in that address, and validate_token compares the claims
 * with the same nonce and address. Failed fetches are thrown as OAuth2Error, while refused checks
 * come back as a message. get_valid_access_token serves stored tokens later and renews them
 * without an ID token check.
 */
#include "merovan/models/mail/oauth2_model.h"

#include <QLoggingCategory>

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdint>

#include "merovan/models/accounts/json_reader_business_model.h"
#include "merovan/utils/base/utf8_utils.h"

namespace merovan {

namespace {

Q_LOGGING_CATEGORY(lc, "oauth2_model")

constexpr std::string_view VERIFIER_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
// Letters and digits alone, so the state and nonce need no percent-encoding in a query.
constexpr std::string_view STATE_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// A uniform whole number below `bound` from the operating system's random source.
std::uint32_t uniform_below(std::uint32_t bound)
{
    // Taking the remainder of any 32-bit value would favour the small results, so values from the
    // last, incomplete block are drawn again. For bound 66, UINT32_MAX % 66 is 3 and limit is
    // 4294967292, a multiple of 66; the four values from there upwards are rejected. bound must
    // not be 0.
    const std::uint32_t limit = UINT32_MAX - UINT32_MAX % bound;
    for (;;) {
        std::uint32_t value = 0;
        // RAND_bytes returns 1 only on success. Any other result throws, so a failed draw cannot
        // end up as a predictable verifier or state.
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1)
            throw std::runtime_error("the random source failed");
        if (value < limit)
            return value % bound;
    }
}

// Each character is drawn independently. The alphabet must not be empty, as its size is the bound
// of the draw.
std::string random_text(std::string_view alphabet, std::size_t length)
{
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i)
        out.push_back(alphabet[uniform_below(std::uint32_t(alphabet.size()))]);
    return out;
}

// "https://host:port" -> "host:port".
std::string without_scheme(std::string_view url)
{
    const std::size_t at = url.find("://");
    return std::string(at == std::string_view::npos ? url : url.substr(at + 3));
}

// Covers two kinds of failure: no usable answer came, which gives the transport error and its
// detail, or the server did answer, which gives text such as "HTTP status 400".
std::string http_failure(const HttpResponse& response)
{
    if (!response.ok())
        return std::string(to_string(response.error)) + (response.error_text.empty() ? "" : ": " + response.error_text);
    return "HTTP status " + std::to_string(response.status);
}

// Joins the two standard OAuth error members, for example "invalid_grant: Token revoked"; without
// a description the error code stands alone.
std::string oauth_error_text(const Json& answer)
{
    std::string text = JsonUtils::get_string(answer, "error");
    const std::string description = JsonUtils::get_string(answer, "error_description");
    if (!description.empty())
        text += ": " + description;
    return text;
}

// Accepts a number in the forms a JSON answer may use: 3600, 3600.0 and "3600" all give 3600. A
// missing member or any other type gives nothing, which callers treat as "not stated".
std::optional<std::int64_t> integer_member(const Json& object, std::string_view key)
{
    const Json* value = JsonUtils::find(object, key);
    if (!value)
        return std::nullopt;
    if (value->is_number_integer())
        return value->get<std::int64_t>();
    if (value->is_number_float())
        return static_cast<std::int64_t>(value->get<double>());
    if (value->is_string()) {
        // stoll throws when the text has no leading number or the number is out of range; both end
        // as "no value".
        try {
            std::size_t used = 0;
            const long long parsed = std::stoll(value->get<std::string>(), &used);
            // stoll stops at the first character that does not fit, so "3600s" uses 4 of 5
            // characters and is refused.
            if (used == value->get_ref<const std::string&>().size())
                return parsed;
        } catch (...) {
        }
    }
    return std::nullopt;
}

}  // namespace

// The code verifier is made once per object, so the challenge sent with the address and the
// verifier sent with the code belong together. http_ reads settings_ while it is built, so
// settings_ has to be declared before it: members are initialised in declaration order, whatever
// the order of this list. A clock in the context replaces the system clock for the expiry checks.
OAuth2Model::OAuth2Model(const MailEnvironment& environment, std::string client_id, std::string client_secret,
                         TextLookup translation_model)
    : context_(environment.context),
      clients_(environment.oauth_clients),
      translation_model_(std::move(translation_model)),
      client_id_(std::move(client_id)),
      client_secret_(std::move(client_secret)),
      redirect_uri_(environment.redirect_uri),
      code_verifier_(generate_code_verifier()),
      settings_(environment.resolved_settings()),
      clock_(environment.context.clock ? environment.context.clock : &Clock::system()),
      http_(HttpClientOptions{settings_.ca_bundle, {}})
{
}

std::string OAuth2Model::generate_code_verifier()
{
    // The + 1 makes the maximum length reachable: uniform_below gives 0 to span - 1, so lengths
    // run from the minimum to the maximum, both included.
    const std::uint32_t span = VERIFIER_MAX_LENGTH - VERIFIER_MIN_LENGTH + 1;
    return random_text(VERIFIER_ALPHABET, VERIFIER_MIN_LENGTH + uniform_below(span));
}

// The S256 form of PKCE: the raw 32 digest bytes are encoded, not their hexadecimal text. The
// provider repeats this on the verifier it gets with the code and compares the results.
std::string OAuth2Model::generate_code_challenge(std::string_view verifier)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return JwtUtils::base64url_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

// Keeps the state as well as returning it. A further call replaces it, so a redirect that belongs
// to an earlier address no longer matches.
std::string OAuth2Model::generate_state()
{
    state_ = random_text(STATE_ALPHABET, 32);
    return *state_;
}

// Unlike generate_state this stores nothing; get_authorization_url keeps the value in nonce_ for
// validate_token.
std::string OAuth2Model::generate_nonce()
{
    return random_text(STATE_ALPHABET, 32);
}

// Whole seconds, the unit of the "exp" claim and of the expires_at values this is compared with.
std::int64_t OAuth2Model::now_seconds() const
{
    return std::chrono::duration_cast<std::chrono::seconds>(clock_->now().time_since_epoch()).count();
}

std::string OAuth2Model::text(std::string_view key) const
{
    return translation_model_ ? translation_model_(key) : std::string(key);
}

// Provider names are matched exactly, including case. A known provider whose host is empty in the
// settings is treated like an unknown one, so callers need a single check for "not available".
std::optional<OAuth2Model::ProviderEndpoints> OAuth2Model::endpoints(std::string_view provider) const
{
    if (provider == "Google" && !settings_.google_accounts.empty() && !settings_.google_oauth2.empty()) {
        return ProviderEndpoints{settings_.google_accounts + "/.well-known/openid-configuration",
                                 settings_.google_accounts + "/o/oauth2/v2/auth", settings_.google_oauth2 + "/token",
                                 {without_scheme(settings_.google_accounts), settings_.google_accounts}};
    }
    if (provider == "Microsoft" && !settings_.microsoft_identity.empty()) {
        const std::string& host = settings_.microsoft_identity;
        // No fixed issuer can be listed, because a Microsoft issuer contains the tenant's id;
        // validate_token builds the expected one from the token's "tid" claim.
        return ProviderEndpoints{host + "/common/v2.0/.well-known/openid-configuration",
                                 host + "/common/oauth2/v2.0/authorize", host + "/common/oauth2/v2.0/token", {}};
    }
    if (provider == "Yahoo" && !settings_.yahoo_login.empty()) {
        const std::string& host = settings_.yahoo_login;
        return ProviderEndpoints{host + "/.well-known/openid-configuration", host + "/oauth2/request_auth",
                                 host + "/oauth2/get_token", {}};
    }
    return std::nullopt;
}

// Besides building the address, this stores the mail address, nonce and state the later checks
// rely on; another call replaces them, so only the latest address can be completed. An unavailable
// provider returns nothing before any of them is touched.
std::optional<std::string> OAuth2Model::get_authorization_url(std::string_view provider, std::string_view address)
{
    const std::optional<ProviderEndpoints> ends = endpoints(provider);
    if (!ends)
        return std::nullopt;
    email_ = std::string(address);
    std::string scope;
    // OAuth wants the scopes as one space-separated text: "openid" and "email" become "openid
    // email". Without a client row for the provider the scope is sent empty.
    if (const auto row = clients_.find(std::string(provider)); row != clients_.end()) {
        for (const std::string& item : row->second.scope) {
            if (!scope.empty())
                scope.push_back(' ');
            scope += item;
        }
    }
    nonce_ = generate_nonce();
    // Only the challenge travels through the browser; the verifier stays in this object until the
    // code is exchanged. "access_type" set to "offline" is how Google is asked for a refresh
    // token.
    HttpFields query = {
        {"response_type", "code"},
        {"client_id", client_id_},
        {"redirect_uri", provider == "Yahoo" ? std::string("oob") : redirect_uri_},
        {"scope", scope},
        {"state", generate_state()},
        {"code_challenge", generate_code_challenge(code_verifier_)},
        {"code_challenge_method", "S256"},
        {"access_type", "offline"},
        {"nonce", *nonce_},
    };
    // Lets the provider suggest the account, and is left out when no address is known.
    if (!address.empty())
        query.emplace_back("login_hint", std::string(address));
    return ends->authorization + "?" + HttpClient::build_query_string(query);
}

// Sends either grant to the provider's token endpoint and returns its JSON object. Every failure,
// from an unavailable provider to an answer without an access token, is thrown as OAuth2Error, so
// a returned object has a non-empty "access_token".
Json OAuth2Model::access_token_fetch(std::string_view provider, std::string_view code_or_refresh_token,
                                     std::string_view address, Grant grant)
{
    const std::optional<ProviderEndpoints> ends = endpoints(provider);
    if (!ends)
        throw OAuth2Error("Unsupported provider");
    const bool microsoft = provider == "Microsoft";
    HttpFields form;
    if (grant == Grant::refresh_token) {
        // Only the refresh grant takes the address from the caller. For a code, email_ stays as
        // get_authorization_url set it, and validate_token compares the ID token with that.
        email_ = std::string(address);
        form = {{"grant_type", "refresh_token"},
                {"refresh_token", std::string(code_or_refresh_token)},
                {"client_id", client_id_}};
        // Microsoft's endpoint refuses a secret from an app registered as a public client, so none
        // is sent there; the same holds for the code grant below.
        if (!microsoft)
            form.emplace_back("client_secret", client_secret_);
    } else {
        form = {{"grant_type", "authorization_code"}, {"client_id", client_id_}};
        if (!microsoft)
            form.emplace_back("client_secret", client_secret_);
        form.emplace_back("code", std::string(code_or_refresh_token));
        form.emplace_back("redirect_uri", redirect_uri_);
        // Has to be the verifier whose challenge went into the authorization address, so the code
        // must be exchanged by the object that built that address.
        form.emplace_back("code_verifier", code_verifier_);
    }
    HttpRequest request;
    request.method = HttpMethod::post;
    request.url = ends->token;
    request.headers.add("Content-Type", "application/x-www-form-urlencoded");
    request.headers.add("Accept", "application/json");
    request.body = HttpClient::build_query_string(form);
    request.total_timeout = REQUEST_TIMEOUT;
    // The form carries a code or refresh token and, except for Microsoft, the client secret; it
    // must not be sent on to an address named by a redirect.
    request.max_redirects = 0;
    const HttpResponse response = http_.send(request);
    const std::string name(provider);
    if (!response.ok()) {
        const std::string e = http_failure(response);
        if (response.timed_out())
            qCWarning(lc).noquote() << QString::fromStdString("Token fetch request timed out for provider " + name + ": " + e);
        else if (response.connection_failed())
            qCWarning(lc).noquote() << QString::fromStdString("Connection error during token fetch for provider " + name + ": " + e);
        else
            qCWarning(lc).noquote() << QString::fromStdString("Request error during token fetch for provider " + name + ": " + e);
        throw OAuth2Error(e);
    }
    // Parsed before the status is checked, because a refusal usually explains itself in JSON. The
    // thrown text then reads like "HTTP status 400 (invalid_grant: Token revoked)".
    const std::optional<Json> answer = response.json();
    if (!response.is_success()) {
        std::string e = http_failure(response);
        if (answer && answer->is_object() && JsonUtils::has_text(*answer, "error"))
            e += " (" + oauth_error_text(*answer) + ")";
        qCWarning(lc).noquote() << QString::fromStdString("Request error during token fetch for provider " + name + ": " + e);
        throw OAuth2Error(e);
    }
    if (!answer || !answer->is_object())
        throw OAuth2Error("The token endpoint answered something that is not a token response");
    // An error can also arrive with a success status, so the member is checked again here.
    if (JsonUtils::has_text(*answer, "error"))
        throw OAuth2Error(oauth_error_text(*answer));
    if (!JsonUtils::has_text(*answer, "access_token"))
        throw OAuth2Error("The token response has no access_token");
    Json tokens = *answer;
    // "expires_in" counts from the moment of the answer and would lose its meaning once stored, so
    // a fixed time is added: received at 1000 with 3600 it gives 4600. Without "expires_in"
    // nothing is added, and the callers choose their own fallback.
    if (const std::optional<std::int64_t> expires_in = integer_member(tokens, "expires_in"))
        tokens["expires_at"] = now_seconds() + *expires_in;
    return tokens;
}

// A provider publishes several signing keys at a time while it changes them, so the token's key id
// picks the one to use. Failures are logged and return nothing, which verify_token then turns into
// a refusal.
std::optional<RsaPublicKey> OAuth2Model::get_jwk_from_uri(const std::string& jwks_uri, std::string_view kid)
{
    HttpRequest request;
    request.url = jwks_uri;
    request.headers.add("Accept", "application/json");
    request.total_timeout = REQUEST_TIMEOUT;
    const HttpResponse response = http_.send(request);
    if (!response.ok()) {
        const std::string e = http_failure(response);
        if (response.timed_out())
            qCWarning(lc).noquote() << QString::fromStdString("Timeout fetching JWK from " + jwks_uri + ": " + e);
        else if (response.connection_failed())
            qCWarning(lc).noquote() << QString::fromStdString("Connection error fetching JWK from " + jwks_uri + ": " + e);
        else
            qCWarning(lc).noquote() << QString::fromStdString("Request error fetching JWK from " + jwks_uri + ": " + e);
        return std::nullopt;
    }
    if (!response.is_success()) {
        qCWarning(lc).noquote() << QString::fromStdString("Request error fetching JWK from " + jwks_uri + ": " +
                                                          http_failure(response));
        return std::nullopt;
    }
    const std::optional<Json> set = response.json();
    // keys points into set, so set must outlive the loop.
    const Json* keys = set ? JsonUtils::find(*set, "keys") : nullptr;
    if (keys && keys->is_array()) {
        for (const Json& entry : *keys) {
            if (JsonUtils::get_string(entry, "kid") == kid) {
                if (std::optional<RsaPublicKey> key = JwtUtils::rsa_key_from_jwk(entry))
                    return key;
                // The key id has been found but its entry is not a usable RSA key; the search ends
                // here and the warning below is logged.
                break;
            }
        }
    }
    qCWarning(lc).noquote() << "Error fetching the JWK key: no usable key with the token's key id";
    return std::nullopt;
}

// Returns the token's claims, or on refusal an object whose "error" is the boolean true with the
// reason beside it; the caller has to test for that mark before it uses the claims. The signature
// is checked before any claim is read, so what follows works on content the provider signed.
Json OAuth2Model::verify_token(std::string_view id_token, const std::optional<RsaPublicKey>& key,
                               std::string_view audience)
{
    auto refuse = [](const std::string& description) {
        qCWarning(lc).noquote() << QString::fromStdString("ID token refused: " + description);
        return Json{{"error", true}, {"error_description", description}};
    };
    if (!key)
        return refuse("JWK is missing");
    const std::optional<DecodedJwt> jwt = JwtUtils::decode(id_token);
    // RS256 only, whatever the header names: the key decides, not the token.
    if (!jwt || !JwtUtils::verify_rs256(*key, jwt->signing_input, jwt->signature))
        return refuse(text("invalid_token"));
    const Json& claims = jwt->payload;
    const std::optional<std::int64_t> exp = integer_member(claims, "exp");
    const Json* aud = JsonUtils::find(claims, "aud");
    // A token that does not say when it expires or for whom it was issued is refused, not taken as
    // unlimited.
    if (!exp || !aud)
        return refuse(text("invalid_token"));
    // The leeway allows for clocks that differ a little. Were it 60 seconds, a token with "exp"
    // 1000 would be accepted up to 1059 and refused from 1060.
    if (*exp + ID_TOKEN_LEEWAY.count() <= now_seconds())
        return refuse(text("token_expired"));
    // "aud" may be one text or a list; in a list it is enough that one entry equals the audience.
    // Entries that are not text are passed over.
    bool audience_ok = false;
    if (aud->is_string())
        audience_ok = aud->get_ref<const std::string&>() == audience;
    else if (aud->is_array())
        for (const Json& item : *aud)
            audience_ok = audience_ok || (item.is_string() && item.get_ref<const std::string&>() == audience);
    if (!audience_ok)
        return refuse(text("invalid_audience"));
    return claims;
}

// Runs the checks that need no network first, then fetches the discovery document and the signing
// key, and reads the claims only after the signature holds. Success gives the record and the
// "valid_token" text; a refusal gives no record and the reason, which is also logged.
std::pair<std::optional<OAuthTokenRecord>, std::string> OAuth2Model::validate_token(std::string_view provider,
                                                                                    const Json& token_response)
{
    auto refuse = [](std::string message) -> std::pair<std::optional<OAuthTokenRecord>, std::string> {
        qCWarning(lc).noquote() << QString::fromStdString("Token check refused: " + message);
        return {std::nullopt, std::move(message)};
    };
    if (!JsonUtils::has_text(token_response, "access_token"))
        return refuse(text("access_token_missing"));
    const std::int64_t now = now_seconds();
    // A fixed expires_at is preferred to expires_in, which is counted from now. When neither is
    // present the time stays at now and passes the check below, which refuses only earlier times:
    // at 1000, 999 is refused and 1000 is not.
    std::int64_t expires_at = now;
    if (const std::optional<std::int64_t> stored = integer_member(token_response, "expires_at"))
        expires_at = *stored;
    else if (const std::optional<std::int64_t> in = integer_member(token_response, "expires_in"))
        expires_at = now + *in;
    if (expires_at < now)
        return refuse(text("access_token_expired"));
    if (!JsonUtils::has_text(token_response, "id_token"))
        return refuse(text("id_token_missing"));
    const std::string id_token = JsonUtils::get_string(token_response, "id_token");
    // The header is read here before the signature is checked, and serves only to find the key id.
    const std::optional<Json> header = JwtUtils::read_header(id_token);
    if (!header)
        return refuse(text("invalid_token"));
    const std::optional<ProviderEndpoints> ends = endpoints(provider);
    if (!ends)
        return refuse(text("invalid_issuer"));

    HttpRequest request;
    // The address of the signing keys is looked up on each check, so it is not fixed in this code
    // and follows what the provider publishes.
    request.url = ends->discovery;
    request.headers.add("Accept", "application/json");
    request.total_timeout = REQUEST_TIMEOUT;
    const HttpResponse discovery = http_.send(request);
    const std::string fetch_error = text("error_fetching_jwks_uri");
    if (!discovery.ok()) {
        if (discovery.timed_out())
            return refuse(fetch_error + " - Timeout");
        if (discovery.connection_failed())
            return refuse(fetch_error + " - Connection error");
        return refuse(fetch_error + " - " + http_failure(discovery));
    }
    if (!discovery.is_success())
        return refuse(fetch_error + " - " + http_failure(discovery));
    const std::optional<Json> document = discovery.json();
    const std::string jwks_uri = document ? JsonUtils::get_string(*document, "jwks_uri") : std::string();
    if (jwks_uri.empty())
        return refuse(fetch_error + " the discovery document names no jwks_uri");

    // The client id of the provider's row takes precedence over the one given to the constructor;
    // the latter is used when there is no such row.
    std::string audience = client_id_;
    if (const auto row = clients_.find(std::string(provider)); row != clients_.end())
        audience = row->second.client_id;
    // A missing key is passed on as it is; verify_token refuses it with "JWK is missing".
    const std::optional<RsaPublicKey> key = get_jwk_from_uri(jwks_uri, JsonUtils::get_string(*header, "kid"));
    const Json claims = verify_token(id_token, key, audience);
    if (!claims.is_object())
        return refuse(text("invalid_token"));
    // Recognises the refusal mark of verify_token. It must be the boolean true, so a text claim
    // that happens to be called "error" is not mistaken for it.
    if (const Json* error = JsonUtils::find(claims, "error"); error && error->is_boolean() && error->get<bool>())
        return refuse(JsonUtils::get_string(claims, "error_description"));
    // Ties the ID token to the address this object built, so a token issued for another sign-in
    // does not pass. An object that has built no address has no nonce and refuses.
    if (!nonce_ || JsonUtils::get_string(claims, "nonce") != *nonce_)
        return refuse(text("invalid_token"));
    if (Utf8Utils::ascii_lowered(JsonUtils::get_string(claims, "email")) != Utf8Utils::ascii_lowered(email_))
        return refuse(text("email_mismatch"));
    const std::string issuer = JsonUtils::get_string(claims, "iss");
    bool issuer_ok = false;
    // For the tenant id "t1" the issuer must be the identity host followed by "/t1/v2.0"; a token
    // without "tid" is refused.
    if (provider == "Microsoft") {
        const std::string tid = JsonUtils::get_string(claims, "tid");
        issuer_ok = !tid.empty() && issuer == settings_.microsoft_identity + "/" + tid + "/v2.0";
    } else {
        for (const std::string& accepted : ends->issuers)
            issuer_ok = issuer_ok || issuer == accepted;
    }
    if (!issuer_ok)
        return refuse(text("invalid_issuer"));
    OAuthTokenRecord record{JsonUtils::get_string(token_response, "access_token"), expires_at,
                            JsonUtils::get_string(token_response, "refresh_token")};
    return {std::move(record), text("valid_token")};
}

// Returns the stored token while it lasts and otherwise renews it with the refresh token. Errors
// of the renewal are thrown on to the caller as OAuth2Error.
OAuthTokenRecord OAuth2Model::get_valid_access_token(std::optional<std::int64_t> expires_at, std::int64_t current_time,
                                                     const std::string& access_token, const std::string& refresh_token,
                                                     std::string_view provider, std::string_view address,
                                                     const std::optional<BigInt>& business_id)
{
    // A token that expires exactly at current_time is renewed already, and so is one without a
    // known expiry. This path makes no request.
    if (expires_at && *expires_at > current_time)
        return OAuthTokenRecord{access_token, *expires_at, refresh_token};
    if (refresh_token.empty())
        throw OAuth2Error("Refresh token is missing");
    const Json answer = access_token_fetch(provider, refresh_token, address, Grant::refresh_token);
    if (!answer.is_object() || answer.empty())
        throw OAuth2Error("Error fetching access token");
    // When the answer states no lifetime the expiry is set to now, so the token serves this caller
    // and the next call renews it.
    OAuthTokenRecord record{JsonUtils::get_string(answer, "access_token"),
                            integer_member(answer, "expires_at").value_or(now_seconds()), refresh_token};
    // With a business id the new token is also written into that business's account. A failed
    // write is only logged, because the token itself is valid and the caller can still use it.
    if (business_id) {
        JsonReaderBusinessModel business(context_, translation_model_, *business_id);
        if (!business.update_email_access_token(*business_id, address, record.to_json()))
            qCWarning(lc) << "The renewed access token could not be written into the business's account";
    }
    return record;
}

}  // namespace merovan
