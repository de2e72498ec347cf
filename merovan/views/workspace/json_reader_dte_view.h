#pragma once

#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QTreeWidgetItem>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "merovan/models/dte/dte_table_row.h"
#include "merovan/utils/base/json_utils.h"
#include "merovan/views/widgets/base_geometry_mixin.h"
#include "merovan/views/widgets/business_selected_info.h"
#include "merovan/views/widgets/dte_workspace_window.h"
#include "merovan/views/widgets/insert_files_options.h"
#include "merovan/views/widgets/onboarding_ui_mixin.h"
#include "merovan/views/workspace/dte_workspace_exports.h"
#include "merovan/views/workspace/dte_workspace_operations.h"

namespace merovan {

class AnnexLaunchController;
class AnnexLaunchDialogs;
class DteContentPane;
class DteMetadataExportModel;
class DteMetadataMenu;
class DteMoveView;
class DtePanelButtons;
class DteSummaryPanel;
class DteTableButtons;
class DteTablePane;
class DteWorkspaceDialogs;
class JsonReaderDteModel;
class PeriodTreePane;
class RootWindowContext;
class Session;
class TranslationsModel;
class WorkspaceAnnexLink;

// The DTE workspace of one business: the period tree on the left; on the
// right the table buttons and the panel buttons, the search bar and one
// content area that shows the DTE table, the JSON of a DTE, its PDF or a
// dashboard. The window lays the panes out and moves between its four
// views; what it does over the store is its operations' (a widget-free
// presenter), what each pane shows is the pane's.
//
// Every opening makes a new window (a child of the root window); the store,
// the controller and the caches it holds are released when it closes.
// Everything here runs on the UI thread; the dashboard's figures and the
// single status query run on workers and come back through queued calls
// that check the window still exists.
class JsonReaderDteView : public DteWorkspaceWindow {
    Q_OBJECT
public:
    enum class View { Table, Json, Pdf, Dashboard };

    JsonReaderDteView(RootWindowContext* root, Session& session, BusinessSelectedInfo business_selected_info,
                      Json theme, Json dte_filters, Json dte_processing);
    ~JsonReaderDteView() override;

    // --- DteWorkspaceWindow: what the import window calls back -----------------------
    BigInt business_id() const override;
    bool treeview_path_has_period(const std::string& year, const std::string& month) const override;
    void treeview_path_set(const std::string& year, const std::string& month) override;
    void treeview_json_table_update_items(
        const std::string& row_id, const std::string& tag, const std::string& status_text = {},
        const std::optional<std::vector<std::string>>& values = std::nullopt) override;
    void restore_after_local_insert(const std::optional<std::pair<std::string, std::string>>& period,
                                    const std::string& generation_code) override;

    // --- What the window shows -------------------------------------------------------
    QMainWindow* json_reader_dte_modal() const { return json_reader_dte_modal_; }
    const DteWorkspaceState& state() const;
    View view() const { return view_; }

    // --- The window ------------------------------------------------------------------
    JsonReaderDteModel& _ensure_dte_model(const std::string& year, const std::string& month);
    bool validation_file_year();
    void switch_show_hide_dte(const QString& state);
    void switch_json_pdf();
    void show_menu_generate_extract(QWidget* button);

    // --- Period tree -----------------------------------------------------------------
    void treeview_path_load();
    void _treeview_path_insert_category_nodes(QTreeWidgetItem* period_node, const QString& file_name);
    void load_first_dte(QTreeWidgetItem* year_node);
    // False when the chosen period's file does not read (the error was shown).
    bool treeview_path_select_database();
    void treeview_path_show_menu(const QPoint& global_position);
    bool _treeview_path_ensure_year_summary_node(QTreeWidgetItem* year_node, const QString& year);
    bool _treeview_path_has_month_nodes(QTreeWidgetItem* year_node) const;
    void treeview_path_delete(const std::string& year, const std::string& file_name, bool validate_children = true,
                              bool confirm_delete = false);
    bool _create_custom_confirm_delete_message(const QString& file_name);

    // --- DTE table -------------------------------------------------------------------
    void treeview_json_table_set_mode(const QString& mode);
    void treeview_json_table_configure_tags();
    // False when the period's file does not read (the error was shown).
    bool treeview_json_table_load_documents(const std::string& category);
    void treeview_json_table_select();
    void treeview_json_table_set(const std::string& generation_code, const std::string& year, const std::string& month);
    void sort_treeview_column(int column, bool descending);
    std::optional<std::vector<std::string>> treeview_json_table_get_values(const std::string& row_id) const;
    DteTableData treeview_json_table_get_data(
        bool return_abbreviated_name = true, bool exclude_meta_columns = true,
        const std::optional<std::vector<std::string>>& selected_items = std::nullopt, bool validate_category = true);
    void toggle_search_panel();
    void _on_search_key_release(QKeyEvent* event, bool force_reset = false);
    void _on_search_enter();
    void _on_search_close();
    void _apply_filter();

