// The jobs of the import window over scripted streams: what each tells its
// sink (console lines, rows, progress, the ending) and what it asks of its
// streams.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "merovan/controllers/import/import_job_runner.h"
#include "merovan/models/crypto/in_memory_key_provider.h"
#include "merovan/models/dte/dte_result_code.h"
#include "merovan/models/dte/dte_table_columns.h"
#include "merovan/models/mail/email_client_base.h"
#include "tests/import_controller/recording_sink.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

using namespace merovan;
using merovan::test::LogCapture;
using merovan::test::RecordingSink;
namespace fs = std::filesystem;

namespace {

const std::string A = "a@laespiga.example";
const std::string B = "b@laespiga.example";

// The file path is derived from the code, so result("c1") points at /downloads/c1.json. No such
// file is created; the tests only look at what the runner passes on to its sink.
DteFileResult result(const std::string& code, const std::string& status = std::string(DteResultCode::SUCCESS))
{
    DteFileResult r;
    r.codigo_generacion = code;
    r.status = status;
    r.file_path = "/downloads/" + code + ".json";
    return r;
}

// The items are taken by value on purpose: a coroutine keeps its parameters in its own frame,
// while a reference to the caller's temporary list would dangle by the time a later item is
// pulled. before_each(i) runs inside the pull that fetches item i, so a test can change the stop
// flag while the runner is waiting for that very item.
ImportJobStream items_of(std::vector<ImportJobItem> items, std::function<void(std::size_t)> before_each = {})
{
    for (std::size_t i = 0; i < items.size(); ++i) {
        // An empty std::function tests false. Calling it unchecked would throw
        // std::bad_function_call in each script that passes no hook.
        if (before_each)
            before_each(i);
        co_yield items[i];
    }
}

// Takes its list by value for the same lifetime reason as items_of. Each event is moved out as it
// is yielded, so the script can be played once only.
Generator<DownloadEvent> events_of(std::vector<DownloadEvent> events)
{
    for (DownloadEvent& e : events)
        co_yield std::move(e);
}

Generator<Json> answers_of(std::vector<Json> items, std::function<void(std::size_t)> before_each = {})
{
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (before_each)
            before_each(i);
        co_yield items[i];
    }
}

// One mailbox is active and one is not, so a test can tell filtering from plain copying: only
// INBOX may reach the store or the mail client. The record names no security type, although the
// download test expects "SSL" in the resulting config.
Json account(const std::string& address)
{
    return Json{{"email", address},
                {"email_provider", "Other"},
                {"authentication_method", "App Password"},
                {"app_password", "secreto"},
                {"imap_server", "imap.laespiga.example"},
                {"port", 993},
                {"mailboxes",
                 {{"INBOX", {{"active", 1}, {"server_id", "INBOX"}}}, {"SENT", {{"active", 0}, {"server_id", "Sent"}}}}}};
}

// Two plain account folders (named by address) and the window's settings.
struct Fixture {
    // Declared first and therefore destroyed last, so the folder on disk outlives the settings,
    // sink and flag that were set up around it.
    test::TempDir dir;
    ImportJobSettings settings;
    RecordingSink sink;
    // The flag reads as "keep running": tests call clear() to cancel. Nothing here sets it again,
    // so every later run in the same fixture starts out cancelled.
    std::shared_ptr<JobStopFlag> stop = JobStopFlag::make();

    Fixture()
    {
        const fs::path downloads = dir.path() / "downloads";
        fs::create_directories(downloads / A / "2025" / "01");
        fs::create_directories(downloads / B / "2025" / "01");
        settings.context.data_folder = dir.path() / "data";
        fs::create_directories(settings.context.data_folder);
        // Each text is its own key, which is why the expected console lines contain words such as
        // processing_date. The tests thus depend on which key is used and how the line is put
        // together, not on any translation.
        settings.texts = [](std::string_view key) { return std::string(key); };
        settings.business_id = BigInt(2345678u);
        settings.download_location = QString::fromStdString(downloads.string());
        settings.emails_data = Json::object();
        settings.emails_data[A] = account(A);
        settings.emails_data[B] = account(B);
        // Goes together with the folders created above, which bear the plain address. The test
        // without a key switches this to 0, and then the jobs cannot get by without one.
        settings.dte_filters = {{"export_decrypted_downloads", 1}};
        settings.dte_processing = {{"use_email_date_as_reference", 1}};
    }
    // Each call makes a new runner over the same flag and sink, so two runs in one test add up in
    // the sink: their endings, lines and rows follow one another. Tests that need other settings
    // change them before calling this.
    ImportJobRunner runner(ImportJobRunner::Seams seams) { return ImportJobRunner(settings, stop, sink, std::move(seams)); }
};

// rfind with start position 0 can match only at the beginning, so this is a starts-with test. A
// line that carries the prefix further on is kept.
std::vector<std::string> lines_without(const std::vector<std::string>& lines, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (l.rfind(prefix, 0) != 0)
            out.push_back(l);
    return out;
}

}  // namespace

