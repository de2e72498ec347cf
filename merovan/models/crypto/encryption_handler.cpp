#include "merovan/models/crypto/encryption_handler.h"

#include "merovan/models/crypto/crypto_code.h"

namespace merovan {

EncryptionHandler::~EncryptionHandler() = default;

Result<EncryptedBlob> EncryptionHandler::encrypt(std::string_view plaintext) const noexcept
try {
    EncryptedBlob out;
    if (Status status = encrypt_to(out, plaintext); !status)
        return status;
    return out;
} catch (...) {
    return CryptoCode::caught_failure();
}

std::optional<Bytes> EncryptionHandler::decrypt(std::string_view blob) const noexcept
try {
    Bytes out;
    if (!decrypt_to(out, blob))
        return std::nullopt;
    return out;
} catch (...) {
    CryptoCode::caught_failure().ignore();  // logged; nothing comes back
    return std::nullopt;
}

}  // namespace merovan
