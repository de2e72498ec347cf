/*
 * Reads and writes the month file of one period, where a DTE is kept enciphered under the decimal
 * form of its generation code, in the default table and in that of its category. An insert
 * classifies the DTE, asks the history about purchases, stamps and enciphers it, changes the file
 * in one `modify` call and records the history last. Batches take the same path in phases, so that
 * the history is loaded once and enciphering can use several threads. Until `open` has succeeded,
 * reads give nothing and writes return an error.
 */
#include "merovan/models/dte/dte_month_store.h"

#include <QLoggingCategory>

#include <algorithm>
#include <mutex>
#include <set>
#include <stdexcept>

#include "merovan/models/dte/dte_category.h"
#include "merovan/models/dte/dte_classifier.h"
#include "merovan/models/dte/dte_purchase_history.h"
#include "merovan/models/dte/dte_record.h"
#include "merovan/models/dte/dte_result_code.h"
#include "merovan/models/dte/dte_status_model.h"
#include "merovan/utils/base/qt_text_utils.h"
#include "merovan/utils/platform/side_by_side.h"

namespace merovan {

namespace {

Q_LOGGING_CATEGORY(lc, "json_reader_dte_model")

namespace fs = std::filesystem;

constexpr std::string_view kInsert = DtePurchaseHistory::ACTION_INSERT;
constexpr std::string_view kUpdate = DtePurchaseHistory::ACTION_UPDATE;

constexpr auto q = &QtTextUtils::from_utf8;
constexpr auto generation_code_of = &DteRecord::generation_code_of;
constexpr auto issue_period_of = &DteRecord::issue_period_of;
constexpr auto names_any = &DteClassifier::names_any;

Status fail(std::string_view code, std::string message)
{
    return Status::failure(std::string(code), std::move(message));
}

// Gives the DTE back the `_merovan` it had (none, when it had none).
void put_internal_back(Json& document, std::optional<Json>& before)
{
    if (before)
        document[std::string(DteRecord::INTERNAL_KEY)] = std::move(*before);
    else if (document.is_object())
        document.erase(std::string(DteRecord::INTERNAL_KEY));
    // The saved value is used up by this call; a second call with the same optional would erase
    // the member just put back.
    before.reset();
}

}  // namespace

// Working state of one batch item between the phases. `index` leads back to the caller's item, and
// an entry marked `done` has its error in the results already, so the later phases pass over it.
struct DteMonthStore::PreparedItem {
    std::size_t index = 0;
    std::string code;
    // The generation code as a decimal number, which is the key in the tables.
    std::string id;
    std::string category;  // as given or classified
    std::string_view table;
    bool purchase = false;
    std::string issue_period;
    // Filled by `_decide_batch_purchases` for purchases only; do not read it for other categories.
    DteHistoryDecision decision;
    bool done = false;  // already has its outcome
    // Enciphered before the month file is read, side by side, with the
    // DTE's `_merovan` as it is then stored (and as it was, for a DTE that
    // turns out to be protected and keeps it).
    std::optional<Json> envelope;
    // The envelope already serialised, made together with it and handed to the store along with
    // it.
    std::string envelope_text;
    // The reason when enciphering failed. It is reported only when the item's turn to be written
    // comes, as an error of that item alone.
    std::string encrypt_error;
    std::optional<Json> internal_before;
};


// Opens no file; that is left to `open`. Reads do not use the period, but both inserts dereference
// it without a test, so a store meant for inserting needs one.
DteMonthStore::DteMonthStore(const SecurityModel& security, std::optional<Period> period,
                             const DteClassifier& classifier, DtePurchaseHistory& history)
    : security_(security), period_(std::move(period)), classifier_(classifier), history_(history)
{
}

// A failed open leaves `db_` empty, so the other methods need a single test, `!db_`. The reason
// appears only in the log, and nothing is returned to the caller.
void DteMonthStore::open(const fs::path& month_file)
{
    db_.emplace(month_file);
    if (!db_->is_open()) {
        qCCritical(lc) << "Cannot open the month file:" << q(db_->open_error());
        db_.reset();
    }
}

// For the year 2024 and the month "03" this gives "2024/dte-2024-03.json" below the folder. The
// name has to keep the shape that `is_month_file_name` accepts.
fs::path DteMonthStore::month_file_path(const fs::path& dtes_folder, const Period& period)
{
    return dtes_folder / period.year() / ("dte-" + period.year() + "-" + period.month() + ".json");
}

bool DteMonthStore::is_month_file_name(std::string_view name)
{
    auto digits = [&](std::size_t at, std::size_t count) {
        return std::all_of(name.begin() + at, name.begin() + at + count, [](char c) { return c >= '0' && c <= '9'; });
    };
    // The length is tested first and `&&` stops at the first failure, so the offsets used
    // afterwards lie inside the name. The parts add up to 16: "dte-" is 4, the year 4, the dash 1,
    // the month 2 and ".json" 5.
    return name.size() == 16 && name.substr(0, 4) == "dte-" && digits(4, 4) && name[8] == '-' && digits(9, 2) &&
           name.substr(11) == ".json";
}

// A DTE that does not decipher is logged and returned as nothing, so one damaged entry does not
// make the read of a whole month fail.
std::optional<Json> DteMonthStore::decrypt(const Json& envelope, const std::string& id) const
{
    Result<Json> document = security_.decrypt_document(envelope);
    if (!document) {
        qCWarning(lc) << "A stored DTE does not decipher, id" << q(id) << ":" << document.message().c_str();
        return std::nullopt;
    }
    return std::move(*document);
}

// The pointers lead into the store's own data, so call this only inside the `read` callback that
// supplied them.
std::vector<Json> DteMonthStore::decrypt_all(const std::vector<const StoreTableData::Entry*>& entries) const
{
    return decrypt_each(entries.size(), [&](std::size_t i) { return decrypt(entries[i]->doc(), entries[i]->id); });
}

std::vector<Json> DteMonthStore::decrypt_each(std::size_t count,
                                              const std::function<std::optional<Json>(std::size_t)>& decrypt)
{
    // A month of thousands of DTEs is deciphered (and parsed) on several
    // threads: the security model is safe to share, each result keeps its
    // place, and a DTE that does not decipher is left out as before.
    std::vector<std::optional<Json>> results(count);
    // Each call writes only to its own slot, and the vector already has its full size, so the
    // threads need no lock here.
    SideBySide::run(count, 8, 256, [&](std::size_t i) { results[i] = decrypt(i); });
    std::vector<Json> out;
    out.reserve(count);
    // The result can be shorter than `count`: if entry 1 of 0, 1 and 2 fails, entry 2 ends up at
    // position 1. Callers must not match results to inputs by position.
    for (auto& r : results)
        if (r)
            out.push_back(std::move(*r));
    return out;
}

// Turns a failed read into an empty list. Use `read_envelopes` where an unreadable file must be
// told from an empty month.
std::vector<DteEnvelope> DteMonthStore::get_envelopes(std::optional<std::string> category) const
{
    Result<std::vector<DteEnvelope>> read = read_envelopes(std::move(category));
    return read ? std::move(read).value() : std::vector<DteEnvelope>();
}

// Copies the entries while they are still enciphered, so the slow part can be done later by
// `decrypt_envelopes`, after the store's read has ended.
Result<std::vector<DteEnvelope>> DteMonthStore::read_envelopes(std::optional<std::string> category) const
{
    std::vector<DteEnvelope> out;
    if (!db_)
        return out;
    // The text is used as the table's name as it is, unlike in the writes, which translate a
    // category through `DteCategory::table_name`.
    const std::string table_name = category ? *category : std::string(DEFAULT_TABLE);
    const Status status = db_->read([&](const StoreData& data) {
        const StoreTableData* table = data.find_table(table_name);
        if (!table)
            return;
        out.reserve(table->size());
        for (const auto& e : table->entries())
            out.push_back({e.id, e.doc()});
    });
    if (!status)
        return status;
    return out;
}

// Works on copies and does not use `db_`, so it needs no open month file.
std::vector<Json> DteMonthStore::decrypt_envelopes(std::span<const DteEnvelope> envelopes) const
{
    return decrypt_each(envelopes.size(),
                        [&](std::size_t i) { return decrypt(envelopes[i].envelope, envelopes[i].id); });
}

// --- Reading ------------------------------------------------------------------------

std::optional<Json> DteMonthStore::get_document(std::optional<std::string_view> generation_code,
                                                     std::optional<BigInt> id) const
{
    if (!db_)
        return std::nullopt;
    // An id given by the caller wins; the code is converted only when there is none.
    if (!id && generation_code)
        id = guuid_as_int(*generation_code);
    if (!id)
        return std::nullopt;
    const std::string key = id->to_string();
    std::optional<Json> out;
    // Unreadable reads as absent here; the store has logged the file at ERROR.
    db_->read([&](const StoreData& data) {
        // Deciphered inside the callback, because `envelope` points into the store's data. An
        // absent DTE and one that does not decipher both come back as nothing.
        const StoreTableData* table = data.find_table(DEFAULT_TABLE);
        const Json* envelope = table ? table->get(key) : nullptr;
        if (envelope)
            out = decrypt(*envelope, key);
    }).ignore();
    return out;
}

// Drops the error of `read_documents`, so an unreadable file looks like a month without DTEs.
std::vector<Json> DteMonthStore::get_documents(std::optional<std::string> category,
                                                    const std::optional<std::vector<std::string>>& generation_codes,
                                                    bool invalidated_only,
                                                    const std::unordered_set<std::string>& business_numbers) const
{
    Result<std::vector<Json>> read =
        read_documents(std::move(category), generation_codes, invalidated_only, business_numbers);
    return read ? std::move(read).value() : std::vector<Json>();
}

Result<std::vector<Json>> DteMonthStore::read_documents(std::optional<std::string> category,
                                                        const std::optional<std::vector<std::string>>& generation_codes,
                                                        bool invalidated_only,
                                                        const std::unordered_set<std::string>& business_numbers) const
{
    std::vector<Json> out;
    if (!db_)
        return out;
    std::vector<std::string> ids;
    // No list asks for the whole table, an empty list asks for nothing. Codes that do not convert
    // to an id are ignored, and if none is left the file is not read.
    if (generation_codes) {
        for (const std::string& code : *generation_codes)
            if (auto id = guuid_as_int(code))
                ids.push_back(id->to_string());
        if (ids.empty())
            return out;
    }
    const std::string table_name = category ? *category : std::string(DEFAULT_TABLE);
    const Status status = db_->read([&](const StoreData& data) {
        const StoreTableData* table = data.find_table(table_name);
        if (!table)
            return;
        std::vector<const StoreTableData::Entry*> chosen;
        if (generation_codes) {
            // In file order, as a read of all of them would give.
            std::unordered_set<std::string> wanted(ids.begin(), ids.end());
            for (const auto& e : table->entries())
                if (wanted.count(e.id))
                    chosen.push_back(&e);
        } else {
            chosen.reserve(table->size());
            for (const auto& e : table->entries())
                chosen.push_back(&e);
        }
        // Must stay inside the callback, since `chosen` holds pointers into the store's data.
        out = decrypt_all(chosen);
    });
    if (!status)
        return status;
    // Both filters look at the content of a DTE, so they can run only once it is deciphered.
    if (invalidated_only)
        std::erase_if(out, [](const Json& dte) { return !DteRecord::is_document_invalidated(dte); });
    // An empty set switches this filter off instead of matching nothing. Otherwise only DTEs whose
    // issuer is named by one of the numbers remain.
    if (!business_numbers.empty())
        std::erase_if(out, [&](const Json& dte) {
            return !names_any(DteClassifier::get_dte_party_documents(dte, "emisor").emisor, business_numbers);
        });
    return out;
}

// Counts entries without deciphering them, so the number can be higher than the length of the list
// that `get_documents` returns.
std::size_t DteMonthStore::count_documents() const
{
    if (!db_)
        return 0;
    std::size_t n = 0;
    // Unreadable reads as absent here; the store has logged the file at ERROR.
    db_->read([&](const StoreData& data) {
        if (const StoreTableData* table = data.find_table(DEFAULT_TABLE))
            n = table->size();
    }).ignore();
    return n;
}

// --- Single insert ------------------------------------------------------------------

Status DteMonthStore::set_document(Json& dte, const std::string& generation_code,
                                                std::optional<std::string> category, std::string date_source, bool move,
                                                const DteMonthWriteHook& hook)
{
    const auto id = guuid_as_int(generation_code);
    if (!db_ || !id)
        return fail(DteResultCode::ERROR_DB_CONNECTION, "Database connection error or invalid UUID");
    const std::string key = id->to_string();
    // A category from the caller is taken without classifying. A DTE that fits none leaves an
    // empty text, which goes through the same table lookup as a name would.
    std::string cat = category ? *category : classifier_.classify(dte).value_or("");
    const auto table = DteCategory::table_name(cat);
    if (!table)
        return fail(DteResultCode::ERROR_CATEGORIZE_DOCUMENT, "DTE does not belong to this contributor");
    // Tested before the caller's DTE is changed. Only a copy that can be read protects itself; one
    // that does not decipher does not block the insert.
    if (auto stored = get_document(std::nullopt, id); stored && DteRecord::is_dte_protected(*stored))
        return fail(DteResultCode::DTE_PROTECTED, DteRecord::can_overwrite_dte(*stored).second);

    const std::string target = period_->to_string();
    const std::string issue = issue_period_of(dte);
    const bool purchase = DteCategory::is_purchase(cat);
    std::string action(kInsert);
    // Only purchases ask the history, and their action comes from its decision. For the other
    // categories the action is settled later, when the table shows whether the key is present.
    if (purchase) {
        const DteHistoryDecision decision = history_.can_insert_dte(generation_code, target, issue, move);
        if (!decision.allowed)
            return fail(DteResultCode::ERROR_DUPLICATE_PERIOD, decision.period.value_or(""));
        action = decision.action;
    }

    // Stamps the caller's own DTE, not a copy, and it must happen before enciphering so that the
    // stored copy carries the period and the date source. The stamp stays if a later step fails.
    Json& internal = DteRecord::ensure_internal(dte);
    internal["current_period"] = target;
    internal["date_source"] = date_source;
    std::optional<Json> envelope;
    if (Result<std::optional<Json>> enciphered = security_.encrypt_field(dte); enciphered)
        envelope = std::move(*enciphered);
    else
        return fail(DteResultCode::ERROR_PROCESSING_DOCUMENT, "Error encrypting document: " + enciphered.message());
    // `encrypt_field` can also succeed without giving a value, so that case needs its own test.
    if (!envelope)
        return fail(DteResultCode::ERROR_PROCESSING_DOCUMENT, "Error encrypting document");

    const Status status = db_->modify([&](StoreData& data) {
        StoreTableData& def = data.table(DEFAULT_TABLE);
        // Read before the `set` below, after which the key is present in either case.
        const bool existed = def.contains(key);
        if (!purchase)
            action = existed ? kUpdate : kInsert;
        // `def` is used here for the last time. The next line may make the category's table, and
        // that can move the tables already there.
        def.set(key, *envelope);
        data.table(*table).set(key, *envelope);
        // The hook runs inside the same `modify`, after both tables hold the DTE. A single insert
        // is reported as item 0, with a flag that is true when the DTE is new.
        if (hook)
            hook(data, {DteWrittenItem{0, !existed}});
        return Status::success();
    });
    if (!status)
        return fail(DteResultCode::ERROR_PROCESSING_DOCUMENT, "Error storing the document: " + status.message());

    // The history follows the file, so a failed write leaves no record of a DTE that is not
    // stored. If the history fails instead, an error is returned although the DTE is already in
    // the month file.
    if (purchase) {
        const Status history = history_.register_dte_history(generation_code, target, issue, cat, date_source, *id);
        if (!history)
            return fail(DteResultCode::ERROR_HISTORY_UPDATE, history.message());
    }
    return Status::success(std::string(DteResultCode::SUCCESS),
                           action == kUpdate ? "The document was updated" : "The document was inserted");
}

// --- Batch insert -------------------------------------------------------------------

namespace {

// Errors and skipped items share this shape, so a reader can treat both lists alike.
Json batch_error(const std::string& code, std::string_view status, std::string message)
{
    Json e = Json::object();
    e["codigo_generacion"] = code;
    e["status"] = std::string(status);
    e["message"] = std::move(message);
    return e;
}

}  // namespace

// The phases depend on each other: the history decision needs the issue periods found in the
// first, enciphering needs the decision to leave out refused purchases, and writing needs the
// envelopes. Trouble with one item goes into the results; a failure is returned only for an empty
// batch, a closed store, or a file or history that could not be written.
Result<DteBatchResults> DteMonthStore::set_documents_batch(std::vector<DteBatchItem>& items, std::string date_source,
                                                        const DteMonthWriteHook& hook)
{
    // DTEs may arrive already sealed. Nothing will be stored, so they get their earlier `_merovan`
    // back before the call returns.
    if (items.empty() || !db_) {
        for (DteBatchItem& item : items)
            unseal(item.document, item.sealed);
        return fail(DteResultCode::ERROR_DB_CONNECTION, "No documents or database error");
    }
    DteBatchResults results;
    std::vector<PreparedItem> prepared = _prepare_batch(items, results);
    const std::string target = period_->to_string();
    _decide_batch_purchases(prepared, target);
    _encrypt_batch(prepared, items, target, date_source);

    std::vector<DteHistoryWrite> history_writes;
    std::vector<DteWrittenItem> written;
    const Status status = db_->modify([&](StoreData& data) {
        for (PreparedItem& p : prepared) {
            if (p.done)
                continue;
            _write_batch_item(data, p, items[p.index], results, written, history_writes);
        }
        if (written.empty())
            return store_unchanged();
        // Called once for the whole batch, and only if at least one item was written; it finds the
        // tables with those items in place.
        if (hook)
            hook(data, written);
        return Status::success();
    });
    if (!status)
        return fail(DteResultCode::ERROR_BATCH_OPERATION, "Batch operation failed: " + status.message());

    // One write for all purchases of the batch, made only after the month file was stored. A
    // failure here does not take the DTEs out of the file again.
    if (!history_writes.empty()) {
        if (const Status history = history_.write_history_batch(history_writes); !history)
            return fail(DteResultCode::ERROR_HISTORY_UPDATE, "Batch operation failed: " + history.message());
    }
    // Protected DTEs are in neither number: of ten items with seven stored, two protected and one
    // refused, the text says 7 documents and 1 errors, and the two are found only in `skipped`.
    results.message = "Processed " + std::to_string(results.inserted.size() + results.updated.size()) + " documents, " +
                      std::to_string(results.errors.size()) + " errors";
    return results;
}

std::vector<DteMonthStore::PreparedItem> DteMonthStore::_prepare_batch(std::vector<DteBatchItem>& items,
                                                                       DteBatchResults& results) const
{
    // Classification reads the business's documents once for the batch.
    std::optional<std::optional<BusinessDocumentMap>> documents;
    // Gets exactly one entry per item, in the same order, refused ones included.
    std::vector<PreparedItem> prepared;
    prepared.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        DteBatchItem& item = items[i];
        PreparedItem p;
        p.index = i;
        p.code = item.codigo_generacion;
        // The exception is caught per item, so one malformed DTE becomes one error and the rest of
        // the batch goes on.
        try {
            const auto id = guuid_as_int(p.code);
            // An id of zero is refused just like a code that does not convert.
            if (!id || id->to_string() == "0") {
                results.errors.push_back(batch_error(p.code, "ERROR", "Invalid UUID"));
                p.done = true;
            } else {
                p.id = id->to_string();
                if (item.category) {
                    p.category = *item.category;
                } else {
                    // The outer optional says whether the documents were asked for, the inner one
                    // whether there are some. They are read at most once, and not at all when the
                    // items bring their categories.
                    if (!documents)
                        documents = classifier_.documents_for_classification();
                    p.category = classifier_.classify_with(item.document, *documents).value_or("");
                }
                const auto table = DteCategory::table_name(p.category);
                if (!table) {
                    results.errors.push_back(batch_error(p.code, DteResultCode::ERROR_CATEGORIZE_DOCUMENT,
                                                         "DTE does not belong to this contributor"));
                    p.done = true;
                } else {
                    p.table = *table;
                    p.purchase = DteCategory::is_purchase(p.category);
                    p.issue_period = issue_period_of(item.document);
                }
            }
        } catch (const std::exception& ex) {
            results.errors.push_back(batch_error(p.code, DteResultCode::ERROR_PROCESSING_DOCUMENT, ex.what()));
            p.done = true;
        }
        prepared.push_back(std::move(p));
    }
    return prepared;
}

