// The Gmail client against a Gmail API stand-in on loopback over TLS.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "merovan/models/dte/dte_result_code.h"
#include "merovan/models/mail/gmail_api_client.h"
#include "merovan/models/mail/jwt_utils.h"
#include "tests/mail/mail_fixture.h"
#include "tests/support/download_tree_generator.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/test_certificate.h"

using namespace merovan;
using namespace merovan::test;
namespace fs = std::filesystem;

namespace {

constexpr const char* ADDRESS = "facturas.espiga@gmail.example";
const std::string API = "/gmail/v1/users/me";

// Runs the real GmailAPIClient against a scripted HTTPS server. SetUp gives a working sign-in; a
// test then scripts the messages it needs, and registering a path again replaces the earlier
// answer. Request counts and recorded requests show what the client asked for.
class GmailClientTest : public MailTest {
protected:
    void SetUp() override
    {
        // The base's set-up runs first, so nothing it assigns can undo the addresses set here.
        MailTest::SetUp();
        // API and token addresses share one server, so a token renewal is answered and recorded
        // beside the mail requests.
        settings.gmail_api = gmail.base_url();
        settings.google_oauth2 = gmail.base_url();
        settings.ca_bundle = certificate.certificate_path();
        oauth_clients = {{"Google", OAuthClientConfig{"google-id", "google-secret", "desktop", {"openid"}}}};
        // Signing in asks for the label list, so without this answer connect() would fail in tests
        // that script only messages.
        gmail.on("GET", API + "/labels",
                 ScriptedResponse::json(R"({"labels": [{"id": "INBOX", "name": "INBOX"}, {"id": "SENT", "name": "SENT"}]})"));
    }
    EmailAccountConfig account(const std::string& key = "INBOX", std::optional<std::string> server_id = {})
    {
        EmailAccountConfig config;
        config.email_address = ADDRESS;
        config.email_folder = account_folder(ADDRESS);
        config.provider = "Google";
        config.client = "gmail_api";
        config.auth_type = "OAuth2";
        config.access_token = "at-1";
        config.refresh_token = "rt-1";
        // An hour ahead of the test clock: the token counts as current, and a renewal can come
        // only from a refusal by the server.
        config.expires_at = now() + 3600;
        MailboxRecord record;
        record.active = 1;
        record.server_id = std::move(server_id);
        config.mailboxes_selected = {{key, record}};
        return config;
    }
    std::unique_ptr<GmailAPIClient> client(EmailAccountConfig config)
    {
        return std::make_unique<GmailAPIClient>(std::move(config), downloads(), services(), filters(), business_numbers());
    }
    std::int64_t now() const
    {
        // Taken from the fixture's clock, not the system's, so that expiry times agree with the
        // date the client is given.
        return std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
    }
    static std::string b64url(const std::string& bytes) { return JwtUtils::base64url_encode(bytes); }
    // Scripts the message list of one label. A request naming another label gets a 404 with reason
    // notFound, which is how a stale label id shows itself to the client and starts the repair.
    void messages(const std::string& label, std::vector<std::string> ids)
    {
        Json stubs = Json::array();
        for (const std::string& id : ids)
            stubs.push_back({{"id", id}, {"threadId", id}});
        // The handler runs long after this method has returned, so the label and the stubs are
        // captured by value.
        gmail.on("GET", API + "/messages", [label, stubs](const RecordedRequest& r) {
            for (const auto& [name, value] : r.query)
                if (name == "labelIds" && value != label)
                    return ScriptedResponse::json(
                        R"({"error": {"code": 404, "message": "Requested entity was not found.",
                            "errors": [{"reason": "notFound"}]}})",
                        404);
            return ScriptedResponse::json(JsonUtils::dump(Json{{"messages", stubs}}, JsonUtils::Form::Compact));
        });
    }
    // internalDate is in milliseconds since 1970 and travels as a string, as the Gmail API sends
    // 64-bit numbers. The default is midnight UTC on 2 December 2025, which is 18:00 on the 1st in
    // El Salvador (UTC-6); by either reading the message belongs to 2025/12.
    void message(const std::string& id, const Json& payload, std::int64_t internal_date = 1764633600000)
    {
        const Json body{{"id", id}, {"internalDate", std::to_string(internal_date)}, {"payload", payload}};
        gmail.on("GET", API + "/messages/" + id, ScriptedResponse::json(JsonUtils::dump(body, JsonUtils::Form::Compact)));
    }
    static Json part(const std::string& mime, const std::string& filename, Json body)
    {
        return Json{{"mimeType", mime}, {"filename", filename}, {"body", std::move(body)}};
    }
    static Json headers()
    {
        return Json::array({{{"name", "From"}, {"value", "Proveedor <facturas@proveedor.example>"}},
                            {{"name", "Subject"}, {"value", "Factura"}}});
    }

    // Declared before the server because members are built in this order and the server takes the
    // certificate in its constructor.
    TestCertificate certificate;
    LoopbackHttpServer gmail{certificate};
};

}  // namespace

