// The Microsoft Graph client against a Graph stand-in on loopback over TLS.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "merovan/models/catalogue/translations_model.h"
#include "merovan/models/dte/dte_result_code.h"
#include "merovan/models/mail/microsoft_graph_client.h"
#include "merovan/utils/base/base64_utils.h"
#include "tests/mail/mail_fixture.h"
#include "tests/support/download_tree_generator.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/test_certificate.h"

using namespace merovan;
using namespace merovan::test;
namespace fs = std::filesystem;

namespace {

constexpr const char* ADDRESS = "compras@espiga.onmicrosoft.example";

// Fixture that plays both the mail API and the sign-in service on one local server, so token
// requests and mailbox requests land in a single request log. A test scripts answers by verb and
// path, builds a client from account(), then drains run() or calls connect() itself. What the
// client did is read back from its events, the stored files, the captured log and
// graph.requests().
class GraphClientTest : public MailTest {
protected:
    // The base fixture is set up first, because the lines below change its settings in place. An
    // answer registered here stays in force until a test registers another for the same verb and
    // path.
    void SetUp() override
    {
        MailTest::SetUp();
        // Both base addresses lead to the same server, which is why count_path() can count token
        // renewals just as it counts mail requests.
        settings.microsoft_graph = graph.base_url();
        settings.microsoft_identity = graph.base_url();
        settings.ca_bundle = certificate.certificate_path();
        oauth_clients = {{"Microsoft", OAuthClientConfig{"ms-id", "", "desktop", {"openid", "Mail.Read"}}}};
        graph.on("GET", "/v1.0/me", ScriptedResponse::json(R"({"mail": "x"})"));
        // The answer carries no refresh_token: a renewal brings the new access token at-2, and the
        // account has to keep the refresh token it already had.
        graph.on("POST", "/common/oauth2/v2.0/token",
                 ScriptedResponse::json(R"({"access_token": "at-2", "expires_in": 3600})"));
    }
    // The access token has an hour left on the fixture's clock, so a renewal in these tests is set
    // off by a 401 and not by the time. With server_id given as nullopt the client uses the
    // mailbox key as the folder id, which the sent-folder test relies on.
    EmailAccountConfig account(const std::string& key = "INBOX", std::optional<std::string> server_id = std::string("AAA"))
    {
        EmailAccountConfig config;
        config.email_address = ADDRESS;
        config.email_folder = account_folder(ADDRESS);
        config.provider = "Microsoft";
        config.client = "graph_api";
        config.auth_type = "OAuth2";
        config.access_token = "at-1";
        config.refresh_token = "rt-1";
        config.expires_at = now() + 3600;
        MailboxRecord record;
        record.active = 1;
        record.server_id = std::move(server_id);
        config.mailboxes_selected = {{key, record}};
        return config;
    }
    // An empty catalogue leaves the lookup that services() supplies, which is the Spanish one the
    // folder test expects; a given one replaces it for this client alone.
    std::unique_ptr<MicrosoftGraphClient> client(EmailAccountConfig config, TextLookup catalogue = {})
    {
        MailClientServices s = services();
        if (catalogue)
            s.translation_model = catalogue;
        return std::make_unique<MicrosoftGraphClient>(std::move(config), downloads(), s, filters(), business_numbers());
    }
    // Seconds since the epoch, the unit in which expires_at is kept, taken from the fixture's
    // clock.
    std::int64_t now() const
    {
        return std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
    }
    // Wraps the values as Graph wraps a collection. With next left empty the link is absent, and
    // that is how the client knows it has the last page.
    static std::string page(const Json& values, const std::string& next = {})
    {
        Json p{{"value", values}};
        if (!next.empty())
            p["@odata.nextLink"] = next;
        return JsonUtils::dump(p, JsonUtils::Form::Compact);
    }
    // Holds the four fields the client names in its $select. The received text is passed on
    // unchecked, so a test can send a date that cannot be parsed.
    static Json message(const std::string& id, const std::string& received)
    {
        return Json{{"id", id},
                    {"subject", "Factura"},
                    {"receivedDateTime", received},
                    {"sender", {{"emailAddress", {{"name", "Proveedor"}, {"address", "facturas@proveedor.example"}}}}}};
    }
    // Empty bytes leave contentBytes out of the object altogether instead of sending an empty
    // string, which plays an attachment listed without its content.
    static Json attachment(const std::string& name, const std::string& type, const std::string& bytes)
    {
        Json a{{"@odata.type", "#microsoft.graph.fileAttachment"}, {"name", name}, {"@odata.mediaContentType", type}};
        if (!bytes.empty())
            a["contentBytes"] = Base64Utils::encode(bytes);
        return a;
    }
    // Matches the path without its query, so a message listing is counted under the plain folder
    // path whatever its $filter says.
    std::size_t count_path(const std::string& path) const
    {
        std::size_t n = 0;
        for (const RecordedRequest& r : graph.requests())
            n += r.path == path;
        return n;
    }

