#include "merovan/views/auth/download_settings_pane.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "merovan/controllers/registration/user_registration_rules.h"
#include "merovan/font_manager.h"
#include "merovan/models/catalogue/translations_model.h"
#include "merovan/views/auth/user_pane_helpers.h"
#include "merovan/views/widgets/theme_manager.h"
#include "merovan/views/widgets/widget_text.h"

namespace merovan {

using widget_text::q;

DownloadSettingsPane::DownloadSettingsPane(FontManager& fonts, const std::shared_ptr<TranslationsModel>& catalogue,
                                           const UserForm& values, QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("download_settings_form"));
    hide();
    QGridLayout* grid = user_panes::page_grid(this);
    user_panes::page_title(grid, this, catalogue->text("download_settings"), fonts);
    auto* label = new QLabel(catalogue->text("download_location") + QStringLiteral(": "), this);
    label->setFont(fonts.get_label_font());
    grid->addWidget(label, 1, 0);
    auto* cell = new QWidget(this);
    auto* line = new QHBoxLayout(cell);
    line->setContentsMargins(0, 0, 0, 0);
    entry_download_location_ = new QLineEdit(cell);
    entry_download_location_->setObjectName(QStringLiteral("entry_download_location"));
    entry_download_location_->setFont(fonts.get_body_font());
    entry_download_location_->setText(q(values.download_location));
    auto* browse = new QPushButton(QStringLiteral("\U0001F4C2"), cell);
    browse->setObjectName(QStringLiteral("button_browse_download_location"));
    ThemeManager::apply_style(browse, "info");
    QObject::connect(browse, &QPushButton::clicked, this, &DownloadSettingsPane::browse_requested);
    line->addWidget(entry_download_location_, 1);
    line->addWidget(browse);
    grid->addWidget(cell, 1, 1);
    check_export_decrypted_ = new QCheckBox(catalogue->text("export_decrypted_downloads_folder"), this);
    check_export_decrypted_->setObjectName(QStringLiteral("export_decrypted_downloads"));
    check_export_decrypted_->setFont(fonts.get_body_font());
    check_export_decrypted_->setChecked(values.export_decrypted);
    grid->addWidget(check_export_decrypted_, 2, 0, 1, 2);
    grid->setRowStretch(3, 1);
}

QString DownloadSettingsPane::download_location() const
{
    return entry_download_location_->text();
}

void DownloadSettingsPane::set_download_location(const QString& folder)
{
    entry_download_location_->setText(folder);
}

void DownloadSettingsPane::read_into(UserForm& form) const
{
    form.download_location = entry_download_location_->text().toStdString();
    form.export_decrypted = check_export_decrypted_->isChecked();
}

}  // namespace merovan