// The list comes in two pages, and the second is given only for a query of exactly pageToken=p2.
// Finding Label_7 after the first page's labels shows that the token was followed and the order of
// pages kept.
TEST_F(GmailClientTest, SignsInWithItsBearerTokenAndListsEveryLabelPage)
{
    gmail.on("GET", API + "/labels", [](const RecordedRequest& r) {
        if (r.raw_query == "pageToken=p2")
            return ScriptedResponse::json(R"({"labels": [{"id": "Label_7", "name": "Facturas"}]})");
        return ScriptedResponse::json(
            R"({"labels": [{"id": "INBOX", "name": "INBOX"}, {"id": "SENT", "name": "SENT"}], "nextPageToken": "p2"})");
    });
    auto c = client(account());
    EXPECT_EQ(c->connect(), std::make_pair(true, std::string("Authenticated successfully")));
    const RecordedRequest first = gmail.last_request();
    EXPECT_EQ(first.method, "GET");
    EXPECT_EQ(first.path, API + "/labels");
    EXPECT_EQ(first.header("Authorization"), "Bearer at-1");
    const MailboxList labels = c->list_mailboxes();
    EXPECT_EQ(labels.entries(), (std::vector<std::pair<std::string, std::string>>{
                                    {"INBOX", "INBOX"}, {"SENT", "SENT"}, {"Label_7", "Facturas"}}));

    // Replaces the paged handler, so the next sign-in is refused.
    gmail.on("GET", API + "/labels",
             ScriptedResponse::json(R"({"error": {"code": 401, "message": "Invalid Credentials"}})", 401));
    EmailAccountConfig no_refresh = account();
    // Without a refresh token the 401 cannot lead to a renewal and must come out as the failure of
    // connect(), with the server's own message behind the prefix and status.
    no_refresh.refresh_token.reset();
    const auto refused = client(no_refresh)->connect();
    EXPECT_FALSE(refused.first);
    EXPECT_EQ(refused.second, "Error connecting: Gmail API 401: Invalid Credentials");
}

// The page token is the index of the first message on the page, so the server needs no state. The
// pages start at 0, 500 and 1000 and hold 500, 500 and 200 messages.
TEST_F(GmailClientTest, ListsTheWindowsMessagesFiveHundredAPage)
{
    gmail.on("GET", API + "/messages", [](const RecordedRequest& r) {
        std::string token;
        for (const auto& [name, value] : r.query)
            if (name == "pageToken")
                token = value;
        const int first = token.empty() ? 0 : std::stoi(token);
        const int count = first == 1000 ? 200 : 500;
        Json stubs = Json::array();
        for (int i = first; i < first + count; ++i)
            stubs.push_back({{"id", "m" + std::to_string(i)}});
        Json page{{"messages", stubs}};
        // After the second page 500 + 500 = 1000 is below 1200, so a token follows; after the
        // third 1000 + 200 is not, and the missing token ends the listing.
        if (first + count < 1200)
            page["nextPageToken"] = std::to_string(first + count);
        return ScriptedResponse::json(JsonUtils::dump(page, JsonUtils::Form::Compact));
    });
    auto c = client(account());
    ASSERT_TRUE(c->connect().first);
    const std::vector<std::string> ids = c->_fetch_all_gmail_messages(
        "INBOX", EmailClientBase::_set_google_query(c->period_one_year_ago_date()));
    EXPECT_EQ(ids.size(), 1200u);
    EXPECT_EQ(ids.back(), "m1199");
    std::vector<std::string> queries;
    for (const RecordedRequest& r : gmail.requests())
        if (r.path == API + "/messages")
            queries.push_back(r.raw_query);
    // The raw query is compared, so the order and escaping of the parameters count too: %3A is a
    // colon, %2F a slash and + a space. The window opens on 15 June 2025, a year before the test
    // date, and closes before 16 June 2026. The later pages must repeat the filter unchanged and
    // add just the token.
    EXPECT_EQ(queries, (std::vector<std::string>{
                           "labelIds=INBOX&q=filename%3Ajson+after%3A2025%2F06%2F15+before%3A2026%2F06%2F16&maxResults=500",
                           "labelIds=INBOX&q=filename%3Ajson+after%3A2025%2F06%2F15+before%3A2026%2F06%2F16&maxResults=500"
                           "&pageToken=500",
                           "labelIds=INBOX&q=filename%3Ajson+after%3A2025%2F06%2F15+before%3A2026%2F06%2F16&maxResults=500"
                           "&pageToken=1000"}));
}

