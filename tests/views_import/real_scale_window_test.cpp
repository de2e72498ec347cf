// The window at real scale: a whole synchronisation of two accounts and
// three months of 1,000 DTEs each, Cancel half-way and the rerun, the window
// closed mid-job, and a download of a few hundred messages from a real
// Dovecot on loopback.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "merovan/models/crypto/security_model.h"
#include "merovan/models/dte/download_folder_model.h"
#include "merovan/models/dte/dte_result_code.h"
#include "merovan/models/dte/json_reader_dte_model.h"
#include "merovan/models/dte/purchase_history_cache.h"
#include "merovan/models/import/json_reader_user_business_model.h"
#include "merovan/utils/store/enhanced_document_store.h"
#include "merovan/utils/store/store_data.h"
#include "merovan/views/import/results_table_model.h"
#include "merovan/views/import/stat_card.h"
#include "merovan/views/widgets/custom_calendar_popup.h"
#include "merovan/views/widgets/enhanced_date_entry.h"
#include "tests/mail/dovecot_server.h"
#include "tests/mail/eml_builder.h"
#include "tests/support/result_checks.h"
#include "tests/support/download_tree_generator.h"
#include "tests/views_import/import_window_fixture.h"

using namespace merovan;
using namespace merovan::test;
namespace fs = std::filesystem;

namespace {

// Two accounts by three months by 1,000 files give the 6,000 that the tests below write as a
// literal. Changing either list means changing those figures, and the months read back by
// stored_codes.
const std::vector<std::string> ACCOUNTS = {"compras@laespiga.example", "ventas@laespiga.example"};
const std::vector<std::string> MONTHS = {"2025-01", "2025-02", "2025-03"};

// The generated downloads and what is known about them. The tests treat it as read-only input,
// since one instance serves them all: a test that wrote into the folder would upset the counts of
// whichever runs next.
struct SharedTree {
    TempDir dir;
    DownloadTree tree;
    fs::path location() const { return dir.path() / "downloads"; }
    // How many generated files carry the belongs flag, and so how many the store should hold after
    // a full run. The rest should end up counted as discarded.
    std::size_t belonging = 0;
};

// Made once for this file (some 70 MB), enciphered as the mail download writes it.
SharedTree& shared_tree()
{
    static SharedTree tree;
    // A function-local static runs its initialiser once, on the first call, so the slow generation
    // is paid by the first test that asks and later calls return at once. The lambda needs no
    // capture because the tree is itself a static, declared just above so that it exists before it
    // is filled.
    static const bool generated = [] {
        DownloadTreePlan plan;
        plan.download_location = tree.location();
        plan.accounts = ACCOUNTS;
        for (const std::string& m : MONTHS)
            plan.months.push_back(*Period::parse(m));
        plan.files_per_account_month = 1000;
        plan.seed = 2121;
        tree.tree = generate_download_tree(plan, SecurityModel());
        for (const GeneratedDte& f : tree.tree.files)
            tree.belonging += f.belongs;
        return true;
    }();
    (void)generated;
    return tree;
}

// What a watched synchronisation was asked for.
struct SyncWatch {
    // Both counters are atomic because the worker raises them while it pulls items and the test's
    // thread reads them.
    std::atomic<int> late{0};          // items asked for once the window's flag was cleared
    std::atomic<std::size_t> rows{0};  // rows handed out
};

// The items of a synchronisation as they are asked for; keeps its model.
ImportJobStream watched(std::shared_ptr<JsonReaderUserBusinessModel> model, ImportJobStream items,
                        std::shared_ptr<JobStopFlag> window, std::shared_ptr<SyncWatch> watch)
{
    // Locals, so the stream (whose workers use the model) goes before the
    // model, whatever order the coroutine's copies of its arguments go in.
    const std::shared_ptr<JsonReaderUserBusinessModel> keep = std::move(model);
    ImportJobStream stream = std::move(items);
    while (true) {
        // The flag is set while the window wants work and cleared to stop it. It is read before
        // the next item is asked for, so an item already being prepared when the window closes
        // does not count as late.
        if (!window->is_set())
            ++watch->late;
        // An empty optional marks the end of the stream, which also ends this coroutine.
        std::optional<ImportJobItem> item = stream.next();
        if (!item)
            break;
        // Only rows are counted; items of other kinds pass through unchanged. The kind must be
        // read before the item is moved out by the yield below.
        if (item->kind == ImportJobItem::Kind::Row)
            ++watch->rows;
        co_yield std::move(*item);
    }
}

class RealScaleWindow : public ImportWindowTest {
protected:
    // Options for a synchronisation over the shared downloads folder. The Dovecot test builds its
    // own options without setting the synchronizer, and fetches its messages from a server
    // instead.
    InsertFilesOptions sync_options() const
    {
        InsertFilesOptions o = local_options();
        o.from_email = true;
        o.synchronizer = true;
        o.transaction_type = "sales";
        o.download_location = shared_tree().location().string();
        o.dte_filters = {{"include_test_environment", 0},
                         {"include_unsigned", 0},
                         {"include_without_reception_stamp", 0},
                         {"export_decrypted_downloads", 0}};
        o.dte_processing = Json{{"use_email_date_as_reference", 1}};
        // The accounts linked to the user, keyed by address.
        for (const std::string& a : ACCOUNTS)
            o.emails_data[a] = {{"email", a}, {"mailboxes", {{"INBOX", {{"active", 1}}}}}};
        return o;
    }

