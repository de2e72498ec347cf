#include <gtest/gtest.h>

#include "merovan/utils/http/http_client.h"

namespace {

// libcurl's global set-up, once before any thread starts, as main does.
class HttpEnvironment : public ::testing::Environment {
public:
    void SetUp() override { merovan::HttpClient::global_init(); }
};

// Linked as an object into every test program of an area that uses the HTTP client.
[[maybe_unused]] ::testing::Environment* const registered = ::testing::AddGlobalTestEnvironment(new HttpEnvironment);

}  // namespace