// The duplicate-period rule for the purchases, from the history windows
// of the target period and of every purchase's issue period.
void DteMonthStore::_decide_batch_purchases(std::vector<PreparedItem>& prepared, const std::string& target)
{
    // A set, so a month wanted by several purchases is loaded only once.
    std::set<std::pair<int, int>> months;
    bool any_purchase = false;
    for (const PreparedItem& p : prepared) {
        if (p.done || !p.purchase)
            continue;
        any_purchase = true;
        for (const auto& m : DtePurchaseHistory::months_from_period(p.issue_period))
            months.insert(m);
    }
    // Without a purchase the history is neither locked nor loaded.
    if (any_purchase) {
        for (const auto& m : DtePurchaseHistory::months_from_period(target))
            months.insert(m);
        // The functions ending in `_locked` expect the caller to hold this mutex. Loading and
        // checking under one guard means that all purchases are judged by the same state of the
        // history.
        std::lock_guard guard(history_.entry().mutex);
        history_.load_months_locked(history_.entry(), months);
        for (PreparedItem& p : prepared)
            if (!p.done && p.purchase)
                p.decision = history_.check_locked(history_.entry(), p.code, target, false);
    }
}

// One prepared item into the month file being written: skipped when the
// stored copy is protected, refused when a purchase is filed elsewhere.
void DteMonthStore::_write_batch_item(StoreData& data, PreparedItem& p, DteBatchItem& item, DteBatchResults& results,
                                      std::vector<DteWrittenItem>& written,
                                      std::vector<DteHistoryWrite>& history_writes)
{
    try {
        // Looked up afresh for each item, so when a sale appears twice in a batch, the second one
        // finds the first and counts as an update.
        const StoreTableData* def = data.find_table(DEFAULT_TABLE);
        const Json* stored = def ? def->get(p.id) : nullptr;
        if (stored) {
            if (auto old = decrypt(*stored, p.id); old && DteRecord::is_dte_protected(*old)) {
                results.skipped.push_back(
                    batch_error(p.code, DteResultCode::DTE_PROTECTED, DteRecord::can_overwrite_dte(*old).second));
                // The DTE was stamped for this period when it was sealed. It is not stored, so the
                // caller gets it back with the `_merovan` it came with.
                _restore_internal(p, item);
                return;
            }
        }
        // Nothing has to be restored here: `_encrypt_batch` leaves refused purchases unsealed.
        if (p.purchase && !p.decision.allowed) {
            const std::string period = p.decision.period.value_or("");
            Json e =
                batch_error(p.code, DteResultCode::ERROR_DUPLICATE_PERIOD, "DTE already exists in period " + period);
            e["existing_period"] = period;
            results.errors.push_back(std::move(e));
            return;
        }
        // Settled before the write below, after which `stored` may no longer point to valid data.
        const bool existed = stored != nullptr;
        const std::string action = p.purchase ? p.decision.action : std::string(existed ? kUpdate : kInsert);
        // Thrown so that a failed enciphering ends in the same handler as the other troubles of
        // one item.
        if (!p.envelope)
            throw std::runtime_error(p.encrypt_error.empty() ? std::string("the document could not be enciphered")
                                                             : p.encrypt_error);
        // The member must exist: an item with an envelope has been sealed, and sealing creates
        // `_merovan` with its period and date source.
        const Json& internal = *JsonUtils::find(item.document, DteRecord::INTERNAL_KEY);
        // One document for both tables: a month holds thousands of them. The
        // default table is looked up once the category's exists (making a
        // table may move the others).
        data.table(DEFAULT_TABLE).set(p.id, std::move(*p.envelope), std::move(p.envelope_text));
        StoreTableData& category = data.table(p.table);
        category.share(p.id, *data.find_table(DEFAULT_TABLE));
        // Reached only when both tables have the DTE, so the hook does not hear of an item that
        // failed on the way.
        written.push_back({p.index, !existed});
        Json ok = Json::object();
        ok["codigo_generacion"] = p.code;
        ok["category"] = p.category;
        (action == kUpdate ? results.updated : results.inserted).push_back(std::move(ok));
        if (p.purchase) {
            DteHistoryWrite w;
            w.code = p.code;
            w.id = p.id;
            w.original_period = p.issue_period;
            w.category = p.category;
            // Taken from the stamp, which holds the item's own date source or, without one, that
            // of the batch.
            w.date_source = internal.at("date_source").get<std::string>();
            history_writes.push_back(std::move(w));
        }
    } catch (const std::exception& ex) {
        results.errors.push_back(batch_error(p.code, DteResultCode::ERROR_PROCESSING_DOCUMENT, ex.what()));
    }
}

