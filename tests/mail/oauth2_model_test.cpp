// The OAuth2 flow against an identity provider stand-in (discovery, key set,
// token endpoint) on loopback over TLS, with ID tokens signed in the test.
#include <gtest/gtest.h>

#include <set>

#include "merovan/models/mail/oauth2_model.h"
#include "tests/mail/dovecot_server.h"
#include "tests/mail/mail_fixture.h"
#include "tests/mail/test_rsa_key.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/test_certificate.h"

using namespace merovan;
using namespace merovan::test;

namespace {

// The capitals matter: claims() carries the same address in lower case, so a case-sensitive
// comparison would refuse the tokens that should pass.
constexpr const char* ADDRESS = "Ana.Lopez@laespiga.example";

// One loopback server plays each identity host, and the fixture signs the ID tokens itself. A
// typical test makes a model, asks it for an authorization address, takes the nonce from that
// address, puts it into claims(), signs them with key and hands response() to validate_token.
class OAuth2ModelTest : public MailTest {
protected:
    void SetUp() override
    {
        // The base runs first because it fills settings with unreachable hosts; run later, it
        // would overwrite the loopback addresses set below.
        MailTest::SetUp();
        settings.google_accounts = provider.base_url();
        settings.google_oauth2 = provider.base_url();
        settings.microsoft_identity = provider.base_url();
        settings.yahoo_login = provider.base_url();
        // The client has to trust the test certificate, or the TLS handshake with the loopback
        // server would fail.
        settings.ca_bundle = certificate.certificate_path();
        oauth_clients = {
            {"Google", OAuthClientConfig{"google-id", "google-secret", "desktop",
                                         {"openid", "email", "https://www.googleapis.com/auth/gmail.readonly"}}},
            {"Microsoft", OAuthClientConfig{"ms-id", "", "desktop", {"openid", "email", "offline_access", "Mail.Read"}}},
            {"Yahoo", OAuthClientConfig{"yahoo-id", "", "desktop", {"openid", "mail-r"}}}};
        // Microsoft's discovery document sits under the /common/v2.0 path and the other one at the
        // root; both lead to the same key set.
        for (const char* path : {"/.well-known/openid-configuration", "/common/v2.0/.well-known/openid-configuration"})
            provider.on("GET", path, ScriptedResponse::json(R"({"jwks_uri": ")" + provider.url("/keys") + "\"}"));
        // The unrelated key is listed first, so a model that took the first key instead of
        // matching the token's kid would fail on the good tokens.
        provider.on("GET", "/keys", [this](const RecordedRequest&) {
            return ScriptedResponse::json(
                JsonUtils::dump(Json{{"keys", Json::array({other.jwk("old"), key.jwk("k1")})}}, JsonUtils::Form::Compact));
        });
    }
    std::unique_ptr<OAuth2Model> model(const std::string& provider_name = "Google")
    {
        // environment() copies settings at this moment, so later changes reach only models made
        // afterwards. A provider without a row throws here, which is why the tests for unknown
        // names pass "AOL" to a Google model.
        const OAuthClientConfig& row = oauth_clients.at(provider_name);
        return std::make_unique<OAuth2Model>(environment(), row.client_id, row.client_secret, text());
    }
    std::int64_t now() const
    {
        // Taken from the fixture's clock rather than the machine's, so tests can compare expiry
        // times exactly.
        return std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
    }
    // The nonce the model sent with its last authorization address.
    static std::string nonce_of(const std::string& url)
    {
        // The query starts after the first question mark. An address without a nonce gives an
        // empty string rather than a failure here.
        for (const auto& [name, value] : HttpClient::parse_query_string(url.substr(url.find('?') + 1)))
            if (name == "nonce")
                return value;
        return {};
    }
    Json claims(const std::string& nonce, const std::string& audience = "google-id") const
    {
        // The issuer is the loopback address and the token has ten minutes left, so a test needs
        // to change only the claim it is about.
        return Json{{"iss", provider.base_url()}, {"aud", audience}, {"exp", now() + 600},
                    {"iat", now()},               {"nonce", nonce},  {"email", "ana.lopez@laespiga.example"}};
    }
    Json response(const std::string& id_token) const
    {
        // The lifetime is given as expires_in; the model has to add the current time itself to get
        // the expiry it stores.
        return Json{{"access_token", "at-1"}, {"expires_in", 3600}, {"refresh_token", "rt-1"}, {"id_token", id_token}};
    }

