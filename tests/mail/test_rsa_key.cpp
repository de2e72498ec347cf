/*
 * Makes one 2048-bit RSA key per object and turns JSON headers and claims into compact JWTs with
 * it, or into HMAC ones under a caller's secret. Both signers build the same signing input, so
 * equal arguments give tokens that differ in the last segment alone. The JWK carries the modulus
 * and exponent of the key that signs, so a verifier that is given it can check the RS256 tokens of
 * the same object.
 */
#include "tests/mail/test_rsa_key.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rsa.h>

#include <stdexcept>

#include "merovan/models/mail/jwt_utils.h"

namespace merovan::test {

// The destructor also runs when the constructor below throws; EVP_PKEY_free accepts the null left
// by a failed generation.
struct TestRsaKey::Key {
    EVP_PKEY* pkey = nullptr;
    ~Key() { EVP_PKEY_free(pkey); }
};

TestRsaKey::TestRsaKey() : key_(std::make_unique<Key>())
{
    key_->pkey = EVP_RSA_gen(2048);
    if (!key_->pkey)
        throw std::runtime_error("cannot make an RSA key");
}

// Defined here because unique_ptr can delete Key only where the type is complete.
TestRsaKey::~TestRsaKey() = default;

namespace {

std::string big_number(const EVP_PKEY* key, const char* name)
{
    // Starts null so that OpenSSL allocates the number, which this function then has to free.
    BIGNUM* bn = nullptr;
    EVP_PKEY_get_bn_param(key, name, &bn);
    // Sized to the number itself, so the big-endian bytes carry no leading zero: 65537 becomes the
    // three bytes 01 00 01.
    std::string bytes(std::size_t(BN_num_bytes(bn)), '\0');
    BN_bn2bin(bn, reinterpret_cast<unsigned char*>(bytes.data()));
    BN_free(bn);
    return bytes;
}

std::string signing_input(const Json& header, const Json& claims)
{
    return JwtUtils::base64url_encode(JsonUtils::dump(header, JsonUtils::Form::Compact)) + "." +
           JwtUtils::base64url_encode(JsonUtils::dump(claims, JsonUtils::Form::Compact));
}

}  // namespace

Json TestRsaKey::jwk(const std::string& kid) const
{
    return Json{{"kty", "RSA"},
                {"kid", kid},
                {"use", "sig"},
                {"alg", "RS256"},
                {"n", JwtUtils::base64url_encode(big_number(key_->pkey, OSSL_PKEY_PARAM_RSA_N))},
                {"e", JwtUtils::base64url_encode(big_number(key_->pkey, OSSL_PKEY_PARAM_RSA_E))}};
}

std::string TestRsaKey::sign(const Json& header, const Json& claims) const
{
    const std::string input = signing_input(header, claims);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::size_t length = 0;
    EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key_->pkey);
    // With no output buffer this call just reports the largest signature size, 256 bytes for a
    // 2048-bit key; the next one signs and sets the real length.
    EVP_DigestSign(ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(input.data()), input.size());
    std::string signature(length, '\0');
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length,
                   reinterpret_cast<const unsigned char*>(input.data()), input.size());
    EVP_MD_CTX_free(ctx);
    signature.resize(length);
    return input + "." + JwtUtils::base64url_encode(signature);
}

std::string TestRsaKey::sign_hs256(const Json& header, const Json& claims, const std::string& secret)
{
    const std::string input = signing_input(header, claims);
    unsigned char mac[64];
    unsigned int length = 0;
    HMAC(EVP_sha256(), secret.data(), int(secret.size()), reinterpret_cast<const unsigned char*>(input.data()),
         input.size(), mac, &length);
    return input + "." + JwtUtils::base64url_encode(std::string(reinterpret_cast<const char*>(mac), length));
}

}  // namespace merovan::test
