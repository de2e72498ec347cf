#include "merovan/views/auth/personal_data_pane.h"

#include <QVBoxLayout>

#include <string>
#include <utility>

#include "merovan/controllers/registration/user_registration_rules.h"
#include "merovan/models/catalogue/translations_model.h"
#include "merovan/views/widgets/widget_text.h"

namespace merovan {

using widget_text::q;

namespace {

// The fields in display order, each with its member of the form.
constexpr std::pair<const char*, std::string UserForm::*> FIELDS[] = {{"names", &UserForm::names},
                                                                      {"surnames", &UserForm::surnames},
                                                                      {"phone_number", &UserForm::phone_number},
                                                                      {"cellphone_number", &UserForm::cellphone_number},
                                                                      {"birth_date", &UserForm::birth_date},
                                                                      {"email", &UserForm::email}};

}  // namespace

PersonalDataPane::PersonalDataPane(JsonReaderRegisterBaseView& wizard,
                                   const std::shared_ptr<TranslationsModel>& catalogue, const UserForm& values,
                                   QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("personal_data_form"));
    using Def = JsonReaderRegisterBaseView::FieldDefinition;
    auto text = [&](const char* key) { return catalogue->text(key); };
    std::vector<Def> defs{Def(text("names"), QStringLiteral("names"), QStringLiteral("entry"), true),
                          Def(text("surnames"), QStringLiteral("surnames"), QStringLiteral("entry"), true),
                          Def(text("phone_number"), QStringLiteral("phone_number"), QStringLiteral("phone")),
                          Def(text("cellphone_number"), QStringLiteral("cellphone_number"), QStringLiteral("phone")),
                          Def(text("birthdate"), QStringLiteral("birth_date"), QStringLiteral("date")),
                          Def(text("email"), QStringLiteral("email"), QStringLiteral("email"), true)};
    defs.back().suggestion = text("personal_email_notice");
    form_ = wizard.create_form(text("personal_data"), defs);
    // The form fills the page edge to edge; the page stays hidden until shown.
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addWidget(form_.frame);
    form_.frame->show();
    hide();
    for (const auto& [name, member] : FIELDS)
        form_.set_text(QString::fromLatin1(name), q(values.*member));
}

void PersonalDataPane::read_into(UserForm& form) const
{
    for (const auto& [name, member] : FIELDS)
        form.*member = form_.text(QString::fromLatin1(name)).toStdString();
}

void PersonalDataPane::clear()
{
    for (const auto& [name, member] : FIELDS)
        form_.set_text(QString::fromLatin1(name), QString());
}

}  // namespace merovan
