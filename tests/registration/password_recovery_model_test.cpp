// The recovery steps against the real user store.
#include <gtest/gtest.h>

#include <deque>

#include "merovan/controllers/registration/password_recovery_model.h"
#include "merovan/models/accounts/json_reader_user_model.h"
#include "merovan/utils/store/enhanced_document_store.h"
#include "tests/support/local_store_fixture.h"

using namespace merovan;
using Screen = PasswordRecoveryModel::Screen;

namespace {

class RecoveryTest : public test::LocalStoreTest {
protected:
    void SetUp() override
    {
        LocalStoreTest::SetUp();
        JsonReaderUserModel users(context(), text());
        ASSERT_TRUE(users
                        .register_user(Json{{"username", "ana"},
                                            {"password", "Vieja#Clave2024"},
                                            {"security",
                                             {{"questions", Json::array({{{"question", "¿Primer trabajo?"},
                                                                          {"answer", "cajera en la tienda"}},
                                                                         {{"question", "¿Escuela?"},
                                                                          {"answer", "república de chile"}}})}}}})
                        .is_ok());
        ASSERT_TRUE(users.register_user(Json{{"username", "sin_preguntas"}, {"password", "x"}}).is_ok());
    }
    // The captcha asks 7 - 7 unless the test queues its draws.
    PasswordRecoveryModel model()
    {
        return PasswordRecoveryModel(context(), text(), [this](int lo, int hi) {
            if (draws.empty())
                return lo == 0 ? 1 : (hi == 20 ? 7 : lo);
            const int value = draws.front();
            draws.pop_front();
            return value;
        });
    }
    void pass_to_questions(PasswordRecoveryModel& m, const std::string& name = "ana")
    {
        ASSERT_EQ(m.validate_username(name).screen, Screen::Captcha);
        ASSERT_EQ(m.validate_captcha(std::to_string(m.captcha_answer())).screen, Screen::Questions);
    }
    std::deque<int> draws;
};

}  // namespace

TEST_F(RecoveryTest, TheCaptchaNeverGoesNegativeAndAWrongAnswerRedraws)
{
    draws = {3, 14, 1};  // 3 - 14 becomes 14 - 3
    auto m = model();
    EXPECT_EQ(m.captcha_question(), "¿Cuánto es 14 - 3?");
    EXPECT_EQ(m.captcha_answer(), 11);
    draws = {2, 5, 2};
    ASSERT_EQ(m.validate_username("ana").screen, Screen::Captcha);
    EXPECT_EQ(m.captcha_question(), "¿Cuánto es 2 × 5?");
    draws = {1, 1, 0};
    const auto wrong = m.validate_captcha("11");
    EXPECT_EQ(wrong.screen, Screen::Captcha);
    EXPECT_EQ(*wrong.error, "El captcha ingresado es incorrecto");
    EXPECT_EQ(m.captcha_question(), "¿Cuánto es 1 + 1?");
    EXPECT_EQ(m.validate_captcha(" 2 ").screen, Screen::Questions);
    EXPECT_EQ(m.validate_captcha("").error, "El captcha ingresado es incorrecto");
    for (const char* text : {"", "12", "-3"})
        EXPECT_TRUE(PasswordRecoveryModel::validate_integer(text)) << text;
    for (const char* text : {"1a", "x", "-", "1.5"})
        EXPECT_FALSE(PasswordRecoveryModel::validate_integer(text)) << text;
}

TEST_F(RecoveryTest, TheUserNameIsTrimmedAndMustHaveQuestions)
{
    auto m = model();
    EXPECT_EQ(*m.validate_username("  ").error, "Se requiere nombre de usuario");
    EXPECT_EQ(*m.validate_username("nadie").error, "Usuario no encontrado");
    EXPECT_EQ(*m.validate_username("sin_preguntas").error, "Este usuario no tiene preguntas de seguridad configuradas");
    EXPECT_TRUE(m.validate_username("  ana ").ok());
    EXPECT_EQ(m.current_username(), "ana");
    EXPECT_EQ(m.questions(), (std::vector<std::string>{"¿Primer trabajo?", "¿Escuela?"}));
    // Steps cannot be skipped.
    auto fresh = model();
    EXPECT_EQ(fresh.validate_answers({"cajera en la tienda", "república de chile"}).screen, Screen::Username);
    EXPECT_EQ(fresh.save_changes("Nueva#Clave2026", "Nueva#Clave2026").screen, Screen::Username);
}