    // Generation code -> how many times the store holds it (its "_default" tables).
    std::map<std::string, int> stored_codes() const
    {
        std::map<std::string, int> out;
        // December 2024 lies outside the generated months, but a document filed there is still
        // counted rather than seeming lost. A code found in two months counts twice: once in
        // 2024-12 and once in 2025-01 gives 2, which fails the callers' check for exactly 1.
        for (const char* p : {"2024-12", "2025-01", "2025-02", "2025-03"}) {
            const Period period = *Period::parse(p);
            // A month that received nothing has no file, and adds no codes.
            if (!fs::exists(JsonReaderDteModel::month_file_path(store->dtes_folder(), period)))
                continue;
            JsonReaderDteModel month(store->context(), period.year(), period.month(), store->business_id(),
                                     DteStoreFixture::documents());
            for (const Json& dte : month.get_documents())
                ++out[dte["identificacion"]["codigoGeneracion"].get<std::string>()];
            month.close_db();
        }
        return out;
    }

    void expect_every_store_file_readable() const
    {
        std::size_t files = 0;
        for (const auto& entry : fs::recursive_directory_iterator(store->data_path())) {
            // Temporary files are passed over, as an interrupted write may leave one behind
            // without harming the store file proper.
            if (!entry.is_regular_file() || entry.path().extension() != ".json" ||
                entry.path().filename().string().find(".tmp-") != std::string::npos)
                continue;
            std::string error;
            EXPECT_TRUE(StoreData::parse(read_file(entry.path()), &error)) << entry.path() << ": " << error;
            ++files;
        }
        // Guards against an empty pass: with the wrong folder, or nothing stored, the loop above
        // would check nothing and still succeed. At least four files must have been parsed.
        EXPECT_GT(files, 3u);
    }

    std::size_t tree_belonging() const { return shared_tree().belonging; }

    // Compares the list of row ids with the set made from it. Ids A, B, A give three against two
    // and fail. It says nothing about how many rows there should be, so callers check that
    // separately.
    void expect_rows_once(const JsonReaderInsertFilesView* view) const
    {
        const std::vector<QString> ids = results(view).insertion_order();
        const std::set<QString> unique(ids.begin(), ids.end());
        EXPECT_EQ(unique.size(), ids.size());
    }
};

}  // namespace

TEST_F(RealScaleWindow, AWholeSynchronisationShowsEveryFileOnceAndTheCountersAgreeWithTheStore)
{
    const SharedTree& tree = shared_tree();
    // Checked first and fatally, because the figures below are meaningless if the tree has another
    // size.
    ASSERT_EQ(tree.tree.files.size(), 6000u);
    JsonReaderInsertFilesView* view = open(sync_options());
    // A first synchronisation runs over the exact range of the downloaded months.
    find<QPushButton>(view, "btn_start")->click();
    EXPECT_EQ(view->period_option(), PeriodOption::custom_period);
    ASSERT_TRUE(wait_for_worker(view, 280000));

    // Discarded files get a row too, so the total is every file and not just the stored ones.
    EXPECT_EQ(results(view).total_rows(), 6000u);
    expect_rows_once(view);
    const std::map<std::string, int> stored = stored_codes();
    // Three figures must agree: the window's success counter, the distinct codes read back from
    // disk, and the number the generator marked as belonging. A file counted as a success but
    // never stored would break the first equality.
    EXPECT_EQ(static_cast<std::size_t>(presenter(view).counts().success), stored.size());
    EXPECT_EQ(stored.size(), tree.belonging);
    EXPECT_EQ(static_cast<std::size_t>(presenter(view).counts().discarded), 6000u - tree.belonging);
    EXPECT_EQ(presenter(view).counts().error, 0);
    for (const auto& [code, times] : stored)
        EXPECT_EQ(times, 1) << code;
    EXPECT_EQ(card(view, "")->count_text().toStdString(), "6000");
    EXPECT_TRUE(find<QFrame>(view, "cards_row")->isVisible());
    // Comparing the whole list means exactly one sound, not merely that a success was among them.
    EXPECT_EQ(sounds, (std::vector<std::string>{"success"}));
}

