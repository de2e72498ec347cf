/*
 * Starts the main program again from the updater: one function prepares the child's environment,
 * the other picks a program and working directory by run mode and system and passes them to the
 * caller's starter. The starter runs only when a program or bundle was found at the chosen place.
 * A missing program and a starter error end alike, in a critical log line and a false result.
 */
#include "merovan_launcher.h"

#include "updater_log.h"

#include <QDir>

#include <system_error>

namespace updater {

namespace fs = std::filesystem;

namespace {

QString q(const fs::path& path)
{
    return QString::fromStdString(path.string());
}

}  // namespace

QProcessEnvironment MerovanLauncher::restart_environment(QProcessEnvironment env,
                                                         const std::optional<QString>& received_language)
{
    env.remove(QStringLiteral("MEROVAN_UPDATE_PAYLOAD"));
    env.remove(QStringLiteral("MEROVAN_MANUAL_UPDATE"));
    env.insert(QStringLiteral("MEROVAN_RESUME_AFTER_UPDATE"), QStringLiteral("1"));
    // Only an absent language becomes "es"; a received but empty string is passed on as it is.
    env.insert(QStringLiteral("MEROVAN_LANG"), received_language.value_or(QStringLiteral("es")));
    return env;
}

bool MerovanLauncher::launch(const UpdaterPaths& paths, const QProcessEnvironment& environment,
                             const ProcessStarter& starter)
{
    std::error_code ec;
    // Done before the start, so that a signal file left from an earlier run cannot be taken for
    // one from the new process. The outcome is not checked, and the launch goes on either way.
    fs::remove(paths.CACHE_DIR / "app_rendered.signal", ec);

    DetachedStart start;
    start.environment = environment;
    // On failure this is an empty path, and the joins below then give a bare relative name.
    const fs::path current = fs::current_path(ec);
    bool attempted = false;
    if (paths.IS_DEV_ENV) {
        const fs::path program = paths.main_executable();
        if (fs::is_regular_file(program, ec)) {
            start.program = q(program);
            start.working_dir = q(paths.WORKSPACE_DIR);
            attempted = true;
        } else {
            qCCritical(lcUpdater).noquote() << "Dev Mode launch failed. Script not found at: " + q(program);
        }
    } else if (paths.os == Os::Windows) {
        if (fs::is_regular_file(current / paths.EXECUTABLE_NAME, ec)) {
            start.program = q(current / paths.EXECUTABLE_NAME);
            start.working_dir = q(current);
            start.windows_flags = WINDOWS_FLAGS;
            attempted = true;
        }
    } else if (paths.os == Os::MacOS) {
        // An app bundle is a directory, so existence is the test here, while the fallback must be
        // a regular file.
        if (fs::exists(paths.MACOS_APP_BUNDLE_PATH, ec)) {
            start.program = QStringLiteral("open");
            start.arguments = {q(paths.MACOS_APP_BUNDLE_PATH)};
            attempted = true;
        } else if (fs::is_regular_file(paths.MACOS_EXECUTABLE_PATH, ec)) {
            start.program = q(paths.MACOS_EXECUTABLE_PATH);
            attempted = true;
        }
        start.working_dir = q(current);
    } else if (fs::is_regular_file(current / paths.EXECUTABLE_NAME, ec)) {
        // The relative name fits because the working directory is set to the directory just
        // tested.
        start.program = QStringLiteral("./") + QString::fromStdString(paths.EXECUTABLE_NAME);
        start.working_dir = q(current);
        attempted = true;
    }

    bool started = false;
    if (attempted) {
        if (const std::optional<QString> error = starter(start))
            qCCritical(lcUpdater).noquote() << "Error launching Merovan executable: " + *error;
        else
            started = true;
    }
    if (!started)
        qCCritical(lcUpdater) << "Merovan launch failed; updater will remain open for user action.";
    return started;
}

}  // namespace updater
