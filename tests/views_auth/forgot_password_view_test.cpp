// The password recovery window over the real user store.
#include <QGroupBox>
#include <QLabel>
#include <QTest>
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QScrollArea>
#include <QPushButton>
#include <QScreen>
#include <QValidator>

#include <deque>

#include "merovan/views/auth/json_reader_forgot_password_view.h"
#include "tests/support/window_input.h"
#include "tests/views_auth/auth_fixture.h"

using namespace merovan;
using namespace merovan::test;

namespace {

// Each test starts with one stored user, "ana", who has two security questions. The base
// constructor has already pointed the session at the fresh folder, so registering here never meets
// a user left by another test.
class ForgotPasswordTest : public AuthWindowTest {
protected:
    ForgotPasswordTest()
    {
        auto model = users();
        // EXPECT rather than ASSERT, because a fatal assertion returns from the function and
        // cannot be used in a constructor.
        EXPECT_TRUE(model
                        .register_user(Json{{"username", "ana"},
                                            {"password", "Vieja#Clave2024"},
                                            {"security",
                                             {{"questions", Json::array({{{"question", "¿Primer trabajo?"},
                                                                          {"answer", "cajera en la tienda"}},
                                                                         {{"question", "¿Escuela primaria?"},
                                                                          {"answer", "república de chile"}}})}}}})
                        .is_ok());
    }
    // Opens the window directly instead of through the login view, so that the test can supply the
    // number source and know the captcha beforehand.
    JsonReaderForgotPasswordView* open()
    {
        // 12 + 9 every time.
        auto* view = new JsonReaderForgotPasswordView(root.get(), session(), [](int lo, int hi) {
            // A range starting at 0 yields 0, one ending at 20 yields 12, and any other its lowest
            // value. The captcha then reads 12 + 12, which is why to_questions can type 24.
            return lo == 0 ? 0 : (hi == 20 ? 12 : lo);
        });
        (void)view;
        return root->findChild<JsonReaderForgotPasswordView*>();
    }
    // Needs a view from open(), as the sum is fixed only there. It returns void because ASSERT_EQ
    // requires that; a failure ends this helper but not the test that called it.
    void to_questions(JsonReaderForgotPasswordView* view)
    {
        // The blanks around the name are deliberate: the lookup has to find "ana" all the same.
        view->entry_username->setText("  ana ");
        view->validate_username();
        ASSERT_EQ(view->current_screen(), "captcha");
        EXPECT_EQ(view->label_captcha_question->text(), "¿Cuánto es 12 + 12?");
        view->entry_captcha_answer->setText("24");
        view->validate_captcha();
        ASSERT_EQ(view->current_screen(), "questions");
    }
};

}  // namespace

