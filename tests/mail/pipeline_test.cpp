// One message's attachments, the file writers and the download stream.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "merovan/models/dte/dte_result_code.h"
#include "merovan/models/accounts/json_reader_user_model.h"
#include "merovan/models/mail/file_writer_pool.h"
#include "tests/mail/fake_client.h"
#include "tests/mail/mail_fixture.h"
#include "tests/support/download_tree_generator.h"
#include "tests/support/log_capture.h"

using namespace merovan;
using namespace merovan::test;
namespace fs = std::filesystem;

namespace {

// Feeds made-up mail to a download client and checks the events it yields and the files it leaves
// under the account's folder. process() sends a single message straight through process_dtes;
// run() and fetch_attachments() drive whole mailboxes and yield DownloadEvents one by one, so a
// test can act between two of them. The running flag must be set for run() to yield anything. A
// run that completes also marks its mailboxes as synchronised, which the tests read back through
// JsonReaderUserModel.
constexpr const char* ADDRESS = "compras@laespiga.example";

class PipelineTest : public MailTest {
protected:
    // Each key given becomes a selected mailbox with active set to 1; the other fields of its
    // record keep their defaults.
    EmailAccountConfig account(std::vector<std::string> mailboxes = {"INBOX"})
    {
        EmailAccountConfig config;
        config.email_address = ADDRESS;
        config.email_folder = account_folder(ADDRESS);
        config.client = "fake";
        for (const std::string& key : mailboxes) {
            MailboxRecord record;
            record.active = 1;
            config.mailboxes_selected.emplace_back(key, record);
        }
        return config;
    }
    // With plain false the files are stored enciphered: a test must then read them with
    // read_download(), as read_file() gives the bytes on disk.
    std::unique_ptr<FakeClient> client(EmailAccountConfig config, bool plain = true)
    {
        return std::make_unique<FakeClient>(std::move(config), downloads(), services(), filters(plain),
                                            business_numbers());
    }
    // Runs one message through process_dtes.
    std::vector<DownloadEvent> process(FakeClient& c, AttachmentList attachments, const std::string& id = "7")
    {
        // The pool lives only for this call, so it is gone before a test looks at the files.
        FileWriterPool pool(4);
        std::vector<DownloadEvent> events;
        // December 2025 is the folder that month() looks in. The 3 is the number of e-mails so
        // far, which comes back in the event as processed_emails.
        c.process_dtes(pool, std::move(attachments), {"2025-12-01 23:30:00", "facturas@proveedor.example"},
                       *Period::from_numbers(2025, 12), id, "INBOX", 3, events);
        return events;
    }
    fs::path month() const { return fs::path(account_folder(ADDRESS)) / "2025" / "12"; }
    static MailAttachment json(const std::string& name, const std::string& stem)
    {
        return {name, delivered(stem)};
    }
    static MailAttachment pdf(const std::string& name, const std::string& code_in_text)
    {
        return {name, make_dte_pdf(code_in_text)};
    }
};

}  // namespace

