#pragma once

#include <optional>
#include <string>
#include <string_view>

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

// One encryption algorithm working on bytes.
class EncryptionHandler {
public:
    virtual ~EncryptionHandler();

    // The blob of `plaintext`, or nothing when the cipher fails.
    std::optional<EncryptedBlob> encrypt(std::string_view plaintext) const;
    // The plaintext, or nothing when `blob` does not authenticate.
    std::optional<Bytes> decrypt(std::string_view blob) const;
    // A new random key for this algorithm.
    virtual Bytes generate_key() const = 0;

    // The same without allocating: the result replaces the content of `out`
    // (whose capacity is reused). False as above; `out` is then unspecified.
    [[nodiscard]] virtual bool encrypt_to(Bytes& out, std::string_view plaintext) const = 0;
    [[nodiscard]] virtual bool decrypt_to(Bytes& out, std::string_view blob) const = 0;
};

}  // namespace merovan
