#pragma once

#include <array>
#include <cstddef>
#include <memory>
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

    // A handler over `key`; CryptoCode::KEY_UNAVAILABLE unless it is KEY_SIZE bytes.
    static Result<std::unique_ptr<AESGCMEncryptionHandler>> create(std::string_view key) noexcept;
    ~AESGCMEncryptionHandler() override;
    AESGCMEncryptionHandler(const AESGCMEncryptionHandler&) = delete;
    AESGCMEncryptionHandler& operator=(const AESGCMEncryptionHandler&) = delete;

    Result<Bytes> generate_key() const noexcept override;
    Status encrypt_to(Bytes& out, std::string_view plaintext) const noexcept override;
    [[nodiscard]] bool decrypt_to(Bytes& out, std::string_view blob) const noexcept override;

    // 32 bytes from the operating system's cryptographic random source;
    // CryptoCode::CIPHER_FAILED when it fails.
    static Result<Bytes> random_key() noexcept;

private:
    // `key` holds KEY_SIZE bytes (create checks).
    explicit AESGCMEncryptionHandler(std::string_view key) noexcept;

    std::array<unsigned char, KEY_SIZE> key_{};
};

}  // namespace merovan