// Walks the whole path of username, captcha, questions and reset, with one wrong entry at each of
// the first two steps to show that the window lets the user try again.
TEST_F(ForgotPasswordTest, ARecoveryEndsWithTheNewPasswordAndTheLoginWindow)
{
    // Opened the way the login window does it, so the captcha numbers are not fixed and the
    // answers below come from the model.
    login->forgot_password();
    JsonReaderForgotPasswordView* view = root->findChild<JsonReaderForgotPasswordView*>();
    ASSERT_TRUE(view);
    EXPECT_EQ(root->windowTitle(), "Recuperación De Contraseña");
    // 925 x 780, within the screen less 100 pixels.
    const QSize screen = root->screen()->geometry().size();
    // On a 1920 x 1080 screen this gives 925 x 780; on 1280 x 800 the height is cut to 700 while
    // the width stays 925.
    EXPECT_EQ(root->size(), QSize(std::min(925, screen.width() - 100), std::min(780, screen.height() - 100)));
    EXPECT_TRUE(root->isVisible());
    EXPECT_TRUE(view->frame_username->isVisible());

    view->entry_username->setText("nadie");
    view->validate_username();
    EXPECT_EQ(last_message(), "Usuario no encontrado");
    view->entry_username->setText("ana");
    view->validate_username();
    ASSERT_EQ(view->current_screen(), "captcha");
    // Letters cannot be typed into the answer.
    QString typed = "1a";
    int pos = 2;
    // The validator is asked directly because QLineEdit::setText does not apply it. It takes both
    // arguments by non-const reference, hence the named variables; 2 is the cursor position after
    // "1a".
    EXPECT_NE(view->entry_captcha_answer->validator()->validate(typed, pos), QValidator::Acceptable);
    // One more than the right answer is wrong whatever the sum is.
    view->entry_captcha_answer->setText(QString::number(view->model->captcha_answer() + 1));
    view->validate_captcha();
    EXPECT_EQ(last_message(), "El captcha ingresado es incorrecto");
    // After a failure the label and the model must still agree, whether or not a new sum was
    // drawn; the answer is read again below for the same reason.
    EXPECT_EQ(view->label_captcha_question->text(), QString::fromStdString(view->model->captcha_question()));
    view->entry_captcha_answer->setText(QString::number(view->model->captcha_answer()));
    view->validate_captcha();
    ASSERT_EQ(view->current_screen(), "questions");
    // Stops the test here if the count differs, since the next lines index both entries.
    ASSERT_EQ(view->answer_entries.size(), 2u);
    // Differs from the registered "cajera en la tienda" in capitals and outer blanks, which must
    // not matter.
    view->answer_entries[0]->setText(" Cajera en la TIENDA ");
    view->answer_entries[1]->setText("República de Chile");
    view->validate_answers();
    ASSERT_EQ(view->current_screen(), "reset");
    EXPECT_EQ(view->label_user->text(), "Usuario: ana");

    view->entry_new_password->setText("Nueva#Clave2026");
    // The mark has to appear as soon as the text changes, before anything is saved; the "#" is
    // what satisfies this requirement.
    EXPECT_TRUE(view->requirement_labels.at("special_char")->text().startsWith(QString::fromUtf8("\u2705")));
    view->entry_confirm_password->setText("Nueva#Clave2026");
    // Drops the two earlier error dialogs, so that the size check counts only what save_changes
    // raises.
    dialogs.clear();
    view->save_changes();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, "Éxito");
    EXPECT_EQ(dialogs[0].message, "La contraseña ha sido restablecida con éxito.");
    // Lets the closed view's deferred deletion happen; findChild could still return it before
    // that.
    settle();
    EXPECT_FALSE(root->findChild<JsonReaderForgotPasswordView*>());
    EXPECT_EQ(root->windowTitle(), "Inicio de sesión");
    EXPECT_EQ(root->size(), QSize(600, 300));
    EXPECT_TRUE(login->frame->isVisible());
    // Logs in through a newly built model, so the check rests on what was stored and not on the
    // view's success message.
    EXPECT_TRUE(users().authenticate_user("ana", "Nueva#Clave2026").ok);
}

// The page a person sees: one card per stored question, its text and its
// answer field on the screen, inside the scrolled area, reached with the
// keyboard as a person does (Enter in each field, the keyboard going on in
// the next screen's field), also a second time.
TEST_F(ForgotPasswordTest, TheQuestionsPageShowsACardPerQuestion)
{
    login->forgot_password();
    JsonReaderForgotPasswordView* view = root->findChild<JsonReaderForgotPasswordView*>();
    ASSERT_TRUE(view);
    // The pixel comparison below reads the real screen, so the window has to be exposed first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(root.get()));
    test::click(view->entry_username);
    test::type_text(view->entry_username, "ana");
    test::key_click(view->entry_username, Qt::Key_Return);
    // The first visit reaches the captcha by pressing Enter on the name, the second through the
    // back button at the end of the loop.
    for (int visit = 0; visit < 2; ++visit) {
        ASSERT_EQ(view->current_screen(), "captcha");
        test::type_text(view->entry_captcha_answer, QString::number(view->model->captcha_answer()));
        test::key_click(view->entry_captcha_answer, Qt::Key_Return);
        ASSERT_EQ(view->current_screen(), "questions");
        // Gives layout and painting time to finish before the pictures are taken.
        settle(200);
        auto* area = view->frame_security_questions->findChild<QScrollArea*>();
        ASSERT_TRUE(area);
        // What the screen shows of the scrolled area is what its widgets
        // paint (a text cursor may blink between the two pictures).
        const QPoint at = area->viewport()->mapToGlobal(QPoint(0, 0));
        // Window id 0 grabs the desktop itself, while grab() below renders the widget anew. An
        // area that was laid out but never repainted on the screen therefore shows up as a
        // difference. Both are converted to one format so that pixel values compare directly.
        const QImage shown = root->screen()
                                 ->grabWindow(0, at.x(), at.y(), area->viewport()->width(), area->viewport()->height())
                                 .toImage()
                                 .convertToFormat(QImage::Format_RGB32);
        const QImage painted = area->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // The loop runs over the size of one picture and reads both, so the sizes must match.
        ASSERT_EQ(shown.size(), painted.size());
        int differing = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                differing += shown.pixel(x, y) != painted.pixel(x, y) ? 1 : 0;
        // Leaves room for a text cursor: one 2 pixels wide and 20 high accounts for 40.
        EXPECT_LE(differing, 60) << "visit " << visit << ": the screen shows other pixels than the page";
        ASSERT_EQ(view->answer_entries.size(), 2u);
        const QStringList questions = {"¿Primer trabajo?", "¿Escuela primaria?"};
        for (int i = 0; i < 2; ++i) {
            QLineEdit* entry = view->answer_entries[i];
            // Cards are found by object name, numbered from 0 in the order in which the questions
            // were registered.
            auto* card = view->frame_security_questions->findChild<QGroupBox*>(QStringLiteral("question_card_%1").arg(i));
            ASSERT_TRUE(card);
            EXPECT_TRUE(card->isVisible()) << "card " << i;
            // isVisible() stays true for a widget that is scrolled or clipped out of sight; only
            // an empty visible region reveals that.
            EXPECT_FALSE(entry->visibleRegion().isEmpty()) << "answer " << i << " lies outside the visible area";
            // A card may hold several labels, so one that matches and is in view is enough.
            bool shown_text = false;
            for (const QLabel* label : card->findChildren<QLabel*>())
                shown_text = shown_text || (label->text() == questions[i] && !label->visibleRegion().isEmpty());
            EXPECT_TRUE(shown_text) << "question " << i;
        }
        // The keyboard goes on in the first answer.
        test::type_text(view->answer_entries[0], "x");
        // An exact "x" on the second visit also shows that the letter typed on the first was
        // cleared.
        EXPECT_EQ(view->answer_entries[0]->text(), "x") << "visit " << visit << ": the keyboard stayed behind";
        // Only after the first visit; the second ends on the questions page.
        if (visit == 0)
            test::click(view->frame_security_questions->findChild<QPushButton*>("button_back"));
    }
}

