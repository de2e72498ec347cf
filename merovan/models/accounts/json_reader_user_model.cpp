/*
 * Keeps the local users' records in one document store and, when the constructor is asked for
 * them, the e-mail link and sync tables in a second one. Passwords and recovery answers are hashed
 * first and the sensitive members enciphered afterwards, so readers go the other way: read_user
 * deciphers a copy and the checks compare against the hashes. Changes to recovery data go through
 * patch_security and changes to the e-mail tables mostly through modify_email_table, each
 * deciphering, changing and enciphering inside one store operation. A successful login sets the
 * current user in the context and the model, which update_user and the e-mail links rely on. Store
 * failures come back as a status, a message or an empty value and are logged.
 */
#include "merovan/models/accounts/json_reader_user_model.h"

#include <QLoggingCategory>
#include <QString>

#include <algorithm>
#include <mutex>
#include <set>

#include "merovan/models/accounts/dte_processing_settings.h"
#include "merovan/models/crypto/encrypted_envelope.h"
#include "merovan/models/context/model_context.h"
#include "merovan/models/crypto/password_hash_utils.h"
#include "merovan/utils/base/path_utils.h"
#include "merovan/utils/store/store_data.h"
#include "merovan/utils/base/utils_model.h"
#include "merovan/utils/base/qt_text_utils.h"

Q_LOGGING_CATEGORY(lcUserModel, "json_reader_user_model")

namespace merovan {

namespace {

constexpr std::string_view USERS_TABLE = "_default";
// An e-mail table is stored as one envelope under this document id, so changing a single entry
// rewrites the table's whole map.
constexpr std::string_view EMAIL_TABLE_DOCUMENT = "1";

// The members of "security" that are enciphered one by one.
const std::vector<std::string>& security_sub_keys()
{
    static const std::vector<std::string> keys{"questions", "locked_until", "recovery_attempts",
                                               "export_decrypted_downloads"};
    return keys;
}

// Used for a wrapper that holds nothing but "security". It shares its member list with
// SENSITIVE_FIELDS, so a record enciphered whole and one patched in patch_security end up in the
// same stored form.
const FieldTable& security_field_table()
{
    static const FieldTable table{{"security", security_sub_keys()}};
    return table;
}

constexpr auto q = &QtTextUtils::from_utf8;

// Log lines pass user names and addresses through this, so that the full text does not end up in
// the log.
QString masked(std::string_view text)
{
    return QString::fromStdString(UtilsModel::obfuscate_email(text));
}

// A failed store operation, logged once with its file: a file that cannot be
// read or does not parse the store has logged already.
void log_store_failure(const char* what, const std::filesystem::path& file, const Status& status)
{
    if (!is_store_unreadable(status))
        qCCritical(lcUserModel).noquote() << what << PathUtils::to_qstring(file) << ":"
                                          << QString::fromStdString(status.message());
}

// ISO 8601 in UTC with its offset written out, as the lock is stored.
std::string iso_utc(const QDateTime& when)
{
    // The format string prints no offset, so it is appended. Without it the text would parse as
    // local time, and is_account_locked takes such a lock for no lock.
    return when.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toStdString() + "+00:00";
}

// A hash to compare against when the user does not exist, so that an unknown
// user name takes as long to refuse as a wrong password.
std::string dummy_hash()
{
    // The mutex guards the cached pair and stays held while hashing, so threads arriving together
    // do not each pay for a hash.
    static std::mutex mutex;
    static std::optional<std::pair<ScryptParams, std::string>> cached;
    std::lock_guard guard(mutex);
    const ScryptParams params = PasswordHashUtils::params();
    // The cache is tied to the scrypt parameters because they set how long a verification takes;
    // after a change of parameters an old hash would no longer cost the same time as a real one.
    if (!cached || !(cached->first == params))
        cached = std::make_pair(params, PasswordHashUtils::hash("merovan-no-such-user").value_or(std::string()));
    return cached->second;
}

// The map with every key in canonical decimal form; keys that are no whole
// numbers are dropped. The values are moved, not copied.
Json canonical_keys(Json map)
{
    // Anything that is not an object gives an empty map. If two keys read as the same number, the
    // one visited last wins.
    Json out = Json::object();
    if (!map.is_object())
        return out;
    // Walking the underlying object gives non-const values, which is what allows them to be moved
    // out.
    for (auto& [key, value] : map.get_ref<Json::object_t&>()) {
        const auto id = BigInt::from_string(key);
        // Ids are not negative, so a key such as "-5" is dropped just like "abc".
        if (id && !id->is_negative())
            out[id->to_string()] = std::move(value);
    }
    return out;
}

// Formats names for a log line: INBOX and SENT give ['INBOX', 'SENT'], no items give []. Quotes
// inside a name are not escaped, so the result is for reading, not parsing.
std::string python_list(const std::vector<std::string>& items)
{
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i)
        out += (i ? ", '" : "'") + items[i] + "'";
    return out + "]";
}

// A secret of the earlier stored form (enciphered plain text) as text: one
// of digits deciphers as a number.
std::optional<std::string> plain_secret(const Json& value)
{
    // A stored secret of 4711 comes back from deciphering as the number 4711 and is dumped as
    // "4711", so it can be compared with typed text. Null, arrays and objects are no secret and
    // give nothing.
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_number() || value.is_boolean())
        return JsonUtils::dump(value, JsonUtils::Form::Compact);
    return std::nullopt;
}

// Whether the typed secret matches the stored one: a hash is verified, an
// earlier plain text compared in constant time after the same cleaning.
template <typename Clean>
bool secret_matches(const std::string& candidate, const Json& stored, Clean clean)
{
    // The candidate must arrive already cleaned, since hashes are made from cleaned text. The
    // clean function is applied here to an earlier plain text alone.
    if (stored.is_string() && PasswordHashUtils::is_hash(stored.get_ref<const std::string&>()))
        return PasswordHashUtils::verify(candidate, stored.get_ref<const std::string&>());
    const std::optional<std::string> plain = plain_secret(stored);
    // There is nothing to compare with, but a verification is still run so that this refusal takes
    // about as long as a wrong secret.
    if (!plain) {
        (void)PasswordHashUtils::verify(candidate, dummy_hash());
        return false;
    }
    return PasswordHashUtils::equal_constant_time(candidate, clean(*plain));
}

bool is_stored_hash(const Json& value)
{
    return value.is_string() && PasswordHashUtils::is_hash(value.get_ref<const std::string&>());
}

