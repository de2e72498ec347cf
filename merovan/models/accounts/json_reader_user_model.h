#pragma once

#include <QDateTime>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "merovan/models/accounts/store_problem.h"
#include "merovan/models/crypto/security_model.h"
#include "merovan/utils/base/big_int.h"
#include "merovan/utils/base/status.h"
#include "merovan/utils/store/enhanced_document_store.h"
#include "merovan/utils/base/json_utils.h"
#include "merovan/utils/base/text_lookup.h"
#include "merovan/models/context/model_context.h"

namespace merovan {

// A local user (a document of "users.json"): username, password, language,
// download_location, personal_data, location, documents, theme, font,
// dte_filters, dte_processing, dte_preferences, security, onboarding.
// `password` holds a salted scrypt hash of the sanitised password, and each
// `answer` of security.questions a hash of the trimmed, lower-cased answer;
// neither can be read back. Records of earlier installations hold both as
// enciphered plain text: they are still accepted (compared in constant time)
// and replaced by their hash at the first successful login or recovery.
using UserRecord = Json;

// A row of the "_email_users" table: the user has run a download of the
// mail account on this installation.
struct UserEmailLink {
    BigInt user_id;
    BigInt email_id;  // string_to_uuid_int of the address

    // The table key: the user id's digits followed by the address id's.
    static BigInt key(const BigInt& user_id, std::string_view address);
    Json to_json() const;
};

// One member of the "_default" table of "emails.json", per mail account:
// `mailboxes_sync` (upper-case mailbox key -> true/false, under the key of
// the address) and year members "YYYY" -> month "MM" -> true or
// {mailbox key: true} (under the key of the account's download folder name).
struct MailSyncHistory {
    static constexpr std::string_view MAILBOXES_SYNC = "mailboxes_sync";
    // string_to_uuid_int of the address or folder name.
    static BigInt key(std::string_view account_name);
};

struct [[nodiscard]] AuthenticationResult {
    bool ok = false;
    std::string message;
    std::optional<UserRecord> record;  // deciphered, on success
    std::optional<BigInt> user_id;     // the record's document id, on success
};

struct AccountLockState {
    bool locked = false;
    int minutes_remaining = 0;
    // The user's record could not be read (its text names the file): the
    // lock is unknown, not absent.
    std::optional<std::string> problem;
};

// What recording one set of recovery answers did.
struct [[nodiscard]] RecoveryAnswersOutcome {
    bool recorded = false;  // false for an unknown user or a store that cannot be written
    int failures = 0;       // wrong sets since the last right one or the last lock
    bool locked = false;    // this wrong set locked the recovery
    std::string message;    // why it was not recorded (a damaged store names its file)
};

// The local users of the installation ("users.json" in the data folder) and,
// when built for e-mail work, the two e-mail tables of "emails.json".
// Sensitive members are enciphered at rest with the installation key; every
// read deciphers them. The model keeps no records between calls: every
// operation is one read, or one read-modify-write under the file's lock.
// Failures are answered, never raised.
class JsonReaderUserModel {
public:
    static constexpr std::string_view USERS_FILE = "users.json";
    static constexpr std::string_view EMAILS_FILE = "emails.json";
    static constexpr std::string_view EMAIL_USERS_TABLE = "_email_users";
    static constexpr std::string_view SYNC_HISTORY_TABLE = "_default";
    static constexpr std::size_t MAX_RECOVERY_ATTEMPTS = 50;
    static constexpr int DEFAULT_LOCK_MINUTES = 30;
    // The members enciphered at rest (whole, or member by member for maps).
    static const FieldTable SENSITIVE_FIELDS;

    // Opens "users.json" of the context's data folder (and "emails.json" with
    // from_email); the model's user is the context's user. The recovery lock
    // and attempt times come from the context's clock.
    JsonReaderUserModel(const ModelContext& context, TextLookup translation_model, bool from_email = false);

    const std::optional<BigInt>& user_id() const { return user_id_; }
    // The document id of a user name, exactly as given.
    static BigInt user_id_for(std::string_view username);

    // --- users
    // Sign-up: (false, user_already_exists) when the name is taken; otherwise
    // the password and answers are hashed, the sensitive members enciphered,
    // and (true, user_registered_successfully).
    Status register_user(UserRecord record);
    // Profile save into the model's user: every top-level member of the record
    // replaces the stored one, the others stay. A password or answer equal to
    // the stored hash is kept as it is (the profile window hands the stored
    // values back); any other text is hashed as new.
    Status update_user(UserRecord record);
    // The login check. On success the context's user and the model's user
    // become the user's id, and a missing dte_processing.query_interval_range
    // is stored as the default (5, 10). A store that cannot be read, or a
    // stored password that cannot be deciphered, is answered as such.
    AuthenticationResult authenticate_user(std::string_view username, std::string_view password);
    // The deciphered record, or an empty object when there is none (or it
    // cannot be read: that is logged with the file).
    UserRecord get_user(const BigInt& id) const;
    UserRecord get_user_by_username(std::string_view username) const;
    // The same, with a failure whose text names the file when the store
    // cannot be read or the record is damaged. A member that does not
    // decipher reads as nothing (and is logged); the rest is returned.
    Result<UserRecord> load_user(const BigInt& id) const;

