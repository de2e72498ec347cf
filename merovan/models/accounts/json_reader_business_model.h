#pragma once

#include <filesystem>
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

namespace merovan {

struct ModelContext;

// A business (a document of the "_business" table of "tenantdb.json"):
// business_information (name_legal, name_business, phone_number,
// cellphone_number, economic_activity_code, business_line, email_accounts:
// address -> MailAccountRecord), location, documents (list of
// {document_type, document_number, document_name}), theme, service_key.
using BusinessRecord = Json;

// A row of the "_user_business" table, stored plain.
struct UserBusinessLink {
    BigInt user_id;
    BigInt business_id;

    // The document id: the user id's digits followed by the business id's.
    static BigInt key(const BigInt& user_id, const BigInt& business_id);
    Json to_json() const;
    static std::optional<UserBusinessLink> from_json(const Json& doc);
};

struct [[nodiscard]] BusinessRegistrationResult {
    bool ok = false;
    std::string message;
    std::optional<BigInt> business_id;
};

struct StoredBusiness {
    BigInt business_id;
    BusinessRecord record;  // deciphered
};

struct [[nodiscard]] BusinessMatchesResult {
    bool ok = false;
    std::string message;
    std::vector<StoredBusiness> businesses;  // in the table's order
    // The store could not be read: the message says so (not "none found").
    bool unreadable = false;
};

// The businesses of the installation and their links to local users. A
// business is identified by its tax number (the first of NRC, NIT, DUI); its
// DTE store lives in the data folder's folder named by that number. Several
// local users may share a business (a business and its accountant on one
// computer): registering a stored business links the user to it and never
// overwrites the record, so the others' mail accounts and tokens stay. A user
// edits, renumbers and deletes only businesses linked to them, and deleting a
// business that others are linked to removes only the user's own link.
// Every write is one read-modify-write of "tenantdb.json" under its lock that
// patches only what it changes. Failures are answered, never raised.
class JsonReaderBusinessModel {
public:
    static constexpr std::string_view FILE_NAME = "tenantdb.json";
    static constexpr std::string_view BUSINESS_TABLE = "_business";
    static constexpr std::string_view USER_BUSINESS_TABLE = "_user_business";
    static constexpr std::string_view NRC_TYPE = "Registro de IVA";
    static constexpr std::string_view NIT_TYPE = "36";
    static constexpr std::string_view DUI_TYPE = "13";
    // Enciphered at rest: maps member by member, other values whole.
    static const FieldTable SENSITIVE_FIELDS;

    // The model's user is the context's user; its business is the given
    // id, or nothing for a new business.
    JsonReaderBusinessModel(const ModelContext& context, TextLookup translation_model,
                            std::optional<BigInt> business_id = std::nullopt);

    const std::optional<BigInt>& business_id() const { return business_id_; }
    void set_business_id(std::optional<BigInt> id) { business_id_ = std::move(id); }
    const std::optional<BigInt>& user_id() const { return user_id_; }

    // A business id from a document number: decimal digits (blanks around
    // them allowed), read as a whole number; nothing for anything else.
    static std::optional<BigInt> parse_business_id(std::string_view number);
    // The business's folder in the data folder, named by the id's digits.
    std::filesystem::path business_folder(const BigInt& business_id) const;
    static std::filesystem::path business_folder(const std::filesystem::path& data_path, const BigInt& business_id);

    // Saves the business under the number (its id). Without a model business
    // id this registers a new business and links it to the model's user (a
    // stored business only gets the link: the form's values are not written);
    // with one it updates that business, or renumbers it when the number
    // differs (folder, record and every user's link move to the new id).
    BusinessRegistrationResult register_business(const BusinessRecord& record, std::string_view business_document);
    BusinessRegistrationResult register_business(const BusinessRecord& record, const BigInt& business_document);

    // Nothing for an unknown business, and for one that cannot be read (that
    // is logged once, with the file).
    std::optional<BusinessRecord> get_business(const BigInt& business_id) const;
    // The same, with a failure (its text for the user, naming the file) when
    // the store cannot be read, the record is not of its form or the
    // business's documents cannot be deciphered.
    Result<std::optional<BusinessRecord>> load_business(const BigInt& business_id) const;
    // Whether the business can be worked on: its store reads and its stored
    // documents decipher (a missing business is no failure here).
    Status check_business(const BigInt& business_id) const;
    // The documents in the order NRC, NIT, DUI, then other types as stored.
    std::optional<Json> get_business_documents(const BigInt& business_id) const;
    Result<std::optional<Json>> load_business_documents(const BigInt& business_id) const;
    static std::optional<Json> get_record_documents(const BusinessRecord& record);

    // Removes the business's folder, its links and the record; when other
    // users are linked to it too, only the model user's link.
    Status delete_business(const BigInt& business_id);

    std::optional<Json> get_match(const BigInt& business_id, const BigInt& user_id) const;
    Status make_match(const BigInt& user_id, const BigInt& business_id);
    // The businesses linked to the user, deciphered. A linked record that is
    // damaged (not of its form, or not deciphering) is named in the message
    // and flagged unreadable; the others are still listed.
    BusinessMatchesResult get_matches(const BigInt& user_id) const;

    // The business's mail accounts (only active ones unless active_only is
    // false), keyed by address when downloads are plain, else by the
    // EncryptedHex of the address (new at every call); nothing when none.
    std::optional<Json> get_business_email_accounts(const BigInt& business_id, bool downloads_plain,
                                                    bool active_only = true) const;
    // Writes renewed tokens into one account (see MailAccountRecord::apply_tokens).
    [[nodiscard]] bool update_email_access_token(const BigInt& business_id, std::string_view address, const Json& tokens);
    // Sets server_id of the account's listed mailboxes (unknown keys are ignored).
    [[nodiscard]] bool update_email_mailbox_server_ids(const BigInt& business_id, std::string_view address, const Json& server_ids);

    Status encrypt_business_fields(Json& record) const;

    const std::filesystem::path& path() const { return store_.path(); }

private:
    std::string text(std::string_view key) const;
    std::string id_text(std::string_view key, const BigInt& id) const;
    // A stored record with its sensitive members deciphered; nothing for no
    // record, one that is not a mapping ("*" in damaged) or one that cannot
    // be deciphered. Members that do not decipher are logged once.
    std::optional<BusinessRecord> deciphered(std::optional<Json> doc, std::vector<std::string>* damaged = nullptr,
                                             const BigInt* id = nullptr) const;
    static std::string record_name(const BigInt& id, std::string_view member = {});
    std::string failure_text(const Status& status, std::string fallback) const;
    BusinessRegistrationResult register_new(Json encrypted, const BigInt& id);
    BusinessRegistrationResult update_in_place(Json encrypted, const BigInt& id);
    Status unlink_shared(const BigInt& business_id);
    BusinessRegistrationResult renumber(Json encrypted, const BigInt& old_id, const BigInt& new_id);
    Status _move_business_records(StoreData& data, Json& plain, const BigInt& old_id, const BigInt& new_id);
    // Patches one account of a stored business in place.
    [[nodiscard]] bool patch_email_account(const BigInt& business_id, std::string_view address,
                             const std::function<bool(Json& account)>& fn);

    TextLookup translation_model_;
    SecurityModel security_;
    std::filesystem::path data_path_;
    std::optional<std::string> folder_error_;
    EnhancedDocumentStore store_;
    std::optional<BigInt> user_id_;
    std::optional<BigInt> business_id_;
};

}  // namespace merovan
