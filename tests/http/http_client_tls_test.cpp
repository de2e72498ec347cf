#include "merovan/utils/http/http_client.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/test_certificate.h"

#include <gtest/gtest.h>

using namespace merovan;
using namespace merovan::test;

TEST(HttpClientTls, PeerAndHostNameAreAlwaysVerified)
{
    TestCertificate certificate;
    TestCertificate other_host({"example.test"});
    TestCertificate stranger;
    LoopbackHttpServer server(certificate);
    LoopbackHttpServer wrong_name(other_host);
    for (auto* s : {&server, &wrong_name})
        s->on("GET", "/hello", ScriptedResponse::text("hello"));

    struct Case {
        const char* what;
        LoopbackHttpServer* server;
        std::filesystem::path ca;
        HttpError error;
    };
    const Case cases[] = {
        {"system authorities only", &server, {}, HttpError::tls},
        {"another authority", &server, stranger.certificate_path(), HttpError::tls},
        {"trusted, wrong host name", &wrong_name, other_host.certificate_path(), HttpError::tls},
        {"trusted", &server, certificate.certificate_path(), HttpError::none},
    };
    for (const auto& c : cases) {
        HttpClientOptions options;
        options.ca_bundle = c.ca;
        HttpClient client(options);
        const HttpResponse response = client.get(c.server->url("/hello"));
        EXPECT_EQ(response.error, c.error) << c.what << ": " << response.error_text;
        if (c.error == HttpError::none) {
            EXPECT_EQ(response.body, "hello");
        } else {
            EXPECT_TRUE(response.connection_failed()) << c.what;
            EXPECT_EQ(response.status, 0) << c.what;
        }
    }
    EXPECT_EQ(server.request_count(), 1u);
    EXPECT_EQ(wrong_name.request_count(), 0u);
}
