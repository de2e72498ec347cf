// The account table of the business window, without the window.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "merovan/controllers/registration/mail_account_editor.h"

using namespace merovan;

namespace {

// Checks the in-memory table of mail accounts by feeding it forms and stored JSON records and
// reading back accounts, nodes and mailbox rows. Accounts enter through add, which checks them,
// through fold, which adds or renames, or through enter_stored, which takes a saved record. A
// rename or a write-back goes to the account chosen by select, so those tests select first. The
// helper here builds a form that add accepts by default for a valid address, and each test spoils
// or changes just what it is about.
MailAccountForm form(std::string provider, std::string address, std::string password = "clave-app-123",
                     std::string method = "App Password", std::string status = "Active")
{
    MailAccountForm f = MailAccountEditor::add_defaults();
    f.provider = std::move(provider);
    f.address = std::move(address);
    f.app_password = std::move(password);
    f.method = std::move(method);
    f.status = std::move(status);
    // Other has no server of its own to fall back on, so the form must bring one; without it add
    // refuses the account for missing required fields.
    if (f.provider == "Other") {
        f.has_other_fields = true;
        f.server = "mail.laespiga.example";
    }
    return f;
}

}  // namespace

TEST(MailAccountEditor, ProvidersAreDetectedFromTheAddressUnlessAnAccountKeepsItsOwn)
{
    MailAccountEditor editor;
    struct Case {
        const char* address;
        std::optional<std::string> provider;
    };
    for (const Case& c : {Case{"ana@gmail.com", "Google"}, Case{" Ana@Hotmail.com ", "Microsoft"},
                          Case{"x@ymail.com", "Yahoo"}, Case{"x@yahoo.com.sv", "Yahoo"},
                          Case{"x@laespiga.example", std::nullopt}, Case{"sin-arroba", std::nullopt}})
        EXPECT_EQ(editor.detect_provider(c.address, ""), c.provider) << c.address;
    EXPECT_EQ(editor.detect_provider("ana@gmail.com", "Google"), std::nullopt);  // already chosen

    ASSERT_TRUE(editor.add(form("Other", "compras@laespiga.example")).ok);
    editor.select("compras@laespiga.example");
    // The typed domain now points to Google, yet the selected account keeps Other.
    EXPECT_EQ(editor.detect_provider("compras@gmail.com", "Other"), std::nullopt);

    EXPECT_EQ(MailProviderSettings::auth_methods("Microsoft"), std::vector<std::string>{"OAuth2"});
    EXPECT_EQ(MailProviderSettings::default_auth_method("Google"), "OAuth2");
    EXPECT_EQ(MailProviderSettings::default_port("STARTTLS"), "143");
    // The limit lies between three and four characters. An empty password gives no status at all,
    // which is not the same as Inactive.
    EXPECT_EQ(MailAccountEditor::status_from_password("abc"), "Inactive");
    EXPECT_EQ(MailAccountEditor::status_from_password("abcd"), "Active");
    EXPECT_EQ(MailAccountEditor::status_from_password(""), std::nullopt);
}

TEST(MailAccountEditor, AddingChecksTheAccountAndStoresCanonicalValues)
{
    MailAccountEditor editor;
    // Address and password carry spaces and capitals on purpose: the account must be found under
    // the trimmed lower-case address, and "clave app 1" must be stored as "claveapp1".
    MailAccountForm other = form("Other", " Compras@LaEspiga.example ", "clave app 1");
    other.port = "143";
    other.security = "STARTTLS";
    other.inbox = false;
    other.sent = true;
    const MailAccountEdit added = editor.add(other);
    ASSERT_TRUE(added.ok) << added.message_key;
    EXPECT_TRUE(added.added);
    const Json& record = *editor.account("compras@laespiga.example");
    EXPECT_EQ(record["port"], 143);  // a whole number, not the typed text
    EXPECT_EQ(record["security_type"], "STARTTLS");
    EXPECT_EQ(record["app_password"], "claveapp1");
    // Inbox is taken even with its box clear; sent as its box shows.
    EXPECT_EQ(record["mailboxes"]["INBOX"]["active"], 1);
    EXPECT_EQ(record["mailboxes"]["SENT"]["active"], 1);
    EXPECT_EQ(record["dte_types_purchases"].size(), 11u);
    EXPECT_EQ(editor.nodes(), std::vector<std::string>{"compras@laespiga.example"});

    struct Refusal {
        MailAccountForm form;
        const char* key;
    };
    MailAccountForm bad_port = form("Other", "b@laespiga.example");
    // Starts with digits, so a parser that stops at the first other character would accept it as
    // 99.
    bad_port.port = "99a";
    MailAccountForm no_server = form("Other", "c@laespiga.example");
    no_server.server.clear();
    MailAccountForm microsoft_host = form("Other", "d@laespiga.example");
    microsoft_host.server = "Outlook.Office365.com";
    // Each form breaks one rule, so the key shows which check refused it. The Microsoft rule is
    // reached in two ways, by the domain of the address and by the server name in mixed case. The
    // last address differs from the account added above only in its capitals, so it counts as a
    // duplicate.
    const Refusal refusals[] = {
        {bad_port, "port_must_be_numeric"},
        {form("Google", ""), "add_email_account_required_fields"},
        {no_server, "add_email_account_required_fields"},
        {form("Google", "sin-arroba"), "invalid_email"},
        {form("Google", "e@gmail.com", ""), "add_email_account_required_fields"},  // active without a password
        {form("Other", "f@outlook.com"), "other_email_provider_cannot_be_microsoft"},
        {microsoft_host, "other_email_provider_cannot_be_microsoft"},
        {form("Other", "COMPRAS@laespiga.example"), "email_account_already_exists"},
    };
    for (const Refusal& r : refusals) {
        const MailAccountEdit edit = editor.add(r.form);
        EXPECT_FALSE(edit.ok) << r.form.address;
        EXPECT_EQ(edit.message_key, r.key) << r.form.address;
    }
    // Still the one account from the start: a refused form leaves no node behind.
    EXPECT_EQ(editor.nodes().size(), 1u);
}

