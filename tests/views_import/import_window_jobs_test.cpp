// The jobs as the window runs them: started from its controls, on a worker,
// their rows and lines shown, their ending presented; the business's slot
// and closing the window mid-job.
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <atomic>
#include <thread>

#include "merovan/models/dte/dte_result_code.h"
#include "merovan/models/dte/dte_table_columns.h"
#include "merovan/models/import/business_job_guard.h"
#include "merovan/views/import/results_table_model.h"
#include "merovan/views/import/stat_card.h"
#include "tests/views_import/import_window_fixture.h"

using namespace merovan;
using namespace merovan::test;
namespace fs = std::filesystem;

namespace {

// Code and path both derive from n, so different numbers give different rows and none is taken for
// a repeat of another.
DteFileResult row_result(int n, std::string_view status = DteResultCode::SUCCESS)
{
    DteFileResult r;
    r.codigo_generacion = DteStoreFixture::code_for(n);
    r.status = std::string(status);
    r.file_path = "/in/" + r.codigo_generacion + ".json";
    return r;
}

// Rows without end, one every few milliseconds while `pace` stays set;
// counts in `late` the rows asked for once the window's flag was cleared.
ImportJobStream endless_rows(std::shared_ptr<JobStopFlag> pace, std::shared_ptr<JobStopFlag> window,
                             std::shared_ptr<std::atomic<int>> late)
{
    // The announced count is far above what a test consumes, so the job never looks complete by
    // number.
    co_yield ImportJobItem::make_count(1000000);
    for (std::size_t i = 1;; ++i) {
        // This runs each time the consumer resumes the generator for another row. A cleared window
        // flag at that moment means the row was asked for after the close.
        if (!window->is_set())
            ++*late;
        // The wait hangs on `pace`, not on the window's flag, so closing the window does not cut
        // it short and the test sees how the worker itself reacts.
        pace->sleep_for(std::chrono::milliseconds(3));
        co_yield ImportJobItem::make_row(i, row_result(static_cast<int>(i)));
    }
}

// The vector is taken by value so that the coroutine frame owns it. A reference could dangle,
// because the body goes on running after the caller's expression has ended.
Generator<DownloadEvent> events_of(std::vector<DownloadEvent> events)
{
    for (DownloadEvent& e : events)
        co_yield std::move(e);
}

// The shortest status answer: just the closing marker, with no document in it. It lets a status
// job run and end without producing a row.
Generator<Json> finished_only()
{
    Json end = Json::object();
    end["mh_status"] = Json{{"status", "finished"}};
    co_yield end;
}

// A rejection of A, then Cancel while B is asked, then B's answer.
Generator<Json> answers_then_cancel(std::shared_ptr<JobStopFlag> flag)
{
    Json a = Json::object();
    a["mh_status"] = Json{{"status", "rejected"}, {"details", "Rechazado"}};
    a["codigo_generacion"] = "A";
    a["current_period"] = "2025-01";
    co_yield a;
    // The body continues past the first co_yield only when the worker asks for the next answer.
    // The flag is therefore cleared after A was handed over and before B exists, which gives a
    // Cancel at a fixed point without timing.
    flag->clear();
    Json b = Json::object();
    b["mh_status"] = Json{{"status", "success"}, {"details", "Valido"}};
    b["codigo_generacion"] = "B";
    b["current_period"] = "2025-01";
    co_yield b;
}

std::string console_text(const JsonReaderInsertFilesView* view)
{
    // The lookup result is used without a check, so call this only while the window is open; find
    // returns nothing for a closed one.
    return ImportWindowTest::find<QPlainTextEdit>(view, "console")->toPlainText().toStdString();
}

}  // namespace

