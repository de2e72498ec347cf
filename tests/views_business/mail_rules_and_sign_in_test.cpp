// The business window against real servers on loopback: a Dovecot for the
// mailbox rule, an identity-provider stand-in (discovery, keys, token
// endpoint) for the OAuth2 round trip of Google and Microsoft accounts, with
// a stand-in browser that follows the authorization address to the
// window's loopback receiver.
#include <QCoreApplication>
#include <QDialog>
#include <QHeaderView>
#include <QPlainTextEdit>

#include <thread>

#include "merovan/controllers/registration/mail_oauth_sign_in.h"
#include "merovan/models/mail/mail_environment.h"
#include "merovan/utils/http/http_client.h"
#include "merovan/views/business/oauth_sign_in_button.h"
#include "merovan/views/widgets/dte_type_selection_frame.h"
#include "tests/mail/dovecot_server.h"
#include "tests/mail/test_rsa_key.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/test_certificate.h"
#include "tests/views_business/business_fixture.h"

using namespace merovan;
using namespace merovan::test;

namespace {

const std::string ADDRESS = "compras@laespiga.example";

std::string rule_node(const std::string& address, std::string_view rule)
{
    return WizardNodeIds::iid_rule(address, WizardNodeIds::DOWNLOAD_RULES, rule);
}

class MailboxRuleTest : public BusinessWindowTest {
protected:
    MailboxRuleTest()
    {
        RegisterBusinessServices services;
        services.internet = [] { return true; };
        services.list_mailboxes = [this](const Json& account, const std::optional<BigInt>& business) {
            ++listings;
            MailServiceSettings settings;
            if (trust_test_ca)
                settings.ca_bundle = dovecot.ca_bundle();
            MailEnvironment environment{session().model_context(), {}, "http://localhost:8000", settings};
            return MailboxListingJob::run(environment, text(), account, business);
        };
        JsonReaderRegisterBusinessView::set_services(services);
    }
    // An Other account on the Dovecot over TLS, added through the form.
    JsonReaderRegisterBusinessView* window_with_account(const std::string& password = "secreto-123")
    {
        JsonReaderRegisterBusinessView* view = open();
        fill_identity(view, "123");
        type_account(view, "Otro", QString::fromStdString(ADDRESS), QString::fromStdString(password));
        widget<QLineEdit>(view, "entry_imap_server")->setText("127.0.0.1");
        widget<QLineEdit>(view, "entry_port")->setText(QString::number(dovecot.imaps_port()));
        view->add_email_account();
        EXPECT_TRUE(view->tree_item(QString::fromStdString(ADDRESS)));
        return view;
    }
    QStringList rows(JsonReaderRegisterBusinessView* view) const
    {
        auto* tree = widget<QTreeWidget>(view, "treeview_mailboxes");
        QStringList out;
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            out << tree->topLevelItem(i)->text(0);
        return out;
    }

    void open_rule(JsonReaderRegisterBusinessView* view)
    {
        view->JsonReaderRegisterBaseView::treeview_assistant_click(
            QString::fromStdString(rule_node(ADDRESS, WizardNodeIds::MAILBOXES_SELECTION_RULE)));
    }

    DovecotServer dovecot;
    int listings = 0;
    bool trust_test_ca = true;
};

}  // namespace

