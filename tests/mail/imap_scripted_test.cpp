// IMAP failure paths and server variants a real Dovecot does not show, against
// a scripted server on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>

#include "merovan/models/mail/generic_imap_client.h"
#include "merovan/models/mail/imap_error.h"
#include "tests/mail/eml_builder.h"
#include "tests/mail/mail_fixture.h"
#include "tests/mail/scripted_imap_server.h"
#include "tests/support/download_tree_generator.h"

using namespace merovan;
using namespace merovan::test;
using Reply = ScriptedImapServer::Reply;

namespace {

// Runs GenericIMAPClient against a server whose answers are chosen by a callback, then compares
// the download events and the exact commands the server recorded. The callback gets the connection
// number, the command's tag and its text, and tests the more specific prefixes before the general
// ones, so the order of its branches matters. Recorded commands start with the connection number,
// which lets a test tell a reconnect from the first session. Most tests drain run(); the
// month-by-month search connects and calls the search step itself, and two tests judge error and
// formatting rules without a server.
constexpr const char* ADDRESS = "compras@laespiga.example";

// Searching backwards from position 0 can match at position 0 alone, which makes rfind a prefix
// test.
bool starts(const std::string& text, const std::string& prefix)
{
    return text.rfind(prefix, 0) == 0;
}

class ImapScriptedTest : public MailTest {
protected:
    // The mailbox name is the key of the selection, while server_id is the path last known on the
    // server. The two can differ, as with SENT and "Old Sent" in the repair test. No dates are
    // set, so a test that needs a certain window sets them itself.
    EmailAccountConfig account(int port, const std::string& mailbox = "INBOX", std::optional<std::string> server_id = {})
    {
        EmailAccountConfig config;
        config.email_address = ADDRESS;
        config.email_folder = account_folder(ADDRESS);
        config.server = "127.0.0.1";
        config.port = port;
        config.security_type = "NONE";
        config.app_password = "secreto";
        MailboxRecord record;
        record.active = 1;
        record.server_id = std::move(server_id);
        config.mailboxes_selected = {{mailbox, record}};
        return config;
    }
    std::unique_ptr<GenericIMAPClient> client(EmailAccountConfig config)
    {
        return std::make_unique<GenericIMAPClient>(std::move(config), downloads(), services(), filters(),
                                                   business_numbers());
    }
    static std::string invoice()
    {
        EmlMessage m;
        m.parts = {{"application/json", "attachment; filename=\"a.json\"", delivered("03_credito_fiscal")},
                   {"application/pdf", "attachment; filename=\"a.pdf\"", make_dte_pdf("x")}};
        return m.build();
    }
    // Commands of the connection without the sign-in.
    static std::vector<std::string> after_login(const std::vector<std::string>& commands)
    {
        // The spaces around LOGIN are part of the match, so LOGOUT stays in the list. Leaving the
        // sign-in out keeps the expected lists free of credentials.
        std::vector<std::string> out;
        for (const std::string& c : commands)
            if (c.find(" LOGIN ") == std::string::npos)
                out.push_back(c);
        return out;
    }
};

}  // namespace

TEST_F(ImapScriptedTest, ANonexistentPathIsRepairedByItsSentFlag)
{
    ScriptedImapServer server([](int, const std::string& tag, const std::string& command) -> Reply {
        // The old path alone is refused; the SELECT of the repaired path falls through to the
        // plain OK at the end.
        if (starts(command, "SELECT \"Old Sent\""))
            return {tag + " NO [NONEXISTENT] Mailbox doesn't exist: Old Sent\r\n"};
        // No listed name equals the stored path, so the \Sent flag is what leads to "Enviados".
        if (starts(command, "LIST"))
            return ScriptedImapServer::ok(tag, "* LIST (\\HasNoChildren) \"/\" INBOX\r\n"
                                               "* LIST (\\HasNoChildren \\Sent) \"/\" \"Enviados\"\r\n"
                                               "* LIST (\\Noselect) \"/\" \"[Gmail]\"\r\n");
        if (starts(command, "SORT"))
            return ScriptedImapServer::ok(tag, "* SORT 4\r\n");
        if (starts(command, "FETCH 4"))
            return ScriptedImapServer::ok(tag, fetch_answer(4, invoice()));
        if (starts(command, "LOGOUT"))
            return {"* BYE bye\r\n" + tag + " OK logged out\r\n", true};
        return ScriptedImapServer::ok(tag);
    });
    const std::vector<DownloadEvent> events = drain(client(account(server.port(), "SENT", "Old Sent"))->run(running));
    EXPECT_EQ(types(events), (std::vector<std::string>{"init", "progress", "processed", "finished"}));
    // The list fixes the whole order: the failed SELECT, a NOOP, the LIST that finds the new path,
    // and a second SELECT before the search. BEFORE excludes its own date, so 16-Jun-2026 makes 15
    // June the last day searched.
    EXPECT_EQ(after_login(server.commands()),
              (std::vector<std::string>{"1 SELECT \"Old Sent\"", "1 NOOP", "1 LIST \"\" \"*\"", "1 SELECT \"Enviados\"",
                                        "1 CAPABILITY", "1 SORT (REVERSE DATE) UTF-8 SINCE 15-Jun-2025 BEFORE 16-Jun-2026",
                                        "1 FETCH 4 (BODY.PEEK[])", "1 LOGOUT"}));
}