    // Declared before the server because the server is built from it: members are initialised in
    // this order and destroyed in the reverse one.
    TestCertificate certificate;
    LoopbackHttpServer graph{certificate};
};

}  // namespace

// Scripts a tree in which AAA holds CCC and CCC holds DDD, with BBB beside AAA. The known top
// folders come out under the fixed keys INBOX and SENT, while the path of a child starts with the
// translated name of its parent.
TEST_F(GraphClientTest, FoldersAndTheirChildrenAreNamedInTheCataloguesLanguage)
{
    graph.on("GET", "/v1.0/me/mailFolders",
             ScriptedResponse::json(page(Json::array({{{"id", "AAA"}, {"displayName", "Inbox"}},
                                                      {{"id", "BBB"}, {"displayName", "Sent Items"}}}))));
    graph.on("GET", "/v1.0/me/mailFolders/AAA/childFolders",
             ScriptedResponse::json(page(Json::array({{{"id", "CCC"}, {"displayName", "Facturas"}}}))));
    graph.on("GET", "/v1.0/me/mailFolders/CCC/childFolders",
             ScriptedResponse::json(page(Json::array({{{"id", "DDD"}, {"displayName", "2025"}}}))));
    // The leaves need an answer as well, since the client asks for the children of the folders it
    // finds; an empty list ends the descent.
    for (const char* leaf : {"/v1.0/me/mailFolders/BBB/childFolders", "/v1.0/me/mailFolders/DDD/childFolders"})
        graph.on("GET", leaf, ScriptedResponse::json(page(Json::array())));

    auto spanish = client(account());
    ASSERT_EQ(spanish->connect(), std::make_pair(true, std::string("Authenticated successfully")));
    // Read before list_mailboxes(), whose own requests would become the last ones. Seeing at-1
    // shows that an unexpired token is used as it is, with no renewal first.
    EXPECT_EQ(graph.last_request().header("Authorization"), "Bearer at-1");
    EXPECT_EQ(graph.last_request().header("Content-Type"), "application/json");
    // The order is that of the walk, a folder's whole subtree before its next sibling: AAA, its
    // child CCC, the grandchild DDD, and then BBB.
    EXPECT_EQ(spanish->list_mailboxes().entries(),
              (std::vector<std::pair<std::string, std::string>>{{"AAA", "INBOX"},
                                                                {"CCC", "Bandeja de Entrada/Facturas"},
                                                                {"DDD", "Bandeja de Entrada/Facturas/2025"},
                                                                {"BBB", "SENT"}}));
    // The lookup below holds a reference to this model, so the model is declared first and
    // outlives the client that calls it.
    TranslationsModel english("en", false, data_path());
    auto in_english = client(account(), [&english](std::string_view key) { return english.get_translation(key); });
    ASSERT_TRUE(in_english->connect().first);
    EXPECT_EQ(*in_english->list_mailboxes().find("CCC"), "Inbox/Facturas");

    // Of these 120 characters the first eight and the last eight remain, joined by three dots. An
    // id of eight characters comes back whole.
    EXPECT_EQ(MicrosoftGraphClient::_obfuscate_id(std::string(56, 'a') + std::string(64, 'b')),
              "aaaaaaaa...bbbbbbbb");
    EXPECT_EQ(MicrosoftGraphClient::_obfuscate_id("short-id"), "short-id");
}

