/*
 * Carries out the work on a business's DTE documents, which lie in one store per month with totals
 * per month and per year: batch insert, delete, load, status updates, moves between periods and
 * deletion of a whole period. Month totals are changed by hooks that run inside the month store's
 * own write, so documents and totals change together; each hook also yields a year plan, which is
 * applied after that write succeeded. Month stores and totals models are cached per period until
 * clear_caches, while moves and period deletes work on fresh ones. Moves undo their finished steps
 * when a later one fails.
 */
#include "merovan/controllers/dte/json_reader_dte_controller.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <system_error>

#include "merovan/models/accounts/store_problem.h"
#include "merovan/models/dte/dte_category.h"
#include "merovan/models/dte/dte_result_code.h"
#include "merovan/models/context/model_context.h"
#include "merovan/utils/base/dte_type_code.h"
#include "merovan/utils/platform/atomic_file.h"
#include "merovan/utils/store/store_journal.h"
#include "merovan/utils/base/path_utils.h"
#include "merovan/utils/base/period.h"
#include "merovan/utils/base/text_format_utils.h"
#include "merovan/utils/base/utils_model.h"
#include "merovan/utils/base/qt_text_utils.h"

namespace merovan {

namespace {

Q_LOGGING_CATEGORY(lc, "json_reader_dte_controller")

namespace fs = std::filesystem;

constexpr auto q = &QtTextUtils::from_utf8;

// A DTE without an "identificacion" section yields an empty string, so callers test for empty and
// need no null check.
std::string identification_member(const Json& dte, std::string_view key)
{
    const Json* id = JsonUtils::find(dte, "identificacion");
    return id ? JsonUtils::get_string(*id, key) : std::string();
}

// The period under which a DTE is filed: its current_period, else its issue month.
std::optional<Period> filed_period(const Json& dte)
{
    // The internal period comes first because a DTE can be filed under another month than the one
    // it was issued in, as move_dte allows. An unreadable current_period falls through to the
    // issue date.
    const Json* internal = JsonUtils::find(dte, JsonReaderDteModel::INTERNAL_KEY);
    if (internal)
        if (auto p = Period::parse(JsonUtils::get_string(*internal, "current_period")))
            return p;
    const std::string date = identification_member(dte, "fecEmi");
    // The first seven characters are year and month: "2024-03-15" gives "2024-03". A shorter date
    // cannot hold both and gives no period, which also keeps substr within the text.
    return date.size() >= 7 ? Period::parse(date.substr(0, 7)) : std::nullopt;
}

// Moves a file aside to learn whether it can be removed; false (and the file
// in place) when the system refuses, as it does for a file in use.
[[nodiscard]] bool move_aside(const fs::path& file, fs::path& aside)
{
    // The new name is the old one plus ".deleting" in the same folder, so the rename stays on one
    // volume and moves no data. After a refusal aside names a file that this call did not create.
    aside = file;
    aside += ".deleting";
    std::error_code ec;
    fs::rename(file, aside, ec);
    if (ec) {
        qCWarning(lc) << "Cannot remove" << PathUtils::to_qstring(file.filename()) << ":" << q(ec.message());
        return false;
    }
    return true;
}

}  // namespace

// Members are initialised in the order in which the class declares them, not in the order written
// here. translation_model_ must therefore be declared before error_handler_, and that one before
// dte_error_handler_, since each is built from the one before it.
JsonReaderDteController::JsonReaderDteController(const ModelContext& context, BigInt business_id,
                                                 TextLookup translation_model, BusinessDocumentMap business_documents)
    : context_(context),
      business_id_(std::move(business_id)),
      business_documents_(std::move(business_documents)),
      translation_model_(std::move(translation_model)),
      error_handler_(translation_model_),
      dte_error_handler_(error_handler_.get_handler("dte")),
      security_(context_.keys())
{
}

JsonReaderDteController::~JsonReaderDteController()
{
    // Closes the databases of the cached models before the members are destroyed.
    clear_caches();
}

// Creates the month's store on first use and returns the same object afterwards. The reference
// stays valid while other months are added, because the map holds unique_ptrs, but not beyond
// clear_caches.
JsonReaderDteModel& JsonReaderDteController::_get_dte_model(const std::string& year, const std::string& month)
{
    auto& slot = _dte_model_cache[{year, month}];
    if (!slot)
        slot = std::make_unique<JsonReaderDteModel>(context_, year, month, business_id_);
    return *slot;
}

JsonReaderDteTotalsModel& JsonReaderDteController::_get_dte_totals_model(const std::string& year,
                                                                         const std::string& month,
                                                                         std::optional<std::string> dte_type)
{
    // A missing type and an empty one share the slot "". The key copies dte_type here; the value
    // itself is moved into the model only when a new one is built below.
    auto& slot = _dte_totals_cache[{year, month, dte_type.value_or("")}];
    if (!slot)
        slot = std::make_unique<JsonReaderDteTotalsModel>(context_, year, month, business_id_, std::move(dte_type));
    return *slot;
}

// Closes every model before dropping it, and forgets which years were checked, so the next work on
// a year checks its totals again. References obtained from the two getters are invalid after this
// call.
void JsonReaderDteController::clear_caches()
{
    for (auto& [key, model] : _dte_model_cache)
        model->close_db();
    for (auto& [key, model] : _dte_totals_cache)
        model->close_db();
    _dte_model_cache.clear();
    _dte_totals_cache.clear();
    checked_years_.clear();
}

// Clears leftover temporary files in the business's folder and in every folder below it that can
// be read. Errors end the walk quietly, since the clean-up is not needed for the work that
// follows.
void JsonReaderDteController::remove_stale_temporaries() const
{
    const fs::path store = context_.data_folder / business_id_.to_string();
    std::error_code ec;
    // A business that has stored nothing yet has no folder, which is a normal case.
    if (!fs::is_directory(store, ec))
        return;
    // The iterator below yields only what lies inside the store folder, so the folder itself is
    // handled here.
    AtomicFile::remove_stale_temporaries(store);
    const auto options = fs::directory_options::skip_permission_denied;
    // The error_code forms of the constructor and of increment keep the walk from throwing; the
    // first error makes the loop stop. That is why the step is written out instead of using a
    // range-based for.
    for (fs::recursive_directory_iterator it(store, options, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind;
        // is_directory follows links, so a link to a folder has to be excluded separately;
        // otherwise files outside the store could be removed.
        if (it->is_directory(kind) && !it->is_symlink(kind))
            AtomicFile::remove_stale_temporaries(it->path());
        else if (it->is_symlink(kind))
            it.disable_recursion_pending();
    }
}

void JsonReaderDteController::_check_year_totals(const std::string& year)
{
    // The year is noted before the check runs, so a check that fails is not repeated for each
    // document; clear_caches makes it due again.
    if (!checked_years_.insert(year).second)
        return;
    // A failed check is no failure of the work: its own writes are checked.
    if (const Status r = JsonReaderDteTotalsModel::check_year_totals(context_, business_id_, year); !r)
        qCWarning(lc) << "The year totals of" << q(year) << "could not be checked:" << q(r.message());
}

// Puts the details into the {details} place of the code's long description. A code without an
// entry returns the bare details, so the reason is not lost.
std::string JsonReaderDteController::_long_text(std::string_view code, const std::string& details) const
{
    const ErrorInfo* info = dte_error_handler_->get_error_info(code);
    if (!info)
        return details;
    return TextFormatUtils::format(info->long_description, {{"details", details}});
}

// Tries the given type first as a code, then as a plain number, and last takes the type written in
// the DTE. The result can be empty when the DTE has no type either.
std::string JsonReaderDteController::_type_code(const std::string& dte_type, const Json& dte)
{
    if (auto code = DteTypeCode::parse(dte_type))
        return code->to_string();
    // The digit test keeps std::stoi from throwing on text, and cutting to four digits keeps it
    // from overflowing: "3" is read as 3, "12345" as 1234.
    if (!dte_type.empty() && std::all_of(dte_type.begin(), dte_type.end(), [](char c) { return c >= '0' && c <= '9'; }))
        if (auto code = DteTypeCode::from_int(std::stoi(dte_type.substr(0, 4))))
            return code->to_string();
    return identification_member(dte, "tipoDte");
}

// --- Batch insert ---------------------------------------------------------------------

struct JsonReaderDteController::BatchGroup {
    // A group is identified by this period together with the type; two types in one month make two
    // groups, which are still written to the month file together.
    Period period;
    std::string type;
    // Positions in the batch's item vector, in the order of the batch; the vector must not be
    // reordered while groups exist.
    std::vector<std::size_t> items;
};

struct JsonReaderDteController::BatchTally {
    // Counts items written as new or as replacements. Skipped items are counted neither here nor
    // under failures.
    std::size_t successes = 0;
    std::size_t failures = 0;
};

namespace {

// Where a batch item goes: its destination, else the month of its fecEmi.
Period batch_item_period(const DteControllerBatchItem& item)
{
    std::optional<Period> period;
    // An explicit destination wins over the issue date. If it is invalid the item is refused and
    // not filed by its date, which would put it into a month nobody asked for.
    if (item.destination_period) {
        period = Period::from_year_month(item.destination_period->first, item.destination_period->second);
        if (!period)
            throw std::invalid_argument("invalid destination period for " + item.codigo_generacion);
    } else {
        const std::string date = identification_member(item.document, "fecEmi");
        // Throws rather than returning an empty value: _group_batch_items lets it pass and fails
        // the batch, while seal_batch catches it for the single item.
        if (date.empty())
            throw std::invalid_argument("the DTE " + item.codigo_generacion + " has no fecEmi");
        // The month is the text between the two hyphens. For "2024-03-15" these lie at 4 and 7, so
        // the year is "2024" and the month the 7 - 4 - 1 = 2 characters "03". A date without a
        // second hyphen, such as "2024-03", leaves the period unset and is refused.
        const auto first = date.find('-');
        const auto second = first == std::string::npos ? std::string::npos : date.find('-', first + 1);
        if (second != std::string::npos)
            period = Period::from_year_month(date.substr(0, first), date.substr(first + 1, second - first - 1));
        if (!period)
            throw std::invalid_argument("invalid fecEmi for " + item.codigo_generacion);
    }
    return *period;
}

}  // namespace

// Groups come out in the order in which their first item appears, so the same batch is processed
// in the same order each time. An item without a usable period makes the whole call throw.
std::vector<JsonReaderDteController::BatchGroup> JsonReaderDteController::_group_batch_items(
    const std::vector<DteControllerBatchItem>& items)
{
    std::vector<BatchGroup> groups;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const DteControllerBatchItem& item = items[i];
        const Period period = batch_item_period(item);
        auto it = std::find_if(groups.begin(), groups.end(),
                               [&](const BatchGroup& g) { return g.period == period && g.type == item.tipo_dte; });
        if (it == groups.end()) {
            groups.push_back({period, item.tipo_dte, {}});
            // push_back may have moved the vector's storage, so the iterator is taken anew.
            it = std::prev(groups.end());
        }
        it->items.push_back(i);
    }
    return groups;
}

// Groups the items, writes each month once and applies the year plans last. The documents are
// moved out of items during the work and moved back, so the caller still owns them afterwards; the
// fate of each item is in outcome.results under its generation code.
DteInsertBatchOutcome JsonReaderDteController::insert_batch(std::vector<DteControllerBatchItem>& items)
{
    DteInsertBatchOutcome outcome;
    if (items.empty()) {
        // An empty batch counts as done, not as a failure.
        outcome.ok = true;
        outcome.message = "No documents to process";
        return outcome;
    }

    std::vector<BatchGroup> groups;
    try {
        // Grouping happens before anything is written, so one item without a valid period fails
        // the entire batch and leaves the stores untouched.
        groups = _group_batch_items(items);
    } catch (const std::exception& ex) {
        outcome.message = std::string("Batch insert operation failed: ") + ex.what();
        // seal_batch may have run on these items; unsealing them here means the caller does not
        // get sealed documents back from a batch that was never stored.
        for (auto& item : items)
            DteMonthStore::unseal(item.document, item.sealed);
        for (const auto& item : items)
            outcome.results[item.codigo_generacion] = DteInsertResult{std::string(DteResultCode::ERROR_BATCH_FAILED),
                                                                      outcome.message,
                                                                      std::nullopt,
                                                                      std::nullopt,
                                                                      item.tipo_dte,
                                                                      std::nullopt};
        return outcome;
    }

    // One write of a month file carries every group of its period: the
    // DTE tables and the month totals together.
    std::vector<Period> periods;
    // Collects each period once, in order of first appearance. Two groups of the same month would
    // otherwise lead to two writes of one file.
    for (const BatchGroup& g : groups)
        if (std::find(periods.begin(), periods.end(), g.period) == periods.end())
            periods.push_back(g.period);

    BatchTally tally;
    // The year totals change once per year of the batch, after its months.
    YearPlans year_plans;
    // A period that fails reports its own items and does not stop the ones after it; its year plan
    // is not added either.
    for (const Period& period : periods)
        _insert_period_batch(period, groups, items, outcome, tally, year_plans);
    // By now the months are on disk, so a failed year write is logged as critical but does not
    // turn the stored documents into failures.
    for (const auto& [totals, plan] : year_plans)
        if (const Status r = totals->apply_year_plan(plan); !r)
            qCCritical(lc) << "Error updating totals in batch: the year totals of" << q(totals->year())
                           << "were not written:" << q(r.message());
    // Means that the batch ran to its end, not that each item was stored; for that the caller
    // looks at the results and the error count.
    outcome.ok = true;
    outcome.message = "Batch completed: " + std::to_string(tally.successes) + " processed, " +
                      std::to_string(tally.failures) + " errors across " + std::to_string(groups.size()) + " periods";
    return outcome;
}

// Prepares the items' sealed form ahead of insert_batch, which accepts items with or without it.
// Nothing is written to a store here.
void JsonReaderDteController::seal_batch(std::vector<DteControllerBatchItem>& items,
                                         const std::function<void()>& alongside) const
{
    // Holds pointers into items, so the caller must not add to or remove from that vector until
    // this returns. The periods are worked out first, in one plain loop, because batch_item_period
    // can throw.
    std::vector<std::pair<DteControllerBatchItem*, std::string>> targets;
    for (DteControllerBatchItem& item : items) {
        try {
            targets.emplace_back(&item, batch_item_period(item).to_string());
        } catch (const std::exception&) {
            // Left as it is: insert_batch reports it.
        }
    }
    // Each call works on the item of its own index alone, so calls running side by side do not
    // touch each other's data.
    DteMonthStore::seal_side_by_side(targets.size(), [&](std::size_t i) {
        auto& [item, target] = targets[i];
        // The target comes from the same batch_item_period that insert_batch uses for grouping, so
        // an item is sealed for the month it will be written to. Changing its destination or date
        // in between would break that match.
        item->sealed = DteMonthStore::seal(security_, item->document, target, item->date_source);
    }, alongside);
}

// Writes all groups of one month with a single store call, hands the documents back, and adds the
// month's effect on the year totals to year_plans. Failures end up in the results of the affected
// items instead of being thrown to the caller.
void JsonReaderDteController::_insert_period_batch(const Period& period, const std::vector<BatchGroup>& groups,
                                                   std::vector<DteControllerBatchItem>& items,
                                                   DteInsertBatchOutcome& outcome, BatchTally& tally,
                                                   YearPlans& year_plans)
{
    // Months of one year share a single plan, so January and March of 2024 lead to one write of
    // the 2024 totals. The entry keeps a pointer to a cached totals model, so clear_caches must
    // not run before insert_batch has applied the plans.
    auto year_plan_of = [&](JsonReaderDteTotalsModel& totals) -> DteYearTotalsPlan& {
        for (auto& [model, plan] : year_plans)
            if (model->year() == totals.year())
                return plan;
        return year_plans.emplace_back(&totals, DteYearTotalsPlan{}).second;
    };
    // Points into groups, which does not change during the call.
    std::vector<const BatchGroup*> period_groups;
    for (const BatchGroup& g : groups)
        if (g.period == period)
            period_groups.push_back(&g);
    std::vector<std::size_t> order;  // store item -> batch item
    std::vector<std::string> types;  // store item -> group type
    // Flattens the groups into one list. With items 0 and 2 of type A and item 1 of type B, order
    // becomes 0, 2, 1 and types becomes A, A, B; position k in the store's list then belongs to
    // items[order[k]].
    for (const BatchGroup* g : period_groups)
        for (std::size_t i : g->items) {
            order.push_back(i);
            types.push_back(g->type);
        }
    // Gives the same error to every item of the period, since the month is written as one unit.
    auto give_all = [&](const std::string& message) {
        for (std::size_t i : order) {
            outcome.results[items[i].codigo_generacion] = DteInsertResult{std::string(DteResultCode::ERROR_BATCH_FAILED),
                                                                          message,
                                                                          std::nullopt,
                                                                          std::nullopt,
                                                                          items[i].tipo_dte,
                                                                          std::nullopt};
            ++tally.failures;
        }
    };
    const std::string period_text = period.to_string();
    // Takes the documents and sealed forms out of items without copying them, while the generation
    // code is copied because the results still need it. From here on each path has to move the
    // documents back.
    std::vector<DteBatchItem> store_items;
    store_items.reserve(order.size());
    for (std::size_t i : order)
        store_items.push_back(DteBatchItem{std::move(items[i].document), items[i].codigo_generacion,
                                           items[i].category, items[i].date_source, std::move(items[i].sealed)});
    try {
        // Runs before this month is written, so the year totals are checked ahead of the change
        // the batch makes to them.
        _check_year_totals(period.year());
        JsonReaderDteModel& store = _get_dte_model(period.year(), period.month());
        JsonReaderDteTotalsModel& totals = _get_dte_totals_model(period.year(), period.month());
        DteYearTotalsPlan year_plan;
        // Called by the store within its write of the month, while store_items still holds the
        // documents; the changes keep pointers to them. The plan goes to the local year_plan and
        // is used only once the store reports success.
        const DteMonthWriteHook hook = [&](StoreData& data, const std::vector<DteWrittenItem>& written) {
            std::vector<DteTotalsChange> changes;
            // A DTE that replaces one already in the month was counted when it was first stored;
            // counting it again would double its amounts. w.index is the position in store_items,
            // and so in types too.
            for (const DteWrittenItem& w : written)
                if (w.newly_stored)
                    changes.push_back({_type_code(types[w.index], store_items[w.index].document),
                                       &store_items[w.index].document, store_items[w.index].codigo_generacion, false});
            year_plan = totals.apply_month_changes(data, changes);
        };
        Result<DteBatchResults> stored = store.set_documents_batch(store_items, "DTE", hook);
        // Comes before the result is tested, so the documents return to the caller after a refused
        // write as well.
        for (std::size_t k = 0; k < order.size(); ++k)
            items[order[k]].document = std::move(store_items[k].document);
        if (!stored) {
            give_all("Batch failed for period " + period_text + ": " + stored.message());
            return;
        }
        // Reached only for a month that was written; a failed month must not change the year.
        year_plan_of(totals).merge(std::move(year_plan));
        _record_period_results(*stored, period_groups, items, period_text, outcome, tally);
    } catch (const std::exception& ex) {
        // The null test passes over documents that the loop above has already given back. The
        // others are unsealed first and then returned, so an exception costs the caller no
        // document.
        for (std::size_t k = 0; k < order.size() && k < store_items.size(); ++k)
            if (!store_items[k].document.is_null()) {
                DteMonthStore::unseal(store_items[k].document, store_items[k].sealed);
                items[order[k]].document = std::move(store_items[k].document);
            }
        give_all(std::string("Period processing error: ") + ex.what());
    }
}

// Translates the store's four lists into one result for each batch item and counts successes and
// failures.
void JsonReaderDteController::_record_period_results(const DteBatchResults& stored,
                                                     const std::vector<const BatchGroup*>& period_groups,
                                                     const std::vector<DteControllerBatchItem>& items,
                                                     const std::string& period_text, DteInsertBatchOutcome& outcome,
                                                     BatchTally& tally)
{
    // The later list decides for a code listed more than once.
    struct Listed {
        const Json* entry;
        int list;
    };
    // Keeps pointers to entries of stored, which outlives the map.
    std::unordered_map<std::string, Listed> listed;
    // The position in this array is the list number tested below: 0 inserted, 1 updated, 2 errors,
    // 3 skipped. As later lists overwrite earlier ones, a code found both under updated and under
    // errors is reported as an error.
    const std::vector<Json>* lists[] = {&stored.inserted, &stored.updated, &stored.errors, &stored.skipped};
    for (int l = 0; l < 4; ++l)
        for (const Json& e : *lists[l])
            listed[JsonUtils::get_string(e, "codigo_generacion")] = {&e, l};
    for (const BatchGroup* g : period_groups)
        for (std::size_t i : g->items) {
            const DteControllerBatchItem& item = items[i];
            DteInsertResult r;
            r.tipo_dte = item.tipo_dte;
            r.period = period_text;
            auto it = listed.find(item.codigo_generacion);
            // An item the store did not mention at all is reported as failed, so a gap in the
            // answer does not pass for success.
            if (it == listed.end()) {
                r.status = std::string(DteResultCode::ERROR);
                r.message = "Unknown error";
                ++tally.failures;
            } else if (it->second.list <= 1) {
                const bool inserted = it->second.list == 0;
                r.status = std::string(DteResultCode::SUCCESS);
                r.message = std::string("Document ") + (inserted ? "inserted" : "updated") + " successfully";
                r.category = JsonUtils::get_string(*it->second.entry, "category");
                ++tally.successes;
            } else if (it->second.list == 2) {
                // The store's own status and message are passed on; the defaults only fill in for
                // an entry that lacks them. existing_period names the period given in the entry.
                const Json& e = *it->second.entry;
                r.status = JsonUtils::get_string(e, "status", DteResultCode::ERROR);
                r.message = JsonUtils::get_string(e, "message", "Unknown error");
                r.existing_period = JsonUtils::get_string(e, "existing_period");
                ++tally.failures;
            } else {
                // Usually no error from the user's point of view, so a skipped item adds to
                // neither counter and the two counts can sum to less than the batch.
                const Json& e = *it->second.entry;
                r.status = JsonUtils::get_string(e, "status", DteResultCode::SKIPPED);
                r.message = JsonUtils::get_string(e, "message", "Document skipped");
            }
            // Results have one entry per generation code, while the counters go by item: a code
            // given twice is counted twice but leaves one result.
            outcome.results[item.codigo_generacion] = std::move(r);
        }
}

// --- Totals ---------------------------------------------------------------------------

void JsonReaderDteController::_substract_totals_batch(const std::vector<Json>& dtes)
{
    // Collects the changes by month, so each month's totals are changed in one call however many
    // DTEs it has.
    std::vector<std::pair<Period, std::vector<DteTotalsChange>>> by_period;
    for (const Json& dte : dtes) {
        const auto period = filed_period(dte);
        if (!period) {
            qCWarning(lc) << "Error substracting totals in batch: a DTE without a valid period";
            // Without a period there is no totals file to change; the DTE is left out and the rest
            // go on.
            continue;
        }
        auto it = std::find_if(by_period.begin(), by_period.end(), [&](const auto& p) { return p.first == *period; });
        if (it == by_period.end()) {
            by_period.emplace_back(*period, std::vector<DteTotalsChange>{});
            it = std::prev(by_period.end());
        }
        // The final true marks a removal, where the inserts pass false. The change keeps the
        // address of dte, so dtes must stay unchanged until the loop below is done.
        it->second.push_back(
            {identification_member(dte, "tipoDte"), &dte, identification_member(dte, "codigoGeneracion"), true});
    }
    for (const auto& [period, changes] : by_period) {
        _check_year_totals(period.year());
        // A month that fails is logged and the remaining months are still handled; the caller
        // learns of it only through the log.
        const Status r = _get_dte_totals_model(period.year(), period.month()).apply_changes(changes);
        if (!r)
            qCWarning(lc) << "Error substracting totals in batch:" << q(r.message());
    }
}

// --- Delete, load, counts ------------------------------------------------------------

Status JsonReaderDteController::delete_dte(const std::string& year, const std::string& month, const Json& dte,
                                                const std::string& generation_code, const std::string& dte_type,
                                                std::optional<std::string> category, bool move)
{
    // Deletes from the month store, then from the year totals, then the PDF. Only the first step
    // can fail the call; the later ones are logged, because the DTE is already gone by then.
    _check_year_totals(year);
    JsonReaderDteModel& store = _get_dte_model(year, month);
    JsonReaderDteTotalsModel& totals = _get_dte_totals_model(year, month);
    const std::string type = _type_code(dte_type, dte);
    DteYearTotalsPlan plan;
    // Takes the DTE out of the month totals inside the same write that removes the document, so
    // the month file does not keep a count for a missing DTE. The plan for the year is kept for
    // after the write.
    const DteMonthDeleteHook hook = [&](StoreData& data, const DteRemovedItem&) {
        plan = totals.apply_month_changes(data, {DteTotalsChange{type, &dte, generation_code, true}});
    };
    // Filled by delete_document with the tables that held the DTE, which the PDF step below needs.
    DteRemovedItem removed;
    const Status result = store.delete_document(dte, category, generation_code, move, hook, &removed);
    // A history failure comes after the DTE left the month file: its year
    // totals and PDF follow it, and the failure is the answer.
    if (!result && result.code() != DteResultCode::ERROR_HISTORY_UPDATE)
        return result;
    if (const Status r = totals.apply_year_plan(plan); !r)
        qCCritical(lc) << "Error substracting totals: the year totals of" << q(year) << "were not written:"
                       << q(r.message());
    // The PDF lies under the category whose table held the DTE.
    std::optional<std::string> pdf_category;
    // The first table that has a category name decides; names that are no category are passed
    // over.
    for (const std::string& t : removed.tables)
        if (auto name = DteCategory::category_name(t)) {
            pdf_category = std::string(*name);
            break;
        }
    // Falls back on the category the caller gave when the removal named no known table. If that is
    // unknown too, delete_pdf gets no category.
    if (!pdf_category && category)
        if (auto name = DteCategory::category_name(*category))
            pdf_category = std::string(*name);
    // A DTE may well have no PDF, so a failure here is only a debug message.
    const Status pdf = store.delete_pdf(dte, generation_code, pdf_category);
    if (!pdf)
        qCDebug(lc) << "No stored PDF removed with the DTE";
    // Either success or the history failure let through above; in both cases the DTE has left its
    // month.
    return result;
}

DteLoadResult JsonReaderDteController::load(const std::string& year, const std::string& month,
                                            std::optional<std::string> category, bool is_cache_enabled,
                                            const std::optional<std::vector<std::string>>& generation_codes)
{
    DteLoadResult out;
    std::optional<std::string> table;
    // An empty category counts as none and reads without a table filter.
    if (category && !category->empty())
        table = *category;
    std::optional<std::vector<std::string>> codes;
    // An empty list of codes also means no filter; it does not mean that nothing is wanted.
    if (generation_codes && !generation_codes->empty())
        codes = generation_codes;
    // Shared by the cached and the uncached way, so both report an unreadable store alike.
    auto read = [&](const JsonReaderDteModel& store) {
        Result<std::vector<Json>> dtes = store.read_documents(table, codes);
        if (dtes)
            out.dtes = std::move(dtes).value();
        else
            out.status =
                Status::failure(dtes.code(), StoreProblem::unreadable(translation_model_, store.month_file_path()));
    };
    if (is_cache_enabled) {
        read(_get_dte_model(year, month));
        out.totals = _get_dte_totals_model(year, month).get_documents_totals_year();
    } else {
        // Without the cache, stores are built for this call alone and end with the block; the
        // cached objects of the same month are neither used nor changed.
        JsonReaderDteModel store(context_, year, month, business_id_, business_documents_);
        JsonReaderDteTotalsModel totals(context_, year, month, business_id_);
        read(store);
        out.totals = totals.get_documents_totals_year();
    }
    return out;
}

std::pair<std::size_t, std::size_t> JsonReaderDteController::get_dte_and_totals_counts(const std::string& year,
                                                                                       const std::string& month,
                                                                                       bool is_cache_enabled)
{
    // Returns the number of documents in the month first and the number of year records second;
    // both come from the same kind of stores that load would use.
    if (is_cache_enabled)
        return {_get_dte_model(year, month).count_documents(), _get_dte_totals_model(year, month).count_year_records()};
    JsonReaderDteModel store(context_, year, month, business_id_, business_documents_);
    JsonReaderDteTotalsModel totals(context_, year, month, business_id_);
    return {store.count_documents(), totals.count_year_records()};
}

// --- Status updates ----------------------------------------------------------------------

Status JsonReaderDteController::update_status(std::optional<std::string> category, const std::string& year,
                                                   const std::string& month, Json& dte,
                                                   const std::string& generation_code, Json mh_status)
{
    // Goes through the cached store of the month; dte is passed by reference, so the store can
    // change the caller's copy.
    return _get_dte_model(year, month)
        .update_document_status(std::move(category), dte, generation_code, std::move(mh_status));
}

// Stores a set of status results with one store call per category and period. A failing group does
// not hold up the others, and the first failure is the one returned.
Status JsonReaderDteController::update_mh_statuses_batch(const std::vector<Json>& items)
{
    remove_stale_temporaries();
    // Category and period are kept as the texts found in the items; the period is parsed only once
    // per group, further down.
    struct Group {
        std::string category;
        std::string period;
        std::vector<Json> items;
    };
    std::vector<Group> groups;
    for (const Json& item : items) {
        if (JsonUtils::get_string(item, "codigo_generacion").empty())
            continue;  // the end item of a status stream
        const std::string category = JsonUtils::get_string(item, "category");
        const std::string period = JsonUtils::get_string(item, "current_period");
        auto it = std::find_if(groups.begin(), groups.end(),
                               [&](const Group& g) { return g.category == category && g.period == period; });
        if (it == groups.end()) {
            groups.push_back({category, period, {}});
            it = std::prev(groups.end());
        }
        it->items.push_back(item);
    }
    // Also reached when the list held nothing but end items, so a stream without any result is
    // answered as invalid data and not as success.
    if (groups.empty())
        return Status::failure(std::string(DteResultCode::ERROR_INVALID_DATA), "No status results to store");
    Status result = Status::success({}, "All documents were updated successfully with mh_status");
    for (const Group& g : groups) {
        const auto period = Period::parse(g.period);
        if (!period) {
            qCWarning(lc) << "Status results with an invalid period are not stored:" << q(g.period);
            // Only the first failure is kept; once result holds one, later ones do not replace it.
            if (result)
                result = Status::failure(std::string(DteResultCode::ERROR_INVALID_DATA),
                                         "Invalid period in status results: " + g.period);
            continue;
        }
        // Everything in g belongs to one month and one category, so the store can take it as a
        // single batch.
        const Status r =
            _get_dte_model(period->year(), period->month()).update_documents_mh_statuses_batch(g.category, g.items);
        if (!r && result)
            result = r;
    }
    return result;
}

// --- Move ------------------------------------------------------------------------------------

// One move's stores, both living for the move only, and what undoing it needs.
struct JsonReaderDteController::MoveState {
    // The stores are built from the members source and target, which have to be declared ahead of
    // them. original copies the DTE here, before the move changes it through dte.
    MoveState(const ModelContext& context, const BigInt& business_id, const BusinessDocumentMap& documents,
              const Period& source_period, const Period& target_period, BigInt generation_id,
              std::string_view table_name, const std::string& category_name, const std::string& code,
              std::string type_code, Json& moved)
        : source(source_period),
          target(target_period),
          id(std::move(generation_id)),
          table(table_name),
          category(category_name),
          generation_code(code),
          target_store(context, target.year(), target.month(), business_id),
          source_store(context, source.year(), source.month(), business_id, documents),
          target_totals(context, target.year(), target.month(), business_id),
          source_totals(context, source.year(), source.month(), business_id),
          type(std::move(type_code)),
          purchase(DteCategory::is_purchase(category)),
          dte(moved),
          original(moved)
    {
    }

