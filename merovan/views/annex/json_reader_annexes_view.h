#pragma once

#include <QPointer>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "merovan/models/annex/annex_csv_import.h"
#include "merovan/models/annex/annex_editor_controller.h"
#include "merovan/models/annex/annex_editor_opener.h"
#include "merovan/models/annex/annex_editor_ui.h"
#include "merovan/models/annex/annex_sheet_predictions.h"
#include "merovan/models/annex/sheet_model.h"
#include "merovan/utils/base/text_lookup.h"
#include "merovan/views/widgets/base_geometry_mixin.h"
#include "merovan/views/widgets/shell_child_window.h"

namespace merovan {

class AnnexHeaderPane;
class AnnexSheetPane;
class Session;
class TaxesAnnexMetadataModel;

// What the editor asks of its surroundings besides the request, so tests
// can answer the file dialogs and keep files from opening.
struct AnnexEditorSeams {
    // (parent, title, proposed path, filter) -> the chosen path, or empty.
    using FileDialog = std::function<QString(QWidget* parent, const QString& title, const QString& start,
                                             const QString& filter)>;
    FileDialog save_file_dialog;  // default: the toolkit's save dialog
    FileDialog open_file_dialog;  // default: the toolkit's open dialog
    std::function<void(const QString& path)> open_file;  // default: the system's application
    std::function<std::shared_ptr<TaxesAnnexMetadataModel>(const ModelContext&, const BigInt&)> metadata_model_factory;
    // The prediction worker's work; default: AnnexSheetPredictions::fill_rows.
    std::function<Result<AnnexRows>(const AnnexSheetPredictions&, AnnexRows, const AnnexSheetPredictions::Job&,
                            const TaxesAnnexMetadataModel&)>
        fill_predictions;
    std::optional<QString> tagline;  // under the progress messages
    TextLookup texts;                // nothing: the root window's catalogue, else the built-in Spanish texts
};

// The spreadsheet editor of one monthly annex of one business and period:
// a window with the header pane (title, export, import and row buttons) over
// the sheet pane (the grid over the annex's SheetModel). The jobs over the
// annex models run in its AnnexEditorController; the window shows their
// progress window, questions and messages. Rows live only here and in the
// exported files; closing the window discards them. UI thread only.
class JsonReaderAnnexesView : public ShellChildWindow, private AnnexEditorUi {
    Q_OBJECT

public:
    static constexpr int DEFAULT_EMPTY_ROWS = SheetModel::DEFAULT_EMPTY_ROWS;

    // Throws std::invalid_argument without the loaded pair (headers) or model.
    JsonReaderAnnexesView(QWidget* root, Session& session, AnnexEditorRequest request, AnnexEditorSeams seams = {});
    ~JsonReaderAnnexesView() override;

    QWidget* json_reader_annexes_view() const { return window(); }

    // --- Loading and rows --------------------------------------------------------------
    void sheet_load_data();
    SheetModel::ApplyReport _apply_sheet_data(AnnexRows rows);
    void add_new_row();
    void remove_selected_rows();
    void _check_and_expand_rows(std::optional<int> row = std::nullopt);
    void show_sheet_help();

    // --- Editing and navigation -------------------------------------------------------
    void _navigate_down_after_edit(int row, int column);
    void _handle_tab_navigation();
    void _handle_shift_tab_navigation();
    bool _handle_down_arrow_navigation();
    bool _handle_up_arrow_navigation();
    bool _handle_left_arrow_navigation();
    bool _handle_right_arrow_navigation();
    void _handle_ctrl_down_arrow();
    bool _handle_dropdown_type_to_search(const QString& typed);
    std::optional<SheetCellRef> _get_active_cell_coords() const;
    bool _is_last_cell(int row, int column) const;
    void _select_and_see_cell(int row, int column);
    void _move_to_next_visible_cell(int row, int column);
    void _append_row_and_focus_first_cell();
    void _restore_sheet_focus();
    bool _focus_open_dropdown_editor(int row, int column);
    void _cycle_dropdown_editor_value(int step);
    bool _is_dropdown_editor_focused() const;

    // --- Edit pass ---------------------------------------------------------------------
    void validate_edits(SheetEdits& edited, const std::set<SheetCellRef>& replaced_dates = {});

    // --- Predictions -------------------------------------------------------------------
    // The rows to apply now, or nothing after starting the prediction job.
    std::optional<AnnexRows> apply_predictive_metadata(AnnexRows rows);
    void _start_predictions_async(AnnexRows rows, AnnexSheetPredictions::Job job);
    void _on_predictions_done(AnnexRows rows);
    void _post_classifications_to_api(AnnexRows rows);

    // --- Export ------------------------------------------------------------------------
    void generate_annexes(const std::string& file_type);
    void _start_generate_annex_async(AnnexRows rows, std::string file_type, std::filesystem::path path);
    void _on_generate_annex_done(bool success, std::optional<std::filesystem::path> path, AnnexRows rows,
                                 std::string error);

    // --- CSV import --------------------------------------------------------------------
    void load_csv_annex();
    void _start_csv_load_async(std::filesystem::path path);
    void _on_csv_load_done(std::optional<AnnexCsvImport::Imported> rows, std::optional<std::string> error);
    void _process_loaded_csv_rows(AnnexCsvImport::Imported rows);

    // --- Progress window ---------------------------------------------------------------
    void _show_io_loading_overlay(const QString& message);
    // Any thread.
    void _update_io_loading_overlay_message(const QString& message);
    void _hide_io_loading_overlay();

protected:
    void on_close() override;

private:
    static constexpr int QUESTION_WIDTH = 980;
    static constexpr int QUESTION_HEIGHT = 360;

    QString text(std::string_view key) const;
    void build_widgets(QWidget* root);

    // AnnexExportPrompts
    bool ask(const std::string& title, const std::string& message) override;
    void error(const std::string& title, const std::string& message) override;
    void warning(const std::string& title, const std::string& message) override;
    // AnnexEditorUi
    void show_progress(const std::string& message) override;
    void update_progress(const std::string& message) override;
    void hide_progress() override;
    void sheet_waiting() override;
    SheetModel::ApplyReport apply_rows(AnnexRows rows) override;
    void show_invalid_dates(const std::vector<int>& rows) override;
    void info(const std::string& title, const std::string& message) override;
    std::optional<std::string> choose(const std::string& title, const std::string& message,
                                      const std::vector<std::string>& buttons, int width) override;
    std::optional<std::filesystem::path> save_file_path(const std::string& file_type,
                                                        const std::string& file_name) override;
    std::optional<std::filesystem::path> open_csv_path() override;
    void open_file(const std::filesystem::path& path) override;

    Session& session_;
    AnnexEditorSeams seams_;
    TextLookup texts_;
    std::unique_ptr<AnnexEditorController> controller_;
    QPointer<AnnexHeaderPane> header_pane_;
    QPointer<AnnexSheetPane> sheet_pane_;
    BaseGeometryMixin::ProgressWindow progress_;

    // Its size and place, and the standard progress window of its jobs.
    BaseGeometryMixin geometry_;
};

}  // namespace merovan
