// The sign-up and profile window over the real user store.
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <filesystem>
#include <map>
#include <string>

#include "merovan/views/auth/delay_spin_box.h"
#include "merovan/views/auth/json_reader_register_user_view.h"
#include "tests/support/widget_lookup.h"
#include "tests/views_auth/auth_fixture.h"

using namespace merovan;
using namespace merovan::test;

namespace {

// Takes the sign-up and profile window from opening to saving, against the fixture's login, root
// window and user store. The login opens the window, fill() walks through its pages in order, and
// register_() or the save button stores the user, whose record the tests then read back through
// users(). Later pages are built when first opened, so their widgets can be looked up only after
// the matching set_..._form() call, and moving on can be refused while the current page is
// incomplete. The profile tests sign a user up the same way, then open the window again with a
// recording host whose call list shows what the main window was told.
constexpr const char* PASSWORD = "Kd9#tq2vLm!x";

class RegisterUserTest : public AuthWindowTest {
protected:
    // A widget of the open window by its object name: nothing, or (widget) a failed test.
    template <typename T = QWidget>
    static T* find_widget(JsonReaderRegisterUserView* view, const char* name)
    {
        return test::find_widget<T>(view->window(), name);
    }
    template <typename T = QWidget>
    static T* widget(JsonReaderRegisterUserView* view, const char* name)
    {
        return test::widget<T>(view->window(), name, "user window");
    }
    static QLineEdit* entry(JsonReaderRegisterUserView* view, const char* name) { return widget<QLineEdit>(view, name); }
    // The password's requirement labels by rule.
    static std::map<std::string, QLabel*> requirement_labels(JsonReaderRegisterUserView* view)
    {
        // The key is the object name without its 12-character prefix: "requirement_length" becomes
        // "length". A window without the requirements frame gives an empty map, which the profile
        // test relies on.
        std::map<std::string, QLabel*> out;
        if (QWidget* frame = find_widget(view, "requirements_frame"))
            for (QLabel* label : frame->findChildren<QLabel*>())
                if (label->objectName().startsWith("requirement_"))
                    out[label->objectName().mid(12).toStdString()] = label;
        return out;
    }
    QString prepared_question(int index) const
    {
        // Index 0 gives the teacher question and any other index the first firm. The text comes
        // from the translations, so it follows the current language.
        return QString::fromStdString(translations->get_translation(
            index == 0 ? "security_question_influential_teacher" : "security_question_first_firm"));
    }
    JsonReaderRegisterUserView* open_sign_up()
    {
        login->signin();
        auto* view = root->findChild<JsonReaderRegisterUserView*>();
        // An ASSERT needs a function returning void, so a missing window is only recorded here and
        // the caller must check for null itself.
        EXPECT_TRUE(view);
        return view;
    }
    // Fills every page as a person signing up would; the location is Santa Ana's first municipality.
    void fill(JsonReaderRegisterUserView* view, const QString& username = QStringLiteral(" ana lopez "))
    {
        entry(view, "entry_username")->setText(username);
        entry(view, "entry_password")->setText(PASSWORD);
        entry(view, "entry_confirm_password")->setText(PASSWORD);
        // Opening the next page first checks the account page, so name and both passwords must be
        // filled in before this call.
        view->set_security_questions_form();
        // A refused step leaves the page unbuilt. ASSERT ends fill() but not the calling test,
        // which runs on with a half-filled window.
        ASSERT_TRUE(find_widget(view, "security_questions_form"));
        QComboBox* first = widget<QComboBox>(view, "question_combobox_0");
        first->setCurrentIndex(0);
        // setCurrentIndex() does not count as a user's choice in Qt, so the selection handler is
        // called by hand.
        view->_on_question_selected(0);
        QComboBox* second = widget<QComboBox>(view, "question_combobox_1");
        // The position of "Otro..." depends on how many prepared questions are still free, so it
        // is looked up by its text.
        second->setCurrentIndex(second->findText(QStringLiteral("Otro...")));
        view->_on_question_selected(1);
        // Must follow the handler: it makes the box editable, and setEditText() does nothing on a
        // box that is not.
        second->setEditText(QStringLiteral("¿Cuál fue mi primer trabajo formal?"));
        entry(view, "question_entry_2")->setText(QStringLiteral("¿Dónde estudié la primaria?"));
        entry(view, "answer_entry_0")->setText(QStringLiteral("la profesora marta de contabilidad"));
        entry(view, "answer_entry_1")->setText(QStringLiteral("cajera en la tienda central"));
        entry(view, "answer_entry_2")->setText(QStringLiteral("escuela república de chile"));
        view->set_download_settings_form();
        // Just a path inside the fixture's directory; nothing here creates the folder.
        entry(view, "entry_download_location")->setText(QString::fromStdString((dir.path() / "descargas").string()));
        view->set_personal_data_form();
        entry(view, "entry_names")->setText("Ana");
        entry(view, "entry_surnames")->setText("López");
        entry(view, "entry_email")->setText("ana@laespiga.example");
        view->set_location_form();
        auto* department = widget<QComboBox>(view, "combobox_department");
        department->setCurrentText("02 - Santa Ana");
        // Emitted by hand, as setCurrentText() does not emit activated(), and the municipalities
        // depend on the chosen department.
        emit department->activated(department->currentIndex());
    }
};

}  // namespace

