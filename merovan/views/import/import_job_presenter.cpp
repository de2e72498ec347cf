#include "merovan/views/import/import_job_presenter.h"

#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <exception>

#include "merovan/controllers/import/import_period_planner.h"
#include "merovan/models/catalogue/translations_model.h"
#include "merovan/models/crypto/security_model.h"
#include "merovan/models/dte/download_folder_model.h"
#include "merovan/models/dte/dte_result_code.h"
#include "merovan/models/dte/dte_status_settings.h"
#include "merovan/session.h"
#include "merovan/utils/base/path_utils.h"
#include "merovan/utils/base/period.h"
#include "merovan/utils/base/text_format_utils.h"
#include "merovan/utils/base/utils_model.h"
#include "merovan/utils/base/worker_registry.h"
#include "merovan/views/widgets/desktop_browser.h"

namespace merovan {

namespace {

namespace fs = std::filesystem;

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

QString masked(const QString& text)
{
    return UtilsModel::obfuscate_email(text);
}

bool ends_with_json(const std::string& name)
{
    return QString::fromStdString(name).endsWith(QStringLiteral(".json"), Qt::CaseInsensitive);
}

// A file name that names nothing but one file of its folder.
bool is_plain_file_name(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos;
}

// Forwards a job's calls and gives the business's slot back at the job's
// end, before the window presents it, so the next job can start at once.
class TicketReleasingSink : public ImportJobSink {
public:
    TicketReleasingSink(ImportJobSink& inner, std::shared_ptr<std::optional<BusinessJobGuard::Ticket>> ticket)
        : inner_(inner), ticket_(std::move(ticket))
    {
    }
    void console(std::string text) override { inner_.console(std::move(text)); }
    void row(ImportResultEvent row) override { inner_.row(std::move(row)); }
    void status_row(StatusResultEvent row) override { inner_.status_row(std::move(row)); }
    void progress(std::optional<int> maximum, std::optional<int> value) override { inner_.progress(maximum, value); }
    void end(JobEnding ending) override
    {
        ticket_->reset();
        inner_.end(ending);
    }

private:
    ImportJobSink& inner_;
    std::shared_ptr<std::optional<BusinessJobGuard::Ticket>> ticket_;
};

}  // namespace

ImportJobPresenter::ImportJobPresenter(QObject* parent, Session& session, std::shared_ptr<TranslationsModel> catalogue,
                                       InsertFilesOptions options, WindowPost post)
    : QObject(parent),
      session_(session),
      catalogue_(std::move(catalogue)),
      options_(std::move(options)),
      mode_(import_window_mode_for(options_)),
      error_handler_(ErrorHandlerModel::configured(catalogue_->lookup(), &DesktopBrowser::open_url))
{
    setObjectName(QStringLiteral("import_job_presenter"));
    const Json* plain = JsonUtils::find(options_.dte_filters, "export_decrypted_downloads");
    planner_ = std::make_shared<const ImportPeriodPlanner>(session_.model_context(), q(options_.download_location),
                                                           options_.emails_data, plain && JsonUtils::is_truthy(*plain));
    results_model_ = new ResultsTableModel(this);
    sink_ =
        BatchedJobSink::make(std::move(post), this, [this](std::vector<JobEvent>& batch) { _apply_job_events(batch); });
}

ImportJobPresenter::~ImportJobPresenter()
{
    // A worker never outlives its window's intent.
    stop_->clear();
}

QString ImportJobPresenter::text(const char* key) const
{
    return catalogue_->text(key);
}

// --- Worker-side entry points ---------------------------------------------------------------

void ImportJobPresenter::log_console(std::string text) const
{
    sink_->console(std::move(text));
}

void ImportJobPresenter::insert_json_files_onload(DteFileResult result, std::string address, std::string mailbox) const
{
    sink_->row({std::move(result), std::move(address), std::move(mailbox)});
}

void ImportJobPresenter::insert_mh_statuses_onload(std::string status, std::string code, std::string issue_date,
                                                   std::string detail, std::string description) const
{
    sink_->status_row(
        {std::move(status), std::move(code), std::move(issue_date), std::move(detail), std::move(description), false});
}

void ImportJobPresenter::flush_job_events()
{
    sink_->flush();
}

void ImportJobPresenter::_apply_job_events(std::vector<JobEvent>& batch)
{
    QString pending;
    std::vector<ImportResultEvent> rows;
    std::vector<StatusResultEvent> statuses;
    std::optional<int> maximum, value;
    auto flush = [&] {
        if (!rows.empty()) {
            insert_import_rows(rows);
            rows.clear();
        }
        if (!statuses.empty()) {
            insert_status_rows(statuses);
            statuses.clear();
        }
        if (maximum || value)
            emit progress_changed(maximum, value);
        maximum.reset();
        value.reset();
        if (!pending.isEmpty()) {
            emit console_text(pending);
            pending.clear();
        }
    };
    for (JobEvent& event : batch) {
        if (auto* c = std::get_if<JobConsoleEvent>(&event)) {
            pending += q(c->text);
        } else if (auto* r = std::get_if<ImportResultEvent>(&event)) {
            if (!statuses.empty())
                flush();
            rows.push_back(std::move(*r));
        } else if (auto* s = std::get_if<StatusResultEvent>(&event)) {
            if (!rows.empty())
                flush();
            // The workspace's row takes the answer even after Cancel; the
            // results row only while the window's flag is set.
            if (s->update_workspace)
                _update_dte_view({}, s->codigo_generacion, false, true, s->status, s->detail);
            statuses.push_back(std::move(*s));
        } else if (auto* p = std::get_if<JobProgressEvent>(&event)) {
            if (p->maximum)
                maximum = p->maximum;
            if (p->value)
                value = p->value;
        } else if (auto* e = std::get_if<JobEndEvent>(&event)) {
            flush();
            _on_job_end(e->ending);
        }
    }
    flush();
}

// --- Result rows ----------------------------------------------------------------------------

ResultsTableRow ImportJobPresenter::_import_row(const DteFileResult& result, const std::string& address) const
{
    ResultsTableRow row;
    std::string code = result.codigo_generacion;
    if (mode_ == Mode::LocalImport && code.empty()) {
        const std::size_t slash = result.file_path.find_last_of('/');
        code = slash == std::string::npos ? result.file_path : result.file_path.substr(slash + 1);
    }
    auto texts = code_texts_.find(result.status);
    if (texts == code_texts_.end()) {
        const ErrorInfo* info = error_handler_.get_error_info(result.status);
        texts = code_texts_
                    .emplace(result.status, std::make_pair(q(error_handler_.get_short_description(result.status)),
                                                           info ? q(info->severity) : QString()))
                    .first;
    }
    row.id = q(code);
    row.tag = texts->second.second;
    const bool ok = result.status == DteResultCode::SUCCESS;
    row.values = {
        q(address),
        q(code),
        q(result.date),
        q(result.contributor),
        q(result.tipo_dte) + QStringLiteral("-dte"),
        texts->second.first,
        result.resumen ? q(result.resumen->to_string()) : QString(),
        ok && result.business_id ? q(result.business_id->to_string()) : QString(),
        q(result.year),
        q(result.month),
        mode_ == Mode::Download ? QString() : q(result.file_path),
        q(result.status),
        q(result.existing_period.value_or(std::string())),
    };
    return row;
}

void ImportJobPresenter::insert_import_rows(const std::vector<ImportResultEvent>& rows)
{
    if (rows.empty() || !results_model_)
        return;
    std::vector<ResultsTableRow> fresh;
    fresh.reserve(rows.size());
    QSet<QString> added;
    QString source;
    for (const ImportResultEvent& event : rows) {
        const DteFileResult& result = event.result;
        try {
            if (mode_ == Mode::LocalImport)
                source = QFileInfo(q(result.file_path)).path();
            else
                source = event.mailbox.empty() ? q(event.address)
                                               : q(event.address) + QStringLiteral("/") + q(event.mailbox);
            ResultsTableRow row = _import_row(result, event.address);
            const bool is_new = !results_model_->contains(row.id) && !added.contains(row.id);
            if (result.status == DteResultCode::SUCCESS) {
                if (is_new) {
                    ++counts_.success;
                    added.insert(row.id);
                    fresh.push_back(row);
                }
                if (options_.update_dte_view) {
                    _update_dte_view(result, row.id.toStdString());
                    if (mode_ == Mode::LocalImport && !result.year.empty() && !result.month.empty()) {
                        const QString month = q(result.month).rightJustified(2, u'0');
                        last_local_period_ = std::make_pair(result.year, month.toStdString());
                        last_local_generation_code_ = row.id.toStdString();
                    }
                }
            } else if (is_new) {
                if (row.tag == QStringLiteral("error"))
                    ++counts_.error;
                else if (row.tag == QStringLiteral("info"))
                    ++counts_.discarded;
                added.insert(row.id);
                fresh.push_back(std::move(row));
            }
        } catch (const std::exception& e) {
            qCWarning(lcInsertFiles).noquote() << "Error updating DTE view with file:" << masked(q(result.file_path))
                                               << masked(QString::fromUtf8(e.what()));
        }
    }
    results_model_->append_rows(std::move(fresh));
    emit rows_added(source);
}

void ImportJobPresenter::insert_status_rows(const std::vector<StatusResultEvent>& rows)
{
    if (rows.empty() || !results_model_ || !stop_->is_set())
        return;
    std::vector<ResultsTableRow> fresh;
    QSet<QString> added;
    for (const StatusResultEvent& event : rows) {
        try {
            ResultsTableRow row;
            row.id = q(event.codigo_generacion);
            row.values = {row.id, q(event.issue_date), q(event.detail), q(event.description)};
            const bool is_new = !results_model_->contains(row.id) && !added.contains(row.id);
            if (DteStatusModel::PROTECTED_MH_STATUSES.contains(event.status)) {
                row.tag = event.status == "adjusted" ? QStringLiteral("warning") : QStringLiteral("success");
                if (is_new)
                    ++counts_.success;
            } else if (DteStatusModel::ERROR_MH_STATUSES.contains(event.status)) {
                row.tag = QStringLiteral("error");
                if (is_new)
                    ++counts_.error;
            }
            if (is_new) {
                added.insert(row.id);
                fresh.push_back(std::move(row));
            }
        } catch (const std::exception& e) {
            qCWarning(lcInsertFiles) << "Error inserting MH status onload:" << e.what();
        }
    }
    results_model_->append_rows(std::move(fresh));
    emit rows_added(std::nullopt);
}

// --- Jobs -----------------------------------------------------------------------------------

ImportJobSettings ImportJobPresenter::_job_settings() const
{
    ImportJobSettings s;
    s.context = session_.model_context();
    const std::shared_ptr<TranslationsModel> catalogue = catalogue_;
    s.texts = [catalogue](std::string_view key) { return catalogue->get_translation(key); };
    s.business_id = options_.business_id;
    s.transaction_type = options_.transaction_type;
    s.download_location = q(options_.download_location);
    s.emails_data = options_.emails_data;
    s.dte_filters = options_.dte_filters;
    s.business_documents = options_.business_documents;
    s.dte_processing = options_.dte_processing.value_or(Json::object());
    s.mail_environment.context = s.context;
    s.mail_environment.oauth_clients = session_.OAUTH2_CLIENTS();
    s.mail_environment.redirect_uri = session_.REDIRECT_URI.toStdString();
    s.status_service = DteStatusSettings::batch();
    return s;
}

bool ImportJobPresenter::download_folder_exists(bool show_error)
{
    if (!options_.download_location.empty() && QFileInfo(q(options_.download_location)).isDir())
        return true;
    if (show_error)
        emit notice(NoticeKind::Error, QStringLiteral("Error"), text("downloads_folder_not_found"));
    return false;
}

std::optional<BusinessJobGuard::Ticket> ImportJobPresenter::_acquire_business_slot(const char* job_key)
{
    std::optional<BusinessJobGuard::Ticket> ticket = BusinessJobGuard::try_acquire(options_.business_id, job_key);
    if (ticket)
        return ticket;
    const std::string running = BusinessJobGuard::running_job(options_.business_id).value_or(job_key);
    emit notice(NoticeKind::Warning, text(BusinessJobGuard::BUSY_TITLE_KEY),
                q(TextFormatUtils::format(catalogue_->get_translation(BusinessJobGuard::BUSY_MESSAGE_KEY),
                                          {{"job", catalogue_->get_translation(running)}})));
    return std::nullopt;
}

void ImportJobPresenter::_common_start()
{
    ImportJobControls controls;
    controls.search = false;
    controls.start = false;
    controls.second = false;
    controls.resync = false;
    controls.complete = false;
    controls.cancel = true;
    emit controls_changed(controls);
    job_running_ = true;
    running_job_mode_ = mode_;
}

void ImportJobPresenter::_start_worker(const char* name, std::function<void(ImportJobRunner&)> job,
                                       std::optional<BusinessJobGuard::Ticket> ticket)
{
    const ImportJobSettings settings = _job_settings();
    auto held = std::make_shared<std::optional<BusinessJobGuard::Ticket>>(std::move(ticket));
    ++*workers_;
    WorkerRegistry::instance().start(
        name,
        [settings, held, job = std::move(job), stop = stop_, sink = sink_, seams = seams_.jobs,
         workers = workers_](std::stop_token program_stop) {
            struct Leave {
                std::shared_ptr<std::atomic<int>> workers;
                std::shared_ptr<std::optional<BusinessJobGuard::Ticket>> held;
                ~Leave()
                {
                    held->reset();
                    --*workers;
                }
            } leave{workers, held};
            // The program's exit stops the job as the window would.
            const std::stop_callback on_exit(program_stop, [stop] { stop->clear(); });
            TicketReleasingSink releasing(*sink, held);
            ImportJobRunner runner(settings, stop, releasing, seams);
            job(runner);
        },
        WorkerRegistry::Kind::LongJob);
}

bool ImportJobPresenter::mail_job_target_ready(Mode mode, const std::string& target, bool node_selected)
{
    if (job_running_ || mode_ != mode)
        return false;
    if (!download_folder_exists(true))
        return false;
    if (target == "selected" && !node_selected) {
        emit notice(NoticeKind::Error, QStringLiteral("Error"), text("select_an_email_or_date_in_treeview"));
        return false;
    }
    return true;
}

void ImportJobPresenter::start_download(MailJobRequest request)
{
    _common_start();
    _start_worker(
        "import-download", [request = std::move(request)](ImportJobRunner& runner) { runner.run_download(request); },
        std::nullopt);
}

void ImportJobPresenter::start_synchronization(MailJobRequest request)
{
    std::optional<BusinessJobGuard::Ticket> ticket = _acquire_business_slot(BusinessJobGuard::JOB_SYNCHRONIZATION);
    if (!ticket)
        return;
    _common_start();
    _start_worker(
        "import-synchronisation",
        [request = std::move(request)](ImportJobRunner& runner) { runner.run_synchronization(request); },
        std::move(ticket));
}

void ImportJobPresenter::insert_json_from_local(const std::string& target)
{
    if (job_running_ || mode_ != Mode::LocalImport)
        return;
    std::vector<fs::path> paths;
    std::vector<fs::path> visited;
    if (target == "directory") {
        const QString folder = seams_.pick_folder ? seams_.pick_folder() : QString();
        if (folder.isEmpty())
            return;
        ImportJobRunner::FolderWalk walk =
            ImportJobRunner::get_dtes_from_directory(PathUtils::from_qstring(folder), DIRECTORY_MAX_DEPTH, stop_.get());
        if (walk.deeper_found)
            emit notice(NoticeKind::Warning, text("warning"),
                        q(TextFormatUtils::format(catalogue_->get_translation("depth_limit_warning"),
                                                  {{"max_depth", std::to_string(DIRECTORY_MAX_DEPTH)}})));
        if (walk.paths.empty())
            return;
        paths = std::move(walk.paths);
        visited = std::move(walk.visited);
    } else {
        const QStringList files = seams_.pick_files ? seams_.pick_files() : QStringList();
        if (files.isEmpty())
            return;
        for (const QString& f : files)
            paths.push_back(PathUtils::from_qstring(f));
    }
    std::optional<BusinessJobGuard::Ticket> ticket = _acquire_business_slot(BusinessJobGuard::JOB_LOCAL_IMPORT);
    if (!ticket)
        return;
    _common_start();
    _start_worker(
        "import-local",
        [paths = std::move(paths), visited = std::move(visited)](ImportJobRunner& runner) {
            runner.run_local_import(paths, visited);
        },
        std::move(ticket));
}

void ImportJobPresenter::check_all_dte_mh_statuses()
{
    if (job_running_ || mode_ != Mode::StatusCheck)
        return;
    std::optional<BusinessJobGuard::Ticket> ticket = _acquire_business_slot(BusinessJobGuard::JOB_STATUS_CHECK);
    if (!ticket)
        return;
    _common_start();
    _start_worker(
        "import-status-check",
        [rows = options_.from_check_all_dte_mh_statuses.value_or(std::vector<DteTableRow>())](ImportJobRunner& runner) {
            runner.run_status_check(rows);
        },
        std::move(ticket));
}

void ImportJobPresenter::cancel_process()
{
    stop_->clear();
}

void ImportJobPresenter::_sound(std::string_view kind)
{
    if (seams_.play_sound)
        seams_.play_sound(kind);
}

void ImportJobPresenter::_end_step_summary_or_nothing_found()
{
    if (counts_.total() != 0) {
        emit summary_requested();
        return;
    }
    emit console_text(text("no_json_files_found") + QStringLiteral("\n"));
}

void ImportJobPresenter::_on_job_end(JobEnding ending)
{
    job_running_ = false;
    // A download writes account, year and month folders: the tree lists them.
    if (running_job_mode_ == Mode::Download)
        emit downloads_written();
    if (ending == JobEnding::Failed)
        return;  // the window keeps its controls as they are
    // Results come in batch order, so the last index need not be the highest:
    // a finished job shows a full bar.
    if (ending == JobEnding::Completed)
        emit progress_completed();
    ImportJobControls controls;
    switch (running_job_mode_) {
        case Mode::Download:
            if (ending == JobEnding::Cancelled) {
                _sound("error");
                return;
            }
            // A window downloads once.
            controls.cancel = false;
            controls.start = false;
            controls.second = false;
            controls.resync = false;
            controls.complete = true;
            emit controls_changed(controls);
            if (ending == JobEnding::Fatal) {
                stop_->clear();
                _sound("error");
                return;
            }
            _end_step_summary_or_nothing_found();
            _sound("success");
            emit raise_requested();
            emit onboarding_event("download_complete");
            return;
        case Mode::Synchronization:
            if (ending != JobEnding::Completed)
                return;
            _end_step_summary_or_nothing_found();
            controls.complete = true;
            controls.cancel = false;
            controls.second = true;
            emit controls_changed(controls);
            _sound("success");
            emit raise_requested();
            emit onboarding_event("sync_complete");
            return;
        case Mode::LocalImport:
            if (ending == JobEnding::Cancelled) {
                controls.start = true;
                controls.second = true;
                controls.complete = true;
                emit controls_changed(controls);
                return;
            }
            emit summary_requested();
            controls.cancel = false;
            controls.second = true;
            emit controls_changed(controls);
            _restore_parent_dte_view_after_local_insert();
            _sound("success");
            emit raise_requested();
            emit onboarding_event("local_insert");
            return;
        case Mode::StatusCheck:
            if (ending != JobEnding::Completed)
                return;
            if (counts_.total() != 0)
                emit summary_requested();
            controls.cancel = false;
            controls.complete = true;
            emit controls_changed(controls);
            _sound("success");
            emit raise_requested();
            emit onboarding_event("mh_check_complete");
            return;
    }
}

// --- The workspace ---------------------------------------------------------------------------

void ImportJobPresenter::_update_dte_view(const DteFileResult& result, const std::string& row_id, bool add_period,
                                          bool update_table_row, const std::string& status, const std::string& detail)
{
    // The workspace that opened this window, and only while it is open.
    DteWorkspaceWindow* workspace = options_.workspace.data();
    if (!options_.update_dte_view || !workspace || !workspace->window_exists())
        return;
    try {
        if (add_period) {
            const std::string date = result.fecha_emision.value_or(std::string());
            const std::optional<Period> period = Period::from_issue_date(date);
            if (!period) {
                qCWarning(lcInsertFiles).noquote()
                    << "A result without a readable issue date adds no period:" << q(row_id);
            } else if (!workspace->treeview_path_has_period(period->year(), period->month())) {
                workspace->treeview_path_set(period->year(), period->month());
            }
        }
        if (update_table_row)
            workspace->treeview_json_table_update_items(row_id, status, detail);
    } catch (const std::exception& e) {
        qCWarning(lcInsertFiles).noquote()
            << "The workspace could not be updated:" << masked(QString::fromUtf8(e.what()));
    }
}

bool ImportJobPresenter::_should_restore_parent_dte_view() const
{
    return options_.update_dte_view && mode_ == Mode::LocalImport;
}

void ImportJobPresenter::_restore_parent_dte_view_after_local_insert()
{
    if (!_should_restore_parent_dte_view())
        return;
    DteWorkspaceWindow* workspace = options_.workspace.data();
    if (!workspace || !workspace->window_exists())
        return;
    try {
        workspace->restore_after_local_insert(last_local_period_, last_local_generation_code_);
    } catch (const std::exception& e) {
        qCWarning(lcInsertFiles).noquote()
            << "Error restoring parent DTE table state after local insert:" << masked(QString::fromUtf8(e.what()));
    }
}

// --- A result's file -------------------------------------------------------------------------

std::optional<ImportJobPresenter::ResultFile> ImportJobPresenter::result_file(
    const std::string& year, const std::string& month, const std::string& generation_code, const std::string& address,
    const std::string& status, const std::string& path) const
{
    fs::path file;
    if (!address.empty() && path.empty()) {
        // A download: the file lies in the account's month folder, or under
        // ERRORS/<code> of it. Every part is checked before it names a path.
        Result<std::map<std::string, std::string>> listed = planner_->get_emails_dict();
        if (!listed)  // no key: the enciphered account folders cannot be read
            qCWarning(lcInsertFiles).noquote()
                << "The downloaded accounts cannot be listed:" << QString::fromStdString(listed.message());
        const std::map<std::string, std::string> folders = std::move(listed).value_or({});
        const auto folder = folders.find(address);
        const std::optional<Period> period = Period::from_year_month(year, month);
        std::string name = generation_code;
        if (!ends_with_json(name))
            name += ".json";
        if (folder != folders.end() && period && is_plain_file_name(name) && is_plain_file_name(folder->second)) {
            const QString month_folder =
                DownloadFolderModel::month_folder(planner_->folder_path(folder->second), *period);
            if (status == DteResultCode::SUCCESS || status == DteResultCode::ERROR_CATEGORIZE_DOCUMENT) {
                file = PathUtils::from_qstring(month_folder) / name;
            } else if (const auto errors = DownloadFolderModel::error_folder(month_folder, status)) {
                file = PathUtils::from_qstring(*errors) / name;
            }
        }
    } else {
        file = fs::path(path);
    }
    std::error_code ec;
    if (file.empty() || !fs::is_regular_file(file, ec))
        return std::nullopt;
    const SecurityModel security(session_.model_context().keys());
    // The file road logs its own failures and gives nothing.
    return ResultFile{file, security.decrypt_file(file).value_or(std::nullopt)};
}

}  // namespace merovan
