#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "merovan/controllers/app/onboarding_controller.h"
#include "merovan/models/accounts/json_reader_user_model.h"
#include "tests/support/local_store_fixture.h"

using namespace merovan;

namespace {

// Records the toasts a view was asked to show.
class RecordingView : public OnboardingToastView {
public:
    void show_accessible_toast(const AccessibleToastRequest& toast) override
    {
        if (fail)
            throw std::runtime_error("no window");
        toasts.push_back(toast);
    }
    std::vector<AccessibleToastRequest> toasts;
    bool fail = false;
};

class OnboardingTest : public test::LocalStoreTest {
protected:
    void SetUp() override
    {
        test::LocalStoreTest::SetUp();
        users_.emplace(context(), text());
        Json record = {{"username", "ana"},
                       {"password", "Clave Segura 2024"},
                       {"language", "es"},
                       {"security", {{"encryption_method", "AES-256-GCM"}}}};
        ASSERT_TRUE(users_->register_user(record).is_ok());
        user_id_ = JsonReaderUserModel::user_id_for("ana");
        sign_in(user_id_);
        // As after a login: the model's user is the session's.
        users_.emplace(context(), text());
    }
    OnboardingController controller(std::optional<Json> initial = std::nullopt)
    {
        return OnboardingController(context(), *users_, text(), std::move(initial));
    }
    Json stored_flags() { return users_->get_user(user_id_)["onboarding"]; }

    std::optional<JsonReaderUserModel> users_;
    BigInt user_id_;
    RecordingView view;
};

}  // namespace

TEST_F(OnboardingTest, ARecordWithoutFlagsStartsWithAllSixOff)
{
    auto onboarding = controller();
    ASSERT_EQ(onboarding.flags().size(), 6u);
    for (const auto& [name, value] : onboarding.flags().items())
        EXPECT_EQ(value, false) << name;
    EXPECT_FALSE(onboarding.assistant_enabled());
    EXPECT_FALSE(onboarding.get_flag("no_such_flag"));
}

TEST_F(OnboardingTest, WithTheAssistantOffEachHintShowsOnceAndTheFlagIsStored)
{
    auto onboarding = controller();
    onboarding.register_event("download_complete", &view);
    onboarding.register_event("download_complete", &view);
    ASSERT_EQ(view.toasts.size(), 1u);
    const AccessibleToastRequest& toast = view.toasts[0];
    EXPECT_EQ(toast.title, "📥 ¡Descarga completada!");
    EXPECT_EQ(toast.message,
              "Tus DTEs están listos en tu equipo. El siguiente paso es hacer clic en 'Sincronizar' "
              "para clasificarlos automáticamente.");
    EXPECT_EQ(toast.style, "success");
    EXPECT_EQ(toast.action_key, "synchronize");
    EXPECT_FALSE(toast.secondary_action_key);
    EXPECT_TRUE(onboarding.get_flag("has_downloaded"));
    EXPECT_EQ(stored_flags()["has_downloaded"], true);
    // A new login reads them back.
    EXPECT_TRUE(controller().get_flag("has_downloaded"));
}

TEST_F(OnboardingTest, WithTheAssistantOnEveryLocalImportShowsItsHintWithBothButtons)
{
    auto onboarding = controller();
    onboarding.set_assistant_mode_enabled(true);
    EXPECT_EQ(stored_flags()["assistant_mode_enabled"], true);
    onboarding.register_event("local_insert", &view);
    onboarding.register_event("local_insert", &view);
    ASSERT_EQ(view.toasts.size(), 2u);
    for (const AccessibleToastRequest& toast : view.toasts) {
        EXPECT_EQ(toast.style, "info");
        EXPECT_NE(toast.message.find("'Consultar MH (Todos)'"), std::string::npos);
        EXPECT_NE(toast.message.find("'Consultar DTE'"), std::string::npos);
        EXPECT_EQ(toast.secondary_action_key, "check_dte_mh_status");
        EXPECT_EQ(toast.secondary_action_label, "Consultar DTE");
    }
}