TEST_F(RegisterUserTest, SignUpOpensOnTheAccountPageAndChecksEveryNodeClick)
{
    JsonReaderRegisterUserView* view = open_sign_up();
    ASSERT_TRUE(view);
    EXPECT_FALSE(view->profile_mode());
    EXPECT_EQ(root->windowTitle(), "Registro de Usuario");
    auto* navigator = widget<QTreeWidget>(view, "treeview_assistant");
    EXPECT_EQ(navigator->topLevelItemCount(), 6);
    EXPECT_EQ(navigator->topLevelItem(0)->text(0), "Configuración de Cuenta");
    EXPECT_EQ(navigator->topLevelItem(4)->text(0), "Ubicación");
    EXPECT_TRUE(widget(view, "account_form")->isVisible());
    EXPECT_EQ(requirement_labels(view).size(), 6u);
    EXPECT_EQ(widget<DelaySpinBox>(view, "spin_dte_status_min")->text_value(), "5");
    // Only the account page exists yet.
    EXPECT_FALSE(find_widget(view, "security_questions_form"));
    EXPECT_FALSE(find_widget(view, "personal_data_form"));

    // Jumps over several pages at once. The empty account page stops it with its first complaint,
    // the missing user name.
    view->treeview_assistant_click("font_settings");
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, "Error");
    EXPECT_EQ(dialogs[0].message, "Se requiere nombre de usuario");
    EXPECT_TRUE(widget(view, "account_form")->isVisible());
    // The selection moves to the clicked node even though the account page stays in view, so the
    // two can differ after a refusal.
    EXPECT_EQ(view->selection, "font_settings");
    EXPECT_FALSE(find_widget(view, "font_settings_form"));

    // The requirement labels follow the password; the name counts as context.
    entry(view, "entry_username")->setText("ana");
    // The password ends in "ANA" while the user name is "ana": the contextual rule has to ignore
    // case to catch it, and the length rule still passes.
    entry(view, "entry_password")->setText("Kd9#tq2vLm!xANA");
    EXPECT_TRUE(widget<QLabel>(view, "requirement_length")->text().startsWith(QString::fromUtf8("\u2705")));
    EXPECT_TRUE(widget<QLabel>(view, "requirement_no_contextual")->text().startsWith(QString::fromUtf8("\u274C")));
    // Without a password no rule counts as met, not even the contextual one, which an empty text
    // could not break.
    entry(view, "entry_password")->clear();
    for (const auto& [rule, label] : requirement_labels(view))
        EXPECT_TRUE(label->text().startsWith(QString::fromUtf8("\u274C"))) << rule;
}

