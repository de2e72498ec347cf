#include <QApplication>
#include <QLoggingCategory>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "merovan/controllers/app/update_controller.h"
#include "merovan/session.h"
#include "merovan/utils/base/app_version.h"
#include "merovan/utils/http/http_client.h"
#include "merovan/utils/app/log_manager.h"
#include "merovan/utils/base/path_hiding_formatter.h"
#include "merovan/utils/platform/platform_paths.h"
#include "merovan/utils/base/worker_registry.h"
#include "merovan/views/program/program_windows.h"
#include "merovan/views/shell/merovan_app.h"

namespace {
Q_LOGGING_CATEGORY(lc, "main")
}  // namespace

int main(int argc, char** argv)
{
    using namespace merovan;
    // The log is configured before any other part of the program runs.
    // A log file that cannot be opened is reported by configure itself; the
    // records then go to the standard error and the program runs on.
    (void)LogManager::configure(LogManager::log_folder());
    HttpClient::global_init();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Merovan"));
    qCInfo(lc).noquote() << QStringLiteral("Merovan %1 starting").arg(QString::fromUtf8(APP_VERSION));

    int status = 0;
    try {
        // The data folder and its cache exist from here on.
        DATA_PATH();
        ProgramWindows::install();
#if defined(Q_OS_WIN)
        _execute_updater_ambush(PlatformPaths::executable_dir());
#endif
        MerovanApp merovan_app;
        status = merovan_app.run();
    } catch (const std::exception& e) {
        qCCritical(lc).noquote() << QString::fromStdString(PathHidingFormatter::with_trace("Merovan cannot start", e));
        std::printf("Error: %s\n", e.what());
        status = 1;
    }

    // Background threads are asked to stop and joined, with a bound.
    const auto left = WorkerRegistry::instance().stop_and_join(WorkerRegistry::EXIT_JOIN_BOUND);
    LogManager::shutdown();
    if (!left.empty()) {
        // A thread still blocked (a slow network call) must not run into the teardown.
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
