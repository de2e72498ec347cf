/*
 * Drives one annex's editing window: fills the sheet, exports it to a file and takes in a CSV.
 * Slow work follows one path: a method shows the progress window and starts a worker with its own
 * copies of what it needs, and the worker hands its outcome through post_ to an _on_..._done
 * method, which hides progress and goes on with the UI. The workers reach ui_ only through posted
 * calls. Rows are moved from step to step, so each stage owns them alone. sheet_load_data uses up
 * the preloaded rows, while sheet_model_ keeps the headers that export and import rely on later.
 */
#include "merovan/models/annex/annex_editor_controller.h"

#include <QLoggingCategory>
#include <QString>

#include <stdexcept>

#include "merovan/models/annex/annex_export_pipeline.h"
#include "merovan/models/annex/annex_kind.h"
#include "merovan/utils/base/text_format_utils.h"
#include "merovan/utils/base/worker_registry.h"

namespace merovan {

namespace {

Q_LOGGING_CATEGORY(lc, "json_reader_annexes_view")

std::string join_rows(const std::vector<int>& rows)
{
    // Row indexes count from 0 and the user's rows from 1, so {0, 4} becomes "1, 5". No rows give
    // an empty text.
    std::string out;
    for (int r : rows) {
        if (!out.empty())
            out += ", ";
        out += std::to_string(r + 1);
    }
    return out;
}

// Keeps the order but closes the gaps, so indexes into the old rows no longer fit: of three rows
// with an empty middle one, the last goes from index 2 to 1. What counts as empty is left to the
// sheet.
AnnexRows non_empty(const SheetModel& sheet, AnnexRows rows)
{
    AnnexRows kept;
    for (AnnexRow& row : rows)
        if (!sheet.is_row_empty(row))
            kept.push_back(std::move(row));
    return kept;
}

}  // namespace

// The initialisers move the strings out of the request, so predictions_ is built from the members
// and these must be declared before it. It also runs ahead of the null check in the body, which is
// why it tests annex_model_ itself.
AnnexEditorController::AnnexEditorController(AnnexEditorRequest request, TextLookup texts, AnnexEditorUi& ui, Post post,
                                             Seams seams)
    : ui_(ui),
      post_(std::move(post)),
      texts_(std::move(texts)),
      seams_(std::move(seams)),
      annex_model_(std::move(request.annex_model)),
      business_id_(std::move(request.business_id)),
      year_(std::move(request.year)),
      month_(std::move(request.month)),
      annex_(std::move(request.annex)),
      title_(std::move(request.title)),
      service_key_(std::move(request.service_key)),
      apply_predictive_preload_(request.apply_predictive_preload),
      predictive_preload_context_(std::move(request.predictive_preload_context)),
      taxpayer_name_(std::move(request.taxpayer_name)),
      theme_(std::move(request.theme)),
      predictions_(annex_, annex_model_ ? annex_model_->business_provider_id() : 0, taxpayer_name_)
{
    // Past this point annex_model_ is never null and the headers are never empty, and the other
    // methods rely on both without testing again.
    if (!annex_model_ || request.preloaded_sheet_data.headers.empty())
        throw std::invalid_argument("JsonReaderAnnexesView requires preloaded_sheet_data");
    preloaded_sheet_data_ = std::move(request.preloaded_sheet_data);
    category_ = annex_model_->category();
    // Seams left empty get their real implementation here. This has to come before the metadata
    // model is made, since that already calls the factory.
    if (!seams_.metadata_model_factory)
        seams_.metadata_model_factory = [](const ModelContext& context, const BigInt& id) {
            return std::make_shared<TaxesAnnexMetadataModel>(context, id);
        };
    if (!seams_.fill_predictions)
        seams_.fill_predictions = [](const AnnexSheetPredictions& p, AnnexRows rows,
                                     const AnnexSheetPredictions::Job& job, const TaxesAnnexMetadataModel& metadata) {
            return p.fill_rows(std::move(rows), job, metadata);
        };
    annexes_metadata_model_ = seams_.metadata_model_factory(annex_model_->context(), business_id_);
    sheet_model_ =
        std::make_unique<SheetModel>(annex_, category_, preloaded_sheet_data_->headers, annex_model_->context().clock);
}

std::string AnnexEditorController::text(std::string_view key) const
{
    // Without a lookup the key itself is shown, so a message is never blank for want of texts.
    return texts_ ? texts_(key) : std::string(key);
}

std::string AnnexEditorController::header_title() const
{
    return title_ + " | " + year_ + "-" + month_ + " | (" + business_id_.to_string() + ")";
}

std::string AnnexEditorController::annex_file_name(const std::string& file_type) const
{
    // An annex without a mapping for this category falls back to its own identifier as the base
    // name. The month is padded to two digits, so year "2024", month "3" and type "csv" end in
    // "_2024_03.csv".
    const AnnexSideMapping* side = AnnexKindTable::find_side(annex_, category_);
    const std::string base = side ? side->name_file : annex_;
    return base + "_" + year_ + "_" + (month_.size() < 2 ? "0" + month_ : month_) + "." + file_type;
}

std::function<void(const std::string&)> AnnexEditorController::progress_sayer() const
{
    // The returned function may be called from a worker: it holds its own copy of post and touches
    // ui_ only inside the posted call. That call uses this, so the controller must still exist
    // when it runs.
    return
        [post = post_, this](const std::string& message) { post([this, message] { ui_.update_progress(message); }); };
}

// --- Loading and predictions ---------------------------------------------------------

void AnnexEditorController::sheet_load_data()
{
    // Works once per controller: the preloaded data is released here and a second call would find
    // none. An empty answer from apply_predictive_metadata means a worker now has the rows and
    // _on_predictions_done will apply them, so nothing is applied here.
    AnnexRows rows = std::move(preloaded_sheet_data_->rows);
    preloaded_sheet_data_.reset();
    if (std::optional<AnnexRows> now = apply_predictive_metadata(std::move(rows)))
        ui_.apply_rows(std::move(*now));
}

std::optional<AnnexRows> AnnexEditorController::apply_predictive_metadata(AnnexRows rows)
{
    // Every early return below hands the rows back for immediate display. Only the end of the
    // method passes them to the worker.
    if (!annex_model_->should_apply_predictive_metadata() || !predictions_.has_classification_columns())
        return rows;
    const PredictivePreloadContext& context = predictive_preload_context_;
    // One filled part is enough to count as a prepared context. With a context, its own flags
    // decide whether predictions run; without one, the rows and the metadata model are asked.
    const bool has_context = !context.annex.empty() || context.has_candidates || !context.provider_ids.empty() ||
                             !context.local_predictions.empty() || !context.api_predictions.empty();
    AnnexSheetPredictions::Job job;
    if (has_context) {
        if (!context.has_candidates)
            return rows;
        job.local = !context.local_predictions.empty();
    } else {
        job.local = predictions_.has_predictive_data_available(rows, *annexes_metadata_model_);
        // With neither local data nor a service key there is no source for predictions, so no
        // worker is started.
        if (!job.local && service_key_.empty())
            return rows;
    }
    // A false here stops the predictions even when a source for them was found.
    if (apply_predictive_preload_ == false)
        return rows;
    job.local_predictions = context.local_predictions;
    job.api_predictions = context.api_predictions;
    job.provider_ids.assign(context.provider_ids.begin(), context.provider_ids.end());
    // Tells fill_rows whether the predictions and provider ids above come from a prepared context
    // or are just empty.
    job.prepared = has_context;
    job.service_key = service_key_;
    _start_predictions_async(std::move(rows), std::move(job));
    return std::nullopt;
}

void AnnexEditorController::_start_predictions_async(AnnexRows rows, AnnexSheetPredictions::Job job)
{
    // The grid stays empty until the rows come back.
    ui_.sheet_waiting();
    ui_.show_progress(text("analyzing_taxpayers"));
    WorkerRegistry::instance().start(
        "annex_predictions",
        [post = post_, predictions = predictions_, metadata = annexes_metadata_model_, rows = std::move(rows),
         job = std::move(job), fill = seams_.fill_predictions, this](std::stop_token) mutable {
            // The rows are passed as a copy, because the originals are still needed if the filling
            // fails.
            Result<AnnexRows> filled = fill(predictions, rows, job, *metadata);
            AnnexRows result;
            if (filled) {
                result = std::move(filled).value();
            } else {
                // The rows come back as they were, so the window closes and the sheet fills.
                qCCritical(lc).noquote() << "Predictions failed:" << QString::fromStdString(filled.message());
                result = std::move(rows);
            }
            post([this, result = std::move(result)]() mutable { _on_predictions_done(std::move(result)); });
        });
}

void AnnexEditorController::_on_predictions_done(AnnexRows rows)
{
    // Reached after success and failure alike, so the progress window cannot stay open over a
    // failed prediction.
    ui_.hide_progress();
    ui_.apply_rows(std::move(rows));
}

void AnnexEditorController::_post_classifications_to_api(AnnexRows rows)
{
    if (!predictions_.has_classification_columns())
        return;
    // The closure takes copies and no this, and posts nothing back, so the user can go on working
    // and sees no outcome of it.
    WorkerRegistry::instance().start(
        "annex_classification_post",
        [predictions = predictions_, metadata = annexes_metadata_model_, key = service_key_, annex = annex_,
         year = year_, month = month_, rows = std::move(rows)](std::stop_token) {
            const auto entries = predictions.build_post_entries(rows);
            // Best effort in the background: the model logs a post that fails.
            static_cast<void>(
                metadata->post_classifications_for_providers(key, annex, entries, TaxesAnnexMetadataModel::APP_TYPE,
                                                             TaxesAnnexMetadataModel::BATCH_THRESHOLD, year, month));
        });
}

// --- Export --------------------------------------------------------------------------

void AnnexEditorController::generate_annexes(const std::string& file_type)
{
    AnnexExportPipeline pipeline(*sheet_model_, texts_, ui_);
    // The rows are built before the user is asked for a path, so a sheet that yields none never
    // opens the save dialog. A cancelled dialog ends the export with nothing written.
    std::optional<AnnexRows> rows = pipeline.generate_rows(file_type);
    if (!rows)
        return;
    const std::optional<std::filesystem::path> path = ui_.save_file_path(file_type, annex_file_name(file_type));
    if (!path)
        return;
    _start_generate_annex_async(std::move(*rows), file_type, *path);
}

void AnnexEditorController::_start_generate_annex_async(AnnexRows rows, std::string file_type,
                                                        std::filesystem::path path)
{
    ui_.show_progress(text("io_loading_generate_start"));
    // The progress texts are looked up here, before the worker starts, so the worker never calls
    // texts_. The headers are copied for the same reason: it does not touch sheet_model_.
    WorkerRegistry::instance().start(
        "annex_export",
        [this, post = post_, say = progress_sayer(), model = annex_model_, headers = sheet_model_->headers(),
         rows = std::move(rows), file_type = std::move(file_type), path = std::move(path),
         write = text("io_loading_generate_write"), metadata = text("io_loading_generate_metadata"),
         finish = text("io_loading_generate_finish")](std::stop_token) mutable {
            bool success = false;
            std::optional<std::filesystem::path> written;
            // The writer logs and answers its failures (a file not written).
            say(write);
            const AnnexFileResult result = model->generate_file_annex(rows, file_type, path, headers);
            // Only a written file counts as success and leads to the metadata update. The rows
            // travel back either way, as the done step needs them for the classification post.
            if (result.written) {
                success = true;
                written = result.path;
                say(metadata);
                // The learnt classifications are a help for later months:
                // the file is written either way; the model logs a failure.
                static_cast<void>(model->update_annexes_metadata(rows));
            }
            say(finish);
            post([this, success, written, rows = std::move(rows)]() mutable {
                _on_generate_annex_done(success, written, std::move(rows), {});
            });
        });
}

void AnnexEditorController::_on_generate_annex_done(bool success, std::optional<std::filesystem::path> path,
                                                    AnnexRows rows, std::string error_text)
{
    ui_.hide_progress();
    // A failure ends here, so classifications are sent only for an annex whose file was written.
    if (!success) {
        std::string message = text("file_generation_error");
        if (!error_text.empty())
            message += "\n\n" + error_text;
        ui_.error("Error", message);
        return;
    }
    _post_classifications_to_api(std::move(rows));
    ui_.info("Info", text("file_generation_successful"));
    if (path)
        ui_.open_file(*path);
}

// --- CSV import ----------------------------------------------------------------------

void AnnexEditorController::load_csv_annex()
{
    const std::optional<std::filesystem::path> path = ui_.open_csv_path();
    if (!path)
        return;
    _start_csv_load_async(*path);
}

void AnnexEditorController::_start_csv_load_async(std::filesystem::path path)
{
    ui_.show_progress(text("io_loading_csv_start"));
    // Made here: the import copies the sheet's layout on the UI thread.
    auto import = std::make_shared<AnnexCsvImport>(*sheet_model_, texts_);
    WorkerRegistry::instance().start(
        "annex_csv_import",
        [this, post = post_, say = progress_sayer(), import, path = std::move(path),
         reading = text("io_loading_csv_read_file"), preparing = text("io_loading_csv_prepare")](std::stop_token) {
            // Exactly one of the two is set: rows after a good read, failure with the reader's
            // message otherwise. _on_csv_load_done tells the cases apart by rows alone.
            std::optional<AnnexCsvImport::Imported> rows;
            std::optional<std::string> failure;
            say(reading);
            Result<AnnexCsvImport::Imported> read = import->read_csv_for_annex(path, say);
            if (read) {
                rows = std::move(read).value();
                say(preparing);
            } else {
                failure = read.message();
            }
            post([this, rows = std::move(rows), failure]() mutable { _on_csv_load_done(std::move(rows), failure); });
        });
}

void AnnexEditorController::_on_csv_load_done(std::optional<AnnexCsvImport::Imported> rows,
                                              std::optional<std::string> failure)
{
    ui_.hide_progress();
    if (!rows) {
        ui_.error(text("csv_import_title"), text("csv_import_invalid_format") + "\n\n" + failure.value_or(""));
        return;
    }
    _process_loaded_csv_rows(std::move(*rows));
}

void AnnexEditorController::_process_loaded_csv_rows(AnnexCsvImport::Imported csv)
{
    const std::string title = text("csv_import_title");
    // Only csv.rows is moved out. csv.invalid_amounts stays valid and still counts rows as the CSV
    // does, before the empty ones are dropped.
    AnnexRows imported = non_empty(*sheet_model_, std::move(csv.rows));
    if (imported.empty()) {
        ui_.warning(title, text("file_generation_failed_no_data"));
        return;
    }
    AnnexRows current = sheet_model_->non_empty_rows();
    const std::string message =
        text("csv_rows") + ": " + std::to_string(imported.size()) + "\n" + text("current_rows") + ": " +
        std::to_string(current.size()) + "\n\n" + text("replace_all") + ": " + text("csv_import_mode_overwrite") +
        "\n" + text("combine") + ": " + text("csv_import_mode_combine") + "\n\n" + text("select_option");
    // The answer is compared with the button's label without its ":style" ending, so the labels
    // for replacing and combining must differ in every language; if they were equal, replacing
    // would win.
    const std::optional<std::string> answer =
        ui_.choose(title, message,
                   {text("cancel") + ":secondary", text("replace_all") + ":danger", text("combine") + ":primary"}, 95);

    AnnexRows next;
    std::string mode;
    std::size_t added = 0;
    std::size_t ignored = 0;
    if (answer == text("replace_all")) {
        // Counted before the move empties imported. Ten CSV rows with two empty ones give 8 added
        // and 0 ignored.
        added = imported.size();
        next = std::move(imported);
        mode = text("csv_import_overwrite_info");
    } else if (answer == text("combine")) {
        AnnexCsvImport import(*sheet_model_, texts_);
        // The current rows go first, so on a matching key the sheet's row stays and the CSV's row
        // is counted as ignored.
        AnnexCsvImport::MergeResult merged =
            import.merge_csv_with_current_rows(std::move(current), std::move(imported));
        next = std::move(merged.rows);
        added = merged.added;
        ignored = merged.ignored;
        mode = text("csv_import_passive_merge_info");
    } else {
        return;  // cancelled: the sheet stays as it was
    }

    // Empty rows are dropped before the annex number is filled in, so that none of them is kept
    // with nothing but a number.
    AnnexRows kept = non_empty(*sheet_model_, std::move(next));
    sheet_model_->ensure_annex_number_for_rows(kept);
    if (kept.empty()) {
        ui_.warning(title, text("file_generation_failed_no_data"));
        return;
    }
    // The sheet is changed from here on; the messages that follow only report on it and cannot
    // undo it.
    const SheetModel::ApplyReport report = ui_.apply_rows(std::move(kept));
    // Nothing the file held changes silently: replaced dates and unreadable amounts are named.
    if (!report.replaced_date_rows.empty())
        ui_.show_invalid_dates(report.replaced_date_rows);
    // Amounts are named by the CSV's rows, as the import's other messages are.
    if (!csv.invalid_amounts.empty()) {
        std::vector<int> amount_rows;
        // Comparing with the last entry is enough to name a row once, as long as the cells of one
        // row stand together. Cells in rows 4, 4 and 7 give {4, 7}, shown as "5, 8".
        for (const SheetCellRef& ref : csv.invalid_amounts)
            if (amount_rows.empty() || amount_rows.back() != ref.row)
                amount_rows.push_back(ref.row);
        ui_.warning(title,
                    TextFormatUtils::format(text("csv_import_invalid_amounts"), {{"rows", join_rows(amount_rows)}}));
    }
    std::string success = text("csv_import_success") + "\n\n" + mode + "\n\n" + text("csv_import_rows_added") + ": " +
                          std::to_string(added);
    // Only a merge can ignore rows, so this line does not appear after replacing everything.
    if (ignored > 0)
        success += "\n" + text("csv_import_duplicates_ignored") + ": " + std::to_string(ignored);
    ui_.info(title, success);
    ui_.info(title, text("csv_import_non_persistent_notice"));
}

}  // namespace merovan
