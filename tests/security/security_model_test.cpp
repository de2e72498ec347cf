#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>

#include "tests/support/log_capture.h"
#include "tests/support/result_checks.h"
#include "tests/support/temp_dir.h"
#include "merovan/models/crypto/encrypted_envelope.h"
#include "merovan/models/crypto/aes_gcm_encryption_handler.h"
#include "merovan/models/crypto/security_model.h"
#include "merovan/utils/base/base64_utils.h"
#include "merovan/models/crypto/in_memory_key_provider.h"

using merovan::test::failure_code;
using merovan::test::LogCapture;
using merovan::test::ok_value;
using merovan::test::succeeded;
using merovan::test::write_file;

using namespace merovan;

namespace {

std::shared_ptr<InMemoryKeyProvider> provider_with_new_key()
{
    return std::make_shared<InMemoryKeyProvider>(Base64Utils::encode(ok_value(AESGCMEncryptionHandler::random_key())));
}

Json parse(const std::string& text)
{
    auto v = JsonUtils::parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v.value_or(Json());
}

std::string blob_of(const Json& envelope)
{
    std::string blob;
    EXPECT_TRUE(Base64Utils::decode_to(blob, envelope.at("data").get<std::string>()));
    return blob;
}

// "YYYY-MM-DDTHH:MM:SS" with an optional ".ffffff".
bool is_local_timestamp(const std::string& s)
{
    const std::string shape = "dddd-dd-ddTdd:dd:dd";
    if (s.size() != shape.size() && s.size() != shape.size() + 7)
        return false;
    const std::string full = s.size() == shape.size() ? shape : shape + ".dddddd";
    for (std::size_t i = 0; i < s.size(); ++i)
        if (full[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != full[i])
            return false;
    return true;
}

constexpr const char* kDiagnostic = "Decryption failed: Invalid authentication tag or not encrypted\n";

class SecurityModelTest : public ::testing::Test {
protected:
    std::shared_ptr<InMemoryKeyProvider> provider = provider_with_new_key();
    SecurityModel sm{provider};
    std::shared_ptr<InMemoryKeyProvider> other_provider = provider_with_new_key();
    SecurityModel other{other_provider};

    // The plaintext that was encrypted for `value`.
    std::string plaintext_of(const Json& value)
    {
        auto blob = ok_value(sm.encrypt_field(value, return_bytes));
        EXPECT_TRUE(blob.has_value());
        auto plain = ok_value(sm.decrypt_file(ByteView(blob.value_or(""))));
        EXPECT_TRUE(plain.has_value());
        return plain.value_or("");
    }
};

TEST_F(SecurityModelTest, EnvelopeHasItsMembersInOrderAndEachEncryptionIsNew)
{
    const Json value = parse(R"({"nombre":"Ana","nrc":"1234567"})");
    const auto first = ok_value(sm.encrypt_field(value));
    const auto second = ok_value(sm.encrypt_field(value));
    ASSERT_TRUE(first && second);

    std::vector<std::string> names;
    for (auto& m : first->items())
        names.push_back(m.key());
    EXPECT_EQ(names, (std::vector<std::string>{"version", "method", "encrypted_at", "data"}));
    EXPECT_EQ(first->at("version"), "1.0");
    EXPECT_EQ(first->at("method"), "AES-256-GCM");
    EXPECT_TRUE(is_local_timestamp(first->at("encrypted_at").get<std::string>()));
    EXPECT_NE(first->at("data"), second->at("data"));
    EXPECT_EQ(ok_value(sm.decrypt_field(*first)), value);
    EXPECT_EQ(ok_value(sm.decrypt_field(*second)), value);
}

TEST_F(SecurityModelTest, TimestampLeavesOutAZeroFraction)
{
    using namespace std::chrono;
    const system_clock::time_point whole{seconds(1772370309)};
    const std::string a = EncryptedEnvelope::format_timestamp(whole);
    const std::string b = EncryptedEnvelope::format_timestamp(whole + microseconds(123456));
    const std::string c = EncryptedEnvelope::format_timestamp(whole + microseconds(42));
    EXPECT_TRUE(is_local_timestamp(a) && a.size() == 19) << a;
    EXPECT_TRUE(is_local_timestamp(b)) << b;
    EXPECT_EQ(b, a + ".123456");
    EXPECT_EQ(c, a + ".000042");
}

TEST_F(SecurityModelTest, ValuesReadBackAsJsonWhenTheyParse)
{
    const BigInt big = *BigInt::from_string("340282366920938463463374607431768211455123");
    struct Case {
        Json given;
        Json expected;
    } cases[] = {
        {Json("hola"), Json("hola")},
        {Json(""), Json("")},
        {Json("123"), Json(123)},
        {Json(0), Json(0)},
        {Json(-17), Json(-17)},
        {Json("0123"), Json("0123")},  // not JSON: a document number keeps its zero
        {Json("true"), Json(true)},
        {Json("\"quoted\""), Json("quoted")},
        {Json("null"), Json(nullptr)},
        {Json("71234567"), Json(71234567)},
        {parse(R"({"b":1,"a":[1,2.5,100.0,{"x":null}],"t":"ñandú"})"),
         parse(R"({"b":1,"a":[1,2.5,100.0,{"x":null}],"t":"ñandú"})")},
        {parse("[]"), parse("[]")},
        {JsonUtils::make_big_int(big), JsonUtils::make_big_int(big)},
        {parse(R"({"id":340282366920938463463374607431768211455123})"),
         parse(R"({"id":340282366920938463463374607431768211455123})")},
    };
    for (const auto& c : cases) {
        const auto envelope = ok_value(sm.encrypt_field(c.given));
        ASSERT_TRUE(envelope) << c.given.dump();
        const auto back = ok_value(sm.decrypt_field(*envelope));
        ASSERT_TRUE(back) << c.given.dump();
        // Compare written forms: they tell 100.0 from 100 and keep big integers' digits.
        EXPECT_EQ(JsonUtils::dump(*back, JsonUtils::Form::Compact),
                  JsonUtils::dump(c.expected, JsonUtils::Form::Compact))
            << c.given.dump();
        EXPECT_EQ(*back, c.expected) << c.given.dump();  // and the kind: text "1" is not number 1
    }
    // Big integers stay exact, not doubles.
    const auto big_envelope = ok_value(sm.encrypt_field(parse(R"({"id":340282366920938463463374607431768211455123})")));
    ASSERT_TRUE(big_envelope);
    auto back = ok_value(sm.decrypt_field(*big_envelope));
    ASSERT_TRUE(back);
    EXPECT_TRUE(JsonUtils::is_big_int(back->at("id")));
    EXPECT_EQ(JsonUtils::to_big_int(back->at("id")), big);
}

TEST_F(SecurityModelTest, PlaintextForms)
{
    EXPECT_EQ(plaintext_of(parse(R"({"a":"ñ"})")), R"({"a":"\u00f1"})");
    EXPECT_EQ(plaintext_of(parse(R"({"z":1,"a":[true,null,100.0,0.1],"e":"😀"})")),
              R"({"z":1,"a":[true,null,100.0,0.1],"e":"\ud83d\ude00"})");
    EXPECT_EQ(plaintext_of(Json("ñ")), "ñ");  // text: its UTF-8 bytes
    EXPECT_EQ(plaintext_of(Json(42)), "42");
    EXPECT_EQ(plaintext_of(Json(std::uint64_t{18446744073709551615ULL})), "18446744073709551615");
    EXPECT_EQ(plaintext_of(JsonUtils::make_big_int(*BigInt::from_string("123456789012345678901234567890"))),
              "123456789012345678901234567890");

    const std::string raw("\x00\xff\x01 bytes", 9);
    auto blob = ok_value(sm.encrypt_field(ByteView(raw), return_bytes));
    ASSERT_TRUE(blob);
    EXPECT_EQ(blob->size(), raw.size() + 28);
    EXPECT_EQ(ok_value(sm.decrypt_file(ByteView(*blob))), raw);

    auto text_blob = ok_value(sm.encrypt_field(PlainValue::text("abc"), return_bytes));
    ASSERT_TRUE(text_blob);
    EXPECT_EQ(ok_value(sm.decrypt_field(ByteView(*text_blob))), Json("abc"));
}

TEST_F(SecurityModelTest, EmptyTextGivesATwentyEightByteBlob)
{
    const auto envelope = ok_value(sm.encrypt_field(Json("")));
    ASSERT_TRUE(envelope);
    EXPECT_EQ(blob_of(*envelope).size(), 28u);
    EXPECT_EQ(ok_value(sm.decrypt_field(*envelope)), Json(""));
}

TEST(SecurityModelNoKey, NothingGivesNothingWithoutReadingTheKey)
{
    auto empty_store = std::make_shared<InMemoryKeyProvider>();
    SecurityModel sm(empty_store);
    EXPECT_EQ(ok_value(sm.encrypt_field(Json(nullptr))), std::nullopt);
    EXPECT_EQ(ok_value(sm.encrypt_field(std::nullopt)), std::nullopt);
    EXPECT_EQ(ok_value(sm.encrypt_field(Json(nullptr), return_bytes)), std::nullopt);
    EXPECT_FALSE(ok_value(sm.is_encrypted(ByteView(std::string(28, '\0')))));
    EXPECT_FALSE(ok_value(sm.is_encrypted(ByteView(std::string(27, 'x')))));
    EXPECT_EQ(empty_store->read_count(), 0);
}

TEST(SecurityModelNoKey, OperationsThatNeedTheKeyFail)
{
    auto empty_store = std::make_shared<InMemoryKeyProvider>();
    SecurityModel sm(empty_store);
    EXPECT_EQ(ok_value(sm.get_encryption_key()), std::nullopt);
    const std::string no_key(CryptoCode::KEY_UNAVAILABLE);
    EXPECT_EQ(failure_code(sm.encrypt_field(Json("x"))), no_key);
    EXPECT_EQ(failure_code(sm.decrypt_field(Json("not an envelope"))), no_key);  // the key is read whatever the input
    EXPECT_EQ(failure_code(sm.decrypt_file(ByteView(std::string(40, 'x')))), no_key);
    EXPECT_EQ(failure_code(sm.is_encrypted(ByteView("0123456789abcdefghijklmnopqrstuvwxyz"))), no_key);

    auto broken_store = std::make_shared<InMemoryKeyProvider>();
    broken_store->set_failure("The name org.freedesktop.secrets was not provided");
    SecurityModel broken(broken_store);
    const auto refused = broken.encrypt_field(Json("x"));
    EXPECT_EQ(failure_code(refused), no_key);
    EXPECT_EQ(refused.message(), "The name org.freedesktop.secrets was not provided");
    EXPECT_EQ(failure_code(broken.get_encryption_key()), no_key);
    const Status not_saved = broken.save_encryption_key(std::string(32, 'k'));
    EXPECT_EQ(failure_code(not_saved), CryptoCode::STORE_REFUSED);
    EXPECT_EQ(not_saved.message(), "The name org.freedesktop.secrets was not provided");

    SecurityModel garbage(std::make_shared<InMemoryKeyProvider>("not a key"));
    EXPECT_EQ(failure_code(garbage.encrypt_field(Json("x"))), no_key);

    SecurityModel unknown(std::make_shared<InMemoryKeyProvider>(Base64Utils::encode(std::string(32, 'k'))), "DES");
    const auto unsupported = unknown.encrypt_field(Json("x"));
    EXPECT_EQ(failure_code(unsupported), CryptoCode::UNSUPPORTED_METHOD);
    EXPECT_EQ(unsupported.message(), "Unsupported encryption method: DES");
}

TEST_F(SecurityModelTest, RefusedValues)
{
    EXPECT_EQ(failure_code(sm.encrypt_field(Json(true))), CryptoCode::REFUSED_KIND);
    EXPECT_EQ(failure_code(sm.encrypt_field(Json(1.5))), CryptoCode::REFUSED_KIND);
    EXPECT_EQ(failure_code(sm.encrypt_field(Json(1.5), return_bytes)), CryptoCode::REFUSED_KIND);

    LogCapture log;
    Json dte = parse(R"({"identificacion":{"codigoGeneracion":"0A1B2C3D-0000-4000-8000-000000000001"}})");
    dte["nombre"] = std::string("bad \xff byte");
    const auto refused = sm.encrypt_field(dte);
    EXPECT_EQ(failure_code(refused), CryptoCode::REFUSED_KIND);
    EXPECT_EQ(refused.message().rfind("Unable to serialize data to JSON for encryption: ", 0), 0u) << refused.message();
    const auto errors = log.of(QtCriticalMsg, "security_model");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].message.rfind("Encryption error: 0A1B2C3D-0000-4000-8000-000000000001 ", 0), 0u)
        << errors[0].message;
}