// Follows the failure count from 1 to the lock at 5, with a return to the first screen in between.
TEST_F(ForgotPasswordTest, WrongAnswerSetsCountAcrossWindowsAndTheFifthLocks)
{
    JsonReaderForgotPasswordView* view = open();
    to_questions(view);
    // One answer filled and one blank is refused before any comparison, so the loop below still
    // starts at 1/5.
    view->answer_entries[0]->setText("mal");
    view->answer_entries[1]->setText("");
    view->validate_answers();
    EXPECT_EQ(last_message(), "Debes proporcionar respuesta a todas las preguntas de seguridad.");
    EXPECT_EQ(view->answer_entries[0]->text(), "mal");  // not counted, nothing emptied
    for (int i = 1; i <= 3; ++i) {
        // Both fields are filled again on each round because a counted failure empties them.
        view->answer_entries[0]->setText("mal");
        view->answer_entries[1]->setText("mal");
        view->validate_answers();
        EXPECT_EQ(last_message(), QStringLiteral("Respuestas incorrectas. Intentos fallidos: %1/5").arg(i));
        EXPECT_EQ(view->label_attempts->text(), QStringLiteral("Intentos fallidos: %1/5").arg(i));
        EXPECT_TRUE(view->answer_entries[0]->text().isEmpty());
    }
    // Back to the first screen and the same name: the count goes on.
    view->show_screen("username");
    // Passes the captcha once more; the fixed number source gives the same sum as before.
    to_questions(view);
    // Shown on arrival, before another wrong answer, so the earlier failures were not forgotten
    // along the way.
    EXPECT_EQ(view->label_attempts->text(), "Intentos fallidos: 3/5");
    // The fourth failure leaves the questions open, and the fifth locks the account and returns to
    // an emptied name screen.
    for (int i = 4; i <= 5; ++i) {
        view->answer_entries[0]->setText("mal");
        view->answer_entries[1]->setText("mal");
        view->validate_answers();
    }
    EXPECT_EQ(last_message(), "Cuenta bloqueada temporalmente debido a múltiples intentos fallidos. Inténtalo de nuevo "
                              "en 30 minutos.");
    EXPECT_EQ(view->current_screen(), "username");
    EXPECT_TRUE(view->entry_username->text().isEmpty());
    // The name is correct, yet a locked user is stopped at this step and never gets to the
    // captcha.
    view->entry_username->setText("ana");
    view->validate_username();
    EXPECT_EQ(view->current_screen(), "username");
    EXPECT_TRUE(last_message().contains("30 minutos"));

    // The close box returns to the login window instead of ending the program.
    root->close();
    // Processes the close and the deferred deletion of the view before its absence is checked.
    settle();
    EXPECT_TRUE(root->isVisible());
    EXPECT_FALSE(root->findChild<JsonReaderForgotPasswordView*>());
    EXPECT_TRUE(login->frame->isVisible());
    EXPECT_EQ(root->windowTitle(), "Inicio de sesión");
}
