#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "merovan/models/crypto/encryption_handler.h"
#include "merovan/utils/base/status.h"

namespace merovan {

class SecurityModel;

// Picks the handler for a method name and runs the byte-level operations
// with the key of its SecurityModel. The key comes from memory after the
// first read; when data fails to authenticate, the credential store is read
// once more before the failure is final, so a key replaced there is used.
class EncryptionManager {
public:
    explicit EncryptionManager(const SecurityModel& owner) noexcept;

    static bool is_supported(std::string_view method) noexcept;

    // Every answer below is a Status or Result; nothing raises. Failures
    // carry a CryptoCode: UNSUPPORTED_METHOD for a method outside the table,
    // KEY_UNAVAILABLE for a missing or unusable key or a credential store
    // that cannot answer, INTERNAL_FAILURE for what a library used raised.

    // A handler for `method` built with the current key.
    Result<std::unique_ptr<EncryptionHandler>> get_handler(std::string_view method) const noexcept;

    // The blob of `plaintext` into `out`; CIPHER_FAILED when the cipher fails (logged).
    Status encrypt_data_to(Bytes& out, std::string_view plaintext, std::string_view method) const noexcept;
    Result<EncryptedBlob> encrypt_data(std::string_view plaintext, std::string_view method) const noexcept;
    // The plaintext into `out`: true, or false when `blob` does not
    // authenticate with the current key (a diagnostic line then goes to
    // standard output).
    Result<bool> decrypt_data_to(Bytes& out, std::string_view blob, std::string_view method) const noexcept;
    // The plaintext; nothing when `blob` does not authenticate.
    Result<std::optional<Bytes>> decrypt_data(std::string_view blob, std::string_view method) const noexcept;

    // Whether `data` is a blob made with the current key. Data too short for
    // a blob, or whose nonce is one repeated byte, is answered without the key.
    Result<bool> is_encrypted(std::string_view data, std::string_view method) const noexcept;

    // Whole files: see SecurityModel. encrypt_file fails with MISSING_FILE or
    // UNREADABLE_FILE on the file road and CIPHER_FAILED when the cipher does.
    Result<EncryptedBlob> encrypt_file(const std::filesystem::path* file_path, std::string_view content,
                                       std::string_view method) const noexcept;
    Result<std::optional<Bytes>> decrypt_file(const std::filesystem::path* file_path, std::string_view content,
                                              std::string_view method) const noexcept;

    // Reads a whole file; false with the reason in `error`.
    [[nodiscard]] static bool read_file(const std::filesystem::path& path, Bytes& out, std::string& error) noexcept;
    // The key from its stored form, the Base64 text of its bytes; false
    // unless that gives a key of the cipher's size.
    [[nodiscard]] static bool decode_key(std::string_view secret, Bytes& key) noexcept;

private:
    struct Keyed;
    Result<Keyed> current_key(std::string_view method) const;

    const SecurityModel& owner_;
};

}  // namespace merovan