TEST_F(PipelineTest, TiesEachPdfToItsDteAndNamesBothByTheGenerationCode)
{
    const std::string c03 = code_of("03_credito_fiscal");
    const std::string c05 = code_of("05_nota_credito");
    const std::string c06 = code_of("06_nota_debito");
    auto c = client(account());

    // Two files: the PDF belongs to the JSON whatever its name.
    std::vector<DownloadEvent> events = process(*c, {pdf("FACTURA.PDF", "no code"), json("DTE.JSON", "03_credito_fiscal")});
    ASSERT_EQ(types(events), std::vector<std::string>{"processed"});
    const DteFileResult& row = *events[0].json_file_onload;
    EXPECT_EQ(row.status, DteResultCode::SUCCESS);
    EXPECT_EQ(row.codigo_generacion, c03);
    EXPECT_EQ(row.tipo_dte, "03");
    EXPECT_EQ(row.year, "2025");
    EXPECT_EQ(row.month, "12");
    EXPECT_EQ(row.date, "2025-12-01 23:30:00");
    EXPECT_FALSE(row.contributor.empty());
    ASSERT_TRUE(row.resumen);
    EXPECT_EQ(events[0].processed_emails, 3);
    EXPECT_EQ(events[0].date_found_json, "2025-12-01 23:30:00");
    // The PDF had no code in its name or text, yet it is stored under the DTE's code: with one
    // JSON and one PDF, being together in the message is enough.
    EXPECT_EQ(files_under(month()), (std::vector<std::string>{c03 + ".json", c03 + ".pdf"}));
    const std::optional<Json> stored = JsonUtils::parse(read_file(month() / (c03 + ".json")));
    ASSERT_TRUE(stored);
    // An accepted JSON is not stored byte for byte: the mail's date and sender are added under
    // _merovan. The PDF below is stored unchanged.
    EXPECT_EQ((*stored)["_merovan"]["email_metadata"],
              (Json{{"email_date", "2025-12-01 23:30:00"}, {"email_sender", "facturas@proveedor.example"}}));
    EXPECT_EQ(read_file(month() / (c03 + ".pdf")), make_dte_pdf("no code"));

    // More files: by name, then by the text of the first page; the rest is dropped.
    fs::remove_all(month());
    // The first PDF has c05 in its name and SCAN.PDF has c06 only in its text, so each finds its
    // DTE. The code in OTRO.PDF belongs to neither, so five attachments leave four files and no
    // event for the fifth.
    events = process(*c, {pdf(c05 + ".PDF", c05), json("A.JSON", "05_nota_credito"), pdf("SCAN.PDF", c06),
                          json("B.JSON", "06_nota_debito"), pdf("OTRO.PDF", "00000000-0000-0000-0000-000000000000")});
    EXPECT_EQ(types(events), (std::vector<std::string>{"processed", "processed"}));
    EXPECT_EQ(files_under(month()), (std::vector<std::string>{c06 + ".json", c06 + ".pdf", c05 + ".json", c05 + ".pdf"}));
    EXPECT_EQ(read_file(month() / (c06 + ".pdf")), make_dte_pdf(c06));
}

TEST_F(PipelineTest, APdfFoundByItsTextGoesToAKeptDteEvenWhenADiscardedOneIsNamedFirst)
{
    // In this map 1 keeps a DTE type and 0 discards it, so only the 05 note is dropped here.
    Json purchases_without_05 = Json::object();
    purchases_without_05["03"] = 1;
    purchases_without_05["05"] = 0;
    EmailAccountConfig config = account();
    config.dte_types_purchases_selected = purchases_without_05;
    auto c = client(config);
    const std::string c03 = code_of("03_credito_fiscal");
    const std::string c05 = code_of("05_nota_credito");

    // With three attachments the PDF is matched by its text, which names c05 first and c03 second.
    // Stopping at the first code would tie the PDF to the discarded DTE and lose it.
    const std::vector<DownloadEvent> events = process(
        *c, {json("A.JSON", "05_nota_credito"), json("B.JSON", "03_credito_fiscal"), pdf("SCAN.PDF", c05 + " " + c03)});
    ASSERT_EQ(types(events), (std::vector<std::string>{"discarted", "processed"}));
    EXPECT_EQ(events[0].json_file_onload->status, DteResultCode::DTE_TYPE_INACTIVE);
    EXPECT_EQ(files_under(month()), (std::vector<std::string>{c03 + ".json", c03 + ".pdf"}));
    EXPECT_EQ(read_file(month() / (c03 + ".pdf")), make_dte_pdf(c05 + " " + c03));
}

