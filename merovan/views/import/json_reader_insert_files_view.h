#pragma once

#include <QDate>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "merovan/controllers/import/import_job_runner.h"
#include "merovan/controllers/import/import_period_planner.h"
#include "merovan/controllers/import/job_stop_flag.h"
#include "merovan/models/dte/error_handler_model.h"
#include "merovan/models/import/business_job_guard.h"
#include "merovan/views/import/batched_job_sink.h"
#include "merovan/views/import/results_table_model.h"
#include "merovan/views/import/table_schema.h"
#include "merovan/views/widgets/base_geometry_mixin.h"
#include "merovan/views/widgets/insert_files_options.h"
#include "merovan/views/widgets/insert_files_window.h"
#include "merovan/views/widgets/json_reader_search_view.h"
#include "merovan/views/widgets/onboarding_ui_mixin.h"

class QAction;
class QComboBox;
class QFrame;
class QGridLayout;
class QLabel;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeView;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;
class QWidget;

namespace merovan {

class EnhancedDateEntry;
class EnhancedPanedwindow;
class JsonReaderSearchView;
class ResultsTableModel;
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
// The jobs run on a worker each (ImportJobRunner); the window is the view
// over them: it starts them, shows what their sink delivers (batched per
// frame), and presents their ending. Its stop flag (`modal_open`) is shared
// with the worker and cleared by Cancel, by closing and by the destructor.
// A job that writes the business's store (synchronisation, local import,
// status check) holds the business's slot (BusinessJobGuard) while its
// worker runs; a second one is refused with a message. UI thread only,
// except the worker-side entry points marked as such.
class JsonReaderInsertFilesView : public InsertFilesWindow, public BaseGeometryMixin, public OnboardingUIMixin {
    Q_OBJECT
public:
    enum class Mode { Download, Synchronization, LocalImport, StatusCheck };

    static constexpr int WINDOW_WIDTH = 1700;
    static constexpr int WINDOW_HEIGHT = 800;
    static constexpr int SEARCH_DEBOUNCE_MS = 300;
    static constexpr double DEFAULT_SPLIT_RATIO = 0.45;
    static constexpr double MIN_SPLIT_RATIO = 0.1;
    static constexpr double MAX_SPLIT_RATIO = 0.9;
    static constexpr int TOP_PANE_MIN_HEIGHT = 140;
    static constexpr int CONSOLE_BOTTOM_MIN_HEIGHT = 100;
    static constexpr int SPLIT_MAX_RETRIES = 40;
    static constexpr int SPLIT_RETRY_MS = 40;
    static constexpr int SUMMARY_COMPACT_DELAY_MS = 80;
    static constexpr int SPLIT_SETTLE_MS = 120;
    static constexpr int TREEVIEW_FILTER_MAX_WIDTH = 420;
    static constexpr int DIRECTORY_MAX_DEPTH = 5;

    static Mode mode_for(const InsertFilesOptions& options);

    JsonReaderInsertFilesView(QWidget* parent, Session& session, InsertFilesOptions options);
    ~JsonReaderInsertFilesView() override;

    // --- What the business list reads
    std::optional<BigInt> business_id() const override { return options_.business_id; }
    bool synchronizer() const override { return options_.synchronizer; }
    // The window while it is open; nothing once closed.
    QWidget* insert_json_files_modal() const { return window(); }
    Mode mode() const { return mode_; }
    const InsertFilesOptions& options() const { return options_; }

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
    const TableSchema& table_schema() const { return table_schema_; }
    void treeview_table_configure_tags();
    void _sync_insert_json_files_onload(const DteFileResult& result, const std::string& address,
                                        const std::string& mailbox);
    void _sync_insert_mh_statuses_onload(const std::string& status, const std::string& code,
                                         const std::string& issue_date, const std::string& detail,
                                         const std::string& description);
    // Several rows at once: one insertion, one update of the cards.
    void _sync_insert_json_files_batch(const std::vector<ImportResultEvent>& rows);
    void _sync_insert_mh_statuses_batch(const std::vector<StatusResultEvent>& rows);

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
    bool worker_running() const { return workers_->load() > 0; }
    // Applies what the workers have queued so far (tests).
    void flush_job_events();
    // The batches of worker calls applied so far (each one posted call).
    std::size_t job_event_batches() const { return sink_ ? sink_->batches() : 0; }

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
    void browse_downloads();

    // --- Period selection and the downloads tree
    void treeview_filter_emails_downloaded();
    void treeview_filter_set_selected(QTreeWidgetItem* item);
    bool _validate_selected_date_range();
    void _prepare_forced_custom_sync_range(const std::string& target);
    void _on_period_selected();
    PeriodOption period_option() const;
    void set_period_option(PeriodOption option);
    const ImportPeriodPlanner& planner() const { return *planner_; }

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

