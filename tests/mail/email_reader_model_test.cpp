// Client selection and the stream over all accounts.
#include <gtest/gtest.h>

#include "merovan/models/mail/email_reader_model.h"
#include "merovan/models/mail/generic_imap_client.h"
#include "merovan/models/mail/gmail_api_client.h"
#include "merovan/models/mail/microsoft_graph_client.h"
#include "tests/mail/fake_client.h"
#include "tests/mail/mail_fixture.h"
#include "tests/support/download_tree_generator.h"

using namespace merovan;
using namespace merovan::test;

namespace {

// Registers a client of its own under the key "fake", so the reader's selection and its stream run
// without a mail server. The factory notes what it was given, and the tests use that to see what
// the clients share.
class EmailReaderModelTest : public MailTest {
protected:
    void SetUp() override
    {
        MailTest::SetUp();
        // The factory captures this fixture, so it must not stay registered after the test;
        // TearDown removes it.
        EmailReaderModel::register_client("fake", [this](EmailAccountConfig account, std::filesystem::path location,
                                                         MailClientServices s, Json f,
                                                         std::unordered_set<std::string> documents) {
            auto client = std::make_unique<FakeClient>(account, location, s, f, documents);
            // The pointers do not own the clients, which belong to whoever asked the factory for
            // them; they serve for counting.
            built.push_back(client.get());
            // The sets hold addresses, so clients that share one object leave a single entry
            // however many are built.
            shared_decoders.insert(s.dte_cleaner.get());
            shared_users.insert(s.user_model.get());
            // This address stands for an account whose sign-in is refused: the client is built,
            // but connecting fails.
            if (account.email_address == "broken@x.example")
                client->connect_result = {false, "Authentication failed"};
            // Each client finds one message with one JSON attachment, enough for one processed
            // event per account.
            client->mail["INBOX"] = {{"1", {{"A.JSON", delivered("03_credito_fiscal")}}}};
            return client;
        });
    }
    void TearDown() override
    {
        // Done before the base class takes its part down, in the reverse order of SetUp.
        EmailReaderModel::unregister_client("fake");
        MailTest::TearDown();
    }
    // Gives the account INBOX as its one active mailbox, so a run has something to read.
    static EmailAccountConfig account(const std::string& address, const std::string& client = "fake")
    {
        EmailAccountConfig config;
        config.email_address = address;
        config.client = client;
        MailboxRecord inbox;
        inbox.active = 1;
        config.mailboxes_selected = {{"INBOX", inbox}};
        return config;
    }
    // Fills in each account's folder before the list is moved into the model, which leaves the
    // tests to name just address and client.
    std::unique_ptr<EmailReaderModel> reader(std::vector<EmailAccountConfig> accounts)
    {
        for (EmailAccountConfig& a : accounts)
            a.email_folder = account_folder(a.email_address);
        return std::make_unique<EmailReaderModel>(environment(), QString::fromStdString(downloads().string()), text(),
                                                  filters(), std::move(accounts),
                                                  BusinessDocumentMap{{FIXTURE_NIT, "36"}, {FIXTURE_NRC, "Registro de IVA"}});
    }

    std::vector<FakeClient*> built;
    std::set<const void*> shared_decoders;
    std::set<const void*> shared_users;
};

}  // namespace

// Two pairs lead to a provider's own interface: Google and Microsoft, each with OAuth2. The other
// combinations tried, including OAuth2 at Yahoo, fall back to IMAP.
TEST(EmailClientSelection, ProviderAndMethodChooseTheClient)
{
    struct Case {
        const char* provider;
        const char* method;
        const char* client;
    };
    for (const Case& c : {Case{"Google", "App Password", "imap"}, Case{"Google", "OAuth2", "gmail_api"},
                          Case{"Microsoft", "OAuth2", "graph_api"}, Case{"Microsoft", "App Password", "imap"},
                          Case{"Yahoo", "OAuth2", "imap"}, Case{"Other", "OAuth2", "imap"}})
        EXPECT_EQ(EmailClientBase::get_email_client(c.provider, c.method), c.client) << c.provider << " " << c.method;
}

