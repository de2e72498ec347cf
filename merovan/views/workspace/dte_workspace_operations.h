#pragma once

#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "merovan/models/dte/dte_table_row.h"
#include "merovan/models/workspace/dte_summary_model.h"
#include "merovan/utils/base/json_utils.h"
#include "merovan/utils/base/status.h"
#include "merovan/utils/base/text_format_utils.h"
#include "merovan/views/widgets/business_selected_info.h"
#include "merovan/views/widgets/window_post.h"

namespace merovan {

class DteStatusModel;
class DteTableModel;
class DteWorkspaceUi;
class JsonReaderDteController;
class JsonReaderDteModel;
class Session;
class TranslationsModel;

// What the workspace has chosen and shows: the selected period, the shown
// DTE with the period it was read from, the table's selection, the shown
// DTE's stored PDF and which of its two views is active.
struct DteWorkspaceState {
    std::optional<std::string> file_year;  // "dte-YYYY-MM.json" of the selected period
    std::string year;
    std::string month;
    std::optional<Json> dte;
    // The period the shown DTE was read from (its operations act there).
    std::string dte_year;
    std::string dte_month;
    std::optional<std::string> selected_item;
    std::optional<std::vector<std::string>> selected_items;
    std::optional<std::string> pdf_file_path;
    std::string state_json_pdf = "json";
};

// The rows of what the DTE table shows, re-read from the store, and the
// export name (or the marker of a missing category).
struct DteTableData {
    std::optional<std::vector<DteTableRow>> rows;
    std::optional<std::string> name;
};

// The DTE operations of one business's workspace over its store, without
// widgets: the workspace state, the period model, the store's controller,
// the status model and the dashboard sums. It asks and reports through the
// window's dialogs (DteWorkspaceUi); the window keeps its panes in step
// with what it answers. UI thread only, apart from the workers it starts
// (the rest of a table fill, the status query, the prewarm), which post
// back to the UI thread.
class DteWorkspaceOperations {
public:
    static constexpr const char* CATEGORY_NOT_SELECTED = "CATEGORY_NOT_SELECTED";
    // How much of the latest month files is parsed ahead (file bytes).
    static constexpr std::uintmax_t PREWARM_BYTES = 96u << 20;

    DteWorkspaceOperations(Session& session, DteWorkspaceUi& ui, BusinessSelectedInfo business, Json theme,
                           Json dte_filters, Json dte_processing, std::shared_ptr<TranslationsModel> translations);
    ~DteWorkspaceOperations();
    DteWorkspaceOperations(const DteWorkspaceOperations&) = delete;
    DteWorkspaceOperations& operator=(const DteWorkspaceOperations&) = delete;

    // --- The business, its texts and its store ------------------------------------------
    Session& session() const { return session_; }
    DteWorkspaceUi& ui() const { return ui_; }
    const std::shared_ptr<TranslationsModel>& translations() const { return translations_; }
    QString text(const char* key) const;
    const BusinessSelectedInfo& business() const { return business_; }
    const BigInt& business_id() const { return business_.business_id; }
    const std::string& display_business_id() const { return display_business_id_; }
    const Json& theme() const { return theme_; }
    const Json& dte_filters() const { return dte_filters_; }
    const Json& dte_processing() const { return dte_processing_; }
    // category key -> label, in the tree's order
    const std::vector<std::pair<std::string, QString>>& categories() const { return categories_; }
    QString category_label(const std::string& key) const;
    // The title line: the document label and number, then the legal name.
    QString title_line() const;
    // The buttons the empty-state placeholder names.
    TextFormatUtils::NamedValues empty_state_values() const;
    // The seventeen headings of the DTE table, in column order.
    const std::vector<QString>& headers() const { return headers_dict_; }
    JsonReaderDteController& json_reader_dte_controller() const { return *json_reader_dte_controller_; }
    std::filesystem::path dtes_folder() const;

    DteWorkspaceState& state() { return state_; }
    const DteWorkspaceState& state() const { return state_; }

    // Keeps the period model on (year, month).
    JsonReaderDteModel& _ensure_dte_model(const std::string& year, const std::string& month);
    // True when a period is selected; otherwise says so.
    bool validation_file_year();
    // Closing: the period model, the controller's kept stores and the dashboard memory go.
    void close();
    // Parses the latest month files ahead on a worker (while the window is open).
    void prewarm_period_stores(WindowPost window) const;

    // --- Periods --------------------------------------------------------------------------
    // The store folder made sure of; nothing when it holds no entries at all,
    // else its year folders with their period files, in name order.
    using PeriodListing = std::vector<std::pair<std::string, std::vector<std::string>>>;
    std::optional<PeriodListing> list_periods() const;
    // file_year, year and month from a period store's name.
    void choose_period(const std::string& file_name);
    void forget_period();
    // Whether the period may go now: emptied (unless confirmed) and no job
    // writing the business's store (which is said).
    bool period_may_go(const std::string& year, const std::string& month, bool confirmed) const;
    enum class PeriodDeleteOutcome { Deleted, DeletedYearTotalsInUse, Stopped };
    // Closes every store of the period, then deletes it with its history,
    // totals and PDFs; a failure is said and stops the delete.
    PeriodDeleteOutcome delete_period(const std::string& year, const std::string& month);
    // What the finished delete says: success (when confirmed), the year's totals kept.
    void report_period_deleted(bool confirmed, PeriodDeleteOutcome outcome, const std::string& year);