TEST_F(MailboxRuleTest, TheRulePageListsTheServersMailboxesOnAWorker)
{
    JsonReaderRegisterBusinessView* view = window_with_account();
    open_rule(view);
    ASSERT_TRUE(widget(view, "mailboxes_rule_form")->isVisible());
    EXPECT_TRUE(listing_running(view));
    auto* navigator = widget<QTreeWidget>(view, "treeview_assistant");
    EXPECT_FALSE(navigator->isEnabled());
    auto* loading = find_widget<QDialog>(view, "loading_window");
    ASSERT_TRUE(loading);
    EXPECT_EQ(loading->windowTitle(), "Cargando");
    ASSERT_TRUE(wait_until([&] { return !listing_running(view); }));
    EXPECT_TRUE(navigator->isEnabled());
    // The loading window goes with the next round of deferred deletions.
    EXPECT_TRUE(wait_until(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return !find_widget<QDialog>(view, "loading_window");
        }));
    EXPECT_EQ(rows(view), (QStringList{"\u2705 Bandeja de Entrada", "\U0001F532 Enviados", "\U0001F532 Facturas"}));
    auto* summary = widget<QPlainTextEdit>(view, "text_mailboxes_summary");
    EXPECT_EQ(summary->toPlainText(), "Buzones seleccionados (1):\n\u2022 Bandeja de Entrada\n");
    const Json& mailboxes = view->email_accounts().at(ADDRESS)["mailboxes"];
    EXPECT_EQ(mailboxes["Facturas"]["server_id"], "Facturas");
    EXPECT_EQ(mailboxes["Facturas"]["active"], 0);
    EXPECT_TRUE(mailboxes["SENT"].contains("server_id"));

    // A click on a row flips it; the inbox row and the form's box go together.
    view->toggle_mailbox_selection("Facturas");
    view->toggle_mailbox_selection("INBOX");
    EXPECT_FALSE(widget<QCheckBox>(view, "check_inbox")->isChecked());
    EXPECT_EQ(summary->toPlainText(), "Buzones seleccionados (1):\n\u2022 Facturas\n");
    // Two clicks on the heading sort by name, descending.
    view->sort_mailboxes_treeview(0);
    view->sort_mailboxes_treeview(0);
    EXPECT_EQ(widget<QTreeWidget>(view, "treeview_mailboxes")->headerItem()->text(0), "Buzón \u25BC");
    EXPECT_EQ(rows(view).front(), "\u2705 Facturas");

    // Known mailboxes are shown without asking the server again, until "Actualizar".
    view->set_business_information_form();
    open_rule(view);
    EXPECT_FALSE(listing_running(view));
    EXPECT_EQ(listings, 1);
    view->on_refresh_mailboxes_button_clicked();
    ASSERT_TRUE(wait_until([&] { return !listing_running(view); }));
    EXPECT_EQ(listings, 2);
    EXPECT_EQ(view->email_accounts().at(ADDRESS)["mailboxes"]["Facturas"]["active"], 1);  // the choice stays

    view->register_();
    const Json stored = *businesses().get_business(*BigInt::from_string("123"));
    const Json& account = stored["business_information"]["email_accounts"][ADDRESS];
    EXPECT_EQ(account["mailboxes"]["Facturas"]["active"], 1);
    EXPECT_EQ(account["mailboxes"]["INBOX"]["active"], 0);
    EXPECT_EQ(account["port"], dovecot.imaps_port());

    // "Limpiar Todo" on an active account: the save is refused with its line.
    view->clear_all_mailboxes();
    view->register_();
    EXPECT_EQ(last_message(), QString::fromStdString("Se requiere al menos un buzón activo para la cuenta de correo " +
                                                     ADDRESS + ".\n"));
}

TEST_F(MailboxRuleTest, PrerequisitesAndServerRefusalsAreShown)
{
    JsonReaderRegisterBusinessView* view = window_with_account("clave-equivocada");
    open_rule(view);
    ASSERT_TRUE(wait_until([&] { return !listing_running(view); }));
    // In the session's language, the client's words after it.
    EXPECT_EQ(last_message(), QString::fromUtf8("El servidor de correo rechazó el inicio de sesión. Revisa el correo y "
                                                "la contraseña de aplicación.\n\nDetalle técnico: Authentication failed"));
    EXPECT_EQ(rows(view).size(), 2);

    // A server whose certificate is not trusted (here: self-signed, without the test CA).
    trust_test_ca = false;
    view->on_refresh_mailboxes_button_clicked();
    ASSERT_TRUE(wait_until([&] { return !listing_running(view); }));
    EXPECT_TRUE(last_message().startsWith(QString::fromUtf8(
        "No se pudo establecer una conexión segura con el servidor de correo: su certificado no es de confianza")))
        << last_message().toStdString();
    EXPECT_TRUE(last_message().contains("Detalle técnico: Error connecting to the email server: TLS handshake failed"))
        << last_message().toStdString();

    // An inactive account asks no server.
    view->JsonReaderRegisterBaseView::treeview_assistant_click(QString::fromStdString(ADDRESS));
    auto* status = widget<QComboBox>(view, "combobox_status");
    status->setCurrentText("Inactivo");
    view->set_business_information_form();
    view->JsonReaderRegisterBaseView::treeview_assistant_click(QString::fromStdString(ADDRESS));
    EXPECT_EQ(status->currentText(), "Inactivo");
    const int before = listings;
    open_rule(view);
    EXPECT_EQ(last_message(),
              "La cuenta de correo está inactiva. Actívala para establecer las reglas de selección de buzones.");
    EXPECT_EQ(listings, before);

    // Its DTE-type rules start with every type and keep a change.
    view->JsonReaderRegisterBaseView::treeview_assistant_click(
        QString::fromStdString(rule_node(ADDRESS, WizardNodeIds::DTE_TYPES_PURCHASES)));
    auto* purchases = widget<DteTypeSelectionFrame>(view, "dte_types_purchases_form");
    ASSERT_TRUE(purchases->isVisible());
    EXPECT_EQ(purchases->get_selection()["14"], 1);
    purchases->toggle_item("14");
    EXPECT_EQ(view->email_accounts().at(ADDRESS)["dte_types_purchases"]["14"], 0);
    EXPECT_EQ(view->email_accounts().at(ADDRESS)["dte_types_sales"]["14"], 1);
}

