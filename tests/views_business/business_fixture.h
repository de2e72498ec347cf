#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "merovan/models/accounts/json_reader_business_model.h"
#include "merovan/views/business/json_reader_register_business_view.h"
#include "merovan/views/business/json_reader_user_business_view.h"
#include "tests/views_auth/auth_fixture.h"

namespace merovan::test {

// A signed-in user with the business list in the root window; the dialogs
// answer "OK" to the save and yes to questions unless a test says otherwise.
class BusinessWindowTest : public AuthWindowTest {
protected:
    BusinessWindowTest()
    {
        answer = [this](const DialogRequest& r) -> std::optional<QString> {
            if (r.kind == DialogRequest::Kind::Question)
                return question_answer;
            if (r.kind == DialogRequest::Kind::Parametrized)
                return QStringLiteral("OK");
            return QStringLiteral("OK");
        };
        auto model = users();
        EXPECT_TRUE(model.register_user(Json{{"username", "ana"}, {"password", "Kd9#tq2vLm!x"}, {"language", "es"}}).is_ok());
        const AuthenticationResult signed_in = model.authenticate_user("ana", "Kd9#tq2vLm!x");
        EXPECT_TRUE(signed_in.ok);
        session().set_user_id(*signed_in.user_id);
        user_record = *signed_in.record;
        root->json_reader_user_business = new JsonReaderUserBusinessView(root.get(), user_record, session());
        RegisterBusinessServices services;
        services.internet = [] { return true; };
        services.open_url = [](const std::string&) { return true; };
        JsonReaderRegisterBusinessView::set_services(services);
    }
    ~BusinessWindowTest() override { JsonReaderRegisterBusinessView::set_services({}); }

    JsonReaderRegisterBusinessView* open(std::optional<BigInt> id = std::nullopt)
    {
        return new JsonReaderRegisterBusinessView(root.get(), session(), std::move(id), user_record);
    }
    JsonReaderBusinessModel businesses() { return JsonReaderBusinessModel(session().model_context(), text()); }
    // The legal name and the documents, through their pages.
    static void fill_identity(JsonReaderRegisterBusinessView* view, const QString& nrc, const QString& nit = {},
                              const QString& dui = {})
    {
        view->business_information_form.set_text("name_legal", "La Espiga, S.A. de C.V.");
        view->business_information_form.set_text("name_business", "La Espiga");
        view->set_record_iva_form();
        view->iva_record_form.set_text("number", nrc);
        view->nit_form.set_text("number", nit);
        view->dui_form.set_text("number", dui);
    }
    // The account form as a person fills it: address, provider (when the
    // address does not name it), password.
    static void type_account(JsonReaderRegisterBusinessView* view, const QString& provider, const QString& address,
                             const QString& password = {})
    {
        view->set_register_email_account_form();
        view->entry_email->setText(address);
        if (!provider.isEmpty()) {
            view->combobox_email_provider->setCurrentText(provider);
            emit view->combobox_email_provider->activated(view->combobox_email_provider->currentIndex());
        }
        if (!password.isEmpty())
            view->entry_app_password->setText(password);
    }
    int business_rows() const
    {
        return root->json_reader_user_business->treeview_table_user_business->topLevelItemCount();
    }

    Json user_record;
    std::optional<QString> question_answer = QStringLiteral("Sí");
};

}  // namespace merovan::test
