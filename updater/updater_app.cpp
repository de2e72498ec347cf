/*
 * Builds the updater's window and runs the update procedure beside it on a detached worker thread.
 * The worker's view calls go through Proxy, which queues each one to the UI thread, where an apply
 * method changes the widgets. The terminal state starts empty and becomes "done" or "error"; it
 * decides which later state calls still count. A final state may install a button action, and a
 * restart of the main program reports back through restart_finished, which either closes the
 * window or offers another try. Core is shared with the threads, so the procedure and what it
 * refers to live as long as one of them runs.
 */
#include "updater_app.h"

#include "merovan_launcher.h"
#include "updater_constants.h"
#include "updater_log.h"
#include "updater_texts.h"
#include "updater_theme.h"

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

#include <thread>

namespace updater {

// What the worker thread shares with the window: it outlives the window, so
// a worker still running when the window is gone touches nothing freed.
struct UpdaterApp::Core {
    // The order matters: members are destroyed from last to first, and the procedure holds
    // references to the paths, the view and the installer, so it has to go before them.
    UpdaterPaths paths;
    std::shared_ptr<ProcessControl> processes;
    std::unique_ptr<UpdaterView> view;
    std::unique_ptr<Installer> installer;
    std::unique_ptr<UpdateProcedure> procedure;
};

// The window as the worker sees it: every call is posted to the UI thread
// and does nothing once the window is gone.
class UpdaterApp::Proxy : public UpdaterView {
public:
    Proxy(UpdaterApp* app, std::string lang) : app_(app), lang_(std::move(lang)) {}

    // Answered on the calling thread without posting, since it reads only the proxy's own copy of
    // the language.
    QString t(const std::string& key) const override { return UpdaterTexts::t(lang_, key); }
    void update_ui_text(const QString& text) override
    {
        post([text](UpdaterApp& app) { app.apply_text(text); });
    }
    void update_download_progress(int percent, std::uint64_t bytes, std::uint64_t expected) override
    {
        post([=](UpdaterApp& app) { app.apply_progress(percent, bytes, expected); });
    }
    void show_installing_look() override
    {
        post([](UpdaterApp& app) { app.apply_installing_look(); });
    }
    void show_error_state(const QString& message, bool over_final_handoff) override
    {
        post([=](UpdaterApp& app) { app.apply_error_state(message, over_final_handoff); });
    }
    std::shared_future<void> show_done_state(const QString& message, bool final_handoff) override
    {
        // Held by shared_ptr because the queued callable and this function both need it, and a
        // promise cannot be copied.
        auto applied = std::make_shared<std::promise<void>>();
        std::shared_future<void> future = applied->get_future().share();
        post(
            [=](UpdaterApp& app) {
                // An exception caught here neither reaches Qt's event loop nor skips the set_value
                // in post, so a worker waiting on the future is released even when the done look
                // could not be applied.
                try {
                    app.apply_done_state(message, final_handoff);
                } catch (const std::exception& e) {
                    qCWarning(lcUpdater).noquote() << "Could not apply done state UI: " + QString::fromUtf8(e.what());
                }
            },
            applied);
        return future;
    }
    void close_window() override
    {
        post([](UpdaterApp& app) { app.close_and_destroy(); });
    }
    std::shared_future<void> destroy_window() override
    {
        // The future becomes ready once the window is hidden and its deletion is queued, which is
        // before the destructor runs. It also becomes ready when the window was already gone.
        auto gone = std::make_shared<std::promise<void>>();
        std::shared_future<void> future = gone->get_future().share();
        post([](UpdaterApp& app) { app.close_and_destroy(); }, gone);
        return future;
    }

private:
    // Runs fn on the UI thread if the window still exists by then, and fulfils done in either
    // case. The pointer is tested inside the queued call, on the thread that deletes the window,
    // so the window cannot vanish between the test and the use.
    void post(std::function<void(UpdaterApp&)> fn, std::shared_ptr<std::promise<void>> done = nullptr)
    {
        QPointer<UpdaterApp> app = app_;
        auto* target = QCoreApplication::instance();
        // Without an application object there is no event loop to post to; the promise is
        // fulfilled at once so that no caller waits on it.
        if (!target) {
            if (done)
                done->set_value();
            return;
        }
        // The receiver is the application and not the window: Qt discards calls queued for a
        // destroyed receiver, and done would then stay unfulfilled.
        QMetaObject::invokeMethod(
            target,
            [app, fn = std::move(fn), done] {
                if (app)
                    fn(*app);
                if (done)
                    done->set_value();
            },
            Qt::QueuedConnection);
    }