// --- Synchronisation --------------------------------------------------------------------------

TEST(SynchronizationJob, MonthHeadersGrowTheTotalAndAFolderWithNothingToTakeSaysSo)
{
    Fixture f;
    std::vector<ImportJobRunner::SyncCall> calls;
    ImportJobRunner::Seams seams;
    // Records the request before answering, so the checks at the end see what the runner asked for
    // each folder, in order. The list is captured by reference and has to outlive the run.
    seams.synchronize = [&](const ImportJobRunner::SyncCall& call) {
        calls.push_back(call);
        // No error text and no items either. The runner must not report this folder as finished:
        // it expects the error line for B, with nothing after the colon.
        if (call.folder == B)
            return ImportJob{{}, items_of({})};
        // Row numbers run on across months and may come out of order within one. The headers
        // announce 2 and then 1 file, so the total goes from 2 to 2 + 1 = 3, and the row of the
        // second month carries number 3, not 1.
        return ImportJob{{},
                         items_of({ImportJobItem::make_header(2, "2025-01"), ImportJobItem::make_row(2, result("c2")),
                                   ImportJobItem::make_row(1, result("c1")), ImportJobItem::make_header(1, "2025-02"),
                                   ImportJobItem::make_row(3, result("c3"))})};
    };
    f.runner(seams).run_synchronization({});

    // Three rows give four processing_file lines. The extra one is (1/3): after the second header
    // the last number seen, 1, is shown again against the new total of 3, before row 3 arrives as
    // (3/3).
    EXPECT_EQ(f.sink.lines, (std::vector<std::string>{
                                "starting_to_synchronize_dtes_from " + A + "\n",
                                "processing_date 2025-01\n",
                                "processing_file (2/2)\n",
                                "processing_file (1/2)\n",
                                "processing_date 2025-02\n",
                                "processing_file (1/3)\n",
                                "processing_file (3/3)\n",
                                "finished_synchronizing_dtes " + A + "\n",
                                "error_synchronizing_dtes_from " + B + ": \n",
                            }));
    EXPECT_EQ(f.sink.maxima, (std::vector<int>{2, 3}));
    ASSERT_EQ(f.sink.rows.size(), 3u);
    // A synchronised row knows its account but not the mailbox it came from, so the mailbox stays
    // empty. Downloaded rows carry both.
    for (const ImportResultEvent& row : f.sink.rows) {
        EXPECT_EQ(row.address, A);
        EXPECT_EQ(row.mailbox, "");
    }
    // The folder of B ended with an error line, yet the job counts as completed: trouble with one
    // folder is told on the console and does not change the ending.
    EXPECT_EQ(f.sink.endings, (std::vector<JobEnding>{JobEnding::Completed}));

    // What the store is asked: the window's direction, batches of 50, the
    // e-mail date rule, the account's active mailboxes, no dates for the
    // latest month.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].folder, A);
    EXPECT_EQ(calls[0].direction, "sales");
    EXPECT_EQ(calls[0].batch_size, 50u);
    EXPECT_TRUE(calls[0].use_email_date);
    EXPECT_EQ(calls[0].active_mailboxes, (std::vector<std::string>{"INBOX"}));
    EXPECT_FALSE(calls[0].start_date || calls[0].end_date);
}

TEST(SynchronizationJob, ACustomRangeAndASelectionReachTheStoreForTheSelectedAccountOnly)
{
    Fixture f;
    std::vector<ImportJobRunner::SyncCall> calls;
    ImportJobRunner::Seams seams;
    seams.synchronize = [&](const ImportJobRunner::SyncCall& call) {
        calls.push_back(call);
        // An error text with a default stream is how the store refuses a folder before its first
        // item. The text must appear after the colon, and the stream has nothing to show.
        return ImportJob{"No years to synchronize", {}};
    };
    MailJobRequest request;
    request.target = "selected";
    // The selection names B although A comes first in the settings and has a folder too. A single
    // recorded call for B therefore shows that the other account is left out, not merely that the
    // loop stopped early.
    request.selection = DownloadTreeSelection::from_parts(B, "2025", "01");
    request.option = PeriodOption::custom_period;
    // With a custom period both dates must arrive unchanged as start and end. The plain run in the
    // test before expects neither of them to be set.
    request.selected = {QDate(2025, 1, 1), QDate(2025, 1, 31)};
    f.runner(seams).run_synchronization(request);

    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].folder, B);
    EXPECT_EQ(calls[0].target, "selected");
    EXPECT_EQ(calls[0].selection, request.selection);
    EXPECT_EQ(calls[0].start_date, QDate(2025, 1, 1));
    EXPECT_EQ(calls[0].end_date, QDate(2025, 1, 31));
    EXPECT_EQ(f.sink.lines, (std::vector<std::string>{"error_synchronizing_dtes_from " + B + ": No years to synchronize\n"}));
    EXPECT_EQ(f.sink.endings, (std::vector<JobEnding>{JobEnding::Completed}));
}

