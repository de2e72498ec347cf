#pragma once

#include <QFrame>
#include <QPointer>
#include <QString>

#include <memory>

#include "merovan/controllers/registration/user_registration_rules.h"
#include "merovan/models/accounts/password_validator.h"
#include "merovan/views/widgets/password_field_helpers.h"

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;

namespace merovan {

class DelaySpinBox;
class FontManager;
class JsonReaderRegisterBaseView;
class TranslationsModel;

// The account page of the user window, built with the window: the user
// name (read-only in the profile), the password twice with its requirement
// list (sign-up only: the stored password is neither shown nor changed), the
// language, what the downloads include, the status query's pause range and
// the onboarding reminders. The page frame is "account_form".
class AccountSettingsPane : public QFrame {
    Q_OBJECT
public:
    using Mode = UserRegistrationRules::Mode;

    // `initial` gives the pause range the boxes open with. The wizard lends
    // its hint label; the validator must outlive the pane.
    AccountSettingsPane(JsonReaderRegisterBaseView& wizard, FontManager& fonts,
                        std::shared_ptr<TranslationsModel> catalogue, Mode mode, const PasswordValidator& validator,
                        const UserForm& initial, QWidget* parent);

    QString username() const;
    // User name, password and confirmation (sign-up), language, the four
    // check boxes and the pause range, as typed.
    void read_into(UserForm& form) const;
    // The stored values of a profile: the maximum is set before the minimum.
    void show_values(const UserForm& form);
    // Empties the user name and both password fields.
    void clear_credentials();

    // The pause range's boxes keep the minimum at or below the maximum.
    void on_min_change();
    void on_max_change();

private:
    QString _text(const char* key, const char* fallback = "") const;
    QLabel* _label(QGridLayout* grid, const char* key, bool required, int row);
    void _build_credentials(JsonReaderRegisterBaseView& wizard, QGridLayout* grid);
    void _build_password_row(QGridLayout* grid, const char* key, int row, QPointer<QLineEdit>& entry,
                             QPointer<QLabel>& show);
    void _build_language_row(QGridLayout* grid);
    void _build_download_options(QGridLayout* grid, const UserForm& initial);
    void _build_assistant_preferences(QGridLayout* grid);
    void _create_delay_spinboxes(QGridLayout* grid, int row, const UserForm& initial);
    void configure_password_visibility();

    FontManager& fonts_;
    std::shared_ptr<TranslationsModel> catalogue_;
    Mode mode_;
    const PasswordValidator& validator_;
    PasswordFieldHelpers::RequirementLabels requirement_labels_;
    bool password_visible_ = false;
    bool confirm_password_visible_ = false;

    QPointer<QLineEdit> entry_username_;
    QPointer<QLineEdit> entry_password_;
    QPointer<QLineEdit> entry_confirm_password_;
    QPointer<QLabel> label_show_password_;
    QPointer<QLabel> label_show_confirm_password_;
    QPointer<QComboBox> combobox_language_;
    QPointer<QCheckBox> check_test_environment_;
    QPointer<QCheckBox> check_unsigned_;
    QPointer<QCheckBox> check_reception_stamp_;
    QPointer<QCheckBox> check_use_email_date_;
    QPointer<QCheckBox> check_assistant_mode_;
    QPointer<DelaySpinBox> spin_dte_status_min_;
    QPointer<DelaySpinBox> spin_dte_status_max_;
};

}  // namespace merovan
