/*
 * Looks for a newer release of the program, once a day at start-up and on request, and hands a
 * found one to a separate updater process. Both checks go through query_release, compare the
 * release's version with the local one, put the serialised release into context_.pending_update
 * and then call _launch_updater_process, which reads it back for the updater's environment, so the
 * set must come before the launch. Network, daily marker, process start and platform facts reach
 * the class through Context, so a caller can replace them. A free function at the end swaps a
 * staged updater executable into place.
 */
#include "merovan/controllers/app/update_controller.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>

#if defined(Q_OS_WIN)
#include <windows.h>
#endif

#include "merovan/utils/base/app_version.h"
#include "merovan/utils/base/path_hiding_formatter.h"
#include "merovan/utils/platform/env_utils.h"
#include "merovan/utils/platform/platform_paths.h"
#include "merovan/utils/app/tessarin_manager.h"
#include "merovan/utils/base/text_format_utils.h"
#include "merovan/utils/base/utils_model.h"
#include "merovan/utils/app/version_file_manager.h"
#include "merovan/utils/base/version_utils.h"
#include "merovan/utils/base/worker_registry.h"
#include "merovan/utils/base/qt_text_utils.h"

namespace merovan {

namespace {

Q_LOGGING_CATEGORY(lc, "update_controller")

constexpr auto q = &QtTextUtils::from_utf8;

}  // namespace

// The function members are asked again at each use, while packaged, os, the folders and the pid
// are read once here and stay fixed for the life of the Context.
UpdateController::Context UpdateController::Context::defaults(const QString& data_path, PendingUpdate pending_update)
{
    Context c;
    c.fetch_release = [](const std::string& name, bool production) {
        return TessarinManager::fetch_latest_release_info(name, production);
    };
    c.has_internet = [] { return UtilsModel::has_internet_connection(); };
    c.is_dev = [] { return EnvUtils::is_dev_environment(); };
    c.long_jobs_running = [] { return WorkerRegistry::instance().long_jobs_running(); };
    // Over the cache folder and today's local date.
    c.make_marker = [cache = QDir(data_path).filePath(QStringLiteral("cache"))] {
        return DailyCheckMarker(SecurityModel(), cache);
    };
    c.start_process = &UpdateController::start_detached;
    // Read at launch time, so the updater inherits the environment as it is then, not as it was
    // when the Context was built.
    c.base_environment = [] { return QProcessEnvironment::systemEnvironment(); };
    c.packaged = PlatformPaths::is_packaged();
    c.os = PlatformConfigManager::current_os();
    c.program_folder = PlatformPaths::executable_dir();
    c.project_folder = PlatformPaths::get_base_path();
    c.data_path = data_path;
    c.pending_update = std::move(pending_update);
    c.pid = QCoreApplication::applicationPid();
    return c;
}

UpdateController::UpdateController(Context context, std::shared_ptr<const TranslationsModel> translations)
    : context_(std::move(context)), translations_(std::move(translations))
{
}

// Without a translations model the key itself is the text, so a message is shown even when no
// catalogue was handed in.
QString UpdateController::text(const char* key) const
{
    return translations_ ? translations_->text(key, std::nullopt) : QString::fromUtf8(key);
}

// Development runs ask for the non-production release; everything else asks for production.
bool UpdateController::use_production() const
{
    return !context_.is_dev();
}

ReleaseQueryResult UpdateController::query_release() const
{
    ReleaseQueryResult answer = context_.fetch_release(RELEASE_CHANNEL, use_production());
    if (answer.release) {
        // Serialised with Form::Store, the same form that both checks put into pending_update, so
        // the size measured here is the size handed over. A record of exactly 32000 bytes passes,
        // one of 32001 is refused.
        const std::size_t size = JsonUtils::dump(*answer.release, JsonUtils::Form::Store).size();
        if (size > MAX_UPDATE_PAYLOAD) {
            qCWarning(lc).noquote() << QStringLiteral("Release record refused: %1 bytes, more than the %2 the updater can be handed")
                                           .arg(size)
                                           .arg(MAX_UPDATE_PAYLOAD);
            // Answered as a failed query, so both callers take their error path and neither stores
            // nor launches anything.
            return ReleaseQueryResult::failure("error_update_remote_version_not_found", "server");
        }
    }
    return answer;
}

bool UpdateController::_is_remote_version_newer(const std::string& remote, const std::string& local) const
{
    return VersionUtils::is_strictly_newer(remote, local);
}

// A missing or empty key becomes the general "unexpected" key. The kind is added only when
// include_kind is set and the kind is not empty, so a kind of "server" ends the message with "
// (server)".
QString UpdateController::_get_update_error_text(const std::optional<std::string>& error_key,
                                                 const std::optional<std::string>& error_kind, bool include_kind) const
{
    const std::string key = (error_key && !error_key->empty()) ? *error_key : "error_unexpected_check_updates";
    QString message;
    // This text is built while another failure is being reported; a lookup that throws must not
    // replace that failure, so the raw key is shown instead.
    try {
        message = translations_ ? translations_->text(key, std::nullopt) : q(key);
    } catch (...) {
        message = q(key);
    }
    if (include_kind && error_kind && !error_kind->empty())
        message += QStringLiteral(" (") + q(*error_kind) + QStringLiteral(")");
    return message;
}

std::string UpdateController::_get_local_version() const
{
    return VersionFileManager::get_local_version(context_.data_path);
}

std::string UpdateController::release_version(const nlohmann::ordered_json& release)
{
    // The "0.0.0" placeholder lets a malformed record run through the normal comparison instead of
    // throwing from at().
    if (!release.is_object() || !release.contains("version"))
        return "0.0.0";
    const auto& version = release.at("version");
    // A version that is not a string is turned into its JSON text: the number 3 becomes "3".
    return version.is_string() ? version.get<std::string>() : version.dump();
}

// Runs at most one query a day and reports through the returned outcome: UpdaterStarted when the
// updater runs, Warning when the service gave no release, Done for everything else, including an
// exception. Errors of the query and the launch are caught here, so they do not stop the start-up;
// host may be null.
UpdateController::BootResult UpdateController::run_boot_update_check(const std::function<void(const QString&)>& status,
                                                                     UpdateHost* host)
{
    status(text("checking_updates"));
    const DailyCheckMarker marker = context_.make_marker();
    // Leaves with the default Done before any request is made, and without marking the day again.
    if (!marker.should_check_today(DAILY_CHECK_KEY))
        return {};

    BootResult result;
    try {
        const ReleaseQueryResult answer = query_release();
        if (answer.release) {
            const std::string remote = release_version(*answer.release);
            const std::string local = _get_local_version();
            qCInfo(lc).noquote() << q("Boot update check: remote_version=" + remote + " local_version=" + local);
            if (_is_remote_version_newer(remote, local)) {
                status(q(TextFormatUtils::format(text("update_found_starting").toStdString(), {{"version", remote}})));
                // Must come before the launch, which reads the record back through
                // pending_update.get().
                context_.pending_update.set(JsonUtils::dump(*answer.release, JsonUtils::Form::Store));
                // With show_dialog_errors false a failed launch opens no dialog; the outcome then
                // stays Done and the start-up continues as if no update existed.
                if (_launch_updater_process(false, false, host))
                    result.outcome = BootOutcome::UpdaterStarted;
            }
        } else {
            // The status line gets the message without its kind; the warning kept in the result
            // carries it.
            status(_get_update_error_text(answer.error_key));
            qCWarning(lc).noquote() << q(
                "Update check returned no release data (error_type=" + answer.error_kind.value_or("None") +
                ", error_msg=" + answer.error_key.value_or("None") + ")");
            result.outcome = BootOutcome::Warning;
            result.warning = _get_update_error_text(answer.error_key, answer.error_kind, true);
        }
    } catch (const std::exception& e) {
        qCCritical(lc).noquote() << q(
            PathHidingFormatter::with_trace("Silent error checking for updates: " + std::string(e.what()), e));
        // Drops a half-filled result, so a caught exception counts as Done and not as a warning.
        result = {};
    }
    // Once a day, whatever came of it: a failing service is not asked again at every start.
    marker.mark_checked_today(DAILY_CHECK_KEY);
    return result;
}

// Each way out before the launch tells the user why, except a "no" to the question. The check, the
// query and the question run on the calling thread; only the launch is passed to the UI thread.
void UpdateController::run_manual_update_check(const std::shared_ptr<UpdateHost>& host, std::stop_token stop)
{
    const QString title = text("updates_title");
    // Tested before any network work, since an update would close the program under the running
    // job.
    if (context_.long_jobs_running()) {
        host->show_information(title, text("update_not_allowed_during_operation"));
        return;
    }
    try {
        if (!context_.has_internet()) {
            host->show_error(QStringLiteral("Error"), QString::fromUtf8(NO_INTERNET_TEXT));
            return;
        }
        const ReleaseQueryResult answer = query_release();
        if (!answer.release) {
            host->show_error(title, _get_update_error_text(answer.error_key, answer.error_kind, true));
            return;
        }
        const std::string remote = release_version(*answer.release);
        const std::string local = _get_local_version();
        qCInfo(lc).noquote() << q("Manual update check: remote_version=" + remote + " local_version=" + local);
        if (!_is_remote_version_newer(remote, local)) {
            host->show_information(title, q(TextFormatUtils::format(UP_TO_DATE_TEXT, {{"local_version", local}})));
            return;
        }
        // Stored before the question, so the record is ready when the launch runs later on the UI
        // thread; a "no" leaves it stored without starting anything.
        context_.pending_update.set(JsonUtils::dump(*answer.release, JsonUtils::Form::Store));
        // Waits for the answer and also returns false once stop is requested, so a closing program
        // does not hang on this dialog.
        if (!host->ask_question(title, QString::fromUtf8(QUESTION_TEXT), stop))
            return;
        // The launch runs on the UI thread; the controller and the host stay alive until it ran.
        auto self = std::make_shared<UpdateController>(*this);
        // Everything the closure needs is captured by value: the two shared pointers keep
        // controller and host alive, and title is a copy, because this function may have returned
        // by then.
        host->run_on_ui([self, host, title] {
            // A job may have started while the question was open.
            if (self->context_.long_jobs_running()) {
                host->show_information(title, self->text("update_not_allowed_during_operation"));
                return;
            }
            // The host leaves only after a successful start; after a failure the dialog has been
            // shown and the program stays open.
            if (self->_launch_updater_process(true, true, host.get()))
                host->leave_for_updater();
        });
    } catch (const std::exception& e) {
        // The log gets the trace, the user only the general message with the kind "server".
        qCCritical(lc).noquote() << q(
            PathHidingFormatter::with_trace("Error checking pre-update: " + std::string(e.what()), e));
        host->show_error(title, _get_update_error_text("error_unexpected_check_updates", "server", true));
    }
}

// For the folder /opt/app this gives /opt/app/updater on Linux and for an unpackaged macOS run,
// and /opt/app/updater.app/Contents/MacOS/updater for a packaged macOS build. The path is only
// composed; the launch checks that the file exists.
QString UpdateController::updater_path(bool packaged, PlatformConfigManager::Os os, const QString& program_folder)
{
    using Os = PlatformConfigManager::Os;
    const QDir folder(program_folder);
    // Only a packaged macOS build keeps the updater in a bundle of its own;
    // everywhere else it lies beside the program.
    if (packaged && os == Os::MacOS)
        return folder.filePath(QStringLiteral("updater.app/Contents/MacOS/updater"));
    return folder.filePath(os == Os::Windows ? QStringLiteral("updater.exe") : QStringLiteral("updater"));
}

// Works on its own copy of the environment, so the caller's is untouched. The parent's pid is
// always inserted; the other variables only when their flag is set or their text is not empty.
QProcessEnvironment UpdateController::build_updater_environment(QProcessEnvironment env, qint64 pid, bool packaged,
                                                                bool manual_update,
                                                                const std::optional<std::string>& payload,
                                                                const std::optional<std::string>& language)
{
    env.insert(QStringLiteral("MEROVAN_PARENT_PID"), QString::number(pid));
    if (packaged)
        env.insert(QStringLiteral("MEROVAN_RESUME_AFTER_UPDATE"), QStringLiteral("1"));
    if (manual_update)
        env.insert(QStringLiteral("MEROVAN_MANUAL_UPDATE"), QStringLiteral("1"));
    if (payload && !payload->empty())
        env.insert(QStringLiteral("MEROVAN_UPDATE_PAYLOAD"), q(*payload));
    if (language && !language->empty())
        env.insert(QStringLiteral("MEROVAN_LANG"), q(*language));
    return env;
}

// Gives back nullopt on success and Qt's error text on failure. The child is not tied to the local
// QProcess object, which is destroyed when this function returns.
std::optional<QString> UpdateController::start_detached(const UpdaterLaunch& launch)
{
    QProcess process;
    process.setProgram(launch.program);
    process.setWorkingDirectory(launch.working_dir);
    process.setProcessEnvironment(launch.environment);
    // A packaged build sends all three streams to the null device, so the updater does not depend
    // on streams of a program that is about to end.
    if (launch.null_streams) {
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
    }
#if defined(Q_OS_WIN)
    const bool detach_console = launch.null_streams;
    // The flags are OR-ed in, which keeps those Qt has already set. The lambda holds a copy of the
    // bool and so does not depend on launch.
    process.setCreateProcessArgumentsModifier([detach_console](QProcess::CreateProcessArguments* args) {
        args->flags |= CREATE_NEW_PROCESS_GROUP;
        if (detach_console)
            args->flags |= DETACHED_PROCESS;
    });
#endif
    // On POSIX the detached child runs in a session of its own.
    qint64 pid = 0;
    if (!process.startDetached(&pid))
        return process.errorString();
    return std::nullopt;
}

// Goes from internet check to environment, path check and start, and returns true only when the
// process was started. Each failure returns false; whether the user sees it depends on
// show_dialog_errors and on a host being there.
bool UpdateController::_launch_updater_process(bool manual_update, bool show_dialog_errors, UpdateHost* host)
{
    auto show = [&](const QString& message) {
        if (show_dialog_errors && host)
            host->show_error(QStringLiteral("Error"), message);
    };
    if (!context_.has_internet()) {
        show(QString::fromUtf8(NO_INTERNET_TEXT));
        return false;
    }
    try {
        // The boot check may pass a null host; the updater then gets no MEROVAN_LANG from here.
        const std::optional<std::string> language = host ? host->catalogue_language() : std::nullopt;
        UpdaterLaunch launch;
        launch.environment =
            build_updater_environment(context_.base_environment(), context_.pid, context_.packaged, manual_update,
                                      context_.pending_update.get(), language);
        launch.program = updater_path(context_.packaged, context_.os, context_.program_folder);
        // Checked beforehand so the user reads a clear message instead of the system's start
        // error; a folder of that name does not count as a file.
        if (!QFileInfo(launch.program).isFile()) {
            show(QString::fromUtf8(context_.packaged ? UPDATER_MISSING_TEXT : UPDATER_SCRIPT_MISSING_TEXT));
            return false;
        }
        launch.null_streams = context_.packaged;
        // An unpackaged run works in the "updater" folder below the project folder, although the
        // program path itself is still taken from program_folder.
        launch.working_dir = context_.packaged ? context_.program_folder
                                               : QDir(context_.project_folder).filePath(QStringLiteral("updater"));
        if (const std::optional<QString> error = context_.start_process(launch)) {
            qCCritical(lc).noquote() << QStringLiteral("Could not start updater process: ") + *error;
            show(*error);
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        qCCritical(lc).noquote() << q(
            PathHidingFormatter::with_trace("Could not start updater process: " + std::string(e.what()), e));
        show(QString::fromUtf8(e.what()));
        return false;
    }
}

// Does nothing unless a staged file exists, so it can run at every start. Failures inside are
// thrown as exceptions only to reach the one log line at the end; they do not leave the function.
void _execute_updater_ambush(const QString& program_folder)
{
    try {
        const QDir folder(program_folder);
        const QString staged = folder.filePath(QStringLiteral("_internal/assets/updater_staged.exe"));
        const QString target = folder.filePath(QStringLiteral("updater.exe"));
        if (!QFileInfo::exists(staged))
            return;
        qCInfo(lc) << "Staged updater found; promoting it";
        // QFile::rename does not overwrite an existing file, so the old updater has to go first.
        // If it cannot be removed, for example because it is still running, the staged file stays
        // where it is for the next start.
        if (QFileInfo::exists(target)) {
            if (!QFile::remove(target))
                throw std::runtime_error("the old updater cannot be removed");
            qCInfo(lc).noquote() << "Removed the old updater" << target;
        }
        if (!QFile::rename(staged, target))
            throw std::runtime_error("the staged updater cannot be moved into place");
        qCInfo(lc) << "Staged updater promoted";
    } catch (const std::exception& e) {
        qCCritical(lc).noquote() << QStringLiteral("Updater ambush failed silently: ") + e.what();
    }
}

}  // namespace merovan
