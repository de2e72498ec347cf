#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <vector>

#include "merovan/controllers/registration/password_recovery_model.h"
#include "merovan/views/widgets/base_geometry_mixin.h"
#include "merovan/views/widgets/password_field_helpers.h"

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace merovan {

class RootCloseWatch;
class RootWindowContext;
class Session;
class TranslationsModel;

// The password recovery in the root window: the user name, an arithmetic
// question, the security answers and a new password, one screen at a time
// ("username", "captcha", "questions", "reset"). The steps and their rules
// are PasswordRecoveryModel's; this window draws them. It ends by raising
// the login view again. UI thread only.
class JsonReaderForgotPasswordView : public QObject {
    Q_OBJECT
public:
    static constexpr int MAX_ATTEMPTS = PasswordRecoveryModel::MAX_ATTEMPTS;
    static constexpr int LOCK_DURATION_MINUTES = PasswordRecoveryModel::LOCK_DURATION_MINUTES;

    JsonReaderForgotPasswordView(RootWindowContext* root, Session& session,
                                 PasswordRecoveryModel::RandomInt random = {});
    ~JsonReaderForgotPasswordView() override;

    void widgets();
    void canvas();
    void create_username_screen();
    void create_captcha_screen();
    void create_security_questions_screen();
    void create_reset_password_screen();
    // "username", "captcha" (a new question), "questions" (cards rebuilt), "reset".
    void show_screen(const QString& name);
    void generate_captcha_question();
    void load_security_questions();
    void update_attempts_label();
    static bool validate_integer(const QString& text);

    void validate_username();
    void validate_captcha();
    void validate_answers();
    void save_changes();
    void reset_state();
    void exit();

    PasswordValidator::Context get_context_data() const;
    QString current_screen() const { return current_screen_; }

    RootWindowContext* root = nullptr;
    Session& session;
    std::shared_ptr<TranslationsModel> translation_model;
    std::unique_ptr<PasswordRecoveryModel> model;

    QPointer<QFrame> main_frame;
    QPointer<QFrame> frame_username;
    QPointer<QFrame> frame_captcha;
    QPointer<QFrame> frame_security_questions;
    QPointer<QFrame> frame_reset_password;
    QPointer<QLineEdit> entry_username;
    QPointer<QLabel> label_captcha_question;
    QPointer<QLineEdit> entry_captcha_answer;
    QPointer<QLabel> label_attempts;
    QPointer<QWidget> questions_container;
    std::vector<QPointer<QLineEdit>> answer_entries;
    std::vector<QPointer<QLabel>> answer_show_labels;
    QPointer<QLabel> label_user;
    QPointer<QLineEdit> entry_new_password;
    QPointer<QLineEdit> entry_confirm_password;
    QPointer<QLabel> label_show_new_password;
    QPointer<QLabel> label_show_confirm_password;
    PasswordFieldHelpers::RequirementLabels requirement_labels;
    bool new_password_visible = false;
    bool confirm_password_visible = false;
    std::unique_ptr<bool[]> answer_visible;

private:
    void _show_step_error(const PasswordRecoveryModel::Step& step);
    QString tr_key(std::string_view key) const;

    QString current_screen_;
    QPointer<RootCloseWatch> close_watch_;

    // Its size and place, and the questions' scrolling area.
    BaseGeometryMixin geometry_;
};

}  // namespace merovan
