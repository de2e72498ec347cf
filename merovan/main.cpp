#include <QApplication>
#include <QLoggingCategory>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "merovan/controllers/app/update_controller.h"
#include "merovan/session.h"
#include "merovan/utils/base/app_version.h"
#include "merovan/utils/base/utils_model.h"
#include "merovan/utils/http/http_client.h"
#include "merovan/utils/app/log_manager.h"
#include "merovan/utils/base/path_hiding_formatter.h"
#include "merovan/utils/platform/env_utils.h"
#include "merovan/utils/platform/platform_paths.h"
#include "merovan/utils/app/tessarin_manager.h"
#include "merovan/utils/base/worker_registry.h"
#include "merovan/views/auth/json_reader_register_user_view.h"
#include "merovan/views/business/json_reader_register_business_view.h"
#include "merovan/views/import/json_reader_insert_files_view.h"
#include "merovan/views/annex/annex_editor_windows.h"
#include "merovan/views/annex/json_reader_annexes_opener.h"
#include "merovan/views/shell/merovan_app.h"
#include "merovan/views/widgets/shell_windows.h"
#include "merovan/views/widgets/message_box_utils.h"
#include "merovan/views/workspace/workspace_windows.h"

namespace {
Q_LOGGING_CATEGORY(lc, "main")

// MEROVAN_CONNECTIVITY_PROBE=host:port replaces the public resolver the
// internet probe connects to, for networks that block it and for tests.
void apply_connectivity_probe_setting()
{
    const auto setting = merovan::EnvUtils::get_env("MEROVAN_CONNECTIVITY_PROBE");
    if (!setting || setting->empty())
        return;
    const std::size_t colon = setting->rfind(':');
    bool ok = false;
    const uint port = colon == std::string::npos ? 0 : QString::fromStdString(setting->substr(colon + 1)).toUInt(&ok);
    if (!ok || port == 0 || port > 65535 || colon == 0) {
        qCWarning(lc) << "MEROVAN_CONNECTIVITY_PROBE is not host:port; the default probe stays";
        return;
    }
    merovan::ConnectivityProbe probe;
    probe.host = setting->substr(0, colon);
    probe.port = static_cast<std::uint16_t>(port);
    merovan::UtilsModel::set_connectivity_probe(probe);
}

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
    apply_connectivity_probe_setting();

    int status = 0;
    try {
        // The data folder and its cache exist from here on.
        DATA_PATH();
        // The service configuration library: the release query and the OAuth clients.
        TessarinManager::load();
        Session::set_oauth_client_loader([] { return TessarinManager::get_oauth_clients(); });
        MessageBoxUtils::set_dialog_build_hook(&_patched_dialog_build);
        // The windows the main window and the business list open.
        ShellWindows::set_register_business_factory(
            [](RootWindowContext* root, Session& session, const std::optional<BigInt>& business_id,
               const Json& user_record) -> RegisterBusinessWindow* {
                return new JsonReaderRegisterBusinessView(root, session, business_id, user_record);
            });
        ShellWindows::set_register_user_factory(
            [](RootWindowContext* root, Session& session, MainWindowHost* main_app) -> RegisterUserWindow* {
                return new JsonReaderRegisterUserView(root, session, main_app);
            });
        // The windows of the other areas, plugged into the business list.
        WorkspaceWindows::install();
        ShellWindows::set_insert_files_factory(
            [](QWidget* parent, Session& session, const InsertFilesOptions& options) -> InsertFilesWindow* {
                return new JsonReaderInsertFilesView(parent, session, options);
            });
        // The annex editor, opened by the workspace's annex launch.
        AnnexEditorWindows::set_editor_factory(
            [](QWidget* workspace_window, Session& session, AnnexEditorRequest request) {
                JsonReaderAnnexesOpener(workspace_window, session).open_annex_editor(std::move(request));
            });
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