TEST_F(PipelineTest, RefusedFilesGoUnderErrorsWithTheirPdfAndDiscardsWriteNothing)
{
    Json purchases_without_03 = Json::object();
    purchases_without_03["03"] = 0;
    EmailAccountConfig config = account();
    config.dte_types_purchases_selected = purchases_without_03;
    auto c = client(config);
    const std::string unsigned_dte = read_file(fs::path(MEROVAN_TEST_DATA_DIR) / "dte/rules/unsigned.json");

    // One message and what must come of it: the event's type, the status of its row, and the exact
    // list of files, where an empty list means that nothing may be written.
    struct Case {
        const char* name;
        AttachmentList attachments;
        std::string type;
        std::string status;
        std::vector<std::string> files;  // under the month folder
    };
    // Refused files are still reported as processed, with the error in the status, and go to
    // ERRORS, then the status, then the attachment's own name, since no generation code can be
    // relied on. SIN FIRMA.JSON becomes SINFIRMA.json this way, and its PDF takes the same stem
    // although it was called X.PDF. The length 10 in the not JSON row keeps the two zero bytes at
    // the end, which a plain literal would lose.
    const Case cases[] = {
        {"no signature", {{"SIN FIRMA.JSON", unsigned_dte}, pdf("X.PDF", "")}, "processed",
         std::string(DteResultCode::ERROR_SIGNATURE),
         {"ERRORS/ERROR_SIGNATURE/SINFIRMA.json", "ERRORS/ERROR_SIGNATURE/SINFIRMA.pdf"}},
        {"empty", {{"VACIO.JSON", ""}}, "processed", std::string(DteResultCode::ERROR_INVALID_DATA),
         {"ERRORS/ERROR_INVALID_DATA/VACIO.json"}},
        {"not JSON", {{"ROTO.JSON", std::string("\x89PNG\r\n\x1a\n\0\0", 10)}}, "processed",
         std::string(DteResultCode::ERROR_INVALID_DATA), {"ERRORS/ERROR_INVALID_DATA/ROTO.json"}},
        {"type disabled", {json("C.JSON", "03_credito_fiscal"), pdf("C.PDF", "")}, "discarted",
         std::string(DteResultCode::DTE_TYPE_INACTIVE), {}},
        {"not the business's", {json("F.JSON", "01_factura"), pdf("F.PDF", "")}, "discarted",
         std::string(DteResultCode::DTE_NOT_BELONG), {}},
    };
    for (const Case& c0 : cases) {
        SCOPED_TRACE(c0.name);
        fs::remove_all(month());
        AttachmentList attachments = c0.attachments;
        // process_dtes is given names that have already been through stored_attachment_name, so
        // the cases with raw names are converted first. The copy is needed because the table is
        // const.
        for (MailAttachment& a : attachments)
            a.name = EmailClientBase::stored_attachment_name(a.name);
        const std::vector<DownloadEvent> events = process(*c, attachments);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].type_name(), c0.type);
        EXPECT_EQ(events[0].json_file_onload->status, c0.status);
        EXPECT_EQ(files_under(month()), c0.files);
    }
    // A refused file is kept exactly as it came, without the _merovan block that accepted ones
    // get. The last case wrote nothing, so this file is a new one.
    const std::vector<DownloadEvent> raw = process(*c, {{"SINFIRMA.JSON", unsigned_dte}});
    EXPECT_EQ(read_file(month() / "ERRORS/ERROR_SIGNATURE/SINFIRMA.json"), unsigned_dte);

    const std::vector<DownloadEvent> disabled = process(*c, {json("C.JSON", "03_credito_fiscal")});
    EXPECT_EQ(disabled[0].message, "Se omitió el DTE " + code_of("03_credito_fiscal") +
                                       " porque el tipo 03 está desactivado para COMPRAS");
    EXPECT_EQ(disabled[0].json_file_onload->tipo_dte, "03");
    const std::vector<DownloadEvent> foreign = process(*c, {json("F.JSON", "01_factura")});
    // For a DTE of another business the row carries the attachment's name where the generation
    // code would stand.
    EXPECT_EQ(foreign[0].json_file_onload->codigo_generacion, "F.JSON");
    EXPECT_NE(foreign[0].message.find("F.JSON"), std::string::npos);
}

