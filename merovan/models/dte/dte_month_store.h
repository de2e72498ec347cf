#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "merovan/models/crypto/security_model.h"
#include "merovan/models/dte/document_manager.h"
#include "merovan/utils/base/big_int.h"
#include "merovan/utils/base/json_utils.h"
#include "merovan/utils/base/period.h"
#include "merovan/utils/base/status.h"
#include "merovan/utils/store/enhanced_document_store.h"

namespace merovan {

class DteClassifier;
class DtePurchaseHistory;
struct DteHistoryWrite;

// A DTE enciphered as it is to be filed: its `_merovan` set for the month
// and the date source, and the envelope made from it. A batch can be sealed
// ahead, while the batch before it reaches the disk: the store takes the
// envelope when it files the DTE in that month with that date source, and
// otherwise puts the `_merovan` back and enciphers the DTE anew.
struct DteSealedCopy {
    std::string target;  // "YYYY-MM"
    std::string date_source;
    std::optional<Json> internal_before;  // the DTE's `_merovan` before, if it had one
    std::optional<Json> envelope;         // nothing when it did not encipher
    std::string text;                     // the envelope in the store's form
    std::string error;
};

// One DTE of a batch insert. The document is changed in place (its
// `_merovan` object), as the single insert changes the DTE it is given.
struct DteBatchItem {
    Json document;
    std::string codigo_generacion;
    std::optional<std::string> category;     // either form of a DteCategory name
    std::optional<std::string> date_source;  // goes before the batch's own
    std::optional<DteSealedCopy> sealed = std::nullopt;  // the document as sealed ahead
};

// The per-item outcome lists of a batch insert. Entries are JSON objects:
// inserted / updated {codigo_generacion, category}; errors {codigo_generacion,
// status, message[, existing_period]}; skipped {codigo_generacion, status, message}.
struct DteBatchResults {
    std::vector<Json> inserted;
    std::vector<Json> updated;
    std::vector<Json> errors;
    std::vector<Json> skipped;
    std::string message;  // "Processed <n> documents, <m> errors"
};

// One enciphered DTE of a table, copied out of its month file.
struct DteEnvelope {
    std::string id;
    Json envelope;
};

// A DTE that a write put into the month file.
struct DteWrittenItem {
    std::size_t index = 0;      // in the items of the operation (0 for single-DTE operations)
    bool newly_stored = false;  // the month file did not hold it before
};

// What a deletion removed.
struct DteRemovedItem {
    std::vector<std::string> tables;  // the tables that held the id, "_default" first
};

// Runs inside the month file's read-modify-write, after the DTE tables were
// changed, so that other tables of the same file (the totals) change in the
// same write. It must not throw.
using DteMonthWriteHook = std::function<void(StoreData& data, const std::vector<DteWrittenItem>& written)>;
using DteMonthDeleteHook = std::function<void(StoreData& data, const DteRemovedItem& removed)>;

// The month file DTES/<year>/dte-<year>-<month>.json of one business and
// period: every DTE enciphered once in "_default" and once in its category
// table. Writes classify the DTEs they are given without a category and keep
// the purchase history; the classifier and the history are those of the
// month store's owner, which outlives it.
class DteMonthStore : private DocumentManager {
public:
    static constexpr std::string_view DEFAULT_TABLE = "_default";

    DteMonthStore(const SecurityModel& security, std::optional<Period> period, const DteClassifier& classifier,
                  DtePurchaseHistory& history);
    DteMonthStore(const DteMonthStore&) = delete;
    DteMonthStore& operator=(const DteMonthStore&) = delete;

    static std::filesystem::path month_file_path(const std::filesystem::path& dtes_folder, const Period& period);
    // "dte-YYYY-MM.json", the whole name (the year-totals file does not match).
    static bool is_month_file_name(std::string_view file_name);

    // Opens the month file; stays closed when it cannot be opened.
    void open(const std::filesystem::path& month_file);
    bool is_open() const { return db_.has_value(); }
    void close() { db_.reset(); }