    QPointer<UpdaterApp> app_;
    std::string lang_;
};

namespace {

// Only the exact text "en" selects English; a missing value, "EN" or "en_US" all give "es".
std::string language_of(const std::optional<QString>& received)
{
    return received && *received == QLatin1String("en") ? "en" : "es";
}

}  // namespace

// The three public constants are declared before options_, so they are read from the argument
// before it is moved away. The language and the session come after it and therefore read options_.
// A parent pid of 0 means that no main program is waiting to be restarted.
UpdaterApp::UpdaterApp(Options options)
    : QWidget(nullptr),
      is_manual_update(options.is_manual_update),
      is_standalone(options.parent_pid == 0),
      parent_pid(options.parent_pid),
      options_(std::move(options)),
      lang_(language_of(options_.received_language)),
      session_(options_.paths, options_.packaged_resources)
{
    core_ = std::make_shared<Core>();
    core_->paths = options_.paths;
    core_->processes = options_.processes
                           ? options_.processes
                           : std::make_shared<SystemProcessControl>(options_.paths.main_executable());
    // The view has to exist before the installer and the procedure, which both receive a reference
    // to it.
    core_->view = std::make_unique<Proxy>(this, lang_);
    core_->installer = std::make_unique<Installer>(
        core_->paths, *core_->view, options_.starter,
        MerovanLauncher::restart_environment(options_.environment, options_.received_language),
        options_.install_timings);
    UpdateProcedure::Settings settings;
    settings.parent_pid = options_.parent_pid;
    settings.payload = options_.payload;
    settings.download = options_.download;
    settings.timings = options_.procedure_timings;
    core_->procedure =
        std::make_unique<UpdateProcedure>(core_->paths, *core_->view, core_->processes, *core_->installer, settings);

    // The widgets are created before the worker starts, so a posted call finds the labels and the
    // bar in place.
    build();

    // Fulfilled when the procedure returns, or right away when no worker is wanted, so
    // wait_for_worker works in both cases.
    auto finished = std::make_shared<std::promise<void>>();
    worker_done_ = finished->get_future().share();
    if (!options_.start_worker) {
        finished->set_value();
        return;
    }
    qCInfo(lcUpdater) << "Updater UI initialized. Starting update thread.";
    // The thread captures the core and the promise but not the window, because it is detached and
    // may run on after the window is destroyed.
    std::thread([core = core_, finished] {
        core->procedure->process_update();
        finished->set_value();
    }).detach();
}

UpdaterApp::~UpdaterApp() = default;

QString UpdaterApp::t(const std::string& key) const
{
    return UpdaterTexts::t(lang_, key);
}

UpdaterView& UpdaterApp::view()
{
    return *core_->view;
}

// Blocks the calling thread. When that is the UI thread, the view calls the worker posts meanwhile
// stay queued until this returns.
bool UpdaterApp::wait_for_worker(std::chrono::milliseconds limit)
{
    return worker_done_.wait_for(limit) == std::future_status::ready;
}

void UpdaterApp::build()
{
    // Without a frame the window has no title bar to drag, which is why eventFilter moves it by
    // the content area and the logo.
    if (!options_.paths.IS_DEV_ENV)
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setWindowTitle(QStringLiteral("Merovan Updater"));
    // Closing merely hides the window; the object is deleted through close_and_destroy.
    setAttribute(Qt::WA_DeleteOnClose, false);
    set_geometry_position(this, Session::SPLASH_WIDTH, Session::SPLASH_HEIGHT);
    apply_icon_to_window(this, session_.ICON_PHOTO_PATH(), session_.ICON_PATH());
    // The application is the context object, so the connection does not depend on the window that
    // is being destroyed.
    if (options_.quit_on_destroy)
        connect(this, &QObject::destroyed, qApp, [] { QCoreApplication::quit(); });

    auto* outer = new QGridLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    content_frame_ = new QFrame(this);
    content_frame_->setObjectName(QStringLiteral("content_frame"));
    content_frame_->setCursor(Qt::SizeAllCursor);
    content_frame_->installEventFilter(this);
    outer->addWidget(content_frame_, 0, 0);

    auto* grid = new QGridLayout(content_frame_);
    grid->setContentsMargins(20, 20, 20, 20);
    grid->setSpacing(0);
    grid->setColumnStretch(0, 1);
    // Rows 0 and 7 share the spare height, which keeps the content between them vertically
    // centred. Row 6 stays free for the button row that add_button inserts.
    grid->setRowStretch(0, 1);
    grid->setRowStretch(7, 1);

    FontManager& fonts = session_.font_manager();
    splash_label = new QLabel(content_frame_);
    splash_label->setObjectName(QStringLiteral("splash_label"));
    splash_label->setAlignment(Qt::AlignCenter);
    splash_label->setContentsMargins(0, 0, 0, 10);
    splash_label->setCursor(Qt::SizeAllCursor);
    splash_label->installEventFilter(this);
    if (const std::optional<QImage> picture = session_.get_splash_photo_image())
        splash_label->setPixmap(QPixmap::fromImage(*picture));
    grid->addWidget(splash_label, 1, 0);

    auto* title = new QLabel(t("title"), content_frame_);
    title->setObjectName(QStringLiteral("title_label"));
    title->setAlignment(Qt::AlignCenter);
    title->setContentsMargins(0, 0, 0, 5);
    title->setStyleSheet(QStringLiteral("color: #343a40;"));
    title->setFont(fonts.get_font("xlarge", "bold"));
    grid->addWidget(title, 2, 0);

    status_label = new QLabel(t("connecting"), content_frame_);
    status_label->setObjectName(QStringLiteral("status_label"));
    status_label->setAlignment(Qt::AlignCenter);
    status_label->setWordWrap(true);
    // The fixed width makes the wrapping predictable, so fit_status can work out the height from
    // it.
    status_label->setFixedWidth(400);
    status_label->setContentsMargins(0, 0, 0, 10);
    status_label->setFont(fonts.get_font("normal"));
    grid->addWidget(status_label, 3, 0, Qt::AlignHCenter);

    percent_label = new QLabel(QStringLiteral("0%"), content_frame_);
    percent_label->setObjectName(QStringLiteral("percent_label"));
    percent_label->setAlignment(Qt::AlignCenter);
    percent_label->setContentsMargins(0, 0, 0, 5);
    percent_label->setFont(fonts.get_font("normal", "bold"));
    grid->addWidget(percent_label, 4, 0);

    // The extra box exists to inset the bar by 40 pixels on both sides without narrowing the other
    // rows.
    auto* bar_box = new QWidget(content_frame_);
    auto* bar_layout = new QGridLayout(bar_box);
    bar_layout->setContentsMargins(40, 0, 40, 0);
    progress_bar = new QProgressBar(bar_box);
    progress_bar->setObjectName(QStringLiteral("progress_bar"));
    progress_bar->setOrientation(Qt::Horizontal);
    progress_bar->setTextVisible(false);
    progress_bar->setRange(0, 100);
    progress_bar->setValue(0);
    progress_bar->setProperty("bar", "success");
    bar_layout->addWidget(progress_bar, 0, 0);
    grid->addWidget(bar_box, 5, 0);
}

void UpdaterApp::set_label(QLabel* label, const QString& text, const char* colour, const std::string& size, bool bold)
{
    // A null colour clears the label's own style sheet, so the label falls back to the inherited
    // colour.
    label->setText(text);
    // A style sheet set later would take the font back to the inherited one.
    label->setStyleSheet(colour ? QStringLiteral("color: %1;").arg(QLatin1String(colour)) : QString());
    label->setFont(session_.font_manager().get_font(size, bold ? "bold" : "normal"));
    // Measured last, because both the text and the font change the height that a wrapped status
    // line needs.
    if (label == status_label)
        fit_status();
}

void UpdaterApp::set_bar(const char* tone, bool moving, int value)
{
    // Style sheet rules that select on a dynamic property are not evaluated again when it changes;
    // unpolish followed by polish makes the new tone visible.
    progress_bar->setProperty("bar", tone);
    progress_bar->style()->unpolish(progress_bar);
    progress_bar->style()->polish(progress_bar);
    if (moving) {
        // A range of 0 to 0 is Qt's busy indicator, so value is ignored in this case. The other
        // branch has to restore 0 to 100 to end that look.
        progress_bar->setRange(0, 0);
    } else {
        progress_bar->setRange(0, 100);
        progress_bar->setValue(value);
    }
}

QPushButton* UpdaterApp::add_button(const QString& text, const char* tone)
{
    auto* button = new QPushButton(text, content_frame_);
    button->setProperty("tone", tone);
    button->setCursor(Qt::PointingHandCursor);
    auto* grid = static_cast<QGridLayout*>(content_frame_->layout());
    // The button gets a row widget of its own, which becomes its parent. Other methods rely on
    // this: deleting the row deletes the button, and restart_finished adds its close button to the
    // same row layout.
    auto* row = new QWidget(content_frame_);
    auto* row_layout = new QHBoxLayout(row);
    row_layout->setContentsMargins(0, 10, 0, 0);
    row_layout->addStretch(1);
    row_layout->addWidget(button);
    row_layout->addStretch(1);
    grid->addWidget(row, 6, 0);
    // Children created after their parent became visible stay hidden until they are shown
    // explicitly.
    button->show();
    row->show();
    button->setFocus();
    return button;
}

void UpdaterApp::update_ui_text(const QString& text)
{
    core_->view->update_ui_text(text);
}

void UpdaterApp::update_download_progress(int percent, std::uint64_t bytes, std::uint64_t expected)
{
    core_->view->update_download_progress(percent, bytes, expected);
}

void UpdaterApp::show_error_state(const QString& message)
{
    // Callers from outside pass false, so their error cannot replace a done state, not even one
    // shown for a final handoff.
    core_->view->show_error_state(message, false);
}

std::shared_future<void> UpdaterApp::show_done_state(const QString& message, bool final_handoff)
{
    return core_->view->show_done_state(message, final_handoff);
}

void UpdaterApp::apply_text(const QString& text)
{
    status_label->setText(text);
    fit_status();
}

void UpdaterApp::fit_status()
{
    // A wrapped line needs its height reserved, or the grid squeezes it once a button row appears.
    status_label->setMinimumHeight(status_label->heightForWidth(status_label->width()));
}

// The percentage is shown as given and not derived from the byte counts. An expected size of 0
// means unknown, and the status text is then left alone.
void UpdaterApp::apply_progress(int percent, std::uint64_t bytes, std::uint64_t expected)
{
    progress_bar->setValue(percent);
    percent_label->setText(QString::number(percent) + QStringLiteral("%"));
    if (expected == 0)
        return;
    // Counts in units of 1024 * 1024 bytes with one decimal: 5242880 of 20971520 bytes reads "5.0
    // MB / 20.0 MB".
    const auto mb = [](std::uint64_t n) { return QString::number(static_cast<double>(n) / 1048576.0, 'f', 1); };
    status_label->setText(t("downloading") + QStringLiteral(" (") + mb(bytes) + QStringLiteral(" MB / ") +
                          mb(expected) + QStringLiteral(" MB)"));
    fit_status();
}

void UpdaterApp::apply_installing_look()
{
    status_label->setText(t("installing"));
    fit_status();
    // The percentage line carries a word during this phase, as the busy bar has no value to show.
    set_label(percent_label, t("extracting"), "#adb5bd", "medium", true);
    set_bar("info", true, 0);
}

void UpdaterApp::apply_error_state(const QString& message, bool over_final_handoff)
{
    // A done state normally wins over a later error. The one exception needs both conditions: the
    // caller asks for it, and the done state shown was a final handoff. A second error passes this
    // test and replaces the first message.
    if (_terminal_ui_state == "done" && !(over_final_handoff && final_handoff_shown_))
        return;
    _terminal_ui_state = "error";
    set_bar("danger", false, 100);
    set_label(status_label, message, UpdaterTheme::DANGER, "normal", false);
    set_label(percent_label, t("error"), UpdaterTheme::DANGER, "medium", true);
    // A manual update gets no button here; the window closes by itself. With this as the timer's
    // context, the callback is dropped if the window is destroyed earlier.
    if (is_manual_update) {
        QTimer::singleShot(options_.manual_error_close, this, [this] { close_and_destroy(); });
        return;
    }
    // A repeated error keeps the existing button, so no second row lands in the same grid cell.
    if (btn_continue)
        return;
    btn_continue = add_button(t("close_btn_err"), "danger");
    // With a parent program, leaving the error state starts the main program again, although the
    // button carries the close text.
    button_action_ = [this] {
        if (is_standalone)
            close_and_destroy();
        else
            launch_merovan();
    };
    // Connected to activate_button and not to the action itself, so restart_finished can swap the
    // action without reconnecting.
    connect(btn_continue, &QPushButton::clicked, this, [this] { activate_button(); });
}

void UpdaterApp::apply_done_state(const QString& message, bool final_handoff)
{
    // Whichever final state came first stays, so a done call after an error or an earlier done
    // changes nothing.
    if (!_terminal_ui_state.empty())
        return;
    _terminal_ui_state = "done";
    set_bar("success", false, 100);
    set_label(status_label, message, UpdaterTheme::SUCCESS, "normal", true);
    set_label(percent_label, QStringLiteral("100%"), UpdaterTheme::SUCCESS, "medium", true);
    if (final_handoff) {
        // The swap script starts the main program.
        final_handoff_shown_ = true;
        if (btn_continue) {
            btn_continue->parentWidget()->deleteLater();
            btn_continue = nullptr;
        }
        return;
    }
    // Nothing has to be restarted here, so the button only closes the window and no countdown
    // runs.
    if (is_standalone) {
        if (!btn_continue) {
            btn_continue = add_button(t("close_btn_err"), "success");
            button_action_ = [this] { close_and_destroy(); };
            connect(btn_continue, &QPushButton::clicked, this, [this] { activate_button(); });
        }
        return;
    }
    // A manual update counts from 3: the button shows (3), (2), (1), and the restart begins at 0,
    // about three seconds later with the default tick. Otherwise it shows (1) and restarts after
    // one tick.
    countdown_ = is_manual_update ? AUTO_LAUNCH_COUNTDOWN_S : 1;
    if (!btn_continue) {
        btn_continue = add_button(t("close_btn"), "success");
        button_action_ = [this] { start_restart(); };
        connect(btn_continue, &QPushButton::clicked, this, [this] { activate_button(); });
    }
    countdown_tick();
}

void UpdaterApp::countdown_tick()
{
    // start_restart sets this flag, so a tick still pending when the user presses the button does
    // not launch a second time.
    if (_launch_cancelled)
        return;
    if (countdown_ <= 0) {
        start_restart();
        return;
    }
    if (btn_continue)
        btn_continue->setText(t("close_btn") + QStringLiteral(" (") + QString::number(countdown_) + QStringLiteral(")"));
    --countdown_;
    QTimer::singleShot(options_.countdown_tick, this, [this] { countdown_tick(); });
}

void UpdaterApp::activate_button()
{
    // Enter comes here directly from keyPressEvent, past Qt's own check for disabled buttons, so
    // the enabled test is what blocks it while a restart is under way.
    if (btn_continue && btn_continue->isEnabled() && button_action_)
        button_action_();
}

namespace {

// The restart itself, free of the window so that it can run on a thread of its own.
bool restart_main_program(const UpdaterPaths& paths, ProcessControl& processes, bool closed_by_updater,
                          std::int64_t pid, const QProcessEnvironment& environment, const ProcessStarter& starter)
{
    // The check decides only what is logged; the launch below happens either way, and its result
    // is what the caller gets.
    if (processes._is_process_running(pid) && !closed_by_updater)
        qCInfo(lcUpdater) << "Merovan is still running and was not closed by the updater; starting it anyway.";
    return MerovanLauncher::launch(paths, environment, starter);
}

}  // namespace

void UpdaterApp::start_restart()
{
    // Ends the countdown whether the restart came from the button or from the last tick. It is not
    // reset, so after a failure only the user can start another try.
    _launch_cancelled = true;
    if (btn_continue) {
        btn_continue->setEnabled(false);
        btn_continue->setText(QStringLiteral("..."));
        // Draws the disabled look immediately instead of at the next pass of the event loop.
        btn_continue->repaint();
    }
    if (is_standalone) {
        launch_merovan();
        return;
    }
    QPointer<UpdaterApp> self(this);
    // Built on the UI thread and handed over by value, so the new thread reads no member of the
    // window.
    const QProcessEnvironment env =
        MerovanLauncher::restart_environment(options_.environment, options_.received_language);
    std::thread([self, core = core_, env, pid = parent_pid, starter = options_.starter] {
        const bool started = restart_main_program(core->paths, *core->processes,
                                                  core->procedure->parent_closed_by_updater(), pid, env, starter);
        // The result returns to the UI thread, the only place where the pointer is tested and the
        // window used.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, started] {
                if (self)
                    self->restart_finished(started);
            },
            Qt::QueuedConnection);
    }).detach();
}