TEST_F(PipelineTest, OnlyARealGenerationCodeNamesAFile)
{
    auto c = client(account());
    // A valid DTE in which only the generation code is replaced, so the refusal can have no other
    // cause.
    Json dte = load_delivered_fixture("03_credito_fiscal");
    // The first code climbs out of the folder; the second begins like a real code and goes on as a
    // path, so testing only the beginning would let it through.
    for (const char* code : {"../../../../evil", "68F949FB-7FDB-332D-8FEC-58E5DF7E174A/../x", ""}) {
        SCOPED_TRACE(code);
        fs::remove_all(downloads());
        dte["identificacion"]["codigoGeneracion"] = code;
        const std::vector<DownloadEvent> events =
            process(*c, {{"EVIL.JSON", JsonUtils::dump(dte, JsonUtils::Form::Compact)}, pdf("EVIL.PDF", "")});
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].json_file_onload->status, DteResultCode::ERROR_INVALID_DATA);
        // Listed from the download root and not from month(), so that a file written into another
        // folder below the root would show up too.
        EXPECT_EQ(files_under(downloads()),
                  (std::vector<std::string>{ADDRESS + std::string("/2025/12/ERRORS/ERROR_INVALID_DATA/EVIL.json"),
                                            ADDRESS + std::string("/2025/12/ERRORS/ERROR_INVALID_DATA/EVIL.pdf")}));
    }
    // Attachment names lose what could steer a path.
    EXPECT_EQ(EmailClientBase::stored_attachment_name("../..\\fac tura:1?.json"), "FACTURA1.JSON");
    EXPECT_EQ(EmailClientBase::stored_attachment_name(".."), "");
    // The input is 305 bytes long, 300 letters and the extension, and the result is cut to exactly
    // the limit.
    EXPECT_EQ(EmailClientBase::stored_attachment_name(std::string(300, 'a') + ".json").size(),
              EmailClientBase::MAX_STORED_NAME_BYTES);
}

TEST_F(PipelineTest, AnUnreadablePdfIsLeftUntiedAndTheDtesAreStillWritten)
{
    LogCapture log;
    auto c = client(account());
    const std::string c03 = code_of("03_credito_fiscal");
    // Three attachments again, so the PDFs need a code to be tied: the first cannot be read and
    // the second has none. Neither may cost the JSON its place, and the log is where the broken
    // file is named.
    const std::vector<DownloadEvent> events =
        process(*c, {json("A.JSON", "03_credito_fiscal"), {"ROTO.PDF", "%PDF-1.4 not really"}, pdf("B.PDF", "")});
    EXPECT_EQ(types(events), std::vector<std::string>{"processed"});
    EXPECT_EQ(files_under(month()), std::vector<std::string>{c03 + ".json"});
    EXPECT_TRUE(log.contains("ROTO.PDF"));
}

TEST_F(PipelineTest, AFileIsNeverWrittenTwiceAndEncipheredFilesReadBack)
{
    auto c = client(account(), false);
    const std::string c03 = code_of("03_credito_fiscal");
    process(*c, {json("A.JSON", "03_credito_fiscal"), pdf("A.PDF", c03)});
    const fs::path stored = month() / (c03 + ".json");
    const std::optional<Json> dte = JsonUtils::parse(read_download(stored));
    ASSERT_TRUE(dte);
    EXPECT_EQ((*dte)["identificacion"]["codigoGeneracion"], c03);
    EXPECT_EQ(read_download(month() / (c03 + ".pdf")), make_dte_pdf(c03));
    // The bytes on disk differ from the PDF that read_download() has just returned, which shows
    // that the file really is enciphered.
    EXPECT_NE(read_file(month() / (c03 + ".pdf")), make_dte_pdf(c03));

    // The same DTE again (another mailbox, another run): reported, not rewritten.
    write_file(stored, "first copy");
    const std::vector<DownloadEvent> again = process(*c, {json("A.JSON", "03_credito_fiscal"), pdf("A.PDF", c03)});
    // The row says SUCCESS although nothing was written: for the caller a DTE that is already
    // stored is as good as a new one.
    EXPECT_EQ(again[0].json_file_onload->status, DteResultCode::SUCCESS);
    // The text is neither JSON nor enciphered and still stays, so any content at all protects a
    // file; only an empty one is replaced, as shown below.
    EXPECT_EQ(read_file(stored), "first copy");
    // A file a crash left empty is written again.
    write_file(stored, "");
    process(*c, {json("A.JSON", "03_credito_fiscal"), pdf("A.PDF", c03)});
    EXPECT_EQ(JsonUtils::parse(read_download(stored)).value_or(Json())["identificacion"]["codigoGeneracion"], c03);
}

