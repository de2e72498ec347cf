/*
 * Checks the e-mail tables that the user model keeps enciphered in emails.json: the links between
 * users and addresses, and the synchronisation state of each address. Tests write through one
 * model and read back through the same or another one, and look at the raw file where its stored
 * form matters. Models share state through that file, so changes must merge with what is already
 * there, also between threads. The signed-in user decides whose links are listed or deleted, and
 * the default key provider decides whether the file can be read at all.
 */
#include <gtest/gtest.h>

#include <thread>

#include "merovan/models/crypto/encrypted_envelope.h"
#include "merovan/models/accounts/json_reader_user_model.h"
#include "merovan/models/crypto/in_memory_key_provider.h"
#include "merovan/models/crypto/key_provider.h"
#include "merovan/utils/base/utils_model.h"
#include "tests/support/local_store_fixture.h"
#include "tests/support/log_capture.h"

using namespace merovan;
using merovan::test::LogCapture;
using merovan::test::read_file;
using merovan::test::write_file;

namespace {

class EmailTablesTest : public test::LocalStoreTest {
protected:
    void SetUp() override
    {
        LocalStoreTest::SetUp();
        sign_in(me);
    }
    // The last argument switches the e-mail tables on. Each call builds a separate model over the
    // same file, so two of them see each other's writes.
    JsonReaderUserModel model() { return JsonReaderUserModel(context(), text(), true); }
    std::filesystem::path file() const { return data_path() / "emails.json"; }
    // Members of the "_default" table are keyed by the decimal text of a number derived from the
    // name, not by the name itself.
    static std::string key_of(std::string_view name) { return UtilsModel::string_to_uuid_int(name).to_string(); }

    const BigInt me = JsonReaderUserModel::user_id_for("ana");
    const BigInt other = JsonReaderUserModel::user_id_for("beto");
};

// The address is both the key and the email member; matching goes by the member, so a test may add
// entries under other keys.
Json accounts_by_address(std::initializer_list<const char*> addresses)
{
    Json out = Json::object();
    for (const char* address : addresses)
        out[address] = Json{{"email", address}, {"app_password", "x"}};
    return out;
}

}  // namespace

TEST_F(EmailTablesTest, UserLinksAreKeptOnceAndListOnlyTheUsersAccounts)
{
    auto emails = model();
    EXPECT_FALSE(emails.get_matches_user_emails(accounts_by_address({"ventas@example.com"})));  // nothing, not {}

    ASSERT_TRUE(emails.make_match_user_email("ventas@example.com", me));
    // Repeating a link succeeds without adding one: three calls leave two links.
    ASSERT_TRUE(emails.make_match_user_email("ventas@example.com", me));
    ASSERT_TRUE(emails.make_match_user_email("compras@example.com", other));
    const Json links = emails.get_decrypted_email_tables("_email_users");
    ASSERT_EQ(links.size(), 2u);
    // The key joins the user's number and the address's number, so the same pair lands on the same
    // entry while another user's link to that address gets its own.
    const std::string key = BigInt::concat(me, UtilsModel::string_to_uuid_int("ventas@example.com")).to_string();
    ASSERT_TRUE(links.contains(key));
    EXPECT_EQ(JsonUtils::to_big_int(links[key]["user_id"]), me);
    EXPECT_EQ(JsonUtils::to_big_int(links[key]["email_id"]), UtilsModel::string_to_uuid_int("ventas@example.com"));

    // Accounts keyed by any text (here the enciphered folder form) are matched by their email member.
    Json accounts = accounts_by_address({"compras@example.com"});
    accounts["0a1b2c"] = Json{{"email", "ventas@example.com"}, {"access_token", "t"}};
    const auto matches = emails.get_matches_user_emails(accounts);
    ASSERT_TRUE(matches);
    // The account under compras is left out because that link belongs to the other user. The match
    // found under "0a1b2c" is returned under its address.
    EXPECT_EQ(matches->size(), 1u);
    EXPECT_EQ((*matches)["ventas@example.com"]["access_token"], "t");

    // At rest each table is one envelope under document 1.
    const Json raw = read_json(file());
    ASSERT_EQ(raw["_email_users"].size(), 1u);
    EXPECT_TRUE(EncryptedEnvelope::is_envelope(raw["_email_users"]["1"]));
    // The address must not appear in readable form anywhere in the file.
    EXPECT_EQ(read_file(file()).find("ventas"), std::string::npos);
}