void DteMonthStore::_encrypt_batch(std::vector<PreparedItem>& prepared, std::vector<DteBatchItem>& items,
                                   const std::string& target, const std::string& date_source) const
{
    auto source_of = [&](const DteBatchItem& item) -> const std::string& {
        return item.date_source ? *item.date_source : date_source;
    };
    // Holds pointers into `prepared`, which must therefore not grow or be reordered in this
    // function.
    std::vector<PreparedItem*> todo;
    for (PreparedItem& p : prepared) {
        DteBatchItem& item = items[p.index];
        // Example: a copy sealed for "2024-03" that arrives in a batch for "2024-04" is unsealed
        // and sealed again, since its enciphered content names the wrong period. A copy that fits
        // is used as it is, which saves enciphering twice.
        const bool to_store = !p.done && !(p.purchase && !p.decision.allowed);
        // A copy sealed for another month or date source, or that did not
        // encipher then, is sealed again (a DTE not stored keeps its `_merovan`).
        if (item.sealed && (!to_store || !item.sealed->envelope || item.sealed->target != target ||
                            item.sealed->date_source != source_of(item)))
            unseal(item.document, item.sealed);
        if (to_store && !item.sealed)
            todo.push_back(&p);
    }
    seal_side_by_side(todo.size(), [&](std::size_t i) {
        DteBatchItem& item = items[todo[i]->index];
        item.sealed = seal(security_, item.document, target, source_of(item));
    });
    // Takes over fresh and earlier seals alike and empties `item.sealed`. From here on
    // `internal_before` in the prepared entry is the only way back to the DTE's earlier
    // `_merovan`.
    for (PreparedItem& p : prepared) {
        DteBatchItem& item = items[p.index];
        if (!item.sealed)
            continue;
        p.internal_before = std::move(item.sealed->internal_before);
        p.envelope = std::move(item.sealed->envelope);
        p.envelope_text = std::move(item.sealed->text);
        p.encrypt_error = std::move(item.sealed->error);
        item.sealed.reset();
    }
}