TEST_F(RegisterUserTest, PreparedQuestionsAreNeverOfferedTwice)
{
    JsonReaderRegisterUserView* view = open_sign_up();
    entry(view, "entry_username")->setText("ana");
    entry(view, "entry_password")->setText(PASSWORD);
    entry(view, "entry_confirm_password")->setText(PASSWORD);
    view->set_security_questions_form();
    QWidget* page = find_widget(view, "security_questions_form");
    ASSERT_TRUE(page && page->isVisible());
    QComboBox* first = widget<QComboBox>(view, "question_combobox_0");
    QComboBox* second = widget<QComboBox>(view, "question_combobox_1");
    first->setCurrentIndex(0);
    view->_on_question_selected(0);
    // Of the three options the one taken by the first box is gone, which leaves the other prepared
    // question and "Otro...".
    ASSERT_EQ(second->count(), 2);
    EXPECT_EQ(second->itemText(0), prepared_question(1));
    EXPECT_EQ(second->itemText(1), "Otro...");
    // The custom option empties the drop-down and lets the user type.
    second->setCurrentIndex(1);
    view->_on_question_selected(1);
    EXPECT_TRUE(second->isEditable());
    EXPECT_TRUE(second->currentText().isEmpty());
    EXPECT_EQ(first->count(), 3);  // both prepared questions again, the second being free
    // The third question shows its example, which counts as no question.
    auto* third = entry(view, "question_entry_2");
    EXPECT_TRUE(third->text().isEmpty());
    EXPECT_EQ(third->placeholderText().left(8), "Ejemplo:");
    // Showing the page puts the cursor into the first answer.
    EXPECT_TRUE(wait_until([&] { return entry(view, "answer_entry_0")->hasFocus(); }));
}

TEST_F(RegisterUserTest, ASignUpThroughTheWindowStoresTheUserAndReturnsToTheLogin)
{
    JsonReaderRegisterUserView* view = open_sign_up();
    fill(view);
    // The page checks on the way report through dialogs, so none may have appeared. The streamed
    // dialogs[0] is evaluated only when the assertion fails, when the list has an entry.
    ASSERT_TRUE(dialogs.empty()) << dialogs[0].message.toStdString();
    widget<QPushButton>(view, "button_save")->click();
    ASSERT_EQ(dialogs.size(), 1u) << last_message().toStdString();
    EXPECT_EQ(dialogs[0].title, "Registrar");
    EXPECT_EQ(dialogs[0].message, "Usuario registrado con éxito");
    // Lets pending events run before the window is expected to be gone from the root.
    settle();
    EXPECT_FALSE(root->findChild<JsonReaderRegisterUserView*>());
    EXPECT_EQ(root->windowTitle(), "Inicio de sesión");
    // The platform reports the new size through its own events.
    EXPECT_TRUE(wait_until([&] { return root->size() == QSize(600, 300); })) << root->width() << "x" << root->height();
    EXPECT_TRUE(login->frame->isVisible());

    // Stored under the name without blanks; the password and answers as hashes.
    const Json stored = users().get_user_by_username("analopez");
    ASSERT_FALSE(stored.empty());
    EXPECT_TRUE(PasswordHashUtils::verify(PASSWORD, stored["password"].get<std::string>()));
    EXPECT_EQ(stored["location"]["department"], "02");
    EXPECT_EQ(stored["location"]["municipality"].get<std::string>().size(), 4u);
    EXPECT_EQ(stored["download_location"], (dir.path() / "descargas").string());
    // fill() does not touch the interval boxes, so these are the defaults.
    EXPECT_EQ(stored["dte_processing"]["query_interval_range"], Json::array({5, 10}));
    const Json& questions = stored["security"]["questions"];
    ASSERT_EQ(questions.size(), 3u);
    EXPECT_EQ(questions[1]["question"], "¿Cuál fue mi primer trabajo formal?");
    // The first answer differs from the typed one in its capitals and a trailing blank and must
    // still match, so case and outer blanks do not count.
    EXPECT_TRUE(users().check_security_answers(std::string_view("analopez"), std::vector<std::string>{"La profesora Marta de contabilidad ",
                                                             "cajera en la tienda central",
                                                             "escuela república de chile"}));
    // fill() only typed this path, so the folder must have been created on the way to the stored
    // user.
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "descargas"));

    // The new user signs in.
    login->entry_username->setText("analopez");
    login->entry_password->setText(PASSWORD);
    EXPECT_TRUE(users().authenticate_user("analopez", PASSWORD).ok);
}

