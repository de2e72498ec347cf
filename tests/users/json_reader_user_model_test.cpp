/*
 * Checks the user model against a real users.json on disk: sign-up, login, profile saves, password
 * resets, recovery answers, the recovery lock, and stores that are damaged or in an earlier form.
 * The tests act through a model, then look at the outcome as the model deciphers it, as the file
 * holds it, or both. The signed-in user lives in the shared context, so a login through one model
 * counts for the next. A test that writes the file itself must clear the store's cache before its
 * next call, or the model may answer from the earlier contents.
 */
#include <gtest/gtest.h>

#include <QDateTime>

#include <functional>
#include <set>

#include "merovan/models/crypto/encrypted_envelope.h"
#include "merovan/models/accounts/json_reader_user_model.h"
#include "merovan/models/crypto/password_hash_utils.h"
#include "merovan/utils/base/utils_model.h"
#include "tests/support/result_checks.h"
#include "tests/support/fake_clock.h"
#include "tests/support/local_store_fixture.h"
#include "tests/support/log_capture.h"
#include "merovan/utils/store/enhanced_document_store.h"

using namespace merovan;
namespace fs = std::filesystem;
using merovan::test::LogCapture;
using merovan::test::read_file;
using merovan::test::write_file;

namespace {

// The password and answers carry blanks and capitals that matter to the hashes: "Clave Segura
// 2024" is hashed as "ClaveSegura2024", with every blank gone, while " Firulais Grande " is hashed
// as "firulais grande", trimmed and lower-cased with the inner blank kept. A test that verifies a
// hash directly must use the changed text.
Json sign_up_record(const std::string& username, const std::string& password = "Clave Segura 2024")
{
    return Json{
        {"username", username},
        {"password", password},
        {"language", "es"},
        {"download_location", "/home/ana/DTE"},
        {"personal_data",
         {{"names", "Ana"}, {"surnames", "López"}, {"email", "ana@example.com"}, {"email_accounts", Json::object()}}},
        {"location", {{"country", "El Salvador"}, {"department", "San Salvador"}}},
        {"documents", Json::array()},
        {"theme", {{"name", "litera"}, {"style", "light"}}},
        {"font", {{"family", "Segoe UI"}, {"size", 11}}},
        {"dte_filters", {{"include_test_environment", 0}, {"enable_detailed_email_logs", false}}},
        {"dte_processing", {{"use_email_date_as_reference", 1}}},
        {"security",
         {{"encryption_method", "AES-256-GCM"},
          {"export_decrypted_downloads", 0},
          {"questions", Json::array({{{"question", "¿Nombre de tu primera mascota?"}, {"answer", " Firulais Grande "}},
                                     {{"question", "¿Ciudad donde naciste?"}, {"answer", "Santa Ana Centro"}}})}}},
        {"onboarding", {{"has_downloaded", false}}},
    };
}

// Each call of model() builds a new object over the fixture's context, so whatever must outlast
// one model has to come from the store or the context. A test can therefore prove that a change
// was stored by asking a second model.
class UserModelTest : public test::LocalStoreTest {
protected:
    JsonReaderUserModel model(bool from_email = false) { return JsonReaderUserModel(context(), text(), from_email); }
    // The model over the same store whose clock the test moves.
    JsonReaderUserModel model_at(const test::FakeClock& clock)
    {
        // Only the copy gets the other clock; the fixture's context keeps its own. The model reads
        // the time through this pointer when it needs it, so the clock has to outlive the model,
        // and moving it later takes effect without building a new one.
        ModelContext timed = context();
        timed.clock = &clock;
        return JsonReaderUserModel(timed, text());
    }
    // A record as installations before the hashes stored it: the password
    // and the answers enciphered as their plain texts.
    void store_earlier_form(const std::string& username, const std::string& password)
    {
        Json record = sign_up_record(username, password);
        // The password is stored here without blanks, and the answers trimmed but with their
        // capitals, so a later check has to lower-case the stored answer as well as the typed one.
        record["password"] = UtilsModel::sanitize_string(password);
        record["security"]["questions"][0]["answer"] = "Firulais Grande";
        record["security"]["questions"][1]["answer"] = "Santa Ana Centro";
        // The sign-up record lacks these two members, and sign-up stores them as empty texts. They
        // are set here so that this record has them too.
        record["security"]["locked_until"] = "";
        record["security"]["recovery_attempts"] = "";
        ASSERT_TRUE(test::succeeded(
            SecurityModel(context().keys()).encrypt_fields(record, JsonReaderUserModel::SENSITIVE_FIELDS)));
        // register_user would hash the texts, so the record goes straight into the table, under
        // the key the model looks for: the user id, derived from the name, as text.
        ASSERT_TRUE(EnhancedDocumentStore(data_path() / "users.json")
                        .table("_default")
                        .insert(JsonReaderUserModel::user_id_for(username).to_string(), std::move(record)));
    }
    // A stored (enciphered) member, deciphered.
    Json deciphered_member(const Json& envelope)
    {
        // A failed decipher gives a null value, which none of the tests expects, so it shows up as
        // a failed check. The value comes back as JSON and need not be a text: a password of
        // digits returns as a number.
        return test::ok_value(SecurityModel(context().keys()).decrypt_field(envelope)).value_or(Json());
    }
    Json stored(const std::string& username)
    {
        // Reads the file and not the model, so sensitive members are still envelopes here. Pass
        // them to deciphered_member to compare their contents.
        return read_json(data_path() /
                         "users.json")["_default"][JsonReaderUserModel::user_id_for(username).to_string()];
    }
};

}  // namespace