    // --- State (UI thread unless said otherwise)
    Session& session;
    std::shared_ptr<TranslationsModel> translation_model;
    std::shared_ptr<JobStopFlag> modal_open;  // shared with the workers
    int success = 0;
    int error = 0;
    int discarded = 0;
    std::optional<std::pair<std::string, std::string>> last_local_period;  // (year, "MM")
    std::string last_local_generation_code;
    std::optional<DownloadTreeSelection> item_treeview_email_selected;
    PeriodRange selected_dates;
    QDate default_start_date;
    QDate default_end_date;
    bool search_available = false;
    QString active_tag;
    QPointer<StatCard> active_card;
    // The split.
    double current_ratio = DEFAULT_SPLIT_RATIO;
    double console_ratio = DEFAULT_SPLIT_RATIO;
    bool summary_layout = false;
    bool drag_locked = false;
    bool internal_split_update = false;
    bool split_retry_pending = false;
    int split_retries = 0;

    // --- Seams for tests: sounds, the file and folder pickers, the job streams.
    std::function<void(std::string_view kind)> play_sound;
    std::function<QStringList()> pick_files;
    std::function<QString()> pick_folder;
    ImportJobRunner::Seams job_seams;

    // --- Widgets
    QPointer<QGridLayout> grid;
    QPointer<QMenuBar> menu_bar;
    QPointer<QMenu> options_menu;
    QPointer<QAction> options_entry_0;
    QPointer<QAction> browse_downloads_action;
    QPointer<QFrame> action_bar;
    QPointer<QPushButton> btn_start;
    QPointer<QPushButton> btn_second;
    QPointer<QPushButton> btn_search;
    QPointer<QLabel> lbl_source;
    QPointer<QFrame> filter_frame;
    QPointer<QComboBox> period_combo;
    QPointer<QLabel> lbl_from;
    QPointer<QLabel> lbl_to;
    QPointer<EnhancedDateEntry> start_date_entry;
    QPointer<EnhancedDateEntry> end_date_entry;
    QPointer<EnhancedPanedwindow> results_pane;
    QPointer<QFrame> table_frame;
    QPointer<QTreeWidget> downloads_tree;
    QPointer<QTreeView> results_table;
    QPointer<ResultsTableModel> results_model;
    QPointer<QFrame> bottom_pane;
    QPointer<QFrame> header_bar;
    QPointer<QProgressBar> progress_bar;
    QPointer<QPushButton> btn_toggle;
    QPointer<QPushButton> btn_cancel;
    QPointer<QFrame> cards_row;
    QPointer<StatCard> card_success;
    QPointer<StatCard> card_error;
    QPointer<StatCard> card_discarded;
    QPointer<StatCard> card_total;
    QPointer<QPlainTextEdit> console;
    QPointer<QPushButton> btn_complete;
    QPointer<QMenu> row_menu;
    QPointer<JsonReaderSearchView> search_view;  // a child of the table frame
    QPointer<QTimer> search_timer;

protected:
    void on_close() override;
    QWidget* onboarding_view_widget() const override;
    QWidget* onboarding_root_widget() const override;

private:
    // Events of the window's widgets (pane, sash, table, tree), through a
    // filter object of their own: the window object's own filter serves its
    // close box.
    bool _filter_event(QObject* watched, QEvent* event);
    void _build_widgets();
    void _build_action_bar();
    QString _start_button_text() const;
    QFrame* _build_action_buttons();
    void _build_options_menu();
    void _build_period_filter();
    void _build_results_area();
    void _build_tables();
    void _build_header_bar(QVBoxLayout* bottom);
    void _build_stat_cards(QVBoxLayout* bottom);
    void _apply_period_defaults(const ImportPeriodPlanner::FilterDefaults& defaults);
    void _show_date_fields(bool shown);
    void _fit_table_columns();
    void _common_start();
    bool _download_folder_exists(bool show_error);
    // Whether a mail job of the mode may start on the target: no job running,
    // the window in that mode, the download folder there, and an e-mail or
    // date chosen when the target is "selected" (else the user is told).
    bool _mail_job_target_ready(Mode mode, const std::string& target);
    MailJobRequest _mail_job_request(const std::string& target) const;
    // Takes the business's slot for a store-writing job, or tells the user why not.
    std::optional<BusinessJobGuard::Ticket> _acquire_business_slot(const char* job_key);
    void _start_worker(const char* name, std::function<void(ImportJobRunner&)> job,
                       std::optional<BusinessJobGuard::Ticket> ticket);
    ImportJobSettings _job_settings() const;
    void _apply_job_events(std::vector<JobEvent>& batch);
    void _on_job_end(JobEnding ending);
    void _end_step_summary_or_nothing_found();
    void _sound(std::string_view kind);
    void _flush_console(QString& pending);
    ResultsTableRow _import_row(const DteFileResult& result, const std::string& address, QString* source) const;
    std::map<QString, std::pair<QColor, QColor>> _tag_colors() const;
    RootWindowContext* _root() const;

    InsertFilesOptions options_;
    Mode mode_;
    TableSchema table_schema_;
    ErrorHandlerModel error_handler_;
    std::unique_ptr<ImportPeriodPlanner> planner_;
    std::shared_ptr<BatchedJobSink> sink_;
    std::shared_ptr<std::atomic<int>> workers_ = std::make_shared<std::atomic<int>>(0);
    bool job_running_ = false;
    Mode running_job_mode_ = Mode::Download;
    QPointer<QWidget> parent_;
    QObject* widget_events_ = nullptr;
    // Result code -> (short description, severity), looked up once each.
    mutable std::map<std::string, std::pair<QString, QString>, std::less<>> code_texts_;
};

}  // namespace merovan