TEST_F(EmailReaderModelTest, EachKeyBuildsItsClientAndAnUnknownOneNone)
{
    // Both providers get an OAuth client here, since an OAuth2 account without one makes the
    // selection throw, as the Yahoo case below shows.
    oauth_clients = {{"Google", OAuthClientConfig{"g", "s", "desktop", {}}},
                     {"Microsoft", OAuthClientConfig{"m", "", "desktop", {}}}};
    auto model = reader({});
    EmailAccountConfig google = account("a@gmail.example", "gmail_api");
    google.provider = "Google";
    google.auth_type = "OAuth2";
    EmailAccountConfig microsoft = account("b@outlook.example", "graph_api");
    microsoft.provider = "Microsoft";
    microsoft.auth_type = "OAuth2";
    // The cast tells the concrete class; the temporary pointer lives until the end of the
    // statement, so the cast result is still valid when compared.
    EXPECT_NE(dynamic_cast<GenericIMAPClient*>(model->get_individual_email_client(account("c@x.example", "imap")).get()),
              nullptr);
    EXPECT_NE(dynamic_cast<GmailAPIClient*>(model->get_individual_email_client(google).get()), nullptr);
    EXPECT_NE(dynamic_cast<MicrosoftGraphClient*>(model->get_individual_email_client(microsoft).get()), nullptr);
    // An unknown key is reported on standard output and gives a null pointer rather than an
    // exception, so the output is captured to check the text.
    testing::internal::CaptureStdout();
    EXPECT_EQ(model->get_individual_email_client(account("d@x.example", "pop3")), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Cliente desconocido: pop3\n");

    // An OAuth2 account of a provider without an OAuth client cannot get one.
    EmailAccountConfig yahoo = account("e@yahoo.example", "imap");
    // The key imap is registered, so the failure comes from the sign-in method and not from the
    // choice of client.
    yahoo.provider = "Yahoo";
    yahoo.auth_type = "OAuth2";
    EXPECT_THROW(model->get_individual_email_client(yahoo), std::runtime_error);
}

TEST_F(EmailReaderModelTest, OneStreamRunsTheAccountsInOrderAndAFailureStaysWithItsAccount)
{
    // With no OAuth client for any provider, the Yahoo account fails while its client is being
    // built.
    oauth_clients = {};
    EmailAccountConfig no_client = account("oauth@yahoo.example", "imap");
    no_client.provider = "Yahoo";
    no_client.auth_type = "OAuth2";
    // The failing accounts stand between two good ones, so the events of dos show that the run
    // went on after each failure.
    auto model = reader({account("uno@x.example"), account("broken@x.example"), account("skip@x.example", "pop3"),
                         no_client, account("dos@x.example")});
    // The pop3 account prints its message during the run; capturing keeps it out of the test's
    // output.
    testing::internal::CaptureStdout();
    const std::vector<DownloadEvent> events = drain(model->run_all(running));
    testing::internal::GetCapturedStdout();
    // Four events for uno, one for broken, none for skip, one for the Yahoo account and four for
    // dos make ten, so indexes 4 and 5 are the two errors.
    EXPECT_EQ(types(events), (std::vector<std::string>{"init", "progress", "processed", "finished",  // uno
                                                       "error",                                    // broken: sign-in
                                                       "error",  // no OAuth client for Yahoo
                                                       "init", "progress", "processed", "finished"}));  // dos
    EXPECT_TRUE(events[4].fatal);
    EXPECT_EQ(events[4].message, "Authentication failed");
    // The exception thrown while building the client turns into an event that names the account,
    // and does not leave the stream.
    EXPECT_EQ(events[5].message, "Error processing oauth@yahoo.example: No OAuth client is configured for Yahoo");
    // Three clients, one per account, sharing the decoder and the user model.
    EXPECT_EQ(built.size(), 3u);
    // uno, broken and dos reached the factory, and each was handed the same decoder object.
    EXPECT_EQ(shared_decoders.size(), 1u);
    EXPECT_EQ(shared_users.size(), 1u);

    // A cleared flag stops before the next account.
    running->clear();
    // The flag is checked before the first account too, so a run that starts with it cleared gives
    // no events.
    EXPECT_TRUE(drain(reader({account("tres@x.example")})->run_all(running)).empty());
}
