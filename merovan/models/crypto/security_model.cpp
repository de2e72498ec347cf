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
    std::string plaintext;
    std::string blob;

    static constexpr std::size_t kKeepCapacity = std::size_t{1} << 20;
    void trim()
    {
        wipe_and_trim(plaintext);
        wipe_and_trim(blob);
    }
    static void wipe_and_trim(std::string& s)
    {
        if (!s.empty())
            OPENSSL_cleanse(s.data(), s.size());
        s.clear();
        if (s.capacity() > kKeepCapacity)
            std::string().swap(s);
    }
};

thread_local Scratch t_scratch;

// Leaves the scratch buffers empty (and wiped) however the call ends.
struct ScratchGuard {
    ~ScratchGuard() { t_scratch.trim(); }
};

const char* type_name(const Json& v)
{
    return v.type_name();
}

// Why a list or mapping cannot be written as the JSON plaintext, or empty.
std::string serialisation_problem(const Json& v)
{
    switch (v.type()) {
        case Json::value_t::string:
            return Utf8Utils::is_valid(v.get_ref<const std::string&>()) ? std::string() : "text that is not UTF-8";
        case Json::value_t::number_float:
            return std::isfinite(v.get<double>()) ? std::string() : "a number that is not finite";
        case Json::value_t::binary:
            return JsonUtils::is_big_int(v) ? std::string() : "a byte string";
        case Json::value_t::discarded:
            return "a discarded value";
        case Json::value_t::array:
            for (const auto& e : v.get_ref<const Json::array_t&>())
                if (auto p = serialisation_problem(e); !p.empty())
                    return p;
            return {};
        case Json::value_t::object:
            for (const auto& m : v.get_ref<const Json::object_t&>()) {
                if (!Utf8Utils::is_valid(m.first))
                    return "a member name that is not UTF-8";
                if (auto p = serialisation_problem(m.second); !p.empty())
                    return p;
            }
            return {};
        default:
            return {};
    }
}

std::string generation_code_of(const Json& v)
{
    const Json* ident = JsonUtils::find(v, "identificacion");
    if (!ident)
        return {};
    return JsonUtils::get_string(*ident, "codigoGeneracion");
}

// The bytes to encrypt. Texts and bytes are used where they lie; numbers and
// JSON are written into `buffer`. Nothing for nothing.
std::optional<std::string_view> plaintext_of(const PlainValue& value, std::string& buffer)
{
    switch (value.kind()) {
        case PlainValue::Kind::Nothing:
            return std::nullopt;
        case PlainValue::Kind::Text:
        case PlainValue::Kind::Bytes:
            return value.view();
        case PlainValue::Kind::Json:
            break;
    }
    const Json& v = *value.json();
    switch (v.type()) {
        case Json::value_t::null:
            return std::nullopt;
        case Json::value_t::string:
            return std::string_view(v.get_ref<const std::string&>());
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: {
            char digits[24];
            const auto r = v.is_number_unsigned()
                               ? std::to_chars(digits, digits + sizeof digits, v.get<std::uint64_t>())
                               : std::to_chars(digits, digits + sizeof digits, v.get<std::int64_t>());
            buffer.assign(digits, r.ptr);
            return std::string_view(buffer);
        }
        case Json::value_t::binary: {
            const auto& bin = v.get_binary();
            const std::string_view raw(reinterpret_cast<const char*>(bin.data()), bin.size());
            if (JsonUtils::is_big_int(v)) {  // a whole number: its digits
                buffer.assign(raw);
                return std::string_view(buffer);
            }
            return raw;  // bytes as they are
        }
        case Json::value_t::array:
        case Json::value_t::object: {
            if (const std::string problem = serialisation_problem(v); !problem.empty()) {
                const std::string error = "holds " + problem;
                qCCritical(lc, "Encryption error: %s %s", generation_code_of(v).c_str(), error.c_str());
                throw SecurityError("Unable to serialize data to JSON for encryption: " + error);
            }
            buffer.clear();
            JsonUtils::dump_to(buffer, v, JsonUtils::Form::CompactAscii);
            return std::string_view(buffer);
        }
        default:
            throw SecurityError(std::string("Unsupported data type for encryption: ") + type_name(v));
    }
}

// The value read back from a plaintext: its JSON value when it parses, else
// the text. Nothing when the plaintext is not UTF-8 (JSON that parses always is).
std::optional<Json> read_back(std::string_view plaintext)
{
    if (auto parsed = JsonUtils::parse(plaintext))
        return std::move(*parsed);
    if (!Utf8Utils::is_valid(plaintext))
        return std::nullopt;
    return Json(std::string(plaintext));
}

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
        out[i] = static_cast<char>((hi << 4) | lo);
    }
    return true;
}

}  // namespace

SecurityModel::SecurityModel(std::string method) : SecurityModel(KeyProvider::default_provider(), std::move(method)) {}

SecurityModel::SecurityModel(std::shared_ptr<KeyProvider> provider, std::string method)
    : method_(std::move(method)),
      provider_(provider ? std::move(provider) : KeyProvider::default_provider()),
      manager_(*this)
{
}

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