// Sign-up is checked from three sides: the raw bytes, the stored document, and the record the
// model gives back. A refused second sign-up must then leave the file byte for byte the same.
TEST_F(UserModelTest, SignUpStoresHashesAndEnciphersTheSensitiveMembers)
{
    auto users = model();
    const auto result = users.register_user(sign_up_record("ana"));
    ASSERT_TRUE(result.is_ok());
    EXPECT_EQ(result.message(), "Usuario registrado con éxito");

    // At rest: nothing readable but the plain members.
    const std::string raw = read_file(data_path() / "users.json");
    // The list includes the hash prefix: the password hash is itself enciphered, so not even the
    // kind of hash can be read from the file.
    for (const char* secret :
         {"Clave", "Segura", "Firulais", "mascota", "López", "ana@example.com", "Segoe", "$scrypt$"})
        EXPECT_EQ(raw.find(secret), std::string::npos) << secret;
    const Json doc = stored("ana");
    EXPECT_EQ(doc["username"], "ana");
    EXPECT_EQ(doc["dte_filters"]["include_test_environment"], 0);
    EXPECT_EQ(doc["security"]["encryption_method"], "AES-256-GCM");
    // Enciphering works at different depths: personal_data keeps its shape and holds an envelope
    // at names, while the documents array becomes one envelope as a whole.
    EXPECT_TRUE(EncryptedEnvelope::is_envelope(doc["password"]));
    EXPECT_TRUE(EncryptedEnvelope::is_envelope(doc["personal_data"]["names"]));
    EXPECT_TRUE(EncryptedEnvelope::is_envelope(doc["documents"]));
    EXPECT_TRUE(EncryptedEnvelope::is_envelope(doc["font"]["size"]));
    // locked_until and recovery_attempts were not in the sign-up record. The model adds them as
    // empty texts, so even an account that was never locked holds envelopes there.
    for (const char* member : {"questions", "locked_until", "recovery_attempts", "export_decrypted_downloads"})
        EXPECT_TRUE(EncryptedEnvelope::is_envelope(doc["security"][member])) << member;

    // Read back: deciphered, with the password and answers as hashes only.
    const Json user = users.get_user_by_username("ana");
    EXPECT_EQ(user["personal_data"]["surnames"], "López");
    EXPECT_EQ(user["font"]["size"], 11);
    EXPECT_EQ(user["documents"], Json::array());
    EXPECT_EQ(user["security"]["export_decrypted_downloads"], 0);
    EXPECT_EQ(user["security"]["locked_until"], "");
    EXPECT_EQ(user["security"]["recovery_attempts"], "");
    const std::string password = user["password"].get<std::string>();
    EXPECT_TRUE(PasswordHashUtils::verify("ClaveSegura2024", password));  // the sanitised text
    const std::string answer = user["security"]["questions"][0]["answer"].get<std::string>();
    // Answers differ from passwords in their blanks: only the outer ones go, so the text to verify
    // keeps the one between the words.
    EXPECT_TRUE(PasswordHashUtils::verify("firulais grande", answer));
    EXPECT_EQ(user["security"]["questions"][0]["question"], "¿Nombre de tu primera mascota?");

    // A taken name is refused and nothing is written.
    const std::string before = read_file(data_path() / "users.json");
    const auto again = users.register_user(sign_up_record("ana", "Otra Clave 99"));
    EXPECT_FALSE(again.is_ok());
    EXPECT_EQ(again.message(), "El usuario ya existe.");
    EXPECT_EQ(read_file(data_path() / "users.json"), before);
    // Names differ by case: another user. A truth value for the plain-downloads flag is stored as 1.
    Json other = sign_up_record("Ana");
    other["security"]["export_decrypted_downloads"] = true;
    EXPECT_TRUE(users.register_user(other).is_ok());
    EXPECT_EQ(users.get_user_by_username("Ana")["security"]["export_decrypted_downloads"], 1);
    // An id that no record has gives an empty record rather than an error.
    EXPECT_TRUE(users.get_user(BigInt(12345)).empty());
}