TEST_F(SecurityModelTest, DataThatDoesNotAuthenticateGivesNothing)
{
    const auto envelope = ok_value(other.encrypt_field(Json("secreto")));
    ASSERT_TRUE(envelope);
    auto blob = blob_of(*envelope);
    std::string changed = ok_value(sm.encrypt_field(Json("secreto"), return_bytes)).value_or(std::string(40, 'x'));
    changed[14] ^= 0x01;

    testing::internal::CaptureStdout();
    EXPECT_EQ(ok_value(sm.decrypt_field(*envelope)), std::nullopt);
    const std::string printed = testing::internal::GetCapturedStdout();
    // One line per failed value, even with the key re-read, and nothing of the data.
    EXPECT_EQ(printed, kDiagnostic);

    EXPECT_EQ(ok_value(sm.decrypt_field(ByteView(blob))), std::nullopt);
    EXPECT_EQ(ok_value(sm.decrypt_field(ByteView(changed))), std::nullopt);
    EXPECT_EQ(ok_value(sm.decrypt_field(ByteView("short"))), std::nullopt);
    EXPECT_EQ(ok_value(sm.decrypt_file(ByteView(blob))), std::nullopt);
    EXPECT_EQ(failure_code(sm.decrypt_document(*envelope)), CryptoCode::NOT_DECIPHERED);
    EXPECT_EQ(failure_code(sm.decrypt_content(ByteView(blob))), CryptoCode::NOT_DECIPHERED);

    // Not an envelope, or one without usable data: nothing.
    EXPECT_EQ(ok_value(sm.decrypt_field(Json("plain"))), std::nullopt);
    EXPECT_EQ(ok_value(sm.decrypt_field(parse(R"({"version":"1.0"})"))), std::nullopt);
    EXPECT_EQ(ok_value(sm.decrypt_field(parse(R"({"data":""})"))), std::nullopt);
    // Broken Base64 and plaintext that is not UTF-8 are errors.
    EXPECT_EQ(failure_code(sm.decrypt_field(parse(R"({"data":"***"})"))), CryptoCode::INVALID_DATA);
    const auto latin1 = ok_value(sm.encrypt_field(ByteView("caf\xe9"), return_bytes));
    ASSERT_TRUE(latin1);
    EXPECT_EQ(failure_code(sm.decrypt_field(ByteView(*latin1))), CryptoCode::INVALID_DATA);
    EXPECT_EQ(ok_value(sm.decrypt_hex_field(SecurityModel::to_hex(*latin1))), std::nullopt);
}

