// The loopback receiver of the OAuth2 redirect, driven by a real HTTP client.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <thread>

#include "merovan/models/mail/oauth2_api_model.h"
#include "merovan/utils/http/http_client.h"
#include "tests/mail/dovecot_server.h"
#include "tests/mail/mail_fixture.h"

using namespace merovan;
using namespace merovan::test;
namespace fs = std::filesystem;

namespace {

// Starts real redirect receivers on loopback and plays the browser against them with an HTTP
// client. receiver() hands out one that is already listening, get() sends it the redirect's query,
// and the test compares the page with the received code and the event. Answering needs only
// start(); run() is the blocking wait, so it gets its own thread where a request must come
// meanwhile, and is called directly where no code is expected.
class OAuth2ReceiverTest : public MailTest {
protected:
    // Port 0 lets the system pick a free port, so several receivers can live in one test; the real
    // number comes from port(). start() is checked with EXPECT because ASSERT cannot be used in a
    // function that returns a value.
    std::unique_ptr<OAuth2ApiModel> receiver(const QString& icon = {})
    {
        auto r = std::make_unique<OAuth2ApiModel>(PkceParams{"verifier-1", "state-XYZ"}, icon, text(), 0,
                                                  "https://www.merovan.invalid");
        EXPECT_TRUE(r->start());
        return r;
    }
    HttpResponse get(const OAuth2ApiModel& r, HttpFields query)
    {
        HttpRequest request;
        request.url = "http://127.0.0.1:" + std::to_string(r.port()) + "/";
        request.query = std::move(query);
        request.total_timeout = std::chrono::seconds(60);  // only a guard against a hang
        return http.send(request);
    }
    HttpClient http;
};

}  // namespace

TEST_F(OAuth2ReceiverTest, TheCodeWithItsStateEndsTheWaitWithTheSuccessPage)
{
    auto r = receiver();
    // Checked before the thread exists: an ASSERT that left the test with waiter still joinable
    // would end the whole process.
    ASSERT_NE(r->port(), 0);
    std::thread waiter([&] { r->run(std::chrono::seconds(60)); });
    // Listening from start(): the browser may come at once.
    const HttpResponse page = get(*r, {{"code", "abc"}, {"state", "state-XYZ"}});
    waiter.join();
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.headers.get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(r->received_code(), "abc");
    EXPECT_TRUE(r->code_received_event().is_set());
    EXPECT_NE(page.body.find("<title>Merovan \xE2\x80\x93 Autorizaci\xC3\xB3n Exitosa</title>"), std::string::npos);
    EXPECT_NE(page.body.find("https://www.merovan.invalid?utm_source=app&amp;utm_medium=oauth&amp;utm_campaign=oauth_success"),
              std::string::npos);
    EXPECT_NE(page.body.find("rel=\"noopener noreferrer\""), std::string::npos);
    EXPECT_NE(page.body.find("<span class=\"logo\">M</span>"), std::string::npos);  // no icon file
    EXPECT_EQ(page.body.find("rel=\"icon\""), std::string::npos);
    // The server has stopped.
    EXPECT_FALSE(get(*r, {}).ok());
}