TEST_F(RealScaleWindow, CancelHalfWayLeavesEveryStoreFileReadableAndARerunCompletesWithoutDuplicates)
{
    const SharedTree& tree = shared_tree();
    JsonReaderInsertFilesView* view = open(sync_options());
    find<QPushButton>(view, "btn_start")->click();
    // Waits until 2,500 of the 6,000 rows are shown, so that Cancel lands with documents already
    // stored and many still to come.
    ASSERT_TRUE(wait_until([&] { return results(view).total_rows() >= 2500; }, 200000));
    find<QPushButton>(view, "btn_cancel")->click();
    ASSERT_TRUE(wait_for_worker(view, 120000));
    // Shows that Cancel really cut the job short; had it run to the end, the rerun below would
    // prove nothing about resuming.
    EXPECT_LT(results(view).total_rows(), 6000u);
    expect_every_store_file_readable();
    EXPECT_TRUE(sounds.empty()) << "a cancelled synchronisation plays nothing";

    // The rerun, in a new window (a cancelled window's flag stays cleared).
    EnhancedDocumentStore::clear_cache();
    // These caches are reached through static calls and so outlive the first window. Emptying them
    // makes the rerun work from what the cancelled job left on disk, as a fresh start of the
    // program would.
    PurchaseHistoryCache::instance().clear();
    JsonReaderInsertFilesView* rerun = open(sync_options());
    find<QPushButton>(rerun, "btn_start")->click();
    ASSERT_TRUE(wait_for_worker(rerun, 280000));
    expect_rows_once(rerun);
    EXPECT_EQ(presenter(rerun).counts().error, 0);
    const std::map<std::string, int> stored = stored_codes();
    // Completeness is judged by the store, not by the rerun's rows: every belonging document is
    // there, and the loop below finds each once, including those stored before Cancel.
    EXPECT_EQ(stored.size(), tree.belonging);
    for (const auto& [code, times] : stored)
        EXPECT_EQ(times, 1) << code;
    expect_every_store_file_readable();
}

TEST_F(RealScaleWindow, TheWindowClosedMidJobStopsItsWorkerAtTheBatchInHand)
{
    shared_tree();
    const InsertFilesOptions options = sync_options();
    JsonReaderInsertFilesView* view = open(options);
    // The program's own synchronisation, watched: the items it is asked for
    // once the window's flag was cleared, and the rows it handed out.
    auto watch = std::make_shared<SyncWatch>();
    // Replaced after the window is opened, as the presenter belongs to it, and before Start is
    // clicked. The captures are copies or shared pointers because the worker calls this on its own
    // thread; the session's context is likewise read here, on the test's thread.
    presenter(view).seams().jobs.synchronize = [watch, window = presenter(view).stop_flag(), context = Session::instance().model_context(),
                                   catalogue = catalogue, filters = options.dte_filters](
                                      const ImportJobRunner::SyncCall& c) {
        // Shared rather than local, since the stream goes on using the model after this function
        // has returned; watched keeps it alive.
        auto model = std::make_shared<JsonReaderUserBusinessModel>(
            context, [catalogue](std::string_view key) { return catalogue->get_translation(key); }, filters,
            c.business_id, DteStoreFixture::documents());
        ImportJob job = model->synchronize_dtes_from_downloads(c.folder, c.direction, c.business_id, c.target,
                                                               c.selection, c.download_location, c.use_email_date,
                                                               c.batch_size, c.start_date, c.end_date,
                                                               c.active_mailboxes);
        // A job that failed to start is handed back as it is, with no stream to wrap.
        if (job.ok())
            job.stream = watched(model, std::move(job.stream), window, watch);
        return job;
    };
    find<QPushButton>(view, "btn_start")->click();
    // Makes sure the job is well under way, with documents stored, before the window closes.
    ASSERT_TRUE(wait_until([&] { return results(view).total_rows() >= 500; }, 200000));
    view->exit();
    // The worker ends by itself, without the UI thread's events (the limit
    // only guards against a hang).
    const auto closed = std::chrono::steady_clock::now();
    while (view->worker_running() && std::chrono::steady_clock::now() - closed < std::chrono::seconds(120))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Fatal, because the counters and the store can only be compared once the worker has stopped
    // changing them.
    ASSERT_FALSE(view->worker_running());
    // One is allowed: the worker may have found the flag still set just before the window closed,
    // and then ask for one more item.
    EXPECT_LE(watch->late.load(), 1) << "items asked for after the window closed, beyond the one in hand";
    // A batch's rows go out once it is stored: nothing stored beyond the
    // batch whose rows were being handed out.
    EnhancedDocumentStore::clear_cache();
    const std::size_t stored = stored_codes().size();
    // If 520 rows were handed out, the store may hold at most 520 plus one batch. More would mean
    // that a further batch was stored after the close.
    EXPECT_LE(stored, watch->rows.load() + ImportJobRunner::SYNC_BATCH_SIZE);
    // The job must have stopped short of the full set, otherwise the limit above would hold
    // trivially.
    EXPECT_LT(stored, tree_belonging());
    // The business must be released even when the window goes away mid-job, or later jobs for it
    // would find it busy.
    EXPECT_FALSE(BusinessJobGuard::is_busy(store->business_id()));
    expect_every_store_file_readable();
}

