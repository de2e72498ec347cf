/*
 * Runs the program's start-up: the splash, the boot work on its own thread and the change to the
 * login view. The constructor prepares the root window, the translations, the update controller
 * and the boot sequence in that order, as each needs the one before. start() shows the splash and
 * gives the boot sequence to a worker, and run() then enters the event loop. Workers reach the
 * windows through Bridge, which holds guarded pointers. transition_to_login replaces the splash,
 * whether Bridge asks for it or the splash could not be built.
 */
#include "merovan/views/shell/merovan_app.h"

#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPixmap>
#include <QProgressBar>

#include <mutex>

#include "merovan/models/catalogue/translations_model.h"
#include "merovan/session.h"
#include "merovan/utils/platform/atomic_file.h"
#include "merovan/utils/base/path_hiding_formatter.h"
#include "merovan/utils/base/path_utils.h"
#include "merovan/utils/platform/env_utils.h"
#include "merovan/utils/platform/platform_paths.h"
#include "merovan/views/shell/splash_image_utils.h"
#include "merovan/utils/app/version_file_manager.h"
#include "merovan/utils/base/worker_registry.h"
#include "merovan/views/widgets/icon_utils.h"
#include "merovan/views/auth/json_reader_login_view.h"
#include "merovan/views/shell/merovan_main_app.h"
#include "merovan/views/widgets/message_box_utils.h"
#include "merovan/views/widgets/root_window_context.h"
#include "merovan/views/widgets/theme_manager.h"
#include "merovan/views/widgets/toolkit_translations.h"
#include "merovan/views/widgets/ui_thread.h"
#include "merovan/utils/base/qt_text_utils.h"

namespace merovan {

namespace {

Q_LOGGING_CATEGORY(lc, "merovan_app")

constexpr auto q = &QtTextUtils::from_utf8;

}  // namespace

// The start-up window as the boot thread and the update checks see it:
// every call is posted to the UI thread and finds the windows by guarded
// pointers, so a call that arrives after they closed does nothing.
class MerovanApp::Bridge : public BootHost {
public:
    Bridge(MerovanApp* app, RootWindowContext* root) : app_(app), root_(root) {}

    void show_status(const QString& text) override
    {
        // Copies the guarded pointer into the lambda instead of capturing this, so the posted call
        // does not need the bridge to be alive. The label is checked too, because it goes with the
        // splash while the app lives on.
        UiThread::post([app = app_, text] {
            if (app && app->_bootstrap_status)
                app->_bootstrap_status->setText(text);
        });
    }
    void post_setup_styles() override
    {
        UiThread::post([app = app_] {
            if (app)
                app->setup_styles();
        });
    }
    void post_transition_to_login() override
    {
        UiThread::post([app = app_] {
            if (app)
                app->transition_to_login();
        });
    }
    void post_leave_for_boot_update(bool packaged) override
    {
        UiThread::post([root = root_, packaged] { leave(root, packaged); });
    }
    void show_warning_and_wait(const QString& title, const QString& text, std::stop_token stop) override
    {
        // The lambda returns true only because the call carries a bool; the result is not used.
        UiThread::call_and_wait<bool>(
            nullptr,
            [root = root_, title, text] {
                MessageBoxUtils::show_warning(title, text, root);
                return true;
            },
            true, stop);
    }
    void show_error(const QString& title, const QString& text) override
    {
        UiThread::post([root = root_, title, text] { MessageBoxUtils::show_error(title, text, root); });
    }
    void show_information(const QString& title, const QString& text) override
    {
        UiThread::post([root = root_, title, text] { MessageBoxUtils::show_info(title, text, root); });
    }
    bool ask_question(const QString& title, const QString& text, std::stop_token stop) override
    {
        // An empty result, where no answer came back, is turned into a no by value_or, so the
        // caller gets true only from the dialog itself.
        return UiThread::call_and_wait<bool>(
                   nullptr,
                   [root = root_, title, text] {
                       // Either language's yes counts; the labels are the program's own.
                       return MessageBoxUtils::show_question_dialog(title, text, root);
                   },
                   false, stop)
            .value_or(false);
    }
    void run_on_ui(std::function<void()> fn) override { UiThread::post(std::move(fn)); }
    // Acts at once instead of posting, so it has to be called on the UI thread: leave() handles
    // the root window directly.
    void leave_for_updater() override { leave(root_, PlatformPaths::is_packaged()); }
    std::optional<std::string> catalogue_language() const override
    {
        // Workers may read the language while the UI thread sets it, so both sides take the lock
        // and the reader gets a copy.
        std::lock_guard lock(mutex_);
        return language_;
    }
    // Stores a snapshot that does not follow the translations model. The app sets it again before
    // it launches the updater or starts a manual check.
    void set_language(std::optional<std::string> language)
    {
        std::lock_guard lock(mutex_);
        language_ = std::move(language);
    }

private:
    // A packaged build ends so the updater can replace its files; an
    // unpackaged run only hides, to keep a debugger attached.
    static void leave(const QPointer<RootWindowContext>& root, bool packaged)
    {
        if (!packaged) {
            if (root)
                root->hide();
            return;
        }
        if (root) {
            root->hide();
            root->deleteLater();
        }
        // Called even if the root window is already gone, so a packaged program ends either way.
        QCoreApplication::exit(0);
    }