// Follows one run from the listing to the stored files: two pages with one message each, then a
// link to another host, which must end the paging without losing the messages already listed.
TEST_F(GraphClientTest, MessagesOfTheWindowArePagedOnGraphOnlyWithTheirAttachments)
{
    LogCapture log;
    // The slash, equals and plus signs have a meaning of their own in a URL. The answer is
    // registered under the plain path, while the request must carry the id percent-encoded, or the
    // slash would split it into two path segments.
    const std::string folder = "AQMk/AD=e+";
    const std::string c03 = code_of("03_credito_fiscal");
    const std::string c05 = code_of("05_nota_credito");
    graph.on("GET", "/v1.0/me/mailFolders/" + folder + "/messages",
             ScriptedResponse::json(page(Json::array({message("m1", "2025-12-31T23:30:00Z")}),
                                         graph.url("/v1.0/me/mailFolders/next?%24skip=1"))));
    graph.on("GET", "/v1.0/me/mailFolders/next",
             ScriptedResponse::json(page(Json::array({message("m2", "2025-11-02T10:00:00Z")}),
                                         "https://elsewhere.example/v1.0/me/mailFolders/next?%24skip=2")));
    // The DTE arrives as application/octet-stream with an upper-case extension and is still taken
    // as JSON. The last PDF has no contentBytes, and it must lead to neither a file nor an error
    // event.
    graph.on("GET", "/v1.0/me/messages/m1/attachments",
             ScriptedResponse::json(page(Json::array({attachment("FACTURA.JSON", "application/octet-stream",
                                                                 delivered("03_credito_fiscal")),
                                                      attachment("f.pdf", "application/pdf", make_dte_pdf(c03)),
                                                      attachment("empty.pdf", "application/pdf", "")}))));
    graph.on("GET", "/v1.0/me/messages/m2/attachments",
             ScriptedResponse::json(page(Json::array({attachment("nc.json", "application/json", delivered("05_nota_credito")),
                                                      attachment("logo.png", "image/png", "png")}))));

    const std::vector<DownloadEvent> events = drain(client(account("INBOX", folder))->run(running));
    // A message gives one progress and one processed event however many attachments it has. The
    // PDF without content and the PNG leave no trace here.
    EXPECT_EQ(types(events),
              (std::vector<std::string>{"init", "progress", "processed", "progress", "processed", "finished"}));
    // The hour is kept as Graph sent it. Half an hour before the new year, a shift of one hour
    // forward would file this message under 2026/01 instead of 2025/12.
    EXPECT_EQ(first(events, DownloadEvent::Type::processed)->json_file_onload->date, "2025-12-31 23:30:00");
    EXPECT_EQ(files_under(account_folder(ADDRESS)),
              (std::vector<std::string>{"2025/11/" + c05 + ".json", "2025/12/" + c03 + ".json", "2025/12/" + c03 + ".pdf"}));

    // Index 0 is the request made on connecting, so the first page of the listing is at index 1.
    const RecordedRequest list = graph.requests()[1];
    EXPECT_EQ(list.target.substr(0, list.target.find('?')), "/v1.0/me/mailFolders/AQMk%2FAD%3De%2B/messages");
    // The window is half open: 2025-06-15 is in it and 2026-06-16 is not, so the whole of 15 June
    // 2026 still counts. Messages without attachments are filtered out by Graph and cost no
    // request of their own.
    EXPECT_EQ(list.raw_query,
              "%24filter=receivedDateTime+ge+2025-06-15+and+receivedDateTime+lt+2026-06-16+and+hasAttachments+eq+true"
              "&%24select=id%2Csubject%2CreceivedDateTime%2Csender&%24top=500&%24orderby=receivedDateTime+desc");
    // The second page is fetched before any attachments. Its query is sent as the link had it;
    // encoding it again would turn %24 into %2524.
    EXPECT_EQ(graph.requests()[2].raw_query, "%24skip=1");
    EXPECT_TRUE(log.contains("A paging link that does not lead to Microsoft Graph was not followed"));
}