// Runs a table of logins against one stored user. Success must set the same user in the result,
// the shared context and the model; failure must give no record and leave nobody signed in.
TEST_F(UserModelTest, LoginComparesTheSanitisedPasswordAndSetsTheSessionUser)
{
    ASSERT_TRUE(model().register_user(sign_up_record("ana")).is_ok());
    struct Case {
        const char* username;
        const char* password;
        bool ok;
    } cases[] = {
        {"ana", "ClaveSegura2024", true},
        {"ana", " Clave  Segura\t2024 ", true},  // blanks inside the typed password do not count
        {"ana ", "ClaveSegura2024", false},      // the name is taken as typed
        {"Ana", "ClaveSegura2024", false},
        {"ana", "claveSegura2024", false},
        {"nadie", "ClaveSegura2024", false},
        {"ana", "", false},
    };
    for (const Case& c : cases) {
        // Signs out before each case, since the user set by an earlier successful login would
        // otherwise still be in the context when a refused one is checked.
        sign_in(std::nullopt);
        auto users = model();
        const auto result = users.authenticate_user(c.username, c.password);
        EXPECT_EQ(result.ok, c.ok) << c.username << "/" << c.password;
        if (c.ok) {
            EXPECT_EQ(result.message, "Autenticación exitosa");
            // Fatal on purpose of safety in the lines below, which dereference user_id.
            ASSERT_TRUE(result.record && result.user_id);
            EXPECT_EQ(*result.user_id, JsonReaderUserModel::user_id_for("ana"));
            EXPECT_EQ(context().user_id(), result.user_id);
            EXPECT_EQ(users.user_id(), result.user_id);
        } else {
            EXPECT_EQ(result.message, "Usuario o contraseña inválidos");  // the same text for both failures
            EXPECT_FALSE(result.record);
            EXPECT_FALSE(context().user_id());
        }
    }
}

// Sign-up leaves the interval out and the first successful login adds it, so a login can write to
// the store. The default must show in both the returned record and the file, beside the members
// already in dte_processing.
TEST_F(UserModelTest, TheFirstLoginStoresTheDefaultQueryInterval)
{
    ASSERT_TRUE(model().register_user(sign_up_record("ana")).is_ok());
    EXPECT_FALSE(stored("ana")["dte_processing"].contains("query_interval_range"));
    const auto result = model().authenticate_user("ana", "ClaveSegura2024");
    ASSERT_TRUE(result.ok);
    EXPECT_EQ((*result.record)["dte_processing"]["query_interval_range"], Json::array({5, 10}));
    const Json doc = stored("ana");
    EXPECT_EQ(doc["dte_processing"]["query_interval_range"], Json::array({5, 10}));
    EXPECT_EQ(doc["dte_processing"]["use_email_date_as_reference"], 1);
    // The password stayed as it was: the next login works too.
    EXPECT_TRUE(model().authenticate_user("ana", "ClaveSegura2024").ok);
}

