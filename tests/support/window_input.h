#pragma once

#include <QPoint>
#include <QString>
#include <QTest>
#include <QWidget>
#include <QWindow>

namespace merovan::test {

// Clicks and keys sent to the widget's window as the window system sends
// them: through the toolkit's modality check, so a modal window left open
// (or never let go) swallows them as it does a person's. QTest's widget
// overloads hand the event to the widget directly and would get through.
inline QWindow* input_window(QWidget* widget)
{
    return widget ? widget->window()->windowHandle() : nullptr;
}

inline QPoint window_point(QWidget* widget, QPoint pos = QPoint())
{
    if (pos.isNull())
        pos = widget->rect().center();
    return widget->mapTo(widget->window(), pos);
}

inline void click(QWidget* widget, Qt::MouseButton button = Qt::LeftButton, QPoint pos = QPoint(),
                  Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    if (QWindow* window = input_window(widget))
        QTest::mouseClick(window, button, modifiers, window_point(widget, pos));
}

inline void double_click(QWidget* widget, QPoint pos = QPoint())
{
    if (QWindow* window = input_window(widget)) {
        const QPoint at = window_point(widget, pos);
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseDClick(window, Qt::LeftButton, Qt::NoModifier, at);
    }
}

inline void key_click(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    if (QWindow* window = input_window(widget))
        QTest::keyClick(window, key, modifiers);
}

// Types the text as key presses into the widget's window (to its focus
// widget, as the keyboard does).
inline void type_text(QWidget* widget, const QString& text)
{
    QWindow* window = input_window(widget);
    if (!window)
        return;
    for (const QChar c : text) {
        const auto key = static_cast<Qt::Key>(c.toUpper().unicode());
        QTest::sendKeyEvent(QTest::Click, window, key, QString(c), Qt::NoModifier);
    }
}

}  // namespace merovan::test