TEST_F(PipelineTest, ASignInFailureIsTheOneFatalEvent)
{
    auto c = client(account({"INBOX", "SENT"}));
    c->connect_result = {false, "Authentication failed"};
    // The run ends with the error itself: neither an init for the two mailboxes nor a finished
    // event follows.
    const std::vector<DownloadEvent> events = drain(c->run(running));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, DownloadEvent::Type::error);
    EXPECT_TRUE(events[0].fatal);
    EXPECT_EQ(events[0].message, "Authentication failed");
    // The connection was never made, so there is nothing to disconnect.
    EXPECT_EQ(c->disconnects, 0);
    // A failed run leaves the mailboxes unmarked: the next run searches the whole year again.
    JsonReaderUserModel users(context(), text(), true);
    // An empty update changes no mark and returns those already stored.
    EXPECT_EQ(users.update_mailbox_sync_status({}, ADDRESS), Json::object());
}

TEST_F(PipelineTest, ACompletedRunMarksItsMailboxesFillsMonthGapsAndSaysHowLongItTook)
{
    auto c = client(account({"INBOX", "SENT"}), false);
    const std::string c03 = code_of("03_credito_fiscal");
    // The second message has a PDF and no JSON. It counts as progress but yields no processed
    // event, which is why two progress events follow one another before the next init.
    c->mail["INBOX"] = {{"1", {json("A.JSON", "03_credito_fiscal"), pdf("A.PDF", c03)}},
                        {"2", {pdf("ONLY.PDF", c03)}}};
    // A message of March, while the others go to December. The months without mail must get their
    // folders as well, so the count at the end is 12 and not 2.
    FakeMessage march;
    march.id = "3";
    march.attachments = {json("B.JSON", "05_nota_credito")};
    march.period = *Period::from_numbers(2025, 3);
    c->mail["SENT"] = {march};
    EXPECT_EQ(c->mailboxes_syncronized(), Json::object());
    const std::vector<DownloadEvent> events = drain(c->run(running));
    EXPECT_EQ(types(events), (std::vector<std::string>{"init", "progress", "processed", "progress", "init", "progress",
                                                       "processed", "finished"}));
    // The seconds vary from run to run, so only the beginning and the final s are compared. The 0m
    // also means that the run must take less than a minute.
    EXPECT_EQ(events.back().message.rfind("Tiempo de Ejecución: 0m ", 0), 0u) << events.back().message;
    EXPECT_EQ(events.back().message.back(), 's');
    EXPECT_EQ(c->disconnects, 1);
    EXPECT_FALSE(c->connected());

    JsonReaderUserModel users(context(), text(), true);
    EXPECT_EQ(users.update_mailbox_sync_status({}, ADDRESS), (Json{{"INBOX", true}, {"SENT", true}}));
    // 2025 runs from 03 to 12 without a gap (a past year is completed whole).
    EXPECT_EQ(EmailClientBase::list_month_dirs(fs::path(account_folder(ADDRESS)) / "2025").size(), 12u);
}

