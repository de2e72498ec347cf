#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

#include "merovan/utils/base/big_int.h"
#include "merovan/utils/base/json_utils.h"
#include "merovan/views/widgets/base_geometry_mixin.h"
#include "merovan/views/widgets/main_window_host.h"

class QMenu;
class QMenuBar;

namespace merovan {

class JsonReaderUserBusinessView;
class OnboardingController;
class RootWindowContext;
class Session;
class TranslationsModel;

// The main window of a signed-in user, from the login until the logout. It
// owns no window: it takes over the root window (where the login view was
// drawn), applies the user's language and font, puts the menu bar on it,
// creates the user's onboarding controller and builds the business list.
// Logging out closes every window opened for the user, tears this down and
// rebuilds the login view in the same root window. UI thread only.
class MerovanMainApp : public QObject, public MainWindowHost {
    Q_OBJECT
public:
    static constexpr const char* DEV_RESET_SHORTCUT_NAME = "dev_reset_onboarding_shortcut";

    MerovanMainApp(RootWindowContext* root, Json user_record, Session& session);
    ~MerovanMainApp() override;

    // The root window's open_main_window: a main window over the root for
    // the signed-in user's record.
    static std::function<QObject*(const Json& user_record)> opener(RootWindowContext* root, Session& session);

    void menu();
    // Starts the manual update check of the start-up object, when the root window carries one.
    void check_for_updates();
    void show_about_of();
    // The user profile window (drawn over the business list), when it is installed.
    void show_json_reader_register_user();
    // Closes every window opened for the user through its own close routine,
    // then destroys every widget of the root window (menu bar included) and
    // drops the business list.
    void clear_widgets();
    // Back to the login view in the same root window; this object goes away afterwards.
    void logout() override;

    // The record's language, when it names one, becomes the catalogue's.
    static void set_language(RootWindowContext* root, const Json& user_record);
    // The record's font, when it names one, becomes the default font of every
    // widget, the session's DEFAULT_FONT and the base of its FontManager.
    static void set_font(Session& session, const Json& user_record);
    void set_font(const Json& user_record) override { set_font(session, user_record); }
    void apply_user_settings(const QString& download_location, const Json& dte_filters,
                             const Json& dte_processing) override;
    void replace_dte_filters(const Json& dte_filters) override;
    void show_business_list() override;
    // The user's onboarding controller becomes the root window's; a failure
    // to build it is logged and the main window goes on without guidance.
    void _init_onboarding_controller(const Json& user_record);
    // What builds that controller (with the user model it reads); nothing
    // restores the program's own. A seam, so tests can make it fail.
    using OnboardingFactory = std::function<std::shared_ptr<OnboardingController>(
        Session& session, const std::shared_ptr<TranslationsModel>& translations, const Json& user_record)>;
    static void set_onboarding_factory(OnboardingFactory factory);
    // Development: clears the onboarding flags of the root window's controller and says so.
    static void _dev_reset_onboarding(RootWindowContext* root, Session& session);

    RootWindowContext* root = nullptr;
    std::shared_ptr<TranslationsModel> translation_model;
    std::optional<BigInt> user_id;
    Json user_data;
    Session& session;

    QPointer<QMenuBar> menu_options;
    QPointer<QMenu> file_menu;
    QPointer<QMenu> help_menu;

private:
    // Its size and place (and the window icon).
    BaseGeometryMixin geometry_;
};

}  // namespace merovan