// m1 hides its JSON one level down in a nested multipart and gives an attachment id, which costs a
// second request, while its PDF is inline. In m2 the JSON is known by its file name, since its
// type is the generic octet-stream.
TEST_F(GmailClientTest, AttachmentsComeFetchedOrInlineAndTheDateIsTheComputersLocalTime)
{
    const std::string c03 = code_of("03_credito_fiscal");
    const std::string c05 = code_of("05_nota_credito");
    messages("INBOX", {"m1", "m2"});
    message("m1",
            {{"mimeType", "multipart/mixed"},
             {"headers", headers()},
             {"parts", Json::array({part("text/plain", "", {{"data", b64url("hola")}}),
                                    {{"mimeType", "multipart/alternative"},
                                     {"parts", Json::array({part("application/json", "dte.json", {{"attachmentId", "A1"}})})}},
                                    part("application/pdf", "dte.pdf", {{"data", b64url(make_dte_pdf(c03))}})})}},
            1735693200000);  // 1 January 2025, 01:00 UTC: still 2024 in El Salvador
    gmail.on("GET", API + "/messages/m1/attachments/A1",
             ScriptedResponse::json(JsonUtils::dump(Json{{"data", b64url(delivered("03_credito_fiscal"))}},
                                                    JsonUtils::Form::Compact)));
    message("m2", {{"mimeType", "multipart/mixed"},
                   {"headers", headers()},
                   {"parts", Json::array({part("application/octet-stream", "factura.json",
                                               {{"data", b64url(delivered("05_nota_credito"))}}),
                                          part("application/pdf", "", {{"data", b64url(make_dte_pdf(c05))}})})}});

    const std::vector<DownloadEvent> events = drain(client(account())->run(running));
    // One processed event for each JSON. The PDFs produce no event of their own, so whether they
    // were kept shows in the file list below.
    EXPECT_EQ(types(events),
              (std::vector<std::string>{"init", "progress", "processed", "progress", "processed", "finished"}));
    const DteFileResult& first_row = *first(events, DownloadEvent::Type::processed)->json_file_onload;
    // 01:00 UTC less six hours is 19:00 on the day before. The shift crosses the year, so the file
    // lands in 2024/12; a folder chosen from the UTC date would be 2025/01.
    EXPECT_EQ(first_row.date, "2024-12-31 19:00:00");
    EXPECT_EQ(first_row.status, DteResultCode::SUCCESS);
    // Files take the DTE's generation code as their name, not dte.json or factura.json. m2's PDF
    // part has no file name and leaves no file, so 2025/12 holds the JSON alone.
    EXPECT_EQ(files_under(account_folder(ADDRESS)),
              (std::vector<std::string>{"2024/12/" + c03 + ".json", "2024/12/" + c03 + ".pdf", "2025/12/" + c05 + ".json"}));
    const std::optional<Json> stored = JsonUtils::parse(read_file(fs::path(account_folder(ADDRESS)) / "2024/12" / (c03 + ".json")));
    // The From header has a display name and an address in angle brackets; what is stored is the
    // bare address.
    EXPECT_EQ((*stored)["_merovan"]["email_metadata"]["email_sender"], "facturas@proveedor.example");
}

