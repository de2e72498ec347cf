/*
 * Carries out the work behind the workspace window: choosing and deleting periods, filling the
 * table, showing, saving, moving and deleting DTEs, querying their status and summing up months.
 * The methods meet in state_, where the chosen period and the period of the shown DTE are kept
 * apart because they can differ. Store access goes through the controller, which covers several
 * periods, or through one cached model opened by _ensure_dte_model for a single month. Slow work
 * runs on workers that hold their own shared data and post results back to the UI thread, where
 * state_ is changed. A successful delete or move of a DTE drops the affected summaries.
 */
#include "merovan/views/workspace/dte_workspace_operations.h"

#include <QEventLoop>
#include <QLoggingCategory>
#include <QPointer>

#include <span>

#include "merovan/controllers/dte/json_reader_dte_controller.h"
#include "merovan/models/accounts/store_problem.h"
#include "merovan/models/catalogue/translations_model.h"
#include "merovan/models/dte/dte_catalog_model.h"
#include "merovan/models/crypto/security_model.h"
#include "merovan/models/dte/dte_category.h"
#include "merovan/models/dte/dte_status_model.h"
#include "merovan/models/dte/dte_status_settings.h"
#include "merovan/models/dte/json_reader_dte_model.h"
#include "merovan/models/import/business_job_guard.h"
#include "merovan/models/workspace/dte_period_folders.h"
#include "merovan/models/workspace/dte_table_model.h"
#include "merovan/models/workspace/workspace_export_names.h"
#include "merovan/session.h"
#include "merovan/utils/base/path_utils.h"
#include "merovan/utils/base/text_format_utils.h"
#include "merovan/utils/base/worker_registry.h"
#include "merovan/utils/platform/atomic_file.h"
#include "merovan/utils/store/enhanced_document_store.h"
#include "merovan/views/widgets/ui_thread.h"
#include "merovan/views/workspace/dte_workspace_ui.h"

