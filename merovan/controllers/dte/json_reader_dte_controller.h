#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "merovan/models/accounts/business_document_map.h"
#include "merovan/models/dte/dte_error_handler.h"
#include "merovan/models/dte/error_handler_model.h"
#include "merovan/models/dte/json_reader_dte_model.h"
#include "merovan/models/dte/json_reader_dte_totals_model.h"
#include "merovan/utils/base/big_int.h"
#include "merovan/utils/base/json_utils.h"
#include "merovan/utils/base/text_lookup.h"
#include "merovan/models/context/model_context.h"

namespace merovan {

// One DTE handed to insert_batch. The document is changed in place (its
// `_merovan` object) when it is stored.
struct DteControllerBatchItem {
    Json document;
    std::string codigo_generacion;
    std::string tipo_dte;
    std::string date_source = "DTE";
    std::optional<std::pair<std::string, std::string>> destination_period;  // (year, month)
    std::optional<std::string> category;                                    // either form of a DteCategory name
    std::optional<DteSealedCopy> sealed;  // the document as seal_batch left it
};

// The outcome of one DTE of a batch insert.
struct [[nodiscard]] DteInsertResult {
    std::string status;  // a DteResultCode
    std::string message;
    std::optional<std::string> category;
    std::optional<std::string> period;  // "YYYY-MM" of its group
    std::string tipo_dte;
    std::optional<std::string> existing_period;
};

struct [[nodiscard]] DteInsertBatchOutcome {
    bool ok = false;
    std::string message;
    std::unordered_map<std::string, DteInsertResult> results;  // by generation code
};

struct [[nodiscard]] DteLoadResult {
    std::vector<Json> dtes;    // deciphered, with their `_merovan`, in file order
    std::vector<Json> totals;  // the year's totals records
    // A failure (code STORE_UNREADABLE) when the month file does not read:
    // its message, for the person, names the file; `dtes` is then empty.
    Status status;
};

// The one entry to the DTE store of one business: it hands out a month store
// per period and a totals model per period (kept open until clear_caches)
// and combines them: batch insert with totals, deletion, load, status
// updates, move with rollback and deletion of a whole period. Used by one
// thread at a time.
class JsonReaderDteController {
public:
    static constexpr std::string_view FILE_IN_USE_WARNING = "file_in_use_warning";
    static constexpr std::string_view YEAR_TOTALS_IN_USE_WARNING = "year_totals_in_use_warning";

    JsonReaderDteController(const ModelContext& context, BigInt business_id, TextLookup translation_model,
                            BusinessDocumentMap business_documents = {});
    ~JsonReaderDteController();
    JsonReaderDteController(const JsonReaderDteController&) = delete;
    JsonReaderDteController& operator=(const JsonReaderDteController&) = delete;

    const ModelContext& context() const { return context_; }
    const BigInt& business_id() const { return business_id_; }
    // Before the first call only.
    void set_business_id(BigInt business_id) { business_id_ = std::move(business_id); }
    const BusinessDocumentMap& business_documents() const { return business_documents_; }
    const TextLookup& translation_model() const { return translation_model_; }
    const ErrorHandlerModel& error_handler() const { return error_handler_; }
    const DTEErrorHandler& dte_error_handler() const { return *dte_error_handler_; }

    JsonReaderDteModel& _get_dte_model(const std::string& year, const std::string& month);
    // dte_type is kept in the cache key; every totals operation of this
    // controller counts each DTE under its own type.
    JsonReaderDteTotalsModel& _get_dte_totals_model(const std::string& year, const std::string& month,
                                                    std::optional<std::string> dte_type = std::nullopt);
    void clear_caches();
    // At the start of a job that writes the store: the temporary files that
    // killed writers left anywhere in the business's store are removed (only
    // names of our own form, some seconds old, that no writer holds), also
    // in folders the job itself will not write.
    void remove_stale_temporaries() const;

    DteInsertBatchOutcome insert_batch(std::vector<DteControllerBatchItem>& items);
    // Enciphers the items ahead for the months insert_batch will file them
    // in (while the batch before them reaches the disk); insert_batch then
    // takes the envelopes. Touches no store file; safe with an insert of the
    // same controller running. alongside runs on this thread meanwhile (as
    // SideBySide::run's does).
    void seal_batch(std::vector<DteControllerBatchItem>& items, const std::function<void()>& alongside = {}) const;
    // Subtracts each DTE from the totals of the period under which it is
    // filed (its current_period, else the month of its fecEmi).
    void _substract_totals_batch(const std::vector<Json>& dtes);