namespace {

// The identity provider of Google and Microsoft on one loopback TLS server,
// and a browser that follows the authorization address to the receiver.
class SignInTest : public BusinessWindowTest {
protected:
    SignInTest()
    {
        settings.google_accounts = provider.base_url();
        settings.google_oauth2 = provider.base_url();
        settings.microsoft_identity = provider.base_url();
        settings.ca_bundle = certificate.certificate_path();
        clients = {{"Google", OAuthClientConfig{"google-id", "google-secret", "desktop", {"openid", "email"}}},
                   {"Microsoft", OAuthClientConfig{"ms-id", "", "desktop", {"openid", "email", "offline_access"}}}};
        for (const char* path : {"/.well-known/openid-configuration", "/common/v2.0/.well-known/openid-configuration"})
            provider.on("GET", path, ScriptedResponse::json(R"({"jwks_uri": ")" + provider.url("/keys") + "\"}"));
        provider.on("GET", "/keys", [this](const RecordedRequest&) {
            return ScriptedResponse::json(
                JsonUtils::dump(Json{{"keys", Json::array({key().jwk("k1")})}}, JsonUtils::Form::Compact));
        });
        for (const auto& [path, audience] : {std::pair{"/token", "google-id"},
                                             std::pair{"/common/oauth2/v2.0/token", "ms-id"}})
            provider.on("POST", path, [this, audience = std::string(audience)](const RecordedRequest&) {
                Json claims{{"aud", audience},
                            {"exp", now() + 600},
                            {"iat", now()},
                            {"nonce", nonce},
                            {"email", signed_in_address}};
                if (audience == "ms-id") {
                    claims["tid"] = "tenant-x";
                    claims["iss"] = provider.base_url() + "/tenant-x/v2.0";
                } else {
                    claims["iss"] = provider.base_url();
                }
                Json answer{{"access_token", "at-" + audience},
                            {"expires_in", 3600},
                            {"id_token", key().sign(Json{{"alg", "RS256"}, {"kid", "k1"}}, claims)}};
                if (give_refresh_token)
                    answer["refresh_token"] = "rt-" + audience;
                return ScriptedResponse::json(JsonUtils::dump(answer, JsonUtils::Form::Compact));
            });

