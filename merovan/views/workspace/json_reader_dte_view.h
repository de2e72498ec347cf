#pragma once

#include <QTreeWidgetItem>
#include <QTreeWidget>
#include <QTableView>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QMenu>
#include <QMainWindow>
#include <QLabel>
#include <QKeyEvent>
#include <QGridLayout>
#include <QFrame>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "merovan/models/dte/dte_table_row.h"
#include "merovan/models/workspace/dte_summary_model.h"
#include "merovan/utils/base/json_utils.h"
#include "merovan/views/widgets/base_geometry_mixin.h"
#include "merovan/views/widgets/business_selected_info.h"
#include "merovan/views/widgets/dte_workspace_window.h"
#include "merovan/views/widgets/onboarding_ui_mixin.h"
#include "merovan/views/workspace/dte_copy_menu_mixin.h"
#include "merovan/views/widgets/json_reader_search_view.h"


namespace merovan {

class AnnexLaunchController;
class AnnexLaunchDialogs;
class DteMetadataExportModel;
class DteMoveView;
class DteStatusModel;
class DteSummaryPanel;
class DteTableModel;
class DteTableProxy;
class JsonReaderDteController;
class JsonReaderDteModel;
class JsonReaderUserModel;
class PdfView;
class RootWindowContext;
class Session;
class TranslationsModel;
class WorkspaceAnnexLink;

// The rows of what the DTE table shows, re-read from the store, and the
// export name (or the marker of a missing category).
struct DteTableData {
    std::optional<std::vector<DteTableRow>> rows;
    std::optional<std::string> name;
};

// The DTEs of a period read for an export or a period delete, and the export name.
struct DteDocumentsAndName {
    std::optional<std::vector<Json>> documents;
    std::optional<std::string> name;
};

// The DTE workspace of one business: the period tree on the left; on the
// right the buttons, the search bar and one content area that shows the DTE
// table, the JSON of a DTE, its PDF or a dashboard. The operations on
// single DTEs, the exports and the annex menu are methods of this class.
//
// Every opening makes a new window (a child of the root window); the store,
// the controller and the caches it holds are released when it closes.
// Everything here runs on the UI thread; the dashboard's figures and the
// single status query run on workers and come back through queued calls
// that check the window still exists.
class JsonReaderDteView : public DteWorkspaceWindow,
                          public BaseGeometryMixin,
                          public DteCopyMenuMixin,
                          public OnboardingUIMixin {
    Q_OBJECT
public:
    static constexpr const char* SUMMARY_MONTH_KEY = "__summary_month__";
    static constexpr const char* SUMMARY_YEAR_KEY = "__summary_year__";
    static constexpr int SEARCH_DEBOUNCE_MS = 300;
    static constexpr int VALUES_ROLE = Qt::UserRole + 1;  // a tree node's values (QStringList)
    static constexpr const char* CATEGORY_NOT_SELECTED = "CATEGORY_NOT_SELECTED";
    // How much of the latest month files is parsed ahead (file bytes).
    static constexpr std::uintmax_t PREWARM_BYTES = 96u << 20;

    enum class View { Table, Json, Pdf, Dashboard };

    JsonReaderDteView(RootWindowContext* root, Session& session, BusinessSelectedInfo business_selected_info,
                      Json theme, Json dte_filters, Json dte_processing);
    ~JsonReaderDteView() override;

    // --- DteWorkspaceWindow: what the import window calls back -----------------------
    BigInt business_id() const override { return business_id_; }
    bool treeview_path_has_period(const std::string& year, const std::string& month) const override;
    void treeview_path_set(const std::string& year, const std::string& month) override;
    void treeview_json_table_update_items(const std::string& row_id, const std::string& tag,
                                          const std::string& status_text = {},
                                          const std::optional<std::vector<std::string>>& values = std::nullopt) override;
    void restore_after_local_insert(const std::optional<std::pair<std::string, std::string>>& period,
                                    const std::string& generation_code) override;

    // --- The window ------------------------------------------------------------------
    JsonReaderDteModel& _ensure_dte_model(const std::string& year, const std::string& month);
    bool validation_file_year();
    void switch_show_hide_dte(const QString& state);
    void switch_json_pdf();
    void show_menu_generate_extract(QWidget* button);
    View view() const { return view_; }
    QString title_line() const;

    // --- Period tree -----------------------------------------------------------------
    void treeview_path_load();
    void _treeview_path_insert_category_nodes(QTreeWidgetItem* period_node, const QString& file_name);
    void load_first_dte(QTreeWidgetItem* year_node);
    void treeview_path_select_database();
    void treeview_path_show_menu(const QPoint& global_position);
    bool _treeview_path_ensure_year_summary_node(QTreeWidgetItem* year_node, const QString& year);
    bool _treeview_path_has_month_nodes(QTreeWidgetItem* year_node) const;
    void treeview_path_delete(const std::string& year, const std::string& file_name, bool validate_children = true,
                              bool confirm_delete = false);
    bool _create_custom_confirm_delete_message(const QString& file_name);
    // The node values (QStringList) of a node.
    static QStringList node_values(const QTreeWidgetItem* node);
    QTreeWidgetItem* year_node(const QString& year) const;
    QTreeWidgetItem* period_node(const QString& year, const QString& file_name) const;
    // Makes the node current and runs the selection handler, as a click does.
    void select_tree_node(QTreeWidgetItem* node);

    // --- DTE table -------------------------------------------------------------------
    void treeview_json_table_set_mode(const QString& mode);
    void treeview_json_table_configure_tags();
    void treeview_json_table_load_documents(const std::string& category);
    void treeview_json_table_select();
    void treeview_json_table_set(const std::string& generation_code, const std::string& year,
                                 const std::string& month);
    void sort_treeview_column(int column, bool descending);
    std::optional<std::vector<std::string>> treeview_json_table_get_values(const std::string& row_id) const;
    DteTableData treeview_json_table_get_data(bool return_abbreviated_name = true, bool exclude_meta_columns = true,
                                              const std::optional<std::vector<std::string>>& selected_items = std::nullopt,
                                              bool validate_category = true);
    void toggle_search_panel();
    void _on_search_key_release(QKeyEvent* event, bool force_reset = false);
    void _on_search_enter();
    void _on_search_close();
    void _apply_filter();
    // Cancels a pending fill and removes every row, the registry and the search texts.
    void clear_table();
    // The ids the table shows, in display order (_visible_iids).
    std::vector<std::string> visible_ids() const;
    // The category key of the focused tree node when it is a category node.
    std::optional<std::string> focused_category() const;

    // --- Operations ------------------------------------------------------------------
    void insert_json_files(const std::string& transaction_type = "sales");
    void delete_document();
    void clear_document();
    // Forgets the shown document and the selection and empties its panels.
    void _clear_shown_document();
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
    std::vector<Json> _get_month_documents(const std::string& category,
                                           const std::optional<std::vector<std::string>>& selected_items = std::nullopt);
    std::vector<Json> _get_year_documents(const std::string& category);
    void _execute_dtes_extraction(const std::vector<Json>& documents, const std::string& name,
                                  const QString& period_label, const std::string& period_type,
                                  const std::string& category_folder);
    void _execute_excel_extraction(const std::vector<DteTableRow>& rows, const std::string& name,
                                   const QString& period_label, const std::string& category);

    // --- State (read by the other windows and the tests) -----------------------------
    RootWindowContext* root = nullptr;
    Session& session;
    std::shared_ptr<TranslationsModel> translation_model;
    QPointer<QMainWindow> json_reader_dte_modal;
    std::optional<std::string> file_year;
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
    std::unique_ptr<JsonReaderDteModel> dte_model;
    // category key -> label, in the tree's order
    std::vector<std::pair<std::string, QString>> categories;
    std::unique_ptr<JsonReaderDteController> json_reader_dte_controller;
    std::shared_ptr<DteStatusModel> dte_status_model;
    std::vector<QString> headers_dict;
    std::unique_ptr<DteSummaryModel> summary_model;

    BusinessSelectedInfo business_selected_info;
    std::string business_name_legal;
    std::string display_business_id;
    std::string service_key;
    Json theme;
    Json dte_filters;
    Json dte_processing;

    QPointer<QTreeWidget> treeview_path;
    QTreeWidgetItem* root_node = nullptr;
    QTreeWidgetItem* dtes_node = nullptr;
    QPointer<QTableView> treeview_json_table;
    DteTableModel* table_model = nullptr;
    DteTableProxy* table_proxy = nullptr;
    QPointer<QPlainTextEdit> text_panel_dte;
    QPointer<QLabel> title_label;
    QPointer<JsonReaderSearchView> search_view;  // a child of the window
    QPointer<DteSummaryPanel> summary_panel;
    QPointer<QFrame> frame_parent_pdf;
    QPointer<PdfView> pdf_viewer;
    QPointer<DteMoveView> move_dte_view;
    QPointer<QMenu> menu_export_metadata;

    QPointer<QPushButton> btn_insert_json;
    QPointer<QPushButton> btn_check_all;
    QPointer<QPushButton> btn_delete;
    QPointer<QPushButton> btn_search;
    QPointer<QPushButton> btn_show_hide;
    QPointer<QPushButton> btn_annex;
    QPointer<QPushButton> btn_toggle;
    QPointer<QPushButton> btn_copy;
    QPointer<QPushButton> btn_open_file;
    QPointer<QPushButton> btn_extract_dtes;
    QPointer<QPushButton> btn_extract_excel;
    QPointer<QPushButton> btn_pdf_insert;

    QTimer search_timer;  // _search_timer
    std::string table_mode = "detailed";

signals:
    // The dashboard of the last _show_summary_panel reached the screen.
    void summary_shown();

protected:
    void on_close() override;
    QWidget* onboarding_view_widget() const override;
    QWidget* onboarding_root_widget() const override;

private:
    void build_widgets();
    void _build_path_tree();
    void _build_table_buttons();
    void _build_panel_buttons();
    void _build_dte_table();
    void build_title_line();
    void place_panel_buttons(const std::vector<QPushButton*>& buttons);
    void place_content();
    void show_dte_json();
    void destroy_insert_pdf_button();
    void hide_pdf_frame();
    QString text(const char* key) const;
    void schedule_tree_autosize();
    void update_table_row_status(const std::string& code, const Json& answer);
    std::optional<std::string> category_of_row(const std::vector<std::string>& values) const;
    QString category_label(const std::string& key) const;
    std::vector<std::string> selected_table_ids() const;
    void select_table_row(const std::string& id);
    bool period_is_selected() const { return file_year.has_value(); }

    bool filter_event(QObject* watched, QEvent* event);
    // The widths of the table's shown columns for its mode and width.
    void fit_table_columns();
    // Deletes a node of the period tree without choosing another one.
    void remove_tree_node(QTreeWidgetItem* node);
    void prewarm_period_stores();
    void open_file_with_default_application(const QString& path);

    BigInt business_id_;
    View view_ = View::Table;
    QObject* event_hook_ = nullptr;
    QPointer<QWidget> content_;
    QGridLayout* grid_ = nullptr;
    QPointer<QFrame> table_buttons_;
    QPointer<QFrame> panel_buttons_;
    std::vector<QPointer<QPushButton>> placed_panel_buttons_;
    std::unique_ptr<WorkspaceAnnexLink> annex_link_;
    std::unique_ptr<AnnexLaunchDialogs> annex_dialogs_;
    QPointer<AnnexLaunchController> annex_launch_;
    // The move dialog's DTE: what the move applies to, whatever is chosen meanwhile.
    struct PendingMove {
        std::string generation_code;
        std::vector<std::string> values;
        std::optional<Json> dte;
        std::string source_period;  // "dte-YYYY-MM.json"
    };
    std::optional<PendingMove> pending_move_;
};

}  // namespace merovan
