#pragma once

#include <QObject>

#include <optional>

#include "merovan/utils/base/big_int.h"
#include "merovan/views/widgets/shell_child_window.h"

namespace merovan {

// The import window: an e-mail download, or a synchronisation of the download folder.
class InsertFilesWindow : public ShellChildWindow {
    Q_OBJECT
public:
    using ShellChildWindow::ShellChildWindow;
    virtual std::optional<BigInt> business_id() const = 0;
    virtual bool synchronizer() const = 0;
};

}  // namespace merovan