// Collects the stored answers as they are, without their positions, for hash_secrets to recognise
// unchanged ones. A record without a question list gives an empty vector.
std::vector<std::string> stored_answers_of(const Json& record)
{
    std::vector<std::string> out;
    const Json* security = JsonUtils::find(record, "security");
    const Json* questions = security ? JsonUtils::find(*security, "questions") : nullptr;
    if (!questions || !questions->is_array())
        return out;
    for (const Json& entry : *questions)
        if (const Json* answer = JsonUtils::find(entry, "answer"); answer && answer->is_string())
            out.push_back(answer->get<std::string>());
    return out;
}

}  // namespace

// Members with no sub-key list are enciphered as a whole, "security" by its listed members.
// Anything not named here is stored plain, which is why authenticate_user can write
// "dte_processing" into the stored record directly, while a new password has to go through
// encrypt_field first.
const FieldTable JsonReaderUserModel::SENSITIVE_FIELDS{
    {"password", std::nullopt},        {"personal_data", std::nullopt}, {"location", std::nullopt},
    {"documents", std::nullopt},       {"theme", std::nullopt},         {"font", std::nullopt},
    {"security", security_sub_keys()},
};

// Joining the digits loses the border between the two ids: user 12 with address id 345 and user
// 123 with address id 45 both give 12345. The owner of a link must therefore be read from its
// members, not from its key.
BigInt UserEmailLink::key(const BigInt& user_id, std::string_view address)
{
    return BigInt::concat(user_id, UtilsModel::string_to_uuid_int(address));
}

Json UserEmailLink::to_json() const
{
    return Json{{"user_id", JsonUtils::from_big_int(user_id)}, {"email_id", JsonUtils::from_big_int(email_id)}};
}

BigInt MailSyncHistory::key(std::string_view account_name)
{
    return UtilsModel::string_to_uuid_int(account_name);
}

// StoreProblem::open is handed folder_error_ while users_ is being initialised, and the body reads
// it afterwards. folder_error_ must therefore be declared before users_ in the class, or its own
// initialisation would come too late.
JsonReaderUserModel::JsonReaderUserModel(const ModelContext& context, TextLookup translation_model, bool from_email)
    : context_(context),
      translation_model_(std::move(translation_model)),
      security_(context.keys()),
      users_(StoreProblem::open(context, USERS_FILE, folder_error_)),
      user_id_(context.user_id())
{
    // Without from_email the e-mail store stays unset, and the e-mail methods answer with empty or
    // false through emails_ready.
    if (from_email) {
        emails_path_ = context.data_folder / EMAILS_FILE;
        // With a bad data folder the e-mail store is still created, but as unavailable and
        // carrying the folder's error, so its operations fail with that reason and not as "not
        // opened".
        if (folder_error_)
            emails_.emplace(emails_path_, EnhancedDocumentStore::Unavailable{}, *folder_error_);
        else
            emails_.emplace(emails_path_);
    }
}

std::optional<std::string> JsonReaderUserModel::store_error() const
{
    return StoreProblem::unusable(translation_model_, users_, folder_error_);
}

// A message that StoreProblem has for this failure comes first; the fallback key's text is used
// when it has none.
std::string JsonReaderUserModel::failure_text(const Status& status, std::string_view fallback_key) const
{
    return StoreProblem::message(translation_model_, users_, status, folder_error_).value_or(text(fallback_key));
}

// The id is computed from the user name, so finding a record needs no index. The other side is
// that a changed user name leads to another id, and so to another record.
BigInt JsonReaderUserModel::user_id_for(std::string_view username)
{
    return UtilsModel::string_to_uuid_int(username);
}

// Without a translation function the key itself is returned, so messages are still not blank.
std::string JsonReaderUserModel::text(std::string_view key) const
{
    return translation_model_ ? translation_model_(key) : std::string(key);
}

// Time comes from the context's clock, so locks and attempt stamps follow the same clock and can
// be driven by a substitute one. Fractions of a millisecond are cut off.
QDateTime JsonReaderUserModel::now_utc() const
{
    const auto since_epoch = context_.clock->now().time_since_epoch();
    return QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count(),
                                          Qt::UTC);
}

// Tests for the key alone, without deciphering. A damaged record therefore counts as an existing
// user, and register_user will not take its place.
Result<bool> JsonReaderUserModel::has_user(const BigInt& id) const
{
    bool found = false;
    const Status status = users_.read([&](const StoreData& data) {
        const StoreTableData* table = data.find_table(USERS_TABLE);
        found = table && table->contains(id.to_string());
    });
    if (!status)
        return Result<bool>::failure("store", failure_text(status, "error_saving_user"));
    return found;
}

std::string JsonReaderUserModel::record_name(const BigInt& id)
{
    return std::string(USERS_TABLE) + "." + id.to_string();
}

// Callers tell the outcomes apart in this order: error is set when the store cannot be read or the
// record is no object; damaged lists members that did not decipher, with "*" for the record as a
// whole; no error and no record means there is no such user.
JsonReaderUserModel::UserRead JsonReaderUserModel::read_user(const BigInt& id) const
{
    UserRead out;
    bool malformed = false;
    const Status status = users_.read([&](const StoreData& data) {
        const StoreTableData* table = data.find_table(USERS_TABLE);
        if (const Json* doc = table ? table->get(id.to_string()) : nullptr) {
            if (doc->is_object())
                out.record = *doc;
            else
                malformed = true;
        }
    });
    if (!status) {
        // The store logged it with its file.
        out.error = StoreProblem::message(translation_model_, users_, status, folder_error_)
                        .value_or(StoreProblem::unreadable(translation_model_, users_.path()));
        // The callback may have copied a record before the read failed; error and record must not
        // be set together.
        out.record.reset();
        return out;
    }
    if (malformed) {
        // A plain text where the record belongs: damaged, not "no such user".
        out.error = StoreProblem::malformed(translation_model_, users_.path(), record_name(id));
        return out;
    }
    if (!out.record)
        return out;
    if (const Status deciphered = security_.decrypt_fields(*out.record, SENSITIVE_FIELDS, &out.damaged); !deciphered) {
        qCCritical(lcUserModel).noquote()
            << "Cannot decipher the user's record: file" << PathUtils::to_qstring(users_.path()) << "record"
            << QString::fromStdString(record_name(id)) << ":" << deciphered.message().c_str();
        // The record stays in the result but may still hold enciphered members. The "*" makes
        // load_user and authenticate_user refuse it.
        out.damaged.push_back("*");
        return out;
    }
    // Single damaged members are logged but do not fail the read, so a user whose "theme" is lost
    // can still log in.
    if (!out.damaged.empty()) {
        std::string members;
        for (const std::string& member : out.damaged)
            members += (members.empty() ? "" : ", ") + member;
        qCCritical(lcUserModel).noquote() << "Members of a user's record cannot be deciphered: file"
                                          << PathUtils::to_qstring(users_.path()) << "member"
                                          << QString::fromStdString(members);
    }
    return out;
}

