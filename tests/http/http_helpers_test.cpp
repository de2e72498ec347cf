#include "merovan/utils/http/http_client.h"

#include <gtest/gtest.h>

using merovan::HttpClient;
using merovan::HttpFields;
using merovan::HttpHeaders;

TEST(HttpHelpers, UrlEncodeKeepsOnlyUnreservedBytes)
{
    struct Case {
        const char* text;
        bool plus;
        const char* encoded;
    };
    const Case cases[] = {
        {"AZaz09-._~", false, "AZaz09-._~"},
        {"a b", false, "a%20b"},
        {"a b", true, "a+b"},
        {"1+1=2&3", true, "1%2B1%3D2%263"},
        {"Peña/ñ?#%", true, "Pe%C3%B1a%2F%C3%B1%3F%23%25"},
        {"", true, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HttpClient::url_encode(c.text, c.plus), c.encoded) << c.text;
        EXPECT_EQ(HttpClient::url_decode(c.encoded, c.plus), c.text) << c.encoded;
    }
    // Broken escapes stay as they are rather than eating what follows.
    EXPECT_EQ(HttpClient::url_decode("%zz%4"), "%zz%4");
    EXPECT_EQ(HttpClient::url_decode("a+b"), "a+b");
}

TEST(HttpHelpers, QueryStringsKeepOrderAndRoundTrip)
{
    const HttpFields fields = {{"z", "last one"}, {"a", "x&y=z"}, {"a", "ñ+"}, {"empty", ""}};
    const std::string query = HttpClient::build_query_string(fields);
    EXPECT_EQ(query, "z=last+one&a=x%26y%3Dz&a=%C3%B1%2B&empty=");
    EXPECT_EQ(HttpClient::parse_query_string(query), fields);
    EXPECT_EQ(HttpClient::parse_query_string("?flag&&k=v=w"), (HttpFields{{"flag", ""}, {"k", "v=w"}}));

    struct Case {
        const char* url;
        const char* appended;
    };
    const Case cases[] = {
        {"https://h/p", "https://h/p?k=v+w"},
        {"https://h/p?x=1", "https://h/p?x=1&k=v+w"},
        {"https://h/p?", "https://h/p?k=v+w"},
        {"https://h/p#frag", "https://h/p?k=v+w#frag"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HttpClient::append_query(c.url, {{"k", "v w"}}), c.appended) << c.url;
    EXPECT_EQ(HttpClient::append_query("https://h/p?x=1", {}), "https://h/p?x=1");
}

TEST(HttpHelpers, HeadersAreCaseInsensitiveAndOrdered)
{
    HttpHeaders headers{{"Set-Cookie", "a=1"}, {"Content-Type", "text/plain"}, {"set-cookie", "b=2"}};
    EXPECT_EQ(headers.get("content-TYPE"), "text/plain");
    EXPECT_EQ(headers.get_all("SET-COOKIE"), (std::vector<std::string>{"a=1", "b=2"}));
    EXPECT_FALSE(headers.get("Location").has_value());

    headers.set("SET-COOKIE", "c=3");
    EXPECT_EQ(headers.get_all("Set-Cookie"), std::vector<std::string>{"c=3"});
    EXPECT_EQ(headers.fields().front().first, "Content-Type");
    headers.remove("content-type");
    EXPECT_FALSE(headers.contains("Content-Type"));
    EXPECT_EQ(headers.size(), 1u);
}
