// The IMAP client against a real Dovecot on loopback.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "merovan/models/dte/dte_result_code.h"
#include "merovan/models/mail/generic_imap_client.h"
#include "merovan/models/mail/imap_session.h"
#include "merovan/models/mail/mailbox_normalizer_model.h"
#include "tests/mail/dovecot_server.h"
#include "tests/mail/eml_builder.h"
#include "tests/mail/mail_fixture.h"
#include "tests/support/download_tree_generator.h"
#include "tests/support/log_capture.h"

using namespace merovan;
using namespace merovan::test;
namespace fs = std::filesystem;

namespace {

constexpr const char* ADDRESS = "compras@laespiga.example";
constexpr const char* PASSWORD = "secreto-123";

// Fixture that starts a mail server and builds clients for it. A test delivers messages straight
// into a mailbox, lets a client read them, and checks three things afterwards: the events, the
// files under the account's folder, and the flags the server holds, which show whether reading
// changed the mail.
class ImapDovecotTest : public MailTest {
protected:
    // Port and security kind are passed separately because STARTTLS and an unencrypted session
    // share one port. INBOX is selected without a server_id, so the client has to work out its
    // path.
    EmailAccountConfig account(int port, const std::string& security)
    {
        EmailAccountConfig config;
        config.email_address = ADDRESS;
        config.email_folder = account_folder(ADDRESS);
        config.client = "imap";
        config.server = "127.0.0.1";
        config.port = port;
        config.security_type = security;
        config.app_password = PASSWORD;
        MailboxRecord inbox;
        inbox.active = 1;
        config.mailboxes_selected = {{"INBOX", inbox}};
        return config;
    }
    std::unique_ptr<GenericIMAPClient> client(EmailAccountConfig config, bool plain = true)
    {
        // Set again at each call, so the fixture's own server is trusted. Tests that need another
        // CA bundle, or none, build GenericIMAPClient directly, as this line would undo their
        // setting.
        settings.ca_bundle = server.ca_bundle();
        return std::make_unique<GenericIMAPClient>(std::move(config), downloads(), services(), filters(plain),
                                                   business_numbers());
    }
    // A purchase (the 03 fixture) with its PDF under another name.
    static std::string invoice_message(const std::string& pdf_name = "factura.pdf")
    {
        EmlMessage m;
        m.parts = {{"application/json", "attachment; filename=\"DTE-03.json\"", delivered("03_credito_fiscal")},
                   {"application/pdf", "attachment; filename=\"" + pdf_name + "\"",
                    make_dte_pdf(code_of("03_credito_fiscal"))}};
        return m.build();
    }

    DovecotServer server;
};

}  // namespace

// One delivered message serves all three rounds. That works because a download neither marks nor
// moves it, and because the local files are removed before each round.
TEST_F(ImapDovecotTest, EachSecurityKindSignsInListsAndDownloadsLeavingMailUnread)
{
    server.deliver(ADDRESS, "INBOX", invoice_message());
    const std::string code = code_of("03_credito_fiscal");
    struct Case {
        const char* security;
        int port;
    };
    for (const Case& c : {Case{"SSL", server.imaps_port()}, Case{"STARTTLS", server.imap_port()},
                          Case{"NONE", server.imap_port()}}) {
        SCOPED_TRACE(c.security);
        // Without this the files of the round before would satisfy the check on stored files, even
        // if this round wrote nothing.
        fs::remove_all(downloads());
        auto imap = client(account(c.port, c.security));
        ASSERT_EQ(imap->connect(), std::make_pair(true, std::string("Authenticated successfully"))) << server.log();
        // Guards against a silent fall-back: a STARTTLS session that stayed in plain text would
        // still sign in and list its folders.
        EXPECT_EQ(imap->session()->is_tls(), std::string(c.security) != "NONE");
        const MailboxList boxes = imap->list_mailboxes();
        // The list is searched by server path and gives the normalised name. Sent becomes the key
        // SENT, while a folder of the user's own, such as Facturas, keeps its name. The pointer is
        // checked before it is read.
        ASSERT_NE(boxes.find("INBOX"), nullptr);
        EXPECT_EQ(*boxes.find("INBOX"), "INBOX");
        ASSERT_NE(boxes.find("Sent"), nullptr);
        EXPECT_EQ(*boxes.find("Sent"), "SENT");
        ASSERT_NE(boxes.find("Facturas"), nullptr);
        EXPECT_EQ(*boxes.find("Facturas"), "Facturas");
        imap->disconnect();

        // A second client, because run() connects by itself and is tested here from a fresh start.
        auto downloader = client(account(c.port, c.security));
        const std::vector<DownloadEvent> events = drain(downloader->run(running));
        EXPECT_EQ(types(events), (std::vector<std::string>{"init", "progress", "processed", "finished"}));
        ASSERT_NE(first(events, DownloadEvent::Type::processed), nullptr);
        const DteFileResult& row = *first(events, DownloadEvent::Type::processed)->json_file_onload;
        EXPECT_EQ(row.status, DteResultCode::SUCCESS);
        EXPECT_EQ(row.codigo_generacion, code);
        EXPECT_EQ(row.date, "2025-12-01 23:30:00");
        EXPECT_EQ(files_under(account_folder(ADDRESS)),
                  (std::vector<std::string>{"2025/12/" + code + ".json", "2025/12/" + code + ".pdf"}));
        // The download reads with BODY.PEEK[]: the message is still unread.
        EXPECT_EQ(server.flags(ADDRESS, "INBOX"), std::vector<std::string>{""});
    }
}