TEST_F(GraphClientTest, AttachmentsAreFetchedSideBySideButTakenInTurnEachWithItsOwnFailure)
{
    // Ten messages (the same DTE in each: written once); m4's attachments are
    // refused, m6's date cannot be read (its attachments are never asked for).
    Json listed = Json::array();
    // Message m6 alone gets a date that cannot be parsed, while the other nine share a valid one.
    for (int i = 1; i <= 10; ++i)
        listed.push_back(message("m" + std::to_string(i), i == 6 ? "yesterday" : "2025-12-01T10:00:00Z"));
    graph.on("GET", "/v1.0/me/mailFolders/AAA/messages", ScriptedResponse::json(page(listed)));
    // Atomic because the handlers below run at the same time, one for each request being answered.
    // The first counts the requests now open, the second keeps the highest count reached.
    std::atomic<int> in_flight{0};
    std::atomic<int> most{0};
    for (int i = 1; i <= 10; ++i) {
        const std::string id = "m" + std::to_string(i);
        const ScriptedResponse answer =
            id == "m4" ? ScriptedResponse::json(R"({"error": {"code": "ErrorItemNotFound", "message": "gone"}})", 404)
                       : ScriptedResponse::json(page(Json::array(
                             {attachment("dte.json", "application/json", delivered("03_credito_fiscal"))})));
        // The counters are captured by reference so that the handlers share them, and answer by
        // value because it ends with this pass of the loop.
        graph.on("GET", "/v1.0/me/messages/" + id + "/attachments", [&, answer](const RecordedRequest&) {
            const int now_in = ++in_flight;
            // Raises the maximum without a lock. With now_in 3 and most 2 the exchange stores 3;
            // if another handler has stored 4 meanwhile, the exchange fails, loads 4 into seen,
            // and the loop ends because 3 is not greater.
            for (int seen = most.load(); now_in > seen && !most.compare_exchange_weak(seen, now_in);)
                ;
            // Holds the request open long enough for others to arrive. With instant answers the
            // count could stay at 1 even for a client that sends in parallel.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            --in_flight;
            return answer;
        });
    }

    const std::vector<DownloadEvent> events = drain(client(account())->run(running));
    std::vector<std::string> seen;
    for (const DownloadEvent& e : events) {
        if (e.type == DownloadEvent::Type::progress)
            seen.push_back(e.email_id);
        else if (e.type == DownloadEvent::Type::processed)
            seen.push_back("processed");
        else if (e.type == DownloadEvent::Type::error)
            seen.push_back(e.message.substr(0, e.message.find(':')));
    }
    // The answers may arrive in any order, but the events follow the listing. A failure comes
    // right after the progress event of its own message, and the messages after it are still
    // processed.
    EXPECT_EQ(seen, (std::vector<std::string>{"m1", "processed", "m2", "processed", "m3", "processed", "m4",
                                              "Error fetching attachments for email ID m4", "m5", "processed", "m6",
                                              "Error parsing date for email ID m6", "m7", "processed", "m8",
                                              "processed", "m9", "processed", "m10", "processed"}));
    EXPECT_EQ(count_path("/v1.0/me/messages/m6/attachments"), 0u);
    // At least two requests overlapped, so the fetches are parallel, and the client's own limit
    // was not passed.
    EXPECT_GE(most.load(), 2);
    EXPECT_LE(most.load(), int(MicrosoftGraphClient::PARALLEL_REQUESTS));
}