TEST(SynchronizationJob, CancelStopsAtTheNextPullAndOpensNoFurtherFolder)
{
    Fixture f;
    std::vector<std::string> opened;
    ImportJobRunner::Seams seams;
    seams.synchronize = [&](const ImportJobRunner::SyncCall& call) {
        opened.push_back(call.folder);
        return ImportJob{{}, items_of({ImportJobItem::make_header(3, "2025-01"),
                                       ImportJobItem::make_row(1, result("c1")),
                                       ImportJobItem::make_row(2, result("c2")),
                                       ImportJobItem::make_row(3, result("c3"))},
                                      [&](std::size_t i) {
                                          // The index counts items, not files: 0 is the header, 1
                                          // the first row, 2 the second row. The flag falls while
                                          // item 2 is being fetched, that row is still delivered,
                                          // and item 3 is never shown, which leaves 2 rows. B has
                                          // a folder as well, but it is not opened.
                                          if (i == 2)
                                              f.stop->clear();  // Cancel while the second file is stored
                                      })};
    };
    f.runner(seams).run_synchronization({});

    EXPECT_EQ(opened, (std::vector<std::string>{A}));
    EXPECT_EQ(f.sink.rows.size(), 2u);
    EXPECT_EQ(f.sink.lines.back(), "[INFO] process_cancelled_by_user\n");
    EXPECT_EQ(f.sink.endings, (std::vector<JobEnding>{JobEnding::Cancelled}));
}

// --- Local import -----------------------------------------------------------------------------

TEST(LocalImportJob, TheCountThenOneRowPerFileInTheOrderTheyCome)
{
    Fixture f;
    ImportJobRunner::Seams seams;
    std::vector<fs::path> asked;
    // The seam gets two path lists and keeps only the first for checking. The count item states
    // the total once for the whole job, unlike the month headers of a synchronisation, which add
    // to it step by step.
    seams.local_files = [&](std::vector<fs::path> paths, std::vector<fs::path>) {
        asked = paths;
        // Failures of a batch come before its stored files.
        return items_of({ImportJobItem::make_count(3),
                         ImportJobItem::make_row(2, result("bad.json", std::string(DteResultCode::ERROR_INVALID_DATA))),
                         ImportJobItem::make_row(1, result("c1")), ImportJobItem::make_row(3, result("c3"))});
    };
    f.runner(seams).run_local_import({"/in/a.json", "/in/bad.json", "/in/c.json"}, {});

    EXPECT_EQ(asked.size(), 3u);
    EXPECT_EQ(f.sink.lines, (std::vector<std::string>{"starting_to_insert_json_files\n", "processing_file (2/3)\n",
                                                       "processing_file (1/3)\n", "processing_file (3/3)\n",
                                                       "finished_inserting_json_files\n"}));
    EXPECT_EQ(f.sink.maxima, (std::vector<int>{3}));
    // The progress value is the number the row carries, not how many rows have come so far. With
    // rows arriving as 2, 1, 3 the bar goes back once, and it reaches the maximum only because
    // file 3 comes last.
    EXPECT_EQ(f.sink.values, (std::vector<int>{2, 1, 3}));
    EXPECT_EQ(f.sink.rows.size(), 3u);
    // Local files belong to no mail account, so their rows have an empty address.
    EXPECT_EQ(f.sink.rows[0].address, "");
    EXPECT_EQ(f.sink.endings, (std::vector<JobEnding>{JobEnding::Completed}));
}

TEST(LocalImportJob, AJobStartedAfterCancelOnlyLogsItsStartLine)
{
    Fixture f;
    // Cleared before the runner exists, so the job is already cancelled when it begins. The start
    // line is still written, but neither a finish line nor a cancel line follows, and the row the
    // script offers is not shown. Only the ending tells that the job was cancelled.
    f.stop->clear();
    ImportJobRunner::Seams seams;
    seams.local_files = [](std::vector<fs::path>, std::vector<fs::path>) {
        return items_of({ImportJobItem::make_count(1), ImportJobItem::make_row(1, result("c1"))});
    };
    f.runner(seams).run_local_import({"/in/a.json"}, {});
    EXPECT_EQ(f.sink.lines, (std::vector<std::string>{"starting_to_insert_json_files\n"}));
    EXPECT_TRUE(f.sink.rows.empty());
    EXPECT_EQ(f.sink.endings, (std::vector<JobEnding>{JobEnding::Cancelled}));
}

TEST(LocalImportJob, AFailingStreamEndsTheWorkerAsFailed)
{
    Fixture f;
    ImportJobRunner::Seams seams;
    // The return type has to be spelled out, as a body that only throws would be deduced as void.
    // Without co_yield this is no coroutine, so the exception leaves the call itself, before there
    // is a stream to pull from.
    seams.local_files = [](std::vector<fs::path>, std::vector<fs::path>) -> ImportJobStream {
        throw std::runtime_error("disk gone");
    };
    f.runner(seams).run_local_import({"/in/a.json"}, {});
    EXPECT_EQ(f.sink.endings, (std::vector<JobEnding>{JobEnding::Failed}));
}