TEST_F(SecurityModelTest, IsEncrypted)
{
    const auto blob = ok_value(sm.encrypt_field(Json("x"), return_bytes));
    const auto foreign = ok_value(other.encrypt_field(Json("x"), return_bytes));
    ASSERT_TRUE(blob && foreign);
    EXPECT_TRUE(ok_value(sm.is_encrypted(ByteView(*blob))));
    EXPECT_FALSE(ok_value(sm.is_encrypted(ByteView(*foreign))));
    EXPECT_FALSE(ok_value(sm.is_encrypted(ByteView(std::string(28, '\0')))));
    EXPECT_FALSE(ok_value(sm.is_encrypted(ByteView(std::string(blob->data(), 27)))));
    EXPECT_FALSE(ok_value(sm.is_encrypted(ByteView("%PDF-1.7 and the rest of a plain file"))));

    QTemporaryDir dir;
    const std::filesystem::path path = dir.filePath("a.pdf").toStdString();
    write_file(path, *blob);
    EXPECT_TRUE(ok_value(sm.is_encrypted(path)));
    EXPECT_FALSE(ok_value(sm.is_encrypted(std::filesystem::path(dir.filePath("missing.pdf").toStdString()))));
}

TEST_F(SecurityModelTest, HexForm)
{
    const std::string address = "contador@empresa.sv";  // 19 bytes
    const std::string address20 = "contadora@empresa.sv";
    const auto blob = ok_value(sm.encrypt_field(Json(address20), return_bytes));
    ASSERT_TRUE(blob);
    const std::string hex = SecurityModel::to_hex(*blob);
    EXPECT_EQ(hex.size(), 96u);
    EXPECT_TRUE(std::all_of(hex.begin(), hex.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f');
    }));
    EXPECT_EQ(ok_value(sm.decrypt_hex_field(hex)), address20);
    std::string upper = hex;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(ok_value(sm.decrypt_hex_field(upper)), address20);

    // The hex form of a fresh blob of `value` made by `model`.
    auto hex_of = [](const SecurityModel& model, const Json& value) {
        return SecurityModel::to_hex(ok_value(model.encrypt_field(value, return_bytes)).value_or(""));
    };
    EXPECT_EQ(ok_value(sm.decrypt_hex_field("")), std::nullopt);
    EXPECT_EQ(ok_value(sm.decrypt_hex_field("zz")), std::nullopt);
    EXPECT_EQ(ok_value(sm.decrypt_hex_field(hex.substr(1))), std::nullopt);
    EXPECT_EQ(ok_value(sm.decrypt_hex_field(hex_of(other, Json(address)))), std::nullopt);
    // Only text comes back.
    EXPECT_EQ(ok_value(sm.decrypt_hex_field(hex_of(sm, Json("123")))), std::nullopt);
    EXPECT_EQ(ok_value(sm.decrypt_hex_field(hex_of(sm, parse(R"({"a":1})")))), std::nullopt);
}