        RegisterBusinessServices services;
        services.internet = [] { return true; };
        services.sign_in = [this](const std::string& name) -> std::unique_ptr<OAuthSignIn> {
            MailEnvironment environment{session().model_context(), clients,
                                        "http://localhost:" + std::to_string(port), settings};
            return MailOAuthSignIn::for_provider(environment, name, text());
        };
        services.open_url = [this](const std::string& url) {
            opened.push_back(url);
            if (browser_follows)
                follow(url);
            return true;
        };
        JsonReaderRegisterBusinessView::set_services(services);
    }
    ~SignInTest() override
    {
        for (std::thread& t : browsers)
            t.join();
    }
    static TestRsaKey& key()
    {
        static TestRsaKey made;
        return made;
    }
    static std::int64_t now()
    {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
    // What the browser does with a sign-in address: the user agrees, and the
    // provider sends it back to the redirect with a code and the state (the
    // nonce is kept for the ID token).
    void follow(const std::string& url)
    {
        std::string state;
        for (const auto& [name, value] : HttpClient::parse_query_string(url.substr(url.find('?') + 1))) {
            if (name == "state")
                state = value;
            if (name == "nonce")
                nonce = value;
        }
        browsers.emplace_back([this, state] {
            HttpClient http;
            http.get("http://127.0.0.1:" + std::to_string(port) + "/", {{"code", "c0de"}, {"state", state}});
        });
    }
    JsonReaderRegisterBusinessView* window()
    {
        JsonReaderRegisterBusinessView* view = open();
        fill_identity(view, "123");
        return view;
    }

    TestCertificate certificate;
    LoopbackHttpServer provider{certificate};
    MailServiceSettings settings;
    OAuthClientTable clients;
    int port = free_loopback_port();
    std::vector<std::string> opened;
    std::vector<std::thread> browsers;
    std::string nonce;
    std::string signed_in_address;
    bool browser_follows = true;
    bool give_refresh_token = true;
};

}  // namespace

TEST_F(SignInTest, GoogleAndMicrosoftAccountsSignInAndAreSaved)
{
    JsonReaderRegisterBusinessView* view = window();
    struct Case {
        std::string address;
        std::string audience;
    };
    for (const Case& c : {Case{"ventas@gmail.com", "google-id"}, Case{"ventas@outlook.com", "ms-id"}}) {
        signed_in_address = c.address;
        type_account(view, "", QString::fromStdString(c.address));
        auto* sign_in = find_widget<OAuthSignInButton>(view, "canvas_btn_oauth2");
        ASSERT_TRUE(sign_in) << c.address;
        dialogs.clear();
        sign_in->on_click();
        ASSERT_TRUE(wait_until([&] { return view->oauth2_executor_status() == 0 && dialogs.size() >= 2; }))
            << c.address << " " << last_message().toStdString();
        EXPECT_EQ(dialogs[0].title, "Éxito");
        EXPECT_EQ(dialogs[0].message, "Autenticado con éxito");
        EXPECT_EQ(dialogs[1].title, "Registrar");
        // The new account entered the tree with its tokens and was saved.
        EXPECT_TRUE(view->tree_item(QString::fromStdString(c.address)));
        const Json stored = *businesses().get_business(*BigInt::from_string("123"));
        const Json& account = stored["business_information"]["email_accounts"][c.address];
        EXPECT_EQ(account["access_token"], "at-" + c.audience);
        EXPECT_EQ(account["refresh_token"], "rt-" + c.audience);
        EXPECT_EQ(account["status"], "Active");
        EXPECT_EQ(account["authentication_method"], "OAuth2");
        EXPECT_GT(account["expires_at"].get<std::int64_t>(), now());
        // A signed-in account keeps its provider.
        view->JsonReaderRegisterBaseView::treeview_assistant_click(QString::fromStdString(c.address));
        EXPECT_FALSE(widget(view, "combobox_email_provider")->isEnabled());
    }
    // A later sign-in without a refresh token keeps the stored one.
    give_refresh_token = false;
    signed_in_address = "ventas@gmail.com";
    view->JsonReaderRegisterBaseView::treeview_assistant_click("ventas@gmail.com");
    dialogs.clear();
    widget<OAuthSignInButton>(view, "canvas_btn_oauth2")->on_click();
    ASSERT_TRUE(wait_until([&] { return view->oauth2_executor_status() == 0 && dialogs.size() >= 2; }));
    const Json stored = *businesses().get_business(*BigInt::from_string("123"));
    EXPECT_EQ(stored["business_information"]["email_accounts"]["ventas@gmail.com"]["refresh_token"], "rt-google-id");
}

