/*
 * Keeps one content cell in which a single frame is shown at a time, and a list of weak pointers
 * to the child windows opened over it. place_frame hands a frame to the cell and relies on
 * raise_frame to show it and hide its siblings. The window list is pruned when a window is
 * tracked, filtered when read and emptied when all are closed.
 */
#include "merovan/views/widgets/root_window_context.h"

#include <QApplication>
#include <QGridLayout>
#include <QMenuBar>
#include <QShowEvent>
#include <QTimer>
#include <QWindow>

#include "merovan/controllers/app/onboarding_controller.h"
#include "merovan/models/catalogue/translations_model.h"
#include "merovan/views/widgets/shell_child_window.h"

namespace merovan {

RootWindowContext::RootWindowContext(QWidget* parent) : QMainWindow(parent)
{
    content_ = new QWidget(this);
    content_->setObjectName(QStringLiteral("root_content"));
    grid_ = new QGridLayout(content_);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setRowStretch(0, 1);
    grid_->setColumnStretch(0, 1);
    setCentralWidget(content_);
}

RootWindowContext::~RootWindowContext() = default;

void RootWindowContext::place_frame(QWidget* frame)
{
    // Reparenting hides a widget in Qt, so the frame stays unseen until raise_frame shows it.
    frame->setParent(content_);
    grid_->addWidget(frame, 0, 0);
    raise_frame(frame);
}

void RootWindowContext::raise_frame(QWidget* frame)
{
    if (!frame)
        return;
    for (QWidget* other : content_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (other != frame)
            other->hide();
    frame->show();
    frame->raise();
}

void RootWindowContext::set_resizable(bool resizable)
{
    if (resizable) {
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else {
        // This sets both the minimum and the maximum size, which is why the other branch has to
        // reset the two.
        setFixedSize(size());
    }
}

void RootWindowContext::track_child_window(ShellChildWindow* window)
{
    std::erase_if(child_windows_, [](const QPointer<ShellChildWindow>& w) { return !w || !w->window_exists(); });
    if (window)
        child_windows_.emplace_back(window);
}

std::vector<ShellChildWindow*> RootWindowContext::open_child_windows() const
{
    std::vector<ShellChildWindow*> out;
    for (const auto& w : child_windows_)
        if (w && w->window_exists())
            out.push_back(w.data());
    return out;
}

void RootWindowContext::close_child_windows()
{
    std::vector<QPointer<ShellChildWindow>> windows;
    // The list is emptied first, so a close routine that tracks or lists windows does not disturb
    // the loop; the weak pointers skip a window destroyed by an earlier close.
    windows.swap(child_windows_);
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
        if (*it)
            (*it)->close_window();
}

void RootWindowContext::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Deferred to the event loop, so the check runs after the show has been handled; it is dropped
    // if this window is destroyed first.
    QTimer::singleShot(0, this, [this] { _reclaim_activation(); });
}

void RootWindowContext::_reclaim_activation()
{
    // An open popup or modal dialog keeps the activation.
    if (!isVisible() || QApplication::activeWindow() == this || QApplication::activePopupWidget() ||
        QApplication::activeModalWidget())
        return;
    // Only when the window system's focus is on this window already: the
    // keys reach it, but no field shows the cursor nor has the focus.
    if (QWindow* handle = windowHandle(); handle && QGuiApplication::focusWindow() == handle)
        QApplication::setActiveWindow(this);
}

void RootWindowContext::clear_widgets()
{
    for (QWidget* child : content_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        delete child;
    // menuWidget() is asked because menuBar() would create a bar when there is none.
    if (auto* bar = qobject_cast<QMenuBar*>(menuWidget()))
        delete bar;
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (child->isWindow())
            delete child;
}

}  // namespace merovan