// A profile save takes a whole record that mixes stored hashes with newly typed texts. The model
// must tell them apart: hash a typed text, leave a hash alone, and keep stored members that the
// record does not carry.
TEST_F(UserModelTest, ProfileSavesKeepStoredHashesAndHashNewTexts)
{
    ASSERT_TRUE(model().register_user(sign_up_record("ana")).is_ok());
    auto users = model();
    // update_user saves for the signed-in user and fails when there is none, so the login has to
    // come first.
    ASSERT_TRUE(users.authenticate_user("ana", "ClaveSegura2024").ok);
    // Another writer stored a preference the profile form does not build.
    Json preference = users.get_user_by_username("ana");
    preference["dte_preferences"] = {
        {"annexes_predictive_preload_prompt", {{"dont_ask_again", true}, {"auto_apply", false}}}};
    ASSERT_TRUE(users.update_user(preference).is_ok());

    // The profile window hands back what it loaded, hashes included, with one
    // answer retyped and the language changed.
    Json record = users.get_user_by_username("ana");
    // A save that replaced the stored record instead of merging into it would lose this
    // preference, which is read back below.
    record.erase("dte_preferences");
    record["language"] = "en";
    record["security"]["questions"][1]["answer"] = "San Miguel Oriente";
    const auto saved = users.update_user(record);
    ASSERT_TRUE(saved.is_ok());
    EXPECT_EQ(saved.message(), "Usuario actualizado con éxito");

    const Json user = users.get_user_by_username("ana");
    EXPECT_EQ(user["language"], "en");
    EXPECT_EQ(user["dte_preferences"]["annexes_predictive_preload_prompt"]["auto_apply"], false);
    // Fails if the save hashed the loaded hash a second time, as the typed password would then no
    // longer match.
    EXPECT_TRUE(model().authenticate_user("ana", "ClaveSegura2024").ok);
    // This overload checks the record it is given instead of looking up a name. The untouched
    // first answer still matches its old hash; only the retyped second one has changed.
    EXPECT_TRUE(users.check_security_answers(user, {"firulais grande", "SAN MIGUEL ORIENTE"}));
    EXPECT_FALSE(users.check_security_answers(user, {"firulais grande", "Santa Ana Centro"}));

    // Without a signed-in user there is nothing to save into.
    sign_in(std::nullopt);
    EXPECT_FALSE(model().update_user(record).is_ok());
}

// Answers are compared by position after trimming and lower-casing, and there must be as many as
// there are questions: two here, so lists of one and of three are refused even though they begin
// with right answers.
TEST_F(UserModelTest, SecurityAnswersMatchTrimmedAndLowerCasedInOrder)
{
    ASSERT_TRUE(model().register_user(sign_up_record("ana")).is_ok());
    auto users = model();
    struct Case {
        std::vector<std::string> answers;
        bool ok;
    } cases[] = {
        {{"firulais grande", "santa ana centro"}, true},
        {{"  FIRULAIS Grande\t", "Santa Ana Centro "}, true},
        {{"santa ana centro", "firulais grande"}, false},  // order matters
        {{"firulais grande"}, false},                      // one answer per question
        {{"firulais grande", "santa ana centro", "x"}, false},
        {{"firulais", "santa ana centro"}, false},
        {{"firulaisgrande", "santa ana centro"}, false},  // inner blanks count
    };
    // The explicit string_view selects the overload that looks the user up by name.
    for (const Case& c : cases)
        EXPECT_EQ(users.check_security_answers(std::string_view("ana"), c.answers), c.ok) << c.answers[0];
    EXPECT_FALSE(users.check_security_answers(std::string_view("nadie"), {"x"}));
    // Lower-casing covers accented letters and not just ASCII: "Á" becomes "á" and "Ñ" becomes
    // "ñ". The outer blanks go and the inner one stays.
    EXPECT_EQ(JsonReaderUserModel::normalize_security_answer("  ÁRBOL Ñandú "), "árbol ñandú");
}

// A reset goes by user name and takes no old password. The new text is sanitised as at sign-up, so
// "Nueva Clave 77" and "NuevaClave77" both log in afterwards, while the previous password stops
// working.
TEST_F(UserModelTest, PasswordResetStoresANewHashOfTheSanitisedText)
{
    ASSERT_TRUE(model().register_user(sign_up_record("ana")).is_ok());
    auto users = model();
    Json before = stored("ana");
    const auto result = users.update_user_password("ana", "Nueva Clave 77");
    ASSERT_TRUE(result.is_ok());
    EXPECT_EQ(result.message(), "Contraseña actualizada con éxito");
    Json after = stored("ana");
    EXPECT_NE(after["password"], before["password"]);
    // Compares the envelopes and not their contents, so this also checks that the other members
    // were carried over as they were stored.
    EXPECT_EQ(after["personal_data"], before["personal_data"]);

    EXPECT_TRUE(users.authenticate_user("ana", "Nueva Clave 77").ok);
    EXPECT_TRUE(users.authenticate_user("ana", "NuevaClave77").ok);
    EXPECT_FALSE(users.authenticate_user("ana", "ClaveSegura2024").ok);

    const auto unknown = users.update_user_password("nadie", "x");
    EXPECT_FALSE(unknown.is_ok());
    EXPECT_EQ(unknown.message(), "Usuario no encontrado");
    EXPECT_TRUE(users.get_user_by_username("nadie").empty());
}

