#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <memory>

#include "merovan/views/widgets/window_post.h"

namespace merovan {

// A window that the main window or the business list opens for a business or
// the user: business registration, DTE workspace, import window, user profile.
// The object serves one window; it is deleted (later) once that window is
// gone, so guarded pointers to it (QPointer) empty when the window closes.
//
// Every way of closing runs the same routine, close_window(): the close box
// of the window (when it is a top-level window), the window's own buttons,
// and logout, which closes every open window this way before the root
// window's widgets are destroyed.
class ShellChildWindow : public QObject {
    Q_OBJECT
public:
    explicit ShellChildWindow(QObject* parent = nullptr);
    ~ShellChildWindow() override;

    // The window while it is open; nothing once it has begun closing.
    QWidget* window() const;
    bool window_exists() const { return window() != nullptr; }

    // The close routine: marks the window closed (posted calls are dropped
    // from here on), runs on_close(), then hides the window and destroys it
    // once control returns to the event loop. A second call does nothing.
    void close_window();
    // Shows the window, raises it and keeps it above the others for a second.
    void bring_to_front();
    // The handle for this window's workers (see WindowPost); UI thread.
    WindowPost poster() const { return WindowPost(open_); }

protected:
    // Makes `window` the one this object serves: its close box runs
    // close_window(), and the object goes when the window is destroyed.
    void adopt_window(QWidget* window);
    // The window's own part of closing: stop flags cleared, workers asked to
    // stop, stores and caches released. The widgets still exist here.
    virtual void on_close() {}

private:
    bool eventFilter(QObject* watched, QEvent* event) override;

    QPointer<QWidget> window_;
    std::shared_ptr<std::atomic<bool>> open_ = std::make_shared<std::atomic<bool>>(false);
    bool closing_ = false;
};

}  // namespace merovan