TEST_F(SignInTest, TheTokensGoToTheAccountThatStartedTheFlow)
{
    JsonReaderRegisterBusinessView* view = window();
    type_account(view, "", "compras@yahoo.com", "clave-app");
    view->add_email_account();
    type_account(view, "", "ventas@gmail.com");
    view->add_email_account();
    signed_in_address = "ventas@gmail.com";
    browser_follows = false;
    view->JsonReaderRegisterBaseView::treeview_assistant_click("ventas@gmail.com");
    auto* sign_in = widget<OAuthSignInButton>(view, "canvas_btn_oauth2");
    sign_in->on_click();
    ASSERT_EQ(opened.size(), 1u);
    // Another click while the flow runs opens nothing.
    sign_in->on_click();
    EXPECT_EQ(last_message(), "Hay otro proceso de verificación OAuth2 en curso.");
    EXPECT_EQ(opened.size(), 1u);
    // The user moves to another account before the answer arrives.
    view->JsonReaderRegisterBaseView::treeview_assistant_click("compras@yahoo.com");
    follow(opened[0]);
    ASSERT_TRUE(wait_until([&] { return view->oauth2_executor_status() == 0 && dialogs.size() >= 3; }));
    EXPECT_EQ(view->email_accounts().at("ventas@gmail.com")["access_token"], "at-google-id");
    EXPECT_FALSE(view->email_accounts().at("compras@yahoo.com").contains("access_token"));
    EXPECT_EQ(widget<QLineEdit>(view, "entry_email")->text(), "compras@yahoo.com");
    EXPECT_EQ(widget<QComboBox>(view, "combobox_status")->currentText(), "Activo");
}

TEST_F(SignInTest, AWrongStateIsShownAndClosingDuringAFlowShowsNothing)
{
    JsonReaderRegisterBusinessView* view = window();
    type_account(view, "", "ventas@gmail.com");
    browser_follows = false;
    auto* sign_in = widget<OAuthSignInButton>(view, "canvas_btn_oauth2");
    sign_in->on_click();
    ASSERT_EQ(opened.size(), 1u);
    browsers.emplace_back([this] {
        HttpClient http;
        http.get("http://127.0.0.1:" + std::to_string(port) + "/", {{"error", "access_denied"}, {"state", "otro"}});
    });
    ASSERT_TRUE(wait_until([&] { return view->oauth2_executor_status() == 0; }));
    ASSERT_TRUE(wait_until([&] { return !dialogs.empty(); }));
    EXPECT_EQ(last_message(), "Error: Invalid state parameter.");
    EXPECT_FALSE(view->email_accounts().contains("ventas@gmail.com"));

    dialogs.clear();
    sign_in->on_click();
    view->exit();
    settle(300);
    EXPECT_TRUE(dialogs.empty());
    // The receiver stopped with the window: its port is free again.
    HttpClient http;
    EXPECT_FALSE(http.get("http://127.0.0.1:" + std::to_string(port) + "/").ok());
}

TEST_F(BusinessWindowTest, ATokenRenewedByTheListingIsWhatTheNextSaveWrites)
{
    RegisterBusinessServices services;
    services.internet = [] { return true; };
    services.list_mailboxes = [](const Json&, const std::optional<BigInt>&) {
        MailboxListing listing;
        listing.ok = true;
        listing.mailboxes = Json{{"INBOX", {{"server_id", "INBOX"}, {"active", 0}}}};
        listing.refreshed_tokens = Json{{"access_token", "at-renewed"}, {"expires_at", 4102444800}};
        return listing;
    };
    JsonReaderRegisterBusinessView::set_services(services);
    JsonReaderRegisterBusinessView* view = open();
    fill_identity(view, "123");
    type_account(view, "", "ventas@gmail.com");
    view->add_email_account();
    // Signed in earlier: the sign-in's tokens are saved with the account.
    OAuthFlowController::Outcome signed_in;
    signed_in.kind = OAuthFlowController::Outcome::Kind::Success;
    signed_in.account = "ventas@gmail.com";
    signed_in.tokens = Json{{"access_token", "at-old"}, {"expires_at", 1}, {"refresh_token", "rt"}};
    view->process_oauth2_response(signed_in);
    view->JsonReaderRegisterBaseView::treeview_assistant_click(
        QString::fromStdString(rule_node("ventas@gmail.com", WizardNodeIds::MAILBOXES_SELECTION_RULE)));
    ASSERT_TRUE(wait_until([&] { return !listing_running(view); }));
    view->register_();
    const Json stored = *businesses().get_business(*BigInt::from_string("123"));
    const Json& account = stored["business_information"]["email_accounts"]["ventas@gmail.com"];
    EXPECT_EQ(account["access_token"], "at-renewed");
    EXPECT_EQ(account["expires_at"], 4102444800);
    EXPECT_EQ(account["refresh_token"], "rt");
}
