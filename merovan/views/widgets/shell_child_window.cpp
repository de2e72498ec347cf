#include "merovan/views/widgets/shell_child_window.h"

#include <QEvent>

#include "merovan/views/widgets/base_geometry_mixin.h"

namespace merovan {

ShellChildWindow::ShellChildWindow(QObject* parent) : QObject(parent) {}

ShellChildWindow::~ShellChildWindow()
{
    open_->store(false);
}

QWidget* ShellChildWindow::window() const
{
    return closing_ ? nullptr : window_.data();
}

void ShellChildWindow::adopt_window(QWidget* window)
{
    if (window_)
        window_->removeEventFilter(this);
    window_ = window;
    closing_ = false;
    open_->store(window != nullptr);
    if (!window)
        return;
    window->installEventFilter(this);
    connect(window, &QObject::destroyed, this, [this] {
        open_->store(false);
        closing_ = true;
        deleteLater();
    });
}

void ShellChildWindow::close_window()
{
    if (closing_ || !window_)
        return;
    closing_ = true;
    open_->store(false);
    on_close();
    if (QWidget* window = window_.data()) {
        window->hide();
        // Later: close_window may run inside a handler of one of its widgets.
        window->deleteLater();
    }
}

void ShellChildWindow::bring_to_front()
{
    if (QWidget* w = window())
        BaseGeometryMixin::show_on_top(w);
}

bool ShellChildWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_ && event->type() == QEvent::Close && window_->isWindow()) {
        event->ignore();
        close_window();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace merovan
