#pragma once

#include <QFont>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "merovan/controllers/registration/user_registration_rules.h"
#include "merovan/models/accounts/password_validator.h"
#include "merovan/utils/base/big_int.h"
#include "merovan/utils/base/json_utils.h"
#include "merovan/views/auth/json_reader_register_base_view.h"
#include "merovan/views/auth/root_close_watch.h"
#include "merovan/views/widgets/password_field_helpers.h"
#include "merovan/views/widgets/register_user_window.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace merovan {

class DelaySpinBox;
class FontManager;

class JsonReaderUserModel;
class MainWindowHost;
class RootWindowContext;
class Session;

// The window in which a person creates a local user (sign-up: nobody signed
// in, opened from the login view) or changes the signed-in user's settings
// (profile: opened from the main window's menu). It draws into the root
// window over what it showed and gives it back when it ends. Pages, in the
// navigator's order: account, security questions, download settings,
// personal data, location, font. Only the account page is built with the
// window; the others on their first visit. UI thread only.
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
    Mode mode() const { return mode_; }
    bool profile_mode() const { return mode_ == Mode::Profile; }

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
    // What the forms hold now (built pages from their widgets, the others from
    // the values they will be built with).
    UserForm form_values() const;
    PasswordValidator::Context get_context_data() const;

    void browse_download_location();
    void open_font_dialog();
    void apply_font_settings();
    void on_min_change();
    void on_max_change();
    void _on_question_selected(int index);

    // The default download folder: "Downloads" beside the data folder.
    static QString default_download_location();

    RootWindowContext* root_context = nullptr;
    MainWindowHost* main_app = nullptr;
    std::optional<BigInt> user_id;
    std::unique_ptr<JsonReaderUserModel> json_reader_user_model;
    PasswordValidator password_validator;
    PasswordFieldHelpers::RequirementLabels requirement_labels;
    QStringList predefined_questions;
    QString custom_question_option;
    QStringList question_examples;
    bool password_visible = false;
    bool confirm_password_visible = false;
    std::array<bool, 3> answer_visible{false, false, false};

    // The account page.
    QPointer<QFrame> account_form;
    QPointer<QLineEdit> entry_username;
    QPointer<QLineEdit> entry_password;
    QPointer<QLineEdit> entry_confirm_password;
    QPointer<QLabel> label_show_password;
    QPointer<QLabel> label_show_confirm_password;
    QPointer<QComboBox> combobox_language;
    QPointer<QCheckBox> check_test_environment;
    QPointer<QCheckBox> check_unsigned;
    QPointer<QCheckBox> check_reception_stamp;
    QPointer<QCheckBox> check_use_email_date;
    QPointer<QCheckBox> check_assistant_mode;
    QPointer<DelaySpinBox> spin_dte_status_min;
    QPointer<DelaySpinBox> spin_dte_status_max;
    // The security questions page.
    QPointer<QFrame> security_questions_form;
    std::array<QPointer<QWidget>, 3> question_fields;  // a QComboBox (sign-up 1 and 2) or a QLineEdit
    std::array<QPointer<QComboBox>, 3> question_comboboxes;
    std::array<QPointer<QLineEdit>, 3> answer_entries;
    std::array<QPointer<QLabel>, 3> answer_show_labels;
    // The download page.
    QPointer<QFrame> download_settings_form;
    QPointer<QLineEdit> entry_download_location;
    QPointer<QCheckBox> check_export_decrypted;
    // The personal data page.
    Form personal_data_form;
    // The font page.
    QPointer<QFrame> font_settings_form;
    QPointer<QPushButton> button_font;
    // The stored location, waiting for the location page (profile).
    std::optional<Json> pending_location_data;

protected:
    void _place_main_frame(QFrame* frame) override;
    void on_close() override;

private:
    void _build_account_page();
    void _build_account_credentials(QGridLayout* grid, FontManager& fonts);
    void _build_language_row(QGridLayout* grid, FontManager& fonts);
    void _build_download_options(QGridLayout* grid, FontManager& fonts);
    void _build_assistant_preferences(QGridLayout* grid, FontManager& fonts);
    QGroupBox* _build_question_card(int i, QWidget* inner, FontManager& fonts);
    void _create_delay_spinboxes(QWidget* parent, int row);
    void configure_password_visibility();
    QString _question_text(int index) const;
    void _set_question_text(int index, const QString& text);
    void _show_refusal(const FormRefusal& refusal);
    void _exit(bool after_save);

    Mode mode_ = Mode::SignUp;
    // The values of pages not built yet (and what load_data read).
    UserForm values_;
    Json stored_record_ = Json::object();
    QPointer<RootCloseWatch> root_close_watch_;
};

}  // namespace merovan
