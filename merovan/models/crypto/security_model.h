#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "merovan/models/crypto/encryption_handler.h"
#include "merovan/models/crypto/encryption_manager.h"
#include "merovan/models/crypto/security_error.h"
#include "merovan/utils/base/json_utils.h"
#include "merovan/utils/base/status.h"

namespace merovan {

class KeyProvider;

// What encrypt_field takes: a JSON value (text, whole number, list, mapping
// or null) or raw bytes. It borrows what it is given, so pass it straight
// into the call. Plain std::string is refused at compile time: say Json(s)
// for text or ByteView(s) for bytes.
class PlainValue {
public:
    enum class Kind { Nothing, Json, Text, Bytes };

    PlainValue(const merovan::Json& value) noexcept
        : kind_(Kind::Json), json_(&value) {}                                       // NOLINT: implicit on purpose
    PlainValue(ByteView bytes) noexcept : kind_(Kind::Bytes), view_(bytes.data) {}  // NOLINT
    PlainValue(std::nullopt_t) noexcept {}                                          // NOLINT
    PlainValue(const std::string&) = delete;
    PlainValue(std::string_view) = delete;
    PlainValue(const char*) = delete;
    static PlainValue text(std::string_view utf8) noexcept { return PlainValue(Kind::Text, utf8); }

    Kind kind() const { return kind_; }
    const merovan::Json* json() const { return json_; }
    std::string_view view() const { return view_; }

private:
    PlainValue(Kind kind, std::string_view view) noexcept : kind_(kind), view_(view) {}
    Kind kind_ = Kind::Nothing;
    const merovan::Json* json_ = nullptr;
    std::string_view view_;
};

// Tag for the raw form of encrypt_field: sm.encrypt_field(value, return_bytes).
struct ReturnBytes {
    explicit constexpr ReturnBytes() = default;
};
inline constexpr ReturnBytes return_bytes{};

// One entry of a field table: a top-level member of a record and, when
// given, the members of its (mapping) value that are concerned.
struct FieldSpec {
    std::string name;
    std::optional<std::vector<std::string>> sub_keys;
};
using FieldTable = std::vector<FieldSpec>;

// Outcome of the start-up key set-up.
struct [[nodiscard]] KeySetupResult {
    enum class Status {
        Existing,  // the store holds a usable key
        Created,   // the store had no entry; a new key was made and stored
        Failed,    // the store could not be read or written, or holds an unusable key; no key made
    };
    Status status = Status::Failed;
    std::string error;
    bool ok() const { return status != Status::Failed; }
};

// The encryption service: AES-256-GCM with the installation key from the
// credential store (kept in memory after the first read, see KeyProvider).
// Stored forms: EncryptedBlob (nonce | ciphertext | tag; whole files),
// EncryptedEnvelope (a JSON object; inside document stores) and EncryptedHex
// (lower-case hexadecimal of a blob; account folder names).
//
// Plaintext of a value: text as its UTF-8 bytes, a whole number as its
// decimal text, a list or mapping as compact ASCII JSON, bytes as they are;
// null (or nothing) is not encrypted and gives nothing. Other kinds (truth
// values, fractional numbers) are refused with SecurityError.
// Read back: the plaintext parsed as JSON when it parses (big integers
// exact), else the text itself.
//
// Operations that "fail" raise SecurityError; "nothing" is std::nullopt.
// All operations are const and may run on several threads at once.
class SecurityModel {
public:
    static constexpr std::string_view SERVICE_NAME = "merovan";
    static constexpr std::string_view KEY_NAME = "encryption_key";
    static constexpr std::string_view DEFAULT_METHOD = "AES-256-GCM";

    // Over the process-wide key provider (KeyProvider::default_provider()).
    explicit SecurityModel(std::string method = std::string(DEFAULT_METHOD));
    explicit SecurityModel(std::shared_ptr<KeyProvider> provider, std::string method = std::string(DEFAULT_METHOD));
    SecurityModel(const SecurityModel& other);
    SecurityModel& operator=(const SecurityModel& other);
    ~SecurityModel();

    // --- the key
    // 32 new random bytes (not stored).
    Bytes generate_encryption_key() const;
    const std::string& get_encryption_method() const { return method_; }
    // The key bytes; nothing when the store has no entry. Raises when the
    // store cannot answer or holds something that is not a key.
    std::optional<Bytes> get_encryption_key() const;
    // Stores the key's Base64 text, replacing any earlier one. Raises when
    // the store refuses.
    void save_encryption_key(std::string_view key) const;
    // Start-up: makes and stores a new key only when the store answers that
    // it has no entry. Any other store failure, or an unusable stored key,
    // is logged at ERROR and no key is made (it would orphan all data).
    KeySetupResult ensure_encryption_key() const;