    // --- password recovery
    // The changes of the recovery data fail with user_not_found for an
    // unknown user, and with a text naming the file when the store cannot be
    // read or the user's record or its security member is damaged (nothing
    // is written then: a member that does not decipher is never replaced).
    AccountLockState is_account_locked(std::string_view username);
    Status lock_account(std::string_view username, int minutes = DEFAULT_LOCK_MINUTES);
    Status unlock_account(std::string_view username);
    // Appends {timestamp, success, event_type "password_recovery"} to the
    // user's recovery_attempts, keeping the last 50. The record, when given,
    // names the user by its username.
    Status log_recovery_attempt(std::string_view username, bool success,
                                const std::optional<UserRecord>& record = std::nullopt);
    // Records one set of recovery answers in the attempt log, in one
    // read-modify-write: a right set restarts the count of wrong ones; the
    // wrong set that makes max_failures locks the recovery for lock_minutes
    // and is logged as a lock, after which the count starts again.
    static constexpr std::string_view RECOVERY_EVENT = "password_recovery";
    static constexpr std::string_view RECOVERY_LOCK_EVENT = "password_recovery_lock";
    RecoveryAnswersOutcome record_recovery_answers(std::string_view username, bool success, int max_failures,
                                                   int lock_minutes = DEFAULT_LOCK_MINUTES);
    // The wrong answer sets since the last right one or the last lock.
    int recovery_failures(std::string_view username) const;
    static int recovery_failures_of(const Json& recovery_attempts);
    // Stores the hash of the sanitised new password; (false, user_not_found)
    // for an unknown user.
    Status update_user_password(std::string_view username, std::string_view new_password);
    // Whether the answers, in the order of the stored questions, match every
    // stored answer (each trimmed and lower-cased before hashing). The count
    // must match; every pair is checked whatever the others give. When all
    // match, answers stored in the earlier plain form are replaced by hashes
    // in the user's record (the record names the user by its username).
    bool check_security_answers(const UserRecord& record, const std::vector<std::string>& answers);
    bool check_security_answers(std::string_view username, const std::vector<std::string>& answers);
    // What an answer is hashed and compared as: trimmed and lower-cased.
    static std::string normalize_security_answer(std::string_view answer);

    // --- e-mail tables (the model must be built with from_email)
    // The table's map, keys as canonical decimal texts; empty when the table
    // is missing or cannot be deciphered.
    Json get_decrypted_email_tables(std::string_view table_name) const;
    // Replaces the whole table by the map (as its document 1).
    [[nodiscard]] bool encrypt_email_tables(const Json& table, std::string_view table_name);
    // One read-modify-write of a table under the file's lock: fn patches the
    // deciphered map and returns whether it changed anything. Every write of
    // a table that others may write at the same time goes through here.
    [[nodiscard]] bool modify_email_table(std::string_view table_name, const std::function<bool(Json& table)>& fn);
    // Links the address to the user (kept once).
    [[nodiscard]] bool make_match_user_email(std::string_view address, const BigInt& user_id);
    // The accounts (as get_business_email_accounts gives them) whose address
    // the model's user is linked to, keyed by their address; nothing when none.
    std::optional<Json> get_matches_user_emails(const Json& accounts) const;
    // Sets the upper-cased mailbox keys to the flag in the account's
    // mailboxes_sync; returns that map as it was before the call.
    Json update_mailbox_sync_status(const std::vector<std::string>& mailbox_keys, std::string_view address,
                                    bool synchronized = true);
    // Writes month marks of one account folder's history: year_marks is
    // {"YYYY": {"MM": mark}}; each mark given replaces that month's, and
    // everything else of the member (other months, mailboxes_sync) stays.
    [[nodiscard]] bool update_sync_history_marks(std::string_view account_folder, const Json& year_marks);
    // Removes the model user's link to the address, when there is one.
    [[nodiscard]] bool delete_email_account(std::string_view address);

    const std::filesystem::path& users_path() const { return users_.path(); }
    const std::filesystem::path& emails_path() const { return emails_path_; }

    // Why the model's stores cannot be used at all (no data folder, a file
    // that cannot be made); nothing when they can.
    std::optional<std::string> store_error() const;

private:
    // A stored record, deciphered; `damaged` names the members that did not
    // decipher; `error` is set when the store cannot be read.
    struct UserRead {
        std::optional<Json> record;
        std::vector<std::string> damaged;  // logged already
        std::optional<std::string> error;  // logged already
    };
    UserRead read_user(const BigInt& id) const;
    // The text of a store failure of an operation (see StoreProblem), or the fallback.
    std::string failure_text(const Status& status, std::string_view fallback_key) const;
    std::string text(std::string_view key) const;
    QDateTime now_utc() const;
    // Whether the id has a record, without copying it; a failure when the
    // store cannot be read.
    Result<bool> has_user(const BigInt& id) const;
    // Replaces the hashable secrets of a record by hashes, keeping texts
    // equal to the given stored hashes. False when hashing fails.
    [[nodiscard]] bool hash_secrets(UserRecord& record, const std::optional<std::string>& stored_password,
                      const std::vector<std::string>& stored_answers) const;
    // One read-modify-write of a user's deciphered security member; a
    // failure for an unknown user (user_not_found) or a damaged store.
    Status patch_security(const BigInt& id, const std::function<void(Json& security)>& fn);
    // How a stored user record is named in messages.
    static std::string record_name(const BigInt& id);
    bool emails_ready(std::string_view operation) const;

    ModelContext context_;
    TextLookup translation_model_;
    SecurityModel security_;
    std::optional<std::string> folder_error_;
    EnhancedDocumentStore users_;
    std::optional<EnhancedDocumentStore> emails_;
    std::filesystem::path emails_path_;
    std::optional<BigInt> user_id_;
};

}  // namespace merovan