TEST(FolderWalk, ReadsFourLevelsBelowTheFolderAndReportsDeeperFoldersOnlyWhenALevelFiveFolderHasSubfolders)
{
    test::TempDir dir;
    const fs::path root = dir.path() / "Facturas";
    fs::path level = root;
    // Makes the root as depth 0 and sub1 to sub5 below it, each with one file named after its
    // depth. After the last round level names sub6, which does not exist yet; the second half of
    // the test builds on that.
    for (int depth = 0; depth <= 5; ++depth) {
        fs::create_directories(level);
        // The temporary stream is destroyed at the end of the statement, which closes the file, so
        // its content is on disk before the walk starts.
        std::ofstream(level / ("d" + std::to_string(depth) + ".json")) << "{}";
        level /= "sub" + std::to_string(depth + 1);
    }
    std::ofstream(root / "UPPER.JSON") << "{}";
    std::ofstream(root / "notes.txt") << "x";

    ImportJobRunner::FolderWalk walk = ImportJobRunner::get_dtes_from_directory(root);
    std::set<std::string> names;
    for (const fs::path& p : walk.paths)
        names.insert(p.filename().string());
    // d5.json is missing because sub5 is one level too deep. UPPER.JSON shows that the extension
    // is compared without regard to case, and notes.txt that other files are passed over.
    EXPECT_EQ(names, (std::set<std::string>{"UPPER.JSON", "d0.json", "d1.json", "d2.json", "d3.json", "d4.json"}));
    // Depths 0 to 4 make five folders. The sub5 folder is looked at for subfolders but does not
    // count as visited.
    EXPECT_EQ(walk.visited.size(), 5u);
    // Visited folders are kept in lower case, root first. Code that compares against this list has
    // to lower its own path in the same way, as done here, or "Facturas" would not match.
    EXPECT_EQ(walk.visited.front(), fs::path(QString::fromStdString(root.string()).toLower().toStdString()));
    EXPECT_FALSE(walk.deeper_found) << "the level-5 folder has no subfolder";

    fs::create_directories(level / "deeper");
    // level is root/sub1/.../sub6; its parent (sub5, depth 5) now has sub6.
    walk = ImportJobRunner::get_dtes_from_directory(root);
    EXPECT_TRUE(walk.deeper_found);
    // Still six paths: a deeper folder is reported, not read.
    EXPECT_EQ(walk.paths.size(), 6u);

    // A cleared flag ends the walk early.
    auto stop = JobStopFlag::make();
    stop->clear();
    // The flag is cleared before the walk begins, so not even the files lying directly in the root
    // are returned.
    EXPECT_TRUE(ImportJobRunner::get_dtes_from_directory(root, 5, stop.get()).paths.empty());
}

// --- Status check -----------------------------------------------------------------------------

namespace {

// Passing no retries leaves the key out altogether instead of writing 0. The tests use that form
// for the give-up answer, while real attempts are numbered from 0.
Json answer(const std::string& code, Json mh_status, std::optional<int> retries = 0)
{
    Json item{{"mh_status", std::move(mh_status)},
              {"codigo_generacion", code},
              {"category", "_purchases"},
              {"issue_date", "2025-01-15"},
              {"current_period", "2025-01"}};
    if (retries)
        item["retries"] = *retries;
    return item;
}

// Has the same status "error" as a refusal by the authority; the "_local" mark is what sets the
// two apart. The difference matters when a final status is already stored, because a local give-up
// must not replace it.
Json local_error()
{
    return Json{{"status", "error"},
                {"details", "details_max_retries_exceeded"},
                {"extended_details", "extended_details_max_retries_exceeded"},
                {"_local", true}};
}

// All 20 cells are empty strings except the generation code. The index operator does not check its
// bounds, so the row must be longer than the highest column used here.
DteTableRow table_row(const std::string& code)
{
    std::vector<DteTableValue> values(20, std::string());
    values[COL_GENERATION_CODE] = code;
    return DteTableRow(std::move(values));
}

}  // namespace

