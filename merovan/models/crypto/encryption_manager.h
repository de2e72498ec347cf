#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "merovan/models/crypto/encryption_handler.h"

namespace merovan {

class SecurityModel;

// Picks the handler for a method name and runs the byte-level operations
// with the key of its SecurityModel. The key comes from memory after the
// first read; when data fails to authenticate, the credential store is read
// once more before the failure is final, so a key replaced there is used.
class EncryptionManager {
public:
    explicit EncryptionManager(const SecurityModel& owner);

    static bool is_supported(std::string_view method);

    // A handler for `method` built with the current key. Raises
    // SecurityError for an unknown method, a missing or unusable key and a
    // credential store that cannot answer.
    std::unique_ptr<EncryptionHandler> get_handler(std::string_view method) const;

    // The blob of `plaintext` into `out`; false when the cipher fails (logged).
    [[nodiscard]] bool encrypt_data_to(Bytes& out, std::string_view plaintext, std::string_view method) const;
    std::optional<EncryptedBlob> encrypt_data(std::string_view plaintext, std::string_view method) const;
    // The plaintext into `out`; false when `blob` does not authenticate with
    // the current key (a diagnostic line then goes to standard output).
    [[nodiscard]] bool decrypt_data_to(Bytes& out, std::string_view blob, std::string_view method) const;
    std::optional<Bytes> decrypt_data(std::string_view blob, std::string_view method) const;

    // Whether `data` is a blob made with the current key. Data too short for
    // a blob, or whose nonce is one repeated byte, is answered without the key.
    bool is_encrypted(std::string_view data, std::string_view method) const;

    // Whole files: see SecurityModel.
    std::optional<EncryptedBlob> encrypt_file(const std::filesystem::path* file_path, std::string_view content,
                                              std::string_view method) const;
    std::optional<Bytes> decrypt_file(const std::filesystem::path* file_path, std::string_view content,
                                      std::string_view method) const;

    // Reads a whole file; false with the reason in `error`.
    [[nodiscard]] static bool read_file(const std::filesystem::path& path, Bytes& out, std::string& error);
    // The key from its stored form, the Base64 text of its bytes; false
    // unless that gives a key of the cipher's size.
    [[nodiscard]] static bool decode_key(std::string_view secret, Bytes& key);

private:
    struct Keyed;
    Keyed current_key(std::string_view method) const;

    const SecurityModel& owner_;
};

}  // namespace merovan