// Stamps the DTE in place and returns the enciphered copy along with what `unseal` needs to undo
// the stamp. The period and date source are kept too, so that a later batch can tell whether the
// copy still fits.
DteSealedCopy DteMonthStore::seal(const SecurityModel& security, Json& document, std::string target,
                                  std::string date_source)
{
    DteSealedCopy sealed;
    // Has to be copied before `ensure_internal`, which may create the member, and before the two
    // stamps. It stays empty if the DTE had none, and undoing then removes the member.
    if (const Json* internal = JsonUtils::find(document, DteRecord::INTERNAL_KEY))
        sealed.internal_before = *internal;
    Json& internal = DteRecord::ensure_internal(document);
    internal["current_period"] = target;
    internal["date_source"] = date_source;
    sealed.target = std::move(target);
    sealed.date_source = std::move(date_source);
    // Standard exceptions are turned into `error`, because this runs on several threads and one
    // DTE must not end the work on the others.
    try {
        Result<std::optional<Json>> enciphered = security.encrypt_field(document);
        if (!enciphered) {
            sealed.error = enciphered.message();
            return sealed;
        }
        sealed.envelope = std::move(*enciphered);
        if (sealed.envelope)
            JsonUtils::dump_to(sealed.text, *sealed.envelope, JsonUtils::Form::Store);
    } catch (const std::exception& ex) {
        // Serialising may fail after enciphering has worked. Dropping the envelope keeps the rule
        // that a set envelope comes with its complete text.
        sealed.envelope.reset();
        sealed.error = ex.what();
    }
    return sealed;
}

