/*
 * Turns values, records, documents and files into ciphertext and back through an EncryptionManager
 * bound to the object itself. On the way in, plaintext_of picks the bytes, the manager enciphers
 * them and an envelope may wrap the blob; on the way back, Base64 or hexadecimal is undone, the
 * manager deciphers, and read_back or the JSON parser rebuilds the value. Field and document
 * operations share two per-thread buffers that a guard empties when the call ends, so no result
 * may point into them. The noexcept operations turn exceptions into a status, and their results
 * keep "failed" apart from "nothing".
 */
#include "merovan/models/crypto/security_model.h"

#include <QLoggingCategory>

#include <openssl/crypto.h>

#include <charconv>

#include "merovan/models/crypto/aes_gcm_encryption_handler.h"
#include "merovan/models/crypto/encrypted_envelope.h"
#include "merovan/utils/base/base64_utils.h"
#include "merovan/models/crypto/key_provider.h"
#include "merovan/utils/base/utf8_utils.h"

namespace {
// Internal linkage: every source names its category lc.
Q_LOGGING_CATEGORY(lc, "security_model")
}  // namespace

namespace merovan {

namespace {

// Per-thread working buffers for plaintexts and blobs of values: they keep
// their capacity between calls, unless a value was unusually large.
struct Scratch {
    // Written-out JSON or digits when encrypting, the deciphered bytes when decrypting.
    std::string plaintext;
    // The manager's output for the envelope form, or the decoded Base64 or hexadecimal input. The
    // raw form of encrypt_field does not use it, as that blob goes to the caller.
    std::string blob;

