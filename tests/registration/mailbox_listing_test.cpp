// Listing an account's mailboxes as the registration window does, against
// a real Dovecot and a Gmail stand-in; the sign-in receiver's answers.
#include <gtest/gtest.h>

#include "merovan/controllers/registration/mail_oauth_sign_in.h"
#include "merovan/controllers/registration/mailbox_listing.h"
#include "merovan/models/mail/oauth2_api_model.h"
#include "tests/mail/dovecot_server.h"
#include "tests/support/local_store_fixture.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/test_certificate.h"

using namespace merovan;
using namespace merovan::test;

namespace {

// Runs the mailbox listing job on hand-built account records and checks the mailboxes, messages,
// error keys and renewed tokens it returns, then how a sign-in answer is sorted into kinds.
// environment() bundles the store, the OAuth clients and the service settings, so a test steers
// the job by pointing the settings at local servers or by leaving the clients out. The IMAP test
// changes one account record step by step, so the order of its cases matters.
class ListingTest : public LocalStoreTest {
protected:
    MailEnvironment environment(const MailServiceSettings& settings, OAuthClientTable clients = {}) const
    {
        return MailEnvironment{context(), std::move(clients), "http://localhost:8000", settings};
    }
    static std::int64_t now()
    {
        // Whole seconds since the epoch, the unit in which expires_at is written and compared
        // below.
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
};

}  // namespace

TEST_F(ListingTest, AnImapAccountListsItsNormalisedMailboxes)
{
    DovecotServer dovecot;
    MailServiceSettings settings;
    // The server's certificate is signed by a test CA, so the job has to be given that CA before
    // an SSL connection can succeed.
    settings.ca_bundle = dovecot.ca_bundle();
    Json account{{"email", "compras@laespiga.example"}, {"email_provider", "Other"},
                 {"authentication_method", "App Password"}, {"app_password", "secreto-123"},
                 {"imap_server", "127.0.0.1"},             {"port", dovecot.imaps_port()},
                 {"security_type", "SSL"},                 {"status", "Active"}};
    const MailboxListing listing = MailboxListingJob::run(environment(settings), text(), account, std::nullopt);
    ASSERT_TRUE(listing.ok) << listing.message;
    EXPECT_EQ(listing.message, "Successfully retrieved mailboxes");
    EXPECT_EQ(listing.mailboxes["INBOX"]["server_id"], "INBOX");
    // The key is the normalised name and server_id keeps the server's own spelling, so "Sent" is
    // found under SENT.
    EXPECT_EQ(listing.mailboxes["SENT"]["server_id"], "Sent");
    // Compared as a whole: a listed mailbox has just these two fields and starts out unselected.
    EXPECT_EQ(listing.mailboxes["Facturas"], (Json{{"server_id", "Facturas"}, {"active", 0}}));
    // This account signs in with a password, so there is no token to renew.
    EXPECT_FALSE(listing.refreshed_tokens);

    // Each failure names the text a person reads; the message is its technical detail.
    account["app_password"] = "otra";
    const MailboxListing refused = MailboxListingJob::run(environment(settings), text(), account, std::nullopt);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.message, "Authentication failed");
    EXPECT_EQ(refused.error_key, "mail_error_authentication");
    // The server's self-signed certificate, without the test CA to trust it.
    account["app_password"] = "secreto-123";
    // Default settings leave out the test CA while the account is correct again, so the
    // certificate is the one thing that can fail.
    const MailboxListing untrusted = MailboxListingJob::run(environment({}), text(), account, std::nullopt);
    EXPECT_FALSE(untrusted.ok);
    EXPECT_EQ(untrusted.error_key, "mail_error_secure_connection");
    EXPECT_NE(untrusted.message.find("TLS handshake failed"), std::string::npos) << untrusted.message;
    // Plain IMAP on a port where nothing listens.
    account["port"] = free_loopback_port();
    account["security_type"] = "NONE";
    const MailboxListing unreachable = MailboxListingJob::run(environment(settings), text(), account, std::nullopt);
    EXPECT_FALSE(unreachable.ok);
    // Searching from position 0 tests for a prefix; the detail after it is left open.
    EXPECT_EQ(unreachable.message.rfind("Error connecting to the email server: ", 0), 0u);
    EXPECT_EQ(unreachable.error_key, "mail_error_connection");
}