void UpdaterApp::launch_merovan()
{
    if (is_standalone) {
        qCInfo(lcUpdater) << "Standalone mode: closing updater window without spawning Merovan.";
        core_->view->close_window();
        return;
    }
    const QProcessEnvironment env =
        MerovanLauncher::restart_environment(options_.environment, options_.received_language);
    const bool started = restart_main_program(core_->paths, *core_->processes,
                                              core_->procedure->parent_closed_by_updater(), parent_pid, env,
                                              options_.starter);
    // Queued even when already on the UI thread: the error button's action calls this method, and
    // restart_finished may assign a new action, which must not replace the callable while it is
    // still running.
    QPointer<UpdaterApp> self(this);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, started] {
            if (self)
                self->restart_finished(started);
        },
        Qt::QueuedConnection);
}

void UpdaterApp::restart_finished(bool started)
{
    if (started) {
        apply_text(t("opening_merovan"));
        hide();
        // The hidden window lives on for the grace period, 180 ms by default, and its deletion
        // then ends the event loop if quit_on_destroy is set.
        QTimer::singleShot(options_.exit_grace, this, [this] { close_and_destroy(); });
        return;
    }
    // Enter tries again; Escape or the close button leave without the main program.
    restart_failed_ = true;
    if (btn_continue) {
        btn_continue->setEnabled(true);
        btn_continue->setText(t("close_btn"));
        // The next try always goes through start_restart and so runs on a thread of its own, even
        // if the button first came from the error state.
        button_action_ = [this] { start_restart(); };
    }
    // Created on the first failure only; further failed tries keep the same button.
    if (!btn_close) {
        btn_close = new QPushButton(t("close_btn_err"), btn_continue ? btn_continue->parentWidget() : content_frame_);
        btn_close->setObjectName(QStringLiteral("close_after_failed_restart"));
        btn_close->setCursor(Qt::PointingHandCursor);
        // The row holds stretch, button, stretch, so index 2 puts the new button right after the
        // first one and keeps the pair centred.
        if (btn_continue)
            static_cast<QHBoxLayout*>(btn_continue->parentWidget()->layout())->insertWidget(2, btn_close);
        btn_close->show();
        connect(btn_close, &QPushButton::clicked, this, [this] { close_and_destroy(); });
    }
}