    // Must stay declared before provider, which is built from it: members are initialised in the
    // order of their declaration.
    TestCertificate certificate;
    LoopbackHttpServer provider{certificate};
    // Made once, when first needed: an RSA key takes a while.
    static TestRsaKey& first_key()
    {
        static TestRsaKey made;
        return made;
    }
    static TestRsaKey& second_key()
    {
        static TestRsaKey made;
        return made;
    }
    // key signs the tokens meant to pass, under the kid "k1"; other is published too, under "old",
    // and serves as the wrong signer.
    TestRsaKey& key = first_key();
    TestRsaKey& other = second_key();
};

}  // namespace

// Verifiers must be 43 to 128 characters from the unreserved set. A challenge always has 43, since
// a 32-byte SHA-256 digest takes that many base64url characters without padding.
TEST_F(OAuth2ModelTest, PkceVerifiersStateAndNonceAreFreshAndWellFormed)
{
    std::set<std::size_t> lengths;
    for (int i = 0; i < 300; ++i) {
        const std::string verifier = OAuth2Model::generate_code_verifier();
        lengths.insert(verifier.size());
        ASSERT_GE(verifier.size(), 43u);
        ASSERT_LE(verifier.size(), 128u);
        ASSERT_EQ(verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~"),
                  std::string::npos);
        ASSERT_EQ(OAuth2Model::generate_code_challenge(verifier).size(), 43u);
    }
    // There are 86 possible lengths. Drawn evenly, 300 verifiers would show about 83 of them, so
    // 40 leaves a wide margin against chance, while a fixed length would show just one.
    EXPECT_GT(lengths.size(), 40u);  // the length is drawn too
    // RFC 7636, appendix B.
    EXPECT_EQ(OAuth2Model::generate_code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    const std::string nonce = OAuth2Model::generate_nonce();
    EXPECT_EQ(nonce.size(), 32u);
    EXPECT_NE(nonce, OAuth2Model::generate_nonce());
}

TEST_F(OAuth2ModelTest, TheAuthorizationAddressHasItsFixedOrder)
{
    auto google = model();
    const std::string url = *google->get_authorization_url("Google", ADDRESS);
    // Read before the next call for an address, which replaces the state.
    const std::string state = *google->state();
    EXPECT_EQ(state.size(), 32u);
    // The whole address is compared, so the order of the parameters is fixed too. State and
    // challenge are checked against the model's own values, but the nonce is read from this same
    // address, so for it only the place is tested.
    EXPECT_EQ(url, provider.base_url() + "/o/oauth2/v2/auth?response_type=code&client_id=google-id"
                                         "&redirect_uri=http%3A%2F%2Flocalhost%3A8000"
                                         "&scope=openid+email+https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fgmail.readonly"
                                         "&state=" +
                       state + "&code_challenge=" + OAuth2Model::generate_code_challenge(google->code_verifier()) +
                       "&code_challenge_method=S256&access_type=offline&nonce=" + nonce_of(url) +
                       "&login_hint=Ana.Lopez%40laespiga.example");
    EXPECT_EQ(google->get_params_pkce().state, state);
    EXPECT_EQ(google->get_params_pkce().code_verifier, google->code_verifier());
    // A new state and nonce every time; the verifier stays.
    const std::string again = *google->get_authorization_url("Google");
    EXPECT_NE(*google->state(), state);
    // Without an address there is no login_hint parameter at all.
    EXPECT_EQ(again.find("login_hint"), std::string::npos);

    const std::string yahoo = *model("Yahoo")->get_authorization_url("Yahoo", ADDRESS);
    EXPECT_NE(yahoo.find("/oauth2/request_auth?response_type=code&client_id=yahoo-id&redirect_uri=oob&"), std::string::npos);
    EXPECT_NE(model("Microsoft")->get_authorization_url("Microsoft")->find("/common/oauth2/v2.0/authorize?"),
              std::string::npos);
    // An unknown provider gives an empty result here, while access_token_fetch throws for it.
    EXPECT_FALSE(google->get_authorization_url("AOL", ADDRESS));
}

TEST_F(OAuth2ModelTest, TokenRequestsSendTheirFormAndNeverLogIt)
{
    // The capture starts before the first request, so the check at the end covers the failed
    // exchanges as well as the good ones.
    LogCapture log;
    provider.on("POST", "/token", ScriptedResponse::json(R"({"access_token": "at-9", "expires_in": 3599})"));
    provider.on("POST", "/common/oauth2/v2.0/token",
                ScriptedResponse::json(R"({"access_token": "at-m", "expires_in": 60, "refresh_token": "rt-m"})"));
    auto google = model();
    const Json tokens = google->access_token_fetch("Google", "code-123");
    EXPECT_EQ(tokens["access_token"], "at-9");
    // The answer has only expires_in, so the expiry is worked out from the fixture's clock: now
    // plus 3599 seconds.
    EXPECT_EQ(tokens["expires_at"], now() + 3599);
    RecordedRequest sent = provider.last_request();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.header("Content-Type"), "application/x-www-form-urlencoded");
    // The verifier goes out only now. The provider can hash it and compare it with the challenge
    // from the authorization address, so both must come from the same model.
    EXPECT_EQ(sent.body, "grant_type=authorization_code&client_id=google-id&client_secret=google-secret&code=code-123"
                         "&redirect_uri=http%3A%2F%2Flocalhost%3A8000&code_verifier=" +
                             google->code_verifier());

    auto microsoft = model("Microsoft");
    microsoft->access_token_fetch("Microsoft", "code-ms");
    EXPECT_EQ(provider.last_request().body.find("client_secret"), std::string::npos);
    // With the refresh grant the second argument is the refresh token instead of a code, and the
    // form carries neither a redirect address nor a verifier.
    microsoft->access_token_fetch("Microsoft", "rt-old", "a@b.c", OAuth2Model::Grant::refresh_token);
    EXPECT_EQ(provider.last_request().body, "grant_type=refresh_token&refresh_token=rt-old&client_id=ms-id");

    // Registering the path again replaces the earlier answer, so each block below has to set its
    // answer before its call.
    provider.on("POST", "/token",
                ScriptedResponse::json(R"({"error": "invalid_grant", "error_description": "Bad Request"})", 400));
    try {
        google->access_token_fetch("Google", "code-456");
        ADD_FAILURE() << "an error answer must raise";
    } catch (const OAuth2Error& e) {
        EXPECT_NE(std::string(e.what()).find("invalid_grant"), std::string::npos);
    }
    provider.on("POST", "/token", ScriptedResponse::json(R"({"token_type": "Bearer"})"));
    // A successful status isn't enough: an answer without an access token raises the same error
    // type as a refusal.
    EXPECT_THROW(google->access_token_fetch("Google", "code-789"), OAuth2Error);
    EXPECT_THROW(google->access_token_fetch("AOL", "code"), OAuth2Error);
    for (const char* secret : {"code-123", "code-456", "google-secret", "rt-old", google->code_verifier().c_str()})
        EXPECT_FALSE(log.contains(secret)) << secret;
}

