#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "merovan/controllers/import/import_period_planner.h"
#include "merovan/models/dte/dte_file_result.h"
#include "merovan/views/import/import_window_types.h"
#include "merovan/views/import/table_schema.h"
#include "merovan/views/widgets/base_geometry_mixin.h"
#include "merovan/views/widgets/insert_files_options.h"
#include "merovan/views/widgets/insert_files_window.h"
#include "merovan/views/widgets/onboarding_ui_mixin.h"

class QGridLayout;
class QPoint;
class QPushButton;
class QTreeWidgetItem;
class QWidget;

namespace merovan {

class ImportActionBar;
class ImportJobPresenter;
class ImportPeriodsPane;
class ImportResultsPane;
class RootWindowContext;
class Session;
class StatCard;
class TranslationsModel;

// The import window: one job of one business at a time, with its results,
// one row per document. Four modes, fixed at construction: the download of
// the business's mail accounts into the download folder and the
// synchronisation of that folder into the store (both opened by the business
// list), the import of JSON files picked on disk and the batch status check
// of a workspace's visible DTEs (both opened by that workspace, into which
// the results are pushed back).
//
// A façade over its parts: the action bar (ImportActionBar, with the period
// selection of ImportPeriodsPane), the results (ImportResultsPane: table,
// downloads tree, console, stat cards and their split) and "Completar"; the
// jobs, their rows and their endings are the presenter's
// (ImportJobPresenter), which runs each job on a worker and holds the stop
// flag, the counts and the business's slot. The window wires them, shows the
// presenter's notices and opens what the row menu asks for. UI thread only,
// except the worker-side entry points marked as such.
class JsonReaderInsertFilesView : public InsertFilesWindow {
    Q_OBJECT
public:
    using Mode = ImportWindowMode;

    static constexpr int WINDOW_WIDTH = 1700;
    static constexpr int WINDOW_HEIGHT = 800;

    static Mode mode_for(const InsertFilesOptions& options);

    JsonReaderInsertFilesView(QWidget* parent, Session& session, InsertFilesOptions options);
    ~JsonReaderInsertFilesView() override;

    // --- What the business list reads
    std::optional<BigInt> business_id() const override;
    bool synchronizer() const override;
    // The window while it is open; nothing once closed.
    QWidget* insert_json_files_modal() const { return window(); }
    Mode mode() const;

    // --- Worker-side entry points (any thread): each reaches the UI thread
    // only while the window exists.
    void run_in_main_thread(std::function<void()> fn) const;
    void log_console(std::string text) const;
    void insert_json_files_onload(DteFileResult result, std::string address, std::string mailbox) const;
    void insert_mh_statuses_onload(std::string status, std::string code, std::string issue_date, std::string detail,
                                   std::string description) const;

    // --- Results table
    void set_table_schema(std::vector<ColumnDef> columns);
    void set_table_schema(const Json& columns);
    void apply_table_schema();
    void treeview_table_configure_tags();
    void _sync_insert_json_files_onload(const DteFileResult& result, const std::string& address,
                                        const std::string& mailbox);
    void _sync_insert_mh_statuses_onload(const std::string& status, const std::string& code,
                                         const std::string& issue_date, const std::string& detail,
                                         const std::string& description);

    // --- Results, counters and the bottom pane
    void toggle_results_view(std::optional<bool> show_summary = std::nullopt);
    void _update_result_labels();
    void _fire_onboarding_event(std::string_view event_name);

    // --- Jobs (UI thread, from the window's controls)
    void download_json_from_email(const std::string& target = {});
    void insert_json_from_synchronizer(const std::string& target = {});
    void insert_json_from_local(const std::string& target = {});
    void check_all_dte_mh_statuses();
    void cancel_process();
    // Closing: the stop flag cleared, the workspace restored after a local
    // import, the window destroyed (posted calls are dropped from here on).
    void exit();
    // Whether a worker of this window still runs (any thread).
    bool worker_running() const;

    // --- Pushing results into the workspace that opened the window
    void _update_dte_view(const DteFileResult& result, const std::string& row_id, bool add_period = true,
                          bool update_table_row = false, const std::string& status = {},
                          const std::string& detail = {});
    bool _should_restore_parent_dte_view() const;
    void _restore_parent_dte_view_after_local_insert();

    // --- Row menu
    void show_menu(const QPoint& global_point);
    void open_file(const std::string& year, const std::string& month, const std::string& generation_code,
                   const std::string& address, const std::string& status, const std::string& path);
    void copy_file_name(const QString& text);
    void copy_error(const QString& text);
    void show_error_explanation(const std::string& result_code);
    void show_current_period_info(const std::string& period);

    // --- Period selection and the downloads tree (mail modes)
    void treeview_filter_emails_downloaded();
    void treeview_filter_set_selected(QTreeWidgetItem* item);
    bool _validate_selected_date_range();
    void _prepare_forced_custom_sync_range(const std::string& target);
    void _on_period_selected();
    PeriodOption period_option() const;
    void set_period_option(PeriodOption option);

    // --- Filters and the split
    void _on_stat_card_click(StatCard* card);
    void _apply_filters(const QString& tag, StatCard* clicked_card = nullptr, bool make_active = false);
    void _restore_original_treeview_order();
    bool _has_active_search_query() const;
    void _ensure_search_view();
    void show_search_overlay();
    void _on_ctrl_f();
    void _set_search_visibility(bool available);
    void _on_search_key_release(int key, bool force_reset = false);
    void _on_search_enter();
    void _on_search_panel_close();
    static double _clamp_top_ratio(double ratio);
    int _get_summary_bottom_min_height() const;
    std::optional<int> _get_target_sash_pixel(double ratio) const;
    void _apply_results_split(std::optional<double> ratio = std::nullopt, bool persist = true, bool force = false);
    void _remember_ratio_from_sash();
    void _set_drag_lock(bool locked);
    void _force_summary_compact_split();
    void _stabilize_initial_results_split();

protected:
    void on_close() override;

private:
    QWidget* onboarding_view_widget() const;
    QWidget* onboarding_root_widget() const;
    void _build_widgets();
    void _connect_panes();
    void _apply_controls(const ImportJobControls& controls);
    void browse_downloads();
    ImportPeriodsPane* periods() const;
    RootWindowContext* _root() const;

    Session& session_;
    std::shared_ptr<TranslationsModel> translation_model_;
    QPointer<QWidget> parent_;
    std::unique_ptr<ImportJobPresenter> presenter_;
    QPointer<QGridLayout> grid_;
    QPointer<ImportActionBar> action_bar_;
    QPointer<ImportResultsPane> results_;
    QPointer<QPushButton> btn_complete_;

    // Its size and place (and the window icon).
    BaseGeometryMixin geometry_;
    // Its empty states, help cards and toasts, and the hints of the onboarding controller.
    OnboardingUIMixin onboarding_;
};

}  // namespace merovan