TEST(StatusCheckJob, EachClosedDteIsOneBlockAndOneRowAndTheAnswersAreStoredOnceAtTheEnd)
{
    Fixture f;
    std::vector<std::vector<Json>> stored;
    ImportJobRunner::Seams seams;
    // Nine answers close four DTEs. A closes at once. B waits, fails three times and closes with
    // the local give-up. C is a success that carries adjustments, and D is refused. The last item
    // has no code and only ends the stream. Waiting and failed answers close nothing, so they give
    // console lines but no row.
    seams.statuses = [](std::vector<DteTableRow> rows, std::stop_token) {
        EXPECT_EQ(rows.size(), 4u);
        return answers_of({
            answer("A", {{"status", "success"}, {"details", "Documento valido"}, {"extended_details", ""}}),
            answer("B", {{"status", "waiting"}, {"details", "espera"}, {"seconds_remaining", 7.6}}),
            answer("B", {{"status", "failed"}, {"details", "timeout"}}, 0),
            answer("B", {{"status", "failed"}, {"details", "timeout"}}, 1),
            answer("B", {{"status", "failed"}, {"details", "timeout"}}, 2),
            answer("B", local_error(), std::nullopt),
            answer("C", {{"status", "success"}, {"details", "x"}, {"ajustes", Json::array({{{"tipDteRef", "05"}}})}}),
            // An answer of the authority after a failed attempt closes its DTE.
            answer("D", {{"status", "error"}, {"details", "Documento no existe"}}, 1),
            Json{{"mh_status", {{"status", "finished"}}}},
        });
    };
    seams.store_statuses = [&](const std::vector<Json>& items) {
        stored.push_back(items);
        return Status::success();
    };
    // Nothing final is stored for any code, so B's give-up has nothing to respect and is stored
    // along with the other three.
    seams.stored_status = [](const std::string&, const std::string&) { return std::optional<Json>(); };
    f.runner(seams).run_status_check({table_row("A"), table_row("B"), table_row("C"), table_row("D")});

    // The 7.6 seconds are cut to 7, not rounded to 8. A failure with retries n announces attempt n
    // + 2 of 3: 0 gives (2/3) and 1 gives (3/3). For retries 2 there is no attempt left, so no
    // line appears until the give-up closes B as [2/4].
    const std::vector<std::string> expected = {
        "[INFO] connecting_mh_service\n",
        "[INFO] total_documents_to_verify: 4\n",
        "[SUCCESS] [1/4] A\n",
        "status: Documento valido\n",
        "issue_date: 2025-01-15\n",
        "[WAIT] B: waiting_server_response\n",
        "estimated_time: 7 seconds\n",
        "[RETRY] B: retrying_request\n",
        "reason: timeout\n",
        "attempt (2/3)\n",
        "[RETRY] B: retrying_request\n",
        "reason: timeout\n",
        "attempt (3/3)\n",
        "[ERROR] [2/4] B - FAILED\n",
        "Error: details_max_retries_exceeded\n",
        "details: extended_details_max_retries_exceeded\n",
        "issue_date: 2025-01-15\n",
    };
    ASSERT_GE(f.sink.lines.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(f.sink.lines.begin(), f.sink.lines.begin() + expected.size()), expected);
    EXPECT_EQ(f.sink.lines[expected.size()], "[WARN] [3/4] C\n");
    EXPECT_EQ(f.sink.lines.back(), "[INFO] verification_process_completed\n");

    ASSERT_EQ(f.sink.statuses.size(), 4u);
    EXPECT_EQ(f.sink.statuses[0].status, "success");
    EXPECT_EQ(f.sink.statuses[1].status, "error");
    // The authority's answer said "success"; the "ajustes" entry with reference type "05" turns it
    // into "adjusted" and puts the name of that document into the description.
    EXPECT_EQ(f.sink.statuses[2].status, "adjusted");
    EXPECT_EQ(f.sink.statuses[2].detail, "Ajustado");
    EXPECT_NE(f.sink.statuses[2].description.find("Nota de Crédito"), std::string::npos);
    EXPECT_EQ(f.sink.statuses[3].codigo_generacion, "D");
    EXPECT_EQ(f.sink.statuses[3].status, "error");
    // Progress counts closed DTEs, not answers. The four interim answers for B move nothing, so
    // nine items give just the values 1 to 4.
    EXPECT_EQ(f.sink.values, (std::vector<int>{1, 2, 3, 4}));

    // One call with everything, in the order the DTEs were closed, so index 2 is C.
    ASSERT_EQ(stored.size(), 1u);
    ASSERT_EQ(stored[0].size(), 4u);
    // The adjusted answer is stored as adjusted.
    EXPECT_EQ(stored[0][2]["mh_status"]["status"], "adjusted");
    EXPECT_EQ(f.sink.endings, (std::vector<JobEnding>{JobEnding::Completed}));
}

TEST(StatusCheckJob, AGiveUpNeverReplacesAFinalStatusTheAuthorityGave)
{
    Fixture f;
    std::vector<Json> stored;
    ImportJobRunner::Seams seams;
    seams.statuses = [](std::vector<DteTableRow>, std::stop_token) {
        return answers_of({answer("A", local_error(), std::nullopt), Json{{"mh_status", {{"status", "finished"}}}}});
    };
    seams.store_statuses = [&](const std::vector<Json>& items) {
        stored = items;
        return Status::success();
    };
    // The lookup needs both the code and the month, here the values answer() filled in. It returns
    // a final status, which puts the give-up and the stored record in conflict.
    seams.stored_status = [](const std::string& code, const std::string& period) -> std::optional<Json> {
        EXPECT_EQ(code, "A");
        EXPECT_EQ(period, "2025-01");
        return Json{{"status", "success"}, {"details", "Documento valido"}};
    };
    f.runner(seams).run_status_check({table_row("A")});

    ASSERT_EQ(f.sink.statuses.size(), 1u);
    EXPECT_EQ(f.sink.statuses[0].status, "error") << "the query failed, and the row says so";
    // The row shows the failed query, but the workspace must keep its status, so the event tells
    // the receiver not to update it.
    EXPECT_FALSE(f.sink.statuses[0].update_workspace);
    EXPECT_EQ(f.sink.statuses[0].description, "mh_status_kept_final");
    // The list starts out empty, so this holds whether the store is not called at all or is called
    // with no items.
    EXPECT_TRUE(stored.empty()) << "nothing to store: the final status stays";
}