    // 1 << 20 is 1,048,576 bytes, applied to each buffer separately; a capacity of exactly that
    // size is still kept.
    static constexpr std::size_t kKeepCapacity = std::size_t{1} << 20;
    void trim()
    {
        wipe_and_trim(plaintext);
        wipe_and_trim(blob);
    }
    static void wipe_and_trim(std::string& s)
    {
        // The wipe must come before clear(), which sets the size to 0 and would leave nothing for
        // it to cover. OPENSSL_cleanse is used because a plain memset on memory that is not read
        // again may be optimised away.
        if (!s.empty())
            OPENSSL_cleanse(s.data(), s.size());
        s.clear();
        // clear() does not promise to give memory back; swapping with an empty temporary hands it
        // the large block, which is freed at the end of the statement.
        if (s.capacity() > kKeepCapacity)
            std::string().swap(s);
    }
};

// One pair per thread lets operations run in parallel without a lock. The pair is not reentrant:
// an inner operation's guard would empty buffers its caller still needs, so encrypt_fields and
// decrypt_fields, which call such operations in a loop, keep nothing here.
thread_local Scratch t_scratch;

// Leaves the scratch buffers empty (and wiped) however the call ends.
struct ScratchGuard {
    // Runs after the return value has been built, so a result made from the buffers is complete by
    // then. On an exception it runs during unwinding, before the catch block of the operation is
    // entered.
    ~ScratchGuard() { t_scratch.trim(); }
};

const char* type_name(const Json& v)
{
    return v.type_name();
}

// Gives the log line in plaintext_of something to name the document by; without an
// "identificacion" member the code is simply empty.
std::string generation_code_of(const Json& v)
{
    const Json* ident = JsonUtils::find(v, "identificacion");
    if (!ident)
        return {};
    return JsonUtils::get_string(*ident, "codigoGeneracion");
}

using Plaintext = std::optional<std::string_view>;

// The bytes to encrypt. Texts and bytes are used where they lie; numbers and
// JSON are written into `buffer`. Nothing for nothing; REFUSED_KIND for a
// value that is not encrypted.
Result<Plaintext> plaintext_of(const PlainValue& value, std::string& buffer)
{
    // The view returned borrows from the caller's value or from `buffer` and holds only until
    // either changes; the encrypt_field overloads use it up before their guard empties the buffer.
    switch (value.kind()) {
        case PlainValue::Kind::Nothing:
            return Plaintext();
        case PlainValue::Kind::Text:
        case PlainValue::Kind::Bytes:
            // An empty text or empty bytes still count as a value: the result holds a view of
            // length 0 and goes on to the cipher, unlike Nothing and JSON null.
            return Plaintext(value.view());
        case PlainValue::Kind::Json:
            break;
    }
    // Not null here: the only constructor that sets Kind::Json takes a reference.
    const Json& v = *value.json();
    switch (v.type()) {
        case Json::value_t::null:
            return Plaintext();
        case Json::value_t::string:
            return Plaintext(v.get_ref<const std::string&>());
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: {
            // The longest results, 18446744073709551615 and -9223372036854775808, take 20
            // characters, so to_chars cannot run out of room. It writes no terminator; r.ptr marks
            // the end.
            char digits[24];
            // Unsigned values need their own branch: one above 9223372036854775807 would not
            // survive being read as a signed 64-bit number.
            const auto r = v.is_number_unsigned()
                               ? std::to_chars(digits, digits + sizeof digits, v.get<std::uint64_t>())
                               : std::to_chars(digits, digits + sizeof digits, v.get<std::int64_t>());
            buffer.assign(digits, r.ptr);
            return Plaintext(buffer);
        }
        case Json::value_t::binary: {
            const auto& bin = v.get_binary();
            const std::string_view raw(reinterpret_cast<const char*>(bin.data()), bin.size());
            if (JsonUtils::is_big_int(v)) {  // a whole number: its digits
                buffer.assign(raw);
                return Plaintext(buffer);
            }
            return Plaintext(raw);  // bytes as they are
        }
        case Json::value_t::array:
        case Json::value_t::object: {
            // Written and checked in one pass: a value the text cannot hold as it is is refused.
            buffer.clear();
            if (const std::optional<std::string> problem =
                    JsonUtils::dump_to_checked(buffer, v, JsonUtils::Form::CompactAscii)) {
                buffer.clear();
                const std::string error = "holds " + *problem;
                qCCritical(lc, "Encryption error: %s %s", generation_code_of(v).c_str(), error.c_str());
                return Status::failure(std::string(CryptoCode::REFUSED_KIND),
                                       "Unable to serialize data to JSON for encryption: " + error);
            }
            return Plaintext(buffer);
        }
        // Truth values and fractional numbers end here.
        default:
            return Status::failure(std::string(CryptoCode::REFUSED_KIND),
                                   std::string("Unsupported data type for encryption: ") + type_name(v));
    }
}

// The value read back from a plaintext: its JSON value when it parses, else
// the text. Nothing when the plaintext is not UTF-8 (JSON that parses always is).
std::optional<Json> read_back(std::string_view plaintext)
{
    // Parsing goes first, so the original kind is not kept: 42 comes back as a number whether it
    // was encrypted as text or as a number, while hola does not parse and stays text.
    if (auto parsed = JsonUtils::parse(plaintext))
        return std::move(*parsed);
    // The callers decide what this means: decrypt_blob reports INVALID_DATA, decrypt_hex_field
    // answers nothing.
    if (!Utf8Utils::is_valid(plaintext))
        return std::nullopt;
    return Json(std::string(plaintext));
}

// Two digits make one byte, so empty or odd-length input is refused at once. When a bad digit
// turns up later, `out` is already resized and partly filled; its content counts only when the
// result is true.
bool hex_decode(std::string_view hex, std::string& out)
{
    if (hex.empty() || hex.size() % 2 != 0)
        return false;
    out.resize(hex.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int hi = Utf8Utils::hex_digit_value(hex[2 * i]);
        const int lo = Utf8Utils::hex_digit_value(hex[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        // For "4f", hi is 4 and lo is 15: 64 | 15 gives the byte 79.
        out[i] = static_cast<char>((hi << 4) | lo);
    }
    return true;
}

}  // namespace

SecurityModel::SecurityModel(std::string method) : SecurityModel(KeyProvider::default_provider(), std::move(method)) {}

// Members are initialised in the order the class declares them, so method_ and provider_ are ready
// when manager_ receives the reference to this object. A null provider is replaced by the
// process-wide one, which keeps provider_ usable from the start.
SecurityModel::SecurityModel(std::shared_ptr<KeyProvider> provider, std::string method)
    : method_(std::move(method)),
      provider_(provider ? std::move(provider) : KeyProvider::default_provider()),
      manager_(*this)
{
}

// The manager is built anew on this object instead of being copied; a copied one would stay bound
// to `other` and could outlive it.
SecurityModel::SecurityModel(const SecurityModel& other)
    : method_(other.method_), provider_(other.provider_), manager_(*this)
{
}

SecurityModel& SecurityModel::operator=(const SecurityModel& other)
{
    method_ = other.method_;
    provider_ = other.provider_;
    return *this;  // manager_ keeps pointing at this object
}

SecurityModel::~SecurityModel() = default;

Result<Bytes> SecurityModel::generate_encryption_key() const noexcept
try {
    return AESGCMEncryptionHandler::random_key();
} catch (...) {
    // An exception leaving a noexcept function would end the process, hence the function-try-block
    // here and on the operations below. The call sits inside the handler, where the current
    // exception can still be examined.
    return CryptoCode::caught_failure();
}

Result<std::optional<Bytes>> SecurityModel::get_encryption_key() const noexcept
try {
    const KeyLookup lookup = provider_->cached_secret();
    // An absent entry is an ordinary answer; an entry that exists but does not decode fails
    // further down, so a caller cannot take a damaged key for a missing one.
    if (lookup.status == KeyLookup::Status::NoEntry)
        return std::optional<Bytes>();
    if (lookup.status == KeyLookup::Status::Error)
        return Status::failure(
            std::string(CryptoCode::KEY_UNAVAILABLE),
            lookup.error.empty() ? std::string("The credential store is not available") : lookup.error);
    Bytes key;
    if (!EncryptionManager::decode_key(lookup.secret, key))
        return Status::failure(std::string(CryptoCode::KEY_UNAVAILABLE),
                               "The encryption key in the credential store is not valid");
    return std::optional<Bytes>(std::move(key));
} catch (...) {
    return CryptoCode::caught_failure();
}

Status SecurityModel::save_encryption_key(std::string_view key) const noexcept
try {
    std::string text = Base64Utils::encode(key);
    const Status r = provider_->write_secret(text);
    // `text` is the key in another spelling. It is wiped before the outcome is looked at, so a
    // refusal and a success are both covered.
    OPENSSL_cleanse(text.data(), text.size());
    if (!r)
        return Status::failure(std::string(CryptoCode::STORE_REFUSED),
                               r.message().empty() ? std::string("The credential store refused the key") : r.message());
    return Status::success();
} catch (...) {
    return CryptoCode::caught_failure();
}

Status SecurityModel::ensure_encryption_key() const noexcept
try {
    const KeyLookup lookup = provider_->cached_secret();
    switch (lookup.status) {
        case KeyLookup::Status::Found: {
            // Decoded only to learn whether the entry is usable, then wiped whatever the answer,
            // since decoding may have written to it.
            Bytes key;
            const bool usable = EncryptionManager::decode_key(lookup.secret, key);
            if (!key.empty())
                OPENSSL_cleanse(key.data(), key.size());
            if (usable)
                return Status::success(std::string(CryptoCode::KEY_EXISTING));
            const std::string error = "the credential store holds an encryption key that is not valid";
            qCCritical(lc, "Encryption key set-up failed: %s; no new key is made", error.c_str());
            return Status::failure(std::string(CryptoCode::KEY_UNAVAILABLE), error);
        }
        // The only case that goes on to make a key.
        case KeyLookup::Status::NoEntry:
            break;
        case KeyLookup::Status::Error:
        // An unforeseen status is treated like a read error, not like an empty store, so it cannot
        // lead to a new key replacing one that exists.
        default: {
            const std::string error =
                lookup.error.empty() ? std::string("the credential store is not available") : lookup.error;
            qCCritical(lc, "Encryption key set-up failed: cannot read the credential store (%s); no new key is made",
                       error.c_str());
            return Status::failure(std::string(CryptoCode::KEY_UNAVAILABLE), error);
        }
    }
    Result<Bytes> key = generate_encryption_key();
    // When generation fails, its status takes the place of the store's, so both failures leave
    // through the one check below. KEY_CREATED is reported only after the store has accepted the
    // key; otherwise data could be encrypted under a key that is lost at exit.
    Status stored = key ? save_encryption_key(*key) : key.status();
    if (key)
        OPENSSL_cleanse(key->data(), key->size());
    if (!stored) {
        qCCritical(lc, "Encryption key set-up failed: cannot store a new key (%s)", stored.message().c_str());
        return stored;
    }
    qCInfo(lc, "A new local encryption key was created");
    return Status::success(std::string(CryptoCode::KEY_CREATED));
} catch (...) {
    return CryptoCode::caught_failure();
}

Result<std::optional<Json>> SecurityModel::encrypt_field(PlainValue value) const noexcept
try {
    ScratchGuard guard;
    const Result<Plaintext> plaintext = plaintext_of(value, t_scratch.plaintext);
    if (!plaintext)
        return plaintext.status();
    // Two layers: the Result says whether picking the bytes failed, the optional inside says
    // whether there is anything to encrypt.
    if (!*plaintext)
        return std::optional<Json>();
    // The input may lie in t_scratch.plaintext, so the output goes to the other buffer; writing to
    // the same one would destroy the input while it is being read.
    if (Status status = manager_.encrypt_data_to(t_scratch.blob, **plaintext, method_); !status)
        return status;
    return std::optional<Json>(EncryptedEnvelope::make(t_scratch.blob, method_));
} catch (...) {
    return CryptoCode::caught_failure();
}

Result<std::optional<EncryptedBlob>> SecurityModel::encrypt_field(PlainValue value, ReturnBytes) const noexcept
try {
    ScratchGuard guard;
    const Result<Plaintext> plaintext = plaintext_of(value, t_scratch.plaintext);
    if (!plaintext)
        return plaintext.status();
    if (!*plaintext)
        return std::optional<EncryptedBlob>();
    // A local blob instead of the scratch one, because it is moved out to the caller.
    EncryptedBlob blob;
    if (Status status = manager_.encrypt_data_to(blob, **plaintext, method_); !status) {
        // Only a cipher failure is softened to nothing. Other codes, such as KEY_UNAVAILABLE,
        // still reach the caller, and the envelope form above passes on CIPHER_FAILED too.
        if (status.code() == CryptoCode::CIPHER_FAILED)  // logged; the raw form gives nothing
            return std::optional<EncryptedBlob>();
        return status;
    }
    return std::optional<EncryptedBlob>(std::move(blob));
} catch (...) {
    return CryptoCode::caught_failure();
}

// The caller must hold a ScratchGuard, because the plaintext is left in the scratch buffer. `blob`
// may be t_scratch.blob but not t_scratch.plaintext, which is the output. Exceptions pass through
// to the caller's function-try-block.
Result<std::optional<Json>> SecurityModel::decrypt_blob(std::string_view blob) const
{
    const Result<bool> deciphered = manager_.decrypt_data_to(t_scratch.plaintext, blob, method_);
    if (!deciphered)
        return deciphered.status();
    // False means the data did not authenticate, which is an answer and not a failure.
    if (!*deciphered)
        return std::optional<Json>();
    std::optional<Json> value = read_back(t_scratch.plaintext);
    if (!value)
        return Status::failure(std::string(CryptoCode::INVALID_DATA), "The decrypted value is not UTF-8 text");
    return value;
}

Result<std::optional<Json>> SecurityModel::decrypt_field(const Json& envelope) const noexcept
try {
    ScratchGuard guard;
    const std::string* data =
        EncryptedEnvelope::is_envelope(envelope) ? EncryptedEnvelope::data_text(envelope) : nullptr;
    // Covers both an input that is no envelope and an envelope without usable data text. Asking
    // for the handler first lets a missing key show up as a failure instead of passing for
    // "nothing".
    if (!data) {
        // The key is needed whatever the input.
        if (const auto handler = manager_.get_handler(method_); !handler)
            return handler.status();
        return std::optional<Json>();
    }
    if (!Base64Utils::decode_to(t_scratch.blob, *data))
        return Status::failure(std::string(CryptoCode::INVALID_DATA), "The encrypted value's data is not valid Base64");
    return decrypt_blob(t_scratch.blob);
} catch (...) {
    return CryptoCode::caught_failure();
}

Result<std::optional<Json>> SecurityModel::decrypt_field(ByteView blob) const noexcept
try {
    ScratchGuard guard;
    return decrypt_blob(blob.data);
} catch (...) {
    return CryptoCode::caught_failure();
}

Result<std::optional<std::string>> SecurityModel::decrypt_hex_field(std::string_view hex) const noexcept
try {
    ScratchGuard guard;
    // Checked before the manager is involved, so unusable text costs no key lookup.
    if (!hex_decode(hex, t_scratch.blob))
        return std::optional<std::string>();
    const Result<bool> deciphered = manager_.decrypt_data_to(t_scratch.plaintext, t_scratch.blob, method_);
    if (!deciphered)
        return deciphered.status();
    if (!*deciphered)
        return std::optional<std::string>();
    std::optional<Json> value = read_back(t_scratch.plaintext);
    // More lenient than decrypt_blob: a plaintext that is not UTF-8 gives nothing here instead of
    // INVALID_DATA, as does a value of another kind.
    if (!value || !value->is_string())
        return std::optional<std::string>();
    return std::optional<std::string>(std::move(value->get_ref<std::string&>()));
} catch (...) {
    return CryptoCode::caught_failure();
}

std::string SecurityModel::to_hex(std::string_view blob)
{
    std::string out;
    // Two digits per byte: a blob of 30 bytes becomes 60 characters, which hex_decode halves
    // again.
    Utf8Utils::append_hex(out, blob);
    return out;
}

Status SecurityModel::encrypt_fields(Json& record, const FieldTable& table) const noexcept
try {
    // Replaces `v` by its envelope; nothing stays nothing.
    auto encrypt_in_place = [this](Json& v) -> Status {
        // The Json converts to a PlainValue that borrows `v`, so `v` may be overwritten only once
        // the envelope is complete, as happens below.
        Result<std::optional<Json>> envelope = encrypt_field(v);
        if (!envelope)
            return envelope.status();
        if (*envelope)
            v = std::move(**envelope);
        return Status::success();
    };
    for (const FieldSpec& field : table) {
        Json* value = JsonUtils::find(record, field.name);
        // A missing top-level member is skipped, whereas a missing sub-key is created further
        // down.
        if (!value)
            continue;
        if (!field.sub_keys) {
            // A mapping is encrypted member by member, one level deep: {"a": 1, "b": {"c": 2}}
            // ends up with two envelopes, the second holding {"c":2} as JSON. Values must still be
            // plain, because an envelope is a mapping too and its own members would be encrypted
            // again.
            if (value->is_object()) {
                for (auto& member : value->get_ref<Json::object_t&>())
                    if (Status status = encrypt_in_place(member.second); !status)
                        return status;
            } else if (Status status = encrypt_in_place(*value); !status) {
                return status;
            }
            continue;
        }
        if (!value->is_object())
            return Status::failure(std::string(CryptoCode::REFUSED_KIND),
                                   "The member " + field.name + " is not a mapping");
        for (const std::string& sub_key : *field.sub_keys) {
            if (Json* sub = JsonUtils::find(*value, sub_key)) {
                if (Status status = encrypt_in_place(*sub); !status)
                    return status;
            } else {
                // An absent sub-key is stored as encrypted empty text, so after a success the
                // listed sub-keys are all present. It reads back as empty text: zero bytes are not
                // JSON but are valid UTF-8.
                Json empty(std::string{});
                if (Status status = encrypt_in_place(empty); !status)
                    return status;
                (*value)[sub_key] = std::move(empty);
            }
        }
    }
    return Status::success();
} catch (...) {
    return CryptoCode::caught_failure();
}

Status SecurityModel::decrypt_fields(Json& record, const FieldTable& table,
                                     std::vector<std::string>* failed) const noexcept
try {
    auto decrypt_in_place = [this, failed](Json& v, const std::string& name) -> Status {
        Result<std::optional<Json>> plain = decrypt_field(v);
        if (!plain)
            return plain.status();
        // Data that does not authenticate does not stop the run. The value becomes null below, and
        // `failed` is what tells it apart from one that really deciphers to null.
        if (!*plain && failed)
            failed->push_back(name);
        v = *plain ? std::move(**plain) : Json(nullptr);
        return Status::success();
    };
    for (const FieldSpec& field : table) {
        Json* value = JsonUtils::find(record, field.name);
        if (!value)
            continue;
        if (!field.sub_keys) {
            // Must be tested before is_object: an envelope is itself a mapping, and the other
            // branch would walk its members instead of decrypting it.
            if (EncryptedEnvelope::is_envelope(*value)) {
                if (Status status = decrypt_in_place(*value, field.name); !status)
                    return status;
            } else if (value->is_object()) {
                for (auto& member : value->get_ref<Json::object_t&>())
                    if (EncryptedEnvelope::is_envelope(member.second))
                        if (Status status = decrypt_in_place(member.second, field.name + "." + member.first); !status)
                            return status;
            }
            continue;
        }
        // Sub-keys that are absent or hold plain values are passed over. A member "a" with sub-key
        // "b" is reported as "a.b".
        for (const std::string& sub_key : *field.sub_keys) {
            Json* sub = JsonUtils::find(*value, sub_key);
            if (sub && EncryptedEnvelope::is_envelope(*sub))
                if (Status status = decrypt_in_place(*sub, field.name + "." + sub_key); !status)
                    return status;
        }
    }
    return Status::success();
} catch (...) {
    return CryptoCode::caught_failure();
}

Result<Json> SecurityModel::decrypt_document(const Json& envelope) const noexcept
try {
    ScratchGuard guard;
    // No key, no document: that failure first.
    if (const auto handler = manager_.get_handler(method_); !handler)
        return handler.status();
    const std::string* data =
        EncryptedEnvelope::is_envelope(envelope) ? EncryptedEnvelope::data_text(envelope) : nullptr;
    if (!data)
        return Status::failure(std::string(CryptoCode::INVALID_DATA), "The document is not an encrypted envelope");
    if (!Base64Utils::decode_to(t_scratch.blob, *data))
        return Status::failure(std::string(CryptoCode::INVALID_DATA),
                               "The encrypted document's data is not valid Base64");
    const Result<bool> deciphered = manager_.decrypt_data_to(t_scratch.plaintext, t_scratch.blob, method_);
    if (!deciphered)
        return deciphered.status();
    if (!*deciphered)
        return Status::failure(std::string(CryptoCode::NOT_DECIPHERED),
                               "The document cannot be decrypted with the current key");
    std::string error;
    // Parsed directly and not through read_back, whose fallback to text would let a damaged
    // document through as a string.
    std::optional<Json> parsed = JsonUtils::parse(t_scratch.plaintext, &error);
    if (!parsed)
        return Status::failure(std::string(CryptoCode::INVALID_DATA),
                               "The decrypted document is not valid JSON: " + error);
    return std::move(*parsed);
} catch (...) {
    return CryptoCode::caught_failure();
}

namespace {

// The raw form gives nothing when the cipher fails (logged where it failed).
Result<std::optional<EncryptedBlob>> raw_form(Result<EncryptedBlob> blob)
{
    if (blob)
        return std::optional<EncryptedBlob>(std::move(blob).value());
    if (blob.code() == CryptoCode::CIPHER_FAILED)
        return std::optional<EncryptedBlob>();
    // Other failures, such as MISSING_FILE or KEY_UNAVAILABLE, go on unchanged.
    return blob.status();
}

}  // namespace

Result<std::optional<EncryptedBlob>> SecurityModel::encrypt_file(const std::filesystem::path& file_path,
                                                                 ByteView content) const noexcept
try {
    return raw_form(manager_.encrypt_file(&file_path, content.data, method_));
} catch (...) {
    return CryptoCode::caught_failure();
}

Result<std::optional<EncryptedBlob>> SecurityModel::encrypt_file(ByteView content) const noexcept
try {
    // The null path tells the manager that no file stands behind the content.
    return raw_form(manager_.encrypt_file(nullptr, content.data, method_));
} catch (...) {
    return CryptoCode::caught_failure();
}

Result<std::optional<Bytes>> SecurityModel::decrypt_file(const std::filesystem::path& file_path,
                                                         ByteView content) const noexcept
try {
    // Needs no raw_form: the manager's answer already keeps "nothing" apart from failure.
    return manager_.decrypt_file(&file_path, content.data, method_);
} catch (...) {
    return CryptoCode::caught_failure();
}

Result<std::optional<Bytes>> SecurityModel::decrypt_file(ByteView content) const noexcept
try {
    return manager_.decrypt_file(nullptr, content.data, method_);
} catch (...) {
    return CryptoCode::caught_failure();
}

Result<Bytes> SecurityModel::decrypt_content(ByteView content) const noexcept
try {
    // Takes the overload without a path, because the one for files answers nothing when the key is
    // missing, and that reason would be lost here.
    Result<std::optional<Bytes>> plain = decrypt_file(content);
    if (!plain)
        return plain.status();  // KEY_UNAVAILABLE, with the store's reason
    if (!*plain)
        return Result<Bytes>::failure(std::string(CryptoCode::NOT_DECIPHERED),
                                      "The data does not decipher with the current key");
    return std::move(**plain);
} catch (...) {
    return CryptoCode::caught_failure();
}

Result<bool> SecurityModel::is_encrypted(ByteView data) const noexcept
try {
    return manager_.is_encrypted(data.data, method_);
} catch (...) {
    return CryptoCode::caught_failure();
}

Result<bool> SecurityModel::is_encrypted(const std::filesystem::path& file_path) const noexcept
try {
    Bytes bytes;
    std::string error;
    // Answered before the manager is asked, so an unreadable file never touches the key; the text
    // in `error` is dropped.
    if (!EncryptionManager::read_file(file_path, bytes, error))
        return false;
    // The check runs on the whole file in memory, so its cost grows with the file's size.
    return manager_.is_encrypted(bytes, method_);
} catch (...) {
    return CryptoCode::caught_failure();
}

}  // namespace merovan