TEST_F(GmailClientTest, AMessageThatCannotBeFiledIsLoggedInDetailWithItsDteNames)
{
    messages("INBOX", {"m1"});
    message("m1", {{"mimeType", "multipart/mixed"},
                   {"headers", headers()},
                   {"parts", Json::array({part("application/json", "dte.json", {{"data", b64url(delivered("03_credito_fiscal"))}})})}});
    // The month folder cannot be made: a file stands where it belongs.
    fs::create_directories(fs::path(account_folder(ADDRESS)) / "2025");
    // With a plain file called 12 inside 2025, creating the month folder fails even though the
    // message itself was fetched and read. The error therefore arises while filing, which is the
    // case the detailed log line is for.
    std::ofstream(fs::path(account_folder(ADDRESS)) / "2025" / "12") << "x";
    Json detailed = filters();
    detailed["enable_detailed_email_logs"] = 1;
    LogCapture log;
    // The client is a temporary and lives until the end of this statement. drain empties the
    // generator within it, so the coroutine does not outlast the client it works on.
    const std::vector<DownloadEvent> events =
        drain(GmailAPIClient(account(), downloads(), services(), detailed, business_numbers()).run(running));
    ASSERT_NE(first(events, DownloadEvent::Type::error), nullptr);
    // Compares the beginning only: the rest is the reason for the failed write, whose wording may
    // differ between platforms.
    EXPECT_EQ(first(events, DownloadEvent::Type::error)->message.rfind("Error processing DTE for email ID m1: ", 0), 0u);
    EXPECT_TRUE(log.contains("Processing DTE email | mailbox: INBOX | email_id: m1 | sender: "));
    // The attachment was mailed as dte.json; the log gives the name in capitals.
    EXPECT_TRUE(log.contains(" | subject: Factura | DTE files: DTE.JSON | reason: "));
}

// Checks two things at once: that requests overlap, through a counter on the server side, and that
// events still come out in list order. A missing message (m3) costs only itself, while a failed
// attachment (m7) ends the mailbox.
TEST_F(GmailClientTest, MessagesAreFetchedSideBySideButTakenInTurnEachWithItsOwnFailure)
{
    // Twelve messages with a DTE each (the same DTE: written once); m3 is
    // gone and m7's attachment cannot be fetched.
    std::vector<std::string> ids;
    for (int i = 1; i <= 12; ++i)
        ids.push_back("m" + std::to_string(i));
    messages("INBOX", ids);
    std::atomic<int> in_flight{0};
    std::atomic<int> most{0};
    // Wraps an answer so that it counts the requests being served at once. The answer is copied
    // because the parameter is gone when the request arrives; the counters are referenced, so the
    // download must be over before the test body ends.
    auto slow = [&](ScriptedResponse answer) {
        return [&, answer](const RecordedRequest&) {
            const int now_in = ++in_flight;
            // Raises the maximum without a lock. When the exchange fails, `seen` receives the
            // value now stored and the test is repeated, so the loop ends once this thread's count
            // is written or a count at least as high is there. With 2 stored, a thread holding 3
            // writes it and one holding 2 leaves at once.
            for (int seen = most.load(); now_in > seen && !most.compare_exchange_weak(seen, now_in);)
                ;
            // Holds the request open long enough for others to arrive. With instant answers,
            // requests sent side by side might never be seen to overlap, and the lower bound below
            // could fail by chance.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            --in_flight;
            return answer;
        };
    };
    for (const std::string& id : ids) {
        if (id == "m3") {
            gmail.on("GET", API + "/messages/m3",
                     ScriptedResponse::json(R"({"error": {"code": 404, "message": "Not Found", "errors": [{"reason": "notFound"}]}})",
                                            404));
            continue;
        }
        const Json body{{"id", id},
                        {"internalDate", "1764633600000"},
                        {"payload",
                         {{"mimeType", "multipart/mixed"},
                          {"headers", headers()},
                          {"parts", Json::array({part("application/json", "dte.json", {{"attachmentId", "A-" + id}})})}}}};
        gmail.on("GET", API + "/messages/" + id, slow(ScriptedResponse::json(JsonUtils::dump(body, JsonUtils::Form::Compact))));
        // Attachment answers are not wrapped in `slow`, so the maximum measures the message
        // requests alone.
        gmail.on("GET", API + "/messages/" + id + "/attachments/A-" + id,
                 id == "m7" ? ScriptedResponse::json(R"({"error": {"code": 403, "message": "Forbidden"}})", 403)
                            : ScriptedResponse::json(JsonUtils::dump(Json{{"data", b64url(delivered("03_credito_fiscal"))}},
                                                                     JsonUtils::Form::Compact)));
    }

    const std::vector<DownloadEvent> events = drain(client(account())->run(running));
    std::vector<std::string> seen;
    for (const DownloadEvent& e : events) {
        if (e.type == DownloadEvent::Type::progress)
            seen.push_back(e.email_id);
        else if (e.type == DownloadEvent::Type::processed)
            seen.push_back("processed");
        else if (e.type == DownloadEvent::Type::error)
            seen.push_back(e.message);
    }
    const std::string m3 = "Error fetching email ID m3: Gmail API 404: Not Found";
    const std::string m7 = "Error processing email: Gmail API 403: Forbidden";
    // m3's error takes its place between m2 and m4, although its answer has no delay and may well
    // arrive before theirs. The list stops at m7: nothing is reported for m8 to m12, even if some
    // were already fetched.
    EXPECT_EQ(seen, (std::vector<std::string>{"m1", "processed", "m2", "processed", "m3", m3, "m4", "processed", "m5",
                                              "processed", "m6", "processed", "m7", m7}));
    // m7's failure abandons the rest of the mailbox, as one at a time would.
    EXPECT_EQ(events.back().type, DownloadEvent::Type::finished);
    // At least two at once proves that requests overlap; the upper bound holds the client to its
    // own limit.
    EXPECT_GE(most.load(), 2);
    EXPECT_LE(most.load(), int(GmailAPIClient::PARALLEL_REQUESTS));
}