TEST_F(ListingTest, ARenewedTokenComesBackForTheWindowsCopy)
{
    TestCertificate certificate;
    LoopbackHttpServer google(certificate);
    // The answer has no refresh_token, so the job must carry over "rt-1" from the account.
    google.on("POST", "/token", ScriptedResponse::json(R"({"access_token": "at-2", "expires_in": 3600})"));
    google.on("GET", "/gmail/v1/users/me/labels",
              ScriptedResponse::json(R"({"labels": [{"id": "INBOX", "name": "INBOX"}, {"id": "L7", "name": "DTE"}]})"));
    MailServiceSettings settings;
    // The API, the token service and the account service all point to the local server, so both
    // the renewal and the label request arrive there.
    settings.gmail_api = google.base_url();
    settings.google_oauth2 = google.base_url();
    settings.google_accounts = google.base_url();
    settings.ca_bundle = certificate.certificate_path();
    const OAuthClientTable clients{{"Google", OAuthClientConfig{"google-id", "google-secret", "desktop", {"openid"}}}};
    // Having expired ten seconds ago, the access token must be renewed before the labels are asked
    // for.
    const Json account{{"email", "ventas@gmail.com"},  {"email_provider", "Google"},
                       {"authentication_method", "OAuth2"}, {"access_token", "at-1"},
                       {"refresh_token", "rt-1"},       {"expires_at", now() - 10},
                       {"status", "Active"}};
    const MailboxListing listing =
        MailboxListingJob::run(environment(settings, clients), text(), account, std::nullopt);
    ASSERT_TRUE(listing.ok) << listing.message;
    // Labels are keyed by name while server_id holds Gmail's own id, which differs here: DTE and
    // L7.
    EXPECT_EQ(listing.mailboxes["DTE"]["server_id"], "L7");
    ASSERT_TRUE(listing.refreshed_tokens);
    EXPECT_EQ((*listing.refreshed_tokens)["access_token"], "at-2");
    EXPECT_EQ((*listing.refreshed_tokens)["refresh_token"], "rt-1");
    // The server answers with a lifetime of 3600 seconds; the job turns it into a point in time,
    // which therefore lies ahead of now.
    EXPECT_GT((*listing.refreshed_tokens)["expires_at"].get<std::int64_t>(), now());
    // The last request is the one for the labels, and it must already carry the new token instead
    // of "at-1".
    EXPECT_EQ(google.requests().back().header("Authorization"), "Bearer at-2");

    // Without an OAuth client for the provider nothing is asked.
    const MailboxListing no_client = MailboxListingJob::run(environment(settings), text(), account, std::nullopt);
    EXPECT_FALSE(no_client.ok);
    EXPECT_FALSE(no_client.message.empty());
}

TEST(MailOAuthSignIn, TheReceiversTextsBecomeTypedAnswers)
{
    using Kind = OAuthRedirect::Kind;
    struct Case {
        std::string received;
        bool stopped;
        Kind kind;
    };
    // The same timeout text gives two kinds: with the stop flag set it means the person cancelled,
    // without it that nobody answered in time. A text starting with "Error: " is the provider's
    // refusal.
    for (const Case& c : {Case{"4/0Ab-code_1", false, Kind::Code},
                          Case{OAuth2ApiModel::TIMEOUT_TEXT, false, Kind::Timeout},
                          Case{OAuth2ApiModel::TIMEOUT_TEXT, true, Kind::Cancelled},
                          Case{OAuth2ApiModel::INVALID_STATE_TEXT, false, Kind::InvalidState},
                          Case{"Error: access_denied", false, Kind::ProviderError},
                          // A code that merely mentions the words is still a code.
                          Case{"TimeoutError123", false, Kind::Code}})
        EXPECT_EQ(MailOAuthSignIn::classify(c.received, c.stopped).kind, c.kind) << c.received;
    EXPECT_EQ(MailOAuthSignIn::redirect_port("http://localhost:8000"), 8000);
    // Without a port in the address, the default port of http applies.
    EXPECT_EQ(MailOAuthSignIn::redirect_port("http://localhost"), 80);
}