// Meets a 401 twice: the listing accepts the renewed token, the attachments refuse any token. The
// second case shows that a call renews once and then reports the 401 instead of looping.
TEST_F(GraphClientTest, A401IsRenewedOncePerCallAndTheNewTokenWrittenBack)
{
    Json accounts = Json::object();
    accounts[ADDRESS] = {{"email", ADDRESS},          {"email_provider", "Microsoft"},
                         {"authentication_method", "OAuth2"}, {"access_token", "at-1"},
                         {"refresh_token", "rt-1"},     {"expires_at", now() + 3600},
                         {"status", "Active"}};
    EmailAccountConfig config = account();
    // Ties the configuration to the stored account, so that a renewed token has a record to be
    // written back to.
    config.business_id = register_business(accounts);
    graph.on("GET", "/v1.0/me/mailFolders/AAA/messages", [](const RecordedRequest& r) {
        if (r.header("Authorization") != "Bearer at-2")
            return ScriptedResponse::json(R"({"error": {"code": "InvalidAuthenticationToken", "message": "expired"}})", 401);
        return ScriptedResponse::json(page(Json::array({message("m1", "2025-12-01T10:00:00Z")})));
    });
    // Refused whatever the token: renewed once, then the 401 stands.
    graph.on("GET", "/v1.0/me/messages/m1/attachments",
             ScriptedResponse::json(R"({"error": {"code": "InvalidAuthenticationToken", "message": "no"}})", 401));

    const std::vector<DownloadEvent> events = drain(client(config)->run(running));
    ASSERT_NE(first(events, DownloadEvent::Type::error), nullptr);
    EXPECT_EQ(first(events, DownloadEvent::Type::error)->message,
              "Error fetching attachments for email ID m1: Graph API 401 [InvalidAuthenticationToken]: no");
    // One renewal for the listing and one for the attachments. The attachments were asked for
    // twice, with the token at hand and again after the renewal.
    EXPECT_EQ(count_path("/common/oauth2/v2.0/token"), 2u);
    EXPECT_EQ(count_path("/v1.0/me/messages/m1/attachments"), 2u);
    EXPECT_EQ(stored_account(ADDRESS)["access_token"], "at-2");
    // The token answer had no refresh token, so the stored one must survive the write-back; losing
    // it would make the next renewal impossible.
    EXPECT_EQ(stored_account(ADDRESS)["refresh_token"], "rt-1");
}

// Shows that the status alone does not decide on a retry: three cases share the 503, but the one
// with the code QuotaExceeded is given up at once. A 503 without a readable code is retried, and
// so is a body that breaks off in the middle of its JSON.
TEST_F(GraphClientTest, ServerErrorsAreRetriedByTheirCodeAndCutBodiesReadAgain)
{
    struct Case {
        const char* name;
        ScriptedResponse answer;
        // Requests expected in total, counting the first one: 3 means two retries.
        std::size_t attempts;
        std::string reason;
    };
    const Case cases[] = {
        {"retryable code", ScriptedResponse::json(R"({"error": {"code": "ServiceUnavailable", "message": "busy"}})", 503), 3,
         "Graph API 503 [ServiceUnavailable]: busy"},
        {"other code", ScriptedResponse::json(R"({"error": {"code": "QuotaExceeded", "message": "full"}})", 503), 1,
         "Graph API 503 [QuotaExceeded]: full"},
        {"no code", ScriptedResponse::text("<html>Service Unavailable</html>", 503), 3,
         "Graph API 503 []: <html>Service Unavailable</html>"},
        {"cut off", ScriptedResponse::json(R"({"value": [{"id": "m1")"), 3, "Truncated JSON response (22 bytes): "},
    };
    LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The pauses are recorded in the fixture rather than per client, so those of the case
        // before have to go.
        sleeps->clear();
        graph.on("GET", "/v1.0/me/mailFolders/AAA/messages", c.answer);
        // The server's record of requests grows across the cases, so the attempts are taken as a
        // difference.
        const std::size_t before = count_path("/v1.0/me/mailFolders/AAA/messages");
        const std::vector<DownloadEvent> events = drain(client(account())->run(running));
        EXPECT_EQ(count_path("/v1.0/me/mailFolders/AAA/messages") - before, c.attempts);
        ASSERT_NE(first(events, DownloadEvent::Type::error), nullptr);
        // Compares the beginning only, because after "(22 bytes): " the cut-off case goes on with
        // a parser message that is not pinned down here.
        EXPECT_EQ(first(events, DownloadEvent::Type::error)->message.rfind("Error fetching emails: " + c.reason, 0), 0u)
            << first(events, DownloadEvent::Type::error)->message;
        // A pause lies between two attempts and none follows the last: three attempts make two
        // pauses, a single attempt makes none.
        EXPECT_EQ(sleeps->size(), c.attempts - 1);
        EXPECT_TRUE(log.contains("An error occurred while fetching emails from mailbox INBOX: " + c.reason)) << c.reason;
    }
}