TEST_F(RegisterUserTest, ATakenNameIsRefusedAndTheWindowKeepsItsValues)
{
    // The stored name has no blanks while fill() types " ana lopez ", so the clash shows only once
    // the blanks are removed.
    ASSERT_TRUE(users().register_user(Json{{"username", "analopez"}, {"password", "x"}}).is_ok());
    JsonReaderRegisterUserView* view = open_sign_up();
    fill(view);
    view->register_();
    ASSERT_FALSE(dialogs.empty());
    EXPECT_EQ(dialogs.back().message, "El usuario ya existe.");
    EXPECT_TRUE(view->window_exists());
    EXPECT_EQ(entry(view, "entry_username")->text(), " ana lopez ");
    EXPECT_EQ(entry(view, "entry_names")->text(), "Ana");
}

TEST_F(RegisterUserTest, TheIntervalBoxesKeepTheMinimumAtOrBelowTheMaximum)
{
    JsonReaderRegisterUserView* view = open_sign_up();
    DelaySpinBox* low = widget<DelaySpinBox>(view, "spin_dte_status_min");
    DelaySpinBox* high = widget<DelaySpinBox>(view, "spin_dte_status_max");
    high->set_text_value("6");
    // The box being changed wins and pulls the other along: with a maximum of 6, a minimum of 8
    // lifts the maximum to 8. Below, a maximum of 3 pulls the minimum down from 5 to 3.
    low->set_text_value("8");
    EXPECT_EQ(high->text_value(), "8");
    low->set_text_value("5");
    high->set_text_value("3");
    EXPECT_EQ(low->text_value(), "3");
    // Each box takes its arrow limit from the other one's value, and both now stand at 3.
    EXPECT_EQ(high->lowest(), 3);
    EXPECT_EQ(low->highest(), 3);
    // Typed digits are not limited by the arrows; letters are refused.
    QString typed = "30";
    // validate() takes text and cursor position by non-const reference, so both need to be
    // variables.
    int pos = 2;
    EXPECT_EQ(high->validate(typed, pos), QValidator::Acceptable);
    typed = "3a";
    EXPECT_EQ(high->validate(typed, pos), QValidator::Invalid);
    typed = "";
    EXPECT_EQ(high->validate(typed, pos), QValidator::Acceptable);
    // Empty boxes are stored as the defaults.
    low->set_text_value("");
    high->set_text_value("");
    // The boxes fall back separately, an empty minimum to 5 and an empty maximum to 10.
    EXPECT_EQ(view->create_dict()["dte_processing"]["query_interval_range"], Json::array({5, 10}));
}

TEST_F(RegisterUserTest, TheFolderChooserAlwaysEndsInDownloads)
{
    JsonReaderRegisterUserView* view = open_sign_up();
    QString offered;
    // The chooser is static and captures a local by reference, so it must be replaced before this
    // test returns.
    JsonReaderRegisterUserView::set_folder_chooser([&](QWidget*, const QString& start) -> std::optional<QString> {
        offered = start;
        return QString::fromStdString((dir.path() / "docs").string());
    });
    view->browse_download_location();
    // "docs" does not end in "Downloads", so that folder is appended. The next choice already does
    // and is taken as it is, without a second "Downloads".
    EXPECT_EQ(entry(view, "entry_download_location")->text(), QString::fromStdString((dir.path() / "docs" / "Downloads").string()));
    EXPECT_EQ(offered, QString::fromStdString(dir.path().string()));  // the default folder does not exist yet
    JsonReaderRegisterUserView::set_folder_chooser([&](QWidget*, const QString&) -> std::optional<QString> {
        return QString::fromStdString((dir.path() / "Downloads").string());
    });
    view->browse_download_location();
    EXPECT_EQ(entry(view, "entry_download_location")->text(), QString::fromStdString((dir.path() / "Downloads").string()));
    // An empty optional stands for a cancelled chooser and must leave the entry as it was.
    JsonReaderRegisterUserView::set_folder_chooser([](QWidget*, const QString&) { return std::optional<QString>(); });
    view->browse_download_location();
    EXPECT_EQ(entry(view, "entry_download_location")->text(), QString::fromStdString((dir.path() / "Downloads").string()));
    // Clears the static chooser so that none set here reaches later tests.
    JsonReaderRegisterUserView::set_folder_chooser({});
}