TEST_F(OAuth2ReceiverTest, ErrorsAndWrongStatesAreToldApartAndEchoedSafely)
{
    struct Case {
        HttpFields query;
        int status;
        std::string received;  // "" when the wait goes on
        std::string in_page;
    };
    // A wrong state is treated by what comes with it: an error still ends the wait, with the state
    // complaint as the received text, while a code gets 400 and the wait goes on. The state-xyz
    // row shows that case counts. In the script row received_code() keeps the raw text; only the
    // page has it escaped.
    const Case cases[] = {
        {{{"error", "access_denied"}, {"state", "state-XYZ"}}, 200, "Error: access_denied", "access_denied"},
        {{{"error", "access_denied"}, {"state", "other"}}, 200, "Error: Invalid state parameter.", "access_denied"},
        {{{"error", "<script>alert(1)</script>"}, {"state", "state-XYZ"}}, 200, "Error: <script>alert(1)</script>",
         "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {{{"code", "abc"}, {"state", "other"}}, 400, "", "Invalid request."},
        {{{"code", "abc"}, {"state", "state-xyz"}}, 400, "", "Invalid request."},
        {{}, 400, "", "Invalid request."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in_page);
        auto r = receiver();
        const HttpResponse page = get(*r, c.query);
        EXPECT_EQ(page.status, c.status);
        EXPECT_NE(page.body.find(c.in_page), std::string::npos) << page.body;
        EXPECT_EQ(page.body.find("<script>"), std::string::npos);
        EXPECT_EQ(r->code_received_event().is_set(), !c.received.empty());
        // Before anything is accepted received_code() already gives the time-out text, so a
        // request answered with 400 leaves it there.
        EXPECT_EQ(r->received_code(), c.received.empty() ? OAuth2ApiModel::TIMEOUT_TEXT : c.received);
        if (c.status == 200) {
            EXPECT_NE(page.body.find("Autorizaci\xC3\xB3n Fallida"), std::string::npos);
        }
        r->stop();
    }
}

TEST_F(OAuth2ReceiverTest, WithoutARedirectTheWaitEndsWithTheTimeoutTextOrTheCallersCancel)
{
    auto r = receiver();
    r->run(std::chrono::milliseconds(100));
    EXPECT_EQ(r->received_code(), "Timeout: No code received, you need to try again.");
    // The time-out sets the event too, so a set event alone does not mean that a code came.
    EXPECT_TRUE(r->code_received_event().is_set());

    // The waits below are given far longer than the test may take: ending
    // well before it is the caller's cancel, or nothing to wait for.
    constexpr auto LONG_WAIT = std::chrono::minutes(30);
    constexpr auto WELL_BEFORE = std::chrono::minutes(2);
    auto cancelled = receiver();
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The caller cancels through the same event that an accepted redirect sets; the 50 ms
        // pause gives run() time to be waiting by then.
        cancelled->code_received_event().set();
    });
    const auto started = std::chrono::steady_clock::now();
    cancelled->run(LONG_WAIT);
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, WELL_BEFORE);

    // A port that is taken: nothing listens, so the attempt ends at once
    // with the time-out text instead of waiting for a code that cannot come.
    auto first = receiver();
    // first has to stay alive until the end of the test, as it is what keeps the port taken.
    OAuth2ApiModel second(PkceParams{"v", "s"}, {}, text(), first->port());
    EXPECT_FALSE(second.start());
    const auto unbound = std::chrono::steady_clock::now();
    second.run(LONG_WAIT);
    EXPECT_LT(std::chrono::steady_clock::now() - unbound, WELL_BEFORE);
    EXPECT_EQ(second.received_code(), OAuth2ApiModel::TIMEOUT_TEXT);
    OAuth2ApiModel never_started(PkceParams{"v", "s"}, {}, text(), first->port());
    const auto alone = std::chrono::steady_clock::now();
    never_started.run(LONG_WAIT);
    EXPECT_LT(std::chrono::steady_clock::now() - alone, WELL_BEFORE);
    EXPECT_EQ(never_started.received_code(), OAuth2ApiModel::TIMEOUT_TEXT);
}

TEST_F(OAuth2ReceiverTest, TheIconIsEmbeddedAndOnlyLoopbackIsListenedOn)
{
    const fs::path icon = dir.path() / "icon.png";
    write_file(icon, std::string("\x89PNG\r\n\x1a\n", 8) + "pixels");
    auto r = receiver(QString::fromStdString(icon.string()));
    const HttpResponse page = get(*r, {{"code", "abc"}, {"state", "state-XYZ"}});
    // The file is 8 signature bytes and 6 of text; 14 bytes leave 2 over after four groups of
    // three, hence the single = at the end.
    EXPECT_NE(page.body.find("<link rel=\"icon\" type=\"image/png\" href=\"data:image/png;base64,iVBORw0KGgpwaXhlbHM=\">"),
              std::string::npos);

    // Another address of this machine does not reach the receiver.
    auto open = receiver();
    ifaddrs* addresses = nullptr;
    ASSERT_EQ(getifaddrs(&addresses), 0);
    std::string outside;
    for (ifaddrs* a = addresses; a; a = a->ifa_next) {
        // An interface may have no address at all, so the pointer is tested before its family is
        // read.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
        // rfind with position 0 is a starts-with test. The last address that passes is kept; one
        // is enough.
        if (std::string(text).rfind("127.", 0) != 0)
            outside = text;
    }
    freeifaddrs(addresses);
    if (outside.empty())
        GTEST_SKIP() << "this machine has no address outside loopback";
    HttpRequest request;
    // Code and state are the right ones, so a receiver reachable here would accept them; the unset
    // event below shows that nothing arrived. The short connect time-out covers a machine that
    // drops the packets instead of refusing.
    request.url = "http://" + outside + ":" + std::to_string(open->port()) + "/?code=abc&state=state-XYZ";
    request.connect_timeout = std::chrono::seconds(2);
    const HttpResponse refused = http.send(request);
    EXPECT_FALSE(refused.ok());
    EXPECT_FALSE(open->code_received_event().is_set());
}