TEST(StatusCheckJob, CancelStoresWhatWasAnsweredAndSaysTheCheckWasInterrupted)
{
    Fixture f;
    std::vector<Json> stored;
    ImportJobRunner::Seams seams;
    seams.statuses = [&](std::vector<DteTableRow>, std::stop_token) {
        return answers_of({answer("A", {{"status", "rejected"}, {"details", "Rechazado"}}),
                           answer("B", {{"status", "success"}, {"details", "ok"}})},
                          [&](std::size_t i) {
                              // The flag falls while the answer for B is being fetched. That
                              // answer is still taken and stored, so both are kept although the
                              // job ends as cancelled.
                              if (i == 1)
                                  f.stop->clear();
                          });
    };
    seams.store_statuses = [&](const std::vector<Json>& items) {
        stored = items;
        return Status::success();
    };
    f.runner(seams).run_status_check({table_row("A"), table_row("B")});

    // The pull that was under way finishes; the loop then sees the flag.
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0]["codigo_generacion"], "A");
    EXPECT_EQ(f.sink.lines.back(), "[INFO] process_interrupted_by_user\n");
    EXPECT_EQ(f.sink.endings, (std::vector<JobEnding>{JobEnding::Cancelled}));
}

// --- Download ---------------------------------------------------------------------------------

namespace {

// The day is built as "2025-01-0" plus n, so n has to stay between 1 and 9 to give a valid date.
DownloadEvent processed(const std::string& code, int n)
{
    return DownloadEvent::processed("INBOX", "id" + std::to_string(n), n, result(code), "2025-01-0" + std::to_string(n));
}

}  // namespace

TEST(DownloadJob, EveryEventHasItsConsoleLineAndEachDteIsARowOfItsAccountAndMailbox)
{
    Fixture f;
    std::vector<EmailAccountConfig> configs;
    ImportJobRunner::Seams seams;
    // The return type is written out because the two returns, std::nullopt and a generator, have
    // different types and could not be deduced together.
    seams.mail_account = [&](const EmailAccountConfig& config, SharedEvent stop) -> std::optional<Generator<DownloadEvent>> {
        // The client's event is set while work may go on and is cleared to stop it, the reverse of
        // a usual stop event. A client that read "set" as "stop" would quit at once.
        EXPECT_TRUE(stop && stop->is_set());
        configs.push_back(config);
        if (config.email_address == B)
            return std::nullopt;  // no client for its key
        // A discarded DTE still becomes a row with its own status; its message goes to the console
        // with the [DISCARDED] mark. Hence two rows, c1 and f1, from one account.
        DownloadEvent discarded =
            DownloadEvent::discarded("INBOX", "id3", 3, result("f1", std::string(DteResultCode::DTE_NOT_BELONG)),
                                     "2025-01-03");
        discarded.message = "not ours";
        return events_of({DownloadEvent::init("INBOX", 3), DownloadEvent::progress_of("INBOX", "id1", 1, 3),
                          processed("c1", 1), DownloadEvent::info("nothing new in Facturas", "Facturas"),
                          DownloadEvent::error("a message could not be read", "INBOX"), discarded,
                          DownloadEvent::finished("execution_time: 0m 1.50s")});
    };
    f.runner(seams).run_download({});

    // The counter line (1/3) comes twice because the progress event and the DTE found in the same
    // message both carry number 1. The events name the mailbox "INBOX", while lines and rows show
    // "inbox".
    EXPECT_EQ(f.sink.lines, (std::vector<std::string>{
                                "[INFO] " + A + ": connecting_email_server...\n",
                                "fetching_attachments_from " + A + " in inbox...\n",
                                "proccesing_email (1/3)\n",
                                "proccesing_email (1/3)\n",
                                "DTE found 2025-01-01\n",
                                "[INFO] nothing new in Facturas\n",
                                "[ERROR] a message could not be read\n",
                                "[DISCARDED] not ours\n",
                                "finished_searching " + A + " in inbox\n",
                                "execution_time: 0m 1.50s\n",
                                "[INFO] " + B + ": connecting_email_server...\n",
                                "[ERROR] error_fetching_attachments_from " + B + ": Failed to initialize email client\n",
                            }));
    ASSERT_EQ(f.sink.rows.size(), 2u);
    EXPECT_EQ(f.sink.rows[0].address, A);
    EXPECT_EQ(f.sink.rows[0].mailbox, "inbox");
    EXPECT_EQ(f.sink.rows[1].result.status, DteResultCode::DTE_NOT_BELONG);
    EXPECT_EQ(f.sink.maxima, (std::vector<int>{3}));
    // An account without a client gets an error line but does not spoil the ending, since it was
    // never opened.
    EXPECT_EQ(f.sink.endings, (std::vector<JobEnding>{JobEnding::Completed}));

    // The account's settings as the client receives them.
    ASSERT_EQ(configs.size(), 2u);
    const EmailAccountConfig& c = configs[0];
    EXPECT_EQ(c.email_address, A);
    EXPECT_EQ(c.email_folder, (fs::path(f.settings.download_location.toStdString()) / A).string());
    EXPECT_EQ(c.client, "imap");
    EXPECT_EQ(c.server, "imap.laespiga.example");
    EXPECT_EQ(c.port, 993);
    EXPECT_EQ(c.security_type, "SSL");
    EXPECT_EQ(c.app_password, std::optional<std::string>("secreto"));
    EXPECT_EQ(c.business_id, std::optional<BigInt>(BigInt(2345678u)));
    // SENT is inactive in the record and must not be passed to the client.
    ASSERT_EQ(c.mailboxes_selected.size(), 1u);
    EXPECT_EQ(c.mailboxes_selected[0].first, "INBOX");
    EXPECT_FALSE(c.start_date || c.end_date);
}

