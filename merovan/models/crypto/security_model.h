#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "merovan/models/crypto/encryption_handler.h"
#include "merovan/models/crypto/encryption_manager.h"
#include "merovan/models/crypto/crypto_code.h"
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

// The encryption service: AES-256-GCM with the installation key from the
// credential store (kept in memory after the first read, see KeyProvider).
// Stored forms: EncryptedBlob (nonce | ciphertext | tag; whole files),
// EncryptedEnvelope (a JSON object; inside document stores) and EncryptedHex
// (lower-case hexadecimal of a blob; account folder names).
//
// Plaintext of a value: text as its UTF-8 bytes, a whole number as its
// decimal text, a list or mapping as compact ASCII JSON, bytes as they are;
// null (or nothing) is not encrypted and gives nothing. Other kinds (truth
// values, fractional numbers) are refused (CryptoCode::REFUSED_KIND).
// Read back: the plaintext parsed as JSON when it parses (big integers
// exact), else the text itself.
//
// Every operation answers with a Status or Result: a failure carries a
// CryptoCode and a text for the log; "nothing" is a success holding
// std::nullopt. No operation raises: what a library used raises is caught
// here and answered as INTERNAL_FAILURE (logged). Operations that need the
// cipher fail with KEY_UNAVAILABLE when there is no usable key.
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
    // 32 new random bytes (not stored); CIPHER_FAILED when the random source fails.
    Result<Bytes> generate_encryption_key() const noexcept;
    const std::string& get_encryption_method() const noexcept { return method_; }
    // The key bytes; nothing when the store has no entry. KEY_UNAVAILABLE
    // when the store cannot answer or holds something that is not a key.
    Result<std::optional<Bytes>> get_encryption_key() const noexcept;
    // Stores the key's Base64 text, replacing any earlier one; STORE_REFUSED
    // when the store refuses.
    Status save_encryption_key(std::string_view key) const noexcept;
    // Start-up: makes and stores a new key only when the store answers that
    // it has no entry. Success says KEY_EXISTING or KEY_CREATED. Any other
    // store failure (KEY_UNAVAILABLE, STORE_REFUSED), or an unusable stored
    // key, is logged at ERROR and no key is made (it would orphan all data).
    Status ensure_encryption_key() const noexcept;

    // --- values
    // An envelope; nothing for nothing. Fails for refused kinds, a missing
    // key and a cipher failure (CIPHER_FAILED).
    Result<std::optional<Json>> encrypt_field(PlainValue value) const noexcept;
    // The raw blob; nothing for nothing or when the cipher fails (logged).
    Result<std::optional<EncryptedBlob>> encrypt_field(PlainValue value, ReturnBytes) const noexcept;
    // The value read back from an envelope or a blob; nothing when the input
    // is neither or does not authenticate (a value stored as JSON null reads
    // back as a Json null). Fails for a missing key, and with INVALID_DATA
    // for envelope data that is not Base64 or a plaintext that is not UTF-8.
    Result<std::optional<Json>> decrypt_field(const Json& envelope) const noexcept;
    Result<std::optional<Json>> decrypt_field(ByteView blob) const noexcept;
    void decrypt_field(const std::string&) const = delete;  // Json(...) or ByteView(...)
    void decrypt_field(std::string_view) const = delete;
    void decrypt_field(const char*) const = delete;
    // The text of an EncryptedHex (either letter case); nothing for empty or
    // non-hexadecimal text (without reading the key), data that does not
    // authenticate, or a result that is not text.
    Result<std::optional<std::string>> decrypt_hex_field(std::string_view hex) const noexcept;
    // The EncryptedHex form of a blob.
    static std::string to_hex(std::string_view blob);

    // --- records (changed in place; after a failure the record may be half
    // changed and is not to be stored)
    // REFUSED_KIND for a member with sub-keys whose value is not a mapping,
    // else the failures of encrypt_field.
    Status encrypt_fields(Json& record, const FieldTable& table) const noexcept;
    // A value that does not authenticate reads as null; its member ("name",
    // or "name.member" for one member of a map) is added to `failed` when
    // given. Fails as decrypt_field does.
    Status decrypt_fields(Json& record, const FieldTable& table,
                          std::vector<std::string>* failed = nullptr) const noexcept;
    // Strict twin of decrypt_field for whole stored documents: KEY_UNAVAILABLE
    // first, INVALID_DATA when the input is not an envelope, its data not
    // Base64 or its plaintext not JSON, NOT_DECIPHERED when it does not
    // authenticate.
    Result<Json> decrypt_document(const Json& envelope) const noexcept;

    // --- files
    // The blob of non-empty `content`, else of the file's bytes; nothing
    // when the cipher fails (logged). MISSING_FILE "The file {file_path}
    // does not exist." for a missing file, UNREADABLE_FILE for one that
    // cannot be read.
    Result<std::optional<EncryptedBlob>> encrypt_file(const std::filesystem::path& file_path,
                                                      ByteView content = ByteView({})) const noexcept;
    Result<std::optional<EncryptedBlob>> encrypt_file(ByteView content) const noexcept;
    // A std::string would silently become a path: say path(...) or ByteView(...).
    void encrypt_file(const std::string&) const = delete;
    void encrypt_file(std::string_view) const = delete;
    void encrypt_file(const char*) const = delete;
    // The plaintext of non-empty `content` (nothing when it does not
    // authenticate; a missing key fails), else of the file. On the file road
    // every failure (missing or unreadable file, no key, store error) is
    // logged as "Error decrypting file: ..." and gives nothing: that road
    // fails only with INTERNAL_FAILURE.
    Result<std::optional<Bytes>> decrypt_file(const std::filesystem::path& file_path,
                                              ByteView content = ByteView({})) const noexcept;
    Result<std::optional<Bytes>> decrypt_file(ByteView content) const noexcept;
    void decrypt_file(const std::string&) const = delete;
    void decrypt_file(std::string_view) const = delete;
    void decrypt_file(const char*) const = delete;
    // decrypt_file(content) for callers that treat data that does not
    // authenticate as a failure: KEY_UNAVAILABLE with the store's reason, or
    // NOT_DECIPHERED.
    Result<Bytes> decrypt_content(ByteView content) const noexcept;
    // Whether the data (or the file's bytes) is a blob made with the current
    // key. A missing or unreadable file, data shorter than a blob or whose
    // nonce is one repeated byte give false without the key.
    Result<bool> is_encrypted(ByteView data) const noexcept;
    Result<bool> is_encrypted(const std::filesystem::path& file_path) const noexcept;
    void is_encrypted(const std::string&) const = delete;
    void is_encrypted(std::string_view) const = delete;
    void is_encrypted(const char*) const = delete;

    const std::shared_ptr<KeyProvider>& key_provider() const noexcept { return provider_; }

private:
    Result<std::optional<Json>> decrypt_blob(std::string_view blob) const;

    std::string method_;
    std::shared_ptr<KeyProvider> provider_;
    EncryptionManager manager_;
};

}  // namespace merovan
