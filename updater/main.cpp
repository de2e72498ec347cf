// The updater: started by Merovan without arguments, with its orders in
// environment variables; installs the release and starts Merovan again.
#include "installer.h"
#include "single_instance_controller.h"
#include "updater_app.h"
#include "updater_log.h"
#include "updater_paths.h"
#include "updater_theme.h"

#include <QApplication>
#include <QProcessEnvironment>

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <system_error>

namespace {

std::optional<QString> environment_value(const QProcessEnvironment& env, const char* name)
{
    if (!env.contains(QString::fromLatin1(name)))
        return std::nullopt;
    return env.value(QString::fromLatin1(name));
}

// A value that is not a decimal process id counts as none.
std::int64_t parent_pid_from(const std::optional<QString>& value)
{
    if (!value)
        return 0;
    bool ok = false;
    const qlonglong pid = value->trimmed().toLongLong(&ok);
    return ok && pid > 0 ? pid : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace updater;
    namespace fs = std::filesystem;

    // 1. Run mode and folders; the working folder becomes the current one.
    const UpdaterPaths paths = UpdaterPaths::resolve(UpdaterPaths::current_inputs());
    std::error_code ec;
    fs::current_path(paths.WORKING_DIR, ec);

    // 2. The main program that started us, if any.
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const std::int64_t parent_pid = parent_pid_from(environment_value(env, "MEROVAN_PARENT_PID"));

    // 3. and 4. Folders and the log; without them there is no window.
    for (const fs::path& folder : {paths.DATA_DIR, paths.CACHE_DIR, paths.LOG_DIR}) {
        fs::create_directories(folder, ec);
        if (ec) {
            std::fprintf(stderr, "Updater cannot create %s: %s\n", folder.string().c_str(), ec.message().c_str());
            return 1;
        }
    }
    if (!UpdaterLog::open(paths.LOG_FILE)) {
        std::fprintf(stderr, "Updater cannot open its log %s\n", paths.LOG_FILE.string().c_str());
        return 1;
    }

    // 5. One copy at a time.
    SingleInstanceController guard(paths.EXECUTABLE_PATH.string());
    if (!guard.start_primary()) {
        const bool activated = guard.notify_primary();
        std::printf("%s\n", activated ? "Updater is already running. Existing window activated."
                                      : "Updater is already running.");
        std::fflush(stdout);
        UpdaterLog::close();
        return 0;
    }

    // The swap script of the last update may still be putting its release in
    // place after that updater ended: one copy at a time until it is done.
    if (Installer::swap_in_progress(paths)) {
        qCInfo(lcUpdater) << "The previous update's swap script is still running; this copy ends.";
        guard.close();
        std::printf("Updater is already running.\n");
        std::fflush(stdout);
        UpdaterLog::close();
        return 0;
    }

    // 7. The window; its constructor starts the update on a worker thread.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Merovan Updater"));
    UpdaterTheme::_apply_litera_theme(app);

    UpdaterApp::Options options;
    options.paths = paths;
    options.parent_pid = parent_pid;
    options.is_manual_update = env.value(QStringLiteral("MEROVAN_MANUAL_UPDATE")) == QLatin1String("1");
    options.received_language = environment_value(env, "MEROVAN_LANG");
    options.environment = env;
    if (const std::optional<QString> payload = environment_value(env, "MEROVAN_UPDATE_PAYLOAD"))
        options.payload = payload->toStdString();
    auto* window = new UpdaterApp(std::move(options));
    window->show();

    // 8. A second copy brings this window to the front.
    QPointer<UpdaterApp> shown(window);
    guard.set_activation_callback([shown] {
        // The listener's thread: the window is looked at on its own thread only.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [shown] {
                if (shown)
                    shown->handle_external_activate_request();
            },
            Qt::QueuedConnection);
    });
    const int status = QApplication::exec();
    // 6. The guard goes with the process.
    guard.close();
    qCInfo(lcUpdater) << "Updater finished.";
    UpdaterLog::close();
    // Worker threads die with the process, as the swap script expects.
    std::fflush(nullptr);
    std::_Exit(status);
}