// Runs the real local import, with only the file picker replaced: one deliverable document and one
// broken file go through the worker, and the test then follows the results into the counters, the
// buttons, the console and the workspace.
TEST_F(ImportWindowTest, ALocalImportFromTheWorkspaceStoresTheFilesShowsTheSummaryAndReselectsTheLastDte)
{
    test::TempDir dir;
    const Json dte = DteStoreFixture::delivered("03_credito_fiscal");
    const std::string code = dte["identificacion"]["codigoGeneracion"].get<std::string>();
    // The first seven characters of the issue date are the period, as "2025-01-15" gives
    // "2025-01". This is the form in which FakeWorkspace logs periods.
    const std::string period = dte["identificacion"]["fecEmi"].get<std::string>().substr(0, 7);
    test::write_file(dir.path() / "03.json", dte.dump(2));
    // A lone brace is not valid JSON, so this file must end as the one error without stopping the
    // import of the other.
    test::write_file(dir.path() / "roto.json", "{");

    FakeWorkspace workspace(store->business_id());
    InsertFilesOptions o = local_options();
    o.update_dte_view = true;
    o.workspace = &workspace;
    JsonReaderInsertFilesView* view = open(o);
    // Stands in for the file dialog. It has to be in place before the click, since the start
    // button asks for the files.
    presenter(view).seams().pick_files = [&] {
        return QStringList{QString::fromStdString((dir.path() / "03.json").string()),
                           QString::fromStdString((dir.path() / "roto.json").string())};
    };
    QPushButton* start = find<QPushButton>(view, "btn_start");
    QPushButton* complete = find<QPushButton>(view, "btn_complete");
    QPushButton* cancel = find<QPushButton>(view, "btn_cancel");
    // click() runs its handlers before it returns, and no events are processed until the wait
    // below. The three states checked next are thus those of a running job, even if the worker has
    // already finished.
    start->click();
    EXPECT_FALSE(start->isEnabled());
    EXPECT_FALSE(complete->isEnabled());
    EXPECT_TRUE(cancel->isEnabled());
    ASSERT_TRUE(wait_for_worker(view));

    EXPECT_EQ(presenter(view).counts().success, 1);
    EXPECT_EQ(presenter(view).counts().error, 1);
    EXPECT_TRUE(find<QFrame>(view, "cards_row")->isVisible()) << "the summary is shown";
    EXPECT_FALSE(find<QPlainTextEdit>(view, "console")->isVisible());
    EXPECT_TRUE(complete->isEnabled());
    EXPECT_FALSE(cancel->isEnabled());
    EXPECT_FALSE(start->isEnabled()) << "the file pick runs once";
    EXPECT_TRUE(find<QPushButton>(view, "btn_second")->isEnabled());
    // One failed file among the two does not change the closing sound: the job as a whole ended
    // normally.
    EXPECT_EQ(sounds, (std::vector<std::string>{"success"}));
    // The console is hidden behind the summary by now, but its text is kept and can still be read.
    const std::string console = console_text(view);
    EXPECT_NE(console.find(tr("starting_to_insert_json_files")), std::string::npos);
    EXPECT_NE(console.find(tr("finished_inserting_json_files")), std::string::npos);
    // The new period went into the workspace, and the last DTE is selected there.
    EXPECT_EQ(workspace.calls, (std::vector<std::string>{"path_set " + period, "restore " + period + " " + code}));
    // The business's slot must be free again once the job has ended, or no later store job of this
    // business could start.
    EXPECT_FALSE(BusinessJobGuard::is_busy(store->business_id()));
}

// The first job is held open by a flag the test controls, so the second start falls inside its run
// for certain. The same second window is then started again after the first has ended, which shows
// that the refusal left it usable.
TEST_F(ImportWindowTest, ASecondStoreJobOfTheBusinessIsRefusedWhileTheFirstRuns)
{
    auto release = JobStopFlag::make();  // cleared: the first job may go on
    std::atomic<bool> started{false};
    JsonReaderInsertFilesView* first = open(local_options());
    presenter(first).seams().pick_files = [] { return QStringList{"/in/a.json"}; };
    presenter(first).seams().jobs.local_files = [&](std::vector<fs::path>, std::vector<fs::path>) {
        // The inner lambda captures nothing and receives its state as arguments, because a
        // coroutine keeps its parameters in its frame. Captures would live in the temporary lambda
        // object, which is gone before the body resumes.
        return [](std::shared_ptr<JobStopFlag> gate, std::atomic<bool>* flag) -> ImportJobStream {
            co_yield ImportJobItem::make_count(1);
            // Reached only after the count was consumed, so a true value proves that the worker is
            // inside the job and not merely starting.
            flag->store(true);
            while (gate->is_set())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            co_yield ImportJobItem::make_row(1, row_result(1));
        }(release, &started);
    };
    find<QPushButton>(first, "btn_start")->click();
    ASSERT_TRUE(wait_until([&] { return started.load(); }));

    InsertFilesOptions status = local_options();
    // An engaged but empty list is enough to select the status check; the mode depends on the list
    // being given, not on its having rows.
    status.from_check_all_dte_mh_statuses = std::vector<DteTableRow>{};
    JsonReaderInsertFilesView* second = open(status);
    QPushButton* second_start = find<QPushButton>(second, "btn_start");
    // The refusal comes within the click itself, so the dialog can be checked without waiting.
    second_start->click();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title.toStdString(), tr("business_job_running_title"));
    // The message names the job that holds the slot, here the local import, and not the one that
    // was refused.
    EXPECT_NE(dialogs[0].message.toStdString().find(tr("job_local_import")), std::string::npos);
    EXPECT_FALSE(second->worker_running());
    EXPECT_TRUE(second_start->isEnabled()) << "nothing started";

    // The first worker polls this flag and cannot end before it is cleared, so the wait has to
    // come after it.
    release->clear();
    ASSERT_TRUE(wait_for_worker(first));
    EXPECT_EQ(presenter(first).counts().success, 1);
    // Set only now, because the refused start had no job to run. The stream ends at once, which is
    // all that is needed to show that the slot was granted.
    presenter(second).seams().jobs.statuses = [](std::vector<DteTableRow>, std::stop_token) {
        return finished_only();
    };
    second_start->click();
    ASSERT_TRUE(wait_for_worker(second));
    EXPECT_EQ(dialogs.size(), 1u) << "once the first ended, the second runs";
}