// Does nothing without a seal, so callers can run it over a mixed batch.
void DteMonthStore::unseal(Json& document, std::optional<DteSealedCopy>& sealed)
{
    if (!sealed)
        return;
    put_internal_back(document, sealed->internal_before);
    sealed.reset();
}

void DteMonthStore::seal_side_by_side(std::size_t count, const std::function<void(std::size_t)>& fn,
                                      const std::function<void()>& alongside)
{
    // The security model is safe to share and each call has its item alone.
    SideBySide::run(count, 4, 8, fn, alongside);
}

void DteMonthStore::_restore_internal(PreparedItem& p, DteBatchItem& item)
{
    put_internal_back(item.document, p.internal_before);
    // The envelope contains the new stamp and no longer matches the restored DTE.
    p.envelope.reset();
}

// --- Status updates -----------------------------------------------------------------

namespace {

// Moves the reception stamp out of the record and marks adjusted answers.
void prepare_status_record(Json& dte, Json& record)
{
    if (!record.is_object())
        record = Json::object();
    if (auto it = record.find("selloRecepcion"); it != record.end()) {
        // Moved out before `erase`, which makes the iterator invalid. An empty stamp is taken out
        // of the record but does not replace the one the DTE may already have.
        Json stamp = std::move(*it);
        record.erase(it);
        if (JsonUtils::is_truthy(stamp))
            dte["selloRecepcion"] = std::move(stamp);
    }
    const Json* adjustments = JsonUtils::find(record, "ajustes");
    // The adjusted marking overwrites the `status` and `details` that came with the answer; an
    // empty `ajustes` leaves them as they are.
    if (adjustments && JsonUtils::is_truthy(*adjustments)) {
        record["status"] = "adjusted";
        record["details"] = "Ajustado";
        record["adjustments_description"] = DteRecord::generate_adjustment_description(*adjustments);
    }
}

// A status the program made itself never replaces a final status of the tax authority.
bool keeps_final_status(const Json& record, const Json& dte)
{
    return record.is_object() && DteStatusModel::is_local_record(record) && DteRecord::is_dte_protected(dte);
}

}  // namespace