TEST_F(ImapScriptedTest, AByeDuringFetchReconnectsReselectsAndFetchesAgain)
{
    ScriptedImapServer server([](int connection, const std::string& tag, const std::string& command) -> Reply {
        if (starts(command, "SORT"))
            return ScriptedImapServer::ok(tag, "* SORT 9\r\n");
        // The first connection gets a BYE and no tagged answer, so the fetch is left unfinished;
        // the same command on a later connection succeeds.
        if (starts(command, "FETCH 9") && connection == 1)
            return {"* BYE [UNAVAILABLE] Server shutting down\r\n", true};
        if (starts(command, "FETCH 9"))
            return ScriptedImapServer::ok(tag, fetch_answer(9, invoice()));
        return ScriptedImapServer::ok(tag);
    });
    EmailAccountConfig config = account(server.port(), "Facturas", "Facturas");
    const std::vector<DownloadEvent> events = drain(client(config)->run(running));
    // One processed event and no error mean that the broken connection stays hidden from whoever
    // reads the events, and that the message is not reported twice.
    EXPECT_EQ(count(events, DownloadEvent::Type::processed), 1u);
    EXPECT_EQ(count(events, DownloadEvent::Type::error), 0u);
    const std::vector<std::string> commands = after_login(server.commands());
    const auto second = std::find(commands.begin(), commands.end(), "2 SELECT \"Facturas\"");
    ASSERT_NE(second, commands.end());
    ASSERT_NE(second + 1, commands.end());
    // The fetch follows the SELECT directly: the ids found before the break are reused and the
    // search is not run again. The SELECT is needed because a new connection starts with no
    // mailbox selected.
    EXPECT_EQ(*(second + 1), "2 FETCH 9 (BODY.PEEK[])");
    EXPECT_TRUE(sleeps->empty());  // a dead socket is reconnected at once
}

