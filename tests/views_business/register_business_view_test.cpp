// The business registration window over the real store.
#include <QLabel>

#include "merovan/views/business/oauth_sign_in_button.h"

#include "merovan/models/crypto/encrypted_envelope.h"
#include "merovan/views/widgets/enhanced_combobox.h"
#include "tests/support/temp_dir.h"
#include "tests/views_business/business_fixture.h"

using namespace merovan;
using namespace merovan::test;

namespace {

// Whether a visible label of the window holds the text.
bool shows_text(JsonReaderRegisterBusinessView* view, const char* text)
{
    for (const QLabel* label : view->register_business_view->findChildren<QLabel*>())
        if (label->isVisible() && label->text().contains(QString::fromUtf8(text)))
            return true;
    return false;
}

}  // namespace

TEST_F(BusinessWindowTest, ANewBusinessIsStoredWithItsDocumentsKeyThemeAndRow)
{
    JsonReaderRegisterBusinessView* view = open();
    EXPECT_EQ(view->register_business_view->windowTitle(), "Registro de Empresa");
    EXPECT_TRUE(view->business_information_form.frame->isVisible());
    // A node needs the legal name first.
    view->treeview_assistant_click("NIT");
    EXPECT_EQ(last_message(), "Nombre Legal es obligatorio.");

    fill_identity(view, "0012-345", "0614-010190-101-3");
    view->business_information_form.set_text("name_legal", "  La  Espiga,\tS.A. de C.V. ");
    view->combobox_activity->set_value("01111");
    view->entry_service_key->setText(" clave-del-servicio ");
    view->set_theme_form();
    view->theme_form.combobox("style")->setCurrentText("dark");
    emit view->theme_form.combobox("style")->activated(1);
    EXPECT_EQ(view->theme_form.text("theme"), "solar");

    dialogs.clear();
    view->register_();
    ASSERT_EQ(dialogs.size(), 1u) << last_message().toStdString();
    EXPECT_EQ(dialogs[0].title, "Registrar");
    EXPECT_EQ(dialogs[0].message, "Empresa 12345 agregada con éxito");
    EXPECT_EQ(dialogs[0].buttons, (QStringList{"Salir", "OK"}));
    // Cleaned into place, then read-only.
    EXPECT_EQ(view->nit_form.text("number"), "06140101901013");
    EXPECT_TRUE(view->business_information_form.entry("name_legal")->isReadOnly());
    EXPECT_TRUE(view->iva_record_form.entry("number")->isReadOnly());
    EXPECT_FALSE(view->dui_form.entry("number")->isReadOnly());
    EXPECT_EQ(view->business_id(), BigInt::from_string("12345"));
    EXPECT_EQ(view->entry_business_line->text().left(18), "Cultivo de cereale");
    EXPECT_EQ(business_rows(), 1);

    const std::optional<Json> stored = businesses().get_business(*BigInt::from_string("12345"));
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["business_information"]["name_legal"], "La Espiga, S.A. de C.V.");
    EXPECT_EQ((*stored)["business_information"]["economic_activity_code"], "01111");
    EXPECT_EQ((*stored)["documents"][0]["document_number"], "0012345");
    EXPECT_EQ((*stored)["documents"][1]["document_type"], "36");
    EXPECT_EQ((*stored)["theme"], (Json{{"name", "solar"}, {"style", "dark"}}));
    EXPECT_EQ((*stored)["service_key"], "clave-del-servicio");
    EXPECT_EQ((*stored)["location"]["country"], "El Salvador");
    EXPECT_EQ(read_file(businesses().path()).find("clave-del-servicio"), std::string::npos);

    // Saving again updates in place; the list keeps its one row.
    view->register_();
    EXPECT_EQ(last_message(), "Empresa 12345 actualizada con éxito ");
    EXPECT_EQ(business_rows(), 1);
    // "Salir" in the save dialog closes the window.
    answer = [](const DialogRequest&) { return std::optional<QString>("Salir"); };
    view->register_();
    settle();
    EXPECT_FALSE(root->findChild<JsonReaderRegisterBusinessView*>());
}

TEST_F(BusinessWindowTest, DocumentsAreCheckedBeforeTheAccountsAndTheSave)
{
    JsonReaderRegisterBusinessView* view = open();
    struct Case {
        QString nrc, nit, dui;
        QString message;
    };
    QString nit_format = "Formato inválido: por favor asegúrese de que el número de NIT coincida con la "
                               "estructura requerida.";
    const Case cases[] = {
        {"", "0614-010190-101", "", nit_format},
        {"", "", "01234567-8", "Se requiere al menos un documento"},
        {"000", "", "", QString(nit_format).replace("NIT", "NRC")},
        {"12A3", "", "", QString(nit_format).replace("NIT", "NRC")},
    };
    for (const Case& c : cases) {
        fill_identity(view, c.nrc, c.nit, c.dui);
        dialogs.clear();
        view->set_first_item_email_accounts();
        ASSERT_FALSE(dialogs.empty()) << c.nrc.toStdString();
        EXPECT_EQ(dialogs.back().message, c.message);
        view->register_();
        EXPECT_EQ(dialogs.back().message, c.message);
    }
    EXPECT_FALSE(view->business_id());
    EXPECT_EQ(business_rows(), 0);
}