// Seven messages go in, and the counts below sort them: five give a processed event, the undated
// one gives an error, and the one with text alone gives its progress event and nothing more.
// Refused DTEs are used where a decoded file name is to be seen, since an accepted DTE is stored
// under its code.
TEST_F(ImapDovecotTest, RealMessagesOfEveryShapeGiveTheirAttachments)
{
    const std::string unsigned_dte = read_file(fs::path(MEROVAN_TEST_DATA_DIR) / "dte/rules/unsigned.json");
    const std::string short_stamp = read_file(fs::path(MEROVAN_TEST_DATA_DIR) / "dte/rules/stamp_39_chars.json");
    const std::string c05 = code_of("05_nota_credito");
    const std::string c06 = code_of("06_nota_debito");
    const std::string c07 = code_of("07_retencion");

    EmlMessage rfc2231;  // RFC 2231 and encoded-word names, on a refused DTE so its stored name shows
    rfc2231.parts = {{"application/json", "attachment; filename*=UTF-8''Factura%20N%C2%BA%2005.json", unsigned_dte},
                     {"application/pdf", "attachment; filename=\"=?UTF-8?B?ZmFjdHVyYSBuwrogMDUucGRm?=\"",
                      make_dte_pdf("x")}};
    EmlMessage latin;  // an ISO-8859-1 subject and a quoted-printable DTE
    latin.subject = "=?ISO-8859-1?Q?Factura_n=FAmero_5?=";
    latin.parts = {{"application/json", "attachment; filename=\"nc.json\"", delivered("05_nota_credito"),
                    "quoted-printable"},
                   {"application/pdf", "attachment; filename=\"nc.pdf\"", make_dte_pdf(c05)}};
    // Built into an attachment of the next message, so its DTE sits one level deeper than the
    // others and is found only if attached messages are opened too.
    EmlMessage inner;  // carried inside an attached message
    inner.parts = {{"application/json", "attachment; filename=\"nd.json\"", delivered("06_nota_debito")},
                   {"application/pdf", "attachment; filename=\"nd.pdf\"", make_dte_pdf(c06)}};
    EmlMessage forwarded;
    forwarded.subject = "Fwd: Nota de debito";
    forwarded.parts = {{"message/rfc822", "attachment; filename=\"original.eml\"", inner.build()}};
    // The literal is split after \xE9 because a hex escape takes in all hex digits that follow,
    // and the d of "dito" is one of them.
    EmlMessage windows;  // an 8-bit windows-1252 file name without any encoding
    windows.parts = {{"application/json", "attachment; filename=\"Nota cr\xE9" "dito.json\"", short_stamp}};
    EmlMessage single;  // the DTE is the whole body
    single.single_part = true;
    single.parts = {{"application/json", "attachment; filename=\"retencion.json\"", delivered("07_retencion")}};
    EmlMessage text_only;
    EmlMessage undated;
    undated.date.reset();
    // The same attachments as the inner message, so the missing date is what keeps them from being
    // processed. The parts have to be filled in above before they are copied here.
    undated.parts = inner.parts;

    for (const EmlMessage* m : {&rfc2231, &latin, &forwarded, &windows, &single, &text_only, &undated})
        server.deliver(ADDRESS, "INBOX", m->build());
    const std::vector<DownloadEvent> events = drain(client(account(server.imaps_port(), "SSL"))->run(running));

    EXPECT_EQ(count(events, DownloadEvent::Type::progress), 7u);
    // The forwarded message counts once, through the DTE within it. The two refused DTEs count as
    // well: a refusal is a result and not an error event.
    EXPECT_EQ(count(events, DownloadEvent::Type::processed), 5u);
    ASSERT_EQ(count(events, DownloadEvent::Type::error), 1u);
    // The id is given by the server, so only the text before it is compared.
    EXPECT_EQ(first(events, DownloadEvent::Type::error)->message.rfind("Error parsing date for email ID ", 0), 0u);
    const std::string month = "2025/12/";
    // Stored names of refused files are in upper case and without spaces, as in "Factura Nº
    // 05.json" becoming FACTURANº05.json. The byte E9 of the windows-1252 name has become the two
    // UTF-8 bytes C3 89, an upper-case É.
    std::vector<std::string> expected = {month + c06 + ".json", month + c06 + ".pdf", month + c07 + ".json",
                                         month + "ERRORS/ERROR_RECEPTION_STAMP/NOTACR\xC3\x89" "DITO.json",
                                         month + "ERRORS/ERROR_SIGNATURE/FACTURAN\xC2\xBA" "05.json",
                                         month + "ERRORS/ERROR_SIGNATURE/FACTURAN\xC2\xBA" "05.pdf",
                                         month + c05 + ".json", month + c05 + ".pdf"};
    // The paths above are grouped by message, and their order also depends on the codes in the
    // fixtures, so they are sorted to match the listing of files.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files_under(account_folder(ADDRESS)), expected);
    // Quoted-printable and Base64 bodies arrive as their bytes.
    const std::optional<Json> nc = JsonUtils::parse(read_file(fs::path(account_folder(ADDRESS)) / month / (c05 + ".json")));
    ASSERT_TRUE(nc);
    EXPECT_EQ((*nc)["identificacion"]["codigoGeneracion"], c05);
    // Compared byte for byte: a refused DTE is stored as it came and is not written out anew from
    // its parsed form.
    EXPECT_EQ(read_file(fs::path(account_folder(ADDRESS)) / month / "ERRORS/ERROR_SIGNATURE/FACTURAN\xC2\xBA" "05.json"),
              unsigned_dte);
}

