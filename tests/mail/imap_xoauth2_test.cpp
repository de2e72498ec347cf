// SASL XOAUTH2 against Dovecot's oauth2 passdb, whose token introspection a
// loopback stand-in answers.
#include <gtest/gtest.h>

#include "merovan/models/mail/generic_imap_client.h"
#include "tests/mail/dovecot_server.h"
#include "tests/mail/mail_fixture.h"
#include "tests/support/loopback_http_server.h"

using namespace merovan;
using namespace merovan::test;

namespace {

// Signs GenericIMAPClient in to a real Dovecot with OAuth2 tokens, over TLS and STARTTLS, and
// checks refusal, renewal and the ban on plain connections. One loopback HTTP server plays two
// parts: Dovecot asks it whether a token is active, and the client asks it for a new token. Its
// recorded requests therefore show who acted first, and whether a token reached Dovecot at all.
// Expiry times are taken from the fixture's clock, so they agree with the time the client works
// by.
constexpr const char* ADDRESS = "ventas@laespiga.example";

class ImapXoauth2Test : public MailTest {
protected:
    void SetUp() override
    {
        MailTest::SetUp();
        // Dovecot asks whether a token is active; only "valid-token" and "fresh-token" are.
        provider.on("POST", "/introspect", [](const RecordedRequest& request) {
            std::string token;
            // The token is looked for in the query string if there is one, and otherwise in the
            // form body.
            for (const auto& [name, value] : request.query.empty() ? HttpClient::parse_query_string(request.body) : request.query)
                if (name == "token")
                    token = value;
            const bool known = token == "valid-token" || token == "fresh-token";
            return ScriptedResponse::json(known ? std::string(R"({"active": true, "username": ")") + ADDRESS + "\"}"
                                                : std::string(R"({"active": false})"));
        });
        provider.on("POST", "/oauth2/get_token",
                    ScriptedResponse::json(R"({"access_token": "fresh-token", "expires_in": 3600, "token_type": "Bearer"})"));
        // Sends the client's token renewal to the loopback server in place of Yahoo's own host,
        // where the route above answers with "fresh-token".
        settings.yahoo_login = provider.base_url();
        oauth_clients = {{"Yahoo", OAuthClientConfig{"yahoo-client", "", "desktop", {"openid", "mail-r"}}}};
    }
    EmailAccountConfig account(const std::string& security, int port)
    {
        EmailAccountConfig config;
        config.email_address = ADDRESS;
        config.email_folder = account_folder(ADDRESS);
        config.provider = "Yahoo";
        config.client = "imap";
        config.server = "127.0.0.1";
        config.port = port;
        config.security_type = security;
        config.auth_type = "OAuth2";
        config.access_token = "valid-token";
        config.refresh_token = "refresh-1";
        // An hour is far enough ahead that connect() uses the token as it is; the renewal test
        // shortens this to 60 seconds.
        config.expires_at = now() + 3600;
        return config;
    }
    std::int64_t now() const
    {
        return std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
    }
    std::unique_ptr<GenericIMAPClient> client(EmailAccountConfig config)
    {
        // The client has to trust the test server's certificate, or both TLS sign-ins would fail
        // before any token was sent.
        settings.ca_bundle = server->ca_bundle();
        return std::make_unique<GenericIMAPClient>(std::move(config), downloads(), services(), filters(),
                                                   business_numbers());
    }
    std::size_t introspections() const
    {
        std::size_t n = 0;
        for (const RecordedRequest& r : provider.requests())
            n += r.path == "/introspect";
        return n;
    }

    // The order of these two members matters: the initializer of server calls provider.url(), so
    // provider must be built first. Members are destroyed in reverse, so Dovecot also goes away
    // before the endpoint it asks.
    LoopbackHttpServer provider;
    std::unique_ptr<DovecotServer> server = [this] {
        DovecotServer::Options options;
        options.users = {{ADDRESS, "unused-password"}};
        options.introspection_url = provider.url("/introspect");
        return std::make_unique<DovecotServer>(options);
    }();
};

}  // namespace

