/*
 * Drives the login form in a real root window from typing to sign-out. In the first fixture a
 * scripted authenticator decides each login and records the credentials it was given; the second
 * installs none, so the same steps run against a user store on disk. A successful login leaves the
 * user id in the session, hides the form and opens the main window inside the same root window;
 * the exit action reverses this. A rejected login ends in a dialog, which the answerer records and
 * closes with OK.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QMenu>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QKeyEvent>
#include <QMouseEvent>

#include "merovan/views/auth/json_reader_login_view.h"
#include "merovan/views/business/json_reader_user_business_view.h"
#include "merovan/views/shell/merovan_main_app.h"
#include "merovan/views/widgets/message_box_utils.h"
#include "merovan/views/widgets/root_window_context.h"
#include "merovan/models/accounts/json_reader_user_model.h"
#include "tests/support/shell_test_base.h"
#include "tests/support/local_store_fixture.h"

using merovan::DialogRequest;
using merovan::JsonReaderLoginView;
using merovan::LoginResult;
using merovan::RootWindowContext;
using merovan::Session;
using merovan::test::wait_until;

namespace {

// Events go straight to the target and are handled before sendEvent returns, so the key arrives
// whichever widget has the focus.
void key_click(QWidget* target, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QApplication::sendEvent(target, &release);
}

// The event hits the middle of the widget, (40, 10) for one of 80 by 20. The second button
// argument is the state after the event, so a press reports the left button as held and a release
// reports none.
void mouse(QWidget* target, QEvent::Type type)
{
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QMouseEvent event(type, at, target->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// A user store of one user, "ana" with "Clave#Segura2026".
class LoginWindow : public ::testing::Test, public merovan::test::ShellTestBase {
protected:
    LoginWindow()
        : answerer_([this](const DialogRequest& r) -> std::optional<QString> {
              dialogs.push_back(r);
              return QStringLiteral("OK");
          })
    {
        // The authenticator is static, so it serves the view built below. It records the name and
        // password exactly as received and compares them without trimming or folding case.
        JsonReaderLoginView::set_authenticator([this](Session& session, const merovan::TranslationsModel& t,
                                                      std::string_view user, std::string_view password) {
            calls.emplace_back(user, password);
            if (user == "ana" && password == "Clave#Segura2026") {
                // The session's user id is set here, by the authenticator, and is not part of the
                // returned result. The record's language, en, differs from the form's Spanish, so
                // a test can see the switch.
                session.set_user_id(merovan::BigInt::from_string("42").value());
                return LoginResult{true, "", merovan::Json{{"username", "ana"}, {"language", "en"}}};
            }
            return LoginResult{false, t.get_translation("invalid_email_or_password"), std::nullopt};
        });
        root.translation_model = translations;
        // Translations and opener are in place before the view is built on this root: the form
        // takes its texts from the one, and a login needs the other to open the main window.
        root.open_main_window = merovan::MerovanMainApp::opener(&root, Session::instance());
        view = new JsonReaderLoginView(&root, Session::instance());
        root.json_reader_login_view = view;
    }
    // The static authenticator captured this fixture; passing an empty function takes it out
    // before the members it writes to are destroyed.
    ~LoginWindow() override { JsonReaderLoginView::set_authenticator({}); }

    void type(const QString& user, const QString& password)
    {
        view->entry_username->setText(user);
        view->entry_password->setText(password);
    }

    merovan::ScopedDialogAnswerer answerer_;
    RootWindowContext root;
    JsonReaderLoginView* view = nullptr;
    std::vector<DialogRequest> dialogs;
    std::vector<std::pair<std::string, std::string>> calls;
};

}  // namespace

TEST_F(LoginWindow, IsBuiltAsTheRootWindowsSignInForm)
{
    EXPECT_EQ(root.windowTitle(), "Inicio de sesión");
    EXPECT_EQ(root.size(), QSize(600, 280));
    EXPECT_EQ(root.minimumSize(), root.maximumSize());
    EXPECT_EQ(view->entry_password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(view->label_show_password->text(), "Mostrar");
    EXPECT_EQ(view->label_forgot_password->text(), "¿Olvidaste tu contraseña?");
    EXPECT_EQ(view->button_login->text(), "Iniciar sesión");
    EXPECT_EQ(view->button_signin->text(), "Registrarse");
    EXPECT_FALSE(view->password_visible);
}

TEST_F(LoginWindow, EmptyFieldsDoNothingAndNamesAreCheckedAsTyped)
{
    // One field is empty at a time, and either is enough for login() to return without asking the
    // authenticator.
    for (const auto& [user, password] : {std::pair{"", "x"}, std::pair{"ana", ""}}) {
        type(user, password);
        view->login();
    }
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(dialogs.empty());

    // The blanks around the name are kept, so it does not equal ana and the login fails. Both
    // fields keep their text for another try.
    type(" ana ", "Clave#Segura2026");
    view->button_login->click();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, " ana ");
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, "Error");
    EXPECT_EQ(dialogs[0].message, "Usuario o contraseña inválidos");
    EXPECT_EQ(view->entry_username->text(), " ana ");
    EXPECT_EQ(view->entry_password->text(), "Clave#Segura2026");
    EXPECT_FALSE(view->main_app());
}

TEST_F(LoginWindow, EnterMovesFromTheNameToThePasswordWhichSignsIn)
{
    root.show();
    type("ana", "Clave#Segura2026");
    view->entry_username->setFocus();
    key_click(view->entry_username, Qt::Key_Return);
    // Both fields are filled already, so an empty call list shows that Return in the name field
    // only moves the focus.
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(wait_until([&] { return view->entry_password->hasFocus(); }));
    key_click(view->entry_password, Qt::Key_Return);
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_TRUE(view->main_app());
}

TEST_F(LoginWindow, SignsInAndOutAgain)
{
    root.show();
    type("ana", "Clave#Segura2026");
    view->login();
    ASSERT_TRUE(view->main_app());
    EXPECT_TRUE(view->entry_username->text().isEmpty());
    EXPECT_TRUE(view->entry_password->text().isEmpty());
    EXPECT_EQ(Session::instance().user_id()->to_string(), "42");
    // The user's language applies from the login on.
    auto* main = qobject_cast<merovan::MerovanMainApp*>(view->main_app());
    ASSERT_TRUE(main);
    EXPECT_EQ(root.windowTitle(), "User's Businesses");
    ASSERT_TRUE(root.json_reader_user_business);
    EXPECT_TRUE(root.json_reader_user_business->main_frame->isVisible());
    EXPECT_FALSE(view->frame->isVisible());

    // The action is found by object name, which does not change with the language. main must not
    // be used after the wait below, since logging out discards that window.
    main->file_menu->findChild<QAction*>("exit")->trigger();
    ASSERT_TRUE(wait_until([&] { return view->main_app() == nullptr; }));
    EXPECT_FALSE(Session::instance().user_id());
    // The last user's English stays after the logout; the title does not go back to Spanish.
    EXPECT_EQ(root.windowTitle(), "Log In");
    EXPECT_EQ(root.size(), QSize(600, 280));
    EXPECT_EQ(root.minimumSize(), root.maximumSize());
    ASSERT_TRUE(view->frame);
    EXPECT_TRUE(view->frame->isVisible());
    EXPECT_TRUE(view->entry_username->text().isEmpty());
    EXPECT_TRUE(view->entry_password->text().isEmpty());
    EXPECT_FALSE(view->password_visible);

    // A second login builds one main window again.
    type("ana", "Clave#Segura2026");
    view->login();
    EXPECT_TRUE(view->main_app());
    // A count of one shows that the first main window is gone from the root window, not just
    // hidden behind the second.
    EXPECT_EQ(root.findChildren<merovan::MerovanMainApp*>().size(), 1);
}

TEST_F(LoginWindow, ThePasswordShowsOnlyWhileTheLabelIsHeld)
{
    root.show();
    type("ana", "secret");
    mouse(view->label_show_password, QEvent::MouseButtonPress);
    EXPECT_EQ(view->entry_password->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(view->label_show_password->text(), "Ocultar");
    EXPECT_TRUE(view->password_visible);
    mouse(view->label_show_password, QEvent::MouseButtonRelease);
    EXPECT_EQ(view->entry_password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(view->label_show_password->text(), "Mostrar");
    EXPECT_FALSE(view->password_visible);
}

// The real user store behind the login window: the session points at the
// fixture's data folder.
class LoginAgainstTheUserStore : public merovan::test::LocalStoreTest {
protected:
    void SetUp() override
    {
        // The base runs first because the data folder comes from it; the session is then reset
        // onto that folder before the test body starts.
        LocalStoreTest::SetUp();
        Session::reset_for_tests(QString::fromStdString(data_path().string()));
    }
    void TearDown() override
    {
        session().set_user_id(std::nullopt);
        LocalStoreTest::TearDown();
    }
    Session& session() { return Session::instance(); }
};

TEST_F(LoginAgainstTheUserStore, AUserCreatedInTheStoreSignsInAndOut)
{
    merovan::JsonReaderUserModel users(session().model_context(), text());
    ASSERT_TRUE(users
                    .register_user(merovan::Json{{"username", "marta@example.com"},
                                                 {"password", "Clave#Segura2026"},
                                                 {"language", "es"},
                                                 {"security", {{"questions", merovan::Json::array()}}}})
                    .is_ok());
    std::vector<DialogRequest> dialogs;
    // dialogs is captured by reference and so declared first. The root window comes after the
    // answerer and is destroyed before it, while dialogs can still be answered.
    merovan::ScopedDialogAnswerer answerer([&](const DialogRequest& r) -> std::optional<QString> {
        dialogs.push_back(r);
        return QStringLiteral("OK");
    });
    RootWindowContext root;
    root.translation_model = std::make_shared<merovan::TranslationsModel>("es", false, data_path());
    root.open_main_window = merovan::MerovanMainApp::opener(&root, session());
    auto* view = new JsonReaderLoginView(&root, session());
    root.json_reader_login_view = view;
    root.show();

    view->entry_username->setText("marta@example.com");
    // Only two letters differ in case, c for C and s for S, which is enough to be refused.
    view->entry_password->setText("clave#segura2026");
    view->login();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].message, "Usuario o contraseña inválidos");
    EXPECT_FALSE(view->main_app());

    view->entry_password->setText("Clave#Segura2026");
    view->login();
    ASSERT_TRUE(view->main_app());
    // The id is derived from the user name alone, so it can be compared without reading the
    // record.
    EXPECT_EQ(session().user_id(), merovan::JsonReaderUserModel::user_id_for("marta@example.com"));
    auto* main = qobject_cast<merovan::MerovanMainApp*>(view->main_app());
    ASSERT_TRUE(main);
    EXPECT_EQ(root.windowTitle(), "Empresas del Usuario");

    main->file_menu->findChild<QAction*>("exit")->trigger();
    ASSERT_TRUE(wait_until([&] { return view->main_app() == nullptr; }));
    EXPECT_FALSE(session().user_id());
    EXPECT_TRUE(view->frame->isVisible());
}