TEST(MailAccountEditor, FoldingAddsATypedAddressAndRenamesWithoutLosingSettings)
{
    MailAccountEditor editor;
    // A typed address saved without "Agregar" becomes an account with every DTE type.
    MailAccountEdit fold = editor.fold(form("Google", "Ventas@Gmail.com"));
    ASSERT_TRUE(fold.ok) << fold.message_key;
    EXPECT_TRUE(fold.added);
    // The new account becomes the selected one, under its lower-case address.
    EXPECT_EQ(editor.selected(), "ventas@gmail.com");
    const Json* ventas = editor.account("ventas@gmail.com");
    ASSERT_TRUE(ventas);
    // The form named no server; for Google the server and port come from the provider.
    EXPECT_EQ((*ventas)["imap_server"], "imap.gmail.com");
    EXPECT_EQ((*ventas)["port"], 993);
    for (const char* scope : {"dte_types_purchases", "dte_types_sales"})
        for (const auto& [code, value] : (*ventas)[scope].items())
            EXPECT_EQ(value, 1) << scope << " " << code;

    ASSERT_TRUE(editor.add(form("Yahoo", "compras@yahoo.com")).ok);
    // Gives the account a mailbox the form knows nothing about. It arrives inactive and the toggle
    // turns it to 1, so the rename below has a setting it could lose.
    editor.merge_server_mailboxes("ventas@gmail.com", Json{{"Facturas", {{"server_id", "Facturas"}, {"active", 0}}}});
    editor.toggle_mailbox("ventas@gmail.com", "Facturas");

    // Renaming onto another account is refused and changes nothing.
    editor.select("ventas@gmail.com");
    // This address belongs to the Yahoo account, whatever provider the form names.
    fold = editor.fold(form("Google", "compras@yahoo.com"));
    EXPECT_FALSE(fold.ok);
    EXPECT_EQ(fold.message_key, "email_account_already_exists");
    EXPECT_TRUE(editor.account("ventas@gmail.com"));

    // Onto a free address: the account moves with its mailboxes and keeps its place.
    fold = editor.fold(form("Google", "facturas@gmail.com", "nueva-clave"));
    ASSERT_TRUE(fold.ok);
    EXPECT_EQ(fold.renamed_from, "ventas@gmail.com");
    EXPECT_FALSE(editor.account("ventas@gmail.com"));
    EXPECT_EQ(editor.nodes(), (std::vector<std::string>{"facturas@gmail.com", "compras@yahoo.com"}));
    EXPECT_EQ(editor.selected(), "facturas@gmail.com");
    const Json& moved = *editor.account("facturas@gmail.com");
    // The address is held both as the key and inside the record, and the rename has to change
    // both.
    EXPECT_EQ(moved["email"], "facturas@gmail.com");
    EXPECT_EQ(moved["app_password"], "nueva-clave");
    EXPECT_EQ(moved["mailboxes"]["Facturas"]["active"], 1);
    // The old user link goes only when the business is saved, and only for
    // an address no account uses by then.
    ASSERT_TRUE(editor.fold(form("Google", "ventas@gmail.com")).ok);  // renamed back before saving
    // The first rename marks ventas for removal and the second marks facturas. By now ventas is in
    // use again, so only facturas is handed over.
    EXPECT_EQ(editor.take_link_removals(), std::vector<std::string>{"facturas@gmail.com"});
    // Taking the list empties it, so a second save does not remove the same links again.
    EXPECT_TRUE(editor.take_link_removals().empty());
}

