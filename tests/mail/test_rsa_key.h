#pragma once

#include <memory>
#include <string>

#include "merovan/utils/base/json_utils.h"

namespace merovan::test {

// An RSA key made by the test with OpenSSL, to sign ID tokens and publish
// its public half as a JWK set.
class TestRsaKey {
public:
    TestRsaKey();
    ~TestRsaKey();
    TestRsaKey(const TestRsaKey&) = delete;
    TestRsaKey& operator=(const TestRsaKey&) = delete;

    // {"kty": "RSA", "kid": kid, "use": "sig", "alg": "RS256", "n": ..., "e": ...}
    Json jwk(const std::string& kid) const;
    // A compact JWT signed with RS256 (the header's alg is written as given).
    std::string sign(const Json& header, const Json& claims) const;
    // The same signed with HMAC-SHA256 under the secret.
    static std::string sign_hs256(const Json& header, const Json& claims, const std::string& secret);

private:
    struct Key;
    std::unique_ptr<Key> key_;
};

}  // namespace merovan::test
