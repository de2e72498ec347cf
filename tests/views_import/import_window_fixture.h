/*
 * Gives the import window tests a complete environment without user interaction. SetUp builds a
 * temporary data store, points the global session at it, loads the translations and shows a root
 * window whose frame parents the windows under test. Tests adjust the options from local_options,
 * pass them to open, replace further seams on the presenter, click controls and then call
 * wait_for_worker before reading counts or rows. Dialog requests and sounds land in vectors rather
 * than reaching the user, and FakeWorkspace logs its calls as plain strings. TearDown stops the
 * workers before it removes the widgets, the session user and the store they rely on.
 */
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QPointer>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "merovan/models/catalogue/translations_model.h"
#include "merovan/session.h"
#include "merovan/views/import/import_job_presenter.h"
#include "merovan/views/import/json_reader_insert_files_view.h"
#include "merovan/views/import/results_table_model.h"
#include "merovan/views/import/stat_card.h"
#include "merovan/views/widgets/dte_workspace_window.h"
#include "merovan/views/widgets/message_box_utils.h"
#include "merovan/views/widgets/root_window_context.h"
#include "tests/support/dte_store_fixture.h"
#include "tests/support/widget_lookup.h"
#include "tests/views/widgets_fixture.h"

namespace merovan::test {

// A workspace that records what the import window asks of it.
class FakeWorkspace : public DteWorkspaceWindow {
public:
    // The workspace gets a real QWidget, so code that holds or watches its window has an object to
    // work with. The unique_ptr keeps ownership; adopt_window is handed the bare pointer.
    explicit FakeWorkspace(BigInt business) : business_(std::move(business))
    {
        window_ = std::make_unique<QWidget>();
        adopt_window(window_.get());
    }
    // The widget is given up to deleteLater instead of being destroyed here, so it goes when Qt
    // next handles deferred deletes, and pending events for it do not meet a dead object.
    ~FakeWorkspace() override { window_.release()->deleteLater(); }
    BigInt business_id() const override { return business_; }
    bool treeview_path_has_period(const std::string& year, const std::string& month) const override
    {
        // Periods are compared as "year-month" text, so the padding has to match: "2025-1" is not
        // found when "2025-01" was set.
        return std::find(periods.begin(), periods.end(), year + "-" + month) != periods.end();
    }
    void treeview_path_set(const std::string& year, const std::string& month) override
    {
        calls.push_back("path_set " + year + "-" + month);
        // Recording the period makes treeview_path_has_period answer true from now on, so a caller
        // that asks first adds each period once.
        periods.push_back(year + "-" + month);
    }
    void treeview_json_table_update_items(const std::string& code, const std::string& tag,
                                          const std::string& status_text,
                                          const std::optional<std::vector<std::string>>&) override
    {
        calls.push_back("update " + code + " " + tag + " " + status_text);
    }
    void restore_after_local_insert(const std::optional<std::pair<std::string, std::string>>& period,
                                    const std::string& code) override
    {
        // A missing period is logged as "-", which keeps the shape of the entry: "restore - CODE"
        // against "restore 2025-01 CODE".
        calls.push_back("restore " + (period ? period->first + "-" + period->second : std::string("-")) + " " + code);
    }

