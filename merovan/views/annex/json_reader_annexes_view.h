#pragma once

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "merovan/models/annex/annex_csv_import.h"
#include "merovan/models/annex/annex_editor_opener.h"
#include "merovan/models/annex/annex_export_pipeline.h"
#include "merovan/models/annex/annex_sheet_predictions.h"
#include "merovan/models/annex/sheet_model.h"
#include "merovan/utils/base/text_lookup.h"
#include "merovan/views/annex/sheet_editor_host.h"
#include "merovan/views/widgets/base_geometry_mixin.h"
#include "merovan/views/widgets/shell_child_window.h"

class QLineEdit;
class QModelIndex;
class QUndoStack;

namespace merovan {

class AnnexSheetView;
class Session;
class SheetItemDelegate;
class SheetTableModel;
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
// a header with the export, import and row buttons, and the grid over the
// annex's SheetModel. Rows live only here and in the exported files;
// closing the window discards them. UI thread only; the predictions,
// exports and imports run on workers under the progress window.
class JsonReaderAnnexesView : public ShellChildWindow,
                              public BaseGeometryMixin,
                              public SheetEditorHost,
                              public AnnexExportPrompts {
    Q_OBJECT

public:
    static constexpr int DEFAULT_EMPTY_ROWS = SheetModel::DEFAULT_EMPTY_ROWS;
    static constexpr int HELP_WIDTH = 760;
    static constexpr int HELP_HEIGHT = 620;
    static constexpr int QUESTION_WIDTH = 980;
    static constexpr int QUESTION_HEIGHT = 360;

    // Throws std::invalid_argument without the loaded pair (headers) or model.
    JsonReaderAnnexesView(QWidget* root, Session& session, AnnexEditorRequest request, AnnexEditorSeams seams = {});
    ~JsonReaderAnnexesView() override;

    // --- State -----------------------------------------------------------------------
    Session& session;
    std::shared_ptr<TaxesAnnexesModel> annex_model;
    BigInt business_id;
    std::string year;
    std::string month;
    std::string annex;
    std::string category;
    std::string title;
    std::string service_key;
    std::optional<bool> apply_predictive_preload;
    PredictivePreloadContext predictive_preload_context;
    std::string taxpayer_name;
    Json theme;
    std::vector<std::string> types_annex;
    std::shared_ptr<TaxesAnnexMetadataModel> annexes_metadata_model;

    QWidget* json_reader_annexes_view() const { return window(); }
    SheetModel& sheet_model() { return *sheet_model_; }
    AnnexSheetView* sheet() const { return sheet_; }
    SheetTableModel* table_model() const { return table_model_; }
    QUndoStack* undo_stack() const { return undo_stack_; }
    QLabel* title_label() const { return title_label_; }
    QPushButton* btn_generate_csv() const { return btn_generate_csv_; }
    QPushButton* btn_generate_excel() const { return btn_generate_excel_; }
    QPushButton* btn_load_csv() const { return btn_load_csv_; }
    QPushButton* btn_add_row() const { return btn_add_row_; }
    QPushButton* btn_remove_row() const { return btn_remove_row_; }
    QPushButton* btn_help() const { return btn_help_; }
    // The open cell editor and its text field, or nothing.
    QWidget* open_editor() const { return open_editor_; }
    QLineEdit* open_editor_line() const;
    // A prediction, export or import job is running (its progress window is up).
    bool job_running() const { return jobs_running_ > 0; }
    const ProgressWindow& progress() const { return progress_; }
    QString text(std::string_view key) const;

    // --- Loading and rows --------------------------------------------------------------
    void sheet_load_data();
    SheetModel::ApplyReport _apply_sheet_data(AnnexRows rows);
    void add_new_row();
    void remove_selected_rows();
    void _check_and_expand_rows(std::optional<int> row = std::nullopt);
    void show_sheet_help();
    QString sheet_help_text() const;

    // --- Editing and navigation -------------------------------------------------------
    // The grid's commit of a typed value: edit hook, undo step with the edit
    // pass, then the move down and the expansion.
    bool commit_cell_edit(int row, int column, const QString& value);
    void _navigate_down_after_edit(int row, int column);
    void _handle_tab_navigation();
    void _handle_shift_tab_navigation();
    bool _handle_down_arrow_navigation();
    bool _handle_up_arrow_navigation();
    bool _handle_left_arrow_navigation();
    bool _handle_right_arrow_navigation();
    // The next shown column that way (-1 left, +1 right) from a drop-down cell.
    bool _step_to_visible_column(int step);
    // Tab, Return, Enter and the arrows without modifiers, in the grid and in
    // its editors alike: whether the key was used, or nothing for another key.
    std::optional<bool> _handle_navigation_key(int key);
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
    // Commits an open editor as losing the focus would; the commit does not move down.
    void commit_open_editor();

    // --- Clipboard and undo ----------------------------------------------------------
    void copy_selection();
    void cut_selection();
    void paste_from_clipboard();
    void paste_text(const QString& tsv);
    static std::vector<std::vector<QString>> parse_tsv(const QString& text);
    static QString to_tsv(const std::vector<std::vector<QString>>& cells);

    // --- Edit pass ---------------------------------------------------------------------
    void validate_edits(SheetEdits& edited, const std::set<SheetCellRef>& replaced_dates = {});

    // --- Predictions -------------------------------------------------------------------
    // The rows to apply now, or nothing after starting the prediction job.
    std::optional<AnnexRows> apply_predictive_metadata(AnnexRows rows);
    void _start_predictions_async(AnnexRows rows, AnnexSheetPredictions::Job job);
    void _on_predictions_done(AnnexRows rows);
    void _post_classifications_to_api(AnnexRows rows);
    const AnnexSheetPredictions& predictions() const { return predictions_; }

    // --- Export ------------------------------------------------------------------------
    void generate_annexes(const std::string& file_type);
    QString annex_file_name(const std::string& file_type) const;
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

    // AnnexExportPrompts
    bool ask(const std::string& title, const std::string& message) override;
    void error(const std::string& title, const std::string& message) override;
    void warning(const std::string& title, const std::string& message) override;

    // SheetEditorHost
    bool sheet_key_pressed(QKeyEvent* event) override;
    void sheet_key_released(QKeyEvent* event) override;
    void sheet_mouse_released(QMouseEvent* event) override;
    void sheet_context_menu(const QPoint& viewport_point, const QPoint& global_point) override;
    QString begin_edit_text(int row, int column) override;
    void editor_opened(QWidget* editor, int row, int column) override;
    void editor_closed(QWidget* editor) override;
    bool editor_event(QWidget* editor, QObject* watched, QEvent* event) override;

protected:
    void on_close() override;

private:
    void later(std::function<void()> fn);
    void build_widgets(QWidget* root);
    void apply_grid_theme();
    void on_current_changed(const QModelIndex& current);
    void select_cell(int row, int column, bool keep_horizontal = false, bool keep_vertical = false);
    void schedule_focus_restore();
    void push_cell_edits(SheetEdits values, std::set<SheetCellRef> replaced, const QString& label);
    void show_invalid_dates(const std::vector<int>& rows);
    bool restrict_date_keypress(QLineEdit* line, QKeyEvent* key) const;
    void autocomplete_date_editor_value(QLineEdit* line, int digits_before_cursor, int slashes_before);
    bool restrict_dgii_keypress(QLineEdit* line, QKeyEvent* key) const;
    std::vector<int> selected_rows() const;
    void start_job();
    void end_job();

    AnnexEditorSeams seams_;
    TextLookup texts_;
    std::unique_ptr<SheetModel> sheet_model_;
    AnnexSheetPredictions predictions_;
    std::optional<AnnexSheetData> preloaded_sheet_data_;

    QPointer<QLabel> title_label_;
    QPointer<QPushButton> btn_generate_csv_;
    QPointer<QPushButton> btn_generate_excel_;
    QPointer<QPushButton> btn_load_csv_;
    QPointer<QPushButton> btn_add_row_;
    QPointer<QPushButton> btn_remove_row_;
    QPointer<QPushButton> btn_help_;
    AnnexSheetView* sheet_ = nullptr;
    SheetTableModel* table_model_ = nullptr;
    SheetItemDelegate* delegate_ = nullptr;
    QUndoStack* undo_stack_ = nullptr;

    // Editor bookkeeping.
    QPointer<QWidget> open_editor_;
    std::optional<SheetCellRef> editing_cell_;
    std::optional<SheetCellRef> last_clicked_cell_;
    bool skip_next_auto_expansion_ = false;
    bool skip_next_move_down_ = false;
    bool selecting_ = false;  // a selection made here, not by the user
    int pending_digits_ = 0;
    int pending_slashes_ = 0;

    ProgressWindow progress_;
    int jobs_running_ = 0;
};

}  // namespace merovan
