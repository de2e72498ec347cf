// The mail account page of the business window over the real store: the
// form following provider, method and security, and the accounts added,
// renamed and deleted through the navigator.
#include <QLabel>

#include "merovan/views/business/oauth_sign_in_button.h"
#include "tests/views_business/business_fixture.h"

using namespace merovan;
using namespace merovan::test;

namespace {

// Whether a visible label of the window holds the text.
bool shows_text(JsonReaderRegisterBusinessView* view, const char* text)
{
    // Searches the whole window, not just the view, and skips hidden labels, since messages that
    // do not apply may exist without being shown. Part of the text is enough for a match.
    for (const QLabel* label : view->window()->findChildren<QLabel*>())
        if (label->isVisible() && label->text().contains(QString::fromUtf8(text)))
            return true;
    return false;
}

}  // namespace

TEST_F(BusinessWindowTest, TheAccountFormFollowsProviderMethodAndSecurity)
{
    // Follows one form through several addresses in turn; the widgets fetched here are reused, so
    // each step starts from the state the previous one left.
    JsonReaderRegisterBusinessView* view = open();
    fill_identity(view, "123");
    // With no provider given, the address decides: the domain "Yahoo.com.sv" selects Yahoo despite
    // its capital letter and country ending.
    type_account(view, "", "Ventas@Yahoo.com.sv");
    auto* provider = widget<QComboBox>(view, "combobox_email_provider");
    auto* method = widget<QComboBox>(view, "combobox_authentication_method");
    auto* password = widget<QLineEdit>(view, "entry_app_password");
    EXPECT_EQ(provider->currentText(), "Yahoo");
    EXPECT_EQ(method->currentText(), "Contraseña de Aplicación");
    // Mail stays unread (it is read with BODY.PEEK): no warning says otherwise.
    EXPECT_FALSE(shows_text(view, "marcados como leídos"));
    EXPECT_TRUE(password->isVisible());

    // A Microsoft address leaves a single method, and the sign-in button takes the place of the
    // password field.
    type_account(view, "", "ventas@hotmail.com");
    EXPECT_EQ(provider->currentText(), "Microsoft");
    EXPECT_EQ(method->count(), 1);
    EXPECT_FALSE(shows_text(view, "marcados como leídos"));
    auto* sign_in = find_widget<OAuthSignInButton>(view, "canvas_btn_oauth2");
    ASSERT_TRUE(sign_in);
    EXPECT_EQ(sign_in->text(), "Acceder con Microsoft");
    EXPECT_FALSE(password->isVisible());

    // Naming the provider overrides the choice made from the address, so the server field appears;
    // the Microsoft domain is refused only when the account is added.
    type_account(view, "Otro", "ventas@outlook.com", "clave-app");
    auto* server = widget<QLineEdit>(view, "entry_imap_server");
    EXPECT_TRUE(server->isVisible());
    server->setText("mail.laespiga.example");
    view->add_email_account();
    EXPECT_EQ(last_message(), "En la opción 'Otro', no se permite usar cuentas de Microsoft.");

    // The password sets the status; the security its port; NONE must be confirmed.
    auto* status = widget<QComboBox>(view, "combobox_status");
    auto* security = widget<QComboBox>(view, "combobox_security_type");
    auto* port = widget<QLineEdit>(view, "entry_port");
    // The limit lies between three and four characters: "abc" leaves the account inactive and
    // "abcd" makes it active.
    password->setText("abc");
    EXPECT_EQ(status->currentText(), "Inactivo");
    password->setText("abcd");
    EXPECT_EQ(status->currentText(), "Activo");
    security->setCurrentText("STARTTLS");
    // Changing a combo box from code does not emit `activated`, which Qt keeps for the user's
    // choice, so it is sent by hand with the matching index.
    emit security->activated(1);
    EXPECT_EQ(port->text(), "143");
    // Declining the question returns to the last accepted choice, STARTTLS, and not to the initial
    // one.
    question_answer = QStringLiteral("No");
    security->setCurrentText("NINGUNO");
    emit security->activated(2);
    EXPECT_EQ(dialogs.back().kind, DialogRequest::Kind::Question);
    EXPECT_EQ(security->currentText(), "STARTTLS");
    question_answer = QStringLiteral("Sí");
    security->setCurrentText("NINGUNO");
    emit security->activated(2);
    EXPECT_EQ(security->currentText(), "NINGUNO");
    security->setCurrentText("SSL");
    emit security->activated(0);
    EXPECT_EQ(port->text(), "993");
}

