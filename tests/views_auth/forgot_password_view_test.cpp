// The password recovery window over the real user store.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QValidator>

#include <deque>

#include "merovan/views/auth/json_reader_forgot_password_view.h"
#include "tests/views_auth/auth_fixture.h"

using namespace merovan;
using namespace merovan::test;

namespace {

class ForgotPasswordTest : public AuthWindowTest {
protected:
    ForgotPasswordTest()
    {
        auto model = users();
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
    JsonReaderForgotPasswordView* open()
    {
        // 12 + 9 every time.
        auto* view = new JsonReaderForgotPasswordView(root.get(), session(), [](int lo, int hi) {
            return lo == 0 ? 0 : (hi == 20 ? 12 : lo);
        });
        (void)view;
        return root->findChild<JsonReaderForgotPasswordView*>();
    }
    void to_questions(JsonReaderForgotPasswordView* view)
    {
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

TEST_F(ForgotPasswordTest, ARecoveryEndsWithTheNewPasswordAndTheLoginWindow)
{
    login->forgot_password();
    JsonReaderForgotPasswordView* view = root->findChild<JsonReaderForgotPasswordView*>();
    ASSERT_TRUE(view);
    EXPECT_EQ(root->windowTitle(), "Recuperación De Contraseña");
    // 925 x 780, within the screen less 100 pixels.
    const QSize screen = root->screen()->geometry().size();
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
    EXPECT_NE(view->entry_captcha_answer->validator()->validate(typed, pos), QValidator::Acceptable);
    view->entry_captcha_answer->setText(QString::number(view->model->captcha_answer() + 1));
    view->validate_captcha();
    EXPECT_EQ(last_message(), "El captcha ingresado es incorrecto");
    EXPECT_EQ(view->label_captcha_question->text(), QString::fromStdString(view->model->captcha_question()));
    view->entry_captcha_answer->setText(QString::number(view->model->captcha_answer()));
    view->validate_captcha();
    ASSERT_EQ(view->current_screen(), "questions");
    ASSERT_EQ(view->answer_entries.size(), 2u);
    view->answer_entries[0]->setText(" Cajera en la TIENDA ");
    view->answer_entries[1]->setText("República de Chile");
    view->validate_answers();
    ASSERT_EQ(view->current_screen(), "reset");
    EXPECT_EQ(view->label_user->text(), "Usuario: ana");

    view->entry_new_password->setText("Nueva#Clave2026");
    EXPECT_TRUE(view->requirement_labels.at("special_char")->text().startsWith(QString::fromUtf8("\u2705")));
    view->entry_confirm_password->setText("Nueva#Clave2026");
    dialogs.clear();
    view->save_changes();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, "Éxito");
    EXPECT_EQ(dialogs[0].message, "La contraseña ha sido restablecida con éxito.");
    settle();
    EXPECT_FALSE(root->findChild<JsonReaderForgotPasswordView*>());
    EXPECT_EQ(root->windowTitle(), "Inicio de sesión");
    EXPECT_EQ(root->size(), QSize(600, 300));
    EXPECT_TRUE(login->frame->isVisible());
    EXPECT_TRUE(users().authenticate_user("ana", "Nueva#Clave2026").ok);
}

TEST_F(ForgotPasswordTest, WrongAnswerSetsCountAcrossWindowsAndTheFifthLocks)
{
    JsonReaderForgotPasswordView* view = open();
    to_questions(view);
    view->answer_entries[0]->setText("mal");
    view->answer_entries[1]->setText("");
    view->validate_answers();
    EXPECT_EQ(last_message(), "Debes proporcionar respuesta a todas las preguntas de seguridad.");
    EXPECT_EQ(view->answer_entries[0]->text(), "mal");  // not counted, nothing emptied
    for (int i = 1; i <= 3; ++i) {
        view->answer_entries[0]->setText("mal");
        view->answer_entries[1]->setText("mal");
        view->validate_answers();
        EXPECT_EQ(last_message(), QStringLiteral("Respuestas incorrectas. Intentos fallidos: %1/5").arg(i));
        EXPECT_EQ(view->label_attempts->text(), QStringLiteral("Intentos fallidos: %1/5").arg(i));
        EXPECT_TRUE(view->answer_entries[0]->text().isEmpty());
    }
    // Back to the first screen and the same name: the count goes on.
    view->show_screen("username");
    to_questions(view);
    EXPECT_EQ(view->label_attempts->text(), "Intentos fallidos: 3/5");
    for (int i = 4; i <= 5; ++i) {
        view->answer_entries[0]->setText("mal");
        view->answer_entries[1]->setText("mal");
        view->validate_answers();
    }
    EXPECT_EQ(last_message(), "Cuenta bloqueada temporalmente debido a múltiples intentos fallidos. Inténtalo de nuevo "
                              "en 30 minutos.");
    EXPECT_EQ(view->current_screen(), "username");
    EXPECT_TRUE(view->entry_username->text().isEmpty());
    view->entry_username->setText("ana");
    view->validate_username();
    EXPECT_EQ(view->current_screen(), "username");
    EXPECT_TRUE(last_message().contains("30 minutos"));

    // The close box returns to the login window instead of ending the program.
    root->close();
    settle();
    EXPECT_TRUE(root->isVisible());
    EXPECT_FALSE(root->findChild<JsonReaderForgotPasswordView*>());
    EXPECT_TRUE(login->frame->isVisible());
    EXPECT_EQ(root->windowTitle(), "Inicio de sesión");
}
