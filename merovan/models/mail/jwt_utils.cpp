/*
 * Converts base64url, splits compact JWTs, builds RSA public keys from JWK entries and checks
 * RS256 signatures through OpenSSL. Decoding proves nothing about who made a token: that takes
 * verify_rs256, given the signing input and signature from decode() and a key from
 * rsa_key_from_jwk(). read_header() can come first, to choose that key. Input that does not fit
 * yields nothing or false.
 */
#include "merovan/models/mail/jwt_utils.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include "merovan/utils/base/base64_utils.h"

namespace merovan {

// Owns the key and frees it; EVP_PKEY_free accepts null. Copies of RsaPublicKey share one Handle
// through the shared_ptr, but a Handle itself must not be copied, as each copy would free the same
// key.
struct RsaPublicKey::Handle {
    EVP_PKEY* key = nullptr;
    ~Handle() { EVP_PKEY_free(key); }
};

std::string JwtUtils::base64url_encode(std::string_view bytes)
{
    std::string text = Base64Utils::encode(bytes);
    while (!text.empty() && text.back() == '=')
        text.pop_back();
    for (char& c : text) {
        if (c == '+')
            c = '-';
        else if (c == '/')
            c = '_';
    }
    return text;
}

std::optional<std::string> JwtUtils::base64url_decode(std::string_view text)
{
    std::string standard;
    standard.reserve(text.size() + 3);
    for (char c : text) {
        // These two belong to the standard alphabet only; passed on, they would decode as if they
        // were '-' and '_'.
        if (c == '-')
            standard.push_back('+');
        else if (c == '_')
            standard.push_back('/');
        else if (c == '+' || c == '/')
            return std::nullopt;
        else
            standard.push_back(c);
    }
    // Restores the padding the standard decoder is given: "QUI" becomes "QUI=", which is "AB".
    // Text that already ends in '=' goes on unchanged.
    if (!standard.empty() && standard.back() != '=')
        while (standard.size() % 4 != 0)
            standard.push_back('=');
    std::string out;
    if (!Base64Utils::decode_to(out, standard))
        return std::nullopt;
    return out;
}

namespace {

std::optional<Json> json_part(std::string_view part)
{
    const std::optional<std::string> bytes = JwtUtils::base64url_decode(part);
    if (!bytes)
        return std::nullopt;
    JsonParseLimits limits;
    // The parts are parsed before any signature is checked, so size and nesting are kept small.
    limits.max_bytes = 64 * 1024;
    limits.max_depth = 16;
    std::optional<Json> value = JsonUtils::parse(*bytes, nullptr, limits);
    if (!value || !value->is_object())
        return std::nullopt;
    return value;
}

}  // namespace

std::optional<DecodedJwt> JwtUtils::decode(std::string_view token)
{
    const std::size_t first = token.find('.');
    if (first == std::string_view::npos)
        return std::nullopt;
    const std::size_t second = token.find('.', first + 1);
    // Exactly two dots are required. In "a.b.c" they stand at 1 and 3, so the payload starts at 2
    // and has length 3 - 1 - 1 = 1.
    if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
        return std::nullopt;
    DecodedJwt jwt;
    std::optional<Json> header = json_part(token.substr(0, first));
    std::optional<Json> payload = json_part(token.substr(first + 1, second - first - 1));
    std::optional<std::string> signature = base64url_decode(token.substr(second + 1));
    if (!header || !payload || !signature)
        return std::nullopt;
    jwt.header = std::move(*header);
    jwt.payload = std::move(*payload);
    // The signature covers the encoded text as sent, without the second dot; JSON written out
    // again could differ from it byte for byte.
    jwt.signing_input = std::string(token.substr(0, second));
    jwt.signature = std::move(*signature);
    return jwt;
}

// Needs only the first dot; whether the rest has the right form is left to decode().
std::optional<Json> JwtUtils::read_header(std::string_view token)
{
    const std::size_t first = token.find('.');
    if (first == std::string_view::npos)
        return std::nullopt;
    return json_part(token.substr(0, first));
}

std::optional<RsaPublicKey> JwtUtils::rsa_key_from_jwk(const Json& jwk)
{
    if (!jwk.is_object() || JsonUtils::get_string(jwk, "kty") != "RSA")
        return std::nullopt;
    const std::optional<std::string> n = base64url_decode(JsonUtils::get_string(jwk, "n"));
    const std::optional<std::string> e = base64url_decode(JsonUtils::get_string(jwk, "e"));
    // Allows a modulus of up to 2048 bytes (16384 bits) and an exponent of up to 16 bytes, which
    // also keeps the casts to int below in range.
    if (!n || !e || n->empty() || e->empty() || n->size() > 2048 || e->size() > 16)
        return std::nullopt;
    BIGNUM* bn_n = BN_bin2bn(reinterpret_cast<const unsigned char*>(n->data()), int(n->size()), nullptr);
    BIGNUM* bn_e = BN_bin2bn(reinterpret_cast<const unsigned char*>(e->data()), int(e->size()), nullptr);
    OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
    OSSL_PARAM* params = nullptr;
    EVP_PKEY_CTX* ctx = nullptr;
    EVP_PKEY* key = nullptr;
    // Each step runs only if those before it succeeded; otherwise the later pointers stay null,
    // which the free calls below accept. The builder refers to the two numbers until the
    // parameters are made, so they must not be freed earlier.
    if (bn_n && bn_e && builder && OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_N, bn_n) &&
        OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_E, bn_e) && (params = OSSL_PARAM_BLD_to_param(builder)) &&
        (ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr)) && EVP_PKEY_fromdata_init(ctx) > 0) {
        if (EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) <= 0)
            key = nullptr;
    }
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(builder);
    BN_free(bn_n);
    BN_free(bn_e);
    if (!key)
        return std::nullopt;
    auto handle = std::make_shared<RsaPublicKey::Handle>();
    handle->key = key;
    return RsaPublicKey(std::move(handle));
}

bool JwtUtils::verify_rs256(const RsaPublicKey& key, std::string_view signing_input, std::string_view signature)
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx)
        return false;
    // Only 1 means success. OpenSSL may also return negative values, which a bare truth test would
    // take as valid. No padding is set, since PKCS#1 v1.5 is the default for an RSA key.
    bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key.handle().key) == 1 &&
              EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                               reinterpret_cast<const unsigned char*>(signing_input.data()), signing_input.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
}

}  // namespace merovan