// Follows one account through its whole life, with each step acting on what the one before it left
// in the form and the store.
TEST_F(BusinessWindowTest, AccountsAreAddedRenamedAndDeletedThroughTheTree)
{
    JsonReaderRegisterBusinessView* view = open();
    fill_identity(view, "123");
    type_account(view, "Otro", "Compras@LaEspiga.example", "clave-app");
    widget<QLineEdit>(view, "entry_imap_server")->setText("mail.laespiga.example");
    auto* inbox = widget<QCheckBox>(view, "check_inbox");
    auto* sent = widget<QCheckBox>(view, "check_sent");
    inbox->setChecked(false);
    sent->setChecked(true);
    view->add_email_account();
    // The account is keyed by the address in lower case, although it was typed with capitals.
    ASSERT_TRUE(view->tree_item("compras@laespiga.example"));
    EXPECT_EQ(view->tree_item("compras@laespiga.example")->child(0)->childCount(), 3);
    EXPECT_EQ(view->tree_item("compras@laespiga.example")->child(0)->child(1)->text(0), "Tipos de DTE (Compras)");
    EXPECT_TRUE(widget<QLineEdit>(view, "entry_email")->text().isEmpty());  // back to the add defaults
    const Json& added = view->email_accounts().at("compras@laespiga.example");
    // The inbox was unticked before adding, yet it is stored as active next to the sent folder.
    EXPECT_EQ(added["mailboxes"]["INBOX"]["active"], 1);
    EXPECT_EQ(added["mailboxes"]["SENT"]["active"], 1);
    type_account(view, "Otro", "compras@laespiga.example", "otra");
    widget<QLineEdit>(view, "entry_imap_server")->setText("mail.laespiga.example");
    view->add_email_account();
    EXPECT_EQ(last_message(), "La cuenta de correo electrónico ya existe");

    // Editing: both boxes cleared ticks the inbox again.
    view->JsonReaderRegisterBaseView::treeview_assistant_click("compras@laespiga.example");
    inbox->setChecked(false);
    sent->setChecked(false);
    // Setting a box from code does not emit `clicked`, so the signal that triggers the correction
    // is sent by hand.
    emit sent->clicked(false);
    EXPECT_TRUE(inbox->isChecked());
    // A rename onto a free address moves the account on save.
    widget<QLineEdit>(view, "entry_email")->setText("facturas@laespiga.example");
    view->register_();
    EXPECT_TRUE(view->tree_item("facturas@laespiga.example"));
    EXPECT_FALSE(view->tree_item("compras@laespiga.example"));
    // Read again from the store to show that the new key replaced the old one there too, and not
    // just in the tree.
    Json stored = *businesses().get_business(*BigInt::from_string("123"));
    EXPECT_TRUE(stored["business_information"]["email_accounts"].contains("facturas@laespiga.example"));
    EXPECT_FALSE(stored["business_information"]["email_accounts"].contains("compras@laespiga.example"));
    EXPECT_EQ(stored["business_information"]["email_accounts"]["facturas@laespiga.example"]["port"], 993);

    // Deleting asks, then saves at once.
    question_answer = QStringLiteral("No");
    // The link and the direct call both ask first, and with "No" as the answer neither removes the
    // account.
    emit widget<QLabel>(view, "label_btn_delete_email_account")->linkActivated({});
    view->delete_email_account();
    EXPECT_TRUE(view->tree_item("facturas@laespiga.example"));
    question_answer = QStringLiteral("Sí");
    view->delete_email_account();
    EXPECT_FALSE(view->tree_item("facturas@laespiga.example"));
    // Nothing was registered after the deletion, so an empty list here shows that deleting saved
    // by itself.
    stored = *businesses().get_business(*BigInt::from_string("123"));
    EXPECT_TRUE(stored["business_information"]["email_accounts"].empty());
    // With no account left to edit, the form is ready to add one again.
    EXPECT_TRUE(widget(view, "button_add_email")->isVisible());
}

TEST_F(BusinessWindowTest, ATypedAddressSavedWithoutAddingBecomesAnAccount)
{
    JsonReaderRegisterBusinessView* view = open();
    fill_identity(view, "123");
    type_account(view, "", "compras@yahoo.com", "clave-app");
    // The add step is left out on purpose: saving takes the address still in the form and stores
    // it as an account.
    view->register_();
    const Json stored = *businesses().get_business(*BigInt::from_string("123"));
    const Json& account = stored["business_information"]["email_accounts"]["compras@yahoo.com"];
    EXPECT_EQ(account["email_provider"], "Yahoo");
    // The store keeps this English value, whatever the translated text shown in the form.
    EXPECT_EQ(account["status"], "Active");
    // A new account starts with each of its sales document types switched on; the code is printed
    // if one is not.
    for (const auto& [code, value] : account["dte_types_sales"].items())
        EXPECT_EQ(value, 1) << code;
    EXPECT_TRUE(view->tree_item("compras@yahoo.com"));
    // The saved account is now the one being edited, so the button for adding is hidden.
    EXPECT_FALSE(widget(view, "button_add_email")->isVisible());
}