// The source never runs dry, so the worker can end only because the window closed. The test
// measures how many rows are still asked for and whether anything reaches the table afterwards.
TEST_F(ImportWindowTest, ClosingTheWindowMidJobStopsItsWorkerAtTheRowInHandAndAddsNothingMore)
{
    auto pace = JobStopFlag::make();
    auto late = std::make_shared<std::atomic<int>>(0);
    JsonReaderInsertFilesView* view = open(local_options());
    presenter(view).seams().pick_files = [] { return QStringList{"/in/a.json"}; };
    // The window's stop flag is captured now, while the presenter is at hand. The generator only
    // watches it, to notice requests made after the close.
    presenter(view).seams().jobs.local_files = [&, window = presenter(view).stop_flag()](std::vector<fs::path>,
                                                                                        std::vector<fs::path>) {
        return endless_rows(pace, window, late);
    };
    find<QPushButton>(view, "btn_start")->click();
    // Waiting for more than 20 rows makes sure that the job is in full flow and already delivering
    // to the table.
    ASSERT_TRUE(wait_until([&] { return results(view).total_rows() > 20; }));

    // Events run later in this test may delete the view, so the guard tells whether it can still
    // be read then. Up to that point the bare pointer is used, as no events are processed in
    // between.
    QPointer<JsonReaderInsertFilesView> guard(view);
    view->exit();
    EXPECT_FALSE(view->insert_json_files_modal()) << "the window is gone at once";
    // The worker ends by itself, without the UI thread's events (the limit
    // only guards against a hang), and asks for no row after the one in hand.
    const auto closed_at = std::chrono::steady_clock::now();
    // Sleeps instead of running events on purpose: a worker that needed the UI thread to finish
    // would hang here and be caught by the time limit.
    while (view->worker_running() && std::chrono::steady_clock::now() - closed_at < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(view->worker_running());
    // One late request is allowed because the worker may have looked at the flag just before the
    // close and resumed the generator just after it. A second one would mean that the flag was not
    // checked between rows.
    EXPECT_LE(late->load(), 1) << "rows asked for after the window closed";
    const std::size_t rows = results(view).total_rows();
    // Rows the worker had posted before it stopped would be delivered during these events; the
    // table must not grow from them.
    run_events_for(50);
    if (guard) {
        EXPECT_EQ(results(guard).total_rows(), rows);
    }
    EXPECT_TRUE(sounds.empty()) << "no end sound for a closed window";
    pace->clear();
}

// Each case feeds a fixed list of mail events through the real worker and compares how the window
// presents the ending. No mail server is involved, as the account job is replaced by a generator.
TEST_F(ImportWindowTest, ADownloadEndsWithTheSummaryAFatalLastAccountOrTheCancelSound)
{
    const fs::path downloads = store->data_path().parent_path() / "downloads";
    fs::create_directories(downloads);
    struct Case {
        const char* name;
        std::vector<DownloadEvent> events;
        bool cancel_first;
        std::vector<std::string> sounds;
        bool summary;
        bool complete_enabled;
        bool flag_set_after;
    };
    DownloadEvent found = DownloadEvent::processed("INBOX", "1", 1, row_result(1), "2025-01-02");
    // A processed file brings up the summary. A fatal error plays the error sound and leaves the
    // stop flag cleared, though nobody cancelled. A run that finds nothing still counts as a
    // success, but has no rows to sum up, so the console stays in view.
    const Case cases[] = {
        {"completed", {DownloadEvent::init("INBOX", 1), found, DownloadEvent::finished("t")}, false, {"success"}, true,
         true, true},
        {"fatal", {DownloadEvent::error("Authentication failed", {}, true)}, false, {"error"}, false, true, false},
        {"nothing found", {DownloadEvent::finished("t")}, false, {"success"}, false, true, true},
    };
    for (const Case& c : cases) {
        // The fixture collects sounds over the whole test, so they are emptied before each case to
        // compare its own alone.
        sounds.clear();
        InsertFilesOptions o = local_options();
        o.download_location = downloads.string();
        o.dte_filters["export_decrypted_downloads"] = 1;
        o.emails_data["a@laespiga.example"] = {{"email", "a@laespiga.example"}};
        JsonReaderInsertFilesView* view = open(o);
        view->set_period_option(PeriodOption::custom_period);
        // The lambda keeps its own copy of the events, and events_of gets a further copy on each
        // call, so its moving them out does not empty the captured list.
        const std::vector<DownloadEvent> events = c.events;
        presenter(view).seams().jobs.mail_account = [events](const EmailAccountConfig&, SharedEvent) {
            return std::optional<Generator<DownloadEvent>>(events_of(events));
        };
        find<QPushButton>(view, "btn_start")->click();
        ASSERT_TRUE(wait_for_worker(view)) << c.name;
        EXPECT_EQ(sounds, c.sounds) << c.name;
        EXPECT_EQ(find<QFrame>(view, "cards_row")->isVisible(), c.summary) << c.name;
        EXPECT_EQ(find<QPushButton>(view, "btn_complete")->isEnabled(), c.complete_enabled) << c.name;
        EXPECT_FALSE(find<QPushButton>(view, "btn_start")->isEnabled()) << c.name << ": a window downloads once";
        EXPECT_EQ(presenter(view).stop_flag()->is_set(), c.flag_set_after) << c.name;
        if (std::string(c.name) == "nothing found") {
            EXPECT_NE(console_text(view).find(tr("no_json_files_found")), std::string::npos);
        }
        // Each case closes its window, so the next one starts with no other download window open.
        view->exit();
    }
}

// The downloads tree lists the account, year and month folders that the
// window's own download wrote, without reopening the window.
TEST_F(ImportWindowTest, TheDownloadsTreeListsWhatTheWindowsOwnDownloadWrote)
{
    const fs::path downloads = store->data_path().parent_path() / "downloads";
    fs::create_directories(downloads);
    const std::string address = "a@laespiga.example";
    InsertFilesOptions o = local_options();
    o.download_location = downloads.string();
    o.dte_filters["export_decrypted_downloads"] = 1;
    o.emails_data[address] = {{"email", address}};
    JsonReaderInsertFilesView* view = open(o);
    auto* tree = find<QTreeWidget>(view, "downloads_tree");
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->topLevelItemCount(), 0);  // nothing downloaded yet

    view->set_period_option(PeriodOption::custom_period);
    const DownloadEvent found = DownloadEvent::processed("INBOX", "1", 1, row_result(1), "2025-01-02");
    // The account folder and the row are captured by value, since the job is called later on the
    // worker and must not depend on the locals of this scope.
    presenter(view).seams().jobs.mail_account = [account = downloads / address, found](const EmailAccountConfig&,
                                                                                        SharedEvent) {
        // As the mail client does: the message's month folder, then its events.
        return std::optional<Generator<DownloadEvent>>(
            [](fs::path folder, DownloadEvent row) -> Generator<DownloadEvent> {
                // This part of the body runs when the worker pulls the first event. The folders
                // thus appear during the download and not while the window was being built, which
                // is what makes the tree's refresh visible.
                fs::create_directories(folder / "2025" / "01");
                co_yield DownloadEvent::init("INBOX", 1);
                co_yield std::move(row);
                co_yield DownloadEvent::finished("t");
            }(account, found));
    };
    find<QPushButton>(view, "btn_start")->click();
    ASSERT_TRUE(wait_for_worker(view));
    // The tree was empty when the window opened, so the account, year and month nodes must come
    // from a reload after the job.
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* node = tree->topLevelItem(0);
    EXPECT_EQ(node->text(0).toStdString(), address);
    ASSERT_EQ(node->childCount(), 1);
    EXPECT_EQ(node->child(0)->text(0), "2025");
    ASSERT_EQ(node->child(0)->childCount(), 1);
    EXPECT_EQ(node->child(0)->child(0)->text(0), "01");
    view->exit();
}