// The lock runs 30 minutes from the clock's time, is kept in the record as a UTC text, and is
// removed by the first check that finds it over. The steps move a fake clock, so nothing has to
// wait.
TEST_F(UserModelTest, RecoveryLockCountsWholeMinutesAndClearsItselfWhenOver)
{
    ASSERT_TRUE(model().register_user(sign_up_record("ana@example.com")).is_ok());
    test::FakeClock clock(test::FakeClock::at("2025-03-01T10:00:00Z"));
    auto users = model_at(clock);

    LogCapture log;
    ASSERT_TRUE(users.lock_account("ana@example.com"));
    // The log masks the part of the name before the @ to its first and last letter, so "ana" shows
    // as "a*a". The full address must not appear in the log.
    EXPECT_EQ(log.count(QtWarningMsg, "Account 'a*a@example.com' LOCKED until 2025-03-01T10:30:00.000+00:00 (30 min)"),
              1u);
    EXPECT_FALSE(log.contains("ana@example.com"));
    EXPECT_EQ(users.get_user_by_username("ana@example.com")["security"]["locked_until"],
              "2025-03-01T10:30:00.000+00:00");

    // The minutes shown are the whole minutes left plus one. With the lock ending at 1800 s: after
    // 1 s, 1799 s are left, 29 + 1 = 30; after 60 s, 1740 s are left, 29 + 1 = 30; after 61 s,
    // 1739 s are left, 28 + 1 = 29; after 1799 s, 0 + 1 = 1. At exactly 1800 s the lock is over.
    // That step has to come last, because it clears the stored lock.
    const struct {
        int seconds_later;
        bool locked;
        int minutes;
    } steps[] = {{1, true, 30}, {60, true, 30}, {61, true, 29}, {630, true, 20}, {1799, true, 1}, {1800, false, 0}};
    for (const auto& step : steps) {
        clock.set(test::FakeClock::at("2025-03-01T10:00:00Z") + std::chrono::seconds(step.seconds_later));
        const AccountLockState state = users.is_account_locked("ana@example.com");
        EXPECT_EQ(state.locked, step.locked) << step.seconds_later;
        EXPECT_EQ(state.minutes_remaining, step.minutes) << step.seconds_later;
    }
    // The check at 1800 s both emptied the stored time and logged the unlocking; the five checks
    // before it logged none.
    EXPECT_EQ(users.get_user_by_username("ana@example.com")["security"]["locked_until"], "");
    EXPECT_EQ(log.count(QtInfoMsg, "UNLOCKED"), 1u);

    // Unknown users, and lock times that cannot be trusted, are not locked.
    EXPECT_FALSE(users.lock_account("nadie"));
    EXPECT_FALSE(users.unlock_account("nadie"));
    EXPECT_FALSE(users.is_account_locked("nadie").locked);
    // The saves below go to the signed-in user, so a login is needed first.
    ASSERT_TRUE(users.authenticate_user("ana@example.com", "ClaveSegura2024").ok);
    // A time without an offset, a word, and a month 13. The first and last speak of the year 2099,
    // so being unlocked means the text was refused and not that the lock had run out.
    for (const char* bad : {"2099-01-01T00:00:00", "mañana", "2099-13-01T00:00:00+00:00"}) {
        Json record = users.get_user_by_username("ana@example.com");
        record["security"]["locked_until"] = bad;
        ASSERT_TRUE(users.update_user(record).is_ok());
        const AccountLockState state = users.is_account_locked("ana@example.com");
        EXPECT_FALSE(state.locked) << bad;
        EXPECT_EQ(state.minutes_remaining, 0) << bad;
    }
    // A lock written with another offset is honoured.
    Json record = users.get_user_by_username("ana@example.com");
    record["security"]["locked_until"] = "2025-03-01T04:10:00-06:00";  // 10:10 UTC
    ASSERT_TRUE(users.update_user(record).is_ok());
    // The clock goes back to before 10:10 UTC: 570 s are left, and 9 whole minutes plus one make
    // 10.
    clock.set(test::FakeClock::at("2025-03-01T10:00:30Z"));
    EXPECT_EQ(users.is_account_locked("ana@example.com").minutes_remaining, 10);
}