Bytes SecurityModel::generate_encryption_key() const
{
    return AESGCMEncryptionHandler::random_key();
}

std::optional<Bytes> SecurityModel::get_encryption_key() const
{
    const KeyLookup lookup = provider_->cached_secret();
    if (lookup.status == KeyLookup::Status::NoEntry)
        return std::nullopt;
    if (lookup.status == KeyLookup::Status::Error)
        throw SecurityError(lookup.error.empty() ? std::string("The credential store is not available") : lookup.error);
    Bytes key;
    if (!EncryptionManager::decode_key(lookup.secret, key))
        throw SecurityError("The encryption key in the credential store is not valid");
    return key;
}

void SecurityModel::save_encryption_key(std::string_view key) const
{
    std::string text = Base64Utils::encode(key);
    const Status r = provider_->write_secret(text);
    OPENSSL_cleanse(text.data(), text.size());
    if (!r)
        throw SecurityError(r.message().empty() ? std::string("The credential store refused the key") : r.message());
}

KeySetupResult SecurityModel::ensure_encryption_key() const
{
    const KeyLookup lookup = provider_->cached_secret();
    switch (lookup.status) {
        case KeyLookup::Status::Found: {
            Bytes key;
            const bool usable = EncryptionManager::decode_key(lookup.secret, key);
            if (!key.empty())
                OPENSSL_cleanse(key.data(), key.size());
            if (usable)
                return {KeySetupResult::Status::Existing, {}};
            const std::string error = "the credential store holds an encryption key that is not valid";
            qCCritical(lc, "Encryption key set-up failed: %s; no new key is made", error.c_str());
            return {KeySetupResult::Status::Failed, error};
        }
        case KeyLookup::Status::NoEntry:
            break;
        case KeyLookup::Status::Error:
        default: {
            const std::string error =
                lookup.error.empty() ? std::string("the credential store is not available") : lookup.error;
            qCCritical(lc, "Encryption key set-up failed: cannot read the credential store (%s); no new key is made",
                       error.c_str());
            return {KeySetupResult::Status::Failed, error};
        }
    }
    try {
        Bytes key = generate_encryption_key();
        save_encryption_key(key);
        OPENSSL_cleanse(key.data(), key.size());
    } catch (const std::exception& e) {
        qCCritical(lc, "Encryption key set-up failed: cannot store a new key (%s)", e.what());
        return {KeySetupResult::Status::Failed, e.what()};
    }
    qCInfo(lc, "A new local encryption key was created");
    return {KeySetupResult::Status::Created, {}};
}

std::optional<Json> SecurityModel::encrypt_field(PlainValue value) const
{
    ScratchGuard guard;
    const std::optional<std::string_view> plaintext = plaintext_of(value, t_scratch.plaintext);
    if (!plaintext)
        return std::nullopt;
    if (!manager_.encrypt_data_to(t_scratch.blob, *plaintext, method_))
        throw SecurityError("Error encrypting data");
    return EncryptedEnvelope::make(t_scratch.blob, method_);
}

std::optional<EncryptedBlob> SecurityModel::encrypt_field(PlainValue value, ReturnBytes) const
{
    ScratchGuard guard;
    const std::optional<std::string_view> plaintext = plaintext_of(value, t_scratch.plaintext);
    if (!plaintext)
        return std::nullopt;
    EncryptedBlob blob;
    if (!manager_.encrypt_data_to(blob, *plaintext, method_))
        return std::nullopt;
    return blob;
}

std::optional<Json> SecurityModel::decrypt_blob(std::string_view blob) const
{
    if (!manager_.decrypt_data_to(t_scratch.plaintext, blob, method_))
        return std::nullopt;
    std::optional<Json> value = read_back(t_scratch.plaintext);
    if (!value)
        throw SecurityError("The decrypted value is not UTF-8 text");
    return value;
}

std::optional<Json> SecurityModel::decrypt_field(const Json& envelope) const
{
    ScratchGuard guard;
    const std::string* data =
        EncryptedEnvelope::is_envelope(envelope) ? EncryptedEnvelope::data_text(envelope) : nullptr;
    if (!data) {
        manager_.get_handler(method_);  // the key is needed whatever the input
        return std::nullopt;
    }
    if (!Base64Utils::decode_to(t_scratch.blob, *data))
        throw SecurityError("The encrypted value's data is not valid Base64");
    return decrypt_blob(t_scratch.blob);
}

std::optional<Json> SecurityModel::decrypt_field(ByteView blob) const
{
    ScratchGuard guard;
    return decrypt_blob(blob.data);
}

std::optional<std::string> SecurityModel::decrypt_hex_field(std::string_view hex) const
{
    ScratchGuard guard;
    if (!hex_decode(hex, t_scratch.blob))
        return std::nullopt;
    if (!manager_.decrypt_data_to(t_scratch.plaintext, t_scratch.blob, method_))
        return std::nullopt;
    std::optional<Json> value = read_back(t_scratch.plaintext);
    if (!value || !value->is_string())
        return std::nullopt;
    return std::move(value->get_ref<std::string&>());
}