namespace {

// A stored user signed in, and the profile window over the root window.
class ProfileTest : public RegisterUserTest {
protected:
    // Uses the sign-up itself, so the record holds a hashed password, hashed answers and a
    // location, as the profile would meet them.
    void SetUp() override
    {
        JsonReaderRegisterUserView* view = open_sign_up();
        fill(view, "ana");
        view->register_();
        // Waits for the sign-up window to go, so that later lookups under the root do not find it
        // in place of the profile.
        settle();
        // Drops the message of the sign-up; the tests count and index the dialogs of the profile
        // alone.
        dialogs.clear();
        auto model = users();
        ASSERT_TRUE(model.authenticate_user("ana", PASSWORD).ok);
        // A wrong recovery set and a lock, which the profile must keep.
        ASSERT_TRUE(model.record_recovery_answers("ana", false, 5, 30).recorded);
        ASSERT_TRUE(model.lock_account("ana", 30));
        session().set_user_id(JsonReaderUserModel::user_id_for("ana"));
    }
    JsonReaderRegisterUserView* open_profile()
    {
        // The root window is passed as parent, and the tests use the pointer without deleting it.
        auto* view = new JsonReaderRegisterUserView(root.get(), session(), &host);
        return view;
    }
    // Stands in for the main window: it lists the calls in order and keeps the values handed over,
    // such as font and filters.
    RecordingMainHost host;
};

}  // namespace

TEST_F(ProfileTest, TheProfileHoldsNoSecretsAndKeepsStoredAnswersLockAndLocation)
{
    JsonReaderRegisterUserView* view = open_profile();
    EXPECT_TRUE(view->profile_mode());
    EXPECT_TRUE(entry(view, "entry_username")->isReadOnly());
    EXPECT_EQ(entry(view, "entry_username")->text(), "ana");
    EXPECT_TRUE(entry(view, "entry_password")->text().isEmpty());
    EXPECT_FALSE(entry(view, "entry_password")->isVisible());
    EXPECT_TRUE(requirement_labels(view).empty());
    view->set_security_questions_form();
    ASSERT_TRUE(find_widget(view, "security_questions_form"));
    // The profile shows this question in a line edit, question_entry_1, where the sign-up had
    // question_combobox_1.
    EXPECT_EQ(entry(view, "question_entry_1")->text(), "¿Cuál fue mi primer trabajo formal?");
    // Answers are stored as hashes and cannot be shown. Left empty, they keep the stored ones, as
    // the check after saving proves.
    for (const char* answer : {"answer_entry_0", "answer_entry_1", "answer_entry_2"})
        EXPECT_TRUE(entry(view, answer)->text().isEmpty());

    widget<QCheckBox>(view, "include_unsigned_dtes")->setChecked(true);
    view->register_();
    ASSERT_FALSE(dialogs.empty());
    EXPECT_EQ(dialogs.back().message, "Usuario actualizado con éxito");
    const Json stored = users().get_user_by_username("ana");
    // The password entry stayed empty and hidden, so the old hash has to survive the update.
    EXPECT_TRUE(PasswordHashUtils::verify(PASSWORD, stored["password"].get<std::string>()));
    // The check box is stored as the number 1, not as true.
    EXPECT_EQ(stored["dte_filters"]["include_unsigned"], 1);
    EXPECT_EQ(stored["location"]["department"], "02");  // never opened: kept
    EXPECT_FALSE(stored["security"]["locked_until"].get<std::string>().empty());
    EXPECT_EQ(stored["security"]["recovery_attempts"].size(), 1u);
    EXPECT_TRUE(users().check_security_answers(std::string_view("ana"), std::vector<std::string>{"la profesora marta de contabilidad",
                                                        "cajera en la tienda central", "escuela república de chile"}));
    // The business list takes the new settings; the same language restarts nothing.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"apply_user_settings", "show_business_list",
                                                    "replace_dte_filters", "set_font"}));
    EXPECT_EQ(host.font["font"]["size"], 11);
    EXPECT_EQ(host.dte_filters["include_unsigned"], 1);
    EXPECT_EQ(host.dte_processing["query_interval_range"], Json::array({5, 10}));
    EXPECT_EQ(host.replaced_filters.size(), 5u);
    EXPECT_EQ(host.download_location.toStdString(), (dir.path() / "descargas").string());
}