TEST_F(ImapXoauth2Test, SignsInWithTheBearerTokenOverTlsAndAnswersAFailureContinuation)
{
    for (const auto& [security, port] : std::vector<std::pair<std::string, int>>{{"SSL", server->imaps_port()},
                                                                                 {"STARTTLS", server->imap_port()}}) {
        SCOPED_TRACE(security);
        auto imap = client(account(security, port));
        EXPECT_EQ(imap->connect(), std::make_pair(true, std::string("Authenticated successfully"))) << server->log();
        // Listing the mailboxes needs a signed-in session, so this confirms the success that
        // connect() reported.
        EXPECT_EQ(imap->list_mailboxes().size(), 3u);
        imap->disconnect();
    }
    // The first recorded request is already Dovecot's question about the token, so no renewal came
    // before it.
    EXPECT_EQ(provider.requests().front().body.rfind("token=valid-token&", 0), 0u);

    // A token the server refuses: the failure continuation is answered and the sign-in fails cleanly.
    EmailAccountConfig refused = account("SSL", server->imaps_port());
    // The introspection route does not know this token and answers that it is inactive, so Dovecot
    // refuses the sign-in. The client must come back with a plain failure and not hang on the
    // continuation.
    refused.access_token = "revoked-token";
    auto imap = client(refused);
    EXPECT_EQ(imap->connect(), std::make_pair(false, std::string("Authentication failed"))) << server->log();
}

TEST_F(ImapXoauth2Test, ATokenAboutToExpireIsRenewedAtConnectAndWrittenBack)
{
    Json accounts = Json::object();
    // The stored account repeats the values of the configuration, so any difference found
    // afterwards comes from the renewal writing it back.
    accounts[ADDRESS] = {{"email", ADDRESS},          {"email_provider", "Yahoo"},
                         {"authentication_method", "OAuth2"}, {"access_token", "valid-token"},
                         {"refresh_token", "refresh-1"}, {"expires_at", now() + 60},
                         {"status", "Active"}};
    EmailAccountConfig config = account("SSL", server->imaps_port());
    config.expires_at = now() + 60;  // inside the margin: the renewal comes first
    config.business_id = register_business(accounts);
    auto imap = client(config);
    EXPECT_EQ(imap->connect().second, "Authenticated successfully") << server->log();
    EXPECT_EQ(imap->account().access_token, "fresh-token");
    const Json stored = stored_account(ADDRESS);
    EXPECT_EQ(stored["access_token"], "fresh-token");
    // The 3600 seconds of the token answer count from the current time and replace the old 60.
    EXPECT_EQ(stored["expires_at"], now() + 3600);
    // The token answer carried no new refresh token, so the old one must be kept; overwriting it
    // with nothing would make the next renewal impossible.
    EXPECT_EQ(stored["refresh_token"], "refresh-1");
    // The token request is the first one recorded, ahead of any introspection, so the old token
    // was not tried before the renewal.
    const RecordedRequest token = provider.requests().front();
    EXPECT_EQ(token.path, "/oauth2/get_token");
    EXPECT_EQ(token.body, "grant_type=refresh_token&refresh_token=refresh-1&client_id=yahoo-client&client_secret=");
}

TEST_F(ImapXoauth2Test, NeverSendsTheTokenOverAPlainConnection)
{
    auto imap = client(account("NONE", server->imap_port()));
    const auto result = imap->connect();
    EXPECT_FALSE(result.first);
    EXPECT_EQ(result.second, "Error connecting to the email server: OAuth2 sign-in needs an encrypted connection");
    // No introspection means that Dovecot was never given a token to check: the refusal comes from
    // the client, before it signs in.
    EXPECT_EQ(introspections(), 0u);
}