// The generator waits on the stop event it was given, so the download can end only through the
// Cancel button.
TEST_F(ImportWindowTest, CancellingADownloadPlaysTheErrorSoundAndKeepsCompleteDisabled)
{
    const fs::path downloads = store->data_path().parent_path() / "downloads";
    fs::create_directories(downloads);
    InsertFilesOptions o = local_options();
    o.download_location = downloads.string();
    o.dte_filters["export_decrypted_downloads"] = 1;
    o.emails_data["a@laespiga.example"] = {{"email", "a@laespiga.example"}};
    JsonReaderInsertFilesView* view = open(o);
    // Shared ownership lets the generator set this from the worker without relying on how long the
    // test's locals live.
    auto started = std::make_shared<std::atomic<bool>>(false);
    presenter(view).seams().jobs.mail_account = [started](const EmailAccountConfig&, SharedEvent stop) {
        return std::optional<Generator<DownloadEvent>>([](SharedEvent flag, std::shared_ptr<std::atomic<bool>> s)
                                                           -> Generator<DownloadEvent> {
            co_yield DownloadEvent::init("INBOX", 5);
            s->store(true);
            // A client waits between its events while the flag stays set.
            while (flag->sleep_while_set(std::chrono::milliseconds(5))) {
            }
            // Sent after the cancel, as a client might do with a message in hand. The worker has
            // to take this last event and still end as cancelled.
            co_yield DownloadEvent::progress_of("INBOX", "1", 1, 5);
        }(stop, started));
    };
    find<QPushButton>(view, "btn_start")->click();
    ASSERT_TRUE(wait_until([&] { return started->load(); }));
    find<QPushButton>(view, "btn_cancel")->click();
    ASSERT_TRUE(wait_for_worker(view));
    EXPECT_EQ(sounds, (std::vector<std::string>{"error"}));
    EXPECT_FALSE(find<QPushButton>(view, "btn_complete")->isEnabled());
    // After a cancelled download the buttons are the reverse of those after a completed import:
    // Cancel stays enabled and Complete does not.
    EXPECT_TRUE(find<QPushButton>(view, "btn_cancel")->isEnabled());
    EXPECT_NE(console_text(view).find(tr("process_cancelled_by_user")), std::string::npos);
}