    // --- Operations ------------------------------------------------------------------
    void insert_json_files(const std::string& transaction_type = "sales");
    void delete_document();
    void clear_document();
    void treeview_json_table_show_menu(const QPoint& global_position);
    void open_file(const std::optional<std::string>& generation_code = std::nullopt);
    void copy_file_name(const std::string& generation_code);
    void create_frame_parent_pdf();
    void show_pdf(const std::optional<std::string>& path, bool from_insert_pdf = false);
    void insert_pdf();
    void text_panel_dte_right_click(const QPoint& global_position);
    void text_panel_dte_copy();
    void check_dte_mh_status(const std::string& generation_code, const std::vector<std::string>& values);
    void check_all_dte_mh_statuses();
    void open_move_dte_modal(const std::string& generation_code, const std::vector<std::string>& values);
    void _on_save_clicked_move_dte(bool ok, const std::vector<std::string>& destination);
    void _on_cancel_move_dte();
    void _cleanup_move_dte_view();
    void show_adjustment_info_dialog();

    // --- Dashboards ------------------------------------------------------------------
    void _show_summary_panel(const std::string& mode, const std::string& year, const std::string& month = {});
    void _hide_summary_panel();
    void _invalidate_summary_cache(const std::optional<std::string>& year = std::nullopt,
                                   const std::optional<std::string>& month = std::nullopt);

    // --- Exports ---------------------------------------------------------------------
    void _create_menubar();
    void _export_year_metadata(DteMetadataExportModel& model, const std::string& year);
    void _export_month_metadata(DteMetadataExportModel& model, const std::string& year, const std::string& month);
    DteDocumentsAndName get_dtes(const std::optional<std::vector<std::string>>& selected_items = std::nullopt,
                                 bool validate_category = true, const std::vector<std::string>& categories = {});
    void _show_extract_menu(QWidget* button, const std::string& extract_type);
    void _extract_period(const std::string& extract_type, const std::string& period_type, const std::string& category,
                         const std::optional<std::vector<std::string>>& selected_items = std::nullopt);
    std::vector<Json> _get_month_documents(
        const std::string& category, const std::optional<std::vector<std::string>>& selected_items = std::nullopt);
    std::vector<Json> _get_year_documents(const std::string& category);
    void _execute_dtes_extraction(const std::vector<Json>& documents, const std::string& name,
                                  const QString& period_label, const std::string& period_type,
                                  const std::string& category_folder);
    void _execute_excel_extraction(const std::vector<DteTableRow>& rows, const std::string& name,
                                   const QString& period_label, const std::string& category);

signals:
    // The dashboard of the last _show_summary_panel reached the screen.
    void summary_shown();

protected:
    void on_close() override;

private:
    QWidget* onboarding_view_widget() const;
    QWidget* onboarding_root_widget() const;
    void build_widgets();
    void connect_panes();
    // The table and the JSON text, as the current view lays them out.
    void place_content();
    void hide_pdf_frame();
    // Forgets the shown document and the selection and empties its panels.
    void _clear_shown_document();
    // The copy menu of the shown DTE, at the pointer or under the anchor.
    void post_copy_menu(std::optional<QPoint> global_position, QWidget* anchor);
    bool select_tree_node(QTreeWidgetItem* node);
    QString text(const char* key) const;
    void schedule_tree_autosize();
    // The import window over this workspace (a local import, a status check).
    void open_import_window(InsertFilesOptions options);

    RootWindowContext* root_ = nullptr;
    Session& session_;
    std::shared_ptr<TranslationsModel> translation_model_;
    std::unique_ptr<DteWorkspaceDialogs> dialogs_;
    std::unique_ptr<DteWorkspaceOperations> operations_;
    std::unique_ptr<DteWorkspaceExports> exports_;
    QPointer<QMainWindow> json_reader_dte_modal_;
    View view_ = View::Table;

    QPointer<QWidget> content_;
    QGridLayout* grid_ = nullptr;
    QPointer<QLabel> title_label_;
    QPointer<PeriodTreePane> tree_;
    QPointer<DteTableButtons> table_buttons_;
    QPointer<DtePanelButtons> panel_buttons_;
    QPointer<DteTablePane> table_;
    QPointer<DteContentPane> content_pane_;
    QPointer<DteSummaryPanel> summary_panel_;
    QPointer<DteMetadataMenu> menu_export_metadata_;
    QPointer<DteMoveView> move_dte_view_;

    std::unique_ptr<WorkspaceAnnexLink> annex_link_;
    std::unique_ptr<AnnexLaunchDialogs> annex_dialogs_;
    QPointer<AnnexLaunchController> annex_launch_;

    // Its size and place, and the period tree's column width.
    BaseGeometryMixin geometry_;
    // Its empty states, help cards and toasts, and the hints of the onboarding controller.
    OnboardingUIMixin onboarding_;
};

}  // namespace merovan
