#include "merovan/views/business/business_information_pane.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

#include "merovan/controllers/registration/business_record_builder.h"
#include "merovan/models/catalogue/catalogos.h"
#include "merovan/models/catalogue/translations_model.h"
#include "merovan/session.h"
#include "merovan/views/business/business_pane_helpers.h"
#include "merovan/views/widgets/enhanced_combobox.h"
#include "merovan/views/widgets/password_field_helpers.h"
#include "merovan/views/widgets/widget_text.h"

namespace merovan {

using widget_text::chars;
using widget_text::q;

namespace {

// The form's fields and the names tests and the journey find them by.
constexpr std::pair<const char*, const char*> FIELDS[] = {{"name_legal", "entry_name_legal"},
                                                          {"name_business", "entry_name_business"},
                                                          {"phone_number", "entry_phone_number"},
                                                          {"cellphone_number", "entry_cellphone_number"}};

}  // namespace

BusinessInformationPane::BusinessInformationPane(JsonReaderRegisterBaseView& wizard, Session& session,
                                                 std::shared_ptr<TranslationsModel> catalogue, QWidget* parent)
    : QFrame(parent), session_(session), catalogue_(std::move(catalogue))
{
    setObjectName(QStringLiteral("business_information_form"));
    using Def = JsonReaderRegisterBaseView::FieldDefinition;
    const std::vector<Def> defs{
        Def(_text("name_legal"), QStringLiteral("name_legal"), QStringLiteral("entry"), true),
        Def(_text("name_business"), QStringLiteral("name_business")),
        Def(_text("phone_number"), QStringLiteral("phone_number"), QStringLiteral("phone")),
        Def(_text("cellphone_number"), QStringLiteral("cellphone_number"), QStringLiteral("phone"))};
    form_ = wizard.create_form(_text("business_information"), defs);
    for (const auto& [field, name] : FIELDS)
        if (QLineEdit* entry = form_.entry(QString::fromLatin1(field)))
            entry->setObjectName(QString::fromLatin1(name));
    business_panes::fill_page(this, form_.frame);

    const int first_free = static_cast<int>(defs.size()) + 1;
    qobject_cast<QGridLayout*>(form_.frame->layout())->setRowStretch(first_free, 0);
    _build_activity_rows(first_free);
    _build_service_key_row(wizard, first_free + 2);
    qobject_cast<QGridLayout*>(form_.frame->layout())->setRowStretch(first_free + 3, 1);
}

QString BusinessInformationPane::_text(std::string_view key) const
{
    return catalogue_->text(key);
}

// "Codigo" with the catalogue's suggestions, and "Giro", the line the chosen code names.
void BusinessInformationPane::_build_activity_rows(int first_row)
{
    QFrame* frame = form_.frame;
    auto* grid = qobject_cast<QGridLayout*>(frame->layout());
    FontManager& fonts = session_.font_manager();
    auto add_label = [&](const QString& text, int row) {
        auto* label = new QLabel(text, frame);
        label->setFont(fonts.get_label_font());
        grid->addWidget(label, row, 0);
    };
    add_label(_text("code"), first_row);
    combobox_activity_ =
        new EnhancedCombobox(frame, EnhancedCombobox::DEFAULT_MAX_RESULTS, fonts.get_body_font(), [this](const Json& payload) {
            const std::string label = JsonUtils::get_string(payload, "label");
            entry_business_line_->setText(q(label));
            entry_business_line_->setCursorPosition(0);
        });
    combobox_activity_->setObjectName(QStringLiteral("combobox_activity"));
    EnhancedCombobox::Mapping activities;
    for (const auto& entry : Catalogos::ACTIVIDAD_ECONOMICA)
        activities.emplace_back(q(entry.code), q(entry.description));
    combobox_activity_->set_items(activities);
    combobox_activity_->setMinimumWidth(chars(combobox_activity_, JsonReaderRegisterBaseView::DEFAULT_WIDTH + 20));
    grid->addWidget(combobox_activity_, first_row, 1, Qt::AlignLeft);
    QObject::connect(combobox_activity_->entry, &QLineEdit::textEdited, combobox_activity_, [this](const QString& text) {
        if (text.trimmed().isEmpty())
            entry_business_line_->clear();
    });

    add_label(_text("business_line"), first_row + 1);
    entry_business_line_ = new QLineEdit(frame);
    entry_business_line_->setObjectName(QStringLiteral("entry_business_line"));
    entry_business_line_->setReadOnly(true);
    entry_business_line_->setFont(fonts.get_body_font());
    entry_business_line_->setMinimumWidth(chars(entry_business_line_, JsonReaderRegisterBaseView::DEFAULT_WIDTH + 20));
    grid->addWidget(entry_business_line_, first_row + 1, 1, Qt::AlignLeft);
}

// The classification-service key: a credential, typed masked.
void BusinessInformationPane::_build_service_key_row(JsonReaderRegisterBaseView& wizard, int row)
{
    QFrame* frame = form_.frame;
    auto* grid = qobject_cast<QGridLayout*>(frame->layout());
    FontManager& fonts = session_.font_manager();
    auto* label = new QLabel(_text("service_key"), frame);
    label->setFont(fonts.get_label_font());
    grid->addWidget(label, row, 0);
    auto* key_cell = new QWidget(frame);
    auto* key_grid = new QGridLayout(key_cell);
    key_grid->setContentsMargins(0, 0, 0, 0);
    entry_service_key_ = new QLineEdit(key_cell);
    entry_service_key_->setObjectName(QStringLiteral("entry_service_key"));
    entry_service_key_->setFont(fonts.get_body_font());
    entry_service_key_->setEchoMode(QLineEdit::Password);
    entry_service_key_->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
    entry_service_key_->setMinimumWidth(chars(entry_service_key_, JsonReaderRegisterBaseView::DEFAULT_WIDTH));
    auto* show = new QLabel(_text("show"), key_cell);
    show->setFont(fonts.get_font("small", "bold"));
    show->setCursor(Qt::PointingHandCursor);
    PasswordFieldHelpers::bind_click_to_toggle(entry_service_key_, show, &service_key_visible_, catalogue_.get());
    key_grid->addWidget(entry_service_key_, 0, 0);
    key_grid->addWidget(show, 0, 1);
    wizard._add_suggestion_label(key_cell, _text("service_key_hint"), 1);
    grid->addWidget(key_cell, row, 1, Qt::AlignLeft);
}

QString BusinessInformationPane::name_legal() const
{
    return form_.text(QStringLiteral("name_legal"));
}

void BusinessInformationPane::read_into(BusinessForm& form)
{
    form.name_legal = form_.text(QStringLiteral("name_legal")).toStdString();
    form.name_business = form_.text(QStringLiteral("name_business")).toStdString();
    form.phone_number = form_.text(QStringLiteral("phone_number")).toStdString();
    form.cellphone_number = form_.text(QStringLiteral("cellphone_number")).toStdString();
    const QString typed_code = combobox_activity_->get_value();
    if (typed_code.isEmpty()) {
        form.business_line = entry_business_line_->text().toStdString();
    } else if (const std::optional<Json> resolved = combobox_activity_->normalize_current_input()) {
        form.economic_activity_code = JsonUtils::get_string(*resolved, "key");
        form.business_line = JsonUtils::get_string(*resolved, "label");
        entry_business_line_->setText(q(form.business_line));
    } else {
        combobox_activity_->clear();
        entry_business_line_->clear();
    }
    form.service_key = entry_service_key_->text().toStdString();
}

void BusinessInformationPane::show_values(const BusinessForm& form)
{
    form_.set_text(QStringLiteral("name_legal"), q(form.name_legal));
    form_.set_text(QStringLiteral("name_business"), q(form.name_business));
    form_.set_text(QStringLiteral("phone_number"), q(form.phone_number));
    form_.set_text(QStringLiteral("cellphone_number"), q(form.cellphone_number));
    combobox_activity_->set_value(q(form.economic_activity_code));
    entry_business_line_->setText(q(form.business_line));
    entry_business_line_->setCursorPosition(0);
    entry_service_key_->setText(q(form.service_key));
}

void BusinessInformationPane::set_legal_name_read_only()
{
    if (QLineEdit* legal = form_.entry(QStringLiteral("name_legal")))
        legal->setReadOnly(true);
}

}  // namespace merovan
