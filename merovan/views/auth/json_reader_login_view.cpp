/*
 * Builds the sign-in form inside the root window and turns what is typed there into a login, a
 * sign-up or a password recovery. The constructor titles the window, builds the widgets, sets the
 * grid weights, and then sizes and raises the window. login() hands the typed pair to the
 * installed authenticator, or to the local user store when none is installed, and on success asks
 * the root window to open the main window. Keys in the user name and releases on the
 * forgotten-password label arrive through eventFilter(). The authenticator is shared by the whole
 * process and guarded by a mutex.
 */
#include "merovan/views/auth/json_reader_login_view.h"

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <mutex>

#include "merovan/models/accounts/json_reader_user_model.h"
#include "merovan/models/catalogue/translations_model.h"
#include "merovan/session.h"
#include "merovan/views/auth/json_reader_forgot_password_view.h"
#include "merovan/views/auth/json_reader_register_user_view.h"
#include "merovan/views/widgets/message_box_utils.h"
#include "merovan/views/widgets/root_window_context.h"
#include "merovan/views/widgets/theme_manager.h"
#include "merovan/views/widgets/password_field_helpers.h"

namespace merovan {

namespace {

// One authenticator for the process, read and replaced only with the mutex held.
struct AuthState {
    std::mutex mutex;
    JsonReaderLoginView::Authenticator authenticator;
};

AuthState& auth_state()
{
    // Made on first use, so it does not depend on the order in which other statics are set up; the
    // language makes this first construction thread-safe.
    static AuthState s;
    return s;
}

// The local user store: the check sets the session's user on success.
LoginResult user_store_check(Session& session, const TranslationsModel& translations, std::string_view username,
                             std::string_view password)
{
    // The lambda keeps a plain pointer to the catalogue. That holds because the user model using
    // it is a local that ends before the caller's reference does.
    const TranslationsModel* catalogue = &translations;
    JsonReaderUserModel users(session.model_context(),
                              [catalogue](std::string_view key) { return catalogue->get_translation(key); });
    AuthenticationResult result = users.authenticate_user(username, password);
    return LoginResult{result.ok, std::move(result.message), std::move(result.record)};
}

}  // namespace

void JsonReaderLoginView::set_authenticator(Authenticator authenticator)
{
    std::lock_guard lock(auth_state().mutex);
    // An empty function brings back the user store's check, since authenticator() falls back to
    // it.
    auth_state().authenticator = std::move(authenticator);
}

JsonReaderLoginView::Authenticator JsonReaderLoginView::authenticator()
{
    std::lock_guard lock(auth_state().mutex);
    // Returns a copy taken under the lock. The check itself then runs unlocked, so replacing the
    // authenticator meanwhile neither waits for a slow login nor changes one already running.
    return auth_state().authenticator ? auth_state().authenticator : Authenticator(&user_store_check);
}

// root_window becomes the QObject parent, so the view goes with it, and it is dereferenced in the
// initialiser list, so it must not be null.
JsonReaderLoginView::JsonReaderLoginView(RootWindowContext* root_window, Session& session_ref)
    : QObject(root_window),
      root(root_window),
      session(session_ref),
      translation_model(root_window->translation_model),
      geometry_(&session_ref)
{
    root->setWindowTitle(translation_model->text("title_login"));
    widgets();
    canvas();
    geometry_.set_geometry_position(root, 600, 280);
    BaseGeometryMixin::show_on_top(root);
    root->set_resizable(false);
}

JsonReaderLoginView::~JsonReaderLoginView() = default;

// The user name row is built before the password row, which copies its label width, and the focus
// is set last, when the entry is already in the window.
void JsonReaderLoginView::widgets()
{
    FontManager& fonts = session.font_manager();
    password_visible = false;

    frame = new QFrame();
    frame->setObjectName(QStringLiteral("login_frame"));
    auto* grid = new QGridLayout(frame);
    grid->setContentsMargins(20, 20, 20, 20);
    grid->setSpacing(0);

    _build_username_row(grid, fonts);
    _build_password_row(grid, fonts);
    _build_buttons(grid);

    root->place_frame(frame);
    entry_username->setFocus();
}

// Row 0: user name.
void JsonReaderLoginView::_build_username_row(QGridLayout* grid, FontManager& fonts)
{
    const TranslationsModel& t = *translation_model;
    frame_username = new QFrame(frame);
    auto* user_grid = new QGridLayout(frame_username);
    user_grid->setContentsMargins(0, 0, 0, 10);
    user_grid->setHorizontalSpacing(10);
    label_username = new QLabel(t.text("username"), frame_username);
    label_username->setFont(fonts.get_body_font());
    // Ten average characters of the label's own font, so it is computed after setFont: at 7 pixels
    // a character it is 70. canvas() also keeps the column at 90 or more.
    label_username->setMinimumWidth(label_username->fontMetrics().averageCharWidth() * 10);
    entry_username = new QLineEdit(frame_username);
    entry_username->setObjectName(QStringLiteral("entry_username"));
    entry_username->setFont(fonts.get_body_font());
    // Lets eventFilter() turn Return, Enter and Down into a move to the password; no login starts
    // from this entry.
    entry_username->installEventFilter(this);
    user_grid->addWidget(label_username, 0, 0, Qt::AlignLeft);
    user_grid->addWidget(entry_username, 0, 1);
    grid->addWidget(frame_username, 0, 0);
}

// Row 1: password, hold-to-show label, forgotten-password link.
void JsonReaderLoginView::_build_password_row(QGridLayout* grid, FontManager& fonts)
{
    const TranslationsModel& t = *translation_model;
    frame_password = new QFrame(frame);
    auto* pass_grid = new QGridLayout(frame_password);
    pass_grid->setContentsMargins(0, 0, 0, 6);
    pass_grid->setHorizontalSpacing(10);
    label_password = new QLabel(t.text("password"), frame_password);
    label_password->setFont(fonts.get_body_font());
    // The two rows are separate grids, so nothing but equal label widths makes the two entries
    // start at the same place.
    label_password->setMinimumWidth(label_username->minimumWidth());
    entry_password = new QLineEdit(frame_password);
    entry_password->setObjectName(QStringLiteral("entry_password"));
    entry_password->setFont(fonts.get_body_font());
    entry_password->setEchoMode(QLineEdit::Password);
    // Qt style sheets take the mask character as its Unicode number.
    entry_password->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
    connect(entry_password, &QLineEdit::returnPressed, this, &JsonReaderLoginView::login);
    label_show_password = new QLabel(t.text("show"), frame_password);
    label_show_password->setObjectName(QStringLiteral("label_show_password"));
    label_show_password->setFont(fonts.get_font("small", "bold"));
    label_show_password->setAlignment(Qt::AlignCenter);
    // The helper gets the address of this view's flag and a raw pointer to the catalogue that
    // translation_model keeps alive; both must last as long as the label can be pressed.
    PasswordFieldHelpers::bind_hold_to_show(entry_password, label_show_password, &password_visible,
                                            translation_model.get());
    label_forgot_password = new QLabel(t.text("forgot_password"), frame_password);
    label_forgot_password->setObjectName(QStringLiteral("label_forgot_password"));
    label_forgot_password->setFont(fonts.get_link_font());
    label_forgot_password->setCursor(Qt::PointingHandCursor);
    ThemeManager::apply_style(label_forgot_password, "primary");
    // A QLabel has no clicked signal, so the release of the mouse is caught in eventFilter().
    label_forgot_password->installEventFilter(this);
    pass_grid->addWidget(label_password, 0, 0, Qt::AlignLeft);
    pass_grid->addWidget(entry_password, 0, 1);
    pass_grid->addWidget(label_show_password, 0, 2);
    pass_grid->addWidget(label_forgot_password, 1, 1, Qt::AlignLeft);
    pass_grid->setRowMinimumHeight(1, 4);
    grid->addWidget(frame_password, 1, 0);
}

// Rows 2 and 3: the buttons, as wide as the frame.
void JsonReaderLoginView::_build_buttons(QGridLayout* grid)
{
    const TranslationsModel& t = *translation_model;
    button_login = new QPushButton(t.text("login"), frame);
    button_login->setObjectName(QStringLiteral("button_login"));
    button_login->setCursor(Qt::PointingHandCursor);
    ThemeManager::apply_style(button_login, "primary");
    connect(button_login, &QPushButton::clicked, this, &JsonReaderLoginView::login);
    button_signin = new QPushButton(t.text("signin"), frame);
    button_signin->setObjectName(QStringLiteral("button_signin"));
    button_signin->setCursor(Qt::PointingHandCursor);
    ThemeManager::apply_style(button_signin, "secondary-outline");
    connect(button_signin, &QPushButton::clicked, this, &JsonReaderLoginView::signin);
    // This extra box gives the login button its 16 pixels above and 6 below; the sign-up button
    // sits directly in the form's grid.
    auto* login_box = new QWidget(frame);
    auto* login_layout = new QGridLayout(login_box);
    login_layout->setContentsMargins(0, 16, 0, 6);
    login_layout->addWidget(button_login, 0, 0);
    grid->addWidget(login_box, 2, 0);
    grid->addWidget(button_signin, 3, 0);
    // Done after the styles are applied, because they change the size hint: a hint of 30 gives a
    // minimum height of 38.
    for (QPushButton* button : {button_login.data(), button_signin.data()})
        button->setMinimumHeight(button->sizeHint().height() + 8);
}

void JsonReaderLoginView::canvas()
{
    root->content_grid()->setRowStretch(0, 1);
    root->content_grid()->setColumnStretch(0, 1);
    if (auto* grid = frame ? qobject_cast<QGridLayout*>(frame->layout()) : nullptr) {
        grid->setColumnStretch(0, 1);
        for (int row = 0; row < 4; ++row)
            grid->setRowStretch(row, 0);
        // Row 4 holds no widget. It takes all spare height, so rows 0 to 3 stay packed at the top.
        grid->setRowStretch(4, 1);
    }
    // The same column settings in both rows keep the entries aligned, and the entry column takes
    // the spare width.
    for (QFrame* row : {frame_username.data(), frame_password.data()}) {
        if (auto* grid = row ? qobject_cast<QGridLayout*>(row->layout()) : nullptr) {
            grid->setColumnMinimumWidth(0, 90);
            grid->setColumnStretch(1, 1);
        }
    }
    if (auto* grid = frame_password ? qobject_cast<QGridLayout*>(frame_password->layout()) : nullptr)
        grid->setColumnMinimumWidth(2, 60);
}

bool JsonReaderLoginView::eventFilter(QObject* watched, QEvent* event)
{
    // The event type first: a watched widget being destroyed still sends
    // events, and comparing it with a QPointer of its class then is undefined.
    if (event->type() == QEvent::KeyPress && watched == entry_username) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Qt reports the main Return key and the keypad Enter as different keys. Returning true
        // below keeps the key from the line edit.
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Down) {
            _on_username_navigate();
            return true;
        }
    }
    if (event->type() == QEvent::MouseButtonRelease && watched == label_forgot_password) {
        forgot_password();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void JsonReaderLoginView::_on_username_navigate()
{
    if (entry_password)
        entry_password->setFocus();
}

void JsonReaderLoginView::login()
{
    if (!entry_username || !entry_password)
        return;
    const std::string username = entry_username->text().toStdString();
    const std::string password = entry_password->text().toStdString();
    // With either field blank nothing happens and no message is shown. The text is not trimmed, so
    // a single space counts as typed.
    if (username.empty() || password.empty())
        return;
    // The two strings are locals that outlive the call, as the string views passed here require.
    const LoginResult result = authenticator()(session, *translation_model, username, password);
    if (!result.ok) {
        // The fields keep their text after a refusal, so the user can correct it and try again.
        MessageBoxUtils::show_error(QStringLiteral("Error"), QString::fromStdString(result.message), root);
        return;
    }
    // Cleared before the main window opens, so the password does not stay in the field behind it.
    entry_username->clear();
    entry_password->clear();
    // open_main_window may be unset, and then a good login only clears the fields. A success
    // without a record passes an empty object.
    if (root->open_main_window)
        main_app_ = root->open_main_window(result.user_record.value_or(Json::object()));
}

QObject* JsonReaderLoginView::main_app() const
{
    // Null before the first login, and again once the main window is destroyed, because main_app_
    // is a QPointer.
    return main_app_.data();
}

void JsonReaderLoginView::signin()
{
    // The sign-up draws into the root window and raises the login frame when it ends.
    root->hide();
    new JsonReaderRegisterUserView(root, session, nullptr);
}

void JsonReaderLoginView::forgot_password()
{
    // The root window is hidden while the recovery sets up its screens in it; the recovery raises
    // the login view again when it ends.
    root->hide();
    new JsonReaderForgotPasswordView(root, session);
}

}  // namespace merovan
