#pragma once

#include <QFontMetrics>
#include <QString>
#include <QWidget>

#include <string_view>

namespace merovan::widget_text {

// A model's UTF-8 text as the widgets show it.
inline QString q(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The width of `count` average characters of the widget's font, with room for its frame.
inline int chars(const QWidget* widget, int count)
{
    return widget->fontMetrics().averageCharWidth() * count + 12;
}

}  // namespace merovan::widget_text