TEST_F(EmailTablesTest, DeletingTheLastLinkLeavesAnEnvelopeOfAnEmptyMap)
{
    auto emails = model();
    ASSERT_TRUE(emails.make_match_user_email("ventas@example.com", me));
    ASSERT_TRUE(emails.make_match_user_email("ventas@example.com", other));
    EXPECT_TRUE(emails.delete_email_account("ventas@example.com"));
    EXPECT_FALSE(emails.delete_email_account("ventas@example.com"));  // nothing left to remove
    Json links = emails.get_decrypted_email_tables("_email_users");
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(JsonUtils::to_big_int(links.begin().value()["user_id"]), other);  // only the model user's link goes

    // Signing in comes before building the model, so that the new model acts for the other user
    // and can remove the link the first one had to leave.
    sign_in(other);
    auto theirs = model();
    EXPECT_TRUE(theirs.delete_email_account("ventas@example.com"));
    // The table reads as an empty map, yet its envelope stays in the file, as checked below.
    EXPECT_EQ(theirs.get_decrypted_email_tables("_email_users"), Json::object());
    const Json raw = read_json(file());
    EXPECT_TRUE(EncryptedEnvelope::is_envelope(raw["_email_users"]["1"]));
}

TEST_F(EmailTablesTest, MailboxSyncStatusReturnsThePreviousMapAndWritesOnlyChanges)
{
    auto emails = model();
    LogCapture log;
    // The result is the map as it was before the call, hence empty the first time. Names are
    // stored in upper case, while the log line keeps them as given and masks the address.
    EXPECT_EQ(emails.update_mailbox_sync_status({"INBOX", "Facturas"}, "ventas@example.com"), Json::object());
    EXPECT_EQ(log.count(QtInfoMsg, "Mailboxes synchronized for email v****s@example.com: ['INBOX', 'Facturas']"), 1u);
    const Json expected{{"INBOX", true}, {"FACTURAS", true}};
    const std::string key = key_of("ventas@example.com");
    EXPECT_EQ(emails.get_decrypted_email_tables("_default")[key]["mailboxes_sync"], expected);

    // "inbox" is "INBOX"; nothing changes, nothing is written.
    const std::string before = read_file(file());
    EXPECT_EQ(emails.update_mailbox_sync_status({"inbox", "facturas"}, "ventas@example.com"), expected);
    // Comparing the raw bytes also catches a rewrite of the same content that was enciphered
    // afresh.
    EXPECT_EQ(read_file(file()), before);

    // Passing false marks the named mailbox as not synchronised instead of removing it, and leaves
    // FACTURAS alone. The returned map is again the earlier one, with both still true.
    EXPECT_EQ(emails.update_mailbox_sync_status({"inbox"}, "ventas@example.com", false), expected);
    EXPECT_EQ(log.count(QtInfoMsg, "Mailboxes desynchronized"), 1u);
    EXPECT_EQ(emails.get_decrypted_email_tables("_default")[key]["mailboxes_sync"],
              (Json{{"INBOX", false}, {"FACTURAS", true}}));
}

TEST_F(EmailTablesTest, HistoryMarksAndMailboxFlagsOfOneAccountDoNotUndoEachOther)
{
    // Plain download folders: the folder name is the address, so the
    // synchronisation's month marks and the download's mailbox flags share
    // one member.
    auto emails = model();
    ASSERT_TRUE(emails.update_sync_history_marks("ventas@example.com", Json{{"2025", {{"01", true}}}}));
    emails.update_mailbox_sync_status({"INBOX"}, "ventas@example.com");
    // The marks merge below the year: month 02 joins month 01 under 2025, and the mailbox flags
    // written in between survive.
    ASSERT_TRUE(emails.update_sync_history_marks("ventas@example.com", Json{{"2025", {{"02", {{"INBOX", true}}}}}}));
    const Json member = emails.get_decrypted_email_tables("_default")[key_of("ventas@example.com")];
    EXPECT_EQ(member,
              (Json{{"2025", {{"01", true}, {"02", {{"INBOX", true}}}}}, {"mailboxes_sync", {{"INBOX", true}}}}));

    // Writers on several threads at once, each with its own model, as a
    // synchronisation, a download worker and a window would be.
    constexpr int rounds = 40;
    // Two workers write to the same member and the third to another table of the same file. A
    // write based on an outdated read would drop someone else's entry.
    std::vector<std::jthread> workers;
    workers.emplace_back([&] {
        auto m = model();
        // Every round uses a new key, 101 to 140, so each lost write lowers the final count by
        // one.
        for (int i = 1; i <= rounds; ++i)
            EXPECT_TRUE(
                m.update_sync_history_marks("ventas@example.com", Json{{"2024", {{std::to_string(100 + i), true}}}}));
    });
    workers.emplace_back([&] {
        auto m = model();
        for (int i = 1; i <= rounds; ++i)
            m.update_mailbox_sync_status({"box" + std::to_string(i)}, "ventas@example.com");
    });
    workers.emplace_back([&] {
        auto m = model();
        for (int i = 1; i <= rounds; ++i)
            EXPECT_TRUE(m.make_match_user_email("a" + std::to_string(i) + "@example.com", me));
    });
    // Destroying a jthread joins it, so the writers have all finished before the results are read.
    workers.clear();
    const Json after = emails.get_decrypted_email_tables("_default")[key_of("ventas@example.com")];
    EXPECT_EQ(after["2024"].size(), static_cast<std::size_t>(rounds));
    // The 40 new boxes plus the INBOX set before the threads started make 41.
    EXPECT_EQ(after["mailboxes_sync"].size(), static_cast<std::size_t>(rounds + 1));
    EXPECT_EQ(after["2025"]["01"], true);
    EXPECT_EQ(emails.get_decrypted_email_tables("_email_users").size(), static_cast<std::size_t>(rounds));
}

