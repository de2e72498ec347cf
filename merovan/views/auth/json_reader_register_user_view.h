#pragma once

#include <QFont>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "merovan/controllers/registration/user_registration_presenter.h"
#include "merovan/controllers/registration/user_registration_rules.h"
#include "merovan/models/accounts/password_validator.h"
#include "merovan/utils/base/json_utils.h"
#include "merovan/views/auth/json_reader_register_base_view.h"
#include "merovan/views/auth/root_close_watch.h"
#include "merovan/views/auth/security_questions_pane.h"
#include "merovan/views/widgets/password_field_helpers.h"
#include "merovan/views/widgets/register_user_window.h"

class QFrame;

namespace merovan {

class AccountSettingsPane;
class DownloadSettingsPane;
class FontSettingsPane;
class MainWindowHost;
class PersonalDataPane;
class RootWindowContext;
class Session;

// The window in which a person creates a local user (sign-up: nobody signed
// in, opened from the login view) or changes the signed-in user's settings
// (profile: opened from the main window's menu). It draws into the root
// window over what it showed and gives it back when it ends. Pages, in the
// navigator's order: account, security questions, download settings,
// personal data, location, font. Only the account page is built with the
// window; the others on their first visit. UI thread only.
//
// The window walks its pages (one pane each: AccountSettingsPane,
// SecurityQuestionsPane, DownloadSettingsPane, PersonalDataPane, the
// wizard's location form, FontSettingsPane), runs the checks between them
// and hands the root window back; the user, its store, the stored record
// and the values of pages not built yet are UserRegistrationPresenter's.
class JsonReaderRegisterUserView : public RegisterUserWindow, public JsonReaderRegisterBaseView {
    Q_OBJECT
public:
    using Mode = UserRegistrationRules::Mode;

    // Test seams: the folder chooser and the font chooser (nothing: cancelled).
    using FolderChooser = std::function<std::optional<QString>(QWidget* parent, const QString& start_folder)>;
    using FontChooser = std::function<std::optional<QFont>(QWidget* parent, const QFont& initial, const QString& title)>;
    static void set_folder_chooser(FolderChooser chooser);
    static void set_font_chooser(FontChooser chooser);

    static const Json& DEFAULT_ONBOARDING_FLAGS() { return UserRegistrationRules::DEFAULT_ONBOARDING_FLAGS(); }

    // Without a signed-in user: sign-up; with one: that user's profile.
    JsonReaderRegisterUserView(RootWindowContext* root, Session& session, MainWindowHost* main_app = nullptr);
    ~JsonReaderRegisterUserView() override;

    void widgets() override;
    Mode mode() const { return presenter_.mode(); }
    bool profile_mode() const { return presenter_.profile_mode(); }

    // --- the static password helpers the sign-in windows share
    static PasswordFieldHelpers::RequirementLabels setup_password_validations(const PasswordValidator& validator,
                                                                             QWidget* frame)
    {
        return PasswordFieldHelpers::setup_password_validations(validator, frame);
    }

    // --- pages
    void set_account_form();
    void set_security_questions_form();
    void set_download_settings_form();
    void set_personal_data_form();
    void set_location_form() override;
    void set_font_settings_form();
    void hide_all_forms() override;
    void _ensure_security_questions_form_created();
    void _ensure_download_settings_form_created();
    void _ensure_personal_data_form_created();
    void _ensure_location_form_created();
    void _ensure_font_settings_form_created();

    // --- checks (each shows its own message)
    bool validations_account();
    bool validations_security_questions();
    bool validations_personal_data();
    bool validation_download_location();
    bool validate_save() override;

    // --- data
    void load_data() override;
    Json create_dict();
    void register_() override;
    void exit() override;
    void language_changed();
    void clear_fields() override;
    PasswordValidator::Context get_context_data() const;

    void browse_download_location();
    void open_font_dialog();
    void apply_font_settings();
    // The pause range's boxes (the account page's).
    void on_min_change();
    void on_max_change();
    // The question lists' choices (the security questions page's).
    void _on_question_selected(int index);

    // The default download folder: "Downloads" beside the data folder.
    static QString default_download_location();

protected:
    void _place_main_frame(QFrame* frame) override;
    void on_close() override;

private:
    // What the forms hold now (built pages from their widgets, the others
    // from the values they will be built with).
    UserForm form_values() const;
    void _show_refusal(const FormRefusal& refusal);
    void _exit(bool after_save);

    RootWindowContext* root_context_ = nullptr;
    MainWindowHost* main_app_ = nullptr;
    PasswordValidator password_validator_;
    UserRegistrationPresenter presenter_;
    SecurityQuestionTexts question_texts_;
    QPointer<RootCloseWatch> root_close_watch_;

    QPointer<AccountSettingsPane> account_pane_;
    QPointer<SecurityQuestionsPane> security_questions_pane_;
    QPointer<DownloadSettingsPane> download_settings_pane_;
    QPointer<PersonalDataPane> personal_data_pane_;
    QPointer<FontSettingsPane> font_settings_pane_;
};

}  // namespace merovan