void UpdaterApp::close_and_destroy()
{
    hide();
    // Deletion waits for the event loop because callers are often inside a click handler or timer
    // callback of this very window. Calling this twice is harmless.
    deleteLater();
}

void UpdaterApp::handle_external_activate_request()
{
    try {
        QPointer<UpdaterApp> self(this);
        // Posted because the request arrives on the listener's thread; a window destroyed in the
        // meantime is skipped.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self] {
                if (self)
                    show_on_top(self);
            },
            Qt::QueuedConnection);
    } catch (const std::exception& e) {
        qCWarning(lcUpdater).noquote() << "Could not bring existing updater to front: " + QString::fromUtf8(e.what());
    }
}

void UpdaterApp::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        activate_button();
        return;
    }
    // Before a restart has failed, Escape gets no special treatment, so it cannot end an update
    // that is running.
    if (event->key() == Qt::Key_Escape && restart_failed_) {
        close_and_destroy();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool UpdaterApp::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == content_frame_ || watched == splash_label) {
        if (event->type() == QEvent::MouseButtonPress) {
            // Stores the cursor's offset from the window's corner. With the window at (100, 100)
            // and a press at (150, 130) the offset is (50, 30); moving the cursor to (200, 180)
            // then puts the window at (150, 150).
            drag_start_ = static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - pos();
            dragging_ = true;
        } else if (event->type() == QEvent::MouseMove && dragging_ &&
                   (static_cast<QMouseEvent*>(event)->buttons() & Qt::LeftButton)) {
            move(static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - drag_start_);
        } else if (event->type() == QEvent::MouseButtonRelease && watched == content_frame_) {
            dragging_ = false;
        }
    }
    // The base class filters nothing out, so the widgets still receive the mouse events used for
    // dragging.
    return QWidget::eventFilter(watched, event);
}

}  // namespace updater
