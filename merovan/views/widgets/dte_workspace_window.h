#pragma once

#include <QObject>

#include "merovan/utils/base/big_int.h"
#include "merovan/views/widgets/shell_child_window.h"

namespace merovan {

// The DTE workspace of one business.
class DteWorkspaceWindow : public ShellChildWindow {
    Q_OBJECT
public:
    using ShellChildWindow::ShellChildWindow;
    virtual BigInt business_id() const = 0;
};

}  // namespace merovan