TEST_F(OAuth2ModelTest, TheIdTokenIsCheckedBeforeTheTokensAreKept)
{
    auto google = model();
    // This call has to come before validation: it gives the model the nonce and the address that
    // the ID token is later compared with.
    const std::string url = *google->get_authorization_url("Google", ADDRESS);
    const std::string nonce = nonce_of(url);
    const Json rs256{{"alg", "RS256"}, {"kid", "k1"}, {"typ", "JWT"}};

    const auto [record, text] = google->validate_token("Google", response(key.sign(rs256, claims(nonce))));
    ASSERT_TRUE(record) << text;
    EXPECT_EQ(text, "Token válido");
    EXPECT_EQ(*record, (OAuthTokenRecord{"at-1", now() + 3600, "rt-1"}));  // from expires_in, case of the email ignored

    struct Case {
        const char* name;
        std::function<Json(Json)> response;
        std::string refusal;
    };
    // Builds a case that starts from good claims, changes one thing and signs again, so the
    // signature still matches and only that change can cause the refusal. A null signer gives an
    // HS256 token instead. The inner lambda copies what it captures, because the header passed in
    // may be a temporary that is gone before the loop runs.
    auto with_claims = [&](std::function<void(Json&)> change, const Json& header, const TestRsaKey* signer) {
        return [=, this](Json) {
            Json c = claims(nonce);
            change(c);
            return response(signer ? signer->sign(header, c) : TestRsaKey::sign_hs256(header, c, "k1"));
        };
    };
    // Each row damages one thing and names the message expected for it. The HS256 row uses a kid
    // from the key set, so finding the key isn't enough: the algorithm has to be right as well.
    const Case cases[] = {
        {"no access token", [](Json r) { r.erase("access_token"); return r; }, "Falta token de acceso"},
        {"expired access token", [&](Json r) { r.erase("expires_in"); r["expires_at"] = now() - 1; return r; },
         "El token de acceso expiró"},
        {"no id token", [](Json r) { r.erase("id_token"); return r; }, "Falta token de ID"},
        {"unreadable header", [](Json r) { r["id_token"] = "not.a.jwt"; return r; }, "Token inválido"},
        {"HS256 under a known kid", with_claims([](Json&) {}, {{"alg", "HS256"}, {"kid", "k1"}}, nullptr),
         "Token inválido"},
        {"signed by another key", with_claims([](Json&) {}, rs256, &other), "Token inválido"},
        {"expired past the leeway", with_claims([&](Json& c) { c["exp"] = now() - 31; }, rs256, &key), "Token expirado"},
        {"other audience", with_claims([](Json& c) { c["aud"] = "someone-else"; }, rs256, &key), "Audiencia inválida"},
        {"other nonce", with_claims([](Json& c) { c["nonce"] = "replayed"; }, rs256, &key), "Token inválido"},
        {"other address", with_claims([](Json& c) { c["email"] = "eve@laespiga.example"; }, rs256, &key),
         "El correo electrónico no coincide"},
        {"other issuer", with_claims([](Json& c) { c["iss"] = "https://evil.example"; }, rs256, &key), "Emisor inválido"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh good response is made for each row, so no damage carries over; rows built by
        // with_claims ignore it and make their own.
        const auto [refused, refusal] = google->validate_token("Google", c.response(response(key.sign(rs256, claims(nonce)))));
        EXPECT_FALSE(refused);
        EXPECT_EQ(refusal, c.refusal);
    }
    // Within the leeway, and the issuer without its scheme.
    Json late = claims(nonce);
    // 20 seconds past the expiry is accepted while 31 seconds was refused above, which puts the
    // limit of the leeway between the two.
    late["exp"] = now() - 20;
    late["iss"] = provider.base_url().substr(std::string("https://").size());
    EXPECT_TRUE(google->validate_token("Google", response(key.sign(rs256, late))).first);
}

TEST_F(OAuth2ModelTest, MicrosoftIssuersNameTheirTenantAndFailuresOfDiscoveryAreSaid)
{
    auto microsoft = model("Microsoft");
    const std::string nonce = nonce_of(*microsoft->get_authorization_url("Microsoft", ADDRESS));
    const Json header{{"alg", "RS256"}, {"kid", "k1"}};
    Json c = claims(nonce, "ms-id");
    // The accepted issuer depends on the token's own tid claim: with "tenant-x" the path must name
    // tenant-x, and the same token naming tenant-y is refused.
    c["tid"] = "tenant-x";
    c["iss"] = provider.base_url() + "/tenant-x/v2.0";
    EXPECT_TRUE(microsoft->validate_token("Microsoft", response(key.sign(header, c))).first);
    c["iss"] = provider.base_url() + "/tenant-y/v2.0";
    EXPECT_EQ(microsoft->validate_token("Microsoft", response(key.sign(header, c))).second, "Emisor inválido");

    // The Yahoo row accepts no issuer at all.
    auto yahoo = model("Yahoo");
    // The issuer in these claims equals the configured Yahoo host, and it is still refused.
    Json y = claims(nonce_of(*yahoo->get_authorization_url("Yahoo", ADDRESS)), "yahoo-id");
    EXPECT_EQ(yahoo->validate_token("Yahoo", response(key.sign(header, y))).second, "Emisor inválido");

    // Nothing answers at the identity host.
    settings.microsoft_identity = "https://127.0.0.1:" + std::to_string(free_loopback_port());
    auto unreachable = model("Microsoft");
    const std::string again = nonce_of(*unreachable->get_authorization_url("Microsoft", ADDRESS));
    // The new model sent its own nonce, so the claims take it over. The issuer still names
    // tenant-y, but the expected message is about the key address, so the failed lookup is
    // reported before the issuer matters.
    c["nonce"] = again;
    EXPECT_EQ(unreachable->validate_token("Microsoft", response(key.sign(header, c))).second,
              "Error al obtener la URI de JWKS - Connection error");
}

TEST_F(OAuth2ModelTest, AnExpiredStoredTokenIsRenewedAndWrittenBackWithItsRefreshToken)
{
    Json accounts = Json::object();
    accounts["ana@laespiga.example"] = {{"email", "ana@laespiga.example"}, {"email_provider", "Google"},
                                        {"authentication_method", "OAuth2"}, {"access_token", "old"},
                                        {"refresh_token", "rt-keep"},         {"expires_at", now() - 10},
                                        {"status", "Active"}};
    const BigInt business = register_business(accounts);
    provider.on("POST", "/token",
                ScriptedResponse::json(R"({"access_token": "new", "expires_in": 3600, "refresh_token": "rt-new"})"));
    auto google = model();

    // The boundary is strict: a token with one second left is returned as it is, without a
    // request, while one that expires at this very second is renewed below.
    const OAuthTokenRecord kept =
        google->get_valid_access_token(now() + 1, now(), "old", "rt-keep", "Google", "ana@laespiga.example", business);
    EXPECT_EQ(kept, (OAuthTokenRecord{"old", now() + 1, "rt-keep"}));
    EXPECT_EQ(provider.request_count(), 0u);

    const OAuthTokenRecord renewed =
        google->get_valid_access_token(now(), now(), "old", "rt-keep", "Google", "ana@laespiga.example", business);
    // The provider offers "rt-new", but the refresh token passed in is kept, both in the returned
    // record and in the stored account.
    EXPECT_EQ(renewed, (OAuthTokenRecord{"new", now() + 3600, "rt-keep"}));
    const Json stored = stored_account("ana@laespiga.example");
    EXPECT_EQ(stored["access_token"], "new");
    EXPECT_EQ(stored["expires_at"], now() + 3600);
    EXPECT_EQ(stored["refresh_token"], "rt-keep");

    try {
        // Without a known expiry the old token isn't returned as still good; the call goes on to
        // the renewal and throws for want of a refresh token.
        google->get_valid_access_token(std::nullopt, now(), "old", "", "Google", "ana@laespiga.example", business);
        ADD_FAILURE();
    } catch (const OAuth2Error& e) {
        EXPECT_STREQ(e.what(), "Refresh token is missing");
    }
}