TEST_F(ProfileTest, NewAnswersReplaceTheStoredOnesAndAnotherLanguageLogsOut)
{
    JsonReaderRegisterUserView* view = open_profile();
    view->set_security_questions_form();
    entry(view, "answer_entry_0")->setText("respuesta nueva numero uno");
    // Leaving the page runs its check. One new answer out of three is refused: either all are
    // replaced or none is.
    view->set_download_settings_form();
    ASSERT_FALSE(dialogs.empty());
    EXPECT_EQ(dialogs.back().message, "Debes proporcionar respuesta a todas las preguntas de seguridad.");
    entry(view, "answer_entry_1")->setText("respuesta nueva numero dos");
    // Equals the first answer once case and the trailing blank are ignored, so it counts as a
    // duplicate.
    entry(view, "answer_entry_2")->setText("Respuesta Nueva Numero Uno ");
    view->set_download_settings_form();
    EXPECT_EQ(dialogs.back().message, "Las respuestas de seguridad deben ser únicas");
    entry(view, "answer_entry_2")->setText("respuesta nueva numero tres");
    auto* language = widget<QComboBox>(view, "combobox_language");
    // Looks for the language code kept as item data, which does not depend on the label shown.
    language->setCurrentIndex(language->findData("en"));
    dialogs.clear();
    view->register_();
    // The first dialog reports the update and the second the change of language, so their order
    // matters for the index below.
    ASSERT_EQ(dialogs.size(), 2u) << last_message().toStdString();
    EXPECT_EQ(dialogs[1].title, "Info");
    // Told in the language chosen.
    EXPECT_EQ(dialogs[1].message, QString::fromStdString(translations->get_translation("language_change_restart_info", "en")));
    // Pins real English text: the comparison above would also pass if both sides held the same
    // wrong text.
    EXPECT_TRUE(dialogs[1].message.startsWith("The application"));
    EXPECT_EQ(host.calls.back(), "logout");
    EXPECT_EQ(translations->language(), "en");
    EXPECT_TRUE(users().check_security_answers(std::string_view("ana"), std::vector<std::string>{"respuesta nueva numero uno", "respuesta nueva numero dos",
                                                        "respuesta nueva numero tres"}));
    EXPECT_EQ(users().get_user_by_username("ana")["language"], "en");
}

TEST_F(ProfileTest, LeavingWithoutSavingChangesNothing)
{
    JsonReaderRegisterUserView* view = open_profile();
    widget<QCheckBox>(view, "include_dtes_from_test_environment")->setChecked(true);
    widget<QPushButton>(view, "button_exit")->click();
    settle();
    // Leaving only brings the list back. None of the calls that hand over settings after a save
    // may appear.
    EXPECT_EQ(host.calls, std::vector<std::string>{"show_business_list"});
    EXPECT_FALSE(root->findChild<JsonReaderRegisterUserView*>());
    // The ticked box never reached the store, where the unset filter is the number 0.
    EXPECT_EQ(users().get_user_by_username("ana")["dte_filters"]["include_test_environment"], 0);
}