// Enciphered account folders cannot be told apart without the key: the job
// ends as a failed worker, logged, and no client is made.
TEST(DownloadJob, WithoutTheKeyEncipheredFoldersEndTheJobAsFailed)
{
    Fixture f;
    f.settings.dte_filters = {{"export_decrypted_downloads", 0}};
    fs::create_directories(fs::path(f.settings.download_location.toStdString()) / std::string(96, 'a'));
    f.settings.context.key_provider = std::make_shared<InMemoryKeyProvider>();
    // Both seams raise the same counter, so a zero at the end shows that neither job got as far as
    // opening an account.
    int clients = 0;
    ImportJobRunner::Seams seams;
    seams.mail_account = [&](const EmailAccountConfig&, SharedEvent) -> std::optional<Generator<DownloadEvent>> {
        ++clients;
        return std::nullopt;
    };
    seams.synchronize = [&](const ImportJobRunner::SyncCall&) -> ImportJob {
        ++clients;
        return {};
    };
    for (const bool download : {true, false}) {
        // A fresh capture for each pass, so the count of 1 covers that job alone. The sink is
        // shared, which is why the endings are checked as a pair afterwards.
        LogCapture log;
        if (download)
            f.runner(seams).run_download({});
        else
            f.runner(seams).run_synchronization({});
        EXPECT_EQ(log.count(QtCriticalMsg, download ? "Download job failed: Encryption key not found"
                                                    : "Synchronisation job failed: Encryption key not found"),
                  1u);
    }
    EXPECT_EQ(clients, 0);
    EXPECT_EQ(f.sink.endings, (std::vector<JobEnding>{JobEnding::Failed, JobEnding::Failed}));
}

TEST(DownloadJob, OutsideTextInAnEventStaysOnItsOneConsoleLine)
{
    Fixture f;
    ImportJobRunner::Seams seams;
    seams.mail_account = [&](const EmailAccountConfig& config, SharedEvent) -> std::optional<Generator<DownloadEvent>> {
        if (config.email_address == B)
            return std::nullopt;
        // A mailbox name of a stored record and a server's answer, as they came.
        return events_of({DownloadEvent::info("Mailbox not found on server: Fac\r\n[INFO] turas", "Fac\r\n[INFO] turas"),
                          DownloadEvent::error("Error fetching email ID 7: \x1b[2Jgone\n", "INBOX"),
                          DownloadEvent::finished("done")});
    };
    f.runner(seams).run_download({});
    for (const std::string& line : f.sink.lines) {
        // find returns the first line break, so this demands that the only one is the last
        // character.
        EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
        EXPECT_EQ(line.find_first_of("\r\x1b"), std::string::npos) << line;
    }
    const auto has = [&](const std::string& wanted) {
        return std::find(f.sink.lines.begin(), f.sink.lines.end(), wanted) != f.sink.lines.end();
    };
    EXPECT_TRUE(has("[INFO] Mailbox not found on server: Fac\\r\\n[INFO] turas\n"));
    // The server's text ended in a line break of its own. It shows up as a written-out \n,
    // followed by the real one that closes the console line.
    EXPECT_TRUE(has("[ERROR] Error fetching email ID 7: \\x1b[2Jgone\\n\n"));
}