// Stores the whole DTE given, even if the month has none under this code, and changes the caller's
// object on the way. The purchase history is not consulted or changed.
Status DteMonthStore::update_document_status(std::optional<std::string> category, Json& dte,
                                                       const std::string& generation_code, Json mh_status)
{
    const auto id = guuid_as_int(generation_code);
    if (!db_ || !id)
        return fail(DteResultCode::ERROR_DB_CONNECTION, "Database connection error or invalid UUID");
    const std::string key = id->to_string();
    // The stored copy is read only for records made locally. Both copies are tested, since the
    // caller's may lack a final status that has been stored meanwhile. Leaving the DTE as it is
    // counts as success.
    if (mh_status.is_object() && DteStatusModel::is_local_record(mh_status)) {
        const auto stored = get_document(std::nullopt, id);
        if (keeps_final_status(mh_status, dte) || (stored && keeps_final_status(mh_status, *stored))) {
            qCInfo(lc) << "A local status record leaves the final status of a DTE as it is";
            return Status::success({}, "The DTE keeps its final MH status");
        }
    }
    std::optional<std::string_view> table;
    try {
        // Comes before the record is moved into the DTE and before enciphering, because it changes
        // both of them.
        prepare_status_record(dte, mh_status);
        DteRecord::ensure_internal(dte)["mh_status"] = std::move(mh_status);
        // An empty category is treated like a missing one. If no table is found, the DTE goes to
        // the default table only, and this is no error.
        const std::string cat = category && !category->empty() ? *category : classifier_.classify(dte).value_or("");
        table = DteCategory::table_name(cat);
        Result<std::optional<Json>> envelope = security_.encrypt_field(dte);
        if (!envelope)
            return fail(DteResultCode::ERROR_PROCESSING_DOCUMENT,
                        "Error updating document status: " + envelope.message());
        if (!*envelope)
            return fail(DteResultCode::ERROR_PROCESSING_DOCUMENT,
                        "Error updating document status: the document could not be enciphered");
        const Status status = db_->modify([&](StoreData& data) {
            data.table(DEFAULT_TABLE).set(key, **envelope);
            if (table)
                data.table(*table).set(key, **envelope);
            return Status::success();
        });
        if (!status)
            return fail(DteResultCode::ERROR_PROCESSING_DOCUMENT, "Error updating document status: " + status.message());
    } catch (const std::exception& ex) {
        return fail(DteResultCode::ERROR_PROCESSING_DOCUMENT, std::string("Error updating document status: ") + ex.what());
    }
    return Status::success({}, "The document was updated successfully with mh_status");
}