    const Period source;
    const Period target;
    const BigInt id;
    const std::string_view table;
    // References to the arguments of move_dte, like generation_code and dte below; the state must
    // not outlive that call.
    const std::string& category;
    const std::string& generation_code;
    // Separate from the cached stores, so the move and its undo work on the same four objects from
    // beginning to end.
    JsonReaderDteModel target_store;
    JsonReaderDteModel source_store;
    JsonReaderDteTotalsModel target_totals;
    JsonReaderDteTotalsModel source_totals;
    const std::string type;
    const bool purchase;
    Json& dte;
    // The DTE as it stood in the source period. Removal from the source and its totals use this
    // copy, since storing into the target may have changed dte, and the undo returns it to the
    // caller.
    const Json original;
    // Set when the target month already held this DTE; decides whether the undo puts that copy
    // back or deletes the new one.
    std::optional<Json> previous_at_target;
    // Read for purchases only, before the move, because storing into another period can change the
    // history record.
    std::optional<DteHistoryCacheRecord> history_before;
    // Turns true once the target write has succeeded; until then _undo_move_target does nothing.
    bool inserted = false;
    // True when the target counted the DTE as new; if it only replaced one, the target's totals
    // were not changed and must not be reduced by the undo.
    bool newly_stored = false;
};

Status JsonReaderDteController::move_dte(const std::string& category, Json& dte, const std::string& year,
                                                const std::string& month, const std::string& generation_code,
                                                const std::string& dte_type,
                                                const std::pair<std::string, std::string>& destination,
                                                const std::string& date_source)
{
    // Refuses bad input, gathers what an undo needs and then runs _perform_move. Everything up to
    // the year checks only reads, so a refusal changes neither period.
    const auto source = Period::from_year_month(year, month);
    const auto target = Period::from_year_month(destination.first, destination.second);
    // The numeric form of the generation code; _restore_history_record needs it, so a code that
    // cannot be converted is refused before the move starts.
    const auto id = DocumentManager::guuid_as_int(generation_code);
    const std::string failed(DteResultCode::ERROR_MOVE_FAILED);
    if (!source || !target || !id)
        return Status::failure(failed, _long_text(failed, "Invalid period or generation code."));
    // A move onto itself would store the DTE and then delete it from the very same month.
    if (*source == *target)
        return Status::failure(failed,
                               _long_text(failed, "The DTE is already filed under " + source->to_string() + "."));
    const auto table = DteCategory::table_name(category);
    if (!table)
        return Status::failure(failed, _long_text(failed, "Unknown category " + category + "."));

    MoveState m(context_, business_id_, business_documents_, *source, *target, *id, *table, category, generation_code,
                _type_code(dte_type, dte), dte);
    // Has to be read before the move, as the target's copy is overwritten by it.
    m.previous_at_target = m.target_store.get_document(generation_code);
    if (m.purchase) {
        // The periods given for the history lookup: source, target and the month of issue, for
        // example "2024-02" from "2024-02-10". Doubles can occur when the DTE was issued in one of
        // the two.
        std::vector<std::string> periods = {source->to_string(), target->to_string()};
        const std::string date = identification_member(dte, "fecEmi");
        if (date.size() >= 7)
            periods.push_back(date.substr(0, 7));
        m.history_before = m.source_store._history_record(generation_code, periods);
    }

    // Both years are checked before either changes; for a move within one year the second call
    // returns at once.
    _check_year_totals(source->year());
    _check_year_totals(target->year());
    try {
        return _perform_move(m, destination, date_source);
    } catch (const std::exception& ex) {
        // The undo can throw as well. Its own try keeps that from replacing the first failure,
        // which stays the answer to the caller.
        try {
            _undo_move_target(m);
        } catch (const std::exception& undo) {
            qCCritical(lc) << "A failed move could not be undone:" << undo.what();
        }
        return Status::failure(failed, _long_text(failed, ex.what()));
    }
}

// Into the target (and its year totals), the PDF along, out of the source (and
// its year totals); a failed step undoes the ones before it.
Status JsonReaderDteController::_perform_move(MoveState& m, const std::pair<std::string, std::string>& destination,
                                              const std::string& date_source)
{
    // The source is emptied last, so up to that step the DTE still lies in its old period and
    // undoing means cleaning up the target only.
    const std::string rolled_back(DteResultCode::ERROR_ROLLBACK_MOVE);
    auto rolled_back_with = [&](const std::string& details) -> Status {
        return Status::failure(rolled_back, _long_text(rolled_back, details));
    };
    const std::string& generation_code = m.generation_code;
    const std::string& type = m.type;
    Json& dte = m.dte;
    DteYearTotalsPlan target_plan;
    // Runs inside the target's month write. It notes whether the DTE was new there, which decides
    // both the counting here and what an undo has to take back.
    const DteMonthWriteHook add = [&](StoreData& data, const std::vector<DteWrittenItem>& written) {
        m.newly_stored = !written.empty() && written.front().newly_stored;
        if (m.newly_stored)
            target_plan =
                m.target_totals.apply_month_changes(data, {DteTotalsChange{type, &dte, generation_code, false}});
    };
    const Status stored = m.target_store.set_document(dte, generation_code, m.category, date_source, true, add);
    // Nothing is in the target yet, so there is nothing to undo beyond the caller's DTE. The
    // store's own code is returned instead of the rollback code.
    if (!stored) {
        dte = m.original;
        const ErrorInfo* info = dte_error_handler_->get_error_info(stored.code());
        return Status::failure(stored.code(), info ? info->long_description : stored.message());
    }
    // From here on _undo_move_target has something to take back, so this must be set before the
    // next step that can fail.
    m.inserted = true;
    // When the DTE was already in the target, target_plan is still the default one, because the
    // hook counted nothing.
    if (const Status y = m.target_totals.apply_year_plan(target_plan); !y) {
        qCWarning(lc) << "A move failed: the year totals of" << q(m.target.year()) << "were not written:"
                      << q(y.message());
        _undo_move_target(m);
        return rolled_back_with(y.message());
    }
    // The PDF goes after the target write and before the source removal, while its DTE exists in
    // both periods.
    const Status pdf = m.source_store.move_pdf(m.table, generation_code, destination);
    // A missing PDF does not stop the move; any other PDF failure does.
    if (pdf.code() == DtePdfStore::PDF_MISSING) {
        qCWarning(lc) << "The moved DTE has no PDF in its period";
    } else if (!pdf) {
        qCWarning(lc) << "A move failed: its PDF was not moved:" << q(pdf.message());
        _undo_move_target(m);
        return rolled_back_with(pdf.message());
    }
    DteYearTotalsPlan source_plan;
    // Subtracts the original, so the source totals lose what the DTE had been counted with, not
    // the values of the changed copy.
    const DteMonthDeleteHook take = [&](StoreData& data, const DteRemovedItem&) {
        source_plan =
            m.source_totals.apply_month_changes(data, {DteTotalsChange{type, &m.original, generation_code, true}});
    };
    const Status removed = m.source_store.delete_document(m.original, m.category, generation_code, true, take);
    if (!removed) {
        qCWarning(lc) << "A move failed: the DTE was not removed from its period:" << q(removed.message());
        // Undo runs backwards through the finished steps: the PDF first, then the target's
        // document.
        _move_pdf_back(m, pdf);
        _undo_move_target(m);
        return rolled_back_with(removed.message());
    }
    if (const Status y = m.source_totals.apply_year_plan(source_plan); !y) {
        qCWarning(lc) << "A move failed: the year totals of" << q(m.source.year()) << "were not written:"
                      << q(y.message());
        // Now the source has lost the DTE too, so it is put back first; then the PDF returns and
        // the target copy goes. Were the target cleared first and the source write to fail,
        // neither period would hold the DTE.
        _undo_move_source(m);
        _move_pdf_back(m, pdf);
        _undo_move_target(m);
        return rolled_back_with(y.message());
    }
    // Reached only when both months, both year totals and the PDF step are through.
    return Status::success(std::string(DteResultCode::SUCCESS),
                           dte_error_handler_->get_short_description(DteResultCode::SUCCESS));
}

// Each undo step is checked: one that fails leaves the store out of step
// and is logged as critical.
void JsonReaderDteController::_undo_move_target(MoveState& m)
{
    // A failed or never started target write leaves nothing to undo, so callers can call this
    // without looking at the state.
    if (!m.inserted)
        return;
    const std::string& generation_code = m.generation_code;
    if (m.previous_at_target) {
        // The target held this DTE before: it gets its own copy back.
        Json copy = *m.previous_at_target;
        const Json* internal = JsonUtils::find(copy, JsonReaderDteModel::INTERNAL_KEY);
        // Restores the copy with the date source recorded in its internal section, or "DTE" when
        // there is none.
        const std::string source_of = internal ? JsonUtils::get_string(*internal, "date_source", "DTE") : "DTE";
        // No totals hook is passed: the target had counted this DTE before the move and the
        // replacement did not count it again, so the totals need no change.
        if (const Status back = m.target_store.set_document(copy, generation_code, m.category, source_of, true); !back)
            qCCritical(lc) << "A failed move could not put back the target period's own copy of the DTE:"
                           << q(back.message());
    } else {
        DteYearTotalsPlan plan;
        // Subtracts only what the add hook of _perform_move counted. It uses m.dte, the version
        // that was stored and counted in the target.
        const DteMonthDeleteHook hook = [&](StoreData& data, const DteRemovedItem&) {
            if (m.newly_stored)
                plan = m.target_totals.apply_month_changes(data,
                                                           {DteTotalsChange{m.type, &m.dte, generation_code, true}});
        };
        const Status r = m.target_store.delete_document(m.dte, m.category, generation_code, true, hook);
        // The year plan is applied only after the document has left the month, the same order as
        // in a normal delete.
        if (!r)
            qCCritical(lc) << "A failed move could not be undone in the target period:" << q(r.message());
        else if (const Status y = m.target_totals.apply_year_plan(plan); !y)
            qCCritical(lc) << "A failed move could not take the DTE out of the year totals of" << q(m.target.year())
                           << ":" << q(y.message());
    }
    // Comes after the document steps, because those writes can touch the history record too; the
    // record read before the move has to be the last one written.
    if (m.purchase)
        if (const Status h = m.source_store._restore_history_record(generation_code, m.id, m.history_before, m.target);
            !h)
            qCCritical(lc) << "A failed move could not restore the purchase history record of the DTE:"
                           << q(h.message());
    // The caller's DTE gets back the contents it had before the move, and so must not be used by
    // the hook above any more.
    m.dte = m.original;
}

// The source gets the DTE back, counted again in its totals.
void JsonReaderDteController::_undo_move_source(MoveState& m)
{
    const std::string& generation_code = m.generation_code;
    // Works on a copy, because set_document takes a DTE it may change, while original must stay
    // intact for _undo_move_target.
    Json copy = m.original;
    const Json* internal = JsonUtils::find(copy, JsonReaderDteModel::INTERNAL_KEY);
    const std::string source_of = internal ? JsonUtils::get_string(*internal, "date_source", "DTE") : "DTE";
    DteYearTotalsPlan plan;
    const DteMonthWriteHook hook = [&](StoreData& data, const std::vector<DteWrittenItem>& written) {
        // Counts the DTE only if the store took it as new, which is the counterpart of the
        // subtraction made when it was removed.
        if (!written.empty() && written.front().newly_stored)
            plan = m.source_totals.apply_month_changes(data, {DteTotalsChange{m.type, &copy, generation_code, false}});
    };
    const Status back = m.source_store.set_document(copy, generation_code, m.category, source_of, true, hook);
    if (!back)
        qCCritical(lc) << "A failed move could not put the DTE back into its period:" << q(back.message());
    else if (const Status y = m.source_totals.apply_year_plan(plan); !y)
        qCCritical(lc) << "A failed move could not count the DTE again in the year totals of" << q(m.source.year())
                       << ":" << q(y.message());
}

void JsonReaderDteController::_move_pdf_back(MoveState& m, const Status& moved)
{
    // If the forward move of the PDF did not succeed, there is none to bring back.
    if (!moved)
        return;
    // Called on the target's store, where the PDF lies now, with the source period as the
    // destination.
    const Status back =
        m.target_store.move_pdf(m.table, m.generation_code, {m.source.year(), m.source.month()});
    if (!back)
        qCCritical(lc) << "A failed move could not move the PDF back to its period:" << q(back.message());
}

// --- Delete a period ---------------------------------------------------------------------------

namespace {

// The year's totals file and its folder go with the year's last month (files
// of the system, like a folder's view settings, do not keep it).
Status remove_year_if_empty(const fs::path& dtes_folder, const Period& period)
{
    std::error_code ec;
    const fs::path year_folder = dtes_folder / period.year();
    bool months_left = false;
    // A folder that cannot be opened sets ec and gives an empty loop instead of an exception.
    // Entries that are not month files, such as the totals file, do not count as months.
    for (const auto& entry : fs::directory_iterator(year_folder, ec))
        if (JsonReaderDteModel::is_month_file_name(PathUtils::to_utf8(entry.path().filename())))
            months_left = true;
    if (!months_left) {
        const fs::path year_totals = JsonReaderDteTotalsModel::year_totals_path(dtes_folder, period);
        // Without a totals file the step is left out, and the journal and folder are still cleaned
        // up.
        if (fs::exists(year_totals, ec)) {
            fs::path totals_aside;
            // The period is gone by now: the delete has happened, only the
            // year's (emptied) totals file and its folder stay.
            if (!move_aside(year_totals, totals_aside))
                return Status::success(std::string(JsonReaderDteController::YEAR_TOTALS_IN_USE_WARNING));
            fs::remove(totals_aside, ec);
        }
        // A journal belongs to its file; one left behind would lie beside a later totals file of
        // the same name.
        fs::remove(StoreJournal::path_for(year_totals), ec);
        bool empty = true;
        std::vector<fs::path> system_files;
        // Sorts what is left into system files and the rest before deleting, so nothing is removed
        // from a folder that has to stay because of some other file.
        for (const auto& entry : fs::directory_iterator(year_folder, ec)) {
            if (UtilsModel::is_system_file(PathUtils::to_qstring(entry.path().filename())))
                system_files.push_back(entry.path());
            else
                empty = false;
        }
        if (empty) {
            for (const fs::path& f : system_files)
                fs::remove(f, ec);
            // fs::remove deletes only an empty folder, so one in which a system file could not be
            // removed simply stays.
            fs::remove(year_folder, ec);
        }
    }
    return Status::success();
}

}  // namespace

// Removes a month's file, the purchases' history records, its share of the year totals and its PDF
// folder. The month file is first only renamed, which both shows that it is not in use and lets it
// come back if the history step fails. After that step the delete goes on to the end and later
// errors are logged or returned as a warning.
Status JsonReaderDteController::delete_period(const std::string& year, const std::string& month)
{
    const auto period = Period::from_year_month(year, month);
    if (!period) {
        qCWarning(lc) << "No period deleted for an invalid period" << q(year) << q(month);
        return Status::failure(std::string(DteResultCode::ERROR_INVALID_DATA), "Invalid period " + year + "-" + month);
    }
    // Cached stores may hold the month file open, and the system can refuse to rename an open
    // file.
    clear_caches();

    // Fresh stores: they hold no files open, and the month one is not used
    // again once its file is moved aside.
    JsonReaderDteModel store(context_, period->year(), period->month(), business_id_, business_documents_);
    JsonReaderDteTotalsModel totals(context_, period->year(), period->month(), business_id_);
    // Read while the month file is still in its place; after the rename the generation codes could
    // no longer be looked up.
    std::vector<Json> purchases = store.get_documents(std::string(DteCategory::TABLE_PURCHASES));
    for (Json& dte : store.get_documents(std::string(DteCategory::TABLE_OTHER_PURCHASES)))
        purchases.push_back(std::move(dte));
    std::vector<BigInt> ids;  // of the purchases' history records
    // Purchases whose code is missing or cannot be converted are left out, as the history is
    // addressed by number.
    for (const Json& dte : purchases)
        if (auto id = DocumentManager::guuid_as_int(identification_member(dte, "codigoGeneracion")))
            ids.push_back(*id);
    // The month's totals go away with its file; the year follows from the
    // months that stay, so the DTEs themselves need not be read.
    _check_year_totals(period->year());
    // The check above has just marked the year. The mark is dropped because the delete changes the
    // year, so the next work on it checks again.
    checked_years_.clear();
    // Only worked out here, while all files are unchanged; it is applied after the history step,
    // which can still call the delete off.
    const DteYearTotalsPlan plan = totals.plan_month_removed();

    const fs::path month_file = store.month_file_path();
    fs::path aside;
    std::error_code ec;
    // A month without a file is not an error: the rename is left out, and the totals and the PDF
    // folder are still dealt with.
    const bool exists = fs::exists(month_file, ec);
    // A file in use ends the delete here, before history, totals or PDFs have been touched.
    if (exists && !move_aside(month_file, aside))
        return Status::failure(std::string(FILE_IN_USE_WARNING));

    if (!ids.empty())
        if (const Result<bool> history = store._delete_from_history(ids); !history) {
            // The period stays as it was: its file comes back, the cache reads the history again.
            qCCritical(lc) << "Cannot remove the period's purchase-history records:" << q(history.message());
            // The cache may already reflect the attempted removal, so it is dropped and not
            // trusted to match the stored history.
            JsonReaderDteModel::reset_history_cache(business_id_, *context_.clock);
            // Closed before the rename, so this store does not hold anything open on the path that
            // the file returns to.
            store.close_db();
            if (exists) {
                fs::rename(aside, month_file, ec);
                if (ec)
                    qCCritical(lc) << "Cannot put the period file back:" << q(ec.message());
            }
            return Status::failure(std::string(DteResultCode::ERROR_HISTORY_UPDATE), history.message());
        }
    // The point of no return is passed: the history records are gone, so a failed year write is
    // logged and the delete continues.
    if (const Status r = totals.apply_year_plan(plan); !r)
        qCCritical(lc) << "Error substracting totals in batch: the year totals of" << q(period->year())
                       << "were not written:" << q(r.message());
    // Makes the next history lookup read the stored state without the removed records.
    JsonReaderDteModel::reset_history_cache(business_id_, *context_.clock);
    store.close_db();
    totals.close_db();

    if (exists) {
        // The real deletion of the month. If it fails, the leftover keeps the ".deleting" name and
        // is no longer the month file.
        fs::remove(aside, ec);
        if (ec)
            qCCritical(lc) << "Cannot remove the period file that was moved aside:" << q(ec.message());
    }
    // The reads above folded any journal into the file; one made since goes with it.
    fs::remove(StoreJournal::path_for(month_file), ec);
    const fs::path year_folder = store.dtes_folder() / period->year();
    const fs::path month_folder = year_folder / period->month();
    // PDFs lie in a folder per month below the year. A PDF that cannot be removed is only a
    // warning, since its DTE no longer exists.
    if (fs::exists(month_folder, ec)) {
        fs::remove_all(month_folder, ec);
        if (ec)
            qCWarning(lc) << "Cannot remove the PDF folder of the period:" << q(ec.message());
    }

    // Last, because the year folder can go only after the month's file and folder are out of it.
    // Its answer may be a success that carries the year-totals warning.
    return remove_year_if_empty(store.dtes_folder(), *period);
}

}  // namespace merovan
