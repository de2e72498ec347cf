/*
 * Centres a window on its screen and brings it to the front for a moment; a null window is
 * ignored.
 */
#include "base_geometry_mixin.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace updater {

void BaseGeometryMixin::set_geometry_position(QWidget* window, int width, int height)
{
    if (!window)
        return;
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    const QSize available = screen ? screen->size() : QSize(width, height);
    // A 520 x 440 window on a 1920 x 1080 screen gets x = 1400 / 2 = 700 and y = 640 / 2 - 50 =
    // 270.
    const int x = std::max(0, (available.width() - width) / 2);
    const int y = std::max(0, (available.height() - height) / 2 - 50);
    window->setMinimumSize(std::max(400, width - 100), std::max(300, height - 100));
    window->setGeometry(x, y, width, height);
}

void BaseGeometryMixin::show_on_top(QWidget* window)
{
    if (!window)
        return;
    window->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // Changing a window flag hides the widget, so show() must follow, here and in the timer.
    window->show();
    window->raise();
    window->activateWindow();
    window->setFocus();
    QPointer<QWidget> guard(window);
    QTimer::singleShot(1000, window, [guard] {
        if (!guard)
            return;
        guard->setWindowFlag(Qt::WindowStaysOnTopHint, false);
        guard->show();
    });
}

}  // namespace updater