    // Removes one DTE of (year, month): from every table of the month that
    // holds it and from the month and year totals of its type (one write of
    // the month file), its purchase history unless moving, and its PDF.
    Status delete_dte(const std::string& year, const std::string& month, const Json& dte,
                           const std::string& generation_code, const std::string& dte_type,
                           std::optional<std::string> category = std::nullopt, bool move = false);

    DteLoadResult load(const std::string& year, const std::string& month, std::optional<std::string> category = {},
                       bool is_cache_enabled = true,
                       const std::optional<std::vector<std::string>>& generation_codes = std::nullopt);
    // (DTEs in the month's "_default" table, records in the year totals file).
    std::pair<std::size_t, std::size_t> get_dte_and_totals_counts(const std::string& year, const std::string& month,
                                                                  bool is_cache_enabled = true);

    Status update_status(std::optional<std::string> category, const std::string& year, const std::string& month,
                              Json& dte, const std::string& generation_code, Json mh_status);
    // StatusCheckItem results, grouped by their category and period.
    Status update_mh_statuses_batch(const std::vector<Json>& items);

    // Codes are DteResultCodes (SUCCESS on success).
    Status move_dte(const std::string& category, Json& dte, const std::string& year, const std::string& month,
                           const std::string& generation_code, const std::string& dte_type,
                           const std::pair<std::string, std::string>& destination, const std::string& date_source);

    // A failure whose code is FILE_IN_USE_WARNING (a catalogue key) when the
    // period's file is held open elsewhere: nothing is changed then. When
    // the period was the year's last and the year's totals file is held
    // open, the period is deleted all the same and the success carries the
    // code YEAR_TOTALS_IN_USE_WARNING (a catalogue key; the totals file and
    // the year folder stay).
    Status delete_period(const std::string& year, const std::string& month);

private:
    std::string _long_text(std::string_view code, const std::string& details) const;
    // Checks and repairs a year's totals against its month totals, once per
    // year between two clear_caches (that is, at the start of each job).
    void _check_year_totals(const std::string& year);
    static std::string _type_code(const std::string& dte_type, const Json& dte);

    // The stages of a batch insert: the items grouped by period and type (in
    // first-seen order; throws for an item without a period), then each
    // period stored in one write, its answers put in the outcome.
    struct BatchGroup;
    struct BatchTally;
    using YearPlans = std::vector<std::pair<JsonReaderDteTotalsModel*, DteYearTotalsPlan>>;
    static std::vector<BatchGroup> _group_batch_items(const std::vector<DteControllerBatchItem>& items);
    void _insert_period_batch(const Period& period, const std::vector<BatchGroup>& groups,
                              std::vector<DteControllerBatchItem>& items, DteInsertBatchOutcome& outcome,
                              BatchTally& tally, YearPlans& year_plans);
    static void _record_period_results(const DteBatchResults& stored, const std::vector<const BatchGroup*>& period_groups,
                                       const std::vector<DteControllerBatchItem>& items,
                                       const std::string& period_text, DteInsertBatchOutcome& outcome,
                                       BatchTally& tally);

    // The steps of a move and of its undoing.
    struct MoveState;
    Status _perform_move(MoveState& m, const std::pair<std::string, std::string>& destination,
                         const std::string& date_source);
    void _undo_move_target(MoveState& m);
    void _undo_move_source(MoveState& m);
    void _move_pdf_back(MoveState& m, const Status& moved);

    ModelContext context_;
    BigInt business_id_;
    BusinessDocumentMap business_documents_;
    TextLookup translation_model_;
    ErrorHandlerModel error_handler_;
    std::shared_ptr<const DTEErrorHandler> dte_error_handler_;
    SecurityModel security_;  // seal_batch's
    std::map<std::pair<std::string, std::string>, std::unique_ptr<JsonReaderDteModel>> _dte_model_cache;
    std::map<std::tuple<std::string, std::string, std::string>, std::unique_ptr<JsonReaderDteTotalsModel>>
        _dte_totals_cache;
    std::set<std::string> checked_years_;
};

}  // namespace merovan
