#pragma once

#include <QFontMetrics>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

#include <string_view>

namespace merovan::business_panes {

inline QString q(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The width of `count` average characters of the widget's font, with room for its frame.
inline int chars(const QWidget* widget, int count)
{
    return widget->fontMetrics().averageCharWidth() * count + 12;
}

// A page of the wizard made of one built form: the form fills the page edge
// to edge, and the page stays hidden until its step shows it.
inline void fill_page(QWidget* page, QWidget* form)
{
    auto* box = new QVBoxLayout(page);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addWidget(form);
    form->show();
    page->hide();
}

}  // namespace merovan::business_panes