// Reads, changes and enciphers the stored DTEs inside a single `modify`. Items with an invalid
// code, without a stored copy, with one that does not decipher, or whose final status must stay
// are passed over without an error.
Status DteMonthStore::update_documents_mh_statuses_batch(std::string_view category,
                                                                   const std::vector<Json>& items)
{
    if (!db_)
        return fail(DteResultCode::ERROR_DB_CONNECTION, "Database connection error");
    const auto table = DteCategory::table_name(category);
    if (!table)
        qCWarning(lc) << "Status answers for an unknown category go to the default table only:" << q(category);
    std::string encrypt_error;
    const Status status = db_->modify([&](StoreData& data) {
        // Searched and not created, so a month without DTEs does not gain an empty table.
        StoreTableData* def = data.find_table_mutable(DEFAULT_TABLE);
        if (!def)
            return store_unchanged();
        // New envelopes are collected first and set only after the loop, so if one DTE cannot be
        // enciphered, no entry has been changed yet.
        std::vector<std::pair<std::string, Json>> envelopes;
        for (const Json& item : items) {
            const std::string code = JsonUtils::get_string(item, "codigo_generacion");
            const auto id = guuid_as_int(code);
            if (!id)
                continue;
            const std::string key = id->to_string();
            const Json* stored = def->get(key);
            if (!stored)
                continue;
            auto dte = decrypt(*stored, key);
            if (!dte)
                continue;
            const Json* answer = JsonUtils::find(item, "mh_status");
            Json record = answer ? *answer : Json::object();
            if (keeps_final_status(record, *dte))
                continue;
            prepare_status_record(*dte, record);
            DteRecord::ensure_internal(*dte)["mh_status"] = std::move(record);
            Result<std::optional<Json>> envelope = security_.encrypt_field(*dte);
            if (!envelope || !*envelope) {
                // Kept outside the callback as well, so that the code after `modify` can tell this
                // failure from one of the file.
                encrypt_error = envelope ? std::string("the document could not be enciphered") : envelope.message();
                return store_failure(encrypt_error);
            }
            envelopes.emplace_back(key, std::move(**envelope));
        }
        if (envelopes.empty())
            return store_unchanged();
        // Copies go to the default table first because the second loop moves the envelopes away.
        // `def` is also finished with before the category's table is made, which may move the
        // others.
        for (const auto& [key, envelope] : envelopes)
            def->set(key, envelope);
        if (table) {
            StoreTableData& cat = data.table(*table);
            for (auto& [key, envelope] : envelopes)
                cat.set(key, std::move(envelope));
        }
        return Status::success();
    });
    if (!status) {
        if (!encrypt_error.empty())
            return fail(DteResultCode::ERROR_PROCESSING_DOCUMENT, "Error encrypting document: " + encrypt_error);
        return fail(DteResultCode::ERROR_PROCESSING_DOCUMENT, "Error updating documents: " + status.message());
    }
    return Status::success({}, "All documents were updated successfully with mh_status");
}