TEST_F(BusinessWindowTest, TheActivityIsResolvedAgainstTheCatalogue)
{
    JsonReaderRegisterBusinessView* view = open();
    fill_identity(view, "123");
    view->combobox_activity->set_value("cultivo de cereales excepto arroz y para forrajes");
    Json record = view->create_dict();
    EXPECT_EQ(record["business_information"]["economic_activity_code"], "01111");
    EXPECT_EQ(view->combobox_activity->get_value(), "01111");
    view->combobox_activity->set_value("nada que ver con ningún giro xyzzy");
    record = view->create_dict();
    EXPECT_EQ(record["business_information"]["economic_activity_code"], "");
    EXPECT_EQ(record["business_information"]["business_line"], "");
    EXPECT_TRUE(view->entry_business_line->text().isEmpty());
    // An empty code keeps the line shown, whose code comes back on the next load.
    view->entry_business_line->setText("Cultivo de cereales excepto arroz y para forrajes");
    view->combobox_activity->set_value("");
    record = view->create_dict();
    EXPECT_EQ(record["business_information"]["economic_activity_code"], "");
    EXPECT_EQ(record["business_information"]["business_line"], "Cultivo de cereales excepto arroz y para forrajes");
}

TEST_F(BusinessWindowTest, AnExistingBusinessOpensWithItsRecordAndReadOnlyIdentity)
{
    JsonReaderRegisterBusinessView* first = open();
    fill_identity(first, "123", "", "012345678");
    type_account(first, "", "compras@yahoo.com", "clave-app");
    first->register_();
    first->exit();
    settle();
    ASSERT_EQ(business_rows(), 1);

    JsonReaderRegisterBusinessView* view = open(BigInt::from_string("123"));
    EXPECT_EQ(view->business_information_form.text("name_legal"), "La Espiga, S.A. de C.V.");
    EXPECT_TRUE(view->business_information_form.entry("name_legal")->isReadOnly());
    EXPECT_EQ(view->dui_form.text("number"), "012345678");
    EXPECT_TRUE(view->tree_item("compras@yahoo.com"));
    EXPECT_EQ(view->editor.nodes(), std::vector<std::string>{"compras@yahoo.com"});
    // The account's node opens its form with its values.
    view->JsonReaderRegisterBaseView::treeview_assistant_click("compras@yahoo.com");
    EXPECT_TRUE(view->email_account_form->isVisible());
    EXPECT_EQ(view->label_email_account_title->text(), "Cuenta de Correo Electrónico");
    EXPECT_EQ(view->combobox_email_provider->currentText(), "Yahoo");
    EXPECT_EQ(view->entry_app_password->text(), "clave-app");
    EXPECT_EQ(view->combobox_status->currentText(), "Activo");
    EXPECT_FALSE(view->button_add_email->isVisible());
    view->register_();
    EXPECT_EQ(business_rows(), 1);
    EXPECT_EQ(last_message(), "Empresa 123 actualizada con éxito ");
}

TEST_F(BusinessWindowTest, TheAccountFormFollowsProviderMethodAndSecurity)
{
    JsonReaderRegisterBusinessView* view = open();
    fill_identity(view, "123");
    type_account(view, "", "Ventas@Yahoo.com.sv");
    EXPECT_EQ(view->combobox_email_provider->currentText(), "Yahoo");
    EXPECT_EQ(view->combobox_authentication_method->currentText(), "Contraseña de Aplicación");
    // Mail stays unread (it is read with BODY.PEEK): no warning says otherwise.
    EXPECT_FALSE(shows_text(view, "marcados como leídos"));
    EXPECT_TRUE(view->entry_app_password->isVisible());

    type_account(view, "", "ventas@hotmail.com");
    EXPECT_EQ(view->combobox_email_provider->currentText(), "Microsoft");
    EXPECT_EQ(view->combobox_authentication_method->count(), 1);
    EXPECT_FALSE(shows_text(view, "marcados como leídos"));
    ASSERT_TRUE(view->canvas_btn_oauth2);
    EXPECT_EQ(view->canvas_btn_oauth2->text(), "Acceder con Microsoft");
    EXPECT_FALSE(view->entry_app_password->isVisible());

    type_account(view, "Otro", "ventas@outlook.com", "clave-app");
    EXPECT_TRUE(view->entry_imap_server->isVisible());
    view->entry_imap_server->setText("mail.laespiga.example");
    view->add_email_account();
    EXPECT_EQ(last_message(), "En la opción 'Otro', no se permite usar cuentas de Microsoft.");

    // The password sets the status; the security its port; NONE must be confirmed.
    view->entry_app_password->setText("abc");
    EXPECT_EQ(view->combobox_status->currentText(), "Inactivo");
    view->entry_app_password->setText("abcd");
    EXPECT_EQ(view->combobox_status->currentText(), "Activo");
    view->combobox_security_type->setCurrentText("STARTTLS");
    emit view->combobox_security_type->activated(1);
    EXPECT_EQ(view->entry_port->text(), "143");
    question_answer = QStringLiteral("No");
    view->combobox_security_type->setCurrentText("NINGUNO");
    emit view->combobox_security_type->activated(2);
    EXPECT_EQ(dialogs.back().kind, DialogRequest::Kind::Question);
    EXPECT_EQ(view->combobox_security_type->currentText(), "STARTTLS");
    question_answer = QStringLiteral("Sí");
    view->combobox_security_type->setCurrentText("NINGUNO");
    emit view->combobox_security_type->activated(2);
    EXPECT_EQ(view->combobox_security_type->currentText(), "NINGUNO");
    view->combobox_security_type->setCurrentText("SSL");
    emit view->combobox_security_type->activated(0);
    EXPECT_EQ(view->entry_port->text(), "993");
}