// Logs 51 attempts one minute apart, one more than the record keeps, so exactly the oldest must
// go.
TEST_F(UserModelTest, RecoveryAttemptsKeepTheLastFifty)
{
    ASSERT_TRUE(model().register_user(sign_up_record("ana")).is_ok());
    test::FakeClock clock(test::FakeClock::at("2025-03-01T10:00:00Z"));
    auto users = model_at(clock);
    LogCapture log;
    for (int i = 0; i < 51; ++i) {
        // The clock moves before the write, so attempt i is stamped 10:01 plus i minutes: 10:01
        // for the first and 10:51 for the last.
        clock.advance(std::chrono::seconds(60));
        // Even values of i succeed: from 0 to 50 there are 26 even and 25 odd ones, hence the 25
        // FAILED lines expected below.
        ASSERT_TRUE(users.log_recovery_attempt("ana", i % 2 == 0));
    }
    EXPECT_EQ(log.count(QtInfoMsg, "[SECURITY LOG] 2025-03-01T10:01:00.000+00:00 - Recovery 'ana': SUCCESS"), 1u);
    EXPECT_EQ(log.count(QtInfoMsg, "Recovery 'ana': FAILED"), 25u);

    const Json attempts = users.get_user_by_username("ana")["security"]["recovery_attempts"];
    ASSERT_EQ(attempts.size(), 50u);
    EXPECT_EQ(attempts.front()["timestamp"], "2025-03-01T10:02:00.000+00:00");  // the first one dropped
    EXPECT_EQ(attempts.back()["timestamp"], "2025-03-01T10:51:00.000+00:00");
    // The list runs from oldest to newest, so the last entry is i = 50, an even value and
    // therefore a success.
    EXPECT_EQ(attempts.back()["success"], true);
    EXPECT_EQ(attempts.back()["event_type"], "password_recovery");

    // The record, when given, names the user.
    const Json record = users.get_user_by_username("ana");
    // No user is called "ignored", so this can succeed only through the name in the record.
    EXPECT_TRUE(users.log_recovery_attempt("ignored", false, record));
    EXPECT_FALSE(users.log_recovery_attempt("nadie", false));
    // Recovery data never touches the login.
    EXPECT_TRUE(users.authenticate_user("ana", "ClaveSegura2024").ok);
}

// Takes two users through the same round: failed tries, a login that replaces the stored password
// with its hash, and a recovery that replaces the stored answers with theirs.
TEST_F(UserModelTest, PasswordsAndAnswersOfTheEarlierStoredFormWorkAndBecomeHashes)
{
    // A password of digits deciphers as a number: it must still compare as its text.
    for (const auto& [name, password] : {std::pair<std::string, std::string>{"ana", "Clave Segura 2024"},
                                         std::pair<std::string, std::string>{"beto", "12345678"}}) {
        SCOPED_TRACE(name);
        store_earlier_form(name, password);
        const fs::path file = data_path() / "users.json";
        // Pins the starting point: "12345678" deciphers as the number 12345678, while the other
        // password stays a text without blanks.
        ASSERT_EQ(deciphered_member(stored(name)["password"]),
                  name == "beto" ? Json(12345678) : Json("ClaveSegura2024"));

        // Failed attempts change nothing.
        const std::string before = read_file(file);
        auto users = model();
        EXPECT_FALSE(users.authenticate_user(name, password + "x").ok);
        // The first answer is right and the second wrong: a partial match must not convert the
        // answer that did match.
        EXPECT_FALSE(users.check_security_answers(std::string_view(name), {"firulais grande", "otra"}));
        EXPECT_EQ(read_file(file), before);
        EXPECT_FALSE(context().user_id());

        // A successful login stores the hash in the password's place.
        const auto login = users.authenticate_user(name, password);
        ASSERT_TRUE(login.ok) << login.message;
        const Json now = deciphered_member(stored(name)["password"]);
        ASSERT_TRUE(now.is_string());
        EXPECT_TRUE(PasswordHashUtils::verify(UtilsModel::sanitize_string(password), now.get<std::string>()));
        // The caller gets the record as it is after the change, with the hash in place of the
        // plain password.
        EXPECT_EQ((*login.record)["password"], now);
        EXPECT_TRUE(EncryptedEnvelope::is_envelope(stored(name)["password"]));
        // A new model now finds the hash in the store, so this login is compared in another way
        // than the one above, and a wrong password must still fail.
        EXPECT_TRUE(model().authenticate_user(name, password).ok);
        EXPECT_FALSE(model().authenticate_user(name, "otra").ok);

        // A successful recovery does the same for the answers.
        EXPECT_TRUE(users.check_security_answers(std::string_view(name), {" FIRULAIS grande", "santa ana centro"}));
        // The questions array is a single envelope, so it is deciphered whole before the two
        // answers can be looked at.
        const Json questions = deciphered_member(stored(name)["security"]["questions"]);
        ASSERT_EQ(questions.size(), 2u);
        EXPECT_TRUE(PasswordHashUtils::verify("firulais grande", questions[0]["answer"].get<std::string>()));
        EXPECT_TRUE(PasswordHashUtils::verify("santa ana centro", questions[1]["answer"].get<std::string>()));
        EXPECT_EQ(questions[0]["question"], "¿Nombre de tu primera mascota?");
        EXPECT_TRUE(model().check_security_answers(std::string_view(name), {"firulais grande", "Santa Ana Centro"}));
        EXPECT_FALSE(model().check_security_answers(std::string_view(name), {"firulais", "Santa Ana Centro"}));
        // The next user's round expects nobody to be signed in after its failed attempts.
        sign_in(std::nullopt);
    }
}

