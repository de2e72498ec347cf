/*
 * Takes the main window through whole sessions on a store with one user and one business. The
 * fixture registers both before it builds a window, then sets up a root window with the login
 * form; its helpers sign in through that form and out through the exit action. One root window can
 * live across several logins, so what a login adds has to be gone, replaced or reused at the next.
 * Fake windows log how they are closed, while QPointers show when the real ones are destroyed.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QShortcut>
#include <QTest>
#include <QTreeWidget>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "merovan/controllers/app/onboarding_controller.h"
#include "merovan/models/accounts/json_reader_business_model.h"
#include "merovan/models/accounts/json_reader_user_model.h"
#include "merovan/utils/platform/env_utils.h"
#include "merovan/views/business/json_reader_user_business_view.h"
#include "merovan/views/auth/json_reader_login_view.h"
#include "merovan/views/shell/merovan_main_app.h"
#include "merovan/views/widgets/message_box_utils.h"
#include "merovan/views/widgets/root_window_context.h"
#include "merovan/views/shell/about_of_view.h"
#include "merovan/views/widgets/accessible_toast.h"
#include "tests/support/shell_test_base.h"
#include "tests/support/local_store_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/shell_window_fakes.h"
#include "tests/support/window_input.h"

using namespace merovan;
using merovan::test::wait_until;

namespace {

QStringList action_texts(QMenu* menu)
{
    QStringList out;
    for (QAction* a : menu->actions())
        out << (a->isSeparator() ? QStringLiteral("--") : a->text());
    return out;
}

// Objects given to deleteLater() are destroyed only when their DeferredDelete event is delivered.
// A destructor can queue further deletions, so one pass may leave some behind; three passes cover
// short chains of that kind.
void flush_deletes()
{
    for (int i = 0; i < 3; ++i)
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class MainWindow : public test::LocalStoreTest {
protected:
    void SetUp() override
    {
        LocalStoreTest::SetUp();
        // The windows read the session: it points at the fixture's data folder.
        Session::reset_for_tests(QString::fromStdString(data_path().string()));
        JsonReaderUserModel users(session().model_context(), text());
        ASSERT_TRUE(users
                        .register_user(Json{{"username", "ana"},
                                            {"password", "Clave#Segura2026"},
                                            {"language", "es"},
                                            {"security", {{"questions", Json::array()}}}})
                        .is_ok());
        // The business is registered with ana as the session's user, which is what puts it in her
        // list later. She is signed out again before the form is built; otherwise the tests would
        // start with a user already in the session.
        session().set_user_id(JsonReaderUserModel::user_id_for("ana"));
        ASSERT_TRUE(JsonReaderBusinessModel(session().model_context(), text())
                        .register_business(Json{{"business_information", {{"name_legal", "Alfa S.A."}}},
                                                {"documents", Json::array({{{"document_type", "Registro de IVA"},
                                                                            {"document_number", "2345671"}}})}},
                                           "2345671")
                        .ok);
        session().set_user_id(std::nullopt);
        root = std::make_unique<RootWindowContext>();
        root->translation_model = std::make_shared<TranslationsModel>("es", false, data_path());
        root->open_main_window = MerovanMainApp::opener(root.get(), session());
        login = new JsonReaderLoginView(root.get(), session());
        root->json_reader_login_view = login;
        root->show();
        font_before = QApplication::font();
    }
    Session& session() { return Session::instance(); }
    void TearDown() override
    {
        session().set_user_id(std::nullopt);
        EnvUtils::set_environment_reader({});
        // The root window goes before the base tears down the store, and while the fakes and the
        // answerer still exist, since the fixture's members outlive TearDown.
        root.reset();
        QApplication::setFont(font_before);
        LocalStoreTest::TearDown();
    }

    // Gives null when no main window was opened. The fields are set directly, and the login is
    // finished when login() returns, so the main window can be read at once.
    MerovanMainApp* sign_in_as_ana()
    {
        login->entry_username->setText("ana");
        login->entry_password->setText("Clave#Segura2026");
        login->login();
        return qobject_cast<MerovanMainApp*>(login->main_app());
    }
    // main is destroyed here and must not be used afterwards. The QPointer turns null when that
    // happens, which may take a few rounds of the event loop. A failed assertion ends this helper
    // alone; the calling test would go on.
    void log_out(MerovanMainApp* main)
    {
        QPointer<MerovanMainApp> guard(main);
        main->file_menu->findChild<QAction*>("exit")->trigger();
        ASSERT_TRUE(wait_until([&] { return guard.isNull(); }));
        flush_deletes();
    }

    std::unique_ptr<RootWindowContext> root;
    JsonReaderLoginView* login = nullptr;
    test::FakeShellWindows windows;
    QFont font_before;
    ScopedDialogAnswerer answerer{[](const DialogRequest&) -> std::optional<QString> { return QStringLiteral("OK"); }};
};

}  // namespace

TEST_F(MainWindow, LogoutClosesEveryWindowThroughItsOwnRoutineAndALoginBuildsOneMainWindowAgain)
{
    MerovanMainApp* main = sign_in_as_ana();
    ASSERT_TRUE(main);
    EXPECT_EQ(root->windowTitle(), "Empresas del Usuario");
    ASSERT_TRUE(root->menuBar());
    EXPECT_EQ(action_texts(main->file_menu), (QStringList{"Configuración de Usuario", "--", "Salir"}));
    EXPECT_EQ(action_texts(main->help_menu), (QStringList{"Buscar actualizaciones", "--", "Acerca de Merovan"}));
    EXPECT_EQ(main->menu_options->actions().size(), 2);
    EXPECT_EQ(main->user_id, JsonReaderUserModel::user_id_for("ana"));
    ASSERT_TRUE(root->onboarding_controller);
    JsonReaderUserBusinessView* list = root->json_reader_user_business;
    ASSERT_TRUE(list);
    EXPECT_EQ(list->treeview_table_user_business->topLevelItemCount(), 1);

    // Every kind of window open at once.
    list->treeview_table_user_business->setCurrentItem(list->treeview_table_user_business->topLevelItem(0));
    list->open_json_reader_dte_view();
    list->open_register_business_view(BigInt(2345671));
    main->file_menu->findChild<QAction*>("user_config")->trigger();
    main->help_menu->findChild<QAction*>("about_of")->trigger();
    main->check_for_updates();  // no start-up object in the root window: nothing happens
    ASSERT_EQ(windows.workspaces.size(), 1u);
    ASSERT_EQ(windows.profiles.size(), 1u);
    QPointer<QWidget> about = root->findChild<QWidget*>("about_of_window");
    ASSERT_TRUE(about);
    // The list opens the what's-new window through the root window.
    ASSERT_TRUE(root->open_changelog);
    root->open_changelog("2.0.0", Json::array(), "minor");
    QPointer<QWidget> whats_new = root->findChild<QWidget*>("changelog_window");
    ASSERT_TRUE(whats_new);
    EXPECT_EQ(whats_new->windowTitle(), "Novedades de Merovan 2.0.0");
    // A worker of the workspace keeps this to post back.
    const WindowPost post = windows.workspaces[0]->poster();
    EXPECT_TRUE(post.window_open());

    // The fakes evaluate this while closing and put the result into their log line, so widgets=yes
    // means the business list and its frame were still there at that moment.
    windows.widgets_alive = [&] {
        return root->json_reader_user_business && root->json_reader_user_business->main_frame;
    };
    log_out(main);
    // The count comes first, because with no entries the loop would pass without checking
    // anything. The about and what's-new windows are real and are followed by their QPointers
    // instead.
    EXPECT_EQ(windows.closes.size(), 3u);
    for (const std::string& line : windows.closes)
        EXPECT_NE(line.find("widgets=yes"), std::string::npos) << line;
    EXPECT_FALSE(about);
    EXPECT_FALSE(whats_new);
    // menuWidget() is asked because QMainWindow::menuBar() creates an empty bar when there is
    // none, which would hide the removal.
    EXPECT_FALSE(root->menuWidget());
    EXPECT_FALSE(root->json_reader_user_business);
    EXPECT_FALSE(root->json_reader_dte);
    EXPECT_FALSE(session().user_id());
    EXPECT_EQ(root->windowTitle(), "Iniciar sesión");
    EXPECT_EQ(root->size(), QSize(600, 280));
    EXPECT_EQ(root->minimumSize(), root->maximumSize());
    EXPECT_TRUE(login->frame->isVisible());
    EXPECT_TRUE(root->onboarding_controller);  // kept until the next login replaces it

    // A worker's late answer reaches nothing.
    EXPECT_FALSE(post.window_open());
    std::atomic<bool> ran{false};
    // Covers both ways the callback could run: at once in the worker, which join() waits for, or
    // queued to this thread, where processEvents() would deliver it. The flag is atomic because
    // both threads may touch it.
    std::thread worker([&] { post([&] { ran = true; }); });
    worker.join();
    QApplication::processEvents();
    EXPECT_FALSE(ran);

    OnboardingController* previous = root->onboarding_controller.get();
    MerovanMainApp* again = sign_in_as_ana();
    ASSERT_TRUE(again);
    // One of each shows that the second login replaced the widgets of the first instead of adding
    // to them.
    EXPECT_EQ(root->findChildren<QMenuBar*>().size(), 1);
    EXPECT_EQ(root->findChildren<JsonReaderUserBusinessView*>().size(), 1);
    EXPECT_EQ(root->findChildren<MerovanMainApp*>().size(), 1);
    EXPECT_NE(root->onboarding_controller.get(), previous);
    EXPECT_EQ(root->json_reader_user_business->treeview_table_user_business->topLevelItemCount(), 1);
}

// Signed in with the keyboard and logged out through the menu, a person
// types the next user name at once.
TEST_F(MainWindow, AfterLogoutTheKeyboardTypesIntoTheUserName)
{
    // Clicks are aimed at positions in the window, so it must be on screen first. The same wait
    // follows the login and the logout, which both change its contents.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(root.get()));
    test::click(login->entry_username);
    test::type_text(login->entry_username, "ana");
    test::key_click(login->entry_username, Qt::Key_Tab);
    test::type_text(login->entry_password, "Clave#Segura2026");
    test::key_click(login->entry_password, Qt::Key_Return);
    auto* main = qobject_cast<MerovanMainApp*>(login->main_app());
    ASSERT_TRUE(main);
    QPointer<MerovanMainApp> guard(main);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(root.get()));
    QMenuBar* bar = root->menuBar();
    test::click(bar, Qt::LeftButton, bar->actionGeometry(main->file_menu->menuAction()).center());
    ASSERT_TRUE(wait_until([&] { return main->file_menu->isVisible(); }));
    QAction* exit = main->file_menu->findChild<QAction*>("exit");
    test::click(main->file_menu, Qt::LeftButton, main->file_menu->actionGeometry(exit).center());
    ASSERT_TRUE(wait_until([&] { return guard.isNull(); }));
    flush_deletes();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(root.get()));
    // No click comes before this, so the form has to take the keyboard by itself. Reading exactly
    // b also shows that ana was cleared.
    test::type_text(login->entry_username, "b");
    EXPECT_EQ(login->entry_username->text(), "b");
    EXPECT_TRUE(login->entry_password->text().isEmpty());
}

TEST_F(MainWindow, AppliesTheUsersLanguageAndFontOnlyWhenTheRecordNamesThem)
{
    root->translation_model->set_language("en");
    MerovanMainApp::set_language(root.get(), Json{{"language", ""}});
    EXPECT_EQ(root->translation_model->language(), "en");
    MerovanMainApp::set_language(root.get(), Json{{"language", "es"}});
    EXPECT_EQ(root->translation_model->language(), "es");

    FontManager& fonts = session().font_manager();
    const QString family = fonts.get_base_family();
    MerovanMainApp::set_font(session(), Json{{"font", Json::object()}});
    MerovanMainApp::set_font(session(), Json::object());
    EXPECT_EQ(fonts.get_base_family(), family);
    EXPECT_EQ(session().DEFAULT_FONT, (Json{{"family", "Segoe UI"}, {"size", 11}}));

    const Json font{{"family", "DejaVu Serif"}, {"size", 14}};
    MerovanMainApp::set_font(session(), Json{{"font", font}});
    // One call updates three places: the font manager, the application font and, despite its name,
    // the session's DEFAULT_FONT, which now holds the user's choice.
    EXPECT_EQ(fonts.get_base_family(), "DejaVu Serif");
    EXPECT_EQ(fonts.get_base_size(), 14);
    EXPECT_EQ(fonts.get_body_font().pointSize(), 14);
    EXPECT_EQ(QApplication::font().family(), "DejaVu Serif");
    EXPECT_EQ(QApplication::font().pointSize(), 14);
    EXPECT_EQ(session().DEFAULT_FONT, font);
}

TEST_F(MainWindow, TheDevelopmentShortcutClearsTheFlagsAndSaysSo)
{
    // Installed before the login, since that is where the shortcut is bound or left out. Names
    // other than the channel count as unset.
    EnvUtils::set_environment_reader([](const std::string& name) -> std::optional<std::string> {
        if (name == "MEROVAN_BUILD_CHANNEL")
            return "prod";
        return std::nullopt;
    });
    MerovanMainApp* main = sign_in_as_ana();
    EXPECT_FALSE(root->findChild<QShortcut*>(MerovanMainApp::DEV_RESET_SHORTCUT_NAME));
    log_out(main);

    EnvUtils::set_environment_reader([](const std::string& name) -> std::optional<std::string> {
        if (name == "MEROVAN_BUILD_CHANNEL")
            return "dev";
        return std::nullopt;
    });
    main = sign_in_as_ana();
    log_out(main);
    main = sign_in_as_ana();
    // Bound once, whatever the number of logins.
    const auto shortcuts = root->findChildren<QShortcut*>(MerovanMainApp::DEV_RESET_SHORTCUT_NAME);
    // The shortcut belongs to the root window, which outlives each main window; binding it at both
    // dev logins without a check would give two.
    ASSERT_EQ(shortcuts.size(), 1);
    EXPECT_EQ(shortcuts[0]->key(), QKeySequence("Ctrl+Shift+O"));

    root->onboarding_controller->register_event("business_created", nullptr);
    ASSERT_TRUE(root->onboarding_controller->get_flag("has_created_business"));
    // Emitting the signal runs the reset without a key press, so window focus plays no part.
    emit shortcuts[0]->activated();
    EXPECT_FALSE(root->onboarding_controller->get_flag("has_created_business"));
    const auto toasts = root->findChildren<AccessibleToast*>();
    ASSERT_EQ(toasts.size(), 1);
    EXPECT_EQ(toasts[0]->title, "DEV: Onboarding reset");
    EXPECT_EQ(toasts[0]->message, "All onboarding flags have been cleared.");
    EXPECT_EQ(toasts[0]->bootstyle, "warning");
    EXPECT_EQ(toasts[0]->duration, 4000);
    // A fresh model reads the record back from the store, so the cleared flag was saved and not
    // just changed in the controller.
    EXPECT_EQ(JsonReaderUserModel(session().model_context(), text())
                  .get_user(JsonReaderUserModel::user_id_for("ana"))["onboarding"]["has_created_business"],
              false);

    // Without a controller it does nothing.
    root->onboarding_controller.reset();
    // The handler is called directly and must return before it shows a toast: the count stays at
    // 1, the toast from the first reset.
    MerovanMainApp::_dev_reset_onboarding(root.get(), session());
    EXPECT_EQ(root->findChildren<AccessibleToast*>().size(), 1);
}

TEST_F(MainWindow, AnOnboardingControllerThatCannotBeBuiltLeavesTheMainWindowWithoutGuidance)
{
    // This login leaves its controller in the root window after the logout, which gives the
    // failing login below something stale to get rid of.
    MerovanMainApp* first = sign_in_as_ana();
    ASSERT_TRUE(first && root->onboarding_controller);
    log_out(first);

    MerovanMainApp::set_onboarding_factory(
        [](Session&, const std::shared_ptr<TranslationsModel>&, const Json&) -> std::shared_ptr<OnboardingController> {
            throw std::runtime_error("the user store is gone");
        });
    test::LogCapture log;
    MerovanMainApp* main = sign_in_as_ana();
    // Restored straight after the login, before an assertion can end the test early and leave the
    // throwing factory in place for the tests that follow.
    MerovanMainApp::set_onboarding_factory({});
    ASSERT_TRUE(main);
    // The critical log carries a fixed sentence and the exception's own text, once each; the
    // exception itself does not escape the login.
    EXPECT_EQ(log.count(QtCriticalMsg, "Failed to initialise OnboardingController"), 1u);
    EXPECT_EQ(log.count(QtCriticalMsg, "the user store is gone"), 1u);
    // The previous login's controller is not kept for this user.
    EXPECT_FALSE(root->onboarding_controller);
    ASSERT_TRUE(root->menuBar());
    ASSERT_TRUE(root->json_reader_user_business);
    EXPECT_EQ(root->json_reader_user_business->treeview_table_user_business->topLevelItemCount(), 1);
    log_out(main);
}
