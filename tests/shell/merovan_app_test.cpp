/*
 * Constructs MerovanApp over the fixture's data folder and checks what the start leaves behind:
 * windows, label texts, files and log lines. The fixture's options() replaces the boot and update
 * hooks with lambdas that read its own members, so a test steers the start by setting online or
 * preparing a file before it constructs the app. The constructor deals with the catalogue and
 * version.json and creates a hidden root window. The boot then runs and ends at the login view,
 * which the tests wait for with wait_until.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include <filesystem>

#include "merovan/utils/base/app_version.h"
#include "merovan/models/crypto/in_memory_key_provider.h"
#include "merovan/utils/base/json_utils.h"
#include "merovan/utils/base/worker_registry.h"
#include "tests/support/result_checks.h"
#include "merovan/views/auth/json_reader_login_view.h"
#include "merovan/views/shell/merovan_app.h"
#include "merovan/views/widgets/message_box_utils.h"
#include "merovan/views/widgets/root_window_context.h"
#include "tests/support/shell_test_base.h"
#include "tests/support/log_capture.h"

using merovan::DailyCheckMarker;
using merovan::MerovanApp;
using merovan::ReleaseQueryResult;
using merovan::test::wait_until;

namespace {

class StartUp : public ::testing::Test, public merovan::test::ShellTestBase {
protected:
    // A destructor's body runs before the members are destroyed, so the workers are joined while
    // security, online and queries still exist; the hooks reach all three through the captured
    // this.
    ~StartUp() override { merovan::WorkerRegistry::instance().stop_and_join(std::chrono::seconds(5)); }

    // The lambdas capture the fixture itself, so they see the value a member has when the hook is
    // called, not when the options were made.
    MerovanApp::Options options(std::string language = "es")
    {
        MerovanApp::Options o;
        o.language = std::move(language);
        o.boot.consume_resume_flag = [] { return false; };
        // The expectation inside the hook reports a key failure where it happens, while the status
        // still goes back to the caller.
        o.boot.setup_encryption_key = [this] {
            const merovan::Status key = security.ensure_encryption_key();
            EXPECT_TRUE(merovan::test::succeeded(key));
            return key;
        };
        o.boot.has_internet = [this] { return online; };
        // Returns true at once, so the boot's waits take no real time.
        o.boot.sleep = [](std::stop_token, std::chrono::milliseconds) { return true; };
        o.boot.start_splash_prerender = [] {};
        // Counts each query and answers with release 0.1, which is lower than the 1.0 shown on the
        // splash.
        o.updates.fetch_release = [this](const std::string&, bool) {
            ++queries;
            return ReleaseQueryResult::found(merovan::Json{{"version", "0.1"}});
        };
        o.updates.has_internet = [this] { return online; };
        o.updates.is_dev = [] { return false; };
        o.updates.long_jobs_running = [] { return false; };
        o.updates.make_marker = [this] { return DailyCheckMarker(security, path("data/cache"), monday); };
        // Launches nothing: the request is ignored and an empty optional comes back.
        o.updates.start_process = [](const merovan::UpdaterLaunch&) { return std::optional<QString>(); };
        o.updates.base_environment = [] { return QProcessEnvironment(); };
        o.updates.data_path = path("data");
        o.updates.program_folder = path("bin");
        return o;
    }

    merovan::SecurityModel security{std::make_shared<merovan::InMemoryKeyProvider>()};
    bool online = true;
    // Atomic because the boot can run on a worker while the test reads the count from its own
    // thread.
    std::atomic<int> queries{0};
};

}  // namespace

TEST_F(StartUp, SplashThenLoginWithTheRenderSignal)
{
    MerovanApp app(options());
    // The following lines dereference root, so a missing window has to end the test here.
    ASSERT_TRUE(app.root);
    EXPECT_EQ(app.root->windowTitle(), "Merovan");
    EXPECT_FALSE(app.root->isVisible());
    EXPECT_EQ(app.root->translation_model->language(), "es");
    // First start: the catalogue was written and version.json records it.
    const auto version = merovan::JsonUtils::parse(merovan::test::read_file(dir / "data" / "version.json"));
    ASSERT_TRUE(version);
    EXPECT_EQ((*version)["version"], merovan::APP_VERSION);
    EXPECT_EQ((*version)["translations_version"], merovan::APP_VERSION);

    // The constructor leaves the window hidden; this call fills it with the splash and shows it.
    app.build_bootstrapper_ui();
    ASSERT_TRUE(app._bootstrap_status && app._bootstrap_bar);
    EXPECT_TRUE(app.root->isVisible());
    EXPECT_EQ(app.root->size(), QSize(520, 440));
    const auto* name = app.root->findChild<QLabel*>("splash_name");
    ASSERT_TRUE(name);
    EXPECT_EQ(name->text(), "Merovan 1.0");  // the name and the version apart
    EXPECT_EQ(app._bootstrap_status->text(), "Iniciando la verificación del sistema...");
    EXPECT_EQ(app._bootstrap_bar->minimum(), 0);
    EXPECT_EQ(app._bootstrap_bar->maximum(), 0);  // indeterminate

    // The boot thread runs; its statuses reach the splash on the UI thread.
    std::vector<QString> seen;
    // The worker holds a reference to app, so app must outlive the boot sequence.
    merovan::WorkerRegistry::instance().start("boot", [&app](std::stop_token stop) { app.start_boot_sequence(stop); });
    ASSERT_TRUE(wait_until([&] {
        // The splash is gone once the login is up, hence the null check. A text is stored only
        // when it differs from the last one, and a status that changes between two polls can be
        // missed, so only the first entry is compared below.
        if (app._bootstrap_status && (seen.empty() || seen.back() != app._bootstrap_status->text()))
            seen.push_back(app._bootstrap_status->text());
        return app.root->json_reader_login_view != nullptr;
    }));
    EXPECT_FALSE(app._bootstrap_frame);
    EXPECT_EQ(app.root->merovan_app, &app);
    EXPECT_EQ(app.root->windowTitle(), "Inicio de sesión");
    EXPECT_EQ(app.root->size(), QSize(600, 280));
    // Equal minimum and maximum sizes mean the user cannot resize the login window.
    EXPECT_EQ(app.root->minimumSize(), app.root->maximumSize());
    EXPECT_EQ(merovan::test::read_file(dir / "data" / "cache" / "app_rendered.signal"), "1");
    EXPECT_EQ(queries.load(), 1);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), "Iniciando la verificación del sistema...");
}

TEST_F(StartUp, OfflineStartReachesTheLoginInEnglish)
{
    // Both has_internet hooks read this flag, so it is cleared before the app can ask. No release
    // query may follow, which the zero count at the end checks.
    online = false;
    MerovanApp app(options("en"));
    // One call leads to the login here, where the test above builds the splash and starts the boot
    // sequence in separate steps.
    app.start();
    ASSERT_TRUE(wait_until([&] { return app.root->json_reader_login_view != nullptr; }));
    EXPECT_EQ(app.root->windowTitle(), "Login");
    EXPECT_EQ(app.root->json_reader_login_view->button_login->text(), "Log In");
    EXPECT_EQ(queries.load(), 0);
}

// Qt's own texts (its file and folder dialogs, its OK button) and the
// questions' yes and no speak the catalogue's language, and follow it when
// a login or the profile changes it.
TEST_F(StartUp, QtsOwnTextsAndTheQuestionsFollowTheCataloguesLanguage)
{
    MerovanApp app(options("es"));
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Find Directory"), "Buscar directorio");
    // The type of a folder in the file chooser's list, which Qt 6 asks under a newer context.
    EXPECT_EQ(QCoreApplication::translate("QAbstractFileIconProvider", "Folder", "All other platforms"), "Carpeta");
    EXPECT_EQ(QCoreApplication::translate("QAbstractFileIconProvider", "Drive"), "Unidad");
    EXPECT_EQ(merovan::MessageBoxUtils::ok_label(), "Aceptar");
    EXPECT_EQ(merovan::MessageBoxUtils::default_yes_label(), QString::fromUtf8("S\u00ed"));
    // The word is the same in both languages, so only the yes label is checked again after the
    // switch.
    EXPECT_EQ(merovan::MessageBoxUtils::default_no_label(), "No");

    // QCoreApplication::translate returns the source text when no translation is found, so the
    // English source strings come back unchanged.
    app.root->translation_model->set_language("en");
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Find Directory"), "Find Directory");
    EXPECT_EQ(QCoreApplication::translate("QAbstractFileIconProvider", "Folder", "All other platforms"), "Folder");
    EXPECT_EQ(merovan::MessageBoxUtils::ok_label(), "OK");
    EXPECT_EQ(merovan::MessageBoxUtils::default_yes_label(), "Yes");

    app.root->translation_model->set_language("es");
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Find Directory"), "Buscar directorio");
}

TEST_F(StartUp, TheCatalogueIsKeptWhenTheVersionIsUnchanged)
{
    const std::string updater_file = R"({"version": "1.0.0.9.4", "show_changelog": true, "release_type": "minor"})";
    // Has to be written before the app is constructed, since the constructor already handles
    // version.json.
    merovan::test::write_file((dir / "data" / "version.json").string(), updater_file);
    MerovanApp app(options());
    // Compares the raw text, so a mere reformatting or an added translations_version key would
    // fail too.
    EXPECT_EQ(merovan::test::read_file(dir / "data" / "version.json"), updater_file);
}

// A catalogue that cannot be written stops the start: the windows would
// otherwise come up with empty labels.
TEST_F(StartUp, ACatalogueThatCannotBeWrittenStopsTheStart)
{
    const auto catalogue = dir / "data" / "translations.json";
    // The folder below cannot be created while a regular file has its name. With a folder in that
    // place the catalogue cannot be opened for writing, whatever the user's permissions.
    std::filesystem::remove(catalogue);
    std::filesystem::create_directory(catalogue);
    merovan::test::LogCapture log;
    try {
        MerovanApp app(options());
        // FAIL returns from the test without throwing, so the handler below does not catch it.
        FAIL() << "the start went on";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("translations.json"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(log.contains("Failed to initialize translations model"));
}