    std::vector<std::string> periods;
    std::vector<std::string> calls;

private:
    BigInt business_;
    std::unique_ptr<QWidget> window_;
};

// A data folder with the fixtures' business, the session over it, the
// catalogue, a root window with a frame to open windows from, and every
// dialog answered (and recorded).
class ImportWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = std::make_unique<DteStoreFixture>();
        // The store must exist before this, since the session takes its data path from it.
        Session::reset_for_tests(QString::fromStdString(store->data_path().string()));
        Session::instance().set_user_id(BigInt(7u));
        catalogue = std::make_shared<TranslationsModel>("es", true, store->data_path());
        ASSERT_TRUE(catalogue->set_all_translations());
        root = std::make_unique<RootWindowContext>();
        root->translation_model = catalogue;
        root->resize(1800, 1000);
        root->show();
        frame = new QFrame(root.get());
        // Each request is recorded and answered with an empty optional, so no dialog blocks the
        // test waiting for a click.
        answerer = std::make_unique<ScopedDialogAnswerer>([this](const DialogRequest& request) {
            dialogs.push_back(request);
            return std::optional<QString>();
        });
    }
    void TearDown() override
    {
        // Exit is asked of all the windows before any is waited for, so their workers wind down
        // side by side.
        for (auto& w : windows)
            if (w)
                w->exit();
        // The QPointer is tested again inside the wait because handling events may delete the
        // window meanwhile.
        for (auto& w : windows)
            if (w)
                wait_until([&] { return !w || !w->worker_running(); });
        run_events_for(20);
        // Deferred deletes are flushed explicitly, as no outer event loop is running that would
        // get to them. This happens while the root and the store still exist.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        answerer.reset();
        root.reset();
        Session::instance().set_user_id(std::nullopt);
        store.reset();
    }

    JsonReaderInsertFilesView* open(InsertFilesOptions options)
    {
        auto* view = new JsonReaderInsertFilesView(frame, Session::instance(), std::move(options));
        // The seam is replaced before any event runs or a job starts, so no sound can be missed by
        // the record.
        presenter(view).seams().play_sound = [this](std::string_view kind) { sounds.emplace_back(kind); };
        windows.emplace_back(view);
        run_events_for(30);
        return view;
    }
    InsertFilesOptions local_options() const
    {
        InsertFilesOptions o;
        o.business_id = store->business_id();
        o.transaction_type = "purchases";
        o.business_documents = DteStoreFixture::documents();
        o.dte_filters = {{"include_test_environment", 0}, {"include_unsigned", 0}};
        return o;
    }
    bool wait_for_worker(JsonReaderInsertFilesView* view, int limit_ms = HANG_GUARD_MS)
    {
        const bool done = wait_until([&] { return !view->worker_running(); }, limit_ms);
        // A finished worker may have left events that the UI thread has not handled. Flushing them
        // here lets tests read rows, counts and button states straight after the wait, even when
        // it timed out.
        presenter(view).flush_job_events();
        run_events_for(10);
        return done;
    }
public:
    // A widget of the open window, by its object name (nothing once the window is closed).
    template <typename T>
    static T* find(const JsonReaderInsertFilesView* view, const char* name)
    {
        // Public and static because the free helper functions in the test files call it from
        // outside the fixture class.
        return find_widget<T>(view ? view->insert_json_files_modal() : nullptr, name);
    }
    // The stat card that filters by the tag (the total card: none).
    static StatCard* card(const JsonReaderInsertFilesView* view, const QString& tag)
    {
        QWidget* window = view ? view->insert_json_files_modal() : nullptr;
        if (window)
            for (StatCard* c : window->findChildren<StatCard*>(QStringLiteral("stat_card")))
                if (c->filter_tag() == tag)
                    return c;
        return nullptr;
    }
    // The window's jobs, rows and counts (they outlive the closed window until the object goes).
    static ImportJobPresenter& presenter(const JsonReaderInsertFilesView* view)
    {
        auto* found = view->findChild<ImportJobPresenter*>(QStringLiteral("import_job_presenter"));
        // Throwing turns a missing presenter into a failed test, where returning a reference to
        // nothing would crash the run.
        if (!found)
            throw std::runtime_error("the window has no job presenter");
        return *found;
    }
    static ResultsTableModel& results(const JsonReaderInsertFilesView* view)
    {
        return *presenter(view).results_model();
    }

protected:
    std::vector<std::string> dialog_titles() const
    {
        std::vector<std::string> out;
        for (const DialogRequest& d : dialogs)
            out.push_back(d.title.toStdString());
        return out;
    }
    std::string tr(std::string_view key) const { return catalogue->get_translation(key); }

    std::unique_ptr<DteStoreFixture> store;
    std::shared_ptr<TranslationsModel> catalogue;
    std::unique_ptr<RootWindowContext> root;
    QPointer<QFrame> frame;
    std::unique_ptr<ScopedDialogAnswerer> answerer;
    std::vector<DialogRequest> dialogs;
    std::vector<std::string> sounds;
    std::vector<QPointer<JsonReaderInsertFilesView>> windows;
};

}  // namespace merovan::test