// The account remembers Label_1 for "Facturas", but the server now lists that name under Label_7.
// The 404 for the old id makes the client look the name up, go on with the new id and store it
// with the account. "Archivo" has no match by name and ends in an error.
TEST_F(GmailClientTest, AStaleLabelIsRepairedByItsNameAndWrittenBack)
{
    gmail.on("GET", API + "/labels",
             ScriptedResponse::json(R"({"labels": [{"id": "INBOX", "name": "INBOX"}, {"id": "Label_7", "name": "Facturas"}]})"));
    messages("Label_7", {"m1"});
    message("m1", {{"mimeType", "multipart/mixed"},
                   {"headers", headers()},
                   {"parts", Json::array({part("application/json", "a.json", {{"data", b64url(delivered("03_credito_fiscal"))}})})}});
    // The stored copy of the account. It needs the same mailbox key and old id as the
    // configuration below, since the repaired id is checked in this record and not in the client.
    Json accounts = Json::object();
    accounts[ADDRESS] = {{"email", ADDRESS},
                         {"email_provider", "Google"},
                         {"authentication_method", "OAuth2"},
                         {"access_token", "at-1"},
                         {"refresh_token", "rt-1"},
                         {"expires_at", now() + 3600},
                         {"status", "Active"},
                         {"mailboxes", {{"Facturas", {{"active", 1}, {"server_id", "Label_1"}}}}}};
    // Beside it a label that is gone for good; one label list serves both repairs.
    EmailAccountConfig config = account("Facturas", "Label_1");
    MailboxRecord gone;
    gone.active = 1;
    gone.server_id = "Label_9";
    // The right-hand side is built first and copies the Facturas record, so taking it from the map
    // that is about to be replaced does no harm.
    config.mailboxes_selected = {{"Facturas", config.mailboxes_selected.begin()->second}, {"Archivo", gone}};
    // Links the configuration to the stored account, which gives the repair a place to write the
    // new id.
    config.business_id = register_business(accounts);
    LogCapture log;
    // Taken before the run, so that the count of label requests below starts with this client's
    // sign-in.
    const std::size_t before = gmail.request_count();
    const std::vector<DownloadEvent> events = drain(client(config)->run(running));
    EXPECT_EQ(count(events, DownloadEvent::Type::processed), 1u);
    EXPECT_EQ(stored_account(ADDRESS)["mailboxes"]["Facturas"]["server_id"], "Label_7");
    ASSERT_NE(first(events, DownloadEvent::Type::error), nullptr);
    EXPECT_EQ(first(events, DownloadEvent::Type::error)->message, "Mailbox not found on server: Archivo");
    std::size_t label_lists = 0;
    const std::vector<RecordedRequest> requests = gmail.requests();
    for (std::size_t i = before; i < requests.size(); ++i)
        label_lists += requests[i].path == API + "/labels";
    EXPECT_EQ(label_lists, 2u);  // the sign-in's and the repairs'
    for (const char* line : {"[Mailbox Auto-Repair] Gmail mailbox failed for 'Facturas' (server_id='Label_1'). Querying labels...",
                             "[Mailbox Auto-Repair] Gmail 'Facturas': 'Label_1' -> 'Label_7'",
                             "[Mailbox Auto-Repair] Gmail mailbox failed for 'Archivo' (server_id='Label_9'). Querying labels...",
                             "[Mailbox Auto-Repair] Gmail mailbox 'Archivo' not found on server (may have been deleted or "
                             "renamed by the user)."})
        EXPECT_TRUE(log.contains(line)) << line;
    // An empty label: "No messages found" and no "init".
    messages("INBOX", {});
    const std::vector<DownloadEvent> empty = drain(client(account())->run(running));
    EXPECT_EQ(types(empty), (std::vector<std::string>{"info", "finished"}));
    EXPECT_EQ(empty[0].message, "No messages found");
}