TEST(MailAccountEditor, StoredAccountsAndTheFormRoundTrip)
{
    MailAccountEditor editor;
    // A stored record may hold capitals in its address and its port as text; both are brought to
    // the canonical form, so "1143" becomes the number 1143.
    editor.enter_stored(Json{{"email", "Compras@LaEspiga.example"},
                             {"email_provider", "Other"},
                             {"authentication_method", "App Password"},
                             {"app_password", "secreto-123"},
                             {"imap_server", "127.0.0.1"},
                             {"port", "1143"},
                             {"security_type", "NONE"},
                             {"status", "Active"},
                             {"mailboxes", {{"INBOX", {{"active", 1}, {"source", "Sender"}}}}}});
    // For a known provider the stored server does not count: "viejo" gives way to Google's server.
    // The DTE types this record lacks are filled in as well.
    editor.enter_stored(Json{{"email", "a@gmail.com"}, {"email_provider", "Google"}, {"imap_server", "viejo"}});
    EXPECT_EQ(editor.nodes(), (std::vector<std::string>{"compras@laespiga.example", "a@gmail.com"}));
    EXPECT_EQ((*editor.account("compras@laespiga.example"))["port"], 1143);
    EXPECT_EQ((*editor.account("a@gmail.com"))["imap_server"], "imap.gmail.com");
    EXPECT_EQ((*editor.account("a@gmail.com"))["dte_types_sales"].size(), 11u);

    MailAccountForm shown = editor.form_of("compras@laespiga.example");
    EXPECT_EQ(shown.address, "compras@laespiga.example");
    EXPECT_EQ(shown.port, "1143");
    EXPECT_EQ(shown.security, "NONE");
    EXPECT_EQ(shown.inbox_source, "Sender");
    EXPECT_FALSE(shown.sent);

    // Leaving the account writes the form back, without checks.
    editor.select("compras@laespiga.example");
    shown.app_password = " otra clave ";
    shown.status = "Inactive";
    // A port that is not a number is dropped without an error and the account keeps 1143, since
    // leaving an account must not be blocked by a half-typed form.
    shown.port = "no es un puerto";
    editor.save_back(shown);
    const Json& saved = *editor.account("compras@laespiga.example");
    EXPECT_EQ(saved["app_password"], "otraclave");
    EXPECT_EQ(saved["status"], "Inactive");
    EXPECT_EQ(saved["port"], 1143);
    // A form without a provider writes nothing.
    MailAccountForm empty = shown;
    // Only the provider is cleared and the password changed, so the old password below shows that
    // the whole form was ignored.
    empty.provider.clear();
    empty.app_password = "x";
    editor.save_back(empty);
    EXPECT_EQ((*editor.account("compras@laespiga.example"))["app_password"], "otraclave");
}

TEST(MailAccountEditor, MailboxRulesFollowTheServerAndTheChecks)
{
    MailAccountEditor editor;
    ASSERT_TRUE(editor.add(form("Other", "compras@laespiga.example")).ok);
    const std::string a = "compras@laespiga.example";
    // An added account has default mailboxes but nothing from the server yet; the first merge
    // settles that.
    EXPECT_TRUE(editor.needs_server_listing(a));
    // INBOX arrives with active 0 although it is already ticked. The merge takes the server_id
    // from the listing but leaves the existing tick alone.
    editor.merge_server_mailboxes(a, Json{{"INBOX", {{"server_id", "INBOX"}, {"active", 0}}},
                                          {"Facturas", {{"server_id", "Facturas"}, {"active", 0}}},
                                          {"Viejo", {{"server_id", "Viejo"}, {"active", 0}}}});
    EXPECT_FALSE(editor.needs_server_listing(a));
    EXPECT_EQ((*editor.account(a))["mailboxes"]["INBOX"]["active"], 1);  // the user's choice stays
    EXPECT_EQ((*editor.account(a))["mailboxes"]["INBOX"]["server_id"], "INBOX");
    // A mailbox gone from the server goes, except the defaults.
    editor.merge_server_mailboxes(a, Json{{"Facturas", {{"server_id", "F2"}, {"active", 0}}}});
    const auto rows = editor.mailbox_rows(a, "Bandeja de Entrada", "Enviados");
    // INBOX and SENT stay although this listing lacks them, Facturas is in it, and Viejo is gone:
    // three rows, with the defaults first.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].shown, "Bandeja de Entrada");
    EXPECT_EQ(rows[2].key, "Facturas");
    EXPECT_FALSE(rows[2].active);

    // The toggle returns the new state, so 1 means the mailbox is now active.
    EXPECT_EQ(editor.toggle_mailbox(a, "Facturas"), 1);
    // Two of the three rows are active. SENT is not ticked and appears neither in the count nor in
    // the list.
    EXPECT_EQ(editor.mailbox_summary(a, "Bandeja de Entrada", "Enviados", "Buzones seleccionados ({count}):"),
              "Buzones seleccionados (2):\n\u2022 Bandeja de Entrada\n\u2022 Facturas\n");

    // Clearing everything is allowed and the inbox is not ticked again here; the account is
    // reported as having no active mailbox instead.
    editor.set_all_mailboxes(a, false);
    EXPECT_EQ(editor.accounts_without_active_mailbox(), std::vector<std::string>{a});
    // The inbox and sent boxes of the edited account: both clear ticks the inbox.
    editor.select(a);
    // The result is true in this case, where the inbox ends up ticked although both arguments are
    // false.
    EXPECT_TRUE(editor.set_default_mailbox_flags(false, false));
    EXPECT_EQ(editor.active_mailboxes(a), std::vector<std::string>{"INBOX"});
    EXPECT_TRUE(editor.accounts_without_active_mailbox().empty());
}

