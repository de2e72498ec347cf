#pragma once

#include <QObject>

#include <optional>

#include "merovan/utils/base/big_int.h"
#include "merovan/views/widgets/shell_child_window.h"

namespace merovan {

// The business registration window (new business, or one to edit).
class RegisterBusinessWindow : public ShellChildWindow {
    Q_OBJECT
public:
    using ShellChildWindow::ShellChildWindow;
    // The business shown: nothing for a new business until it is saved, then its id.
    virtual std::optional<BigInt> business_id() const = 0;
};

}  // namespace merovan