// The first half checks that fetching ahead changes neither the order nor the completeness of the
// events. The second half stops a run in the middle, where answers to requests already sent are
// still outstanding.
TEST_F(ImapDovecotTest, AMailboxIsReadInTurnWithFetchesAheadAndAStopAmongThemEndsCleanly)
{
    // Forty messages, more than the fetches sent ahead and the keep-alive
    // batch; each carries a DTE of its own.
    Json dte = load_delivered_fixture("03_credito_fiscal");
    for (int i = 1; i <= 40; ++i) {
        char code[40];
        // Gives 00000001-0000-... for the first message and 00000028-... for the fortieth, as the
        // counter is written in hexadecimal. The 36 characters and the closing null fit into the
        // 40 bytes.
        std::snprintf(code, sizeof code, "%08X-0000-4000-8000-000000000000", unsigned(i));
        // Distinct codes give each message a file of its own, so a lost or repeated message would
        // show in the set of codes.
        dte["identificacion"]["codigoGeneracion"] = code;
        EmlMessage m;
        m.parts = {{"application/json", "attachment; filename=\"dte.json\"", JsonUtils::dump(dte, JsonUtils::Form::Compact)}};
        server.deliver(ADDRESS, "INBOX", m.build());
    }
    const std::vector<DownloadEvent> events = drain(client(account(server.imaps_port(), "SSL"))->run(running));
    std::vector<std::string> order;
    std::set<std::string> codes;
    for (const DownloadEvent& e : events) {
        if (e.type == DownloadEvent::Type::progress)
            order.push_back(e.email_id);
        if (e.type == DownloadEvent::Type::processed) {
            EXPECT_EQ(e.email_id, order.back());  // each message's event in its turn
            codes.insert(e.json_file_onload->codigo_generacion);
        }
    }
    // Ids rise with delivery, from 1 to 40, and the client works downwards from the newest.
    std::vector<std::string> highest_first;
    for (int id = 40; id >= 1; --id)
        highest_first.push_back(std::to_string(id));
    EXPECT_EQ(order, highest_first);
    EXPECT_EQ(codes.size(), 40u);
    EXPECT_EQ(count(events, DownloadEvent::Type::error), 0u);
    EXPECT_EQ(server.flags(ADDRESS, "INBOX"), std::vector<std::string>(40, ""));

    // Stopped after its first message, with fetches of the next ones still under way.
    LogCapture log;
    // Clears the forty files of the first run, so that the count of one further down belongs to
    // the stopped run.
    fs::remove_all(downloads());
    std::vector<std::string> seen;
    // Kept in a variable because the loop goes on drawing events from it; a temporary client could
    // be destroyed before the first pass.
    auto stopped = client(account(server.imaps_port(), "SSL"));
    for (DownloadEvent& e : stopped->run(running)) {
        seen.emplace_back(e.type_name());
        // Events are produced while the loop asks for them, so the flag is cleared before the
        // client moves on to its second message.
        if (e.type == DownloadEvent::Type::processed)
            running->clear();
    }
    // No finished event follows a stop, and the fetches under way yield neither events nor files.
    EXPECT_EQ(seen, (std::vector<std::string>{"init", "progress", "processed"}));
    EXPECT_EQ(files_under(account_folder(ADDRESS)).size(), 1u);
    // Giving up the outstanding answers must look like an ordinary end: no critical entry and no
    // complaint about a dead connection.
    EXPECT_EQ(log.count(QtCriticalMsg), 0u);
    EXPECT_FALSE(log.contains("Connection already dead"));
    EXPECT_EQ(server.flags(ADDRESS, "INBOX"), std::vector<std::string>(40, ""));
}