// Replaces typed secrets in the record by hashes, in place. On false a hash could not be made and
// the record may be half converted, so callers must drop it. It has to run before encrypt_fields,
// because it needs to see the plain strings.
bool JsonReaderUserModel::hash_secrets(UserRecord& record, const std::optional<std::string>& stored_password,
                                       const std::vector<std::string>& stored_answers) const
{
    // The flag is stored as 0 or 1; a truth value could not be enciphered.
    if (Json* security = JsonUtils::find(record, "security"))
        if (Json* flag = JsonUtils::find(*security, "export_decrypted_downloads"); flag && flag->is_boolean())
            *flag = flag->get<bool>() ? 1 : 0;
    if (Json* password = JsonUtils::find(record, "password"); password && password->is_string()) {
        const std::string& given = password->get_ref<const std::string&>();
        // A hash is kept only when it equals the stored one, which is the case when a loaded
        // record is saved back unchanged. Any other text, even one shaped like a hash, counts as
        // typed and is hashed; so does an earlier plain text that equals the stored one.
        if (!(stored_password && given == *stored_password && PasswordHashUtils::is_hash(given))) {
            // The reference given points into the member being replaced, so the new hash is
            // finished before it is moved in. The text is cleaned the same way as at login,
            // otherwise the two would not match.
            auto hashed = PasswordHashUtils::hash(UtilsModel::sanitize_string(given));
            if (!hashed)
                return false;
            *password = std::move(*hashed);
        }
    }
    Json* security = JsonUtils::find(record, "security");
    Json* questions = security ? JsonUtils::find(*security, "questions") : nullptr;
    // A record without questions is complete as far as this method goes, so this is success, not
    // failure.
    if (!questions || !questions->is_array())
        return true;
    for (Json& entry : *questions) {
        Json* answer = JsonUtils::find(entry, "answer");
        if (!answer || !answer->is_string())
            continue;
        const std::string& given = answer->get_ref<const std::string&>();
        // A kept answer is looked for among all stored ones, not at its own position, so
        // reordering or removing questions does not hash an existing hash a second time.
        if (PasswordHashUtils::is_hash(given) &&
            std::find(stored_answers.begin(), stored_answers.end(), given) != stored_answers.end())
            continue;
        auto hashed = PasswordHashUtils::hash(normalize_security_answer(given));
        if (!hashed)
            return false;
        *answer = std::move(*hashed);
    }
    return true;
}

// --- users

Status JsonReaderUserModel::register_user(UserRecord record)
{
    // The order of the steps matters: check the name, hash the secrets, encipher the record, then
    // insert. Nothing is written until the last step, so an earlier failure leaves the store as it
    // was.
    if (!record.is_object())
        return Status::failure("error_saving_user", text("error_saving_user"));
    const std::string username = JsonUtils::get_string(record, "username");
    if (username.empty())
        return Status::failure("username_required", text("username_required"));
    const BigInt id = user_id_for(username);
    // This early check saves the slow hashing for a taken name. It does not decide the matter,
    // since another writer may add the user before the insert below.
    const Result<bool> exists_now = has_user(id);
    if (!exists_now)
        return exists_now.status();
    if (*exists_now)
        return Status::failure("user_already_exists", text("user_already_exists"));

    // A missing "security" becomes an empty map, but one of another type is refused, because its
    // members could not be hashed and enciphered one by one.
    Json* security = JsonUtils::find(record, "security");
    if (!security)
        record["security"] = Json::object();
    else if (!security->is_object())
        return Status::failure("error_saving_user", text("error_saving_user"));
    // A new user has no stored secrets, so with these empty arguments every password and answer
    // text is hashed, whatever it looks like.
    if (!hash_secrets(record, std::nullopt, {}))
        return Status::failure("error_saving_user", text("error_saving_user"));
    if (const Status enciphered = security_.encrypt_fields(record, SENSITIVE_FIELDS); !enciphered) {
        qCCritical(lcUserModel) << "Cannot encipher the new user's record:" << enciphered.message().c_str();
        return Status::failure("error_saving_user", text("error_saving_user"));
    }

    bool exists = false;
    const Status status = users_.modify([&](StoreData& data) {
        // The insert refuses an existing key. The callback then reports a failure so that nothing
        // is written, and the flag lets the caller hear "already exists" where the status would
        // give a general store error.
        if (!data.table(USERS_TABLE).insert(id.to_string(), std::move(record))) {
            exists = true;
            return store_failure("exists");
        }
        return Status::success();
    });
    if (exists)
        return Status::failure("user_already_exists", text("user_already_exists"));
    if (!status) {
        log_store_failure("Cannot store the new user in", users_.path(), status);
        return Status::failure(status.code(), failure_text(status, "error_saving_user"));
    }
    qCInfo(lcUserModel) << "User registered:" << masked(username);
    return Status::success("user_registered_successfully", text("user_registered_successfully"));
}

// Writes to the record of the current user id, not to one derived from the username inside the
// given record, so a login must have set that id or the context supplied it.
Status JsonReaderUserModel::update_user(UserRecord record)
{
    if (!user_id_ || !record.is_object())
        return Status::failure("user_not_found", text("user_not_found"));
    const BigInt id = *user_id_;
    const UserRead read = read_user(id);
    // The stored secrets are needed to recognise unchanged hashes. Going on without them would
    // hash a hash, and the password would stop matching.
    if (read.error)
        return Status::failure("user_record_unreadable", *read.error);
    // A user without a record is treated as having an empty one; the upsert below then creates it.
    const Json stored = read.record.value_or(Json::object());
    std::optional<std::string> stored_password;
    if (const Json* password = JsonUtils::find(stored, "password"); password && password->is_string())
        stored_password = password->get<std::string>();
    if (Json* security = JsonUtils::find(record, "security"); security && !security->is_object())
        return Status::failure("error_saving_user", text("error_saving_user"));
    if (!JsonUtils::find(record, "security") && stored.empty())
        record["security"] = Json::object();  // every stored record has one
    if (!hash_secrets(record, stored_password, stored_answers_of(stored)))
        return Status::failure("error_saving_user", text("error_saving_user"));
    if (const Status enciphered = security_.encrypt_fields(record, SENSITIVE_FIELDS); !enciphered) {
        qCCritical(lcUserModel) << "Cannot encipher the user's record:" << enciphered.message().c_str();
        return Status::failure("error_saving_user", text("error_saving_user"));
    }
    const Status status = users_.modify([&](StoreData& data) {
        data.table(USERS_TABLE).upsert(id.to_string(), std::move(record));
        return Status::success();
    });
    if (!status) {
        log_store_failure("Cannot store the user's record in", users_.path(), status);
        return Status::failure(status.code(), failure_text(status, "error_saving_user"));
    }
    return Status::success("user_update_success", text("user_update_success"));
}