std::string SecurityModel::to_hex(std::string_view blob)
{
    std::string out;
    Utf8Utils::append_hex(out, blob);
    return out;
}

Json& SecurityModel::encrypt_fields(Json& record, const FieldTable& table) const
{
    for (const FieldSpec& field : table) {
        Json* value = JsonUtils::find(record, field.name);
        if (!value)
            continue;
        if (!field.sub_keys) {
            if (value->is_object()) {
                for (auto& member : value->get_ref<Json::object_t&>())
                    if (auto envelope = encrypt_field(member.second))
                        member.second = std::move(*envelope);
            } else if (auto envelope = encrypt_field(*value)) {
                *value = std::move(*envelope);
            }
            continue;
        }
        if (!value->is_object())
            throw SecurityError("The member " + field.name + " is not a mapping");
        for (const std::string& sub_key : *field.sub_keys) {
            if (Json* sub = JsonUtils::find(*value, sub_key)) {
                if (auto envelope = encrypt_field(*sub))
                    *sub = std::move(*envelope);
            } else {
                (*value)[sub_key] = *encrypt_field(PlainValue::text({}));
            }
        }
    }
    return record;
}

Json& SecurityModel::decrypt_fields(Json& record, const FieldTable& table, std::vector<std::string>* failed) const
{
    auto decrypt_in_place = [this, failed](Json& v, const std::string& name) {
        std::optional<Json> plain = decrypt_field(v);
        if (!plain && failed)
            failed->push_back(name);
        v = plain ? std::move(*plain) : Json(nullptr);
    };
    for (const FieldSpec& field : table) {
        Json* value = JsonUtils::find(record, field.name);
        if (!value)
            continue;
        if (!field.sub_keys) {
            if (EncryptedEnvelope::is_envelope(*value)) {
                decrypt_in_place(*value, field.name);
            } else if (value->is_object()) {
                for (auto& member : value->get_ref<Json::object_t&>())
                    if (EncryptedEnvelope::is_envelope(member.second))
                        decrypt_in_place(member.second, field.name + "." + member.first);
            }
            continue;
        }
        for (const std::string& sub_key : *field.sub_keys) {
            Json* sub = JsonUtils::find(*value, sub_key);
            if (sub && EncryptedEnvelope::is_envelope(*sub))
                decrypt_in_place(*sub, field.name + "." + sub_key);
        }
    }
    return record;
}

Json SecurityModel::decrypt_document(const Json& envelope) const
{
    ScratchGuard guard;
    manager_.get_handler(method_);  // no key, no document: that error first
    const std::string* data =
        EncryptedEnvelope::is_envelope(envelope) ? EncryptedEnvelope::data_text(envelope) : nullptr;
    if (!data)
        throw SecurityError("The document is not an encrypted envelope");
    if (!Base64Utils::decode_to(t_scratch.blob, *data))
        throw SecurityError("The encrypted document's data is not valid Base64");
    if (!manager_.decrypt_data_to(t_scratch.plaintext, t_scratch.blob, method_))
        throw SecurityError("The document cannot be decrypted with the current key");
    std::string error;
    std::optional<Json> parsed = JsonUtils::parse(t_scratch.plaintext, &error);
    if (!parsed)
        throw SecurityError("The decrypted document is not valid JSON: " + error);
    return std::move(*parsed);
}

std::optional<EncryptedBlob> SecurityModel::encrypt_file(const std::filesystem::path& file_path, ByteView content) const
{
    return manager_.encrypt_file(&file_path, content.data, method_);
}

std::optional<EncryptedBlob> SecurityModel::encrypt_file(ByteView content) const
{
    return manager_.encrypt_file(nullptr, content.data, method_);
}

std::optional<Bytes> SecurityModel::decrypt_file(const std::filesystem::path& file_path, ByteView content) const
{
    return manager_.decrypt_file(&file_path, content.data, method_);
}

std::optional<Bytes> SecurityModel::decrypt_file(ByteView content) const
{
    return manager_.decrypt_file(nullptr, content.data, method_);
}

Result<Bytes> SecurityModel::decrypt_content(ByteView content) const
{
    try {
        if (std::optional<Bytes> plain = decrypt_file(content))
            return std::move(*plain);
    } catch (const SecurityError& e) {
        return Result<Bytes>::failure(std::string(KEY_UNAVAILABLE), e.what());
    }
    return Result<Bytes>::failure(std::string(NOT_DECIPHERED), "The data does not decipher with the current key");
}

bool SecurityModel::is_encrypted(ByteView data) const
{
    return manager_.is_encrypted(data.data, method_);
}

bool SecurityModel::is_encrypted(const std::filesystem::path& file_path) const
{
    Bytes bytes;
    std::string error;
    if (!EncryptionManager::read_file(file_path, bytes, error))
        return false;
    return manager_.is_encrypted(bytes, method_);
}

}  // namespace merovan
