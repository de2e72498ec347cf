#include "merovan/views/business/business_theme_pane.h"

#include <QComboBox>
#include <QFrame>
#include <QSignalBlocker>

#include "merovan/controllers/registration/business_record_builder.h"
#include "merovan/views/business/business_pane_helpers.h"
#include "merovan/views/widgets/widget_text.h"

namespace merovan {

using widget_text::q;

namespace {

const QString STYLE = QStringLiteral("style");
const QString THEME = QStringLiteral("theme");

}  // namespace

BusinessThemePane::BusinessThemePane(JsonReaderRegisterBaseView& wizard, const QString& title,
                                     const QString& style_label, const QString& theme_label,
                                     const std::string& stored_name, const std::string& stored_style, QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("theme_form"));
    using Def = JsonReaderRegisterBaseView::FieldDefinition;
    Def style(style_label, STYLE, QStringLiteral("combobox"));
    style.values = {QStringLiteral("light"), QStringLiteral("dark")};
    Def theme(theme_label, THEME, QStringLiteral("combobox"));
    form_ = wizard.create_form(title, {style, theme});
    business_panes::fill_page(this, form_.frame);

    QComboBox* styles = form_.combobox(STYLE);
    QComboBox* names = form_.combobox(THEME);
    styles->setObjectName(QStringLiteral("combobox_style"));
    names->setObjectName(QStringLiteral("combobox_theme"));
    const auto [initial_style, initial_name] = BusinessRecordBuilder::initial_theme(stored_name, stored_style);
    auto fill_names = [names](const std::string& style_name, const std::string& chosen) {
        const QSignalBlocker block(names);
        names->clear();
        for (const std::string& name : BusinessRecordBuilder::themes_of(style_name))
            names->addItem(q(name));
        names->setCurrentText(q(BusinessRecordBuilder::name_for_style(style_name, chosen)));
    };
    styles->setCurrentText(q(initial_style));
    fill_names(initial_style, initial_name);
    QObject::connect(styles, &QComboBox::activated, styles, [styles, names, fill_names](int) {
        fill_names(styles->currentText().toStdString(), names->currentText().toStdString());
    });
}

QString BusinessThemePane::style() const
{
    return form_.text(STYLE);
}

QString BusinessThemePane::name() const
{
    return form_.text(THEME);
}

}  // namespace merovan
