#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace updater {

// The release archive is the maker's own when its Ed25519 signature (Base64
// in the release record's `archive_signature`) verifies over the archive's
// bytes against the public key shipped beside the updater.
class ArchiveSignature {
public:
    // Nothing when the signature and the key can be used, else the reason
    // (no signature, not Base64 of 64 bytes, key unreadable or not Ed25519).
    static std::optional<std::string> check_means(const std::string& signature_base64,
                                                  const std::filesystem::path& public_key);
    // Nothing when the archive verifies, else the reason.
    static std::optional<std::string> verify(const std::filesystem::path& archive, const std::string& signature_base64,
                                             const std::filesystem::path& public_key);
};

}  // namespace updater
