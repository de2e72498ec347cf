#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "merovan/controllers/import/import_job_runner.h"
#include "merovan/controllers/import/job_stop_flag.h"
#include "merovan/models/crypto/encryption_handler.h"
#include "merovan/models/dte/error_handler_model.h"
#include "merovan/models/import/business_job_guard.h"
#include "merovan/views/import/batched_job_sink.h"
#include "merovan/views/import/import_window_types.h"
#include "merovan/views/import/results_table_model.h"
#include "merovan/views/widgets/window_post.h"

namespace merovan {

class ImportPeriodPlanner;
class Session;
class TranslationsModel;

// The import window's jobs, without widgets: it checks whether a job may
// start, holds the business's slot for the jobs that write the store, runs
// the job on a worker (ImportJobRunner) that reports through a batching sink,
// turns what the worker reports into result rows and counts, pushes results
// into the workspace that opened the window, and decides what the end of a
// job shows. The window applies what it announces (controls, console text,
// progress, the summary) and shows its notices.
//
// The stop flag is shared with the workers: cleared by Cancel, by closing,
// at the fatal end of a download and by the destructor, never set again.
// UI thread only, except the worker-side entry points marked as such.
class ImportJobPresenter : public QObject {
    Q_OBJECT
public:
    using Mode = ImportWindowMode;
    static constexpr int DIRECTORY_MAX_DEPTH = 5;
    enum class NoticeKind { Error, Warning, Info };

    // What tests replace: the sounds, the file and folder pickers, the job streams.
    struct Seams {
        std::function<void(std::string_view kind)> play_sound;
        std::function<QStringList()> pick_files;
        std::function<QString()> pick_folder;
        ImportJobRunner::Seams jobs;
    };

    // A result's file as the row menu opens it: its path, and its
    // deciphered content (nothing for a plain file).
    struct ResultFile {
        std::filesystem::path path;
        std::optional<Bytes> content;
    };

    // The options as the window normalised them; `post` reaches the UI
    // thread while the window is open.
    ImportJobPresenter(QObject* parent, Session& session, std::shared_ptr<TranslationsModel> catalogue,
                       InsertFilesOptions options, WindowPost post);
    ~ImportJobPresenter() override;

    Mode mode() const { return mode_; }
    const InsertFilesOptions& options() const { return options_; }
    std::shared_ptr<const ImportPeriodPlanner> planner() const { return planner_; }
    ResultsTableModel* results_model() const { return results_model_; }
    ImportJobCounts counts() const { return counts_; }
    const std::shared_ptr<JobStopFlag>& stop_flag() const { return stop_; }
    Seams& seams() { return seams_; }
    const ErrorInfo* error_info(const std::string& code) const { return error_handler_.get_error_info(code); }

    // --- Worker-side entry points (any thread): each reaches the UI
    // thread only while the window is open.
    void log_console(std::string text) const;
    void insert_json_files_onload(DteFileResult result, std::string address, std::string mailbox) const;
    void insert_mh_statuses_onload(std::string status, std::string code, std::string issue_date, std::string detail,
                                   std::string description) const;
    // Whether a worker of this window still runs (any thread).
    bool worker_running() const { return workers_->load() > 0; }
    // Applies what the workers have queued so far (tests, benchmarks).
    void flush_job_events();
    // The batches of worker calls applied so far (each one posted call).
    std::size_t job_event_batches() const { return sink_ ? sink_->batches() : 0; }

    // --- Result rows (several at once: one insertion, one update of the cards)
    void insert_import_rows(const std::vector<ImportResultEvent>& rows);
    void insert_status_rows(const std::vector<StatusResultEvent>& rows);

    // --- Jobs (UI thread). A refused start tells the user why, through notice().
    // Whether a mail job of the mode may start on the target: no job
    // running, the window in that mode, the download folder there, and a
    // node of the downloads tree chosen when the target is "selected".
    bool mail_job_target_ready(Mode mode, const std::string& target, bool node_selected);
    void start_download(MailJobRequest request);
    void start_synchronization(MailJobRequest request);
    // The file pick, or the folder pick and walk for the target "directory".
    void insert_json_from_local(const std::string& target);
    void check_all_dte_mh_statuses();
    void cancel_process();
    bool download_folder_exists(bool show_error);

    // --- The workspace that opened the window
    void _update_dte_view(const DteFileResult& result, const std::string& row_id, bool add_period = true,
                          bool update_table_row = false, const std::string& status = {},
                          const std::string& detail = {});
    bool _should_restore_parent_dte_view() const;
    void _restore_parent_dte_view_after_local_insert();

    // The file of a result row, or nothing when it is not there.
    std::optional<ResultFile> result_file(const std::string& year, const std::string& month,
                                          const std::string& generation_code, const std::string& address,
                                          const std::string& status, const std::string& path) const;

signals:
    void controls_changed(const ImportJobControls& controls);
    void console_text(const QString& text);
    void progress_changed(std::optional<int> maximum, std::optional<int> value);
    // A finished job shows a full bar (results come in batch order).
    void progress_completed();
    // Rows went into the model; `source` names where the latest came from.
    void rows_added(const std::optional<QString>& source);
    void summary_requested();
    void downloads_written();
    void raise_requested();
    void onboarding_event(const std::string& name);
    void notice(NoticeKind kind, const QString& title, const QString& text);

private:
    std::optional<BusinessJobGuard::Ticket> _acquire_business_slot(const char* job_key);
    void _common_start();
    void _start_worker(const char* name, std::function<void(ImportJobRunner&)> job,
                       std::optional<BusinessJobGuard::Ticket> ticket);
    ImportJobSettings _job_settings() const;
    void _apply_job_events(std::vector<JobEvent>& batch);
    void _on_job_end(JobEnding ending);
    void _end_step_summary_or_nothing_found();
    void _sound(std::string_view kind);
    ResultsTableRow _import_row(const DteFileResult& result, const std::string& address) const;
    QString text(const char* key) const;

    Session& session_;
    std::shared_ptr<TranslationsModel> catalogue_;
    InsertFilesOptions options_;
    Mode mode_;
    std::shared_ptr<JobStopFlag> stop_ = JobStopFlag::make();
    ErrorHandlerModel error_handler_;
    std::shared_ptr<const ImportPeriodPlanner> planner_;
    QPointer<ResultsTableModel> results_model_;
    std::shared_ptr<BatchedJobSink> sink_;
    std::shared_ptr<std::atomic<int>> workers_ = std::make_shared<std::atomic<int>>(0);
    Seams seams_;
    ImportJobCounts counts_;
    bool job_running_ = false;
    Mode running_job_mode_ = Mode::Download;
    // The last successful local import: its period (year, "MM") and generation code.
    std::optional<std::pair<std::string, std::string>> last_local_period_;
    std::string last_local_generation_code_;
    // Result code -> (short description, severity), looked up once each.
    mutable std::map<std::string, std::pair<QString, QString>, std::less<>> code_texts_;
};

}  // namespace merovan