TEST_F(ImapScriptedTest, FetchesGoOutAheadAndEachMessageKeepsItsTurnItsBodyAndItsOwnFailure)
{
    // Messages 5 to 1, highest first, each with a DTE of its own: the server
    // sends 4's body along with 5's answer, refuses 3 once, has no message 2.
    const std::map<unsigned long long, std::string> stems = {
        {5, "03_credito_fiscal"}, {4, "05_nota_credito"}, {3, "06_nota_debito"}, {1, "07_retencion"}};
    // stems has no entry for message 2, and at() would throw for it, so the callback must answer
    // FETCH 2 before it reaches the general FETCH branch.
    auto invoice_of = [&](unsigned long long id) {
        EmlMessage m;
        m.parts = {{"application/json", "attachment; filename=\"dte.json\"", delivered(stems.at(id))}};
        return fetch_answer(id, m.build());
    };
    std::atomic<int> refusals{0};
    ScriptedImapServer server([&](int, const std::string& tag, const std::string& command) -> Reply {
        // The ids are sent in ascending order, yet the events below begin with 5, so the client
        // must order them itself.
        if (starts(command, "SORT"))
            return ScriptedImapServer::ok(tag, "* SORT 1 2 3 4 5\r\n");
        // Message 4 arrives unasked within the answer to 5. Its own FETCH then gets a bare OK, so
        // the client must have kept the earlier body under its id or message 4 would be lost.
        if (starts(command, "FETCH 5"))
            return ScriptedImapServer::ok(tag, invoice_of(5) + invoice_of(4));
        if (starts(command, "FETCH 4"))
            return ScriptedImapServer::ok(tag);
        // The counter moves only when the prefix matches. The first FETCH 3 sees 0 and is refused;
        // the second sees 1 and falls through to the general branch, which sends the message.
        if (starts(command, "FETCH 3") && refusals++ == 0)
            return {tag + " NO [UNAVAILABLE] Try again later\r\n"};
        if (starts(command, "FETCH 2"))
            return {tag + " NO [NONEXISTENT] No such message\r\n"};
        // "FETCH " is six characters long, so the number starts at index 6, and stoull stops at
        // the space after it.
        if (starts(command, "FETCH"))
            return ScriptedImapServer::ok(tag, invoice_of(std::stoull(command.substr(6))));
        return ScriptedImapServer::ok(tag);
    });
    const std::vector<DownloadEvent> events = drain(client(account(server.port()))->run(running));

    std::vector<std::string> seen;  // each event with its message and what it carried
    for (const DownloadEvent& e : events) {
        if (e.type == DownloadEvent::Type::progress)
            seen.push_back("progress " + e.email_id);
        else if (e.type == DownloadEvent::Type::processed)
            seen.push_back(e.email_id + " " + e.json_file_onload->codigo_generacion);
        else if (e.type == DownloadEvent::Type::error)
            seen.push_back(e.message);
    }
    // Progress and outcome must alternate strictly by message, although the answers came out of
    // step. The retry of 3 does not let 2 overtake it, and the failure of 2 does not stop 1.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "progress 5", "5 " + code_of("03_credito_fiscal"), "progress 4",
                        "4 " + code_of("05_nota_credito"), "progress 3", "3 " + code_of("06_nota_debito"),
                        "progress 2", "Error fetching email ID 2: IMAP FETCH returned status NO", "progress 1",
                        "1 " + code_of("07_retencion")}));
    // The refused fetch was retried after its back-off; the missing message was not.
    EXPECT_EQ(*sleeps, std::vector<std::chrono::milliseconds>{std::chrono::seconds(2)});
    // Two counts the refused FETCH 3 and its retry; a third would mean the message was asked for
    // again after it had arrived.
    EXPECT_EQ(refusals.load(), 2);
    // The later fetches had gone out before the first one's answer came.
    const std::vector<std::string> commands = server.commands();
    const std::vector<std::size_t> waiting = server.waiting();
    const auto first_fetch = std::find(commands.begin(), commands.end(), "1 FETCH 5 (BODY.PEEK[])");
    ASSERT_NE(first_fetch, commands.end());
    // The position of the first fetch in commands also indexes waiting. With five messages, at
    // least four waiting commands means that all the other fetches were already sent.
    EXPECT_GE(waiting[std::size_t(first_fetch - commands.begin())], 4u);
}

TEST_F(ImapScriptedTest, WithoutSortTheSameWindowIsSearchedAndIdsComeHighestFirst)
{
    ScriptedImapServer server([](int, const std::string& tag, const std::string& command) -> Reply {
        if (starts(command, "SORT"))
            return {tag + " BAD Unknown command SORT\r\n"};
        // The ids come unsorted, and 10 tells the orderings apart: as numbers they descend 10, 7,
        // 2, while as text they would give 7, 2, 10.
        if (starts(command, "SEARCH"))
            return ScriptedImapServer::ok(tag, "* SEARCH 2 10 7\r\n");
        if (starts(command, "FETCH"))
            return ScriptedImapServer::ok(tag, fetch_answer(std::stoull(command.substr(6)), "Subject: x\r\n\r\nhola\r\n"));
        return ScriptedImapServer::ok(tag);
    }, "* OK [CAPABILITY IMAP4rev1] no sort here\r\n");
    EmailAccountConfig config = account(server.port());
    config.start_date = QDate(2026, 1, 5);
    config.end_date = QDate(2026, 1, 20);
    const std::vector<DownloadEvent> events = drain(client(config)->run(running));
    std::vector<std::string> order;
    for (const DownloadEvent& e : events)
        if (e.type == DownloadEvent::Type::progress)
            order.push_back(e.email_id);
    EXPECT_EQ(order, (std::vector<std::string>{"10", "7", "2"}));
    const std::vector<std::string> commands = after_login(server.commands());
    // SORT is tried even though the greeting does not offer it, and the SEARCH after its refusal
    // must carry the same dates. The end date of 20 January becomes BEFORE 21-Jan, because BEFORE
    // excludes its own day.
    EXPECT_NE(std::find(commands.begin(), commands.end(), "1 SORT (REVERSE DATE) UTF-8 SINCE 05-Jan-2026 BEFORE 21-Jan-2026"),
              commands.end());
    EXPECT_NE(std::find(commands.begin(), commands.end(), "1 SEARCH SINCE 05-Jan-2026 BEFORE 21-Jan-2026"),
              commands.end());
}