TEST_F(SecurityModelTest, FieldTables)
{
    const FieldTable table = {
        {"password", std::nullopt},
        {"personal_data", std::nullopt},
        {"font", std::nullopt},  // missing from the record: skipped
        {"security", std::vector<std::string>{"questions", "locked_until", "export_decrypted_downloads"}},
    };
    const Json original = parse(R"({
        "username": "ana",
        "password": "$scrypt$hash",
        "personal_data": {"name": "Ana Núñez", "phone": null, "age": 41},
        "security": {"encryption_method": "AES-256-GCM", "questions": [{"question": "q", "answer": "a"}],
                     "export_decrypted_downloads": 0}
    })");
    Json record = original;
    ASSERT_TRUE(succeeded(sm.encrypt_fields(record, table)));

    EXPECT_EQ(record["username"], "ana");
    EXPECT_TRUE(EncryptedEnvelope::is_envelope(record["password"]));
    EXPECT_TRUE(EncryptedEnvelope::is_envelope(record["personal_data"]["name"]));
    EXPECT_TRUE(EncryptedEnvelope::is_envelope(record["personal_data"]["age"]));
    EXPECT_TRUE(record["personal_data"]["phone"].is_null());
    EXPECT_FALSE(record.contains("font"));
    EXPECT_EQ(record["security"]["encryption_method"], "AES-256-GCM");
    EXPECT_TRUE(EncryptedEnvelope::is_envelope(record["security"]["questions"]));
    EXPECT_TRUE(EncryptedEnvelope::is_envelope(record["security"]["export_decrypted_downloads"]));
    ASSERT_TRUE(record["security"].contains("locked_until"));  // a listed sub-key that was missing
    EXPECT_EQ(ok_value(sm.decrypt_field(record["security"]["locked_until"])), Json(""));

    EXPECT_TRUE(succeeded(sm.decrypt_fields(record, table)));
    Json expected = original;
    expected["security"]["locked_until"] = "";
    EXPECT_EQ(record, expected);

    // Plain values stay as they are; envelopes of another key become nothing.
    Json mixed =
        parse(R"({"password": "plain", "personal_data": {"name": "plain"}, "security": {"questions": "plain"}})");
    mixed["personal_data"]["phone"] = ok_value(other.encrypt_field(Json("7777-0000"))).value_or(Json());
    mixed["security"]["locked_until"] = ok_value(other.encrypt_field(Json(""))).value_or(Json());
    testing::internal::CaptureStdout();
    std::vector<std::string> failed;
    EXPECT_TRUE(succeeded(sm.decrypt_fields(mixed, table, &failed)));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(failed, (std::vector<std::string>{"personal_data.phone", "security.locked_until"}));
    EXPECT_EQ(mixed, parse(R"({"password": "plain", "personal_data": {"name": "plain", "phone": null},
                                 "security": {"questions": "plain", "locked_until": null}})"));

    Json not_a_mapping = parse(R"({"security": "plain"})");
    const Status refused = sm.encrypt_fields(not_a_mapping, table);
    EXPECT_EQ(failure_code(refused), CryptoCode::REFUSED_KIND);
    EXPECT_EQ(refused.message(), "The member security is not a mapping");

    // A value that is refused fails the whole record.
    Json with_fraction = parse(R"({"password": 1.5})");
    EXPECT_EQ(failure_code(sm.encrypt_fields(with_fraction, table)), CryptoCode::REFUSED_KIND);
    SecurityModel no_key(std::make_shared<InMemoryKeyProvider>());
    Json sealed = original;
    ASSERT_TRUE(succeeded(sm.encrypt_fields(sealed, table)));
    EXPECT_EQ(failure_code(no_key.decrypt_fields(sealed, table)), CryptoCode::KEY_UNAVAILABLE);
}