// Covers three kinds of password: one the server refuses, one whose characters need special care
// in the protocol, and one that cannot be sent at all.
TEST_F(ImapDovecotTest, WrongPasswordsFailOnceAndAwkwardOnesTravelSafely)
{
    auto wrong = account(server.imaps_port(), "SSL");
    wrong.app_password = "not-it";
    const std::vector<DownloadEvent> events = drain(client(wrong)->run(running));
    // A refused sign-in ends the run before its init event, so the fatal error is all there is.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].fatal);
    EXPECT_EQ(events[0].message, "Authentication failed");

    // Quotes, backslashes and 8-bit characters (sent as a literal) reach the server intact.
    DovecotServer::Options options;
    // The password mixes a quote, a backslash and a two-byte UTF-8 letter. The literal is split
    // before the last a, which would otherwise be read as part of the hex escape.
    options.users = {{"ana@laespiga.example", "co\"mi\\lla-contrase\xC3\xB1" "a"}};
    DovecotServer other(options);
    auto awkward = account(other.imaps_port(), "SSL");
    awkward.email_address = "ana@laespiga.example";
    // Taken from the server's own options, so both sides hold the same bytes.
    awkward.app_password = options.users[0].password;
    // This second server has its own CA bundle. It has to be set before services() is called for
    // the client below, and client() would put the fixture's bundle back.
    settings.ca_bundle = other.ca_bundle();
    GenericIMAPClient imap(awkward, downloads(), services(), filters(), business_numbers());
    EXPECT_EQ(imap.connect().second, "Authenticated successfully") << other.log();
    imap.disconnect();
    // A line break can never end the command early.
    awkward.app_password = "x\r\nA2 LOGOUT";
    GenericIMAPClient broken(awkward, downloads(), services(), filters(), business_numbers());
    const auto refused = broken.connect();
    EXPECT_FALSE(refused.first);
    EXPECT_NE(refused.second.find("line break"), std::string::npos);
}

// Three ways in which a connection must fail instead of going on with less protection than was
// asked for: no STARTTLS on the server, a certificate that cannot be verified, and an unknown
// security kind.
TEST_F(ImapDovecotTest, ARefusedStartTlsOrAnUntrustedCertificateFailsTheConnection)
{
    DovecotServer::Options plain_only;
    // The server then has no TLS to offer, and the client has to give up rather than sign in over
    // the unencrypted connection.
    plain_only.tls = false;
    DovecotServer no_tls(plain_only);
    GenericIMAPClient starttls(account(no_tls.imap_port(), "STARTTLS"), downloads(), services(), filters(),
                               business_numbers());
    const auto refused = starttls.connect();
    EXPECT_FALSE(refused.first);
    EXPECT_NE(refused.second.find("refused STARTTLS"), std::string::npos) << refused.second;

    // Without the test's CA the server's certificate is not trusted.
    settings.ca_bundle.clear();
    // Built directly, since client() would fill in the bundle that was just cleared.
    GenericIMAPClient untrusted(account(server.imaps_port(), "SSL"), downloads(), services(), filters(),
                                business_numbers());
    const auto tls = untrusted.connect();
    EXPECT_FALSE(tls.first);
    EXPECT_NE(tls.second.find("certificate"), std::string::npos) << tls.second;

    // The accepted names are SSL, STARTTLS and NONE. TLS is not taken as another word for one of
    // them, even on the port where SSL works. Here client() has restored the CA bundle, so the
    // certificate is not the cause.
    auto odd = account(server.imaps_port(), "TLS");
    EXPECT_EQ(client(odd)->connect().second, "Error connecting to the email server: Unsupported IMAP security type: TLS");
}

