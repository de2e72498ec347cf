#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "merovan/models/crypto/encryption_handler.h"

namespace merovan {

// AES-256-GCM with a fresh random 12-byte nonce per encryption, a 16-byte
// tag and no associated data. Blob layout: nonce | ciphertext | tag.
// Cipher contexts are kept per thread and keep their key schedule, so one
// handler (or many over the same key) may be used from several threads.
class AESGCMEncryptionHandler : public EncryptionHandler {
public:
    static constexpr std::size_t KEY_SIZE = 32;
    static constexpr std::size_t NONCE_SIZE = 12;
    static constexpr std::size_t TAG_SIZE = 16;
    static constexpr std::size_t OVERHEAD = NONCE_SIZE + TAG_SIZE;

    // Raises SecurityError unless `key` is KEY_SIZE bytes.
    explicit AESGCMEncryptionHandler(std::string_view key);
    ~AESGCMEncryptionHandler() override;
    AESGCMEncryptionHandler(const AESGCMEncryptionHandler&) = delete;
    AESGCMEncryptionHandler& operator=(const AESGCMEncryptionHandler&) = delete;

    Bytes generate_key() const override;
    [[nodiscard]] bool encrypt_to(Bytes& out, std::string_view plaintext) const override;
    [[nodiscard]] bool decrypt_to(Bytes& out, std::string_view blob) const override;

    // 32 bytes from the operating system's cryptographic random source.
    static Bytes random_key();

private:
    std::array<unsigned char, KEY_SIZE> key_{};
};

}  // namespace merovan
