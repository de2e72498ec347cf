#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "merovan/utils/base/json_utils.h"
#include "merovan/views/widgets/base_geometry_mixin.h"

class QFrame;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace merovan {

class FontManager;
class RootWindowContext;
class Session;
class TranslationsModel;

// The answer of the user store to a login.
struct [[nodiscard]] LoginResult {
    bool ok = false;
    std::string message;              // shown in the error box when not ok
    std::optional<Json> user_record;  // on success
};

// The sign-in screen in the root window: user name, password (shown only
// while its label is held), the forgotten-password link, log in and sign up.
// A successful login hands the root window to the main window.
class JsonReaderLoginView : public QObject {
    Q_OBJECT
public:
    // Checks a user name and a password exactly as typed; on success the
    // session's user is set.
    using Authenticator = std::function<LoginResult(Session& session, const TranslationsModel& translations,
                                                    std::string_view username, std::string_view password)>;
    // The user store's check (the local users); tests may install their own.
    static void set_authenticator(Authenticator authenticator);
    static Authenticator authenticator();

    JsonReaderLoginView(RootWindowContext* root, Session& session);
    ~JsonReaderLoginView() override;

    // Builds the login frame anew in the root window's content cell, focus in the user name.
    void widgets();
    // The grid weights of the root window and of the form.
    void canvas();
    void login();
    void signin();
    void forgot_password();

    RootWindowContext* root = nullptr;
    Session& session;
    std::shared_ptr<TranslationsModel> translation_model;

    QPointer<QFrame> frame;
    QPointer<QFrame> frame_username;
    QPointer<QFrame> frame_password;
    QPointer<QLabel> label_username;
    QPointer<QLabel> label_password;
    QPointer<QLineEdit> entry_username;
    QPointer<QLineEdit> entry_password;
    QPointer<QLabel> label_show_password;
    QPointer<QLabel> label_forgot_password;
    QPointer<QPushButton> button_login;
    QPointer<QPushButton> button_signin;
    bool password_visible = false;

    // The main window of the signed-in user (root->open_main_window), while one is open.
    QObject* main_app() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _build_username_row(QGridLayout* grid, FontManager& fonts);
    void _build_password_row(QGridLayout* grid, FontManager& fonts);
    void _build_buttons(QGridLayout* grid);
    void _on_username_navigate();
    QPointer<QObject> main_app_;

    // Its size and place (and the window icon).
    BaseGeometryMixin geometry_;
};

}  // namespace merovan