    QPointer<MerovanApp> app_;
    QPointer<RootWindowContext> root_;
    mutable std::mutex mutex_;
    std::optional<std::string> language_;
};

// Gathers the settings of an ordinary run. The pending update payload is read and stored through
// two functions that look the session up at each call, so the options hold no reference to it.
MerovanApp::Options MerovanApp::Options::defaults()
{
    Options o;
    o.boot = BootSequence::Context::defaults();
    o.updates = UpdateController::Context::defaults(
        DATA_PATH(), {[] { return Session::instance().pending_update_payload(); },
                      [](std::string payload) { Session::instance().set_pending_update_payload(std::move(payload)); }});
    // Only the exact texts "en" and "es" are taken; "ES", "fr" or an unset variable leave the
    // default language of the options in place.
    if (const auto lang = EnvUtils::get_env("MEROVAN_LANG"); lang && (*lang == "en" || *lang == "es"))
        o.language = *lang;
    return o;
}

MerovanApp::MerovanApp() : MerovanApp(Options::defaults()) {}

// The order matters: the theme is applied before the first widget is made, setup_translations
// stores its model on root, and the bridge, updates and boot sequence use that model. An exception
// from setup_translations leaves the constructor, so no app exists without translations.
MerovanApp::MerovanApp(Options options)
    : session(Session::instance()),
      font_manager(session.font_manager()),
      options_(std::move(options)),
      geometry_(&Session::instance())
{
    ThemeManager::apply_theme(*qApp, "litera");
    root = new RootWindowContext();
    root->setAttribute(Qt::WA_QuitOnClose, true);
    // The program ends with its root window.
    connect(root, &QObject::destroyed, qApp, [] { QCoreApplication::quit(); });
    root->setWindowTitle(QStringLiteral("Merovan"));
    root->hide();
    apply_icon_to_window(root, session.ICON_PHOTO_PATH(), session.ICON_PATH());
    safe_close_splash();
    translations_ = setup_translations();

    // Shared because workers keep their own copy, which can outlive the app; the guarded pointers
    // are then null and posted window calls do nothing.
    bridge_ = std::make_shared<Bridge>(this, root);
    bridge_->set_language(translations_->language());
    updates_ = std::make_shared<UpdateController>(options_.updates, translations_);
    BootSequence::Context boot = options_.boot;
    boot.updates = updates_;
    // A prerender step given in the options is kept. The default one reads both paths now and
    // captures them by value, so its worker needs neither the app nor its session member.
    if (!boot.start_splash_prerender) {
        const QString cache = CACHE_DIR();
        const QString icon = session.ICON_PHOTO_PATH();
        boot.start_splash_prerender = [cache, icon] {
            WorkerRegistry::instance().start("splash_prerender", [cache, icon](std::stop_token) {
                SplashImageUtils::ensure_optimized_splash_exists(cache, icon);
            });
        };
    }
    boot_ = std::make_shared<BootSequence>(std::move(boot), translations_);
}

MerovanApp::~MerovanApp()
{
    // The pointer is null if the window went first, for instance through Bridge::leave, and
    // deleting null does nothing.
    delete root.data();
}

// Returns a model whose catalogue is already written, or throws. A failed write raises an
// exception that the catch below logs and passes on, which ends the construction of the app.
std::shared_ptr<TranslationsModel> MerovanApp::setup_translations()
{
    try {
        const bool regenerate = _should_regenerate_translations();
        auto model =
            std::make_shared<TranslationsModel>(options_.language, regenerate, session.get_data_path().toStdString());
        // Without its catalogue every window would show empty labels.
        if (const auto written = model->set_all_translations(); !written)
            throw std::runtime_error("the catalogue " + std::string(TranslationsModel::FILE_NAME) +
                                     " cannot be written: " + written.message());
        // Recorded only after the catalogue is written, so a failed write is not stamped as done.
        if (regenerate)
            _save_translations_version();
        root->translation_model = model;
        // Qt's own texts and the questions' yes and no follow the catalogue's
        // language, now and at every change (the login and the profile set it
        // on the UI thread).
        model->set_language_listener([](const std::string& language) { ToolkitTranslations::apply(language); });
        ToolkitTranslations::apply(model->language());
        MessageBoxUtils::set_catalogue(model);
        return model;
    } catch (const std::exception& e) {
        qCCritical(lc).noquote() << q(PathHidingFormatter::with_trace("Failed to initialize translations model", e));
        throw;
    }
}

bool MerovanApp::_should_regenerate_translations() const
{
    return VersionFileManager::should_regenerate_translations(session.get_data_path(), EnvUtils::is_dev_environment());
}

void MerovanApp::_save_translations_version() const
{
    VersionFileManager::save_translations_version(session.get_data_path(), EnvUtils::is_dev_environment(),
                                                  session.get_base_path());
}

// Changes only the point size and keeps the rest of the application font. The size is 11 if the
// session's default font has none.
void MerovanApp::setup_styles()
{
    QFont font = QApplication::font();
    const int size = session.DEFAULT_FONT.value("size", 11);
    font.setPointSize(size);
    QApplication::setFont(font);
}

// Without a hook in the options there is nothing to run, which counts as success.
Status MerovanApp::setup_encryption_key()
{
    if (options_.boot.setup_encryption_key)
        return options_.boot.setup_encryption_key();
    return Status::success();
}

// Builds the splash on the UI thread. If a step throws, the login view is opened directly instead
// of leaving start-up without a window.
void MerovanApp::build_bootstrapper_ui()
{
    try {
        const bool packaged = PlatformPaths::is_packaged();
        // Set before show(), because Qt hides a window whose flags change. transition_to_login
        // takes these flags off again.
        if (packaged)
            root->setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        geometry_.set_geometry_position(root, Session::SPLASH_WIDTH, Session::SPLASH_HEIGHT);

        _bootstrap_frame = new QFrame();
        _bootstrap_frame->setObjectName(QStringLiteral("bootstrap_frame"));
        _bootstrap_frame->setStyleSheet(
            QStringLiteral("#bootstrap_frame, #bootstrap_frame QLabel { background-color: white; }"));
        _bootstrap_frame->setAttribute(Qt::WA_StyledBackground, true);
        auto* grid = new QGridLayout(_bootstrap_frame);
        grid->setContentsMargins(20, 20, 20, 20);
        grid->setSpacing(0);
        grid->setColumnStretch(0, 1);
        // Rows 0 and 6 stay empty and share the spare height, which keeps the picture, name,
        // status and bar in rows 1 to 4 centred.
        grid->setRowStretch(0, 1);
        grid->setRowStretch(6, 1);

        splash_label = new QLabel(_bootstrap_frame);
        splash_label->setObjectName(QStringLiteral("splash_label"));
        splash_label->setAlignment(Qt::AlignCenter);
        splash_label->setContentsMargins(0, 0, 0, 10);
        // Without a picture the label stays empty and the splash shows just its texts and the bar.
        if (const std::optional<QImage> picture = session.get_splash_photo_image())
            splash_label->setPixmap(QPixmap::fromImage(*picture));
        grid->addWidget(splash_label, 1, 0);

        // The splash is white in every theme, so its texts take the theme's dark colour.
        const QString text_style =
            QStringLiteral("color: %1; background-color: white;").arg(ThemeManager::current_colors().dark.name());
        auto* name = new QLabel(QStringLiteral("Merovan 1.0"), _bootstrap_frame);
        name->setObjectName(QStringLiteral("splash_name"));
        name->setFont(font_manager.get_font("xlarge", "bold"));
        name->setAlignment(Qt::AlignCenter);
        name->setContentsMargins(0, 0, 0, 5);
        name->setStyleSheet(text_style);
        grid->addWidget(name, 2, 0);

        _bootstrap_status = new QLabel(translations_->text("initializing_verification"), _bootstrap_frame);
        _bootstrap_status->setObjectName(QStringLiteral("bootstrap_status"));
        _bootstrap_status->setFont(font_manager.get_font("normal"));
        _bootstrap_status->setAlignment(Qt::AlignCenter);
        _bootstrap_status->setContentsMargins(0, 0, 0, 20);
        _bootstrap_status->setStyleSheet(text_style);
        grid->addWidget(_bootstrap_status, 3, 0);

        auto* bar_box = new QWidget(_bootstrap_frame);
        auto* bar_layout = new QGridLayout(bar_box);
        bar_layout->setContentsMargins(40, 0, 40, 0);
        _bootstrap_bar = new QProgressBar(bar_box);
        _bootstrap_bar->setObjectName(QStringLiteral("bootstrap_bar"));
        _bootstrap_bar->setRange(0, 0);  // indeterminate: the bar keeps moving
        _bootstrap_bar->setTextVisible(false);
        _bootstrap_bar->setMinimumWidth(350);
        ThemeManager::apply_style(_bootstrap_bar, "primary-striped");
        bar_layout->addWidget(_bootstrap_bar, 0, 0);
        grid->addWidget(bar_box, 4, 0);

        root->place_frame(_bootstrap_frame);
        root->show();
    } catch (const std::exception& e) {
        qCCritical(lc).noquote() << q(
            PathHidingFormatter::with_trace("Could not create bootstrapper UI: " + std::string(e.what()), e));
        transition_to_login();
    }
}

void MerovanApp::_update_bootstrap_status(const QString& message, std::chrono::milliseconds pause)
{
    boot_->_update_bootstrap_status(*bridge_, message, pause, {});
}

void MerovanApp::_ensure_optimized_splash_exists()
{
    SplashImageUtils::ensure_optimized_splash_exists(CACHE_DIR(), session.ICON_PHOTO_PATH());
}

// Runs the sequence in the calling thread, whereas start() runs it on a worker.
void MerovanApp::start_boot_sequence(std::stop_token stop)
{
    boot_->run(*bridge_, stop);
}

// Must run on the UI thread, as it deletes and creates widgets. Once root holds a login view,
// further calls return at once, so a repeated request does no harm.
void MerovanApp::transition_to_login()
{
    // When the splash could not be built the login view came first; the boot
    // thread's own hand-over then has nothing left to do.
    if (!root || root->json_reader_login_view)
        return;
    if (_bootstrap_frame) {
        if (_bootstrap_bar)
            _bootstrap_bar->setRange(0, 1);
        // Deleted at once rather than later, so a status message still in the queue finds no label
        // and is dropped.
        delete _bootstrap_frame.data();
    }
    // Only a packaged splash has these flags. Changing them hides the window, so show() has to
    // follow.
    if (root->windowFlags() & (Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint))
        root->setWindowFlags(Qt::Window);
    try {
        root->merovan_app = this;
        root->show();
        // Set before the login view is created, so the way to the main window is in place from the
        // view's first moment.
        root->open_main_window = MerovanMainApp::opener(root, session);
        // If this constructor throws, the pointer stays null, so the check at the top lets a later
        // call try again.
        root->json_reader_login_view = new JsonReaderLoginView(root, session);
    } catch (const std::exception& e) {
        qCCritical(lc).noquote() << q(
            PathHidingFormatter::with_trace("Error transitioning to login: " + std::string(e.what()), e));
        return;
    }
    std::string error;
    // Reached only once the login view exists. A failed write is just logged and the login goes
    // on; if the folder cannot be made, the write is not tried and the logged reason is empty.
    const QString cache = CACHE_DIR();
    if (!QDir().mkpath(cache) ||
        !AtomicFile::write(PathUtils::from_qstring(QDir(cache).filePath(QString::fromUtf8(RENDER_SIGNAL_FILE))), "1",
                           &error))
        qCDebug(lc).noquote() << "Could not emit render signal: " + q(error);
}

// The splash goes up first so that messages from the boot thread have a label to fill. If it
// failed, the boot thread is started all the same.
void MerovanApp::start()
{
    try {
        build_bootstrapper_ui();
        // Captures shared copies of the sequence and the bridge instead of this, so the thread
        // does not depend on the app object's life.
        WorkerRegistry::instance().start(
            "boot", [boot = boot_, bridge = bridge_](std::stop_token stop) { boot->run(*bridge, stop); });
    } catch (const std::exception& e) {
        qCCritical(lc).noquote() << q(PathHidingFormatter::with_trace("Could not start bootstrapper UI/sequence", e));
    }
}

// start() leaves the boot work to its worker, so the event loop is free to handle what that thread
// posts. The result is the exit code, 0 after Bridge::leave or a plain quit.
int MerovanApp::run()
{
    start();
    try {
        return QApplication::exec();
    } catch (const std::exception& e) {
        qCCritical(lc).noquote() << q(PathHidingFormatter::with_trace("Mainloop failed", e));
        throw;
    }
}

// This and the next two methods only forward to the update controller, so version and error-text
// rules are changed there.
bool MerovanApp::_is_remote_version_newer(const std::string& remote, const std::string& local) const
{
    return updates_->_is_remote_version_newer(remote, local);
}

QString MerovanApp::_get_update_error_text(const std::optional<std::string>& key,
                                           const std::optional<std::string>& kind, bool include_kind) const
{
    return updates_->_get_update_error_text(key, kind, include_kind);
}

std::string MerovanApp::_get_local_version() const
{
    return updates_->_get_local_version();
}

// Refreshes the bridge's language first, since the user may have changed it after the app was
// built.
bool MerovanApp::_launch_updater_process(bool manual_update, bool show_dialog_errors)
{
    bridge_->set_language(translations_->language());
    return updates_->_launch_updater_process(manual_update, show_dialog_errors, bridge_.get());
}

// The check runs on a worker that holds shared copies of the controller and the bridge. The
// language is set before the worker starts, so the check sees the current one.
void MerovanApp::start_manual_update()
{
    bridge_->set_language(translations_->language());
    WorkerRegistry::instance().start("manual_update", [updates = updates_, bridge = bridge_](std::stop_token stop) {
        updates->run_manual_update_check(bridge, stop);
    });
}

void safe_close_splash()
{
    // The packaging used here shows no start-up splash of its own.
}

// A missing icon does not stop a dialog: a failure is logged at debug level and goes no further. A
// null dialog is ignored.
void _patched_dialog_build(QWidget* dialog)
{
    if (!dialog)
        return;
    try {
        const Session& session = Session::instance();
        apply_icon_to_window(dialog, session.ICON_PHOTO_PATH(), session.ICON_PATH());
    } catch (const std::exception& e) {
        qCDebug(lc) << "Could not apply the icon to a dialog:" << e.what();
    }
}

}  // namespace merovan