// The record is read, the password proven, an earlier plain password turned into a hash, the
// current user set, and missing settings filled in. The changes are then stored in one write. Only
// a failed read, a damaged password or a mismatch refuses the login.
AuthenticationResult JsonReaderUserModel::authenticate_user(std::string_view username, std::string_view password)
{
    const BigInt id = user_id_for(username);
    UserRead read = read_user(id);
    if (read.error)
        return {false, *read.error, std::nullopt, std::nullopt};  // logged with its file
    const std::string candidate = UtilsModel::sanitize_string(password);
    // A password that does not decipher is reported as damaged data and not as a wrong password,
    // because retyping it could not help. The dummy verification still spends the usual time.
    if (read.record && (std::count(read.damaged.begin(), read.damaged.end(), "password") ||
                        std::count(read.damaged.begin(), read.damaged.end(), "*"))) {
        (void)PasswordHashUtils::verify(candidate, dummy_hash());
        return {false, StoreProblem::damaged_text(translation_model_, users_.path(), "password"), std::nullopt,
                std::nullopt};
    }
    // An unknown user becomes an empty record and takes the dummy branch below, ending with the
    // same message as a wrong password.
    UserRecord record = read.record.value_or(Json::object());
    const Json* stored = JsonUtils::find(record, "password");
    bool match = false;
    if (!record.empty() && stored)
        match = secret_matches(candidate, *stored, [](std::string_view t) { return UtilsModel::sanitize_string(t); });
    else
        (void)PasswordHashUtils::verify(candidate, dummy_hash());
    if (!match) {
        qCInfo(lcUserModel) << "Login refused for" << masked(username);
        return {false, text("invalid_email_or_password"), std::nullopt, std::nullopt};
    }

    // A password of the earlier stored form is replaced by its hash now that
    // it has been proven; the record handed back holds the hash too.
    std::optional<Json> new_password;
    // The pointer stored leads into record, so this test must come before record["password"] is
    // replaced below.
    if (!is_stored_hash(*stored)) {
        std::optional<std::string> hashed = PasswordHashUtils::hash(candidate);
        std::optional<Json> envelope;
        if (hashed) {
            Result<std::optional<Json>> enciphered = security_.encrypt_field(Json(*hashed));
            if (enciphered)
                envelope = std::move(*enciphered);
            else
                qCCritical(lcUserModel) << "Cannot encipher the password's hash:" << enciphered.message().c_str();
        }
        // Both the hash and its envelope must exist before anything changes. If either failed, the
        // login goes on with the earlier form and the next login tries again.
        if (envelope) {
            new_password = std::move(*envelope);
            // The caller receives the same hash that is about to be stored, so update_user can
            // recognise it as unchanged when this record is saved back.
            record["password"] = std::move(*hashed);
        } else {
            qCWarning(lcUserModel) << "The password of" << masked(username) << "stays in its earlier form";
        }
    }

    // Reached only after the password matched. The context and this model must name the same user,
    // since update_user and the e-mail links use the model's copy.
    context_.set_user_id(id);
    user_id_ = id;
    std::optional<Json> processing_value;
    Json* processing = JsonUtils::find(record, "dte_processing");
    // Fills in the default interval when it is missing. An existing settings map keeps its other
    // members; a value that is no map is replaced by a new one. The returned record has the
    // default even if storing it fails.
    if (!processing || !processing->is_object() || !processing->contains("query_interval_range")) {
        if (!processing || !processing->is_object())
            record["dte_processing"] = Json::object();
        record["dte_processing"]["query_interval_range"] =
            Json::array({DteProcessingSettings::DEFAULT_QUERY_INTERVAL_RANGE.first,
                         DteProcessingSettings::DEFAULT_QUERY_INTERVAL_RANGE.second});
        processing_value = record["dte_processing"];
    }
    // Most logins have nothing to store and skip the write. Otherwise the stored record is fetched
    // again and just these two members are set, so other members changed since the read are kept.
    if (new_password || processing_value) {
        const Status status = users_.modify([&](StoreData& data) {
            Json* doc = data.table(USERS_TABLE).get_mutable(id.to_string());
            if (!doc || !doc->is_object())
                return store_failure("the user's record is gone");
            if (processing_value)
                (*doc)["dte_processing"] = *processing_value;
            if (new_password)
                (*doc)["password"] = *new_password;
            return Status::success();
        });
        // A failed write is logged and does not undo the login, since the password has already
        // been proven.
        if (!status)
            log_store_failure("Cannot update the user's record at login in", users_.path(), status);
        else if (new_password)
            qCInfo(lcUserModel) << "The password of" << masked(username) << "is now stored as a hash";
    }
    qCInfo(lcUserModel) << "Login of" << masked(username);
    return {true, text("authentication_success"), std::move(record), id};
}

// An unreadable store, a damaged record and an unknown user all give an empty object here. Use
// load_user where the difference matters.
UserRecord JsonReaderUserModel::get_user(const BigInt& id) const
{
    Result<UserRecord> loaded = load_user(id);
    return loaded ? std::move(loaded).value() : Json::object();
}

// An unknown user is a success with an empty object. Failure is kept for an unreadable store, a
// record that is no object and one that could not be deciphered as a whole; single damaged members
// let the record through.
Result<UserRecord> JsonReaderUserModel::load_user(const BigInt& id) const
{
    UserRead read = read_user(id);
    if (read.error)
        return Result<UserRecord>::failure("user_record_unreadable", *read.error);
    if (std::count(read.damaged.begin(), read.damaged.end(), "*"))
        return Result<UserRecord>::failure(
            "user_record_damaged", StoreProblem::damaged_text(translation_model_, users_.path(), record_name(id)));
    return read.record ? std::move(*read.record) : Json::object();
}

UserRecord JsonReaderUserModel::get_user_by_username(std::string_view username) const
{
    return get_user(user_id_for(username));
}

// --- password recovery

