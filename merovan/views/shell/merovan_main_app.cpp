/*
 * Runs the root window for one signed-in user and gives it back at logout. The constructor works
 * in a fixed order: user id, language and font, menu bar, onboarding controller, business list,
 * because the later steps read what the earlier ones set. Most state that has to be reached from
 * outside hangs on the RootWindowContext, so the methods look up the business list, the login view
 * and the controller there and cope with their absence. logout() undoes the session in the same
 * window through clear_widgets(), rebuilds the login form and finally schedules this object's own
 * deletion.
 */
#include "merovan/views/shell/merovan_main_app.h"

#include <QApplication>
#include <QLineEdit>
#include <QFrame>
#include <QGridLayout>
#include <QLoggingCategory>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>

#include "merovan/controllers/app/onboarding_controller.h"
#include "merovan/models/accounts/json_reader_user_model.h"
#include "merovan/models/catalogue/translations_model.h"
#include "merovan/session.h"
#include "merovan/utils/base/path_hiding_formatter.h"
#include "merovan/utils/platform/env_utils.h"
#include "merovan/views/business/json_reader_user_business_view.h"
#include "merovan/views/auth/json_reader_login_view.h"
#include "merovan/views/shell/merovan_app.h"
#include "merovan/views/widgets/root_window_context.h"
#include "merovan/views/shell/about_of_view.h"
#include "merovan/views/shell/changelog_view.h"
#include "merovan/views/widgets/shell_windows.h"
#include "merovan/views/widgets/accessible_toast.h"

Q_LOGGING_CATEGORY(lcMainApp, "merovan_main_app")