TEST_F(BusinessWindowTest, AccountsAreAddedRenamedAndDeletedThroughTheTree)
{
    JsonReaderRegisterBusinessView* view = open();
    fill_identity(view, "123");
    type_account(view, "Otro", "Compras@LaEspiga.example", "clave-app");
    view->entry_imap_server->setText("mail.laespiga.example");
    view->check_inbox->setChecked(false);
    view->check_sent->setChecked(true);
    view->add_email_account();
    ASSERT_TRUE(view->tree_item("compras@laespiga.example"));
    EXPECT_EQ(view->tree_item("compras@laespiga.example")->child(0)->childCount(), 3);
    EXPECT_EQ(view->tree_item("compras@laespiga.example")->child(0)->child(1)->text(0), "Tipos de DTE (Compras)");
    EXPECT_TRUE(view->entry_email->text().isEmpty());  // back to the add defaults
    const Json& added = *view->editor.account("compras@laespiga.example");
    EXPECT_EQ(added["mailboxes"]["INBOX"]["active"], 1);
    EXPECT_EQ(added["mailboxes"]["SENT"]["active"], 1);
    type_account(view, "Otro", "compras@laespiga.example", "otra");
    view->entry_imap_server->setText("mail.laespiga.example");
    view->add_email_account();
    EXPECT_EQ(last_message(), "La cuenta de correo electrónico ya existe");

    // Editing: both boxes cleared ticks the inbox again.
    view->JsonReaderRegisterBaseView::treeview_assistant_click("compras@laespiga.example");
    view->check_inbox->setChecked(false);
    view->check_sent->setChecked(false);
    emit view->check_sent->clicked(false);
    EXPECT_TRUE(view->check_inbox->isChecked());
    // A rename onto a free address moves the account on save.
    view->entry_email->setText("facturas@laespiga.example");
    view->register_();
    EXPECT_TRUE(view->tree_item("facturas@laespiga.example"));
    EXPECT_FALSE(view->tree_item("compras@laespiga.example"));
    Json stored = *businesses().get_business(*BigInt::from_string("123"));
    EXPECT_TRUE(stored["business_information"]["email_accounts"].contains("facturas@laespiga.example"));
    EXPECT_FALSE(stored["business_information"]["email_accounts"].contains("compras@laespiga.example"));
    EXPECT_EQ(stored["business_information"]["email_accounts"]["facturas@laespiga.example"]["port"], 993);

    // Deleting asks, then saves at once.
    question_answer = QStringLiteral("No");
    emit view->label_btn_delete_email_account->linkActivated({});
    view->delete_email_account();
    EXPECT_TRUE(view->tree_item("facturas@laespiga.example"));
    question_answer = QStringLiteral("Sí");
    view->delete_email_account();
    EXPECT_FALSE(view->tree_item("facturas@laespiga.example"));
    stored = *businesses().get_business(*BigInt::from_string("123"));
    EXPECT_TRUE(stored["business_information"]["email_accounts"].empty());
    EXPECT_TRUE(view->button_add_email->isVisible());
}

TEST_F(BusinessWindowTest, ATypedAddressSavedWithoutAddingBecomesAnAccount)
{
    JsonReaderRegisterBusinessView* view = open();
    fill_identity(view, "123");
    type_account(view, "", "compras@yahoo.com", "clave-app");
    view->register_();
    const Json stored = *businesses().get_business(*BigInt::from_string("123"));
    const Json& account = stored["business_information"]["email_accounts"]["compras@yahoo.com"];
    EXPECT_EQ(account["email_provider"], "Yahoo");
    EXPECT_EQ(account["status"], "Active");
    for (const auto& [code, value] : account["dte_types_sales"].items())
        EXPECT_EQ(value, 1) << code;
    EXPECT_TRUE(view->tree_item("compras@yahoo.com"));
    EXPECT_FALSE(view->button_add_email->isVisible());
}
