#include "merovan/views/program/program_windows.h"

#include <QLoggingCategory>
#include <QString>

#include <optional>
#include <string>

#include "merovan/session.h"
#include "merovan/utils/app/tessarin_manager.h"
#include "merovan/utils/base/utils_model.h"
#include "merovan/utils/platform/env_utils.h"
#include "merovan/views/annex/annex_editor_windows.h"
#include "merovan/views/annex/json_reader_annexes_opener.h"
#include "merovan/views/auth/json_reader_register_user_view.h"
#include "merovan/views/business/json_reader_register_business_view.h"
#include "merovan/views/import/json_reader_insert_files_view.h"
#include "merovan/views/shell/merovan_app.h"
#include "merovan/views/widgets/message_box_utils.h"
#include "merovan/views/widgets/shell_windows.h"
#include "merovan/views/workspace/workspace_windows.h"

namespace merovan {

namespace {

Q_LOGGING_CATEGORY(lc, "main")

void apply_connectivity_probe_setting()
{
    const auto setting = EnvUtils::get_env("MEROVAN_CONNECTIVITY_PROBE");
    if (!setting || setting->empty())
        return;
    const std::size_t colon = setting->rfind(':');
    bool ok = false;
    const uint port = colon == std::string::npos ? 0 : QString::fromStdString(setting->substr(colon + 1)).toUInt(&ok);
    if (!ok || port == 0 || port > 65535 || colon == 0) {
        qCWarning(lc) << "MEROVAN_CONNECTIVITY_PROBE is not host:port; the default probe stays";
        return;
    }
    ConnectivityProbe probe;
    probe.host = setting->substr(0, colon);
    probe.port = static_cast<std::uint16_t>(port);
    UtilsModel::set_connectivity_probe(probe);
}

}  // namespace

void ProgramWindows::install()
{
    apply_connectivity_probe_setting();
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
    AnnexEditorWindows::set_editor_factory([](QWidget* workspace_window, Session& session, AnnexEditorRequest request) {
        JsonReaderAnnexesOpener(workspace_window, session).open_annex_editor(std::move(request));
    });
}

}  // namespace merovan
