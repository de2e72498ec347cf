#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <string>
#include <vector>

#include "merovan/models/accounts/json_reader_business_model.h"
#include "merovan/views/business/json_reader_register_business_view.h"
#include "merovan/views/business/json_reader_user_business_view.h"
#include "tests/support/widget_lookup.h"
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
    // A widget of the open business window by its object name: nothing, or (widget) a failed test.
    template <typename T = QWidget>
    static T* find_widget(JsonReaderRegisterBusinessView* view, const char* name)
    {
        return test::find_widget<T>(view->window(), name);
    }
    template <typename T = QWidget>
    static T* widget(JsonReaderRegisterBusinessView* view, const char* name)
    {
        return test::widget<T>(view->window(), name, "business window");
    }
    // A mailbox listing runs from its start to its answer: "Actualizar" waits meanwhile.
    static bool listing_running(JsonReaderRegisterBusinessView* view)
    {
        return !widget<QPushButton>(view, "button_refresh_mailboxes")->isEnabled();
    }
    // The account nodes of the navigator, in tree order.
    static std::vector<std::string> account_nodes(JsonReaderRegisterBusinessView* view)
    {
        std::vector<std::string> out;
        if (QTreeWidgetItem* group = view->tree_item("EACCS"))
            for (int i = 0; i < group->childCount(); ++i)
                if (const QString id = view->node_id(group->child(i)); id != "AEC")
                    out.push_back(id.toStdString());
        return out;
    }
    // The legal name and the documents, through their pages.
    static void fill_identity(JsonReaderRegisterBusinessView* view, const QString& nrc, const QString& nit = {},
                              const QString& dui = {})
    {
        widget<QLineEdit>(view, "entry_name_legal")->setText("La Espiga, S.A. de C.V.");
        widget<QLineEdit>(view, "entry_name_business")->setText("La Espiga");
        view->set_record_iva_form();
        widget<QLineEdit>(view, "entry_iva_record")->setText(nrc);
        widget<QLineEdit>(view, "entry_nit")->setText(nit);
        widget<QLineEdit>(view, "entry_dui")->setText(dui);
    }
    // The account form as a person fills it: address, provider (when the
    // address does not name it), password.
    static void type_account(JsonReaderRegisterBusinessView* view, const QString& provider, const QString& address,
                             const QString& password = {})
    {
        view->set_register_email_account_form();
        widget<QLineEdit>(view, "entry_email")->setText(address);
        if (!provider.isEmpty()) {
            auto* providers = widget<QComboBox>(view, "combobox_email_provider");
            providers->setCurrentText(provider);
            emit providers->activated(providers->currentIndex());
        }
        if (!password.isEmpty())
            widget<QLineEdit>(view, "entry_app_password")->setText(password);
    }
    int business_rows() const
    {
        return root->json_reader_user_business->treeview_table_user_business->topLevelItemCount();
    }

    Json user_record;
    std::optional<QString> question_answer = QStringLiteral("Sí");
};

}  // namespace merovan::test