TEST_F(ImapScriptedTest, AMessageLimitWithPartialSearchesMonthByMonthAndNarrowsFullChunks)
{
    // CAPABILITY fails: the greeting's capabilities stand.
    ScriptedImapServer server([](int, const std::string& tag, const std::string& command) -> Reply {
        if (starts(command, "CAPABILITY"))
            return {tag + " BAD not now\r\n"};
        // 1200 ids exceed the announced limit of 1000, so this month has to be split. The weekly
        // searches have other end dates, miss this prefix and get the empty answer below.
        if (starts(command, "SEARCH SINCE 15-Feb-2026 BEFORE 15-Mar-2026")) {
            std::string ids = "* SEARCH";
            for (int i = 1; i <= 1200; ++i)
                ids += " " + std::to_string(i);
            return ScriptedImapServer::ok(tag, ids + "\r\n");
        }
        if (starts(command, "SEARCH"))
            return ScriptedImapServer::ok(tag, "* SEARCH\r\n");
        return ScriptedImapServer::ok(tag);
    }, "* OK [CAPABILITY IMAP4rev1 MESSAGELIMIT=1000 PARTIAL] limited\r\n");
    EmailAccountConfig config = account(server.port());
    config.start_date = QDate(2025, 12, 15);
    config.end_date = QDate(2026, 12, 15);
    auto imap = client(config);
    // The search step is called directly and not through run(), so the test has to open the
    // connection first and close it at the end.
    ASSERT_TRUE(imap->connect().first);
    MailboxRecord record;
    const GenericIMAPClient::MailboxIds found =
        imap->_get_email_ids_for_mailbox("INBOX", record, imap->get_periods("INBOX", account_folder(ADDRESS), "", {}));
    ASSERT_TRUE(found.ok) << found.message;
    EXPECT_EQ(imap->message_limit(), 1000);
    EXPECT_TRUE(imap->supports_partial());

    std::vector<std::string> searches;
    for (const std::string& c : server.commands())
        if (c.find(" SEARCH ") != std::string::npos)
            searches.push_back(c.substr(2));
    const std::vector<std::string> months = {"15-Dec-2025", "15-Jan-2026", "15-Feb-2026", "15-Mar-2026",
                                             "15-Apr-2026", "15-May-2026", "15-Jun-2026", "15-Jul-2026",
                                             "15-Aug-2026", "15-Sep-2026", "15-Oct-2026", "15-Nov-2026",
                                             "15-Dec-2026"};
    std::vector<std::string> expected;
    // Thirteen boundaries give twelve monthly searches. The February one is followed at once by
    // its weeks: 15 February to 15 March 2026 is 28 days, so exactly four. Each BEFORE is the next
    // SINCE, so no day is skipped or searched twice.
    for (std::size_t i = 0; i + 1 < months.size(); ++i) {
        expected.push_back("SEARCH SINCE " + months[i] + " BEFORE " + months[i + 1]);
        if (months[i] == "15-Feb-2026")
            for (const char* week : {"SINCE 15-Feb-2026 BEFORE 22-Feb-2026", "SINCE 22-Feb-2026 BEFORE 01-Mar-2026",
                                     "SINCE 01-Mar-2026 BEFORE 08-Mar-2026", "SINCE 08-Mar-2026 BEFORE 15-Mar-2026"})
                expected.push_back(std::string("SEARCH ") + week);
    }
    // The end date of 15 December belongs to the window but lies outside the last monthly search,
    // whose BEFORE excludes it, so one more search covers that single day.
    expected.push_back("SEARCH SINCE 15-Dec-2026 BEFORE 16-Dec-2026");
    EXPECT_EQ(searches, expected);
    imap->disconnect();
}

TEST_F(ImapScriptedTest, OnGooglesHostTheSearchIsGmailsRawSearch)
{
    ScriptedImapServer server([](int, const std::string& tag, const std::string& command) -> Reply {
        // The refused search must end as the info event "No messages found" and not as an error.
        if (starts(command, "SEARCH X-GM-RAW"))
            return {tag + " NO [CANNOT] nothing\r\n"};
        return ScriptedImapServer::ok(tag);
    });
    settings.google_imap_host = "127.0.0.1";
    const std::vector<DownloadEvent> events = drain(client(account(server.port()))->run(running));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].type, DownloadEvent::Type::info);
    EXPECT_EQ(events[0].message, "No messages found");
    const std::vector<std::string> commands = after_login(server.commands());
    EXPECT_NE(std::find(commands.begin(), commands.end(),
                        "1 SEARCH X-GM-RAW \"filename:json after:2025/06/15 before:2026/06/16\""),
              commands.end());
}

