/*
 * Checks how mail accounts are kept inside a business record. The first tests apply the account
 * rules to bare JSON, with no store involved; the others save a business, change its accounts
 * through the model and read them back. Two kinds of writer meet here: a window, which saves the
 * whole record it loaded earlier, and a token renewal, which patches one account. The later tests
 * show that neither may undo the other's newer data.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "merovan/models/accounts/json_reader_business_model.h"
#include "merovan/models/accounts/json_reader_user_model.h"
#include "merovan/models/accounts/mail_account_record.h"
#include "merovan/models/crypto/security_model.h"
#include "tests/support/result_checks.h"
#include "tests/support/local_store_fixture.h"

using namespace merovan;

namespace {

// The expiry is also written into both tokens, so 3000 gives at-3000 and rt-3000, and a test can
// tell from a token which sign-in it came from.
Json oauth_account(const std::string& address, int expires_at = 1000)
{
    return Json{{"email", address},
                {"email_provider", "Microsoft"},
                {"authentication_method", "OAuth2"},
                {"app_password", ""},
                {"access_token", "at-" + std::to_string(expires_at)},
                {"refresh_token", "rt-" + std::to_string(expires_at)},
                {"expires_at", expires_at},
                {"status", "Active"},
                {"mailboxes", MailAccountRecord::default_mailboxes()}};
}

// The document number is fixed at 123, even when a test stores the record under another number.
Json business_with(Json accounts)
{
    return Json{{"business_information", {{"name_legal", "Café Río"}, {"email_accounts", std::move(accounts)}}},
                {"documents", Json::array({{{"document_type", "Registro de IVA"}, {"document_number", "123"}}})}};
}

class MailAccountsTest : public test::LocalStoreTest {
protected:
    void SetUp() override
    {
        LocalStoreTest::SetUp();
        sign_in(JsonReaderUserModel::user_id_for("ana"));
    }
    JsonReaderBusinessModel model(std::optional<BigInt> id = std::nullopt)
    {
        return JsonReaderBusinessModel(context(), text(), std::move(id));
    }
    // Business 123 must be stored before this is called, since the result is dereferenced
    // unchecked. The model is built anew, so the account comes from the store.
    Json stored_account(const std::string& address)
    {
        return (*model().get_business(BigInt(123)))["business_information"]["email_accounts"][address];
    }
};

}  // namespace

TEST(MailAccountRecordTest, DefaultsAndTheActiveRule)
{
    // Only INBOX starts active; SENT is present but switched off.
    const Json mailboxes = MailAccountRecord::default_mailboxes();
    EXPECT_EQ(mailboxes, (Json{{"INBOX",
                                {{"active", 1},
                                 {"source", "Receiver"},
                                 {"display_name", "inbox"},
                                 {"normalized_name", "INBOX"},
                                 {"is_default", 1}}},
                               {"SENT",
                                {{"active", 0},
                                 {"source", "Sender"},
                                 {"display_name", "sent"},
                                 {"normalized_name", "SENT"},
                                 {"is_default", 1}}}}));

    // A port may be a number or numeric text: "143" gives 143. A missing one and one that is no
    // number both fall back to 993, so a bad setting does not stop the account from being read.
    EXPECT_EQ(MailAccountRecord::port(Json::object()), 993);
    EXPECT_EQ(MailAccountRecord::port(Json{{"port", "143"}}), 143);
    EXPECT_EQ(MailAccountRecord::port(Json{{"port", 995}}), 995);
    EXPECT_EQ(MailAccountRecord::port(Json{{"port", "imap"}}), 993);
    // Empty text counts as missing and gives SSL as well.
    EXPECT_EQ(MailAccountRecord::security_type(Json::object()), "SSL");
    EXPECT_EQ(MailAccountRecord::security_type(Json{{"security_type", ""}}), "SSL");
    EXPECT_EQ(MailAccountRecord::security_type(Json{{"security_type", "STARTTLS"}}), "STARTTLS");

    // An account is active when it has a nonempty app password or access token and its status is
    // not Inactive. The last case shows that a value of the wrong shape is simply not active and
    // raises no error.
    const struct {
        Json account;
        bool active;
    } cases[] = {
        {Json{{"app_password", "abcd"}, {"status", "Active"}}, true},
        {Json{{"app_password", "abcd"}}, true},  // no status: not inactive
        {Json{{"access_token", "t"}, {"status", "Active"}}, true},
        {Json{{"app_password", "abcd"}, {"status", "Inactive"}}, false},
        {Json{{"refresh_token", "r"}, {"status", "Active"}}, false},  // a refresh token alone is no credential
        {Json{{"app_password", ""}, {"access_token", ""}, {"status", "Active"}}, false},
        {Json::array(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MailAccountRecord::is_active(c.account), c.active) << c.account.dump();
}

TEST(MailAccountRecordTest, ServerMailboxesMergeIntoTheAccountsMailboxes)
{
    Json mailboxes = MailAccountRecord::default_mailboxes();
    mailboxes["INBOX"]["active"] = 0;  // the user's choice
    // Viejo is neither a default nor in the server's list below, so the merge must drop it.
    mailboxes["Viejo"] = Json{{"server_id", "Label_1"}, {"active", 1}};
    mailboxes["Facturas"] = Json{{"server_id", "Label_2"}, {"active", 1}};
    // For a mailbox known to both sides the server decides the id and the account keeps its own
    // active flag: Facturas goes from Label_2 to Label_12 and stays at 1 although the server's
    // entry says 0. Proveedores is new and is taken as the server gives it.
    MailAccountRecord::merge_server_mailboxes(mailboxes,
                                              Json{{"Facturas", {{"server_id", "Label_12"}, {"active", 0}}},
                                                   {"INBOX", {{"server_id", "INBOX"}, {"active", 0}}},
                                                   {"Proveedores", {{"server_id", "Label_30"}, {"active", 0}}}});
    EXPECT_FALSE(mailboxes.contains("Viejo"));
    EXPECT_EQ(mailboxes["INBOX"]["active"], 0);
    EXPECT_EQ(mailboxes["INBOX"]["server_id"], "INBOX");
    EXPECT_EQ(mailboxes["INBOX"]["display_name"], "inbox");
    EXPECT_EQ(mailboxes["SENT"], MailAccountRecord::default_sent());  // default, kept though not listed
    EXPECT_EQ(mailboxes["Facturas"], (Json{{"server_id", "Label_12"}, {"active", 1}}));
    EXPECT_EQ(mailboxes["Proveedores"], (Json{{"server_id", "Label_30"}, {"active", 0}}));

    // An empty refresh token means that none was issued, so the stored one is kept; losing it
    // would leave nothing to renew with.
    Json account{{"access_token", "old"}, {"refresh_token", "keep-me"}, {"expires_at", 1}};
    EXPECT_TRUE(MailAccountRecord::apply_tokens(
        account, Json{{"access_token", "new"}, {"expires_at", 2}, {"refresh_token", ""}}));
    EXPECT_EQ(account, (Json{{"access_token", "new"}, {"refresh_token", "keep-me"}, {"expires_at", 2}}));
    // The return value tells whether anything changed: the same access token and expiry a second
    // time give false.
    EXPECT_FALSE(MailAccountRecord::apply_tokens(account, Json{{"access_token", "new"}, {"expires_at", 2}}));
    EXPECT_TRUE(MailAccountRecord::apply_tokens(
        account, Json{{"access_token", "n3"}, {"refresh_token", "rotated"}, {"expires_at", 3}}));
    EXPECT_EQ(account["refresh_token"], "rotated");
}

TEST_F(MailAccountsTest, ActiveAccountsAreKeyedByAddressOrByItsEncipheredForm)
{
    // One account with a token, one about to be switched off, and one with an app password and no
    // status, which still counts as active.
    Json accounts{{"ventas@example.com", oauth_account("ventas@example.com")},
                  {"off@example.com", oauth_account("off@example.com")},
                  {"yahoo@example.com", Json{{"email", "yahoo@example.com"}, {"app_password", "abcd efgh"}}}};
    accounts["off@example.com"]["status"] = "Inactive";
    ASSERT_TRUE(model().register_business(business_with(accounts), "123").ok);
    ASSERT_TRUE(model().register_business(business_with(Json::object()), "124").ok);

    // The second argument picks plain addresses as keys. The third, when false, lets inactive
    // accounts in too, which raises the count from 2 to 3.
    const auto plain = model().get_business_email_accounts(BigInt(123), true);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->size(), 2u);
    EXPECT_TRUE(plain->contains("ventas@example.com"));
    EXPECT_TRUE(plain->contains("yahoo@example.com"));
    EXPECT_EQ(model().get_business_email_accounts(BigInt(123), true, false)->size(), 3u);

    const SecurityModel security;
    // The same question asked twice, to compare the keys of the two answers.
    const auto first = model().get_business_email_accounts(BigInt(123), false);
    const auto second = model().get_business_email_accounts(BigInt(123), false);
    ASSERT_TRUE(first && second);
    ASSERT_EQ(first->size(), 2u);
    std::set<std::string> addresses;
    // Since the keys differ between calls, they cannot be matched as text. Each one is deciphered
    // and held against the email member of its own account.
    for (const auto& [key, value] : first->items()) {
        EXPECT_FALSE(second->contains(key));  // enciphered anew at every call
        const auto address = test::ok_value(security.decrypt_hex_field(key));
        ASSERT_TRUE(address);
        EXPECT_EQ(*address, value["email"]);
        addresses.insert(*address);
    }
    EXPECT_EQ(addresses, (std::set<std::string>{"ventas@example.com", "yahoo@example.com"}));

    // A business without active accounts and one that does not exist both give no value, not an
    // empty object.
    EXPECT_FALSE(model().get_business_email_accounts(BigInt(124), true));
    EXPECT_FALSE(model().get_business_email_accounts(BigInt(999), true));
}

TEST_F(MailAccountsTest, TokenAndMailboxUpdatesPatchOneAccount)
{
    ASSERT_TRUE(model()
                    .register_business(business_with({{"ventas@example.com", oauth_account("ventas@example.com")},
                                                      {"compras@example.com", oauth_account("compras@example.com")}}),
                                       "123")
                    .ok);
    auto businesses = model();
    // The update is a partial record: the members it names are replaced and the rest of the
    // account stays.
    ASSERT_TRUE(businesses.update_email_access_token(
        BigInt(123), "ventas@example.com",
        Json{{"access_token", "at-2"}, {"expires_at", 2000}, {"refresh_token", ""}}));
    Json ventas = stored_account("ventas@example.com");
    EXPECT_EQ(ventas["access_token"], "at-2");
    EXPECT_EQ(ventas["expires_at"], 2000);
    EXPECT_EQ(ventas["refresh_token"], "rt-1000");  // no new refresh token: the old one stays
    // Compared with a newly built account, so a change to any member of the neighbour would show.
    EXPECT_EQ(stored_account("compras@example.com"), oauth_account("compras@example.com"));

    // Nada is not a mailbox of this account. It is skipped without being created, and the call
    // still succeeds for the other two.
    EXPECT_TRUE(businesses.update_email_mailbox_server_ids(
        BigInt(123), "ventas@example.com", Json{{"INBOX", "INBOX"}, {"SENT", "Sent Items"}, {"Nada", "x"}}));
    ventas = stored_account("ventas@example.com");
    EXPECT_EQ(ventas["mailboxes"]["SENT"]["server_id"], "Sent Items");
    EXPECT_EQ(ventas["mailboxes"]["INBOX"]["server_id"], "INBOX");
    EXPECT_FALSE(ventas["mailboxes"].contains("Nada"));

    // An unknown business or address is refused, and no account is created for it.
    EXPECT_FALSE(businesses.update_email_mailbox_server_ids(BigInt(999), "ventas@example.com", Json{{"INBOX", "1"}}));
    EXPECT_FALSE(businesses.update_email_mailbox_server_ids(BigInt(123), "nadie@example.com", Json{{"INBOX", "1"}}));
    EXPECT_FALSE(businesses.update_email_access_token(BigInt(123), "nadie@example.com", Json{{"access_token", "z"}}));

    // Two download workers renewing two accounts at once lose neither renewal.
    {
        // The threads are joined when the vector leaves this block, so the checks below run after
        // both have finished. All accounts sit in one envelope, so an update that read the map
        // before the other worker's write and saved after it would put back that worker's old
        // token.
        std::vector<std::jthread> workers;
        for (const char* address : {"ventas@example.com", "compras@example.com"})
            workers.emplace_back([this, address] {
                // Each worker has its own model, so the two meet only in the store.
                auto m = model();
                for (int i = 1; i <= 30; ++i)
                    EXPECT_TRUE(m.update_email_access_token(
                        BigInt(123), address,
                        Json{{"access_token", "t" + std::to_string(i)}, {"expires_at", 5000 + i}}));
            });
    }
    EXPECT_EQ(stored_account("ventas@example.com")["access_token"], "t30");
    EXPECT_EQ(stored_account("compras@example.com")["access_token"], "t30");
}

TEST_F(MailAccountsTest, AWindowSaveDoesNotUndoATokenRenewedMeanwhile)
{
    ASSERT_TRUE(
        model()
            .register_business(business_with({{"ventas@example.com", oauth_account("ventas@example.com")}}), "123")
            .ok);
    // The window loads the business, the download renews the token, then the
    // window saves what it loaded (with an edited name).
    Json loaded = *model().get_business(BigInt(123));
    ASSERT_TRUE(model().update_email_access_token(
        BigInt(123), "ventas@example.com",
        Json{{"access_token", "at-2000"}, {"expires_at", 2000}, {"refresh_token", "rt-2000"}}));
    loaded["business_information"]["name_legal"] = "Café Río Nuevo";
    loaded["business_information"]["email_accounts"]["ventas@example.com"]["status"] = "Inactive";
    // The saved copy expires at 1000 and the stored account at 2000, so the stored tokens win,
    // while the name and status from the window are saved.
    ASSERT_TRUE(model(BigInt(123)).register_business(loaded, "123").ok);
    Json ventas = stored_account("ventas@example.com");
    EXPECT_EQ(ventas["access_token"], "at-2000");
    EXPECT_EQ(ventas["refresh_token"], "rt-2000");
    EXPECT_EQ(ventas["status"], "Inactive");  // the window's own edit stands

    // A sign-in in the window (a later expiry) replaces the stored tokens,
    // and switching to an app password drops them.
    loaded["business_information"]["email_accounts"]["ventas@example.com"] = oauth_account("ventas@example.com", 3000);
    ASSERT_TRUE(model(BigInt(123)).register_business(loaded, "123").ok);
    EXPECT_EQ(stored_account("ventas@example.com")["refresh_token"], "rt-3000");
    // This account has no token members at all. The stored one must equal it exactly, so the old
    // tokens may not be carried over as they were for the stale copy.
    Json app =
        Json{{"email", "ventas@example.com"}, {"authentication_method", "App Password"}, {"app_password", "abcd"}};
    loaded["business_information"]["email_accounts"]["ventas@example.com"] = app;
    ASSERT_TRUE(model(BigInt(123)).register_business(loaded, "123").ok);
    EXPECT_EQ(stored_account("ventas@example.com"), app);
}
