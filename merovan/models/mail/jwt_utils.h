#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "merovan/utils/base/json_utils.h"

namespace merovan {

// An RSA public key (OpenSSL), shared cheaply.
class RsaPublicKey {
public:
    struct Handle;
    explicit RsaPublicKey(std::shared_ptr<Handle> handle) : handle_(std::move(handle)) {}
    const Handle& handle() const { return *handle_; }

private:
    std::shared_ptr<Handle> handle_;
};

// A compact JWT (RFC 7519) split into its parts; the signature is not checked.
struct DecodedJwt {
    Json header;
    Json payload;
    std::string signing_input;  // "header.payload" as sent
    std::string signature;      // raw bytes
};

// The few pieces of JOSE the ID-token check needs, over OpenSSL.
class JwtUtils {
public:
    // Base64url without padding (RFC 4648, section 5).
    static std::string base64url_encode(std::string_view bytes);
    // Base64url with or without padding; nothing for other characters.
    static std::optional<std::string> base64url_decode(std::string_view text);

    // The three parts of a compact JWT; nothing when the token does not have
    // that form or its header or payload is not a JSON object.
    static std::optional<DecodedJwt> decode(std::string_view token);
    // The header alone (the key id is read before a key is known).
    static std::optional<Json> read_header(std::string_view token);

    // The key of an RSA entry of a JWK set (RFC 7517: kty "RSA", n, e);
    // nothing for anything else.
    static std::optional<RsaPublicKey> rsa_key_from_jwk(const Json& jwk);
    // RSASSA-PKCS1-v1_5 with SHA-256 over the signing input.
    static bool verify_rs256(const RsaPublicKey& key, std::string_view signing_input, std::string_view signature);
};

}  // namespace merovan