// Covers two kinds of damage: a file cut in half, and a password altered inside a file that still
// parses. Neither may be reported as wrong credentials, and neither may lead to a write.
TEST_F(UserModelTest, AnUnreadableStoreOrValueIsToldAsSuchAndLeftAsItIs)
{
    ASSERT_TRUE(model().register_user(sign_up_record("ana")).is_ok());
    const fs::path file = data_path() / "users.json";
    const std::string good = read_file(file);

    // The file does not parse: every operation says the store cannot be read, and which file.
    write_file(file, good.substr(0, good.size() / 2));
    // The store may still hold the parsed contents of the good file; without this the operations
    // could answer from them and never meet the damage.
    EnhancedDocumentStore::clear_cache();
    const std::string damaged = read_file(file);
    {
        test::LogCapture logs;
        auto users = model();
        const auto login = users.authenticate_user("ana", "Clave Segura 2024");
        EXPECT_FALSE(login.ok);
        // update_user refuses when nobody is signed in, and the login has just failed, so the user
        // is set by hand to let the save reach the store.
        sign_in(JsonReaderUserModel::user_id_for("ana"));
        for (const std::string& message : {login.message, users.register_user(sign_up_record("beto")).message(),
                                           model().update_user(sign_up_record("ana")).message(),
                                           users.update_user_password("ana", "Nueva Clave 1").message()}) {
            EXPECT_NE(message.find("No se puede leer el almacén de datos"), std::string::npos) << message;
            EXPECT_NE(message.find(file.string()), std::string::npos) << message;
            EXPECT_EQ(message.find(tr("invalid_email_or_password")), std::string::npos);
        }
        EXPECT_EQ(read_file(file), damaged);
        EXPECT_GT(logs.count(QtCriticalMsg, "users.json"), 0u);
    }

    // A password that no longer deciphers: damaged data, not a wrong password.
    write_file(file, good);
    EnhancedDocumentStore::clear_cache();
    Json doc = read_json(file);
    const std::string id = JsonReaderUserModel::user_id_for("ana").to_string();
    std::string data = doc["_default"][id]["password"]["data"];
    // Puts a different character in place whichever was there: 'A' becomes 'B', and any other
    // becomes 'A'. The document still parses, but AES-GCM authenticates its data, so the member no
    // longer deciphers.
    data[10] = data[10] == 'A' ? 'B' : 'A';
    doc["_default"][id]["password"]["data"] = data;
    write_file(file, JsonUtils::dump(doc, JsonUtils::Form::Store));
    EnhancedDocumentStore::clear_cache();
    const std::string tampered = read_file(file);
    test::LogCapture logs;
    const auto login = model().authenticate_user("ana", "Clave Segura 2024");
    EXPECT_FALSE(login.ok);
    // The message names the damaged member, while the log has to name both the member and the
    // file.
    EXPECT_NE(login.message.find("están dañados (password)"), std::string::npos) << login.message;
    EXPECT_GT(logs.count(QtCriticalMsg, "member password"), 0u);
    EXPECT_GT(logs.count(QtCriticalMsg, file.string()), 0u);
    EXPECT_EQ(read_file(file), tampered);
}

namespace {

// Whether the log holds exactly one ERROR line naming the file, and no raw
// exception of the JSON library.
void expect_logged_once(const LogCapture& logs, const fs::path& file, const std::string& what)
{
    // Looks for the file name without its folder. Both a missing line and a second one for the
    // same failure break this check.
    EXPECT_EQ(logs.count(QtCriticalMsg, file.filename().string()), 1u) << what;
    EXPECT_EQ(logs.count(QtCriticalMsg, "json.exception"), 0u) << what;
    EXPECT_EQ(logs.count(QtWarningMsg, "json.exception"), 0u) << what;
}

}  // namespace