TEST_F(ImapScriptedTest, AKeepAliveGoesOutBeforeMessageTwoThousandAndOne)
{
    ScriptedImapServer server([](int, const std::string& tag, const std::string& command) -> Reply {
        if (starts(command, "SORT")) {
            std::string ids = "* SORT";
            for (int i = 1; i <= 2001; ++i)
                ids += " " + std::to_string(i);
            return ScriptedImapServer::ok(tag, ids + "\r\n");
        }
        if (starts(command, "FETCH"))
            return ScriptedImapServer::ok(tag, fetch_answer(std::stoull(command.substr(6)), "Subject: x\r\n\r\nhola\r\n"));
        return ScriptedImapServer::ok(tag);
    });
    drain(client(account(server.port()))->run(running));
    const std::vector<std::string> commands = server.commands();
    const auto noop = std::find(commands.begin(), commands.end(), "1 NOOP");
    ASSERT_NE(noop, commands.end());
    // Ids run from 2001 down, so the nth fetch asks for 2002 - n: the 2000th is id 2 and the last
    // is id 1. As find returns the first NOOP, none went out earlier, and on both sides of it the
    // fetches stay in order.
    EXPECT_EQ(*(noop - 1), "1 FETCH 2 (BODY.PEEK[])");  // the 2000th, highest first
    EXPECT_EQ(*(noop + 1), "1 FETCH 1 (BODY.PEEK[])");
}

TEST(ImapErrorRules, ResponseCodesAndKeywordsDecideWhatIsRetried)
{
    EXPECT_EQ(GenericIMAPClient::_parse_imap_error("NO [NONEXISTENT] Unknown Mailbox").first, "NONEXISTENT");
    // The bracket holding CAPABILITY and its argument is passed over for the later [INUSE]. A code
    // in lower case, as in the next check, counts as none and gives an empty string.
    EXPECT_EQ(GenericIMAPClient::_parse_imap_error("NO [CAPABILITY IMAP4rev1] x [INUSE] y").first, "INUSE");
    EXPECT_EQ(GenericIMAPClient::_parse_imap_error("NO [lower] x").first, "");
    EXPECT_EQ(GenericIMAPClient::_format_imap_date(QDate(2026, 1, 5)), "05-Jan-2026");
    // The \x01 bytes separate the fields and two of them end the string. The literal is split
    // before auth because its a would otherwise be read as part of the hex escape.
    EXPECT_EQ(GenericIMAPClient::_generate_oauth2_string("a@b.c", "tok"),
              std::string("user=a@b.c\x01" "auth=Bearer tok\x01\x01"));
}

TEST_F(ImapScriptedTest, FailuresAreJudgedByKindCodeAndWording)
{
    // This client never connects, so the port does not matter; it is needed only to call the rule.
    auto imap = client(account(1));
    using K = ImapError::Kind;
    struct Case {
        ImapError error;
        bool retryable;
    };
    // The cases pair up by kind: timeouts and socket errors are retried, while an abort or a
    // refused command depends on its code. The code counts whether it is passed apart, as INUSE
    // is, or stands in the message, as [NOPERM] does. Without a code the wording decides, so
    // "temporary failure" is retried and "no such message" is not.
    const Case cases[] = {
        {ImapError(K::timeout, "The IMAP connection timed out"), true},
        {ImapError(K::socket, "Connection reset by peer"), true},
        {ImapError(K::abort, "The server ended the session: shutting down", "UNAVAILABLE"), true},
        {ImapError(K::abort, "The server ended the session: [AUTHENTICATIONFAILED] no"), false},
        {ImapError(K::command, "IMAP FETCH returned status NO", "INUSE"), true},
        {ImapError(K::command, "NO [NOPERM] not yours"), false},
        {ImapError(K::command, "NO server temporary failure"), true},
        {ImapError(K::command, "NO no such message"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error.what());
        EXPECT_EQ(imap->_is_retryable_error(c.error), c.retryable);
    }
    // Exceptions other than ImapError have no kind or code, so their text alone decides.
    EXPECT_TRUE(imap->_is_retryable_error(std::runtime_error("Broken pipe while writing")));
    EXPECT_FALSE(imap->_is_retryable_error(std::runtime_error("bad data")));
}