TEST_F(RealScaleWindow, ADownloadOfThreeHundredMessagesFromDovecotGivesOneRowEach)
{
    constexpr int MESSAGES = 300;
    const std::string address = ACCOUNTS[0];
    DovecotServer server(DovecotServer::Options{{{address, "secreto-123"}}, {}, {}, false});
    const Json base = DteStoreFixture::delivered("03_credito_fiscal");
    std::set<std::string> codes;
    for (int n = 1; n <= MESSAGES; ++n) {
        // The same number gives the code expected in the results, the JSON variant and the PDF, so
        // each message is one distinct document. Numbering starts at 1 and ends at 300.
        const std::string code = DteStoreFixture::code_for(n);
        codes.insert(code);
        EmlMessage message;
        // The JSON attachment is named by number and the PDF by generation code, so the two share
        // no file name.
        message.parts = {{"application/json", "attachment; filename=\"DTE-" + std::to_string(n) + ".json\"",
                          DteStoreFixture::variant(base, n).dump()},
                         {"application/pdf", "attachment; filename=\"" + code + ".pdf\"", make_dte_pdf(code)}};
        server.deliver(address, "INBOX", message.build());
    }

    const fs::path downloads = store->data_path().parent_path() / "downloads";
    fs::create_directories(downloads);
    // Built from the store's own keys, and used both to name the account's folder and, at the end,
    // to check the downloaded files.
    const SecurityModel security(store->context().keys());
    InsertFilesOptions o = local_options();
    o.from_email = true;
    o.download_location = downloads.string();
    o.dte_filters = {{"include_test_environment", 0},
                     {"include_unsigned", 0},
                     {"include_without_reception_stamp", 0},
                     {"export_decrypted_downloads", 0},
                     {"enable_detailed_email_logs", 0}};
    // As the business list hands an active account over: keyed by an EncryptedHex of the address.
    o.emails_data[test::ok_value(DownloadFolderModel::account_folder_name(address, false, security))] = {
        {"email", address},
        {"email_provider", "Other"},
        {"authentication_method", "App Password"},
        {"app_password", "secreto-123"},
        {"imap_server", "127.0.0.1"},
        {"port", server.imap_port()},
        {"security_type", "NONE"},
        {"status", "Active"},
        {"mailboxes", {{"INBOX", {{"active", 1}, {"server_id", "INBOX"}}}}}};
    JsonReaderInsertFilesView* view = open(o);
    // A first download offers only a custom range: December 2025, when the messages came.
    ASSERT_EQ(view->period_option(), PeriodOption::custom_period);
    find<EnhancedDateEntry>(view, "start_date_entry")->set_date(QDate(2025, 12, 1));
    find<EnhancedDateEntry>(view, "end_date_entry")->set_date(QDate(2025, 12, 31));
    find<QPushButton>(view, "btn_start")->click();
    // The server's log is printed on failure, since a stalled download may have its cause on that
    // side.
    ASSERT_TRUE(wait_for_worker(view, 280000)) << server.log();

    EXPECT_EQ(results(view).total_rows(), static_cast<std::size_t>(MESSAGES)) << server.log();
    expect_rows_once(view);
    EXPECT_EQ(presenter(view).counts().success, MESSAGES);
    std::set<std::string> shown;
    for (const QString& id : results(view).insertion_order())
        shown.insert(id.toStdString());
    // Row ids are the generation codes here. Comparing whole sets catches a missing message as
    // well as a foreign row, which the total alone would miss if one replaced the other.
    EXPECT_EQ(shown, codes);
    // Every DTE lies in the account's December folder, enciphered, with its PDF.
    std::size_t json_files = 0, pdf_files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(downloads)) {
        if (!entry.is_regular_file())
            continue;
        // Applies to every regular file under the downloads folder, whatever its extension, so a
        // plain leftover of another kind fails too.
        EXPECT_TRUE(test::ok_value(security.is_encrypted(entry.path()))) << entry.path();
        json_files += entry.path().extension() == ".json";
        pdf_files += entry.path().extension() == ".pdf";
    }
    EXPECT_EQ(json_files, static_cast<std::size_t>(MESSAGES));
    EXPECT_EQ(pdf_files, static_cast<std::size_t>(MESSAGES));
    EXPECT_TRUE(find<QFrame>(view, "cards_row")->isVisible());
    EXPECT_EQ(sounds, (std::vector<std::string>{"success"}));
}
