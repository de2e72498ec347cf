#pragma once

#include <QObject>

#include "merovan/views/widgets/shell_child_window.h"

namespace merovan {

// The user profile window, drawn in the root window over the business list.
class RegisterUserWindow : public ShellChildWindow {
    Q_OBJECT
public:
    using ShellChildWindow::ShellChildWindow;
};

}  // namespace merovan
