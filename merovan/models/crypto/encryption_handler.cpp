#include "merovan/models/crypto/encryption_handler.h"

namespace merovan {

EncryptionHandler::~EncryptionHandler() = default;

std::optional<EncryptedBlob> EncryptionHandler::encrypt(std::string_view plaintext) const
{
    EncryptedBlob out;
    if (!encrypt_to(out, plaintext))
        return std::nullopt;
    return out;
}

std::optional<Bytes> EncryptionHandler::decrypt(std::string_view blob) const
{
    Bytes out;
    if (!decrypt_to(out, blob))
        return std::nullopt;
    return out;
}

}  // namespace merovan