namespace merovan {

namespace {

// The controller keeps a reference to its user model: both live together.
struct OnboardingHolder {
    // Members are built in the order they are declared and destroyed in reverse, so users is
    // complete before the controller receives it and outlives it. Swapping the two declarations
    // would break both ends.
    OnboardingHolder(Session& session, const std::shared_ptr<TranslationsModel>& translations, const Json& record)
        : users(session.model_context(), lookup(translations)),
          controller(session.model_context(), users, lookup(translations), record)
    {
    }
    static TextLookup lookup(const std::shared_ptr<TranslationsModel>& translations)
    {
        // The lambda holds its own share of the catalogue, so the lookup stays valid however long
        // the model or controller keeps it. The text is fetched on each call, not when the lookup
        // is made.
        return [translations](std::string_view key) { return translations->get_translation(key); };
    }
    JsonReaderUserModel users;
    OnboardingController controller;
};

MerovanMainApp::OnboardingFactory& onboarding_factory()
{
    // Built on first use and empty until set_onboarding_factory() fills it. It is returned by
    // reference, so the setter and _init_onboarding_controller() work on the same object.
    static MerovanMainApp::OnboardingFactory factory;
    return factory;
}

std::shared_ptr<OnboardingController> default_onboarding(Session& session,
                                                         const std::shared_ptr<TranslationsModel>& translations,
                                                         const Json& record)
{
    auto holder = std::make_shared<OnboardingHolder>(session, translations, record);
    // The aliasing constructor of shared_ptr: the result points at the controller but shares
    // ownership of the whole holder. The user model therefore lives until the last pointer to the
    // controller is gone.
    return std::shared_ptr<OnboardingController>(holder, &holder->controller);
}

}  // namespace

void MerovanMainApp::set_onboarding_factory(OnboardingFactory factory)
{
    // Takes effect the next time a controller is built; one the root window already holds is left
    // alone. An empty function brings default_onboarding() back.
    onboarding_factory() = std::move(factory);
}

MerovanMainApp::MerovanMainApp(RootWindowContext* root_window, Json user_record, Session& session_ref)
    : QObject(root_window),
      root(root_window),
      translation_model(root_window->translation_model),
      user_data(std::move(user_record)),
      session(session_ref),
      geometry_(&session_ref)
{
    // The session's id wins. Only when it has none is the id looked up from the record's user
    // name, and without a name user_id stays unset.
    user_id = session.user_id();
    if (!user_id) {
        if (const std::string name = JsonUtils::get_string(user_data, "username"); !name.empty())
            user_id = JsonReaderUserModel::user_id_for(name);
    }
    // Language and font come before menu(), which copies the texts and the font into the bar as it
    // builds it. Applied later, they would leave the bar in the previous language and font.
    set_language(root, user_data);
    set_font(user_data);

    // Gives the spare space to the first row and column, so that cell grows with the window.
    root->content_grid()->setRowStretch(0, 1);
    root->content_grid()->setColumnStretch(0, 1);
    menu();
    // The controller exists before the list: loading the list reports onboarding events.
    _init_onboarding_controller(user_data);
    // Captures the root window and the session instead of this object, because the function is
    // stored in the root window and can still be there after a logout has deleted this object.
    root->open_changelog = [root_window, &session_ref](const QString& version, const Json& change_log,
                                                       const QString& release_type) {
        new ChangelogView(root_window, session_ref, root_window->translation_model, version, change_log, release_type);
    };
    root->json_reader_user_business = new JsonReaderUserBusinessView(root, user_data, session);
}

MerovanMainApp::~MerovanMainApp() = default;

std::function<QObject*(const Json&)> MerovanMainApp::opener(RootWindowContext* root_window, Session& session_ref)
{
    // Keeps the session by reference, so the session must outlive the returned function. Each call
    // creates an object parented to the root window; the pointer handed back carries no ownership,
    // and logout() ends the object's life.
    return [root_window, &session_ref](const Json& user_record) -> QObject* {
        return new MerovanMainApp(root_window, user_record, session_ref);
    };
}

void MerovanMainApp::set_language(RootWindowContext* root_window, const Json& user_record)
{
    const std::string language = JsonUtils::get_string(user_record, "language");
    // A record without a language leaves the catalogue in the one already chosen.
    if (!language.empty() && root_window && root_window->translation_model)
        root_window->translation_model->set_language(language);
}

void MerovanMainApp::set_font(Session& session, const Json& user_record)
{
    const Json* font = JsonUtils::find(user_record, "font");
    // Without a usable font object nothing is touched: neither the application font nor the
    // session's.
    if (!font || !font->is_object() || font->empty())
        return;
    const QString family = QString::fromStdString(JsonUtils::get_string(*font, "family"));
    const Json* size_value = JsonUtils::find(*font, "size");
    // Zero means no size given. The size may be a number or a string: 11.7 is cut to 11 and "12"
    // gives 12, while "11.5" is no whole number for toInt() and gives 0, which keeps the present
    // size.
    int size = 0;
    if (size_value && size_value->is_number())
        size = static_cast<int>(size_value->get<double>());
    else if (size_value && size_value->is_string())
        size = QString::fromStdString(size_value->get<std::string>()).toInt();
    // Starts from the current application font, so a record that names only a family keeps the
    // size, and one that names only a size keeps the family.
    QFont base = QApplication::font();
    if (!family.isEmpty())
        base.setFamily(family);
    if (size > 0)
        base.setPointSize(size);
    QApplication::setFont(base);
    // The session receives the record's font object as it came, even where the family or the size
    // in it was not usable above.
    session.set_default_font(*font);
    if (!family.isEmpty())
        session.font_manager().update_base_family(family);
    if (size > 0)
        session.font_manager().update_base_size(size);
}

void MerovanMainApp::menu()
{
    const TranslationsModel& t = *translation_model;
    const QFont body = session.font_manager().get_menu_font();
    auto* bar = new QMenuBar(root);
    bar->setObjectName(QStringLiteral("menu_options"));
    bar->setFont(body);
    // Replaces (and deletes) any earlier bar.
    root->setMenuBar(bar);
    // The bar belongs to the root window. These members are guarded pointers that turn null when
    // the root window destroys it.
    menu_options = bar;

    file_menu = bar->addMenu(t.text("options"));
    file_menu->setObjectName(QStringLiteral("file_menu"));
    file_menu->setFont(body);
    file_menu->setTearOffEnabled(false);
    QAction* user_config = file_menu->addAction(t.text("user_config"));
    user_config->setObjectName(QStringLiteral("user_config"));
    connect(user_config, &QAction::triggered, this, &MerovanMainApp::show_json_reader_register_user);
    file_menu->addSeparator();
    QAction* exit = file_menu->addAction(t.text("exit"));
    exit->setObjectName(QStringLiteral("exit"));
    // Queued: the logout destroys the menu that emits the signal.
    connect(exit, &QAction::triggered, this, &MerovanMainApp::logout, Qt::QueuedConnection);

    help_menu = bar->addMenu(t.text("help"));
    help_menu->setObjectName(QStringLiteral("help_menu"));
    help_menu->setFont(body);
    help_menu->setTearOffEnabled(false);
    QAction* updates = help_menu->addAction(t.text("check_for_updates"));
    updates->setObjectName(QStringLiteral("check_for_updates"));
    connect(updates, &QAction::triggered, this, &MerovanMainApp::check_for_updates);
    help_menu->addSeparator();
    QAction* about = help_menu->addAction(t.text("about_of"));
    about->setObjectName(QStringLiteral("about_of"));
    connect(about, &QAction::triggered, this, &MerovanMainApp::show_about_of);
}

void MerovanMainApp::check_for_updates()
{
    // Does nothing when the root window carries no application object.
    if (MerovanApp* app = root ? root->merovan_app.data() : nullptr)
        app->start_manual_update();
}

void MerovanMainApp::show_about_of()
{
    // The About window keeps this callback, so it holds a guarded pointer: a call after this
    // object has been deleted does nothing.
    QPointer<MerovanMainApp> self(this);
    new AboutOfView(root, session, [self] {
        if (self)
            self->check_for_updates();
    });
}

void MerovanMainApp::show_json_reader_register_user()
{
    // The factory is empty when no profile window has been registered; the menu entry then only
    // leaves a line in the log.
    const auto& factory = ShellWindows::register_user_factory();
    if (!factory) {
        qCInfo(lcMainApp) << "The user profile window is not available";
        return;
    }
    // The factory may return null. A window that was created is handed to the root window, so that
    // clear_widgets() can have it closed at logout.
    if (RegisterUserWindow* window = factory(root, session, this))
        root->track_child_window(window);
}

void MerovanMainApp::_init_onboarding_controller(const Json& user_record)
{
    // Replaces any other user's controller, also when this one cannot be built.
    try {
        const OnboardingFactory& factory = onboarding_factory();
        root->onboarding_controller = factory ? factory(session, translation_model, user_record)
                                              : default_onboarding(session, translation_model, user_record);
    } catch (const std::exception& e) {
        // Guidance is a help, not a condition of the login: the window goes on without it.
        qCCritical(lcMainApp).noquote() << QString::fromStdString(
            PathHidingFormatter::with_trace("Failed to initialise OnboardingController", e));
        // An exception skips the assignment above, so the root window would still hold the
        // previous user's controller without this reset.
        root->onboarding_controller.reset();
    }
    // The search goes by the object name given below. A second shortcut with the same keys would
    // make them ambiguous, and Qt then no longer emits activated for them.
    if (EnvUtils::is_dev_environment() &&
        !root->findChild<QShortcut*>(QString::fromLatin1(DEV_RESET_SHORTCUT_NAME), Qt::FindDirectChildrenOnly)) {
        // Bound once per root window; it acts on whatever controller the root holds.
        auto* shortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+O")), root);
        shortcut->setObjectName(QString::fromLatin1(DEV_RESET_SHORTCUT_NAME));
        // Works from every window of the application, not just while the root window is active.
        shortcut->setContext(Qt::ApplicationShortcut);
        // The connection uses the root window as its context and captures no pointer to this
        // object, which a logout deletes while the root window lives on.
        RootWindowContext* root_window = root;
        Session* session_ptr = &session;
        connect(shortcut, &QShortcut::activated, root,
                [root_window, session_ptr] { _dev_reset_onboarding(root_window, *session_ptr); });
    }
}

void MerovanMainApp::_dev_reset_onboarding(RootWindowContext* root_window, Session& session)
{
    // There is no controller after a failed build; the shortcut is then silent and shows no toast.
    if (!root_window || !root_window->onboarding_controller)
        return;
    root_window->onboarding_controller->dev_reset_all_flags();
    // The flags are already cleared here, so a toast that cannot be shown costs only the message.
    try {
        auto* toast = new AccessibleToast(root_window, session, QStringLiteral("DEV: Onboarding reset"),
                                          QStringLiteral("All onboarding flags have been cleared."),
                                          QStringLiteral("warning"), 4000);
        toast->show_toast();
    } catch (const std::exception& e) {
        qCWarning(lcMainApp).noquote() << QString::fromStdString(
            PathHidingFormatter::with_trace("Failed to display AccessibleToast", e));
    }
}

void MerovanMainApp::clear_widgets()
{
    // Each window stops its workers and releases its stores while its widgets still exist.
    root->close_child_windows();
    // The list closes its own windows while it and its widgets are still there; after the next
    // call it would be too late.
    if (root->json_reader_user_business)
        root->json_reader_user_business->close_windows();
    root->clear_widgets();
    // Tested again because the guarded pointer turns null if the view went away in the calls
    // above. Clearing it makes apply_user_settings() and the other users of the list return early.
    if (root->json_reader_user_business) {
        delete root->json_reader_user_business.data();
        root->json_reader_user_business = nullptr;
    }
}

void MerovanMainApp::logout()
{
    // The session has no user from here on, so the login form is rebuilt without one.
    session.set_user_id(std::nullopt);
    // Leaves a maximised or full-screen state first; the fixed login size set below would not suit
    // it. Hiding the window then keeps the teardown out of sight.
    root->showNormal();
    root->set_resizable(true);
    root->hide();
    clear_widgets();
    root->setWindowTitle(translation_model->text("login"));
    if (JsonReaderLoginView* login = root->json_reader_login_view) {
        login->widgets();
        login->canvas();
    }
    // Lets the events left by the teardown and the rebuilt form run before the window is shown.
    QApplication::processEvents();
    // Sized once shown: a window shown again takes back its last size on some platforms.
    root->show();
    geometry_.set_geometry_position(root, 600, 280);
    // Locked only after the size has been set, and undone by the call near the start of the next
    // logout.
    root->set_resizable(false);
    if (JsonReaderLoginView* login = root->json_reader_login_view; login && login->frame) {
        root->raise_frame(login->frame);
        // The focus the rebuilt form gave the user name while the window was
        // hidden does not hold: a window system that activates the hidden
        // window meanwhile (the closing menu hands it the focus) moves it on
        // to the next field, the password.
        if (login->entry_username)
            login->entry_username->setFocus();
    }
    // Deferred because this slot is still running and has used members up to here. The deletion
    // happens once control is back in the event loop.
    deleteLater();
}

void MerovanMainApp::apply_user_settings(const QString& download_location, const Json& dte_filters,
                                         const Json& dte_processing)
{
    // Without a business list there is nothing to update, and the settings are dropped.
    JsonReaderUserBusinessView* list = root->json_reader_user_business;
    if (!list)
        return;
    list->download_location = download_location;
    // Anything but an object is discarded for an empty one, so the loop has something to write
    // keys into.
    if (!list->dte_filters.is_object())
        list->dte_filters = Json::object();
    // Merges key by key: given keys overwrite and the others stay. Stored {"a": 1, "b": 2} with a
    // given {"b": 3} becomes {"a": 1, "b": 3}.
    for (const auto& [key, value] : dte_filters.items())
        list->dte_filters[key] = value;
    if (!list->dte_processing.is_object())
        list->dte_processing = Json::object();
    for (const auto& [key, value] : dte_processing.items())
        list->dte_processing[key] = value;
}

void MerovanMainApp::replace_dte_filters(const Json& dte_filters)
{
    // Swaps the whole value, so a key missing from the new filters is gone. apply_user_settings()
    // would have kept it.
    if (JsonReaderUserBusinessView* list = root->json_reader_user_business)
        list->dte_filters = dte_filters;
}

void MerovanMainApp::show_business_list()
{
    JsonReaderUserBusinessView* list = root->json_reader_user_business;
    // The title below changes even when there is no list or frame to raise.
    if (list && list->main_frame)
        root->raise_frame(list->main_frame);
    root->setWindowTitle(translation_model->text("title_user_business"));
}

}  // namespace merovan
