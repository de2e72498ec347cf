#include <gtest/gtest.h>

#include <string>

#include "merovan/security/release_query.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/test_certificate.h"

using merovan::HttpHeaders;
using merovan::ReleaseQueryResult;
using merovan::test::LogCapture;
using merovan::test::LoopbackHttpServer;
using merovan::test::RecordedRequest;
using merovan::test::ScriptedResponse;
using nlohmann::ordered_json;
using namespace merovan::tessarin;
using namespace std::chrono_literals;

namespace {

const char* const RECORD = R"({"release_id": 7, "description": "Mejoras", "change_log": ["Arreglos"],
  "version": "1.0.1", "updater_version": "1.0.0", "release_type": "minor", "assets_mode": "patch",
  "executable_url": "https://downloads.example.test/merovan-1.0.1.zip", "release_date": "2026-01-31"})";

BackendSettings backend_of(const LoopbackHttpServer& server)
{
    return BackendSettings{server.base_url(), "QRVNXb7Hk3Pz9Lw2Ms8Dq4Ft6Yn1Cv5Jr0Gx7"};
}

ReleaseQueryResult ask(const LoopbackHttpServer& server, ReleaseQueryOptions options = {})
{
    return query_release(backend_of(server), "merovan-desktop", "linux", "x86_64", options);
}

void expect_failure(const ReleaseQueryResult& r, const std::string& key, const std::string& kind)
{
    EXPECT_FALSE(r.release);
    EXPECT_EQ(r.error_key, key);
    EXPECT_EQ(r.error_kind, kind);
}

std::size_t error_lines(const LogCapture& log)
{
    return log.count(QtCriticalMsg);
}

}  // namespace

TEST(ApiDetail, FormatsTextsListsAndObjects)
{
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {R"("  Not found  ")", "Not found"},
        {R"("   ")", std::nullopt},
        {R"([])", std::nullopt},
        {R"(null)", std::nullopt},
        {R"([{"loc": ["body", "platform"]}])", "loc=['body', 'platform']"},
        {R"([{"type": "missing"}])", "type=missing"},
        {R"([{}])", "{}"},
        {R"([{"msg": "field required", "loc": ["query", "platform"], "type": "value_error.missing"}])",
         "field required (loc=['query', 'platform']) [type=value_error.missing]"},
        {R"([{"msg": "bad"}, "also bad"])", "bad; also bad"},
        {R"([{"message": "from message", "msg": ""}])", "from message"},
        {R"([{"x": "ñ", "y": [1, 2]}])", R"({"x": "ñ", "y": [1, 2]})"},
        {R"({"message": "Service down"})", "Service down"},
        {R"({"msg": "", "code": 3})", R"({"msg": "", "code": 3})"},
        {R"(42)", "42"},
        {R"([{"msg": 5}])", "[{'msg': 5}]"},
    };
    for (const auto& [json, expected] : cases)
        EXPECT_EQ(_format_api_detail(ordered_json::parse(json)), expected) << json;
    EXPECT_EQ(_format_api_detail(std::nullopt), std::nullopt);
}

TEST(ReleaseQuery, SendsTheDocumentedRequest)
{
    LoopbackHttpServer server;
    server.on("GET", "/release/latest", ScriptedResponse::json(RECORD));
    const ReleaseQueryResult r = query_release(backend_of(server), "merovan desktop", "macos-arm", "arm64");
    ASSERT_TRUE(r.release);
    EXPECT_FALSE(r.error_key);
    EXPECT_EQ((*r.release)["version"], "1.0.1");

    const RecordedRequest seen = server.last_request();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.path, "/release/latest");
    EXPECT_EQ(seen.raw_query, "application_name=merovan+desktop&platform=macos-arm");
    EXPECT_TRUE(seen.body.empty());
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
    EXPECT_EQ(seen.header("Accept"), "application/json");
    EXPECT_EQ(seen.header("User-Agent"), "Merovan-Desktop-Client/1.0");
    EXPECT_EQ(seen.header("x-api-key"), "QRVNXb7Hk3Pz9Lw2Ms8Dq4Ft6Yn1Cv5Jr0Gx7");
}

// The query reads no member of the record beyond its version: a record that
// lacks other members, or carries more, is handed on as it came.
TEST(ReleaseQuery, AnOkObjectWithATextualVersionIsTheReleaseRecord)
{
    const char* bodies[] = {R"({"version": "1.0.1"})",
                            R"({"version": "1.0.2", "executable_url": null, "extra": {"x": [1, 2]}})"};
    for (const char* body : bodies) {
        LoopbackHttpServer server;
        server.on("GET", "/release/latest", ScriptedResponse::json(body));
        LogCapture log;
        const ReleaseQueryResult r = ask(server);
        ASSERT_TRUE(r.release) << body;
        EXPECT_EQ(*r.release, ordered_json::parse(body));
        EXPECT_FALSE(r.error_key);
        EXPECT_FALSE(r.error_kind);
        EXPECT_EQ(error_lines(log), 0u) << body;
    }
}