// --- Deletion -------------------------------------------------------------------------

Status DteMonthStore::delete_document(const Json& dte, std::optional<std::string> category,
                                                std::optional<std::string> generation_code, bool move,
                                                const DteMonthDeleteHook& hook, DteRemovedItem* removed_out)
{
    // The code given wins over the one inside the DTE, which is otherwise not used.
    const std::string code = generation_code ? *generation_code : generation_code_of(dte);
    const auto id = guuid_as_int(code);
    if (!db_ || !id)
        return fail(DteResultCode::ERROR_DB_CONNECTION, "Database connection error or invalid UUID");
    const std::string key = id->to_string();
    DteRemovedItem removed;
    const Status status = db_->modify([&](StoreData& data) {
        // Searches the default table and those of all categories, so no copy stays behind if the
        // DTE was filed under another category than the caller names.
        std::vector<std::string_view> tables = {DEFAULT_TABLE};
        for (const auto& info : DteCategory::ALL)
            tables.push_back(info.table_name);
        for (std::string_view name : tables) {
            StoreTableData* table = data.find_table_mutable(name);
            if (table && table->remove(key))
                removed.tables.emplace_back(name);
        }
        // Found in no table: the callback fails before the hook is called, and the caller gets an
        // error instead of a silent success.
        if (removed.tables.empty())
            return store_failure("the document " + code + " is not stored in the period " +
                                        period_->to_string());
        if (hook)
            hook(data, removed);
        return Status::success();
    });
    if (!status)
        return fail(DteResultCode::ERROR_PROCESSING_DOCUMENT, "Error deleting the document: " + status.message());
    // Filled only after the file was changed; on a failure the caller's object stays as it was.
    if (removed_out)
        *removed_out = removed;
    // Either sign is enough: the category named by the caller, or a purchase table among those the
    // DTE was taken from.
    bool purchase = category && DteCategory::is_purchase(*category);
    for (const std::string& t : removed.tables)
        purchase = purchase || DteCategory::is_purchase(t);
    // In a move the history record is left alone, as the DTE is to live on in another period.
    // Otherwise it is deleted after the file was changed, so an error here means that the DTE
    // itself is already gone.
    if (!move && purchase)
        if (const Result<bool> history = history_.delete_from_history(code); !history)
            return fail(DteResultCode::ERROR_HISTORY_UPDATE,
                        "The document was deleted, but not its purchase-history record: " + history.message());
    return Status::success({}, "The document was deleted");
}

}  // namespace merovan