TEST_F(OnboardingTest, SynchronisationSuggestsAStatusCheckUntilOneWasDone)
{
    {
        auto onboarding = controller();
        onboarding.register_event("sync_complete", &view);
        ASSERT_EQ(view.toasts.size(), 1u);
        EXPECT_EQ(view.toasts[0].title, "💡 Sugerencia del Asistente");
        EXPECT_EQ(view.toasts[0].style, "info");
        EXPECT_NE(view.toasts[0].message.find("'Consultar DTE'"), std::string::npos);
    }
    view.toasts.clear();
    auto onboarding = controller();
    onboarding.set_assistant_mode_enabled(true);
    onboarding.register_event("mh_check_complete", &view);
    onboarding.register_event("sync_complete", &view);
    ASSERT_EQ(view.toasts.size(), 2u);
    EXPECT_EQ(view.toasts[0].title, "✅ ¡Validación completa!");
    EXPECT_NE(view.toasts[0].message.find("'Generar'"), std::string::npos);
    EXPECT_EQ(view.toasts[1].title, "🔄 ¡Sincronización exitosa!");
    EXPECT_EQ(view.toasts[1].style, "success");
}

TEST_F(OnboardingTest, EventsWithoutToastOrUnknownChangeOnlyTheirFlag)
{
    auto onboarding = controller();
    onboarding.register_event("business_created", &view);
    EXPECT_TRUE(onboarding.get_flag("has_created_business"));
    const Json before = onboarding.flags();
    onboarding.register_event("something_else", &view);
    EXPECT_EQ(onboarding.flags(), before);
    EXPECT_TRUE(view.toasts.empty());
}

TEST_F(OnboardingTest, ResetShowsTheHintsAgain)
{
    auto onboarding = controller();
    onboarding.register_event("download_complete", &view);
    onboarding.dev_reset_all_flags();
    EXPECT_EQ(stored_flags()["has_downloaded"], false);
    onboarding.register_event("download_complete", &view);
    EXPECT_EQ(view.toasts.size(), 2u);
}

TEST_F(OnboardingTest, TheLoginRecordIsReadOnceAndFailuresStayInside)
{
    Json login_record = {{"onboarding", {{"has_synced", true}, {"assistant_mode_enabled", true}, {"extra", 1}}}};
    auto onboarding = controller(login_record);
    EXPECT_TRUE(onboarding.get_flag("has_synced"));
    EXPECT_TRUE(onboarding.assistant_enabled());
    EXPECT_FALSE(onboarding.flags().contains("extra"));

    // A view that cannot show the toast: logged and swallowed.
    view.fail = true;
    onboarding.register_event("download_complete", &view);
    EXPECT_TRUE(onboarding.get_flag("has_downloaded"));

    // Nobody signed in: nothing is stored, the flags in memory stay.
    sign_in(std::nullopt);
    onboarding.register_event("local_insert", nullptr);
    EXPECT_TRUE(onboarding.get_flag("has_inserted_local"));
    sign_in(user_id_);
    EXPECT_EQ(stored_flags()["has_inserted_local"], false);
}

TEST_F(OnboardingTest, ATemplateThatDoesNotFormatIsShownAsItIs)
{
    TextLookup lookup = [](std::string_view key) -> std::string {
        if (key == "toast_download_success_msg")
            return "Pulse '{action_button}' o {missing}";
        if (key == "synchronize")
            return "Sincronizar";
        return {};  // missing texts: the key itself
    };
    OnboardingController onboarding(context(), *users_, lookup);
    onboarding.register_event("download_complete", &view);
    ASSERT_EQ(view.toasts.size(), 1u);
    EXPECT_EQ(view.toasts[0].message, "Pulse '{action_button}' o {missing}");
    EXPECT_EQ(view.toasts[0].title, "toast_download_success_title");
}
