#include "merovan/views/widgets/window_post.h"

#include <QCoreApplication>

namespace merovan {

void WindowPost::operator()(std::function<void()> fn) const
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!open_ || !app || !fn)
        return;
    // The flag only changes on the UI thread, so the test there cannot race the close.
    QMetaObject::invokeMethod(
        app,
        [open = open_, fn = std::move(fn)] {
            if (open->load())
                fn();
        },
        Qt::QueuedConnection);
}

}  // namespace merovan