TEST(ReleaseQuery, OkAnswersThatAreNotAReleaseRecordCountAsNotFound)
{
    const char* bodies[] = {"{}",
                            "",
                            "<html><body>Hola</body></html>",
                            "[1, 2]",
                            R"([{"version": "1.0.1"}])",
                            R"({"version": 101})",
                            R"({"version": null, "release_id": 7})",
                            R"({"detail": "nothing here"})",
                            "\"1.0.1\"",
                            "0",
                            "false"};
    for (const char* body : bodies) {
        LoopbackHttpServer server;
        server.on("GET", "/release/latest", ScriptedResponse::text(body));
        LogCapture log;
        expect_failure(ask(server), "error_update_remote_version_not_found", "server");
        EXPECT_EQ(error_lines(log), 1u) << body;
    }
    LoopbackHttpServer server;
    server.on("GET", "/release/latest", ScriptedResponse::json(R"({"detail": " only detail "})"));
    LogCapture log;
    (void)ask(server);  // only its log line counts here
    EXPECT_TRUE(log.contains("Tessarin fetch_latest_release: 200 but not a release record; detail=only detail"));
}

TEST(ReleaseQuery, ErrorStatusesGiveTheirKeyAndLogTheDetail)
{
    struct Case {
        int status;
        std::string body;
        const char* key;
        std::string logged;
    };
    const std::string page = "  <html>" + std::string(700, 'x') + "</html>\n";
    // A body of two-byte characters is cut between characters, at 500 of them.
    const auto enyes = [](std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i)
            out += "\u00f1";
        return out;
    };
    const std::string note_prefix = R"({"detail": [], "note": ")";
    const Case cases[] = {
        {404, R"({"detail": "  Application not registered "})", "error_app_not_found_server",
         "Tessarin fetch_latest_release: status=404 detail=Application not registered"},
        {422, R"({"detail": [{"msg": "field required", "loc": ["query", "platform"], "type": "missing"}]})",
         "error_server_not_responding",
         "Tessarin fetch_latest_release: status=422 detail=field required (loc=['query', 'platform']) [type=missing]"},
        {503, "", "error_server_not_responding",
         "Tessarin fetch_latest_release: status=503 response_text (truncated): "},
        {502, page, "error_server_not_responding",
         "Tessarin fetch_latest_release: status=502 detail=<html>" + std::string(700, 'x') + "</html>"},
        {500, R"({"detail": null})", "error_server_internal",
         R"(Tessarin fetch_latest_release: status=500 detail={"detail": null})"},
        {503, note_prefix + enyes(600) + "\"}", "error_server_not_responding",
         "Tessarin fetch_latest_release: status=503 response_text (truncated): " + note_prefix +
             enyes(500 - note_prefix.size())},
    };
    for (const Case& c : cases) {
        LoopbackHttpServer server;
        server.on("GET", "/release/latest", ScriptedResponse::text(c.body, c.status));
        LogCapture log;
        expect_failure(ask(server), c.key, "server");
        const auto records = log.records();
        bool found = false;
        for (const auto& record : records)
            found = found || (record.type == QtCriticalMsg && record.message == c.logged);
        EXPECT_TRUE(found) << c.status << " expected: " << c.logged;
    }
}

TEST(ReleaseQuery, ConnectionFailuresAndTimeoutsAreNotLogged)
{
    std::string refused_base;
    {
        LoopbackHttpServer gone;
        refused_base = gone.base_url();
    }
    LogCapture log;
    const ReleaseQueryResult refused =
        query_release(BackendSettings{refused_base, "k"}, "merovan-desktop", "linux", "x86_64");
    expect_failure(refused, "error_update_server_unreachable", "no_internet");

    LoopbackHttpServer slow;
    ScriptedResponse late = ScriptedResponse::json(RECORD);
    late.delay = 4s;
    slow.on("GET", "/release/latest", late);
    ReleaseQueryOptions quick;
    quick.idle_timeout = 1s;
    expect_failure(ask(slow, quick), "error_server_timeout", "server");

    EXPECT_EQ(error_lines(log), 0u);
    EXPECT_EQ(log.count(QtInfoMsg, "Checking updates for merovan-desktop on platform: linux (arch: x86_64)"), 2u);
}

TEST(ReleaseQuery, RedirectsGoOnlyToHttpsAndTheKeyStaysWithItsHost)
{
    LoopbackHttpServer plain;
    plain.on("GET", "/release/latest",
             ScriptedResponse::redirect("http://localhost:" + std::to_string(plain.port()) + "/x"));
    LogCapture log;
    expect_failure(ask(plain), "error_connection_check_updates", "server");
    EXPECT_EQ(log.count(QtCriticalMsg, "Background check failed (network error): "), 1u);

    merovan::test::TestCertificate certificate;
    LoopbackHttpServer origin(certificate);
    LoopbackHttpServer other(certificate);
    other.on("GET", "/moved", ScriptedResponse::json(RECORD));
    origin.on("GET", "/release/latest",
              ScriptedResponse::redirect("https://localhost:" + std::to_string(other.port()) + "/moved"));
    ReleaseQueryOptions options;
    options.http.ca_bundle = certificate.certificate_path();
    const std::string base = "https://127.0.0.1:" + std::to_string(origin.port());
    const ReleaseQueryResult r =
        query_release(BackendSettings{base, "secret-key"}, "merovan-desktop", "linux", "x86_64", options);
    ASSERT_TRUE(r.release);
    EXPECT_EQ(origin.last_request().header("x-api-key"), "secret-key");
    ASSERT_EQ(other.request_count(), 1u);
    EXPECT_FALSE(other.last_request().header("x-api-key"));
}
