/*
 * Builds name-based UUIDs by hashing the namespace bytes and then the name with OpenSSL's SHA-1,
 * keeping 16 bytes and stamping version and variant into them. The same namespace and name
 * therefore give the same id, which can be read as text or as one 128-bit number.
 */
#include "merovan/utils/base/uuid_v5.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace merovan {

UuidV5 UuidV5::from_name(const Bytes& name_space, std::string_view name)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr) == 1 &&
                    EVP_DigestUpdate(ctx, name_space.data(), name_space.size()) == 1 &&
                    EVP_DigestUpdate(ctx, name.data(), name.size()) == 1 &&
                    EVP_DigestFinal_ex(ctx, digest, &length) == 1 && length >= 16;
    // Freed before the throw so that no path leaks it; a null context is accepted.
    EVP_MD_CTX_free(ctx);
    if (!ok)
        throw std::runtime_error("SHA-1 is not available");

    UuidV5 uuid;
    for (std::size_t i = 0; i < 16; ++i)
        uuid.bytes_[i] = digest[i];
    // Only the upper four bits are replaced: 0xa3 becomes 0x53.
    uuid.bytes_[6] = static_cast<std::uint8_t>((uuid.bytes_[6] & 0x0f) | 0x50);  // version 5
    uuid.bytes_[8] = static_cast<std::uint8_t>((uuid.bytes_[8] & 0x3f) | 0x80);  // RFC 4122 variant
    return uuid;
}

std::string UuidV5::to_string() const
{
    static constexpr char HEX[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text.push_back('-');
        text.push_back(HEX[bytes_[i] >> 4]);
        text.push_back(HEX[bytes_[i] & 0x0f]);
    }
    return text;
}

unsigned __int128 UuidV5::to_uint128() const
{
    unsigned __int128 value = 0;
    // Big-endian, so the number's hexadecimal digits follow the order of the text form.
    for (std::uint8_t b : bytes_)
        value = (value << 8) | b;
    return value;
}

}  // namespace merovan
