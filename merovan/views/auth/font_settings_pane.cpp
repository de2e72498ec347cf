#include "merovan/views/auth/font_settings_pane.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "merovan/font_manager.h"
#include "merovan/models/catalogue/translations_model.h"
#include "merovan/views/auth/user_pane_helpers.h"
#include "merovan/views/widgets/widget_text.h"

namespace merovan {

FontSettingsPane::FontSettingsPane(FontManager& fonts, const std::shared_ptr<TranslationsModel>& catalogue,
                                   QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("font_settings_form"));
    hide();
    QGridLayout* grid = user_panes::page_grid(this);
    user_panes::page_title(grid, this, catalogue->text("font_settings"), fonts);
    auto* label = new QLabel(catalogue->text("select_font"), this);
    label->setFont(fonts.get_label_font());
    grid->addWidget(label, 1, 0);
    auto* button = new QPushButton(QStringLiteral("\U0001F4DD"), this);
    button->setObjectName(QStringLiteral("button_font"));
    button->setMinimumWidth(widget_text::chars(button, 15));
    QObject::connect(button, &QPushButton::clicked, this, &FontSettingsPane::font_requested);
    grid->addWidget(button, 1, 1, Qt::AlignLeft);
    grid->setRowStretch(2, 1);
}

}  // namespace merovan