// Cancel falls between the two answers. The test separates three destinations: workspace updates
// and stored answers must include both documents, while the window's own table shows neither.
TEST_F(ImportWindowTest, AStatusCheckUpdatesTheWorkspaceRowsAlsoAfterCancelAndStoresTheAnswers)
{
    FakeWorkspace workspace(store->business_id());
    InsertFilesOptions o = local_options();
    o.update_dte_view = true;
    o.workspace = &workspace;
    std::vector<DteTableRow> rows;
    for (const char* code : {"A", "B"}) {
        // The row starts as 20 blank values so that the generation code can be put at its column
        // index; the other cells play no part here.
        std::vector<DteTableValue> values(20, std::string());
        values[COL_GENERATION_CODE] = std::string(code);
        rows.emplace_back(values);
    }
    o.from_check_all_dte_mh_statuses = std::move(rows);
    JsonReaderInsertFilesView* view = open(o);
    std::vector<Json> stored;
    // Replaces the write to the store and keeps what would have been written. The captured local
    // is read only after wait_for_worker, when the worker no longer touches it.
    presenter(view).seams().jobs.store_statuses = [&](const std::vector<Json>& items) {
        stored = items;
        return Status::success();
    };
    // The generator clears the presenter's own stop flag, so the worker meets the same signal as
    // it would after a press of Cancel.
    presenter(view).seams().jobs.statuses = [flag = presenter(view).stop_flag()](std::vector<DteTableRow>,
                                                                                 std::stop_token) {
        return answers_then_cancel(flag);
    };
    find<QPushButton>(view, "btn_start")->click();
    ASSERT_TRUE(wait_for_worker(view));

    // B is answered after the flag was cleared and is passed on all the same, in the order of the
    // answers.
    EXPECT_EQ(workspace.calls, (std::vector<std::string>{"update A rejected Rechazado", "update B success Valido"}));
    EXPECT_EQ(stored.size(), 2u);
    EXPECT_EQ(results(view).total_rows(), 0u) << "rows posted after Cancel are dropped";
    EXPECT_TRUE(sounds.empty());
    // A stopped status check logs that it was interrupted, a different text from the one for a
    // cancelled download.
    EXPECT_NE(console_text(view).find(tr("process_interrupted_by_user")), std::string::npos);
}
