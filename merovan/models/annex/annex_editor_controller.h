#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "merovan/models/annex/annex_csv_import.h"
#include "merovan/models/annex/annex_editor_opener.h"
#include "merovan/models/annex/annex_editor_ui.h"
#include "merovan/models/annex/annex_sheet_predictions.h"
#include "merovan/models/annex/sheet_model.h"
#include "merovan/models/annex/taxes_annex_metadata_model.h"
#include "merovan/models/annex/taxes_annexes_model.h"
#include "merovan/utils/base/status.h"
#include "merovan/utils/base/text_lookup.h"

namespace merovan {

// The annex editor without its widgets: the sheet of one annex of one
// business and period, and the jobs the editor runs over the annex models:
// the first load with its predictions, the export with its checks, the
// classification counts and the post, and the CSV import. The jobs run on
// workers under the window's progress window and cannot be cancelled; their
// results come back through the window's post, which drops them once the
// window has closed.
//
// Lives on the UI thread and belongs to the editor window; it must outlive
// every call the post still runs.
class AnnexEditorController {
public:
    // Runs a call on the UI thread later, unless the window has closed by then; any thread.
    using Post = std::function<void(std::function<void()>)>;
    using MetadataModelFactory =
        std::function<std::shared_ptr<TaxesAnnexMetadataModel>(const ModelContext&, const BigInt& business_id)>;
    // The prediction worker's work.
    using FillPredictions = std::function<Result<AnnexRows>(
        const AnnexSheetPredictions&, AnnexRows, const AnnexSheetPredictions::Job&, const TaxesAnnexMetadataModel&)>;

    // Test seams; nothing: the real ones.
    struct Seams {
        MetadataModelFactory metadata_model_factory;  // default: the service's own configuration
        FillPredictions fill_predictions;             // default: AnnexSheetPredictions::fill_rows
    };

    // Throws std::invalid_argument without the annex model or the loaded headers.
    AnnexEditorController(AnnexEditorRequest request, TextLookup texts, AnnexEditorUi& ui, Post post, Seams seams = {});

    SheetModel& sheet_model() { return *sheet_model_; }
    const Json& theme() const { return theme_; }
    // "{title} | {year}-{month} | ({business_id})".
    std::string header_title() const;
    // The annex's file name for a file type: F07_COMPRAS_2025_03.csv.
    std::string annex_file_name(const std::string& file_type) const;

    // --- Loading and predictions --------------------------------------------------------
    // The first load: the rows the launch prepared, through the predictions.
    void sheet_load_data();
    // The rows to apply now, or nothing after starting the prediction job.
    std::optional<AnnexRows> apply_predictive_metadata(AnnexRows rows);
    void _start_predictions_async(AnnexRows rows, AnnexSheetPredictions::Job job);
    void _on_predictions_done(AnnexRows rows);
    // The classifications of exported rows posted in the background.
    void _post_classifications_to_api(AnnexRows rows);

    // --- Export -------------------------------------------------------------------------
    void generate_annexes(const std::string& file_type);
    void _start_generate_annex_async(AnnexRows rows, std::string file_type, std::filesystem::path path);
    void _on_generate_annex_done(bool success, std::optional<std::filesystem::path> path, AnnexRows rows,
                                 std::string error);

    // --- CSV import ---------------------------------------------------------------------
    void load_csv_annex();
    void _start_csv_load_async(std::filesystem::path path);
    void _on_csv_load_done(std::optional<AnnexCsvImport::Imported> rows, std::optional<std::string> error);
    void _process_loaded_csv_rows(AnnexCsvImport::Imported rows);

private:
    std::string text(std::string_view key) const;
    // Progress messages of a worker, shown on the UI thread.
    std::function<void(const std::string&)> progress_sayer() const;

    AnnexEditorUi& ui_;
    Post post_;
    TextLookup texts_;
    Seams seams_;

    std::shared_ptr<TaxesAnnexesModel> annex_model_;
    BigInt business_id_;
    std::string year_;
    std::string month_;
    std::string annex_;
    std::string category_;
    std::string title_;
    std::string service_key_;
    std::optional<bool> apply_predictive_preload_;
    PredictivePreloadContext predictive_preload_context_;
    std::string taxpayer_name_;
    Json theme_;
    std::shared_ptr<TaxesAnnexMetadataModel> annexes_metadata_model_;
    AnnexSheetPredictions predictions_;
    std::optional<AnnexSheetData> preloaded_sheet_data_;
    std::unique_ptr<SheetModel> sheet_model_;
};

}  // namespace merovan