// Two mailboxes need their path worked out: SENT holds one the server does not know, and Facturas
// holds none. Both are matched against the server's list, read, and stored with the path that
// worked.
TEST_F(ImapDovecotTest, StalePathsAreRepairedFromTheListAndWrittenBack)
{
    server.deliver(ADDRESS, "Sent", invoice_message());
    EmlMessage note;
    note.parts = {{"application/json", "attachment; filename=\"nc.json\"", delivered("05_nota_credito")}};
    server.deliver(ADDRESS, "Facturas", note.build());
    Json accounts = Json::object();
    accounts[ADDRESS] = {{"email", ADDRESS},
                         {"email_provider", "Other"},
                         {"authentication_method", "App Password"},
                         {"app_password", PASSWORD},
                         {"status", "Active"},
                         {"mailboxes",
                          {{"INBOX", {{"active", 0}}},
                           {"SENT", {{"active", 1}, {"server_id", "Elementos enviados"}}},
                           {"Facturas", {{"active", 1}}}}}};
    EmailAccountConfig config = account(server.imaps_port(), "SSL");
    // The write-back goes to this stored account, whose mailboxes have the same keys as the
    // selection made below.
    config.business_id = register_business(accounts);
    MailboxRecord stale;
    stale.active = 1;
    stale.server_id = "Elementos enviados";
    MailboxRecord custom;
    custom.active = 1;
    // Replaces the INBOX that account() selects. The stored copy has it inactive too, so both
    // processed events come from the two repaired mailboxes.
    config.mailboxes_selected = {{"SENT", stale}, {"Facturas", custom}};
    const std::vector<DownloadEvent> events = drain(client(config)->run(running));
    EXPECT_EQ(count(events, DownloadEvent::Type::processed), 2u) << server.log();
    // A repair that succeeds is not reported to the user; an info event would mean that a mailbox
    // had been skipped.
    EXPECT_EQ(count(events, DownloadEvent::Type::info), 0u);
    const Json stored = stored_account(ADDRESS)["mailboxes"];
    EXPECT_EQ(stored["SENT"]["server_id"], "Sent");
    EXPECT_EQ(stored["Facturas"]["server_id"], "Facturas");

    // A mailbox the server no longer has is skipped with its reason.
    MailboxRecord gone;
    gone.active = 1;
    gone.server_id = "Archivo";
    // The same configuration can be used again because client() takes it by value. Nothing in the
    // server's list matches Archivo, so there is nothing to repair it with.
    config.mailboxes_selected = {{"Archivo", gone}};
    const std::vector<DownloadEvent> skipped = drain(client(config)->run(running));
    ASSERT_GE(skipped.size(), 1u);
    // The reason comes as info rather than error, and as the first event of the run.
    EXPECT_EQ(skipped[0].type, DownloadEvent::Type::info);
    EXPECT_EQ(skipped[0].message, "Mailbox not found on server: Archivo");
}

// Works on the session itself, below the client. What a server announces in plain text must not
// count after the switch to TLS, so the list starts empty and has to be asked for again.
TEST_F(ImapDovecotTest, CapabilitiesLearnedBeforeTlsAreDropped)
{
    ImapSession::Options options;
    options.host = "127.0.0.1";
    options.port = server.imap_port();
    options.ca_bundle = server.ca_bundle();
    options.security = ImapSession::Security::none;
    // This first session shows that the greeting does fill the list. Without it, the empty list
    // after STARTTLS would prove nothing.
    ImapSession plain(options);
    plain.open();
    EXPECT_TRUE(plain.learned_capabilities().count("STARTTLS"));  // the greeting's list
    plain.close();

    options.security = ImapSession::Security::starttls;
    ImapSession secured(options);
    secured.open();
    EXPECT_TRUE(secured.is_tls());
    // Checked before capability() is called, which fills the list again, now over the encrypted
    // connection.
    EXPECT_TRUE(secured.learned_capabilities().empty());
    ASSERT_TRUE(secured.capability().ok());
    // Inside TLS the server no longer offers STARTTLS, so finding it here would mean that the old
    // list had survived. Names are kept in upper case, hence IMAP4REV1.
    EXPECT_FALSE(secured.learned_capabilities().count("STARTTLS"));
    EXPECT_TRUE(secured.learned_capabilities().count("IMAP4REV1"));
    EXPECT_TRUE(secured.logout().ok());
}