TEST_F(PipelineTest, FilesThatCannotBeMadeDurableLeaveTheirMailboxUnmarkedWithAnErrorEvent)
{
    MailClientServices failing = services();
    std::size_t flushed = 0;
    // Stands in for the step that makes files durable: a returned text means failure. It also
    // counts the files it is given.
    failing.make_durable = [&](const fs::path&, const std::vector<fs::path>& files) -> std::optional<std::string> {
        flushed += files.size();
        return std::string("disk full");
    };
    FakeClient c(account({"INBOX", "SENT"}), downloads(), failing, filters(), business_numbers());
    const std::string c03 = code_of("03_credito_fiscal");
    c.mail["INBOX"] = {{"1", {json("A.JSON", "03_credito_fiscal"), pdf("A.PDF", c03)}}};
    c.mail["SENT"] = {};  // nothing written: nothing to make durable

    const std::vector<DownloadEvent> events = drain(c.run(running));
    // The error comes once the mailbox's messages are done and before the next init. It is not
    // fatal: SENT is still visited and the run still finishes.
    EXPECT_EQ(types(events),
              (std::vector<std::string>{"init", "progress", "processed", "error", "init", "finished"}));
    const DownloadEvent* error = first(events, DownloadEvent::Type::error);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->mailbox, "INBOX");
    EXPECT_FALSE(error->fatal);
    EXPECT_NE(error->message.find("disk full"), std::string::npos) << error->message;
    // The JSON and the PDF of the one message; SENT wrote nothing and adds nothing.
    EXPECT_EQ(flushed, 2u);
    // Only the mailbox whose files are safe counts as synchronised.
    JsonReaderUserModel users(context(), text(), true);
    EXPECT_EQ(users.update_mailbox_sync_status({}, ADDRESS), (Json{{"SENT", true}}));
}

TEST_F(PipelineTest, ClearingTheStopFlagEndsTheStreamWithoutFinishedAndKeepsWhatWasWritten)
{
    auto c = client(account());
    const std::string c03 = code_of("03_credito_fiscal");
    c->mail["INBOX"] = {{"1", {json("A.JSON", "03_credito_fiscal")}}, {"2", {json("B.JSON", "05_nota_credito")}}};
    std::vector<DownloadEvent> seen;
    // The stream stands still while the loop body runs, so the flag is cleared between two events.
    // The second message is then never begun, and no finished event follows.
    for (DownloadEvent& e : c->run(running)) {
        seen.push_back(e);
        if (e.type == DownloadEvent::Type::processed)
            running->clear();
    }
    EXPECT_EQ(types(seen), (std::vector<std::string>{"init", "progress", "processed"}));
    EXPECT_TRUE(fs::exists(month() / (c03 + ".json")));
    // A stopped run still closes its connection, and does so once.
    EXPECT_EQ(c->disconnects, 1);

    // Without a flag (or with a clear one) the run stops at its first event.
    running->clear();
    auto idle = client(account());
    idle->mail["INBOX"] = {{"1", {json("A.JSON", "03_credito_fiscal")}}};
    EXPECT_TRUE(drain(idle->run(running)).empty());
    // A missing flag counts as a clear one, not as permission to run without end.
    EXPECT_TRUE(drain(client(account())->run(nullptr)).empty());
}

TEST_F(PipelineTest, TenFailuresInARowAbortTheMailboxAndTheNextOneGoesOn)
{
    auto c = client(account({"INBOX", "SENT"}));
    // Twelve failures, two more than the limit, so that stopping at ten can be told from reaching
    // the end of the mailbox.
    for (int i = 0; i < 12; ++i) {
        FakeMessage m;
        m.id = std::to_string(i);
        m.fails = true;
        c->mail["INBOX"].push_back(m);
    }
    c->mail["SENT"] = {{"s1", {json("A.JSON", "03_credito_fiscal")}}};
    const std::vector<DownloadEvent> events = drain(c->run(running));
    // Ten errors for single messages and one for the abort; without the limit there would be
    // twelve and no abort.
    EXPECT_EQ(count(events, DownloadEvent::Type::error), 11u);
    const auto abort_it = std::find_if(events.begin(), events.end(), [](const DownloadEvent& e) {
        return e.message == "Too many consecutive errors, aborting mailbox";
    });
    ASSERT_NE(abort_it, events.end());
    EXPECT_EQ(abort_it->mailbox, "INBOX");
    EXPECT_EQ(count(events, DownloadEvent::Type::processed), 1u);
    EXPECT_EQ(events.back().type, DownloadEvent::Type::finished);
}

