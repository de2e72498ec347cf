#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "merovan/utils/base/big_int.h"
#include "merovan/views/widgets/shell_windows.h"

namespace merovan::test {

// Stand-ins for the windows the other areas plug into the main window: each
// shows a real top-level window and records its close routine, noting
// whether the root window's widgets still existed when it ran.
class FakeShellWindows {
public:
    FakeShellWindows();
    ~FakeShellWindows();
    FakeShellWindows(const FakeShellWindows&) = delete;
    FakeShellWindows& operator=(const FakeShellWindows&) = delete;

    struct WorkspaceRequest {
        BusinessSelectedInfo business;
        Json theme;
        Json dte_filters;
        Json dte_processing;
    };

    std::vector<std::optional<BigInt>> register_requests;
    std::vector<WorkspaceRequest> workspace_requests;
    std::vector<InsertFilesOptions> insert_requests;
    int profile_requests = 0;

    std::vector<QPointer<RegisterBusinessWindow>> registrations;
    std::vector<QPointer<DteWorkspaceWindow>> workspaces;
    std::vector<QPointer<InsertFilesWindow>> insert_windows;
    std::vector<QPointer<RegisterUserWindow>> profiles;

    // One line per close routine run: "<kind> <business id or -> widgets=<yes|no>".
    std::vector<std::string> closes;
    // Whether the root window's widgets still exist (set by the test).
    std::function<bool()> widgets_alive = [] { return true; };
};

}  // namespace merovan::test