TEST_F(EmailTablesTest, AWholeTableCanBeReplacedAndKeysReadAsIntegers)
{
    auto emails = model();
    // Keys are read as integers: "0042" is stored as "42", and "x" is dropped because it is no
    // number.
    ASSERT_TRUE(emails.encrypt_email_tables(Json{{"0042", {{"2025", {{"03", true}}}}}, {"x", 1}}, "_default"));
    EXPECT_EQ(emails.get_decrypted_email_tables("_default"), (Json{{"42", {{"2025", {{"03", true}}}}}}));
    ASSERT_TRUE(emails.encrypt_email_tables(Json::object(), "_default"));
    EXPECT_EQ(emails.get_decrypted_email_tables("_default"), Json::object());
    EXPECT_TRUE(EncryptedEnvelope::is_envelope(read_json(file())["_default"]["1"]));

    // Without the e-mail tables the operations answer neutrally.
    JsonReaderUserModel plain(context(), text());
    EXPECT_EQ(plain.get_decrypted_email_tables("_default"), Json::object());
    EXPECT_FALSE(plain.make_match_user_email("ventas@example.com", me));
    EXPECT_FALSE(std::filesystem::exists(data_path() / "other.json"));
}

TEST_F(EmailTablesTest, AnUnreadableTableReadsEmptyButAMissingKeyWritesNothing)
{
    auto emails = model();
    ASSERT_TRUE(emails.make_match_user_email("ventas@example.com", me));
    // Enciphered under another key: it does not authenticate, reads as empty
    // and the next write replaces it.
    Json raw = read_json(file());
    // Only the enciphered data is swapped; the rest of the envelope keeps its form, so the failure
    // comes from deciphering and not from the structure.
    raw["_email_users"]["1"]["data"] = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
    write_file(file(), JsonUtils::dump(raw, JsonUtils::Form::Store));
    {
        // Each read of the damaged table is logged once, with its file.
        LogCapture log;
        EXPECT_EQ(emails.get_decrypted_email_tables("_email_users"), Json::object());
        EXPECT_EQ(log.count(QtCriticalMsg, file().string()), 1u);
    }
    EXPECT_FALSE(emails.get_matches_user_emails(accounts_by_address({"ventas@example.com"})));
    ASSERT_TRUE(emails.make_match_user_email("compras@example.com", me));
    // The one link left is the new one. The damaged table counted as empty, so the earlier link is
    // gone with it.
    EXPECT_EQ(emails.get_decrypted_email_tables("_email_users").size(), 1u);

    // With no key in the credential store nothing can be read, so nothing is overwritten.
    const auto saved = KeyProvider::default_provider();
    // The default provider is shared by the whole process. The block below uses EXPECT rather than
    // ASSERT, so a failed check still reaches the line that puts the saved provider back.
    KeyProvider::set_default_provider(std::make_shared<InMemoryKeyProvider>());
    {
        JsonReaderUserModel keyless(context(), text(), true);
        const std::string before = read_file(file());
        LogCapture log;
        EXPECT_FALSE(keyless.make_match_user_email("otra@example.com", me));
        // An empty result here also stands for a refused write, so the file comparison below is
        // what proves that nothing was stored.
        EXPECT_TRUE(keyless.update_mailbox_sync_status({"INBOX"}, "otra@example.com").empty());
        EXPECT_EQ(read_file(file()), before);
    }
    KeyProvider::set_default_provider(saved);
    // With the key back the stored link can be read again, which shows that the refused writes did
    // not cost any data.
    EXPECT_EQ(model().get_decrypted_email_tables("_email_users").size(), 1u);
}