TEST_F(PipelineTest, RetriesBackOffTwiceThenGiveUpAndAStopWakesTheBackOff)
{
    auto c = client(account());
    int calls = 0;
    // The return type is written out because a lambda that only throws would otherwise return
    // void.
    EXPECT_THROW(c->_retry_on_transient_error(
                     [&]() -> int {
                         ++calls;
                         throw std::runtime_error("temporary failure");
                     },
                     "list"),
                 std::runtime_error);
    EXPECT_EQ(calls, 3);
    // Three calls mean two pauses, 2 s and then twice that; after the last failure there is no
    // pause. The fixture records the pauses instead of sleeping.
    EXPECT_EQ(*sleeps, (std::vector<std::chrono::milliseconds>{std::chrono::seconds(2), std::chrono::seconds(4)}));

    calls = 0;
    // The first call makes calls 1 and throws; the second makes it 2 and returns 42, which must
    // come through as the result.
    EXPECT_EQ(c->_retry_on_transient_error([&] { return ++calls < 2 ? throw std::runtime_error("temporary") : 42; },
                                           "list"),
              42);
    calls = 0;
    EXPECT_THROW(c->_retry_on_transient_error(
                     [&]() -> int {
                         ++calls;
                         // The same exception type as above with another text. Since this one is
                         // not retried, it is the message that decides whether a failure is
                         // transient.
                         throw std::runtime_error("permanent");
                     },
                     "list"),
                 std::runtime_error);
    EXPECT_EQ(calls, 1);

    // The real pause: a flag cleared once the call failed ends the pause
    // before its time, and no retry follows. (Counted from the clear, and
    // bounded by the pause itself: a pause that slept on would end no sooner.)
    MailClientServices real = services();
    // Without a replacement function the client uses its own pause, which is the one that has to
    // notice the flag.
    real.sleep = nullptr;
    FakeClient waiting(account(), downloads(), real, filters(), business_numbers());
    // Starts set, as a set flag means keep going and clearing it is the request to stop.
    auto flag = std::make_shared<ThreadEvent>(true);
    waiting.set_cancellation_event(flag);
    std::atomic<bool> failed{false};
    // Not atomic: the stopper writes it and this thread reads it only after join(), which orders
    // the two.
    std::chrono::steady_clock::time_point cleared;
    std::thread stopper([&] {
        while (!failed)
            std::this_thread::yield();
        cleared = std::chrono::steady_clock::now();
        flag->clear();
    });
    calls = 0;
    EXPECT_THROW(waiting._retry_on_transient_error(
                     [&]() -> int {
                         ++calls;
                         failed = true;
                         throw std::runtime_error("temporary");
                     },
                     "list"),
                 std::runtime_error);
    // Taken before the join, so that waiting for the stopper is not counted as part of the pause.
    const auto ended = std::chrono::steady_clock::now();
    failed = true;  // the stopper ends in any case
    stopper.join();
    EXPECT_EQ(calls, 1);
    EXPECT_LT(ended - cleared, EmailClientBase::RETRY_BASE_DELAY);
}

TEST_F(PipelineTest, RepairedMailboxIdsAreWrittenBackToTheBusinessWhenTheStreamEnds)
{
    Json accounts = Json::object();
    accounts[ADDRESS] = {{"email", ADDRESS},
                         {"email_provider", "Other"},
                         {"authentication_method", "App Password"},
                         {"app_password", "x"},
                         {"status", "Active"},
                         {"mailboxes", {{"INBOX", {{"active", 1}}}, {"SENT", {{"active", 1}, {"server_id", "Old"}}}}}};
    EmailAccountConfig config = account();
    // The repaired id is written to the stored business, so the configuration has to say which one
    // it came from.
    config.business_id = register_business(accounts);
    auto c = client(config);
    c->_remember_repaired_mailbox("SENT", "Enviados");
    {
        // The block destroys the stream after a single event. The write-back must therefore happen
        // when the stream is dropped, and not only when it runs to its end.
        Generator<DownloadEvent> stream = c->fetch_attachments();
        ASSERT_TRUE(stream.next());  // "init": then the stream is dropped
    }
    EXPECT_EQ(stored_account(ADDRESS)["mailboxes"]["SENT"]["server_id"], "Enviados");
    // Only server_id is replaced; the rest of the mailbox's record must survive.
    EXPECT_EQ(stored_account(ADDRESS)["mailboxes"]["SENT"]["active"], 1);
}
