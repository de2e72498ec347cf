#pragma once

#include <QGridLayout>
#include <QLabel>
#include <QString>
#include <QWidget>

#include "merovan/font_manager.h"

namespace merovan::user_panes {

// A page of the user window laid out on a grid: 5 pixels around, column 0
// at least 150 pixels and fixed, column 1 stretching.
inline QGridLayout* page_grid(QWidget* page)
{
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(5, 5, 5, 5);
    grid->setColumnMinimumWidth(0, 150);
    grid->setColumnStretch(1, 1);
    return grid;
}

// The page's title in row 0 over both columns, 10 pixels above and below.
inline QLabel* page_title(QGridLayout* grid, QWidget* parent, const QString& text, FontManager& fonts)
{
    auto* title = new QLabel(text, parent);
    title->setFont(fonts.get_title_font());
    title->setContentsMargins(0, 10, 0, 10);
    grid->addWidget(title, 0, 0, 1, 2);
    return title;
}

}  // namespace merovan::user_panes
