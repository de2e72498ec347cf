/*
 * Drives a real updater window through its states and checks what the user sees and which program
 * start the window asks for. Each test opens a window on a prepared installation, pushes a state
 * into it or lets its worker run, pumps the event loop until the outcome shows, and then reads the
 * widgets. The starter callback records each requested start instead of launching anything, and
 * tests can make it report a failure. A window may destroy itself during a test, so a null pointer
 * to it serves as the sign that it has closed.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "installation_fixture.h"
#include "updater_app.h"

using updater::UpdaterApp;
using updater::test::InstallationFixture;
namespace fs = std::filesystem;

namespace {

// Runs the event loop until done; the limit only guards against a hang.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        // Timers and queued calls of the window run on this thread, so nothing would advance if
        // the test merely slept.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (done())
            return true;
    }
    // With a limit of zero the loop body is skipped and this is the only evaluation.
    return done();
}

// Holds the installation, the settings a test changes before opening a window, and the starts
// recorded afterwards. The window is held weakly and is deleted in TearDown if it is still there.
class UpdaterWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The working folder belongs to the whole process, so it is saved here and put back in
        // TearDown; otherwise later tests would run from this one's installation.
        previous_dir_ = fs::current_path();
        // The packaged updater starts the main program from its own folder, its working folder.
        fs::current_path(f_.paths.APPLICATION_PATH);
    }
    void TearDown() override
    {
        // The starter captures this fixture, so the window must go first. If it already destroyed
        // itself, data() is null and the delete does nothing.
        delete window_.data();
        fs::current_path(previous_dir_);
    }

    // Overwrites window_, so a former window must be gone or deleted before the next call. The
    // worker is off by default, which leaves the test alone in choosing the states.
    UpdaterApp* open(const std::optional<QString>& lang = QStringLiteral("es"), std::int64_t parent = 4242,
                     bool manual = false, std::optional<std::string> payload = std::nullopt, bool worker = false)
    {
        UpdaterApp::Options o;
        o.paths = f_.paths;
        o.parent_pid = parent;
        o.is_manual_update = manual;
        o.received_language = lang;
        // PATH must survive into a restart, while the two update variables are planted so that a
        // test can see them removed.
        o.environment.insert("PATH", "/usr/bin");
        o.environment.insert("MEROVAN_UPDATE_PAYLOAD", "{}");
        o.environment.insert("MEROVAN_MANUAL_UPDATE", "1");
        o.payload = std::move(payload);
        // Reads start_error_ when a start is requested, not when the window opens. No value means
        // the start succeeded; a text is the failure reported to the window.
        o.starter = [this](const updater::DetachedStart& start) {
            starts_.push_back(start);
            return start_error_;
        };
        o.processes = std::make_shared<updater::SystemProcessControl>(f_.paths.main_executable());
        // Copied here, so a test that wants another tick must set countdown_tick_ before calling
        // open().
        o.countdown_tick = countdown_tick_;
        o.manual_error_close = std::chrono::milliseconds(200);
        o.exit_grace = std::chrono::milliseconds(10);
        o.start_worker = worker;
        // Tests open one window after another in the same process, so the end of a window must not
        // end the application.
        o.quit_on_destroy = false;
        window_ = new UpdaterApp(std::move(o));
        window_->show();
        return window_;
    }
    bool gone() const { return window_.isNull(); }
    // Needs a live window; check gone() first where the window may have closed by itself.
    std::string status() const { return window_->status_label->text().toStdString(); }

    InstallationFixture f_;
    std::chrono::milliseconds countdown_tick_{100};
    fs::path previous_dir_;
    QPointer<UpdaterApp> window_;
    std::vector<updater::DetachedStart> starts_;
    std::optional<QString> start_error_;
};

}  // namespace

TEST_F(UpdaterWindow, SpeaksTheHandedOverLanguageAndSpanishOtherwise)
{
    // A language without texts, a null string and no value at all are three different inputs that
    // end in the same Spanish fallback.
    const struct {
        std::optional<QString> lang;
        const char* connecting;
    } cases[] = {
        {QStringLiteral("en"), "Connecting securely..."},
        {QStringLiteral("fr"), "Conectando de forma segura..."},
        {QString(), "Conectando de forma segura..."},
        {std::nullopt, "Conectando de forma segura..."},
    };
    for (const auto& c : cases) {
        delete window_.data();
        UpdaterApp* w = open(c.lang);
        EXPECT_EQ(status(), c.connecting);
        EXPECT_EQ(w->windowTitle(), "Merovan Updater");
        EXPECT_EQ(w->size(), QSize(520, 440));
        EXPECT_TRUE(w->windowFlags().testFlag(Qt::FramelessWindowHint));
        EXPECT_EQ(w->percent_label->text(), "0%");
    }
    EXPECT_EQ(window_->t("no_such_key"), "no_such_key");
}

TEST_F(UpdaterWindow, DownloadProgressShowsMegabytesAndWholePercent)
{
    open(QStringLiteral("en"));
    // The arguments are percent, bytes done and bytes in total: 524288 / 1048576 gives 0.5 MB and
    // 12582912 / 1048576 gives 12.0 MB.
    window_->update_download_progress(4, 524288, 12582912);
    pump_until([&] { return window_->percent_label->text() == "4%"; });
    EXPECT_EQ(status(), "Downloading improvements... (0.5 MB / 12.0 MB)");
    EXPECT_EQ(window_->progress_bar->value(), 4);
}

TEST_F(UpdaterWindow, TheFirstFinalStateHoldsAndALaterErrorOnlyReplacesAnError)
{
    open();
    window_->show_error_state("uno");
    window_->show_error_state("dos");
    // The future becomes ready even though the done state is refused, so waiting for it proves the
    // request was handled before the state is checked. Polling with a zero wait keeps the event
    // loop running meanwhile.
    auto applied = window_->show_done_state("hecho");
    pump_until([&] { return applied.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    EXPECT_EQ(window_->terminal_ui_state(), "error");
    EXPECT_EQ(status(), "dos");
    EXPECT_EQ(window_->percent_label->text(), "Error");
    EXPECT_EQ(window_->btn_continue->text(), "Cerrar");

    delete window_.data();
    open();
    window_->show_done_state("hecho", true);
    window_->show_error_state("tarde");
    pump_until([&] { return window_->terminal_ui_state() == "done"; });
    // One more round gives a late error that is still queued the chance to show itself before the
    // text is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(status(), "hecho");
    EXPECT_TRUE(window_->status_label->font().bold());
    EXPECT_EQ(window_->percent_label->text(), "100%");
    EXPECT_EQ(window_->btn_continue, nullptr);
    // The installation's own failure to hand off does replace it.
    window_->view().show_error_state("sin script", true);
    pump_until([&] { return window_->terminal_ui_state() == "error"; });
    EXPECT_EQ(status(), "sin script");
    ASSERT_NE(window_->btn_continue, nullptr);
}

TEST_F(UpdaterWindow, UpToDateCountsDownAndStartsTheMainProgramWithoutTheHandOver)
{
    // The installed version equals the one in the payload, so the worker finds nothing to install
    // and reaches the done state by itself.
    updater::test::write_file(f_.paths.VERSION_FILE, R"({"version": "1.0.1"})");
    updater::test::write_file(f_.paths.CACHE_DIR / "app_rendered.signal", "1");
    countdown_tick_ = std::chrono::seconds(1);  // the count shown stays while the test reads it
    open(QStringLiteral("en"), 4242, false, R"({"version": "1.0.1"})", true);
    // gone() comes first because the second half dereferences the window.
    ASSERT_TRUE(pump_until([&] { return gone() || window_->btn_continue != nullptr; }));
    ASSERT_FALSE(gone());
    EXPECT_EQ(status(), "Merovan is up to date and ready. Press Close to return.");
    EXPECT_EQ(window_->btn_continue->text(), "Close and open Merovan (1)");
    ASSERT_TRUE(pump_until([&] { return gone(); }));
    ASSERT_EQ(starts_.size(), 1u);
    const updater::DetachedStart& start = starts_.front();
    EXPECT_EQ(start.program, "./Merovan");
    EXPECT_EQ(start.working_dir.toStdString(), f_.paths.APPLICATION_PATH.string());
    EXPECT_EQ(start.environment.value("MEROVAN_RESUME_AFTER_UPDATE"), "1");
    EXPECT_EQ(start.environment.value("MEROVAN_LANG"), "en");
    EXPECT_EQ(start.environment.value("PATH"), "/usr/bin");
    EXPECT_FALSE(start.environment.contains("MEROVAN_UPDATE_PAYLOAD"));
    EXPECT_FALSE(start.environment.contains("MEROVAN_MANUAL_UPDATE"));
    EXPECT_FALSE(fs::exists(f_.paths.CACHE_DIR / "app_rendered.signal"));
}

TEST_F(UpdaterWindow, AManualUpdatesErrorClosesByItselfAndAnAutomaticOneOffersTheRestart)
{
    open(QStringLiteral("es"), 4242, true);
    window_->show_error_state(window_->t("error_dl"));
    ASSERT_TRUE(pump_until([&] { return gone(); }));
    EXPECT_TRUE(starts_.empty());

    // No language is handed over here, yet the restart below carries "es": the fallback is passed
    // on as well.
    open(std::nullopt, 4242, false);
    window_->show_error_state(window_->t("error_dl"));
    ASSERT_TRUE(pump_until([&] { return window_->btn_continue != nullptr; }));
    EXPECT_EQ(window_->btn_continue->text(), "Cerrar");
    EXPECT_EQ(window_->btn_continue->property("tone").toString(), "danger");
    window_->btn_continue->click();
    ASSERT_TRUE(pump_until([&] { return gone(); }));
    ASSERT_EQ(starts_.size(), 1u);
    EXPECT_EQ(starts_.front().environment.value("MEROVAN_LANG"), "es");
}

TEST_F(UpdaterWindow, AStandaloneUpdaterOnlyCloses)
{
    // Parent 0 and no payload is how a start outside the main program looks; the worker answers it
    // with an error whose button closes without a restart.
    open(QStringLiteral("es"), 0, false, std::nullopt, true);
    ASSERT_TRUE(pump_until([&] { return window_->btn_continue != nullptr; }));
    EXPECT_EQ(status(), "Este actualizador solo puede ser ejecutado de forma segura a través de Merovan.");
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(window_, &enter);
    ASSERT_TRUE(pump_until([&] { return gone(); }));
    EXPECT_TRUE(starts_.empty());
}

TEST_F(UpdaterWindow, AFailedRestartLeavesTheWindowOpenToRetryOrToClose)
{
    start_error_ = QStringLiteral("cannot execute");
    open(QStringLiteral("en"));
    window_->show_done_state(window_->t("up_to_date"));
    ASSERT_TRUE(pump_until([&] { return window_->btn_close != nullptr; }));
    // The countdown made this first attempt without any key or click.
    EXPECT_EQ(starts_.size(), 1u);
    EXPECT_TRUE(window_->btn_continue->isEnabled());
    EXPECT_EQ(window_->btn_close->text(), "Close");

    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(window_, &enter);
    // The count alone would already hold while the attempt is being handled; the enabled button
    // shows that its failure has come back and another retry is possible.
    ASSERT_TRUE(pump_until([&] { return starts_.size() == 2 && window_->btn_continue->isEnabled(); }));
    EXPECT_FALSE(gone());

    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(window_, &escape);
    ASSERT_TRUE(pump_until([&] { return gone(); }));
    EXPECT_EQ(starts_.size(), 2u);
}

TEST_F(UpdaterWindow, ASecondCopyBringsItToTheFrontForASecond)
{
    open();
    // Cleared so that its return can only come from the request. Changing a window flag hides the
    // widget, hence the second show().
    window_->setWindowFlag(Qt::WindowStaysOnTopHint, false);
    window_->show();
    window_->handle_external_activate_request();
    ASSERT_TRUE(pump_until([&] { return window_->windowFlags().testFlag(Qt::WindowStaysOnTopHint); }));
    EXPECT_TRUE(pump_until([&] { return !window_->windowFlags().testFlag(Qt::WindowStaysOnTopHint); }));
}
