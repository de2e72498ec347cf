#pragma once

#include "release_info.h"

#include <filesystem>
#include <optional>
#include <string>

namespace updater {

// A release is the maker's own when its Ed25519 signature (Base64 in the
// release record's `release_signature`) verifies, against the public key
// shipped beside the updater, over the release statement: a short text that
// names the archive's SHA-256 digest together with the record's version,
// release type and updater version. So an archive cannot be paired with
// another version, and none of these members can be changed on the way.
class ReleaseSignature {
public:
    static constexpr const char* STATEMENT_HEADING = "merovan-release-signature-v1";

    // The signed text: the heading, then "archive_sha256=", "version=",
    // "release_type=" and "updater_version=" lines, each ended by "\n".
    // Nothing when a value is empty or holds a control character (a line
    // break would let one member pass for another).
    static std::optional<std::string> statement(const std::string& archive_sha256, const std::string& version,
                                                const std::string& release_type, const std::string& updater_version);
    // The statement of a record (its members as the updater reads them) for an archive digest.
    static std::optional<std::string> statement_for(const ReleaseInfo& release, const std::string& archive_sha256);

    // The file's SHA-256 digest in lower-case hexadecimal, read as a stream;
    // nothing (and the reason) when it cannot be read.
    static std::optional<std::string> sha256_of(const std::filesystem::path& file, std::string* reason);

    // Nothing when the record's signature, its members and the key can be
    // used, else the reason (no signature, not Base64 of 64 bytes, a member
    // that cannot be stated, key unreadable or not Ed25519).
    static std::optional<std::string> check_means(const ReleaseInfo& release, const std::filesystem::path& public_key);
    // Nothing when the record's signature verifies over the statement of
    // this archive and the record, else the reason.
    static std::optional<std::string> verify(const std::filesystem::path& archive, const ReleaseInfo& release,
                                             const std::filesystem::path& public_key);
};

}  // namespace updater