Status JsonReaderUserModel::patch_security(const BigInt& id, const std::function<void(Json& security)>& fn)
{
    // Hands fn the deciphered "security" map and stores what it leaves there, all within one
    // modify, so no other writer comes between reading and writing. The flags carry out why the
    // callback left the store unchanged and are turned into failures below, so that an unwritten
    // patch is not taken for a done one.
    bool missing = false;
    std::optional<std::string> malformed;  // the record, or its security member, is no object
    std::vector<std::string> damaged;      // members that do not decipher
    const Status status = users_.modify([&](StoreData& data) {
        Json* doc = data.table(USERS_TABLE).get_mutable(id.to_string());
        if (!doc) {
            missing = true;  // an unknown user: nothing to write, and nothing to warn about
            return store_unchanged();
        }
        if (!doc->is_object()) {
            malformed = record_name(id);
            return store_unchanged();
        }
        Json* current = JsonUtils::find(*doc, "security");
        if (current && !current->is_object()) {
            malformed = record_name(id) + ".security";
            return store_unchanged();
        }
        // Deciphering expects a record with "security" inside it, hence the wrapper. It works on a
        // copy, so a failure at any later step leaves the stored document untouched.
        Json wrapper{{"security", current ? *current : Json::object()}};
        if (const Status deciphered = security_.decrypt_fields(wrapper, security_field_table(), &damaged); !deciphered)
            return store_change_failed(deciphered);
        // Writing back a member that did not decipher would lose it for good.
        if (!damaged.empty())
            return store_unchanged();
        // A missing "security" arrives as an empty map, so fn must not expect any member to be
        // there.
        fn(wrapper["security"]);
        if (const Status enciphered = security_.encrypt_fields(wrapper, security_field_table()); !enciphered)
            return store_change_failed(enciphered);
        (*doc)["security"] = std::move(wrapper["security"]);
        return Status::success();
    });
    if (!status) {
        log_store_failure("Cannot update the recovery data in", users_.path(), status);
        return Status::failure(status.code(), failure_text(status, "error_saving_user"));
    }
    if (missing)
        return Status::failure("user_not_found", text("user_not_found"));
    if (malformed)
        return Status::failure("user_record_damaged",
                               StoreProblem::malformed(translation_model_, users_.path(), *malformed));
    if (!damaged.empty()) {
        std::string members;
        for (const std::string& member : damaged)
            members += (members.empty() ? "" : ", ") + member;
        return Status::failure("user_record_damaged", StoreProblem::damaged(translation_model_, users_.path(), members));
    }
    return Status::success();
}

// Callers must look at problem as well as the lock: when the record cannot be loaded the state is
// unknown, not unlocked. An expired lock is cleared on the way, so this check may write to the
// store.
AccountLockState JsonReaderUserModel::is_account_locked(std::string_view username)
{
    const Result<UserRecord> loaded = load_user(user_id_for(username));
    if (!loaded) {
        AccountLockState unknown;
        unknown.problem = loaded.message();
        return unknown;
    }
    const UserRecord& record = *loaded;
    const Json* security = JsonUtils::find(record, "security");
    const std::string until_text = security ? JsonUtils::get_string(*security, "locked_until") : std::string();
    if (until_text.empty())
        return {};
    const QDateTime until = QDateTime::fromString(QString::fromStdString(until_text), Qt::ISODateWithMs);
    // Text without an offset parses as local time, and the moment it names would depend on the
    // computer's time zone.
    if (!until.isValid() || until.timeSpec() == Qt::LocalTime)
        return {};  // unreadable, or without an offset
    const QDateTime now = now_utc();
    if (now < until) {
        // Rounds up so that a lock still in force never shows 0 minutes: 1 ms left gives 1 and
        // 90000 ms gives 1 + 1 = 2. A full 60000 ms also gives 2.
        const qint64 ms = now.msecsTo(until);
        return {true, static_cast<int>(ms / 60000) + 1, std::nullopt};
    }
    // An expired lock reads as no lock whether or not clearing it is written
    // (a failed write is logged and the next check finds it expired again).
    unlock_account(username).ignore();
    return {};
}

Status JsonReaderUserModel::lock_account(std::string_view username, int minutes)
{
    const BigInt id = user_id_for(username);
    // The cast comes before the multiplication so that a large number of minutes does not overflow
    // int; 15 minutes become 900 seconds. A lock already in place is replaced, not added to.
    const std::string until = iso_utc(now_utc().addSecs(static_cast<qint64>(minutes) * 60));
    Status patched = patch_security(id, [&](Json& security) { security["locked_until"] = until; });
    if (!patched)
        return patched;
    qCWarning(lcUserModel).noquote() << QStringLiteral("Account '%1' LOCKED until %2 (%3 min)")
                                            .arg(masked(username), QString::fromStdString(until))
                                            .arg(minutes);
    return Status::success();
}

// Empties the lock text, which is_account_locked reads as no lock, and leaves the recorded
// attempts alone.
Status JsonReaderUserModel::unlock_account(std::string_view username)
{
    const BigInt id = user_id_for(username);
    Status patched = patch_security(id, [](Json& security) {
        if (security.contains("locked_until"))
            security["locked_until"] = "";
    });
    if (patched)
        qCInfo(lcUserModel).noquote() << QStringLiteral("Account '%1' UNLOCKED").arg(masked(username));
    return patched;
}

Status JsonReaderUserModel::log_recovery_attempt(std::string_view username, bool success,
                                                 const std::optional<UserRecord>& record)
{
    // When a record is given, its own username decides whose attempts are logged and the username
    // argument is not used.
    const std::string name = record ? JsonUtils::get_string(*record, "username") : std::string(username);
    const BigInt id = user_id_for(name);
    const QDateTime now = now_utc();
    Status ok = patch_security(id, [&](Json& security) {
        // The index operator creates a missing member as null, so the test below turns both a
        // missing and a malformed list into an empty one.
        Json& attempts = security["recovery_attempts"];
        if (!attempts.is_array())
            attempts = Json::array();
        attempts.push_back(
            Json{{"timestamp", iso_utc(now)}, {"success", success}, {"event_type", "password_recovery"}});
        // Drops the oldest entries first, so the list cannot grow without limit and the newest
        // attempt is kept.
        while (attempts.size() > MAX_RECOVERY_ATTEMPTS)
            attempts.erase(attempts.begin());
    });
    if (ok)
        qCInfo(lcUserModel).noquote() << QStringLiteral("[SECURITY LOG] %1 - Recovery '%2': %3")
                                             .arg(QString::fromStdString(iso_utc(now)), masked(name),
                                                  success ? QStringLiteral("SUCCESS") : QStringLiteral("FAILED"));
    return ok;
}

