// The user of the sign-up and profile window against the real store, without the window.
#include <gtest/gtest.h>

#include "merovan/controllers/registration/user_registration_presenter.h"
#include "merovan/models/accounts/json_reader_user_model.h"
#include "tests/support/local_store_fixture.h"

using namespace merovan;

namespace {

constexpr const char* PASSWORD = "Kd9#tq2vLm!x";

class UserPresenterTest : public test::LocalStoreTest {
protected:
    UserRegistrationPresenter presenter(std::optional<BigInt> user_id) const
    {
        return UserRegistrationPresenter(context(), text(), std::move(user_id), "/datos/Downloads", "es");
    }
    // A sign-up's form with every page filled.
    static UserForm signed_up_form()
    {
        UserForm form;
        form.username = "ana";
        form.password = form.confirm_password = PASSWORD;
        form.language = "en";
        form.download_location = "/datos/propias/Downloads";
        form.include_unsigned = true;
        form.use_email_date = true;
        form.dte_status_min = "7";
        form.dte_status_max = "9";
        form.names = "Ana";
        form.surnames = "López";
        form.email = "ana@laespiga.example";
        form.location = Json{{"country", "El Salvador"},
                             {"department", "02"},
                             {"municipality", "0201"},
                             {"district", "020101"},
                             {"address", "Calle 5"}};
        form.questions = {{{"¿Cuál fue mi primer trabajo formal?", "cajera en la tienda central"},
                           {"¿Dónde estudié la primaria?", "escuela república de chile"},
                           {"¿Cómo se llamaba mi primer jefe?", "don ernesto martínez"}}};
        form.font_family = "DejaVu Sans";
        form.font_size = 12;
        return form;
    }
};

}  // namespace

TEST_F(UserPresenterTest, AStoredProfileOpensWithItsValuesAndNeverItsAnswers)
{
    UserRegistrationPresenter sign_up = presenter(std::nullopt);
    EXPECT_FALSE(sign_up.profile_mode());
    const UserForm form = signed_up_form();
    ASSERT_FALSE(sign_up.validations_security_questions(form).refusal);
    const Json record = sign_up.create_dict(form, QDateTime::currentDateTimeUtc(), "Sans", 11, Json::object());
    ASSERT_TRUE(sign_up.save(record).is_ok());

    UserRegistrationPresenter profile = presenter(JsonReaderUserModel::user_id_for("ana"));
    ASSERT_TRUE(profile.profile_mode());
    profile.load();
    const UserForm& loaded = profile.values();
    EXPECT_EQ(loaded.username, "ana");
    EXPECT_TRUE(loaded.password.empty());
    EXPECT_EQ(loaded.language, "en");
    EXPECT_EQ(loaded.download_location, "/datos/propias/Downloads");
    EXPECT_TRUE(loaded.include_unsigned);
    EXPECT_FALSE(loaded.include_test_environment);
    EXPECT_TRUE(loaded.use_email_date);
    EXPECT_EQ(loaded.dte_status_min, "7");
    EXPECT_EQ(loaded.dte_status_max, "9");
    EXPECT_EQ(loaded.font_family, "DejaVu Sans");
    EXPECT_EQ(loaded.font_size, 12);
    EXPECT_EQ(loaded.surnames, "López");
    EXPECT_EQ(loaded.questions[1].question, "¿Dónde estudié la primaria?");
    for (const UserForm::Question& question : loaded.questions)
        EXPECT_TRUE(question.answer.empty());
    // The stored location waits for the location page, once.
    const std::optional<Json> location = profile.take_pending_location();
    ASSERT_TRUE(location);
    EXPECT_EQ((*location)["department"], "02");
    EXPECT_FALSE(profile.take_pending_location());

    // Empty answers keep the stored set, until it has to be renewed.
    EXPECT_TRUE(profile.validations_security_questions(loaded).ok());
    profile.renew_answers();
    const auto check = profile.validations_security_questions(profile.values());
    ASSERT_TRUE(check.refusal);
    EXPECT_EQ(check.refusal->key, "all_security_answers_required");
}

TEST_F(UserPresenterTest, MissingMembersOpenOnTheDefaults)
{
    ASSERT_TRUE(JsonReaderUserModel(context(), text())
                    .register_user(Json{{"username", "ana"}, {"password", PASSWORD}})
                    .is_ok());
    UserRegistrationPresenter profile = presenter(JsonReaderUserModel::user_id_for("ana"));
    profile.load();
    const UserForm& loaded = profile.values();
    // No stored language: the interface language in force; no folder: the default one.
    EXPECT_EQ(loaded.language, "es");
    EXPECT_EQ(loaded.download_location, "/datos/Downloads");
    EXPECT_EQ(loaded.dte_status_min, "5");
    EXPECT_EQ(loaded.dte_status_max, "10");
    EXPECT_EQ(loaded.encryption_method, "AES-256-GCM");
    EXPECT_TRUE(loaded.font_family.empty());
    EXPECT_EQ(loaded.font_size, 0);
    EXPECT_EQ(loaded.onboarding_flags, UserRegistrationRules::DEFAULT_ONBOARDING_FLAGS());
    EXPECT_FALSE(loaded.assistant_mode_enabled);
    const std::optional<Json> location = profile.take_pending_location();
    ASSERT_TRUE(location);
    EXPECT_TRUE(location->empty());
}