    // --- values
    // An envelope; nothing for nothing. Raises for refused kinds, a missing
    // key and a cipher failure.
    std::optional<Json> encrypt_field(PlainValue value) const;
    // The raw blob; nothing for nothing or when the cipher fails.
    std::optional<EncryptedBlob> encrypt_field(PlainValue value, ReturnBytes) const;
    // The value read back from an envelope or a blob; nothing when the input
    // is neither or does not authenticate (a value stored as JSON null reads
    // back as a Json null). Raises for a missing key, envelope data that is
    // not Base64 and a plaintext that is not UTF-8.
    std::optional<Json> decrypt_field(const Json& envelope) const;
    std::optional<Json> decrypt_field(ByteView blob) const;
    std::optional<Json> decrypt_field(const std::string&) const = delete;  // Json(...) or ByteView(...)
    std::optional<Json> decrypt_field(std::string_view) const = delete;
    std::optional<Json> decrypt_field(const char*) const = delete;
    // The text of an EncryptedHex (either letter case); nothing for empty or
    // non-hexadecimal text, data that does not authenticate, or a result that
    // is not text.
    std::optional<std::string> decrypt_hex_field(std::string_view hex) const;
    // The EncryptedHex form of a blob.
    static std::string to_hex(std::string_view blob);

    // --- records (changed in place; the record is returned)
    Json& encrypt_fields(Json& record, const FieldTable& table) const;
    // A value that does not authenticate reads as null; its member ("name",
    // or "name.member" for one member of a map) is added to `failed` when given.
    Json& decrypt_fields(Json& record, const FieldTable& table, std::vector<std::string>* failed = nullptr) const;
    // Strict twin of decrypt_field for whole stored documents: raises when
    // the envelope cannot be decrypted or its plaintext is not JSON.
    Json decrypt_document(const Json& envelope) const;

    // --- files
    // The blob of non-empty `content`, else of the file's bytes. Raises
    // "The file {file_path} does not exist." for a missing file.
    std::optional<EncryptedBlob> encrypt_file(const std::filesystem::path& file_path,
                                              ByteView content = ByteView({})) const;
    std::optional<EncryptedBlob> encrypt_file(ByteView content) const;
    // A std::string would silently become a path: say path(...) or ByteView(...).
    std::optional<EncryptedBlob> encrypt_file(const std::string&) const = delete;
    std::optional<EncryptedBlob> encrypt_file(std::string_view) const = delete;
    std::optional<EncryptedBlob> encrypt_file(const char*) const = delete;
    // The plaintext of non-empty `content`, else of the file. On the file
    // road every failure (missing or unreadable file, no key, store error) is
    // logged as "Error decrypting file: ..." and gives nothing.
    std::optional<Bytes> decrypt_file(const std::filesystem::path& file_path, ByteView content = ByteView({})) const;
    std::optional<Bytes> decrypt_file(ByteView content) const;
    std::optional<Bytes> decrypt_file(const std::string&) const = delete;
    std::optional<Bytes> decrypt_file(std::string_view) const = delete;
    std::optional<Bytes> decrypt_file(const char*) const = delete;
    // Checked form of decrypt_file(content) for callers above the models: no
    // key (credential store unavailable or refusing) is KEY_UNAVAILABLE with
    // the store's reason, data that does not authenticate NOT_DECIPHERED.
    static constexpr std::string_view KEY_UNAVAILABLE = "key_unavailable";
    static constexpr std::string_view NOT_DECIPHERED = "not_deciphered";
    Result<Bytes> decrypt_content(ByteView content) const;
    // Whether the data (or the file's bytes) is a blob made with the current
    // key. A missing or unreadable file gives false.
    bool is_encrypted(ByteView data) const;
    bool is_encrypted(const std::filesystem::path& file_path) const;
    bool is_encrypted(const std::string&) const = delete;
    bool is_encrypted(std::string_view) const = delete;
    bool is_encrypted(const char*) const = delete;

    const std::shared_ptr<KeyProvider>& key_provider() const { return provider_; }

private:
    std::optional<Json> decrypt_blob(std::string_view blob) const;

    std::string method_;
    std::shared_ptr<KeyProvider> provider_;
    EncryptionManager manager_;
};

}  // namespace merovan