// Counts the current run of failures from the newest entry backwards, up to the last success or
// lock. With fail, success, fail, fail the answer is 2; with fail, fail, lock, fail it is 1, so a
// user starts afresh after a lock.
int JsonReaderUserModel::recovery_failures_of(const Json& recovery_attempts)
{
    if (!recovery_attempts.is_array())
        return 0;
    int failures = 0;
    for (auto it = recovery_attempts.rbegin(); it != recovery_attempts.rend(); ++it) {
        const std::string event = JsonUtils::get_string(*it, "event_type");
        if (event == RECOVERY_LOCK_EVENT)
            break;
        // Entries of other kinds are stepped over and neither count nor end the run.
        if (event != RECOVERY_EVENT)
            continue;
        // An entry without a "success" member counts as a failure.
        const Json* success = JsonUtils::find(*it, "success");
        if (success && JsonUtils::is_truthy(*success))
            break;
        ++failures;
    }
    return failures;
}

// An unknown user and a record that cannot be read both give 0, as get_user_by_username returns an
// empty object for them.
int JsonReaderUserModel::recovery_failures(std::string_view username) const
{
    const UserRecord record = get_user_by_username(username);
    const Json* security = JsonUtils::find(record, "security");
    const Json* attempts = security ? JsonUtils::find(*security, "recovery_attempts") : nullptr;
    return attempts ? recovery_failures_of(*attempts) : 0;
}

// Adding the attempt, counting the failures and locking happen in one patch. Done separately, two
// attempts at the same time could both count from the old list and miss the limit.
RecoveryAnswersOutcome JsonReaderUserModel::record_recovery_answers(std::string_view username, bool success,
                                                                    int max_failures, int lock_minutes)
{
    const BigInt id = user_id_for(username);
    const QDateTime now = now_utc();
    RecoveryAnswersOutcome outcome;
    std::string until;
    const Status recorded = patch_security(id, [&](Json& security) {
        Json& attempts = security["recovery_attempts"];
        if (!attempts.is_array())
            attempts = Json::array();
        attempts.push_back(
            Json{{"timestamp", iso_utc(now)}, {"success", success}, {"event_type", std::string(RECOVERY_EVENT)}});
        // The attempt just added is part of the count. With a limit of 3 and two earlier failures
        // the third gives 3 >= 3 and locks at once, while a success gives 0.
        outcome.failures = recovery_failures_of(attempts);
        if (!success && outcome.failures >= max_failures) {
            outcome.locked = true;
            until = iso_utc(now.addSecs(static_cast<qint64>(lock_minutes) * 60));
            security["locked_until"] = until;
            // The lock entry ends the run for recovery_failures_of. Without it the first failure
            // after the lock expired would still find the old ones and lock again.
            attempts.push_back(
                Json{{"timestamp", iso_utc(now)}, {"success", false}, {"event_type", std::string(RECOVERY_LOCK_EVENT)}});
        }
        // Trimming comes after the count, so entries that are about to be dropped have still been
        // counted.
        while (attempts.size() > MAX_RECOVERY_ATTEMPTS)
            attempts.erase(attempts.begin());
    });
    // The callback may have set the count and the lock before the patch failed. That outcome was
    // never stored, so a new one goes back with just the message.
    if (!recorded) {
        RecoveryAnswersOutcome refused;
        refused.message = recorded.message();
        return refused;
    }
    outcome.recorded = true;
    qCInfo(lcUserModel).noquote() << QStringLiteral("[SECURITY LOG] %1 - Recovery '%2': %3")
                                         .arg(QString::fromStdString(iso_utc(now)), masked(username),
                                              success ? QStringLiteral("SUCCESS") : QStringLiteral("FAILED"));
    if (outcome.locked)
        qCWarning(lcUserModel).noquote() << QStringLiteral("Account '%1' LOCKED until %2 (%3 min)")
                                                .arg(masked(username), QString::fromStdString(until))
                                                .arg(lock_minutes);
    return outcome;
}

// Replaces the password member and nothing else; a lock and the recorded attempts stay as they
// are.
Status JsonReaderUserModel::update_user_password(std::string_view username, std::string_view new_password)
{
    const BigInt id = user_id_for(username);
    const Result<bool> exists = has_user(id);
    if (!exists)
        return exists.status();
    // Checked here to save the slow hashing, and again inside the modify because the record may be
    // gone by then.
    if (!*exists)
        return Status::failure("user_not_found", text("user_not_found"));
    const auto hashed = PasswordHashUtils::hash(UtilsModel::sanitize_string(new_password));
    if (!hashed)
        return Status::failure("error_saving_user", text("error_saving_user"));
    // The envelope is made before the store is opened for writing, so a failure to encipher cannot
    // leave a half-changed record.
    std::optional<Json> envelope;
    if (Result<std::optional<Json>> enciphered = security_.encrypt_field(Json(*hashed)); enciphered)
        envelope = std::move(*enciphered);
    else
        qCCritical(lcUserModel) << "Cannot encipher the new password:" << enciphered.message().c_str();
    if (!envelope)
        return Status::failure("error_saving_user", text("error_saving_user"));
    bool missing = false;
    bool malformed = false;
    const Status status = users_.modify([&](StoreData& data) {
        Json* doc = data.table(USERS_TABLE).get_mutable(id.to_string());
        if (!doc) {
            missing = true;
            return store_unchanged();
        }
        if (!doc->is_object()) {
            malformed = true;  // a plain text where the record belongs: left as it is
            return store_unchanged();
        }
        (*doc)["password"] = std::move(*envelope);
        return Status::success();
    });
    // The flags are tested ahead of the status, so the caller gets the exact reason and not a
    // general saving error.
    if (missing)
        return Status::failure("user_not_found", text("user_not_found"));
    if (malformed)
        return Status::failure("user_record_damaged",
                               StoreProblem::malformed(translation_model_, users_.path(), record_name(id)));
    if (!status) {
        log_store_failure("Cannot store the new password in", users_.path(), status);
        return Status::failure(status.code(), failure_text(status, "error_saving_user"));
    }
    qCInfo(lcUserModel) << "Password reset for" << masked(username);
    return Status::success("password_updated_successfully", text("password_updated_successfully"));
}

// " Blue Whale " becomes "blue whale"; blanks inside the answer stay. Hashes are made from this
// form, so changing the rule would make the stored answers stop matching.
std::string JsonReaderUserModel::normalize_security_answer(std::string_view answer)
{
    return q(answer).trimmed().toLower().toStdString();
}