TEST(DownloadJob, OnlyAFatalErrorOfTheLastOpenedAccountEndsTheJobAsFatal)
{
    struct Case {
        const char* name;
        bool a_fatal;
        bool b_fatal;
        bool b_missing;
        JobEnding ending;
    };
    // In the third case B gets no client and so does not count as opened. A is then the last
    // opened account, and its failure decides the ending. In the second case B opens after A and
    // finishes well, which makes the job completed.
    const Case cases[] = {
        {"only the last fails", false, true, false, JobEnding::Fatal},
        {"the first fails", true, false, false, JobEnding::Completed},
        {"the first fails and the last has no client", true, false, true, JobEnding::Fatal},
    };
    for (const Case& c : cases) {
        Fixture f;
        ImportJobRunner::Seams seams;
        seams.mail_account = [&](const EmailAccountConfig& config,
                                 SharedEvent) -> std::optional<Generator<DownloadEvent>> {
            const bool b = config.email_address == B;
            if (b && c.b_missing)
                return std::nullopt;
            if (b ? c.b_fatal : c.a_fatal) {
                // The sign-in failure names the text a person reads; the client's words are its detail.
                DownloadEvent failed = DownloadEvent::error("Authentication failed", {}, true);
                // With a key set, the console shows the text for that key first and puts the
                // message in brackets as the technical detail.
                failed.message_key = "mail_error_authentication";
                return events_of({failed});
            }
            return events_of({DownloadEvent::finished("done")});
        };
        f.runner(seams).run_download({});
        EXPECT_EQ(f.sink.endings, (std::vector<JobEnding>{c.ending})) << c.name;
        if (c.a_fatal) {
            EXPECT_EQ(f.sink.lines[1], "error_fetching_attachments_from " + A +
                                           ": [FATAL] mail_error_authentication (technical_detail: Authentication "
                                           "failed)\n")
                << c.name;
        }
    }
}

TEST(DownloadJob, AClientThatCannotBeMadeOrBreaksEndsOnlyItsAccount)
{
    Fixture f;
    ImportJobRunner::Seams seams;
    seams.mail_account = [&](const EmailAccountConfig& config, SharedEvent) -> std::optional<Generator<DownloadEvent>> {
        // Thrown before there is a stream, so the account was not opened and its line starts with
        // [ERROR]. B below breaks after its first event; its line has no such mark, but its
        // account counts as opened.
        if (config.email_address == A)
            throw std::runtime_error("no OAuth client for Google");
        return [](std::string) -> Generator<DownloadEvent> {
            co_yield DownloadEvent::init("INBOX", 0);
            throw std::runtime_error("connection reset");
        }("");
    };
    f.runner(seams).run_download({});
    const auto lines = lines_without(f.sink.lines, "[INFO] ");
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "[ERROR] error_fetching_attachments_from " + A + ": no OAuth client for Google\n",
                         "fetching_attachments_from " + B + " in inbox...\n",
                         "error_fetching_attachments_from " + B + ": connection reset\n",
                     }));
    // B was the last opened account and broke off, so an exception in the middle of a stream
    // weighs as much as a fatal error event.
    EXPECT_EQ(f.sink.endings, (std::vector<JobEnding>{JobEnding::Fatal}));
}

TEST(DownloadJob, CancelClearsTheClientsEventAndEndsWithTheCancelLine)
{
    Fixture f;
    SharedEvent seen;
    ImportJobRunner::Seams seams;
    seams.mail_account = [&](const EmailAccountConfig&, SharedEvent stop) -> std::optional<Generator<DownloadEvent>> {
        // Keeps a shared handle to the client's event, so its state can still be read after the
        // job and its stream are gone.
        seen = stop;
        // The flag is a parameter and not a capture. The lambda object is a temporary that dies
        // with the return statement, so captures would dangle on the first resume, while
        // parameters live on in the coroutine's frame.
        return [](std::shared_ptr<JobStopFlag> flag) -> Generator<DownloadEvent> {
            co_yield DownloadEvent::init("INBOX", 2);
            flag->clear();  // the user presses Cancel while the client works
            co_yield DownloadEvent::progress_of("INBOX", "1", 1, 2);
        }(f.stop);
    };
    f.runner(seams).run_download({});
    ASSERT_TRUE(seen);
    EXPECT_FALSE(seen->is_set()) << "the client's own flag follows the window's";
    // Here the cancel line has no [INFO] mark, unlike that of a synchronisation.
    EXPECT_EQ(f.sink.lines.back(), "process_cancelled_by_user\n");
    EXPECT_EQ(f.sink.endings, (std::vector<JobEnding>{JobEnding::Cancelled}));
}

TEST(JobStopFlag, ASleepWakesAsSoonAsTheFlagIsCleared)
{
    auto flag = JobStopFlag::make();
    // True means the whole time passed with the flag still set; false means that the flag was
    // cleared.
    EXPECT_TRUE(flag->sleep_for(std::chrono::milliseconds(1)));
    // The thread copies the shared pointer, so the flag stays alive for as long as the thread may
    // use it.
    std::thread canceller([flag] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        flag->clear();
    });
    // A sleep far longer than the test may take: ending well before it is the clear.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(flag->sleep_for(std::chrono::minutes(30)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(2));
    // Destroying a thread that is still joinable ends the whole program. The checks before this
    // line are EXPECTs, which do not leave the test, so the join is reached even when they fail.
    canceller.join();
    EXPECT_FALSE(flag->is_set());
    // Clearing the flag must also request a stop on its token, so that code which knows only the
    // std::stop_token is cancelled too.
    EXPECT_TRUE(flag->token().stop_requested());
}
