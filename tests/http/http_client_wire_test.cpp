#include "merovan/utils/http/http_client.h"
#include "merovan/utils/base/build_info.h"
#include "tests/support/loopback_http_server.h"

#include <gtest/gtest.h>

using namespace merovan;
using namespace merovan::test;

namespace {

// Values that each need their own encoding in a query.
const HttpFields awkward_query = {
    {"codigoGeneracion", "A B"}, {"fechaEmi", "2024-01-05"}, {"q", "a&b=c"}, {"name", "Peña"}, {"plus", "1+1"}};
const char* awkward_raw_query = "codigoGeneracion=A+B&fechaEmi=2024-01-05&q=a%26b%3Dc&name=Pe%C3%B1a&plus=1%2B1";

}  // namespace

TEST(HttpClientWire, EveryMethodSendsPathQueryHeadersAndBody)
{
    struct Case {
        HttpMethod method;
        const char* name;
        std::string body;
    };
    const Case cases[] = {
        {HttpMethod::get, "GET", ""},
        {HttpMethod::post, "POST", "a=1&b=ñ"},
        {HttpMethod::put, "PUT", std::string("bin\0ary", 7)},
        {HttpMethod::patch, "PATCH", "{\"k\": 1}"},
        {HttpMethod::delete_, "DELETE", ""},
    };
    LoopbackHttpServer server;
    HttpClient client;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedResponse answer = ScriptedResponse::text("answer to " + std::string(c.name), 201);
        answer.headers.add("X-Reply", "yes");
        server.on(c.name, "/api/v1/items", answer);

        HttpRequest request;
        request.method = c.method;
        request.url = server.url("/api/v1/items");
        request.query = awkward_query;
        request.headers.add("x-api-key", "k-123");
        request.headers.add("Accept", "application/json, text/plain, */*");
        request.body = c.body;
        const HttpResponse response = client.send(request);

        ASSERT_TRUE(response.ok()) << response.error_text;
        EXPECT_EQ(response.status, 201);
        EXPECT_EQ(response.body, "answer to " + std::string(c.name));
        EXPECT_EQ(response.headers.get("x-reply"), "yes");
        EXPECT_EQ(response.final_url, server.url("/api/v1/items?") + awkward_raw_query);

        const RecordedRequest seen = server.last_request();
        EXPECT_EQ(seen.method, c.name);
        EXPECT_EQ(seen.path, "/api/v1/items");
        EXPECT_EQ(seen.raw_query, awkward_raw_query);
        EXPECT_EQ(seen.query, awkward_query);
        EXPECT_EQ(seen.header("X-API-KEY"), "k-123");
        EXPECT_EQ(seen.header("accept"), "application/json, text/plain, */*");
        EXPECT_EQ(seen.body, c.body);
        // No content type the caller did not ask for, and nothing compressed unasked.
        EXPECT_FALSE(seen.header("Content-Type").has_value());
        EXPECT_FALSE(seen.header("Accept-Encoding").has_value());
        EXPECT_FALSE(seen.header("Expect").has_value());
        EXPECT_EQ(seen.header("User-Agent"), "Merovan/" MEROVAN_APP_VERSION);
    }
    EXPECT_EQ(server.request_count(), std::size(cases));
}

TEST(HttpClientWire, QueryIsAppendedToAnExistingOneAndJsonTravelsBothWays)
{
    LoopbackHttpServer server;
    server.on("POST", "/token", ScriptedResponse::json(R"({"access_token": "t", "expires_in": 3600})"));
    HttpClient client;

    HttpRequest request;
    request.method = HttpMethod::post;
    request.url = server.url("/token?tenant=common");
    request.query = {{"b", "2"}, {"a", "1"}};
    request.headers.add("User-Agent", "Custom/1.0");
    request.set_json_body(nlohmann::ordered_json{{"z", "ñ"}, {"a", 1}});
    const HttpResponse response = client.send(request);

    ASSERT_TRUE(response.is_success()) << response.error_text;
    const auto json = response.json();
    ASSERT_TRUE(json.has_value());
    EXPECT_EQ((*json)["expires_in"], 3600);
    const RecordedRequest seen = server.last_request();
    EXPECT_EQ(seen.raw_query, "tenant=common&b=2&a=1");
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
    EXPECT_EQ(seen.header("User-Agent"), "Custom/1.0");
    EXPECT_EQ(seen.body, "{\"z\":\"ñ\",\"a\":1}");
    EXPECT_FALSE(HttpResponse{}.json().has_value());
}

TEST(HttpClientWire, UnsafeRequestsAreRefusedBeforeAnythingIsSent)
{
    LoopbackHttpServer server;
    HttpClient client;
    struct Case {
        const char* what;
        std::string url;
        HttpField header;
    };
    const Case cases[] = {
        {"line break in value", server.url("/"), {"X-Key", "v\r\nX-Injected: 1"}},
        {"colon in name", server.url("/"), {"X-Key: v\r\nX", "1"}},
        {"empty name", server.url("/"), {"", "1"}},
        {"not http", "ftp://127.0.0.1/file", {"X", "1"}},
        {"file address", "file:///etc/passwd", {"X", "1"}},
        {"relative", "/just/a/path", {"X", "1"}},
        {"empty", "", {"X", "1"}},
    };
    for (const auto& c : cases) {
        HttpRequest request;
        request.url = c.url;
        request.headers.add(c.header.first, c.header.second);
        const HttpResponse response = client.send(request);
        EXPECT_EQ(response.error, HttpError::invalid_request) << c.what;
        EXPECT_EQ(response.status, 0) << c.what;
    }
    EXPECT_EQ(server.request_count(), 0u);
}