TEST_F(SecurityModelTest, Documents)
{
    const Json dte = parse(R"({"identificacion":{"version":3,"codigoGeneracion":"X"},"resumen":{"totalPagar":113.0}})");
    auto envelope_of = [this](const Json& value) { return ok_value(sm.encrypt_field(value)).value_or(Json()); };
    EXPECT_EQ(ok_value(sm.decrypt_document(envelope_of(dte))), dte);
    EXPECT_EQ(ok_value(sm.decrypt_document(envelope_of(Json("123")))), Json(123));
    EXPECT_EQ(failure_code(sm.decrypt_document(envelope_of(Json("not json")))), CryptoCode::INVALID_DATA);
    EXPECT_EQ(failure_code(sm.decrypt_document(Json("plain"))), CryptoCode::INVALID_DATA);
    EXPECT_EQ(failure_code(sm.decrypt_document(parse(R"({"data":"***"})"))), CryptoCode::INVALID_DATA);
    // No key, no document: that failure first, whatever the input.
    SecurityModel no_key(std::make_shared<InMemoryKeyProvider>());
    EXPECT_EQ(failure_code(no_key.decrypt_document(Json("plain"))), CryptoCode::KEY_UNAVAILABLE);
}

TEST_F(SecurityModelTest, Files)
{
    QTemporaryDir dir;
    const std::filesystem::path plain_path = dir.filePath("dte.json").toStdString();
    const std::filesystem::path missing = dir.filePath("01/none.json").toStdString();
    const std::string content = R"({"identificacion":{}})";
    write_file(plain_path, content);

    const auto blob = ok_value(sm.encrypt_file(plain_path));
    ASSERT_TRUE(blob);
    EXPECT_EQ(blob->size(), content.size() + 28);
    EXPECT_EQ(ok_value(sm.decrypt_file(ByteView(*blob))), content);

    const std::filesystem::path enc_path = dir.filePath("dte.enc").toStdString();
    write_file(enc_path, *blob);
    EXPECT_EQ(ok_value(sm.decrypt_file(enc_path)), content);
    // Non-empty content wins over the path.
    const auto given = ok_value(sm.encrypt_file(missing, ByteView("given")));
    ASSERT_TRUE(given);
    EXPECT_EQ(ok_value(sm.decrypt_file(ByteView(*given))), "given");
    EXPECT_EQ(ok_value(sm.decrypt_file(missing, ByteView(*blob))), content);
    EXPECT_EQ(ok_value(sm.decrypt_content(ByteView(*blob))), content);

    const auto not_there = sm.encrypt_file(missing);
    EXPECT_EQ(failure_code(not_there), CryptoCode::MISSING_FILE);
    EXPECT_EQ(not_there.message(), "The file " + missing.string() + " does not exist.");

    LogCapture log;
    EXPECT_EQ(ok_value(sm.decrypt_file(missing)), std::nullopt);
    auto errors = log.of(QtCriticalMsg, "encryption_manager");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].message, "Error decrypting file: The file .../01/none.json does not exist.");

    // Without a key the file road logs and gives nothing.
    SecurityModel no_key(std::make_shared<InMemoryKeyProvider>());
    EXPECT_EQ(ok_value(no_key.decrypt_file(enc_path)), std::nullopt);
    EXPECT_EQ(log.of(QtCriticalMsg, "encryption_manager").size(), 2u);
    // The checked form of the content road says why.
    const auto without_key = no_key.decrypt_content(ByteView(*blob));
    EXPECT_EQ(failure_code(without_key), CryptoCode::KEY_UNAVAILABLE);
    EXPECT_EQ(without_key.message(), "Encryption key not found in the credential store");

    // A plain file is not decrypted: nothing, and no log line.
    testing::internal::CaptureStdout();
    EXPECT_EQ(ok_value(sm.decrypt_file(plain_path)), std::nullopt);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kDiagnostic);
    EXPECT_EQ(log.of(QtCriticalMsg, "encryption_manager").size(), 2u);
}

}  // namespace