// Answers are compared by position and their number must equal the number of questions. A record
// without questions fails, so an empty answer list never passes.
bool JsonReaderUserModel::check_security_answers(const UserRecord& record, const std::vector<std::string>& answers)
{
    const Json* security = JsonUtils::find(record, "security");
    const Json* questions = security ? JsonUtils::find(*security, "questions") : nullptr;
    if (!questions || !questions->is_array() || questions->empty() || questions->size() != answers.size())
        return false;
    bool all = true;
    bool earlier_form = false;
    // The loop does not stop at a wrong answer, so the time taken does not tell which one it was.
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const Json* stored = JsonUtils::find((*questions)[i], "answer");
        const bool same = stored && secret_matches(normalize_security_answer(answers[i]), *stored,
                                                   [](std::string_view t) { return normalize_security_answer(t); });
        earlier_form = earlier_form || (stored && !is_stored_hash(*stored));
        all = same && all;
    }
    // Stored answers are rewritten only once every answer has been proven; otherwise a wrong text
    // could become the new hash.
    if (!all || !earlier_form)
        return all;

    // Proven answers of the earlier stored form: their hashes take their place.
    const std::string username = JsonUtils::get_string(record, "username");
    // The slow hashing is done before the patch, so the store is not held during it. Answers
    // already hashed get an empty slot, which keeps the positions in line with the questions.
    std::vector<std::optional<std::string>> hashes;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const Json* stored = JsonUtils::find((*questions)[i], "answer");
        hashes.push_back(stored && !is_stored_hash(*stored)
                             ? PasswordHashUtils::hash(normalize_security_answer(answers[i]))
                             : std::nullopt);
    }
    const bool stored_ok = !username.empty() && patch_security(user_id_for(username), [&](Json& sec) {
        Json* list = JsonUtils::find(sec, "questions");
        if (!list || !list->is_array() || list->size() != hashes.size())
            return;  // changed meanwhile: leave it
        // Each answer is looked at again, as another login may have hashed it since the read. One
        // whose hash could not be made keeps its earlier form.
        for (std::size_t i = 0; i < hashes.size(); ++i)
            if (Json* answer = JsonUtils::find((*list)[i], "answer"); answer && hashes[i] && !is_stored_hash(*answer))
                *answer = *hashes[i];
    });
    if (stored_ok)
        qCInfo(lcUserModel) << "The security answers of" << masked(username) << "are now stored as hashes";
    else
        qCWarning(lcUserModel) << "The security answers of" << masked(username) << "stay in their earlier form";
    // Whether the hashes could be stored does not change the result, since the answers have been
    // proven.
    return all;
}

// An unknown user or unreadable record arrives as an empty object, has no questions and so fails.
bool JsonReaderUserModel::check_security_answers(std::string_view username, const std::vector<std::string>& answers)
{
    return check_security_answers(get_user_by_username(username), answers);
}

// --- e-mail tables

bool JsonReaderUserModel::emails_ready(std::string_view operation) const
{
    if (emails_)
        return true;
    qCWarning(lcUserModel) << "The e-mail tables were not opened for" << q(operation);
    return false;
}

namespace {

// The deciphered map of a table. A table that does not authenticate reads as
// empty (the next write replaces it); a missing key fails, so nothing that
// could still be read is overwritten.
Result<Json> read_email_table(const SecurityModel& security, const StoreData& data, std::string_view name,
                              const std::filesystem::path& file)
{
    const StoreTableData* table = data.find_table(name);
    const Json* doc = table ? table->get(EMAIL_TABLE_DOCUMENT) : nullptr;
    if (!doc)
        return Json::object();
    // A document that is no envelope is handled like one that does not authenticate: an empty
    // result, not a failure.
    Result<std::optional<Json>> plain =
        EncryptedEnvelope::is_envelope(*doc) ? security.decrypt_field(*doc) : Result<std::optional<Json>>(std::nullopt);
    // This status is a failure to decipher at all, such as the missing key, and must stop a
    // following write. The empty result below lets it go on.
    if (!plain)
        return plain.status();
    if (!*plain) {
        qCCritical(lcUserModel).noquote() << "The e-mail table" << q(name) << "of" << PathUtils::to_qstring(file)
                                          << "cannot be deciphered; it reads as empty";
        return Json::object();
    }
    // Lookups use the text of a BigInt, so keys must be brought to that same form or stored
    // entries would not be found.
    return canonical_keys(std::move(**plain));
}

Status write_email_table(const SecurityModel& security, StoreData& data, std::string_view name, const Json& map)
{
    // Enciphering comes first: if it fails, the table has not been cleared yet and keeps its
    // content. A map that is no object is stored as an empty one.
    Result<std::optional<Json>> envelope = security.encrypt_field(map.is_object() ? map : Json::object());
    if (!envelope)
        return envelope.status();
    if (!*envelope)
        return store_failure("the e-mail table could not be enciphered");
    StoreTableData& table = data.table(name);
    // Clearing removes any other documents, leaving the envelope as the table's single one.
    table.clear();
    table.set(std::string(EMAIL_TABLE_DOCUMENT), std::move(**envelope));
    return Status::success();
}

}  // namespace

// Returns an empty object for an empty table and for a failed read alike. Code that means to write
// the map back should use modify_email_table, which stops when the read fails.
Json JsonReaderUserModel::get_decrypted_email_tables(std::string_view table_name) const
{
    if (!emails_ready("get_decrypted_email_tables"))
        return Json::object();
    Json out = Json::object();
    // The store read can succeed while deciphering fails, so the two results are kept apart and
    // logged separately.
    Status deciphered;
    const Status status = emails_->read([&](const StoreData& data) {
        Result<Json> table = read_email_table(security_, data, table_name, emails_path_);
        if (table)
            out = std::move(*table);
        else
            deciphered = table.status();
    });
    if (!deciphered) {
        qCCritical(lcUserModel).noquote() << "Cannot read the e-mail table" << q(table_name) << "of"
                                          << PathUtils::to_qstring(emails_path_) << ":" << deciphered.message().c_str();
        return Json::object();
    }
    if (!status) {
        log_store_failure("Cannot read an e-mail table of", emails_path_, status);
        return Json::object();
    }
    return out;
}

// Replaces the whole table with the given map; entries not in it are lost. To change single
// entries use modify_email_table.
bool JsonReaderUserModel::encrypt_email_tables(const Json& table, std::string_view table_name)
{
    if (!emails_ready("encrypt_email_tables"))
        return false;
    const Status status = emails_->modify([&](StoreData& data) {
        if (const Status written = write_email_table(security_, data, table_name, canonical_keys(table)); !written)
            return store_change_failed(written);
        return Status::success();
    });
    if (!status)
        log_store_failure("Cannot write an e-mail table of", emails_path_, status);
    return status.is_ok();
}

