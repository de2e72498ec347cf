/*
 * Keeps businesses and the links between users and businesses in two tables of one store, with
 * sensitive members enciphered at rest. register_business chooses between adding, saving in place
 * and renumbering by comparing business_id_ with the given number. Changes are made inside a
 * store_.modify call, so a record and its links change together; renumbering and deletion check
 * the links again there, after dealing with the business folder. Reads copy records out first and
 * decipher them afterwards, and load_business is the common path for single records, their
 * documents and their mail accounts.
 */
#include "merovan/models/accounts/json_reader_business_model.h"

#include <QLoggingCategory>
#include <QString>

#include <system_error>

#include "merovan/models/crypto/encrypted_envelope.h"
#include "merovan/models/accounts/mail_account_record.h"
#include "merovan/models/context/model_context.h"
#include "merovan/utils/base/path_utils.h"
#include "merovan/utils/store/store_data.h"
#include "merovan/utils/base/utils_model.h"
#include "merovan/utils/base/qt_text_utils.h"

Q_LOGGING_CATEGORY(lcBusinessModel, "json_reader_business_model")

namespace merovan {

namespace {

QString masked(std::string_view text)
{
    return QString::fromStdString(UtilsModel::obfuscate_email(text));
}

// A failed store operation, logged once with its file: a file that cannot be
// read or does not parse the store has logged already.
void log_store_failure(const char* what, const std::filesystem::path& file, const Status& status)
{
    if (!is_store_unreadable(status))
        qCCritical(lcBusinessModel).noquote() << what << PathUtils::to_qstring(file) << ":"
                                              << QString::fromStdString(status.message());
}

// Who may work on a business: the links it has.
enum class Ownership {
    Free,    // no user is linked to it
    Mine,    // the user is linked to it
    Others,  // only other users are linked to it
};

// Returns copies of the links with their ids, so a caller may remove or add links while walking
// the result. An entry whose two numbers cannot be read is skipped and thus counts as no link at
// all.
std::vector<std::pair<std::string, UserBusinessLink>> links_to(const StoreData& data, const BigInt& business_id)
{
    std::vector<std::pair<std::string, UserBusinessLink>> out;
    const StoreTableData* table = data.find_table(JsonReaderBusinessModel::USER_BUSINESS_TABLE);
    if (!table)
        return out;
    for (const auto& entry : table->entries())
        if (auto link = UserBusinessLink::from_json(entry.doc()); link && link->business_id == business_id)
            out.emplace_back(entry.id, std::move(*link));
    return out;
}

// One link of the user is enough for Mine, however many others there are. Without a signed-in user
// a linked business comes out as Others and an unlinked one as Free.
Ownership ownership_of(const StoreData& data, const BigInt& business_id, const std::optional<BigInt>& user_id)
{
    const auto links = links_to(data, business_id);
    if (links.empty())
        return Ownership::Free;
    for (const auto& [id, link] : links)
        if (user_id && link.user_id == *user_id)
            return Ownership::Mine;
    return Ownership::Others;
}

// A missing or non-numeric expiry counts as 0, so in keep_newer_tokens a token with a real expiry
// beats one without.
double number_or_zero(const Json& object, std::string_view key)
{
    const Json* value = JsonUtils::find(object, key);
    return value && value->is_number() ? value->get<double>() : 0.0;
}

// A window saves the accounts as it loaded them; a token that the mail
// download renewed meanwhile (a later expiry) must survive that save, since
// a rotated refresh token cannot be got back.
void keep_newer_tokens(Json& record, const Json& stored_accounts)
{
    Json* info = JsonUtils::find(record, "business_information");
    Json* accounts = info ? JsonUtils::find(*info, "email_accounts") : nullptr;
    if (!accounts || !accounts->is_object() || !stored_accounts.is_object())
        return;
    // Walks the accounts of the record being saved, so an account the window removed is not
    // brought back from the store. Both sides must be deciphered by now, and both need an access
    // token to be compared.
    for (auto& [address, account] : accounts->items()) {
        const Json* stored = JsonUtils::find(stored_accounts, address);
        if (!stored || !JsonUtils::has_text(account, "access_token") || !JsonUtils::has_text(*stored, "access_token"))
            continue;
        // Only a strictly later stored expiry wins: stored 2000 against 1000 in the form copies
        // the stored token, while equal expiries leave the form's values alone.
        if (number_or_zero(*stored, "expires_at") <= number_or_zero(account, "expires_at"))
            continue;
        account["access_token"] = (*stored)["access_token"];
        account["expires_at"] = (*stored)["expires_at"];
        // Copied only when the store has one; otherwise the refresh token of the form stays beside
        // the newer access token.
        if (JsonUtils::has_text(*stored, "refresh_token"))
            account["refresh_token"] = (*stored)["refresh_token"];
    }
}

// The deciphered accounts of a stored (enciphered) business: an empty map
// when it has none, nothing when they cannot be deciphered; a failure when
// there is no key.
Result<std::optional<Json>> stored_accounts(const SecurityModel& security, const Json* stored)
{
    const Json* info = stored && stored->is_object() ? JsonUtils::find(*stored, "business_information") : nullptr;
    const Json* accounts = info && info->is_object() ? JsonUtils::find(*info, "email_accounts") : nullptr;
    if (!accounts)
        return std::optional<Json>(Json::object());
    // Accounts that were stored without an envelope are taken as they are; a value of another
    // shape counts as no accounts.
    if (!EncryptedEnvelope::is_envelope(*accounts))
        return std::optional<Json>(accounts->is_object() ? *accounts : Json::object());
    Result<std::optional<Json>> plain = security.decrypt_field(*accounts);
    // Text that deciphers to something other than an object is treated like text that does not
    // decipher: nothing, and not an empty map.
    if (plain && *plain && !(*plain)->is_object())
        return std::optional<Json>();
    return plain;
}

// For saves that replace the accounts anyway: accounts that cannot be deciphered become an empty
// map, so there are no newer tokens to keep and the save goes on. A failure status, such as a
// missing key, still stops it. patch_email_account needs the difference and calls stored_accounts
// directly.
Result<Json> stored_accounts_of(const SecurityModel& security, const Json* stored)
{
    Result<std::optional<Json>> accounts = stored_accounts(security, stored);
    if (!accounts)
        return accounts.status();
    return std::move(*accounts).value_or(Json::object());
}

}  // namespace

// Enciphering and deciphering both go by this table, so a member added here is handled on both
// paths. A member not listed is not covered by either call.
const FieldTable JsonReaderBusinessModel::SENSITIVE_FIELDS{
    {"business_information", std::nullopt},
    {"location", std::nullopt},
    {"documents", std::nullopt},
    {"theme", std::nullopt},
    {"service_key", std::nullopt},
};

// The user's number comes first and the business's follows without a separator: user 7 and
// business 12 give 712. The id cannot be split back for certain, so code that needs either number
// reads the link's own members.
BigInt UserBusinessLink::key(const BigInt& user_id, const BigInt& business_id)
{
    return BigInt::concat(user_id, business_id);
}

Json UserBusinessLink::to_json() const
{
    return Json{{"user_id", JsonUtils::from_big_int(user_id)}, {"business_id", JsonUtils::from_big_int(business_id)}};
}

// Both numbers must be readable; a link with only one of them is given up as a whole.
std::optional<UserBusinessLink> UserBusinessLink::from_json(const Json& doc)
{
    const Json* user = JsonUtils::find(doc, "user_id");
    const Json* business = JsonUtils::find(doc, "business_id");
    auto user_id = user ? JsonUtils::to_big_int(*user) : std::nullopt;
    auto business_id = business ? JsonUtils::to_big_int(*business) : std::nullopt;
    if (!user_id || !business_id)
        return std::nullopt;
    return UserBusinessLink{std::move(*user_id), std::move(*business_id)};
}

// folder_error_ is handed to open while store_ is being initialised, so it has to be declared
// ahead of store_ in the class.
JsonReaderBusinessModel::JsonReaderBusinessModel(const ModelContext& context, TextLookup translation_model,
                                                 std::optional<BigInt> business_id)
    : translation_model_(std::move(translation_model)),
      security_(context.keys()),
      data_path_(context.data_folder),
      store_(StoreProblem::open(context, FILE_NAME, folder_error_)),
      user_id_(context.user_id()),
      business_id_(std::move(business_id))
{
}

// Without a lookup the key itself serves as the text, which lets callers that show no messages
// pass an empty one.
std::string JsonReaderBusinessModel::text(std::string_view key) const
{
    return translation_model_ ? translation_model_(key) : std::string(key);
}

// The fallback is used when StoreProblem has no message of its own for the status.
std::string JsonReaderBusinessModel::failure_text(const Status& status, std::string fallback) const
{
    return StoreProblem::message(translation_model_, store_, status, folder_error_).value_or(std::move(fallback));
}

std::string JsonReaderBusinessModel::id_text(std::string_view key, const BigInt& id) const
{
    return text("business") + " " + id.to_string() + " " + text(key);
}

// Accepts the digits 0 to 9 with blanks around them and nothing else: " 123 " gives 123, while
// "-5", "12-3", "1.5" and an empty text give nothing. The comparison by range also keeps out
// digits of other scripts, which a general digit test would let through.
std::optional<BigInt> JsonReaderBusinessModel::parse_business_id(std::string_view number)
{
    const QString trimmed = QtTextUtils::from_utf8(number).trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    for (const QChar c : trimmed)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    return BigInt::from_string(trimmed.toStdString());
}

std::filesystem::path JsonReaderBusinessModel::business_folder(const BigInt& business_id) const
{
    return business_folder(data_path_, business_id);
}

std::filesystem::path JsonReaderBusinessModel::business_folder(const std::filesystem::path& data_path,
                                                               const BigInt& business_id)
{
    // Digits only: a BigInt prints nothing else, and negatives are no ids.
    return data_path / (business_id.is_negative() ? std::string("invalid") : business_id.to_string());
}

Status JsonReaderBusinessModel::encrypt_business_fields(Json& record) const
{
    return security_.encrypt_fields(record, SENSITIVE_FIELDS);
}

// --- registration

BusinessRegistrationResult JsonReaderBusinessModel::register_business(const BusinessRecord& record,
                                                                      std::string_view business_document)
{
    const auto id = parse_business_id(business_document);
    if (!id) {
        qCWarning(lcBusinessModel) << "Refused a business number that is not a whole number";
        return {false, text("invalid_business_id"), business_id_};
    }
    return register_business(record, *id);
}

BusinessRegistrationResult JsonReaderBusinessModel::register_business(const BusinessRecord& record,
                                                                      const BigInt& business_document)
{
    // Refusals in this method hand back business_id_, the number the model had before the call,
    // and not the refused one. Negative numbers are stopped here because business_folder gives
    // them all the same folder name.
    if (business_document.is_negative() || (business_id_ && business_id_->is_negative()))
        return {false, text("invalid_business_id"), business_id_};
    if (!record.is_object())
        return {false, text("error_adding_business") + " " + business_document.to_string(), business_id_};
    // The methods called below dereference user_id_ without a check of their own, so no
    // registration may get past this point without a user.
    if (!user_id_) {
        qCWarning(lcBusinessModel) << "A business can only be saved for a signed-in user";
        return {false, text("error_adding_business") + " " + business_document.to_string(), business_id_};
    }
    if (auto problem = StoreProblem::unusable(translation_model_, store_, folder_error_))
        return {false, std::move(*problem), business_id_};
    // The model's own number selects the case: none means a new business, 5 against a given 5
    // saves in place, and 5 against a given 7 renumbers 5 to 7.
    if (!business_id_)
        return register_new(record, business_document);
    if (*business_id_ == business_document)
        return update_in_place(record, business_document);
    return renumber(record, *business_id_, business_document);
}

// plain is taken by value because it is enciphered in place and then moved into the store.
// business_id_ is left as it was, so a caller that wants to go on with the business takes the
// number from the result.
BusinessRegistrationResult JsonReaderBusinessModel::register_new(Json plain, const BigInt& id)
{
    enum class Outcome { Added, Linked, AlreadyMine } outcome = Outcome::Added;
    const std::string key = id.to_string();
    const Status status = store_.modify([&](StoreData& data) {
        // Read inside modify, so the answer and the change that depends on it are based on the
        // same data.
        const bool mine = ownership_of(data, id, user_id_) == Ownership::Mine;
        // Both tables first: making one may move the other in memory.
        data.table(BUSINESS_TABLE);
        data.table(USER_BUSINESS_TABLE);
        StoreTableData& businesses = data.table(BUSINESS_TABLE);
        StoreTableData& links = data.table(USER_BUSINESS_TABLE);
        const std::string link_key = UserBusinessLink::key(*user_id_, id).to_string();
        if (businesses.contains(key)) {
            if (mine) {
                // Nothing has gone wrong in the store here, so the refusal travels through outcome
                // and is turned into a message by the switch below.
                outcome = Outcome::AlreadyMine;
                return store_unchanged();
            }
            // A business already on this computer (another user's, or one
            // nobody is linked to): the user is linked to it; the stored
            // record, with its mail accounts and tokens, stays as it is.
            outcome = Outcome::Linked;
            links.set(link_key, UserBusinessLink{*user_id_, id}.to_json());
            return Status::success();
        }
        // Enciphering comes before both set calls: when it fails, neither the record nor the link
        // has been put in.
        if (const Status enciphered = encrypt_business_fields(plain); !enciphered)
            return store_change_failed(enciphered);
        businesses.set(key, std::move(plain));
        links.set(link_key, UserBusinessLink{*user_id_, id}.to_json());
        return Status::success();
    });
    if (!status) {
        log_store_failure("Cannot store the new business in", store_.path(), status);
        return {false, failure_text(status, text("error_adding_business") + " " + key), id};
    }
    switch (outcome) {
        case Outcome::AlreadyMine:
            return {false, text("business_already_exist"), id};
        case Outcome::Linked:
            qCInfo(lcBusinessModel) << "Business" << QString::fromStdString(key)
                                    << "linked to one more user; its record is kept";
            break;
        case Outcome::Added:
            qCInfo(lcBusinessModel) << "Business added:" << QString::fromStdString(key);
            break;
    }
    return {true, id_text("added_successfully", id), id};
}

BusinessRegistrationResult JsonReaderBusinessModel::update_in_place(Json plain, const BigInt& id)
{
    bool refused = false;
    const std::string key = id.to_string();
    const Status status = store_.modify([&](StoreData& data) {
        // Free passes as well as Mine, so a business without links can be saved. No link is made
        // on this path.
        if (ownership_of(data, id, user_id_) == Ownership::Others) {
            refused = true;
            return store_unchanged();
        }
        StoreTableData& businesses = data.table(BUSINESS_TABLE);
        // The order matters: the stored accounts are deciphered, newer tokens are carried over
        // into the plain record, and only then is the record enciphered. After that step the
        // expiries could no longer be compared. A record missing from the table gives an empty map
        // here.
        const Result<Json> stored_accounts = stored_accounts_of(security_, businesses.get(key));
        if (!stored_accounts)
            return store_change_failed(stored_accounts.status());
        keep_newer_tokens(plain, *stored_accounts);
        if (const Status enciphered = encrypt_business_fields(plain); !enciphered)
            return store_change_failed(enciphered);
        businesses.upsert(key, std::move(plain));
        return Status::success();
    });
    if (refused)
        return {false, text("business_not_linked_to_user"), id};
    if (!status) {
        log_store_failure("Cannot update the business in", store_.path(), status);
        return {false, failure_text(status, text("error_updating_business") + ": " + status.message()), id};
    }
    return {true, id_text("updated_successfully", id), id};
}

// Works in two halves that cannot be committed as one: the folder is renamed first, then the
// tables are changed, and a failure in the tables moves the folder back. The refusals are checked
// before the folder is touched and once more inside modify.
BusinessRegistrationResult JsonReaderBusinessModel::renumber(Json plain, const BigInt& old_id, const BigInt& new_id)
{
    enum class Refusal { None, Others, Taken } refusal = Refusal::None;
    // Run twice, so it sets refusal on every path, including back to None. A number counts as
    // taken even when only links to it are left, since those users would otherwise gain the moved
    // business.
    auto check = [&](const StoreData& data) {
        if (ownership_of(data, old_id, user_id_) == Ownership::Others)
            refusal = Refusal::Others;
        else if (const StoreTableData* table = data.find_table(BUSINESS_TABLE);
                 (table && table->contains(new_id.to_string())) || !links_to(data, new_id).empty())
            refusal = Refusal::Taken;  // a business, or links left to one, already has that number
        else
            refusal = Refusal::None;
    };
    auto refused = [&]() -> BusinessRegistrationResult {
        if (refusal == Refusal::Others)
            return {false, text("business_not_linked_to_user"), old_id};
        qCWarning(lcBusinessModel) << "Refused renumbering onto the existing business"
                                   << QString::fromStdString(new_id.to_string());
        return {false, text("business_already_exist"), old_id};
    };

    if (const Status read = store_.read(check); !read)
        return {false, failure_text(read, text("error_updating_business") + ": " + read.message()), old_id};
    if (refusal != Refusal::None)
        return refused();

    const std::filesystem::path old_folder = business_folder(old_id);
    const std::filesystem::path new_folder = business_folder(new_id);
    std::error_code ec;
    if (std::filesystem::exists(new_folder, ec)) {
        // Left over from an earlier business: never mix two businesses' stores.
        qCWarning(lcBusinessModel) << "Refused renumbering: the folder" << QString::fromStdString(new_id.to_string())
                                   << "already exists";
        return {false, text("error_updating_business") + ": " + new_folder.filename().string() + " exists", old_id};
    }
    bool renamed = false;
    // A business without a folder is no error: the tables alone are renumbered, and renamed stays
    // false so that a later failure does not try to move anything back.
    if (std::filesystem::exists(old_folder, ec)) {
        std::filesystem::rename(old_folder, new_folder, ec);
        if (ec) {
            qCCritical(lcBusinessModel) << "Cannot rename the business folder:" << QString::fromStdString(ec.message());
            return {false, text("error_updating_business") + ": " + ec.message(), old_id};
        }
        renamed = true;
    }

    const Status status = store_.modify([&](StoreData& data) {
        // The store may have changed between the first read and this call, so the links and the
        // new number are looked at again before records move.
        check(data);
        if (refusal != Refusal::None)
            return store_failure("refused");
        return _move_business_records(data, plain, old_id, new_id);
    });
    if (!status) {
        // The folder goes back before the reason is worked out, so a refusal found at the second
        // check undoes the rename too. A failure to move it back is logged and does not replace
        // the original reason.
        if (renamed) {
            std::error_code back;
            std::filesystem::rename(new_folder, old_folder, back);
            if (back)
                qCCritical(lcBusinessModel)
                    << "Cannot move the business folder back to" << QString::fromStdString(old_id.to_string()) << ":"
                    << QString::fromStdString(back.message());
        }
        if (refusal != Refusal::None)
            return refused();
        log_store_failure("Cannot renumber the business in", store_.path(), status);
        return {false, text("error_updating_business") + ": " + status.message(), old_id};
    }
    qCInfo(lcBusinessModel) << "Business" << QString::fromStdString(old_id.to_string()) << "renumbered to"
                            << QString::fromStdString(new_id.to_string());
    // old_id refers to the value inside business_id_, as register_business passes it, so this
    // assignment changes old_id as well. Everything that needs the old number, such as the log
    // line above, has to come before it.
    business_id_ = new_id;
    return {true, id_text("updated_successfully", new_id), new_id};
}

// The business under its new number (its stored members kept, the form's
// over them) and every link to it; the old record goes.
Status JsonReaderBusinessModel::_move_business_records(StoreData& data, Json& plain, const BigInt& old_id,
                                                       const BigInt& new_id)
{
    data.table(BUSINESS_TABLE);
    data.table(USER_BUSINESS_TABLE);  // both made first: making one may move the other
    StoreTableData& businesses = data.table(BUSINESS_TABLE);
    StoreTableData& links = data.table(USER_BUSINESS_TABLE);
    // stored may be null when the old number has no record; the accounts are then empty and the
    // merged record is built from the form alone.
    const Json* stored = businesses.get(old_id.to_string());
    const Result<Json> stored_accounts = stored_accounts_of(security_, stored);
    if (!stored_accounts)
        return store_change_failed(stored_accounts.status());
    keep_newer_tokens(plain, *stored_accounts);
    // The form is enciphered by itself before the merge, because the stored members it is laid
    // over are enciphered already.
    if (const Status enciphered = encrypt_business_fields(plain); !enciphered)
        return store_change_failed(enciphered);
    // Members the form does not carry (a service key) move with the business.
    Json merged = stored && stored->is_object() ? *stored : Json::object();
    // The form wins where both have a member. A stored theme and service_key with a form that
    // carries only a theme give the form's theme and the stored service_key.
    for (auto& [member, value] : plain.items())
        merged[member] = std::move(value);
    if (!businesses.insert(new_id.to_string(), std::move(merged)))
        return store_failure("the new number is taken");
    bool mine_moved = false;
    // links_to returned a copy, so removing and setting links in the loop does not disturb the
    // walk. A link's id contains the business number and must change with it: for user 7, moving
    // 12 to 34 turns 712 into 734. Links of other users move too, so they keep the business.
    for (const auto& [link_id, link] : links_to(data, old_id)) {
        links.remove(link_id);
        links.set(UserBusinessLink::key(link.user_id, new_id).to_string(),
                  UserBusinessLink{link.user_id, new_id}.to_json());
        mine_moved = mine_moved || link.user_id == *user_id_;
    }
    // This happens when the business had no links, since one that only others are linked to was
    // refused earlier. The user who renumbers it becomes linked to it.
    if (!mine_moved)
        links.set(UserBusinessLink::key(*user_id_, new_id).to_string(),
                  UserBusinessLink{*user_id_, new_id}.to_json());
    businesses.remove(old_id.to_string());
    return Status::success();
}

// --- reading

std::string JsonReaderBusinessModel::record_name(const BigInt& id, std::string_view member)
{
    // Names the place of damaged data in a message: number 12 with member "documents" ends in
    // ".12.documents", and without a member in ".12".
    return std::string(BUSINESS_TABLE) + "." + id.to_string() + (member.empty() ? "" : "." + std::string(member));
}

// An unknown business and a failed read both come out as nothing. Callers that must tell them
// apart use load_business.
std::optional<BusinessRecord> JsonReaderBusinessModel::get_business(const BigInt& business_id) const
{
    // A failure is logged where it is met, once.
    Result<std::optional<BusinessRecord>> loaded = load_business(business_id);
    return loaded ? std::move(*loaded) : std::nullopt;
}

// Has three outcomes: a record, a success without a record for an unknown number, and a failure
// with a text for the user when the store or the record cannot be used.
Result<std::optional<BusinessRecord>> JsonReaderBusinessModel::load_business(const BigInt& business_id) const
{
    if (auto problem = StoreProblem::unusable(translation_model_, store_, folder_error_))
        return Result<std::optional<BusinessRecord>>::failure("store", std::move(*problem));
    std::optional<Json> doc;
    const Status status = store_.read([&](const StoreData& data) {
        const StoreTableData* table = data.find_table(BUSINESS_TABLE);
        if (const Json* stored = table ? table->get(business_id.to_string()) : nullptr)
            doc = *stored;
    });
    if (!status) {
        log_store_failure("Cannot read the business in", store_.path(), status);
        return Result<std::optional<BusinessRecord>>::failure("store", failure_text(status, status.message()));
    }
    // Checked before deciphered is called, which would report this only as "*"; here the message
    // can say that the record is malformed.
    if (doc && !doc->is_object())
        return Result<std::optional<BusinessRecord>>::failure(
            "damaged", StoreProblem::malformed(translation_model_, store_.path(), record_name(business_id)));
    // Damage elsewhere, for example in the theme, is logged and the record is still returned. Only
    // damaged documents or a record that failed as a whole make the load fail.
    std::vector<std::string> damaged;
    std::optional<BusinessRecord> record = deciphered(std::move(doc), &damaged, &business_id);
    // Logged by deciphered; without its documents a business cannot be worked on.
    for (const std::string& member : damaged)
        if (member == "documents" || member == "*")
            return Result<std::optional<BusinessRecord>>::failure(
                "damaged", StoreProblem::damaged_text(translation_model_, store_.path(),
                                                      record_name(business_id, member == "*" ? "record" : member)));
    return record;
}

// An unknown number passes, because load_business counts it as a success without a record.
Status JsonReaderBusinessModel::check_business(const BigInt& business_id) const
{
    return load_business(business_id).status();
}

// Reports damage at two levels: "*" with no record when nothing could be deciphered, or the names
// of the failed members together with the record. damaged and id may be null; without an id the
// log shows "?" for the business.
std::optional<BusinessRecord> JsonReaderBusinessModel::deciphered(std::optional<Json> doc,
                                                                  std::vector<std::string>* damaged,
                                                                  const BigInt* id) const
{
    if (!doc)
        return std::nullopt;
    if (!doc->is_object()) {
        if (damaged)
            damaged->push_back("*");
        return std::nullopt;
    }
    std::vector<std::string> failed;
    const QString business = id ? QString::fromStdString(id->to_string()) : QStringLiteral("?");
    if (const Status deciphered = security_.decrypt_fields(*doc, SENSITIVE_FIELDS, &failed); !deciphered) {
        qCCritical(lcBusinessModel).noquote()
            << "Cannot decipher a business: file" << PathUtils::to_qstring(store_.path()) << "business" << business
            << ":" << deciphered.message().c_str();
        if (damaged)
            damaged->push_back("*");
        return std::nullopt;
    }
    if (!failed.empty()) {
        std::string members;
        for (const std::string& member : failed)
            members += (members.empty() ? "" : ", ") + member;
        qCCritical(lcBusinessModel).noquote()
            << "Members of a business cannot be deciphered: file" << PathUtils::to_qstring(store_.path())
            << "business" << business << "member" << QString::fromStdString(members);
    }
    if (damaged)
        damaged->insert(damaged->end(), failed.begin(), failed.end());
    return doc;
}

// Gives nothing only when the record is not an object; a record without a documents list gives an
// empty array. The items are grouped NRC, NIT, DUI and then the rest, each group in its stored
// order: DUI, other, NIT becomes NIT, DUI, other.
std::optional<Json> JsonReaderBusinessModel::get_record_documents(const BusinessRecord& record)
{
    if (!record.is_object())
        return std::nullopt;
    const Json* documents = JsonUtils::find(record, "documents");
    Json out = Json::array();
    if (!documents || !documents->is_array())
        return out;
    for (const std::string_view type : {NRC_TYPE, NIT_TYPE, DUI_TYPE})
        for (const Json& doc : *documents)
            if (JsonUtils::get_string(doc, "document_type") == type)
                out.push_back(doc);
    for (const Json& doc : *documents) {
        const std::string type = JsonUtils::get_string(doc, "document_type");
        if (type != NRC_TYPE && type != NIT_TYPE && type != DUI_TYPE)
            out.push_back(doc);
    }
    return out;
}

// Folds a failed load into nothing, the same answer as for an unknown business;
// load_business_documents keeps them apart.
std::optional<Json> JsonReaderBusinessModel::get_business_documents(const BigInt& business_id) const
{
    return load_business_documents(business_id).value_or(std::nullopt);
}

Result<std::optional<Json>> JsonReaderBusinessModel::load_business_documents(const BigInt& business_id) const
{
    Result<std::optional<BusinessRecord>> loaded = load_business(business_id);
    if (!loaded)
        return loaded.status();
    if (!*loaded)
        return std::optional<Json>();
    return get_record_documents(**loaded);
}

// --- deletion

Status JsonReaderBusinessModel::delete_business(const BigInt& business_id)
{
    const std::string key = business_id.to_string();
    bool exists = false;
    Ownership ownership = Ownership::Free;
    bool shared = false;  // other users are linked to it as well
    // One read gathers all that the decision needs. Without a signed-in user any link counts as
    // somebody else's, and ownership_of then gives Others, so only an unlinked business can be
    // deleted in that state.
    const Status read = store_.read([&](const StoreData& data) {
        const StoreTableData* table = data.find_table(BUSINESS_TABLE);
        exists = table && table->contains(key);
        ownership = ownership_of(data, business_id, user_id_);
        for (const auto& [link_id, link] : links_to(data, business_id))
            shared = shared || !(user_id_ && link.user_id == *user_id_);
    });
    if (!read)
        return Status::failure(read.code(), failure_text(read, text("error_deleting_business")));
    // Negative numbers share one folder name in business_folder, so none may reach the folder
    // removal below.
    if (!exists || business_id.is_negative())
        return Status::failure("error_deleting_business", text("error_deleting_business"));
    if (ownership == Ownership::Others) {
        qCWarning(lcBusinessModel) << "Refused deleting business" << QString::fromStdString(key)
                                   << ": the user is not linked to it";
        return Status::failure("business_not_linked_to_user", text("business_not_linked_to_user"));
    }
    // A business that others use as well is not deleted; the user only loses the link to it.
    if (ownership == Ownership::Mine && shared)
        return unlink_shared(business_id);

    const std::filesystem::path folder = business_folder(business_id);
    std::error_code ec;
    if (std::filesystem::exists(folder, ec)) {
        // The folder goes before the record. If it cannot be removed, the record and links are
        // still there and the deletion can be tried again; if the store fails later, a second
        // attempt finds no folder and goes on to the tables.
        std::filesystem::remove_all(folder, ec);
        if (ec) {
            qCCritical(lcBusinessModel) << "Cannot remove the business folder:" << QString::fromStdString(ec.message());
            return Status::failure("error_deleting_business_folder", text("error_deleting_business_folder") + ": " + ec.message());
        }
    }

    bool not_removed = false;
    bool became_shared = false;
    const Status status = store_.modify([&](StoreData& data) {
        std::vector<std::string> link_ids;
        for (const auto& [link_id, link] : links_to(data, business_id)) {
            link_ids.push_back(link_id);
            became_shared = became_shared || !(user_id_ && link.user_id == *user_id_);
        }
        // The links are read again because another user may have been linked since the first read.
        // Failing here keeps the record and links for that user.
        if (became_shared && ownership == Ownership::Mine)
            return store_failure("another user was linked meanwhile");
        // Each table is fetched where it is used, so no reference is held while another table may
        // be made.
        data.table(USER_BUSINESS_TABLE).remove_many(link_ids);
        if (!data.table(BUSINESS_TABLE).remove(key)) {
            not_removed = true;  // nothing is written: the links stay
            return store_failure("the record was not removed");
        }
        return Status::success();
    });
    if (not_removed)
        return Status::failure("error_deleting_business", text("error_deleting_business"));
    if (!status) {
        log_store_failure("Cannot delete the business in", store_.path(), status);
        return Status::failure(status.code(), failure_text(status, text("error_deleting_business") + ": " + status.message()));
    }
    qCInfo(lcBusinessModel) << "Business deleted:" << QString::fromStdString(key);
    return Status::success("business_deleted_successfully", text("business_deleted_successfully"));
}

// Needs a signed-in user, which delete_business ensures by calling it only for Mine.
Status JsonReaderBusinessModel::unlink_shared(const BigInt& business_id)
{
    // The others keep the business: its folder, record and their links stay.
    const std::string link_key = UserBusinessLink::key(*user_id_, business_id).to_string();
    bool removed = false;
    const Status status = store_.modify([&](StoreData& data) {
        StoreTableData& links = data.table(USER_BUSINESS_TABLE);
        std::vector<std::string> mine;
        // The links are found by their members and not by the computed id alone, so a link of this
        // user stored under another id goes as well.
        for (const auto& [link_id, link] : links_to(data, business_id))
            if (link.user_id == *user_id_)
                mine.push_back(link_id);
        if (!links.contains(link_key))
            mine.push_back(link_key);
        removed = links.remove_many(mine) > 0;
        return removed ? Status::success() : store_unchanged();
    });
    if (!status) {
        log_store_failure("Cannot unlink the business in", store_.path(), status);
        return Status::failure(status.code(), failure_text(status, text("error_deleting_business") + ": " + status.message()));
    }
    if (!removed)
        return Status::failure("error_deleting_business", text("error_deleting_business"));
    qCInfo(lcBusinessModel) << "Business" << QString::fromStdString(business_id.to_string())
                            << "unlinked from the user; other users keep it";
    return Status::success("business_unlinked_successfully", text("business_unlinked_successfully"));
}

// --- links

std::optional<Json> JsonReaderBusinessModel::get_match(const BigInt& business_id, const BigInt& user_id) const
{
    // The business comes first here, while make_match and the key take the user first. Both are
    // BigInt, so the compiler does not notice a swap.
    return store_.table(std::string(USER_BUSINESS_TABLE)).get(UserBusinessLink::key(user_id, business_id));
}

Status JsonReaderBusinessModel::make_match(const BigInt& user_id, const BigInt& business_id)
{
    bool exists = false;
    const Status status = store_.modify([&](StoreData& data) {
        // insert refuses an id that is already there, so an existing link is reported as a failure
        // and not overwritten, unlike the set calls used in registration.
        if (!data.table(USER_BUSINESS_TABLE)
                 .insert(UserBusinessLink::key(user_id, business_id).to_string(),
                         UserBusinessLink{user_id, business_id}.to_json())) {
            exists = true;
            return store_failure("the link exists");
        }
        return Status::success();
    });
    if (!status)
        return Status::failure(status.code(), failure_text(status, text("error_adding_business") + " " + business_id.to_string()));
    return Status::success("business_added", "Business added successfully");
}

BusinessMatchesResult JsonReaderBusinessModel::get_matches(const BigInt& user_id) const
{
    // The records are copied in one read and deciphered after it.
    std::vector<std::pair<BigInt, Json>> stored;
    if (auto problem = StoreProblem::unusable(translation_model_, store_, folder_error_))
        return {false, std::move(*problem), {}, true};
    // A missing table leaves stored empty and is no failure. A link whose business has no record
    // is passed over without a message.
    const Status status = store_.read([&](const StoreData& data) {
        const StoreTableData* links = data.find_table(USER_BUSINESS_TABLE);
        const StoreTableData* businesses = data.find_table(BUSINESS_TABLE);
        if (!links || !businesses)
            return;
        // The link's own members name the user: a prefix of the link id could
        // also be the start of a longer user id.
        for (const auto& entry : links->entries())
            if (auto link = UserBusinessLink::from_json(entry.doc()); link && link->user_id == user_id)
                if (const Json* doc = businesses->get(link->business_id.to_string()))
                    stored.emplace_back(std::move(link->business_id), *doc);
    });
    if (!status) {
        log_store_failure("Cannot read the businesses in", store_.path(), status);
        return {false, failure_text(status, status.message()), {}, true};
    }
    BusinessMatchesResult result;
    std::optional<std::string> problem;  // the first damaged record: the user is told of it
    for (auto& [id, doc] : stored) {
        std::vector<std::string> damaged;
        // Noted before doc is moved away, since the message further down depends on it.
        const bool malformed = !doc.is_object();
        // A record with some damaged members is still listed, even when its documents are among
        // them; load_business is stricter and refuses that one. id is moved only in this branch
        // because the messages below need it.
        if (auto record = deciphered(std::move(doc), &damaged, &id)) {
            result.businesses.push_back({std::move(id), std::move(*record)});
            continue;
        }
        std::string text = malformed ? StoreProblem::malformed(translation_model_, store_.path(), record_name(id))
                                     : StoreProblem::damaged_text(translation_model_, store_.path(),
                                                                  record_name(id, "record"));
        if (!problem)
            problem = std::move(text);
    }
    // One damaged record does not hide the others: with three links and one unreadable record the
    // result is ok with two businesses, unreadable is set and the message names the damaged one.
    // With none readable, ok is false.
    if (problem) {
        result.ok = !result.businesses.empty();
        result.message = std::move(*problem);
        result.unreadable = true;
        return result;
    }
    if (result.businesses.empty())
        return {false, "No businesses found for the user", {}};
    result.ok = true;
    result.message = "Found " + std::to_string(result.businesses.size()) + " businesses for the user";
    return result;
}

// --- mail accounts

std::optional<Json> JsonReaderBusinessModel::get_business_email_accounts(const BigInt& business_id,
                                                                         bool downloads_plain, bool active_only) const
{
    const auto record = get_business(business_id);
    if (!record)
        return std::nullopt;
    const Json* info = JsonUtils::find(*record, "business_information");
    const Json* accounts = info ? JsonUtils::find(*info, "email_accounts") : nullptr;
    // An empty account list gives nothing, as does an unknown business. When accounts exist but
    // active_only filters them all out, the result is an empty object instead.
    if (!accounts || !accounts->is_object() || accounts->empty())
        return std::nullopt;
    Json out = Json::object();
    for (const auto& [address, account] : accounts->items()) {
        if (active_only && !MailAccountRecord::is_active(account))
            continue;
        if (downloads_plain) {
            out[address] = account;
            continue;
        }
        // Enciphers the address alone, as the key of the returned map; the account value under it
        // stays deciphered. An address that cannot be enciphered is logged and left out, and the
        // other accounts are still returned.
        const auto blob = security_.encrypt_field(Json(address), return_bytes);
        if (blob && *blob)
            out[SecurityModel::to_hex(**blob)] = account;
        else
            qCCritical(lcBusinessModel) << "Cannot encipher the account name of" << masked(address) << ":"
                                        << (blob ? "no cipher text" : blob.message().c_str());
    }
    return out;
}

// Shared path for changes to one mail account. fn gets the deciphered account and returns whether
// it changed something; false leaves the store unwritten. It runs inside modify, so the change is
// applied to the current accounts and not to a copy read earlier.
bool JsonReaderBusinessModel::patch_email_account(const BigInt& business_id, std::string_view address,
                                                  const std::function<bool(Json& account)>& fn)
{
    const std::string key = business_id.to_string();
    const std::string account_key(address);
    std::optional<std::string> problem;  // damaged data: the failure names the file
    const Status status = store_.modify([&](StoreData& data) {
        Json* doc = data.table(BUSINESS_TABLE).get_mutable(key);
        if (doc && !doc->is_object()) {
            problem = StoreProblem::malformed(translation_model_, store_.path(), record_name(business_id));
            return store_failure(*problem);
        }
        Json* info = doc ? JsonUtils::find(*doc, "business_information") : nullptr;
        if (!info)
            return store_failure("no such business");
        if (!info->is_object()) {
            problem = StoreProblem::malformed(translation_model_, store_.path(),
                                              record_name(business_id, "business_information"));
            return store_failure(*problem);
        }
        Result<std::optional<Json>> deciphered = stored_accounts(security_, doc);
        if (!deciphered)
            return store_change_failed(deciphered.status());
        std::optional<Json>& deciphered_accounts = *deciphered;
        // Must fail here and not fall back to an empty map as stored_accounts_of does: writing
        // that map back would wipe out all accounts of the business.
        if (!deciphered_accounts) {
            problem = StoreProblem::damaged(translation_model_, store_.path(),
                                            record_name(business_id, "business_information.email_accounts"));
            return store_failure(*problem);
        }
        Json& accounts = *deciphered_accounts;
        Json* account = JsonUtils::find(accounts, account_key);
        if (!account || !account->is_object())
            return store_failure("no such account");
        if (!fn(*account))
            return store_unchanged();
        // One envelope holds all accounts, so the whole map is enciphered again even when a single
        // account changed.
        Result<std::optional<Json>> envelope = security_.encrypt_field(accounts);
        if (!envelope)
            return store_change_failed(envelope.status());
        if (!*envelope)
            return store_failure("the accounts could not be enciphered");
        (*info)["email_accounts"] = std::move(**envelope);
        return Status::success();
    });
    if (!status && !problem) {
        if (is_store_unreadable(status))
            return false;  // logged by the store, with its file
        qCWarning(lcBusinessModel).noquote() << "Cannot update the account" << masked(address) << "in"
                                             << PathUtils::to_qstring(store_.path()) << ":"
                                             << QString::fromStdString(status.message());
    }
    return status.is_ok();
}

bool JsonReaderBusinessModel::update_email_access_token(const BigInt& business_id, std::string_view address,
                                                        const Json& tokens)
{
    // The result of apply_tokens decides whether the accounts are enciphered again and written.
    return patch_email_account(business_id, address,
                               [&](Json& account) { return MailAccountRecord::apply_tokens(account, tokens); });
}

bool JsonReaderBusinessModel::update_email_mailbox_server_ids(const BigInt& business_id, std::string_view address,
                                                              const Json& server_ids)
{
    if (!server_ids.is_object())
        return false;
    return patch_email_account(business_id, address, [&](Json& account) {
        Json* mailboxes = JsonUtils::find(account, "mailboxes");
        if (!mailboxes || !mailboxes->is_object())
            return false;
        bool changed = false;
        // Updates only mailboxes the account already has; an unknown name is skipped and not
        // added. With "INBOX" stored and ids given for "INBOX" and "Sent", only "INBOX" is
        // touched.
        for (const auto& [mailbox, server_id] : server_ids.items()) {
            Json* entry = JsonUtils::find(*mailboxes, mailbox);
            if (!entry || !entry->is_object())
                continue;
            // The contains test makes a missing id count as a change even when the new value is
            // null. Equal ids leave changed false, so a round without news does not rewrite the
            // store.
            if (!entry->contains("server_id") || (*entry)["server_id"] != server_id) {
                (*entry)["server_id"] = server_id;
                changed = true;
            }
        }
        return changed;
    });
}

}  // namespace merovan