    // --- The table ------------------------------------------------------------------------
    // Fills the table with the selected period's DTEs (a category's, or all of
    // them): the first batch at once, the rest deciphered on a worker.
    void load_documents(DteTableModel& table, const std::string& category);
    // The rows of what the table shows (or of a selection), re-read from the
    // selected period; a missing period or category is said.
    DteTableData treeview_json_table_get_data(bool return_abbreviated_name, bool exclude_meta_columns,
                                              const std::optional<std::vector<std::string>>& selected_items,
                                              bool validate_category,
                                              const std::optional<std::string>& focused_category,
                                              const std::vector<std::string>& visible_ids);
    // The rows chosen in the table become the selection; for one row, the
    // period its DTE is to be read from (the selected one, else the row's).
    std::optional<std::pair<std::string, std::string>> choose_rows(
        const std::vector<std::string>& ids, const std::optional<std::vector<std::string>>& single_row_values);
    // Reads a DTE of (year, month) as the shown one; false when it is not there.
    bool show_dte(const std::string& generation_code, const std::string& year, const std::string& month);
    // A row chosen without a selected period: its period becomes the selected one.
    void adopt_shown_period(const std::string& year, const std::string& month);
    // The shown DTE's generation code (empty without one), whether it is the
    // one of a code, and whether its status is "adjusted".
    std::string shown_code() const;
    bool is_shown_dte(const std::string& generation_code) const;
    bool shown_dte_adjusted() const;
    // Forgets the shown DTE, the selection and the PDF path.
    void forget_shown();

    // --- Operations on the shown DTE -------------------------------------------------------
    // Asks, then deletes the shown DTE from the period it was read from; true when deleted.
    bool delete_shown_dte(bool shown_row_visible);
    // Saves the shown DTE (or the row's) as JSON, or its PDF in the PDF view, and opens the file.
    void open_file(const std::optional<std::string>& generation_code);
    // The bytes to show of a PDF: a stored one deciphered, or a picked file's;
    // nothing when there is nothing to show (failures are said).
    std::optional<std::string> read_pdf(const std::string& path, bool from_insert_pdf);
    // Asks for a PDF (first whether to replace the one on screen) and stores
    // it as the shown DTE's; the chosen file.
    std::optional<QString> insert_pdf(bool pdf_on_screen);

    // The single status query of a row: asked on a worker under the progress
    // window (the window stays painted); a pause or a failure is said, any
    // other answer stored (the row follows through update_row) and said.
    using RowUpdate = std::function<void(const std::string& status, const std::string& details)>;
    void check_dte_mh_status(const std::string& generation_code, const std::vector<std::string>& values,
                             const RowUpdate& update_row);

    // The move of a purchase: the DTE the dialog was opened for, whatever is chosen meanwhile.
    void begin_move(const std::string& generation_code, const std::vector<std::string>& values);
    void cancel_move();
    struct MovedDte {
        std::string generation_code;
        std::string source_year;
        std::string source_month;
        std::string source_period;  // "dte-YYYY-MM.json"
    };
    // Moves it (failures and success are said, the dashboards of both months dropped).
    std::optional<MovedDte> finish_move(bool ok, const std::vector<std::string>& destination);

    // --- Dashboards -----------------------------------------------------------------------
    MonthSummary month_summary(const std::string& year, const std::string& month);
    YearSummary year_summary(const std::string& year);
    void _invalidate_summary_cache(const std::optional<std::string>& year = std::nullopt,
                                   const std::optional<std::string>& month = std::nullopt);

private:
    Session& session_;
    DteWorkspaceUi& ui_;
    std::shared_ptr<TranslationsModel> translations_;
    BusinessSelectedInfo business_;
    std::string display_business_id_;
    Json theme_;
    Json dte_filters_;
    Json dte_processing_;
    std::vector<std::pair<std::string, QString>> categories_;
    std::vector<QString> headers_dict_;
    DteWorkspaceState state_;
    std::unique_ptr<JsonReaderDteModel> dte_model_;
    std::unique_ptr<JsonReaderDteController> json_reader_dte_controller_;
    std::shared_ptr<DteStatusModel> dte_status_model_;
    std::unique_ptr<DteSummaryModel> summary_model_;
    struct PendingMove {
        std::string generation_code;
        std::vector<std::string> values;
        std::string source_period;  // "dte-YYYY-MM.json"
    };
    std::optional<PendingMove> pending_move_;

    void apply_status_answer(const std::string& generation_code, const std::vector<std::string>& values, Json answer,
                             const RowUpdate& update_row);
};

}  // namespace merovan
