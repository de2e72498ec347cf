#include "merovan/utils/http/http_client.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/test_certificate.h"

#include <gtest/gtest.h>

using namespace merovan;
using namespace merovan::test;

namespace {

HttpClient trusting_client(const TestCertificate& certificate)
{
    HttpClientOptions options;
    options.ca_bundle = certificate.certificate_path();
    return HttpClient(options);
}

}  // namespace

TEST(HttpClientRedirect, LoopbackRedirectsWithinTheOriginAdjustTheMethodLikeBrowsers)
{
    struct Case {
        int status;
        const char* method_after;
        bool body_kept;
    };
    const Case cases[] = {
        {301, "GET", false}, {302, "GET", false}, {303, "GET", false}, {307, "POST", true}, {308, "POST", true},
    };
    LoopbackHttpServer server;
    HttpClient client;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const std::string target = "/target/" + std::to_string(c.status);
        server.on("POST", "/start", ScriptedResponse::redirect(target + "?step=2", c.status));  // relative address
        server.on(c.method_after, target, ScriptedResponse::text("arrived"));

        HttpRequest request;
        request.method = HttpMethod::post;
        request.url = server.url("/start");
        request.headers.add("Content-Type", "application/x-www-form-urlencoded");
        request.headers.add("x-api-key", "same-origin-key");
        request.body = "grant=1";
        const HttpResponse response = client.send(request);

        ASSERT_TRUE(response.ok()) << response.error_text;
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, "arrived");
        EXPECT_EQ(response.redirect_count, 1);
        EXPECT_EQ(response.final_url, server.url(target + "?step=2"));
        const RecordedRequest seen = server.last_request();
        EXPECT_EQ(seen.method, c.method_after);
        EXPECT_EQ(seen.raw_query, "step=2");
        EXPECT_EQ(seen.body, c.body_kept ? "grant=1" : "");
        EXPECT_EQ(seen.header("Content-Type").has_value(), c.body_kept);
        EXPECT_EQ(seen.header("x-api-key"), "same-origin-key");
    }
}

TEST(HttpClientRedirect, RedirectsToPlainHttpAreRefused)
{
    TestCertificate certificate;
    LoopbackHttpServer secure(certificate);
    LoopbackHttpServer plain;
    LoopbackHttpServer other_plain;
    plain.on("GET", "/landing", ScriptedResponse::text("should not be reached"));
    other_plain.on("GET", "/landing", ScriptedResponse::text("should not be reached"));
    secure.on("GET", "/down", ScriptedResponse::redirect(plain.url("/landing")));
    plain.on("GET", "/away", ScriptedResponse::redirect(other_plain.url("/landing")));
    plain.on("GET", "/away-by-name",
             ScriptedResponse::redirect("http://localhost:" + std::to_string(plain.port()) + "/landing"));

    HttpClient client = trusting_client(certificate);
    for (const std::string& url : {secure.url("/down"), plain.url("/away"), plain.url("/away-by-name")}) {
        const HttpResponse response = client.get(url);
        EXPECT_EQ(response.error, HttpError::redirect_refused) << url;
        EXPECT_EQ(response.status, 302) << url;
    }
    EXPECT_EQ(plain.request_count(), 2u);  // only the two starts
    EXPECT_EQ(other_plain.request_count(), 0u);
}

TEST(HttpClientRedirect, SensitiveHeadersStayWithTheOriginalOrigin)
{
    TestCertificate certificate;
    LoopbackHttpServer first(certificate);
    LoopbackHttpServer second(certificate);
    first.on("GET", "/same", ScriptedResponse::redirect(first.url("/here")));
    first.on("GET", "/here", ScriptedResponse::text("here"));
    first.on("GET", "/cross", ScriptedResponse::redirect(second.url("/there")));
    second.on("GET", "/there", ScriptedResponse::redirect(first.url("/back")));
    first.on("GET", "/back", ScriptedResponse::text("back"));

    HttpClient client = trusting_client(certificate);
    HttpRequest request;
    request.headers.add("x-api-key", "api-key");
    request.headers.add("Authorization", "Bearer token");
    request.headers.add("Cookie", "session=1");
    request.headers.add("X-Refresh", "refresh-secret");
    request.headers.add("X-Trace", "trace-1");
    request.sensitive_headers = {"x-refresh"};
    const std::vector<std::string> sensitive = {"x-api-key", "Authorization", "Cookie", "X-Refresh"};

    request.url = first.url("/same");
    HttpResponse response = client.send(request);
    ASSERT_EQ(response.body, "here") << response.error_text;
    for (const auto& name : sensitive)
        EXPECT_TRUE(first.last_request().header(name).has_value()) << name;

    request.url = first.url("/cross");
    response = client.send(request);
    ASSERT_EQ(response.body, "back") << response.error_text;
    EXPECT_EQ(response.redirect_count, 2);
    const RecordedRequest at_other = second.last_request();
    for (const auto& name : sensitive)
        EXPECT_FALSE(at_other.header(name).has_value()) << name;
    EXPECT_EQ(at_other.header("X-Trace"), "trace-1");
    // Back at the original origin they travel again.
    EXPECT_EQ(first.last_request().header("Authorization"), "Bearer token");
}

TEST(HttpClientRedirect, RedirectChainsAreBounded)
{
    LoopbackHttpServer server;
    server.on("GET", "/loop", ScriptedResponse::redirect("/loop"));
    HttpClient client;

    HttpRequest request;
    request.url = server.url("/loop");
    request.max_redirects = 3;
    HttpResponse response = client.send(request);
    EXPECT_EQ(response.error, HttpError::too_many_redirects);
    EXPECT_EQ(response.redirect_count, 3);
    EXPECT_EQ(server.request_count(), 4u);

    // A bound far above the limit is capped.
    request.max_redirects = 1000;
    response = client.send(request);
    EXPECT_EQ(response.error, HttpError::too_many_redirects);
    EXPECT_EQ(server.request_count(), 4u + HttpClient::max_redirects_limit + 1);

    // Without following, the redirect answer itself is the result.
    request.max_redirects = 0;
    response = client.send(request);
    ASSERT_TRUE(response.ok());
    EXPECT_EQ(response.status, 302);
    EXPECT_EQ(response.headers.get("location"), "/loop");
}