// Every operation a person reaches answers a damaged store with a text that
// names the file, logs it once with the file, and writes nothing: a file that
// does not parse, a record stored as a plain text instead of an object, a
// security member that is a plain text, and security members that no longer
// decipher (which a write would otherwise replace for good).
TEST_F(UserModelTest, EveryAnswerToADamagedStoreNamesTheFileAndIsLoggedOnce)
{
    ASSERT_TRUE(model().register_user(sign_up_record("ana")).is_ok());
    const fs::path file = data_path() / "users.json";
    const std::string good = read_file(file);
    const std::string id = JsonReaderUserModel::user_id_for("ana").to_string();
    // Gives the bytes of the good file with one change and writes nothing itself. It reads the
    // file on each call, so the damages must be built while the good contents are still on disk,
    // and none of them includes another's change.
    auto damage = [&](const std::function<void(Json&)>& fn) {
        Json doc = read_json(file);
        fn(doc);
        return JsonUtils::dump(doc, JsonUtils::Form::Store);
    };
    struct Damage {
        std::string name;
        std::string bytes;
        std::string says;  // what each answer holds besides the file
    };
    const std::vector<Damage> damages = {
        {"does not parse", good.substr(0, good.size() / 2), "No se puede leer el almacén de datos"},
        {"record as plain text", damage([&](Json& d) { d["_default"][id] = "ana"; }), "_default." + id},
        {"security as plain text", damage([&](Json& d) { d["_default"][id]["security"] = "x"; }), "security"},
        {"questions that do not decipher", damage([&](Json& d) {
             std::string data = d["_default"][id]["security"]["questions"]["data"];
             // One altered character is enough for the cipher to refuse the whole questions
             // envelope, while the rest of the record still deciphers.
             data[6] = data[6] == 'A' ? 'B' : 'A';
             d["_default"][id]["security"]["questions"]["data"] = data;
         }),
         "security.questions"},
    };
    // The operations of the login and the password recovery; each gives the text a person sees.
    using Answer = std::function<std::optional<std::string>(JsonReaderUserModel&)>;
    // The entries share one signature whatever the operation returns, so the loop can treat them
    // alike. is_account_locked gives its text through its problem member, and the loop requires
    // that to be set.
    const std::vector<std::pair<std::string, Answer>> operations = {
        {"login", [](auto& m) { return std::optional(m.authenticate_user("ana", "Clave Segura 2024").message); }},
        {"load_user", [&](auto& m) { return std::optional(m.load_user(BigInt::from_string(id).value()).message()); }},
        {"is_account_locked", [](auto& m) { return m.is_account_locked("ana").problem; }},
        {"lock_account", [](auto& m) { return std::optional(m.lock_account("ana").message()); }},
        {"unlock_account", [](auto& m) { return std::optional(m.unlock_account("ana").message()); }},
        {"log_recovery_attempt", [](auto& m) { return std::optional(m.log_recovery_attempt("ana", false).message()); }},
        {"record_recovery_answers",
         [](auto& m) { return std::optional(m.record_recovery_answers("ana", false, 5).message); }},
        {"update_user_password",
         [](auto& m) { return std::optional(m.update_user_password("ana", "Nueva Clave 2025").message()); }},
    };
    // What does not apply to a damage: the record reads (its password too), and only its security is damaged.
    const std::set<std::pair<std::string, std::string>> not_failing = {
        {"security as plain text", "login"},           {"security as plain text", "load_user"},
        {"security as plain text", "is_account_locked"}, {"security as plain text", "update_user_password"},
        {"questions that do not decipher", "login"},   {"questions that do not decipher", "load_user"},
        {"questions that do not decipher", "is_account_locked"},
        {"questions that do not decipher", "update_user_password"},
    };
    for (const Damage& d : damages)
        for (const auto& [name, answer] : operations) {
            // Four damages by eight operations make 32 pairs; the eight listed above are skipped,
            // which leaves 24.
            if (not_failing.count({d.name, name}))
                continue;
            SCOPED_TRACE(d.name + ": " + name);
            write_file(file, d.bytes);
            // Each pair starts from freshly written damage and a cleared cache, so no operation
            // answers from what an earlier one read. The log capture is new as well, so its count
            // covers this operation alone.
            EnhancedDocumentStore::clear_cache();
            LogCapture logs;
            auto users = model();
            const std::optional<std::string> text = answer(users);
            ASSERT_TRUE(text);
            EXPECT_NE(text->find(file.string()), std::string::npos) << *text;
            EXPECT_NE(text->find(d.says), std::string::npos) << *text;
            EXPECT_EQ(text->find(tr("invalid_email_or_password")), std::string::npos) << *text;
            expect_logged_once(logs, file, *text);
            EXPECT_EQ(read_file(file), d.bytes);
        }
}