TEST(MailAccountEditor, SignInTokensGoIntoTheCapturedAccountAndRenewalsReachTheCopy)
{
    MailAccountEditor editor;
    // A sign-in of a typed address leaves an entry without a node; "Agregar" takes its tokens.
    editor.apply_sign_in_tokens("nuevo@gmail.com", Json{{"access_token", "at-1"}, {"expires_at", 100},
                                                        {"refresh_token", "rt-1"}});
    EXPECT_FALSE(editor.has_node("nuevo@gmail.com"));
    // The empty password passes because the method is OAuth2; an active account with an app
    // password is refused without one.
    const MailAccountEdit added = editor.add(form("Google", "nuevo@gmail.com", "", "OAuth2"));
    ASSERT_TRUE(added.ok) << added.message_key;
    EXPECT_EQ((*editor.account("nuevo@gmail.com"))["access_token"], "at-1");

    // A later sign-in without a refresh token keeps the stored one.
    editor.apply_sign_in_tokens("nuevo@gmail.com", Json{{"access_token", "at-2"}, {"expires_at", 200},
                                                        {"refresh_token", ""}});
    const Json& account = *editor.account("nuevo@gmail.com");
    EXPECT_EQ(account["access_token"], "at-2");
    // The empty refresh_token in the new answer must not overwrite "rt-1", or the next renewal
    // would have nothing to send.
    EXPECT_EQ(account["refresh_token"], "rt-1");
    EXPECT_EQ(account["status"], "Active");

    EXPECT_TRUE(editor.apply_refreshed_tokens("nuevo@gmail.com", Json{{"access_token", "at-3"}, {"expires_at", 300}}));
    EXPECT_EQ((*editor.account("nuevo@gmail.com"))["expires_at"], 300);
    // Renewed tokens go only into an account that exists. A sign-in differs: it creates an entry
    // for an address not seen before.
    EXPECT_FALSE(editor.apply_refreshed_tokens("nadie@gmail.com", Json{{"access_token", "x"}}));
}

TEST(MailAccountEditor, AListingNeedsAProviderAnActiveStatusAndCredentials)
{
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        // Empty means the listing may go ahead.
        std::optional<std::string> refusal;
    };
    const Case cases[] = {
        {"ready", [](Json&) {}, std::nullopt},
        {"no provider", [](Json& a) { a["email_provider"] = ""; }, "email_provider_not_found"},
        {"inactive", [](Json& a) { a["status"] = "Inactive"; }, "email_account_inactive"},
        {"no credentials", [](Json& a) { a["app_password"] = ""; }, "missing_email_account_credentials"},
        {"a token instead of a password",
         [](Json& a) {
             a["app_password"] = "";
             a["access_token"] = "at";
         },
         std::nullopt},
        // The first failure counts.
        {"inactive without credentials",
         [](Json& a) {
             a["status"] = "Inactive";
             a["app_password"] = "";
         },
         "email_account_inactive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MailAccountEditor editor;
        ASSERT_TRUE(editor.add(form("Yahoo", "compras@yahoo.com")).ok);
        // A copy, so that changing it leaves the first editor's account alone.
        Json account = *editor.account("compras@yahoo.com");
        c.change(account);
        // The changed record goes into a second editor through enter_stored because add would
        // refuse some of these states, such as an active account without a password.
        MailAccountEditor stored;
        stored.enter_stored(account);
        EXPECT_EQ(stored.listing_refusal("compras@yahoo.com"), c.refusal);
    }
    // An unknown address is not refused either, so an empty answer does not prove that the account
    // exists.
    EXPECT_EQ(MailAccountEditor().listing_refusal("nadie@yahoo.com"), std::nullopt);
}
