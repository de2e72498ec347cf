#include "merovan/views/workspace/dte_metadata_menu.h"

#include <QAction>

#include "merovan/models/catalogue/translations_model.h"

namespace merovan {

namespace {

QString qs(const std::string& s)
{
    return QString::fromStdString(s);
}

}  // namespace

DteMetadataMenu::DteMetadataMenu(QMenu* parent, const TranslationsModel& translations, const QFont& font,
                                 const std::vector<std::pair<std::string, std::vector<std::string>>>& years)
    : QMenu(QStringLiteral("\U0001F4E4 ") + translations.text("export_metadata"), parent)
{
    setObjectName(QStringLiteral("menu_export_metadata"));
    setFont(font);
    if (years.empty()) {
        QAction* none = addAction(translations.text("no_data_available"));
        none->setObjectName(QStringLiteral("export_no_data"));
        none->setEnabled(false);
        return;
    }
    for (const auto& [y, months] : years) {
        QMenu* year_menu = addMenu(qs(y));
        year_menu->setObjectName(QStringLiteral("export_year_") + qs(y));
        year_menu->setFont(font);
        QAction* whole = year_menu->addAction(translations.text("export_full_year"));
        whole->setObjectName(QStringLiteral("export_full_year_") + qs(y));
        connect(whole, &QAction::triggered, this, [this, y] { emit export_year_requested(y); });
        year_menu->addSeparator();
        for (const std::string& m : months) {
            QAction* month_action = year_menu->addAction(qs(m));
            month_action->setObjectName(QStringLiteral("export_month_") + qs(y + "_" + m));
            connect(month_action, &QAction::triggered, this, [this, y, m] { emit export_month_requested(y, m); });
        }
    }
}

}  // namespace merovan
