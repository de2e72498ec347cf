#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "merovan/utils/base/status.h"

namespace merovan {

// Raw bytes (file contents, keys, encrypted blobs) travel as std::string.
using Bytes = std::string;
// Nonce, ciphertext and tag in one byte string.
using EncryptedBlob = Bytes;

// A borrowed byte string. Its own type so that an overload taking bytes is
// never chosen for text by accident (and the other way round).
struct ByteView {
    explicit ByteView(std::string_view bytes) noexcept : data(bytes) {}
    std::string_view data;
};

// One encryption algorithm working on bytes. It answers, never raises:
// failures are a Status with a CryptoCode.
class EncryptionHandler {
public:
    virtual ~EncryptionHandler();

    // The blob of `plaintext`; CIPHER_FAILED when the cipher fails (logged).
    Result<EncryptedBlob> encrypt(std::string_view plaintext) const noexcept;
    // The plaintext, or nothing when `blob` does not authenticate.
    std::optional<Bytes> decrypt(std::string_view blob) const noexcept;
    // A new random key for this algorithm; CIPHER_FAILED when the random
    // source fails.
    virtual Result<Bytes> generate_key() const noexcept = 0;

    // The same without allocating: the result replaces the content of `out`
    // (whose capacity is reused). After a failure (or false) `out` is
    // unspecified.
    virtual Status encrypt_to(Bytes& out, std::string_view plaintext) const noexcept = 0;
    [[nodiscard]] virtual bool decrypt_to(Bytes& out, std::string_view blob) const noexcept = 0;
};

}  // namespace merovan