// The mailbox is selected by its key with no folder id. The client first tries the key as the id,
// is refused with a 400, looks through the folder list for the one that normalises to SENT, reads
// that one and stores its id.
TEST_F(GraphClientTest, AnUnknownSentFolderIsFoundByItsNameAndWrittenBack)
{
    // A long folder id, as Graph gives them: the log shows its ends only.
    const std::string sent_id = "AAMkAGI2" + std::string(40, 'x') + "SENTFOLD";
    graph.on("GET", "/v1.0/me/mailFolders/SENT/messages",
             ScriptedResponse::json(R"({"error": {"code": "ErrorInvalidIdMalformed", "message": "Id is malformed."}})", 400));
    graph.on("GET", "/v1.0/me/mailFolders",
             ScriptedResponse::json(page(Json::array({{{"id", "AAA"}, {"displayName", "Inbox"}},
                                                      {{"id", sent_id}, {"displayName", "Sent Items"}}}))));
    // The repair reads the list with its child folders, so both top folders need an answer for
    // their children.
    for (const std::string& leaf : {std::string("/v1.0/me/mailFolders/AAA/childFolders"),
                                    "/v1.0/me/mailFolders/" + sent_id + "/childFolders"})
        graph.on("GET", leaf, ScriptedResponse::json(page(Json::array())));
    graph.on("GET", "/v1.0/me/mailFolders/" + sent_id + "/messages",
             ScriptedResponse::json(page(Json::array({message("s1", "2025-12-05T12:00:00Z")}))));
    graph.on("GET", "/v1.0/me/messages/s1/attachments",
             ScriptedResponse::json(page(Json::array({attachment("v.json", "application/json", delivered("07_retencion"))}))));
    Json accounts = Json::object();
    accounts[ADDRESS] = {{"email", ADDRESS},
                         {"email_provider", "Microsoft"},
                         {"authentication_method", "OAuth2"},
                         {"access_token", "at-1"},
                         {"refresh_token", "rt-1"},
                         {"expires_at", now() + 3600},
                         {"status", "Active"},
                         {"mailboxes", {{"SENT", {{"active", 1}}}}}};
    EmailAccountConfig config = account("SENT", std::nullopt);
    config.business_id = register_business(accounts);
    LogCapture log;
    const std::vector<DownloadEvent> events = drain(client(config)->run(running));
    EXPECT_EQ(count(events, DownloadEvent::Type::processed), 1u);
    EXPECT_EQ(first(events, DownloadEvent::Type::processed)->json_file_onload->status, DteResultCode::SUCCESS);
    // The stored record had no server_id before the run; with the real id in place a later run can
    // ask for the folder directly.
    EXPECT_EQ(stored_account(ADDRESS)["mailboxes"]["SENT"]["server_id"], sent_id);
    // The id shown here is the key SENT, because the account had none to show. The new id of 56
    // characters is shortened in the next line of the log.
    EXPECT_TRUE(log.contains("[Mailbox Auto-Repair] Graph mailbox failed for 'SENT' (server_id='SENT'). Querying folders..."));
    EXPECT_TRUE(log.contains("[Mailbox Auto-Repair] Graph 'SENT': 'SENT' -> 'AAMkAGI2...SENTFOLD'"));
}