    std::optional<Json> get_document(std::optional<std::string_view> generation_code,
                                     std::optional<BigInt> id = std::nullopt) const;
    std::vector<Json> get_documents(std::optional<std::string> category = std::nullopt,
                                    const std::optional<std::vector<std::string>>& generation_codes = std::nullopt,
                                    bool invalidated_only = false,
                                    const std::unordered_set<std::string>& business_numbers = {}) const;
    // The same, or, when the month file does not read (damaged, no store
    // file, a table that does not parse), the store's failure (code
    // STORE_UNREADABLE) instead of an empty month; the store has logged it.
    // A closed store still gives an empty list.
    Result<std::vector<Json>> read_documents(
        std::optional<std::string> category = std::nullopt,
        const std::optional<std::vector<std::string>>& generation_codes = std::nullopt, bool invalidated_only = false,
        const std::unordered_set<std::string>& business_numbers = {}) const;
    std::size_t count_documents() const;
    // Reading in two steps, so that a window can show the first DTEs of a
    // large month before the rest is deciphered: the enciphered DTEs of a
    // table ("_default" without a category) in file order, from one read of
    // the file; then any of them deciphered, in order, on up to eight threads
    // (those that do not decipher are left out). Both are safe on any thread.
    std::vector<DteEnvelope> get_envelopes(std::optional<std::string> category = std::nullopt) const;
    // The same, or the store's failure when the month file does not read.
    Result<std::vector<DteEnvelope>> read_envelopes(std::optional<std::string> category = std::nullopt) const;
    std::vector<Json> decrypt_envelopes(std::span<const DteEnvelope> envelopes) const;

    // Codes are DteResultCodes (SUCCESS on success, with the text "The
    // document was inserted" or "... updated").
    Status set_document(Json& dte, const std::string& generation_code,
                                std::optional<std::string> category = std::nullopt, std::string date_source = "DTE",
                                bool move = false, const DteMonthWriteHook& hook = {});
    Result<DteBatchResults> set_documents_batch(std::vector<DteBatchItem>& items, std::string date_source = "DTE",
                                        const DteMonthWriteHook& hook = {});
    // Sets the DTE's `_merovan` for the month and date source and enciphers
    // it, as a batch does before it stores the DTE; unseal puts the
    // `_merovan` back and drops the copy (nothing to do without one).
    // Touch no file.
    static DteSealedCopy seal(const SecurityModel& security, Json& document, std::string target,
                              std::string date_source);
    static void unseal(Json& document, std::optional<DteSealedCopy>& sealed);
    // Runs fn(0) ... fn(count - 1) on a few threads, as a batch's DTEs are
    // enciphered, and returns once every call has; alongside as
    // SideBySide::run's.
    static void seal_side_by_side(std::size_t count, const std::function<void(std::size_t)>& fn,
                                  const std::function<void()>& alongside = {});
    Status update_document_status(std::optional<std::string> category, Json& dte,
                                       const std::string& generation_code, Json mh_status);
    Status update_documents_mh_statuses_batch(std::string_view category, const std::vector<Json>& items);
    // ERROR_HISTORY_UPDATE when the DTE was removed but its purchase-history record could not be.
    Status delete_document(const Json& dte, std::optional<std::string> category = std::nullopt,
                                std::optional<std::string> generation_code = std::nullopt, bool move = false,
                                const DteMonthDeleteHook& hook = {}, DteRemovedItem* removed = nullptr);

private:
    struct PreparedItem;
    // The stages of a batch: each item's id, category and table (those that
    // fail get their error), the purchases' duplicate-period decisions, then
    // each item into the month file being written.
    std::vector<PreparedItem> _prepare_batch(std::vector<DteBatchItem>& items, DteBatchResults& results) const;
    void _decide_batch_purchases(std::vector<PreparedItem>& prepared, const std::string& target);
    // Sets `_merovan` of each item that may be stored and enciphers them,
    // before the month file is read and changed.
    void _encrypt_batch(std::vector<PreparedItem>& prepared, std::vector<DteBatchItem>& items,
                        const std::string& target, const std::string& date_source) const;
    // A DTE that is not stored after all keeps its `_merovan` as it was.
    static void _restore_internal(PreparedItem& p, DteBatchItem& item);
    void _write_batch_item(StoreData& data, PreparedItem& p, DteBatchItem& item, DteBatchResults& results,
                           std::vector<DteWrittenItem>& written, std::vector<DteHistoryWrite>& history_writes);

    std::optional<Json> decrypt(const Json& envelope, const std::string& id) const;
    // The DTEs of the entries in their order, those that decipher.
    std::vector<Json> decrypt_all(const std::vector<const StoreTableData::Entry*>& entries) const;
    static std::vector<Json> decrypt_each(std::size_t count,
                                          const std::function<std::optional<Json>(std::size_t)>& decrypt);

    const SecurityModel& security_;
    std::optional<Period> period_;
    const DteClassifier& classifier_;
    DtePurchaseHistory& history_;
    std::optional<EnhancedDocumentStore> db_;
};

}  // namespace merovan