// A user store that cannot be read, or a record stored as a plain text, is
// told as such, naming the file: not as a user that does not exist.
TEST_F(RecoveryTest, ADamagedStoreIsNamedNotAnUnknownUser)
{
    const auto file = data_path() / "users.json";
    const std::string good = test::read_file(file);
    Json doc = read_json(file);
    doc["_default"][JsonReaderUserModel::user_id_for("ana").to_string()] = "ana";
    for (const std::string& bytes : {good.substr(0, good.size() / 2), JsonUtils::dump(doc, JsonUtils::Form::Store)}) {
        test::write_file(file, bytes);
        EnhancedDocumentStore::clear_cache();
        auto m = model();
        const auto step = m.validate_username("ana");
        EXPECT_EQ(step.screen, Screen::Username);
        ASSERT_TRUE(step.error);
        EXPECT_NE(step.error->find(file.string()), std::string::npos) << *step.error;
        EXPECT_NE(*step.error, "Usuario no encontrado");
    }
}

TEST_F(RecoveryTest, RightAnswersMatchIgnoringCaseAndBlanksAndThePasswordIsReset)
{
    auto m = model();
    pass_to_questions(m);
    EXPECT_EQ(*m.validate_answers({"x", " "}).error,
              "Debes proporcionar respuesta a todas las preguntas de seguridad.");
    EXPECT_EQ(m.failed_attempts(), 0);  // an empty answer is not counted
    EXPECT_EQ(m.validate_answers({"  Cajera en la TIENDA ", "República de Chile"}).screen, Screen::Reset);
    EXPECT_EQ(m.user_line(), "Usuario: ana");

    EXPECT_EQ(*m.save_changes("Nueva#Clave2026", "Nueva#Clave2027").error, "Las contraseñas no coinciden");
    // The policy holds for the stored text: blanks are not stored.
    EXPECT_EQ(*m.save_changes("Nu# Cl 2026ab", "Nu# Cl 2026ab").error,
              "Contraseña inválida. Asegúrese de que cumpla con los criterios requeridos.");
    EXPECT_TRUE(m.save_changes("Ana#Clave20266", "Ana#Clave20266").error);  // holds the user name
    EXPECT_TRUE(m.save_changes("MEROVAN#Clave1", "MEROVAN#Clave1").error);
    const auto saved = m.save_changes("Nueva#Clave2026", "Nueva#Clave2026");
    EXPECT_EQ(saved.screen, Screen::Login);
    EXPECT_EQ(*saved.success, "La contraseña ha sido restablecida con éxito.");
    EXPECT_FALSE(m.current_username());

    JsonReaderUserModel users(context(), text());
    EXPECT_TRUE(users.authenticate_user("ana", "Nueva#Clave2026").ok);
    EXPECT_FALSE(users.authenticate_user("ana", "Vieja#Clave2024").ok);
}

TEST_F(RecoveryTest, WrongAnswerSetsAreCountedInTheRecordAndTheFifthLocks)
{
    auto m = model();
    pass_to_questions(m);
    for (int i = 1; i <= 2; ++i) {
        const auto step = m.validate_answers({"mal", "mal"});
        EXPECT_EQ(*step.error, "Respuestas incorrectas. Intentos fallidos: " + std::to_string(i) + "/5");
        EXPECT_EQ(step.screen, Screen::Questions);
    }
    // Naming the user again, even in a new window, does not reset the count.
    auto again = model();
    pass_to_questions(again, " ana ");
    EXPECT_EQ(again.failed_attempts(), 2);
    EXPECT_EQ(again.attempts_text(), "Intentos fallidos: 2/5");
    EXPECT_EQ(*again.validate_answers({"mal", "mal"}).error, "Respuestas incorrectas. Intentos fallidos: 3/5");
    EXPECT_EQ(*again.validate_answers({"mal", "mal"}).error, "Respuestas incorrectas. Intentos fallidos: 4/5");
    const auto locked = again.validate_answers({"mal", "mal"});
    EXPECT_EQ(locked.screen, Screen::Username);
    EXPECT_TRUE(locked.bell);
    EXPECT_EQ(*locked.error, "Cuenta bloqueada temporalmente debido a múltiples intentos fallidos. Inténtalo de "
                             "nuevo en 30 minutos.");
    EXPECT_FALSE(again.current_username());
    const auto refused = model().validate_username("ana");
    EXPECT_EQ(refused.screen, Screen::Username);
    EXPECT_NE(refused.error->find("30 minutos"), std::string::npos);

    // After the lock the count starts again; a right set clears it too.
    JsonReaderUserModel users(context(), text());
    ASSERT_TRUE(users.unlock_account("ana"));
    auto after = model();
    pass_to_questions(after);
    EXPECT_EQ(after.failed_attempts(), 0);
    EXPECT_TRUE(after.validate_answers({"mal", "mal"}).error);
    EXPECT_EQ(after.validate_answers({"cajera en la tienda", "república de chile"}).screen, Screen::Reset);
    EXPECT_EQ(users.recovery_failures("ana"), 0);
    // The login does not consult the lock.
    EXPECT_TRUE(users.authenticate_user("ana", "Vieja#Clave2024").ok);
}