// Reads, changes and writes the table in one modify, so entries written by others in between are
// not lost. The function returns false when it has nothing to store; the file is then left alone,
// and that is not a failure.
bool JsonReaderUserModel::modify_email_table(std::string_view table_name, const std::function<bool(Json& table)>& fn)
{
    if (!emails_ready("modify_email_table"))
        return false;
    const Status status = emails_->modify([&](StoreData& data) {
        Result<Json> map = read_email_table(security_, data, table_name, emails_path_);
        if (!map)
            return store_change_failed(map.status());
        if (!fn(*map))
            return store_unchanged();
        if (const Status written = write_email_table(security_, data, table_name, *map); !written)
            return store_change_failed(written);
        return Status::success();
    });
    if (!status)
        log_store_failure("Cannot update an e-mail table of", emails_path_, status);
    return status.is_ok();
}

bool JsonReaderUserModel::make_match_user_email(std::string_view address, const BigInt& user_id)
{
    const UserEmailLink link{user_id, UtilsModel::string_to_uuid_int(address)};
    const std::string key = UserEmailLink::key(user_id, address).to_string();
    return modify_email_table(EMAIL_USERS_TABLE, [&](Json& table) {
        // An existing link is left as it is, so linking the same address twice does no harm.
        if (table.contains(key))
            return false;
        table[key] = link.to_json();
        return true;
    });
}

// Keeps the given accounts whose address is linked to the current user. Links hold only a number
// for the address, so each account's address is turned into the same number and looked up. The
// result is keyed by address, whatever the keys of accounts were.
std::optional<Json> JsonReaderUserModel::get_matches_user_emails(const Json& accounts) const
{
    if (!user_id_ || !accounts.is_object())
        return std::nullopt;
    // The link's own members name the user: a prefix of the key could also be
    // the start of a longer user id.
    std::set<std::string> email_ids;
    // Held in a variable because items() refers to the map it walks; called on the returned
    // temporary, it would outlive that map.
    const Json links = get_decrypted_email_tables(EMAIL_USERS_TABLE);
    for (const auto& [key, link] : links.items()) {
        const Json* user = JsonUtils::find(link, "user_id");
        const Json* email = JsonUtils::find(link, "email_id");
        const auto user_value = user ? JsonUtils::to_big_int(*user) : std::nullopt;
        const auto email_value = email ? JsonUtils::to_big_int(*email) : std::nullopt;
        // A link lacking a readable user or address id is skipped and does not fail the others.
        if (user_value && email_value && *user_value == *user_id_)
            email_ids.insert(email_value->to_string());
    }
    Json out = Json::object();
    for (const auto& [key, account] : accounts.items()) {
        const std::string address = JsonUtils::get_string(account, "email");
        if (!address.empty() && email_ids.count(UtilsModel::string_to_uuid_int(address).to_string()))
            out[address] = account;
    }
    if (out.empty())
        return std::nullopt;
    return out;
}

// Returns the mailbox states as they were before the change, so the caller can compare. With INBOX
// stored as true and the keys "inbox" and "Sent" set to true, only SENT is added and the result
// holds just INBOX.
Json JsonReaderUserModel::update_mailbox_sync_status(const std::vector<std::string>& mailbox_keys,
                                                     std::string_view address, bool synchronized)
{
    const std::string key = MailSyncHistory::key(address).to_string();
    const std::string member_name(MailSyncHistory::MAILBOXES_SYNC);
    Json before = Json::object();
    bool changed = false;
    const bool written = modify_email_table(SYNC_HISTORY_TABLE, [&](Json& table) {
        const Json* member = JsonUtils::find(table, key);
        const Json* current = member ? JsonUtils::find(*member, member_name) : nullptr;
        // A copy, so nothing in the table changes until it is known that there is something to
        // write.
        Json sync = current && current->is_object() ? *current : Json::object();
        before = sync;
        for (const std::string& mailbox : mailbox_keys) {
            // Names are stored in upper case, so "Inbox" and "INBOX" share one entry.
            const std::string upper = q(mailbox).toUpper().toStdString();
            if (const Json* value = JsonUtils::find(sync, upper); !value || *value != synchronized) {
                sync[upper] = synchronized;
                changed = true;
            }
        }
        if (!changed)
            return false;
        // The account's entry may also hold the year marks of update_sync_history_marks, so one
        // member is set and the entry itself is not replaced.
        Json& member_out = table[key];
        if (!member_out.is_object())
            member_out = Json::object();
        member_out[member_name] = std::move(sync);
        return true;
    });
    // A failed write is logged by modify_email_table; the state is not claimed.
    if (changed && written)
        qCInfo(lcUserModel).noquote() << QStringLiteral("Mailboxes %1 for email %2: %3")
                                             .arg(synchronized ? QStringLiteral("synchronized")
                                                               : QStringLiteral("desynchronized"),
                                                  masked(address), QString::fromStdString(python_list(mailbox_keys)));
    return before;
}

// Merges marks into the account's entry, ordered by year and then month. If a year has 01 stored
// and 01 and 02 come in with 01 unchanged, only 02 is written; stored months that are not named
// stay.
bool JsonReaderUserModel::update_sync_history_marks(std::string_view account_folder, const Json& year_marks)
{
    if (!year_marks.is_object())
        return false;
    const std::string key = MailSyncHistory::key(account_folder).to_string();
    return modify_email_table(SYNC_HISTORY_TABLE, [&](Json& table) {
        bool changed = false;
        for (const auto& [year, months] : year_marks.items()) {
            // The mailbox states sit beside the years in the same entry, so a "year" of that name
            // is skipped to keep it from overwriting them.
            if (year == MailSyncHistory::MAILBOXES_SYNC || !months.is_object())
                continue;
            Json& member = table[key];
            if (!member.is_object())
                member = Json::object();
            Json& stored_months = member[year];
            if (!stored_months.is_object())
                stored_months = Json::object();
            for (const auto& [month, mark] : months.items()) {
                if (const Json* stored = JsonUtils::find(stored_months, month); !stored || *stored != mark) {
                    stored_months[month] = mark;
                    changed = true;
                }
            }
        }
        // Empty year maps made on the way do not count as a change; without a new mark the working
        // copy is dropped and they are not stored.
        return changed;
    });
}

// Removes the current user's link to the address; links of other users to it have other keys and
// stay.
bool JsonReaderUserModel::delete_email_account(std::string_view address)
{
    if (!user_id_)
        return false;
    const std::string key = UserEmailLink::key(*user_id_, address).to_string();
    bool removed = false;
    const bool ok = modify_email_table(EMAIL_USERS_TABLE, [&](Json& table) {
        removed = table.erase(key) > 0;
        return removed;
    });
    // True means a link was there and its removal was stored. A missing link and a failed write
    // both give false.
    return ok && removed;
}

}  // namespace merovan