namespace merovan {

namespace fs = std::filesystem;

namespace {

Q_LOGGING_CATEGORY(lcRoot, "root")

QString qs(const std::string& s)
{
    return QString::fromStdString(s);
}

// Accepts just an array of two numbers: [2, 5] gives the pair 2 and 5, while a missing entry, [2]
// or ["2", "5"] falls back to the default range.
std::pair<int, int> query_interval(const Json& dte_processing)
{
    const Json* range = JsonUtils::find(dte_processing, "query_interval_range");
    if (range && range->is_array() && range->size() == 2 && (*range)[0].is_number() && (*range)[1].is_number())
        return {(*range)[0].get<int>(), (*range)[1].get<int>()};
    return DteStatusModel::DEFAULT_DELAY_RANGE;
}

// Returns an empty string when the document has no identification block, so callers can compare
// codes without testing for it first.
std::string code_of(const Json& dte)
{
    const Json* ident = JsonUtils::find(dte, "identificacion");
    return ident ? JsonUtils::get_string(*ident, "codigoGeneracion") : std::string();
}

// A row may carry fewer values than the table has columns; a column past its end reads as empty
// instead of going out of range.
std::string value_at(const std::vector<std::string>& values, std::size_t column)
{
    return column < values.size() ? values[column] : std::string();
}

// An empty cell counts as no category, so update_status receives an unset value and not an empty
// table name.
std::optional<std::string> category_of_row(const std::vector<std::string>& values)
{
    if (values.size() <= COL_CATEGORY || values[COL_CATEGORY].empty())
        return std::nullopt;
    return values[COL_CATEGORY];
}

}  // namespace

// The arguments are moved into the members, so the body must read the members; the parameters may
// already be empty.
DteWorkspaceOperations::DteWorkspaceOperations(Session& session, DteWorkspaceUi& ui, BusinessSelectedInfo business,
                                               Json theme, Json dte_filters, Json dte_processing,
                                               std::shared_ptr<TranslationsModel> translations)
    : session_(session),
      ui_(ui),
      translations_(std::move(translations)),
      business_(std::move(business)),
      theme_(std::move(theme)),
      dte_filters_(std::move(dte_filters)),
      dte_processing_(std::move(dte_processing))
{
    // Falls back to the internal id, so titles and export names have an id to show even for a
    // business without a display id.
    display_business_id_ =
        business_.display_business_id.empty() ? business_.business_id.to_string() : business_.display_business_id;
    for (const DteCategory::Info& category : DteCategory::ALL) {
        // The translation key is the table name without its first character, so each table name
        // needs at least one character and a matching translation.
        const std::string key(category.table_name);
        categories_.emplace_back(key, translations_->text(key.substr(1)));
    }
    const ModelContext context = session_.model_context();
    // Has to be built before the summary model, which is given a reference to it.
    json_reader_dte_controller_ =
        std::make_unique<JsonReaderDteController>(context, business_.business_id, translations_->lookup());
    // Shared and not unique, because a running status query holds its own copy and may outlast
    // this object.
    dte_status_model_ =
        std::make_shared<DteStatusModel>(translations_->lookup(), business_.business_id,
                                         DteStatusSettings::single_query(), query_interval(dte_processing_));
    summary_model_ = std::make_unique<DteSummaryModel>(context, business_.business_id, *json_reader_dte_controller_);
    // An empty category asks for the headings that belong to no particular category; just the
    // labels are kept, in the map's order.
    for (const auto& [key, label] : DteTableRow::excel_header_map(translations_->lookup(), ""))
        headers_dict_.push_back(qs(label));
}

DteWorkspaceOperations::~DteWorkspaceOperations() = default;

QString DteWorkspaceOperations::text(const char* key) const
{
    return translations_->text(key);
}

QString DteWorkspaceOperations::title_line() const
{
    // The document label: "NRC" for the VAT registry, else the identity-document table's name.
    QString label = QStringLiteral("NRC");
    // A document type that DOC_ID_TYPE does not know keeps the label NRC as well. With that label
    // and the display id 1234 the line starts "NRC: 1234 - ".
    if (business_.primary_document_type != "Registro de IVA")
        if (auto name = DOC_ID_TYPE.find(business_.primary_document_type))
            label = QString::fromUtf8(name->data(), static_cast<qsizetype>(name->size()));
    return label + QStringLiteral(": ") + qs(display_business_id_) + QStringLiteral(" - ") + text("name_legal") +
           QStringLiteral(": ") + qs(business_.name_legal);
}

TextFormatUtils::NamedValues DteWorkspaceOperations::empty_state_values() const
{
    // The keys are the placeholder names that a text may carry, so they must match the spelling in
    // the translations.
    return {{"local_insert_button", text("insert_json").toStdString()},
            {"download_button", translations_->get_translation("download_json_files_from_email", {}, "Download")},
            {"sync_button", translations_->get_translation("synchronize", {}, "Synchronize")}};
}

std::filesystem::path DteWorkspaceOperations::dtes_folder() const
{
    return JsonReaderDteModel::dtes_folder_of(session_.model_context(), business_.business_id);
}

QString DteWorkspaceOperations::category_label(const std::string& key) const
{
    // An unknown key gives an empty label, which then reaches the export names as an empty
    // category text.
    for (const auto& [k, label] : categories_)
        if (k == key)
            return label;
    return {};
}

// Keeps at most one month's model open. While 2024/05 is open, a call for 2024/05 returns the same
// model, and a call for 2024/06 closes it and opens another. The returned reference therefore
// holds only until a call for another period, close or delete_period.
JsonReaderDteModel& DteWorkspaceOperations::_ensure_dte_model(const std::string& y, const std::string& m)
{
    if (!dte_model_ || dte_model_->year() != y || dte_model_->month() != m) {
        // The old store is closed before the new model is made, so the two are not open side by
        // side.
        if (dte_model_)
            dte_model_->close_db();
        dte_model_ = std::make_unique<JsonReaderDteModel>(session_.model_context(), y, m, business_.business_id,
                                                          business_.business_documents);
    }
    return *dte_model_;
}

// Tests only whether a period is chosen, not whether its file exists or can be read. The person is
// told when none is, so callers can just return.
bool DteWorkspaceOperations::validation_file_year()
{
    if (state_.file_year)
        return true;
    ui_.show_info(QStringLiteral("Error"), text("no_month_selected"));
    return false;
}

// Can be called more than once, and the pointer tests let it run on whatever is there. A later
// _ensure_dte_model opens a model again.
void DteWorkspaceOperations::close()
{
    if (dte_model_)
        dte_model_->close_db();
    dte_model_.reset();
    if (json_reader_dte_controller_)
        json_reader_dte_controller_->clear_caches();
    if (summary_model_)
        summary_model_->clear_memory();
}

void DteWorkspaceOperations::prewarm_period_stores(WindowPost window) const
{
    // The month files of the latest periods are parsed in the background, so
    // the first click on one of them costs its deciphering only. The parsed
    // files stay in the store's own memory while unchanged (it revalidates
    // them at every read); the work stops when the window closes.
    const fs::path folder = dtes_folder();
    std::vector<fs::path> files;
    const std::vector<std::string> years = DtePeriodFolders::year_folders(folder);
    // Both listings are walked from the end, so the last year and its last month are queued first
    // and the byte budget is spent on them.
    for (auto y = years.rbegin(); y != years.rend(); ++y) {
        const std::vector<std::string> periods = DtePeriodFolders::period_files(folder / PathUtils::from_utf8(*y));
        for (auto p = periods.rbegin(); p != periods.rend(); ++p)
            files.push_back(folder / PathUtils::from_utf8(*y) / PathUtils::from_utf8(*p));
    }
    if (files.empty())
        return;
    // The worker gets the file list and the window handle by value and does not touch this object,
    // which may be gone before the work ends.
    WorkerRegistry::instance().start("period prewarm", [files, open = std::move(window)](std::stop_token stop) {
        std::uintmax_t read = 0;
        for (const fs::path& file : files) {
            // The budget is tested before a file is read, so the file that crosses it is still
            // parsed and the next one is not.
            if (stop.stop_requested() || !open.window_open() || read > PREWARM_BYTES)
                return;
            std::error_code ec;
            read += fs::file_size(file, ec);
            (void)EnhancedDocumentStore::read_file(file, [](const StoreData&) {});
        }
    });
}

// ---------------------------------------------------------------------------------------
// Periods

std::optional<DteWorkspaceOperations::PeriodListing> DteWorkspaceOperations::list_periods() const
{
    const fs::path folder = dtes_folder();
    std::error_code ec;
    // Creates the folder for a business that has none yet. A failure is not reported here; the
    // listing that follows then has nothing to show.
    fs::create_directories(folder, ec);
    // No value means that the folder has no entries at all. A returned listing can still be empty,
    // or hold a year without months.
    if (DtePeriodFolders::entries(folder).empty())
        return std::nullopt;
    PeriodListing out;
    for (const std::string& y : DtePeriodFolders::year_folders(folder))
        out.emplace_back(y, DtePeriodFolders::period_files(folder / PathUtils::from_utf8(y)));
    return out;
}

void DteWorkspaceOperations::choose_period(const std::string& file_name)
{
    // The file name is stored in any case, but year and month change only if the name can be
    // parsed. Callers should pass names from the period listing, so that the three fields agree.
    state_.file_year = file_name;
    if (const auto period = DtePeriodFolders::_get_year_month_str(file_name)) {
        state_.year = period->first;
        state_.month = period->second;
    }
}

// The unset file_year is what the other methods test for "no period chosen". The shown DTE and its
// own period stay; forget_shown clears the DTE.
void DteWorkspaceOperations::forget_period()
{
    state_.file_year.reset();
    state_.year.clear();
    state_.month.clear();
}

// Only decides and deletes nothing. Confirmation by the person skips the count but not the test
// for a running job, which applies to the automatic path too.
bool DteWorkspaceOperations::period_may_go(const std::string& y, const std::string& m, bool confirmed) const
{
    // A freshly read count: the automatic path removes only an empty period.
    if (!confirmed && json_reader_dte_controller_->get_dte_and_totals_counts(y, m, false).first > 0)
        return false;
    // A synchronisation, local import or status check of this business writes
    // the store now: deleting the period under it would lose its batches.
    if (const auto running = BusinessJobGuard::running_job(business_.business_id)) {
        // The running job is itself a translation key, so its name is translated before it is put
        // into the message.
        ui_.show_warning(text(BusinessJobGuard::BUSY_TITLE_KEY),
                         qs(TextFormatUtils::format(translations_->get_translation(BusinessJobGuard::BUSY_MESSAGE_KEY),
                                                    {{"job", translations_->get_translation(*running)}})));
        return false;
    }
    return true;
}

// Deletes without asking, so period_may_go belongs before it. state_ is left as it is, including
// the chosen period.
DteWorkspaceOperations::PeriodDeleteOutcome DteWorkspaceOperations::delete_period(const std::string& y,
                                                                                  const std::string& m)
{
    // The store's period delete moves the file aside before it touches
    // history or totals, so a file in use changes nothing.
    if (dte_model_)
        dte_model_->close_db();
    // The open model and the controller's caches may belong to this very month; they are released
    // first so that they neither hold the file nor return its old content.
    dte_model_.reset();
    json_reader_dte_controller_->clear_caches();
    const Status result = json_reader_dte_controller_->delete_period(y, m);
    // A file in use is a passing condition and is shown as a warning, other failures as errors.
    // Both stop the delete with the same outcome.
    if (!result && result.code() == JsonReaderDteController::FILE_IN_USE_WARNING) {
        ui_.show_warning(text("warning"), text("file_in_use_warning"));
        return PeriodDeleteOutcome::Stopped;
    }
    if (!result) {
        ui_.show_error(QStringLiteral("Error"), qs(result.message()));
        return PeriodDeleteOutcome::Stopped;
    }
    // A successful status can carry a code too: here the period is gone, but the year's totals
    // were in use. report_period_deleted turns that into a warning.
    return result.code() == JsonReaderDteController::YEAR_TOTALS_IN_USE_WARNING
               ? PeriodDeleteOutcome::DeletedYearTotalsInUse
               : PeriodDeleteOutcome::Deleted;
}

// An automatic removal of an empty period passes without the success notice. The warning about the
// year's totals appears in both cases.
void DteWorkspaceOperations::report_period_deleted(bool confirmed, PeriodDeleteOutcome outcome, const std::string& y)
{
    if (confirmed)
        ui_.show_info(QStringLiteral("Info"), text("delete_period_success"));
    if (outcome == PeriodDeleteOutcome::DeletedYearTotalsInUse)
        ui_.show_warning(
            text("warning"),
            qs(TextFormatUtils::format(
                translations_->get_translation(JsonReaderDteController::YEAR_TOTALS_IN_USE_WARNING), {{"year", y}})));
}

// ---------------------------------------------------------------------------------------
// The table

bool DteWorkspaceOperations::load_documents(DteTableModel& table, const std::string& category)
{
    // Returns true also when there is nothing to show, as with no chosen period or no documents.
    // False is kept for a store that could not be read.
    if (!state_.file_year)
        return true;
    // One read of a freshly opened store. The first batch is deciphered here,
    // so its rows are in the table when this returns; the rest is deciphered
    // on a worker and joins the batched fill in order as it is ready.
    auto store = std::make_shared<JsonReaderDteModel>(session_.model_context(), state_.year, state_.month,
                                                      business_.business_id, business_.business_documents);
    // An empty category string means that no category was given and is passed on as an unset
    // value.
    Result<std::vector<DteEnvelope>> read =
        store->read_envelopes(category.empty() ? std::optional<std::string>() : category);
    if (!read) {
        // Damaged, not empty: the person is told which file (the store logged it).
        ui_.show_error(QStringLiteral("Error"),
                       qs(StoreProblem::unreadable(translations_->lookup(), store->month_file_path())));
        return false;
    }
    // Shared with the worker, since the spans taken below point into this vector and it must stay
    // alive until the last chunk is deciphered.
    auto envelopes = std::make_shared<std::vector<DteEnvelope>>(std::move(read).value());
    if (envelopes->empty())
        return true;
    const std::string period = state_.year + "-" + state_.month;
    const std::size_t first = std::min(envelopes->size(), DteTableModel::_BATCH_SIZE);
    const std::vector<Json> head = store->decrypt_envelopes(std::span(*envelopes).first(first));
    const bool more = envelopes->size() > first;
    // The second argument tells the table whether further batches follow, so it knows if the fill
    // is complete with these rows.
    table._start_batch_load(DteTableModel::_documents_to_treeview_format(head, category, period), more);
    if (!more)
        return true;
    // Marks the rows as belonging to this fill. When the table's generation changes, the worker
    // stops and batches already posted are dropped, so rows of two periods do not mix.
    const int generation = table.fill_generation();
    // The worker merely carries this pointer. It is followed on the UI thread, where it reads as
    // null once the table has been destroyed.
    QPointer<DteTableModel> target(&table);
    WorkerRegistry::instance().start(
        "table fill", [store, envelopes, first, generation, flag = table.fill_generation_flag(), target, category,
                       period](std::stop_token stop) {
            constexpr std::size_t kChunk = 1000;
            // Starts behind the rows shown at once. With 2500 envelopes and a first batch of 100,
            // say, the chunks start at 100, 1100 and 2100, the last one holding 400. The stop
            // request and the generation are tested before each chunk, so a chunk under way is
            // finished first.
            for (std::size_t at = first; at < envelopes->size() && !stop.stop_requested() && flag->load() == generation;
                 at += kChunk) {
                const std::size_t count = std::min(kChunk, envelopes->size() - at);
                std::vector<DteTablePendingRow> rows = DteTableModel::_documents_to_treeview_format(
                    store->decrypt_envelopes(std::span(*envelopes).subspan(at, count)), category, period);
                // In that example 2100 + 400 reaches 2500, so the third chunk is marked as last
                // and the table can end its fill.
                const bool last = at + count >= envelopes->size();
                // The generation is compared again here because the table may have started another
                // fill between the post and this call. The closure is mutable so that the rows can
                // be moved on.
                UiThread::post([target, generation, last, rows = std::move(rows)]() mutable {
                    if (target && target->fill_generation() == generation)
                        target->_append_batch_rows(std::move(rows), last);
                });
            }
        });
    return true;
}

DteTableData DteWorkspaceOperations::treeview_json_table_get_data(
    bool return_abbreviated_name, bool exclude_meta_columns, const std::optional<std::vector<std::string>>& selection,
    bool validate_category, const std::optional<std::string>& category, const std::vector<std::string>& visible_ids)
{
    DteTableData out;
    if (!state_.file_year) {
        // Called for its message alone. The result has neither rows nor a name.
        validation_file_year();
        return out;
    }
    if (!selection && validate_category && !category) {
        ui_.show_info(QStringLiteral("Error"), text("no_category_selected"));
        // The marker in the name, with the rows unset, lets the caller tell this refusal from a
        // missing period.
        out.name = CATEGORY_NOT_SELECTED;
        return out;
    }
    // Without a selection the rows are those whose ids the caller says are visible, not the whole
    // category.
    const std::vector<std::string>& codes = selection ? *selection : visible_ids;
    std::vector<DteTableRow> rows;
    // No codes means no read. get_dtes passes load an empty code list when nothing restricts its
    // read, so calling it here for an empty table could bring in rows that are not on view.
    if (!codes.empty()) {
        const std::vector<Json> documents =
            json_reader_dte_controller_->load(state_.year, state_.month, category, false, codes).dtes;
        for (DteTablePendingRow& row : DteTableModel::_documents_to_treeview_format(
                 documents, category.value_or(std::string()), state_.year + "-" + state_.month, exclude_meta_columns))
            rows.push_back(std::move(row.row));
    }
    // Set even when empty, which separates "no rows" from the refused cases above.
    out.rows = std::move(rows);
    if (return_abbreviated_name)
        out.name = WorkspaceExportNames::month_name(business_.name_legal,
                                                    category ? category_label(*category).toStdString() : std::string(),
                                                    state_.year, state_.month);
    return out;
}

// Records the selection and returns the year and month from which the single chosen row should be
// shown, or nothing when the shown DTE should stay.
std::optional<std::pair<std::string, std::string>> DteWorkspaceOperations::choose_rows(
    const std::vector<std::string>& ids, const std::optional<std::vector<std::string>>& values)
{
    if (ids.empty())
        return std::nullopt;  // nothing selected: nothing changes
    if (ids.size() > 1) {
        // selected_items and selected_item exclude each other: several rows fill the first and
        // clear the second, one row does the reverse. delete_shown_dte relies on this when it
        // words its question.
        state_.selected_items = ids;
        state_.selected_item.reset();
        return std::nullopt;  // the JSON panel keeps the DTE it shows
    }
    state_.selected_item = ids.front();
    state_.selected_items.reset();
    if (state_.file_year)
        return std::make_pair(state_.year, state_.month);
    // Without a chosen period the rows may come from different months, so the row's own period
    // column decides. A row too short for that column, or a value that cannot be parsed, gives no
    // period.
    const auto period = values && values->size() > COL_CURRENT_PERIOD
                            ? DtePeriodFolders::_get_year_month_str((*values)[COL_CURRENT_PERIOD])
                            : std::nullopt;
    if (!period)
        return std::nullopt;
    return std::make_pair(period->first, period->second);
}

// state_ changes only after the document was found, so a failed call leaves the previously shown
// DTE in place. The chosen file_year is not set here; adopt_shown_period does that.
bool DteWorkspaceOperations::show_dte(const std::string& code, const std::string& y, const std::string& m)
{
    JsonReaderDteModel& model = _ensure_dte_model(y, m);
    std::optional<Json> document = model.get_document(code);
    if (!document)
        return false;
    state_.year = y;
    state_.month = m;
    // The DTE keeps its own period, because state_.year and state_.month move on when another
    // period is chosen while this DTE is still shown.
    state_.dte_year = y;
    state_.dte_month = m;
    state_.dte = std::move(document);
    const auto pdf = model.get_pdf_category(&*state_.dte, code);
    // An unset path means that this DTE has no PDF; it also replaces the path of the DTE shown
    // before.
    state_.pdf_file_path = pdf ? std::optional<std::string>(PathUtils::to_utf8(*pdf)) : std::nullopt;
    return true;
}

void DteWorkspaceOperations::adopt_shown_period(const std::string& y, const std::string& m)
{
    std::error_code ec;
    // The period is adopted only if its year folder exists. The error_code overload makes a failed
    // lookup count as a missing folder.
    if (fs::is_directory(dtes_folder() / PathUtils::from_utf8(y), ec)) {
        state_.file_year = DtePeriodFolders::period_file_name(y, m);
        _ensure_dte_model(y, m);
    }
}

std::string DteWorkspaceOperations::shown_code() const
{
    return state_.dte ? code_of(*state_.dte) : std::string();
}

bool DteWorkspaceOperations::is_shown_dte(const std::string& code) const
{
    // With nothing shown the answer is false even for an empty code, which a plain comparison with
    // shown_code would not give.
    const Json* shown = state_.dte ? JsonUtils::find(*state_.dte, "identificacion") : nullptr;
    return shown && JsonUtils::get_string(*shown, "codigoGeneracion") == code;
}

bool DteWorkspaceOperations::shown_dte_adjusted() const
{
    const Json* status = state_.dte ? JsonReaderDteModel::mh_status_of(*state_.dte) : nullptr;
    // "adjusted" is the value that apply_status_answer writes when an answer lists adjustments, so
    // both places must keep the same word.
    return status && JsonUtils::get_string(*status, "status") == "adjusted";
}

// dte_year and dte_month keep their old values; the methods here read them only while a DTE is
// set. The chosen period is not touched.
void DteWorkspaceOperations::forget_shown()
{
    state_.dte.reset();
    state_.selected_item.reset();
    state_.selected_items.reset();
    state_.pdf_file_path.reset();
}

// ---------------------------------------------------------------------------------------
// Operations on the shown DTE

bool DteWorkspaceOperations::delete_shown_dte(bool shown_row_visible)
{
    // Returns true only after the store has deleted the DTE. The shown DTE is still in state_
    // then, so the caller has to clear it with forget_shown.
    if (!state_.dte)
        return false;
    const Json* ident = JsonUtils::find(*state_.dte, "identificacion");
    const std::string code = ident ? JsonUtils::get_string(*ident, "codigoGeneracion") : std::string();
    const std::string control = ident ? JsonUtils::get_string(*ident, "numeroControl") : std::string();
    const std::string type = ident ? JsonUtils::member_text(*ident, "tipoDte").value_or(std::string()) : std::string();
    QString question = text("question_delete");
    // With several rows selected, or a shown DTE that is not the selected
    // row or not in the table, the question names the DTE that goes.
    if (state_.selected_items || !state_.selected_item || *state_.selected_item != code || !shown_row_visible)
        question += QStringLiteral("\n\n") + text("generation_code") + QStringLiteral(": ") + qs(code) +
                    QStringLiteral("\n") + text("control_number") + QStringLiteral(": ") + qs(control);
    if (!ui_.ask_question(text("delete"), question))
        return false;
    // Uses the period of the shown DTE, which may differ from the period now chosen in the
    // workspace.
    const std::string y = state_.dte_year;
    const std::string m = state_.dte_month;
    const Status result = json_reader_dte_controller_->delete_dte(y, m, *state_.dte, code, type);
    if (!result) {
        ui_.show_error(QStringLiteral("Error"), qs(result.message()));
        return false;
    }
    // The month's totals no longer hold without this DTE. A refused or failed delete returns
    // earlier and keeps the cached summary.
    _invalidate_summary_cache(y, m);
    return true;
}

// Saves a copy of a DTE's PDF or JSON where the person chooses and then opens that copy. An
// explicit code takes precedence over the shown DTE.
void DteWorkspaceOperations::open_file(const std::optional<std::string>& generation_code)
{
    if (!state_.dte && !generation_code) {
        ui_.show_info(QStringLiteral("Error"), text("no_dte_selected"));
        return;
    }
    std::string code = generation_code.value_or(std::string());
    if (code.empty() && state_.dte)
        code = shown_code();
    // While a DTE is shown its period is used, even if another code was given; the chosen period
    // counts only when nothing is shown.
    JsonReaderDteModel& model =
        _ensure_dte_model(state_.dte ? state_.dte_year : state_.year, state_.dte ? state_.dte_month : state_.month);
    // The PDF branch needs a shown DTE, since the PDF path is known for that one alone. With just
    // a code the JSON is saved, whatever the panel is set to.
    if (state_.state_json_pdf == "pdf" && state_.dte) {
        // The stored PDF's path must contain the code; otherwise it belongs to another DTE and
        // would be saved under the wrong name.
        if (!state_.pdf_file_path || state_.pdf_file_path->find(code) == std::string::npos) {
            ui_.show_info(QStringLiteral("Error"), text("no_pdf_file") + QLatin1Char(' ') + qs(code));
            return;
        }
        const auto target = ui_.ask_save_file(text("save_file"), qs(code + ".pdf"), QStringLiteral("PDF files (*.pdf)"),
                                              QStringLiteral("pdf"));
        if (!target)
            return;
        // The stored PDF is enciphered, so it is deciphered on its way to the chosen file and not
        // simply copied.
        const Status r =
            model.decrypt_and_save_pdf(PathUtils::from_qstring(*target), PathUtils::from_utf8(*state_.pdf_file_path));
        if (!r) {
            ui_.show_error(QStringLiteral("Error"), qs(r.message()));
            return;
        }
        ui_.open_with_default_application(*target);
        return;
    }
    // The DTE of the code: the shown one, else read from the period.
    const std::optional<Json> document = is_shown_dte(code) ? state_.dte : model.get_document(code);
    if (!document) {
        ui_.show_info(QStringLiteral("Error"), text("no_dte_selected"));
        return;
    }
    const auto target = ui_.ask_save_file(text("save_file"), qs(code + ".json"), QStringLiteral("JSON files (*.json)"),
                                          QStringLiteral("json"));
    if (!target)
        return;
    const Status r = model.save_json(PathUtils::from_qstring(*target), *document);
    if (!r) {
        ui_.show_error(QStringLiteral("Error"), qs(r.message()));
        return;
    }
    ui_.open_with_default_application(*target);
}

// Returns the plain bytes of a PDF. A file just picked by the person is read as it is, a stored
// one is deciphered first. No value means nothing to show, in most cases after a message.
std::optional<std::string> DteWorkspaceOperations::read_pdf(const std::string& path, bool from_insert_pdf)
{
    const fs::path file = PathUtils::from_utf8(path);
    std::error_code ec;
    // A stored PDF that is gone gives no value without a message. A picked file that is missing
    // goes on and is reported as a read error.
    if (!from_insert_pdf && !fs::exists(file, ec))
        return std::nullopt;
    std::string error;
    const std::optional<std::string> bytes = AtomicFile::read(file, &error);
    if (!bytes) {
        qCCritical(lcRoot).noquote() << QStringLiteral("Error reading PDF file '%1': %2").arg(qs(path), qs(error));
        ui_.show_error(QStringLiteral("Error"), QStringLiteral("Error reading PDF: ") + qs(error));
        return std::nullopt;
    }
    std::string content;
    if (from_insert_pdf) {
        content = *bytes;
    } else {
        // Made for this call from the session's keys; no key is kept in this class.
        const SecurityModel security(session_.model_context().keys());
        Result<Bytes> plain = security.decrypt_content(ByteView(*bytes));
        if (!plain) {
            // The log gets a fixed text when the content could not be deciphered and the model's
            // own message for other failures. The person sees the same general message for both.
            qCCritical(lcRoot).noquote() << QStringLiteral("Unexpected error processing PDF '%1': %2")
                                                .arg(qs(path), plain.code() != CryptoCode::NOT_DECIPHERED
                                                                   ? qs(plain.message())
                                                                   : QStringLiteral("cannot decipher"));
            ui_.show_error(QStringLiteral("Error"), text("error_open_pdf"));
            return std::nullopt;
        }
        content = std::move(*plain);
    }
    // A file that was read but holds no bytes is not handed on, so a returned value has content.
    if (content.empty()) {
        ui_.show_info(text("warning"), text("error_open_pdf"));
        return std::nullopt;
    }
    return content;
}

std::optional<QString> DteWorkspaceOperations::insert_pdf(bool pdf_on_screen)
{
    if (!state_.dte) {
        ui_.show_error(QStringLiteral("Error"), text("no_dte_selected_to_insert_pdf"));
        return std::nullopt;
    }
    // The overwrite question depends on what the caller has on screen, not on whether a path is
    // stored in state_.
    if (pdf_on_screen && !ui_.ask_question(text("insert_pdf"), text("question_overwrite_pdf")))
        return std::nullopt;
    const auto chosen = ui_.ask_open_file(text("select_pdf_file"), QStringLiteral("PDF files (*.pdf)"));
    if (!chosen)
        return std::nullopt;
    // The PDF is filed under the shown DTE and its own period, not under the chosen period.
    const auto stored = _ensure_dte_model(state_.dte_year, state_.dte_month)
                            .set_pdf(PathUtils::from_qstring(*chosen), *state_.dte, shown_code());
    state_.pdf_file_path = stored ? std::optional<std::string>(PathUtils::to_utf8(*stored)) : std::nullopt;
    // This is the path the person picked, not the stored one. It is returned even if set_pdf gave
    // no path, so state_.pdf_file_path tells whether the PDF was stored.
    return chosen;
}

// Returns only after the answer has been handled. The arguments are references that are used again
// after the nested loop, so the caller must keep them alive while other events run.
void DteWorkspaceOperations::check_dte_mh_status(const std::string& generation_code,
                                                 const std::vector<std::string>& values, const RowUpdate& update_row)
{
    // The request runs on a worker, bounded by the query's time-out, while a
    // nested event loop keeps the windows painted.
    struct Pending {
        std::optional<Json> answer;
        // Set only while the nested loop waits. Both fields are written and read on the UI thread,
        // so they need no lock.
        QEventLoop* loop = nullptr;
    };
    // Shared between this call and the posted closure, so that an answer arriving after this
    // method has ended still has a place to go.
    auto pending = std::make_shared<Pending>();
    ui_.show_progress(text("check_dte_mh_status"), text("waiting_server_response"));
    const std::string issue_date = value_at(values, COL_ISSUE_DATE);
    const std::string stamp = value_at(values, COL_RECEPTION_STAMP);
    // The worker works with this copy and with copied strings, so it does not reach into this
    // object.
    std::shared_ptr<DteStatusModel> model = dte_status_model_;
    WorkerRegistry::instance().start(
        "status query", [model, pending, generation_code, issue_date, stamp](std::stop_token) {
            Json answer = model->fetch_status(generation_code, issue_date, DteStatusModel::DEFAULT_ENVIRONMENT, stamp);
            UiThread::post([pending, answer = std::move(answer)]() mutable {
                pending->answer = std::move(answer);
                if (pending->loop)
                    pending->loop->quit();
            });
        });
    // The nested loop is entered only if no answer is there yet; otherwise nothing would be left
    // to end it.
    if (!pending->answer) {
        QEventLoop loop;
        pending->loop = &loop;
        loop.exec();
        // Cleared before the loop goes out of scope, so that a late closure does not call quit on
        // a destroyed object.
        pending->loop = nullptr;
    }
    ui_.hide_progress();
    // The loop can end without an answer, and the window may have been closed during the wait. In
    // both cases the status is neither stored nor reported.
    if (!pending->answer || !ui_.window_exists())
        return;
    apply_status_answer(generation_code, values, std::move(*pending->answer), update_row);
}

void DteWorkspaceOperations::apply_status_answer(const std::string& generation_code,
                                                 const std::vector<std::string>& values, Json answer,
                                                 const RowUpdate& update_row)
{
    // Adjustments make the status "adjusted".
    if (const Json* adjustments = JsonUtils::find(answer, "ajustes");
        adjustments && JsonUtils::is_truthy(*adjustments)) {
        // Done before the status is tested, so an answer that lists adjustments is stored as
        // adjusted even if it came marked as waiting or failed.
        answer["status"] = "adjusted";
        answer["details"] = "Ajustado";
        const std::string description = JsonReaderDteModel::_generate_adjustment_description(*adjustments);
        answer["adjustments_description"] = description;
        // A longer text that came with the answer is kept; the generated description only fills an
        // empty one.
        if (JsonUtils::get_string(answer, "extended_details").empty())
            answer["extended_details"] = description;
    }
    const std::string status = JsonUtils::get_string(answer, "status");
    const QString box = text("title") + QStringLiteral(": ") + qs(JsonUtils::get_string(answer, "details")) +
                        QStringLiteral("\n") + text("message") + QStringLiteral(": ") +
                        qs(JsonUtils::get_string(answer, "extended_details"));
    // Waiting and failed answers are shown but not stored, so the status already recorded for the
    // DTE stays.
    if (status == "waiting") {
        ui_.show_info(QStringLiteral("Info"), box);
        return;
    }
    if (status == "failed") {
        ui_.show_error(QStringLiteral("Error"), box);
        return;
    }
    // The DTE of the row, in the period it was read from.
    const bool is_shown = is_shown_dte(generation_code);
    // Decided after the wait, because the person may have shown another DTE or chosen another
    // period meanwhile.
    const std::string y = is_shown ? state_.dte_year : state_.year;
    const std::string m = is_shown ? state_.dte_month : state_.month;
    // This is a copy, so a failed store leaves the shown DTE as it was.
    std::optional<Json> document = is_shown ? state_.dte : _ensure_dte_model(y, m).get_document(generation_code);
    if (!document) {
        ui_.show_error(QStringLiteral("Error"), text("no_dte_selected"));
        return;
    }
    const Status stored =
        json_reader_dte_controller_->update_status(category_of_row(values), y, m, *document, generation_code, answer);
    if (!stored) {
        ui_.show_error(QStringLiteral("Error"), qs(stored.message()));
        return;
    }
    if (is_shown)
        state_.dte = std::move(document);
    // The table row follows the store: it changes only once the new status has been written.
    update_row(status, JsonUtils::get_string(answer, "details"));
    ui_.show_info(QStringLiteral("Info"), box);
}

void DteWorkspaceOperations::begin_move(const std::string& generation_code, const std::vector<std::string>& values)
{
    // Takes copies of the row and the chosen period, because the workspace may change while the
    // move dialog is open. A missing period is kept as an empty string.
    pending_move_ = PendingMove{generation_code, values, state_.file_year.value_or(std::string())};
}

void DteWorkspaceOperations::cancel_move()
{
    pending_move_.reset();
}

// Ends the move that begin_move recorded and returns where the DTE came from, so the caller can
// update its view. No value means that nothing was moved.
std::optional<DteWorkspaceOperations::MovedDte> DteWorkspaceOperations::finish_move(
    bool ok, const std::vector<std::string>& destination)
{
    // Taken out before any test, so every way out leaves no pending move behind. The reset is
    // needed because a moved-from optional still counts as set.
    std::optional<PendingMove> move = std::move(pending_move_);
    pending_move_.reset();
    // The destination must be exactly the year and the month, in this order.
    if (!ok || !move || destination.size() != 2)
        return std::nullopt;
    // The DTE the dialog was opened for, in the period it was opened from,
    // whatever was chosen in the workspace meanwhile.
    const auto source = DtePeriodFolders::_get_year_month_str(move->source_period);
    if (!source)
        return std::nullopt;
    // Reading the document also makes the source month the open model, whichever period was open
    // before.
    std::optional<Json> document = _ensure_dte_model(source->first, source->second).get_document(move->generation_code);
    if (!document) {
        ui_.show_error(QStringLiteral("Error"), text("no_dte_selected"));
        return std::nullopt;
    }
    const std::string issue = value_at(move->values, COL_ISSUE_DATE);
    // Records whether the new period follows from the issue date. For "2024-05-17" the first seven
    // characters are "2024-05": moving to 2024 and 05 gives "DTE", moving to 2024 and 06 gives
    // "USER". The month needs two digits, and an empty date also gives "USER".
    const std::string date_source = issue.substr(0, 7) == destination[0] + "-" + destination[1] ? "DTE" : "USER";
    const Status result = json_reader_dte_controller_->move_dte(
        value_at(move->values, COL_CATEGORY), *document, source->first, source->second, move->generation_code,
        value_at(move->values, COL_DTE_TYPE), {destination[0], destination[1]}, date_source);
    if (!result) {
        // The error's registered severity chooses between a warning and an error box; a code
        // without an entry is shown as an error.
        const ErrorInfo* info = json_reader_dte_controller_->dte_error_handler().get_error_info(result.code());
        if (info && info->severity == ErrorSeverity::WARNING)
            ui_.show_warning(text("warning"), qs(result.message()));
        else
            ui_.show_error(QStringLiteral("Error"), qs(result.message()));
        return std::nullopt;
    }
    QString done = text("move_dte_success");
    done.replace(QStringLiteral("{year}"), qs(destination[0])).replace(QStringLiteral("{month}"), qs(destination[1]));
    ui_.show_info(text("success"), done);
    // The move changes the figures of two months, so the summaries of both the source and the
    // destination are dropped.
    _invalidate_summary_cache(source->first, source->second);
    _invalidate_summary_cache(destination[0], destination[1]);
    return MovedDte{move->generation_code, source->first, source->second, move->source_period};
}

// ---------------------------------------------------------------------------------------
// Dashboards

MonthSummary DteWorkspaceOperations::month_summary(const std::string& y, const std::string& m)
{
    // The figures come from the summary model. Writes that change a month's DTEs must call
    // _invalidate_summary_cache, as the delete and the move above do.
    return summary_model_->_compute_month_summary(y, m);
}

YearSummary DteWorkspaceOperations::year_summary(const std::string& y)
{
    return summary_model_->_compute_year_summary(y);
}

void DteWorkspaceOperations::_invalidate_summary_cache(const std::optional<std::string>& y,
                                                       const std::optional<std::string>& m)
{
    // The model may be absent, in which case there is no cache to drop.
    if (summary_model_)
        summary_model_->_invalidate_summary_cache(y, m);
}

}  // namespace merovan