// Status alone does not decide a retry: one 403 is repeated because its reason is a rate limit,
// the other is final after a single attempt because its reason is missing permission.
TEST_F(GmailClientTest, TransientAnswersAreRetriedByStatusAndReason)
{
    LogCapture log;
    struct Case {
        int status;
        const char* reason;
        int requests;  // list attempts
    };
    const Case cases[] = {{503, "backendError", 3}, {403, "rateLimitExceeded", 3}, {403, "insufficientPermissions", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // The recorded waits are shared by the cases, so they are cleared; otherwise the third
        // attempt of one case would be judged with the waits of another.
        sleeps->clear();
        gmail.on("GET", API + "/messages",
                 ScriptedResponse::json(std::string(R"({"error": {"code": )") + std::to_string(c.status) +
                                            R"(, "message": "busy", "errors": [{"reason": ")" + c.reason + "\"}]}}",
                                        c.status));
        const std::size_t before = gmail.request_count();
        const std::vector<DownloadEvent> events = drain(client(account())->run(running));
        // Signing in takes one label request and the rest are list attempts: a retried case makes
        // 4 requests in all, and 4 - 1 = 3.
        const std::size_t lists = gmail.request_count() - before - 1;  // less the sign-in
        EXPECT_EQ(lists, std::size_t(c.requests));
        ASSERT_NE(first(events, DownloadEvent::Type::error), nullptr);
        EXPECT_EQ(first(events, DownloadEvent::Type::error)->message.rfind("Error fetching emails: Gmail API ", 0), 0u);
        if (c.requests == 3) {
            // Three attempts have two pauses between them, the second twice the first, and none
            // after the last attempt.
            EXPECT_EQ(*sleeps, (std::vector<std::chrono::milliseconds>{std::chrono::seconds(2), std::chrono::seconds(4)}));
        }
    }
    EXPECT_TRUE(log.contains("Non-retryable Gmail API error 403/403: busy"));
    EXPECT_TRUE(log.contains("Unhandled mailbox loop error in INBOX: Gmail API 403: busy"));
}

// The token is current by its expiry time and the label list does not look at it, so sign-in
// succeeds with at-1. The message list then answers 401 until it sees at-2, which makes the client
// fetch a new token and repeat the request.
TEST_F(GmailClientTest, ATokenRefusedDuringTheDownloadIsRenewedInMemoryOnly)
{
    Json accounts = Json::object();
    accounts[ADDRESS] = {{"email", ADDRESS},          {"email_provider", "Google"},
                         {"authentication_method", "OAuth2"}, {"access_token", "at-1"},
                         {"refresh_token", "rt-1"},     {"expires_at", now() + 3600},
                         {"status", "Active"}};
    EmailAccountConfig config = account();
    // The account is registered so that there is a stored token to compare with at the end; that
    // it still reads at-1 shows the renewal stayed within the running client.
    config.business_id = register_business(accounts);
    gmail.on("POST", "/token", ScriptedResponse::json(R"({"access_token": "at-2", "expires_in": 3600})"));
    gmail.on("GET", API + "/messages", [](const RecordedRequest& r) {
        if (r.header("Authorization") != "Bearer at-2")
            return ScriptedResponse::json(R"({"error": {"code": 401, "message": "Invalid Credentials"}})", 401);
        return ScriptedResponse::json(R"({"messages": []})");
    });
    const std::vector<DownloadEvent> events = drain(client(config)->run(running));
    // The renewal leaves no trace in the events: the refused request yields no error, and the
    // empty list gives its usual two events.
    EXPECT_EQ(types(events), (std::vector<std::string>{"info", "finished"}));
    EXPECT_EQ(gmail.last_request().header("Authorization"), "Bearer at-2");
    EXPECT_EQ(stored_account(ADDRESS)["access_token"], "at-1");  // not written back
}
