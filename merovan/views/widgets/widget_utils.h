#pragma once

#include <QString>

#include <functional>

class QLabel;
class QObject;
class QWidget;

namespace merovan {

// Small widget helpers shared by the windows.
class WidgetUtils {
public:
    // Word-wraps the label's present text at `width` pixels (a shorter text
    // keeps its own width) and keeps room for all its lines.
    static void wrap_label(QLabel* label, int width);
    // Calls fn on a left-button release over the widget, or on the press when
    // on_press (the event is taken; the widget does not see it).
    static void on_left_click(QWidget* widget, std::function<void()> fn, bool on_press = false);
    // The colour of a style's base name in the current theme ("info", "danger-outline" -> danger, ...).
    static QString style_color(const QString& style);
};

}  // namespace merovan
