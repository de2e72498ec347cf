/*
 * Builds the import window and routes calls between its panes and the job presenter. A button
 * press arrives as a signal from the action bar, passes through a method here that checks the
 * target and the dates, and ends in a presenter call; the presenter answers with signals that
 * update the panes, the buttons and the message boxes. Options, mode and counts live in the
 * presenter, so it has to exist before the widgets, and the action bar has to exist before the
 * results pane, which takes its periods. The widgets are held in QPointers, which read null once
 * Qt has deleted them, hence the null tests before forwarding.
 */
#include "merovan/views/import/json_reader_insert_files_view.h"

#include <QClipboard>
#include <QFileDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMenuBar>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>

#include <exception>

#include "merovan/models/catalogue/translations_model.h"
#include "merovan/session.h"
#include "merovan/utils/base/path_utils.h"
#include "merovan/utils/base/text_format_utils.h"
#include "merovan/utils/platform/cross_platform_sound_manager.h"
#include "merovan/utils/platform/desktop_file_utils.h"
#include "merovan/views/import/import_action_bar.h"
#include "merovan/views/import/import_job_presenter.h"
#include "merovan/views/import/import_periods_pane.h"
#include "merovan/views/import/import_results_pane.h"
#include "merovan/views/widgets/message_box_utils.h"
#include "merovan/views/widgets/platform_keyboard_manager.h"
#include "merovan/views/widgets/root_window_context.h"
#include "merovan/views/widgets/shell_windows.h"
#include "merovan/views/widgets/theme_manager.h"

namespace merovan {

namespace {

// Reads the bytes as UTF-8, as QString::fromStdString does.
QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

// The walk starts at the widget itself, so a root passed in is its own answer. parentWidget() also
// crosses from a separate window to the widget that owns it. Null in gives null out.
RootWindowContext* root_of(QWidget* widget)
{
    for (QWidget* w = widget; w; w = w->parentWidget())
        if (auto* root = qobject_cast<RootWindowContext*>(w))
            return root;
    return nullptr;
}

// The catalogue of the opener's window, else of the root window.
std::shared_ptr<TranslationsModel> catalogue_of(QWidget* parent)
{
    // A null parent, a parent with no root above it and a root that has no catalogue yet end up at
    // the fallback below.
    if (RootWindowContext* root = root_of(parent); root && root->translation_model)
        return root->translation_model;
    // Built on the first call that needs it and kept for the life of the program, so the windows
    // that fall back share one Spanish catalogue. C++ guarantees that the initialiser runs once
    // even when calls race.
    static std::shared_ptr<TranslationsModel> fallback = [] {
        auto model = std::make_shared<TranslationsModel>("es", false, get_data_path().toStdString());
        (void)model->set_all_translations();
        return model;
    }();
    return fallback;
}

}  // namespace

// --- Construction ---------------------------------------------------------------------------

JsonReaderInsertFilesView::Mode JsonReaderInsertFilesView::mode_for(const InsertFilesOptions& options)
{
    return import_window_mode_for(options);
}

// The initialiser list runs before there is a presenter or a window. The onboarding callbacks
// therefore look up their widgets when they are called, not here. In the body, the order is:
// correct the options, create the presenter, set its seams, then build the widgets that read from
// it.
JsonReaderInsertFilesView::JsonReaderInsertFilesView(QWidget* parent, Session& session_ref, InsertFilesOptions options)
    : InsertFilesWindow(parent),
      session_(session_ref),
      translation_model_(catalogue_of(parent)),
      parent_(parent),
      geometry_(&session_ref),
      onboarding_(
          session_ref, catalogue_of(parent), [this] { return onboarding_view_widget(); },
          [this] { return onboarding_root_widget(); })
{
    // The action bar is handed this value later, so it gets an object whatever came in. The mode
    // is unaffected: null becomes {}, and an empty object counts as no accounts just as null does.
    if (!options.emails_data.is_object())
        options.emails_data = Json::object();
    // This has to come before the options are moved into the presenter, which then sees no
    // workspace at all. For example, options for business 8 with a workspace showing business 7
    // lose the workspace, while the import itself goes on for business 8.
    if (options.workspace && options.workspace->business_id() != options.business_id) {
        // Never push one business's results into another business's workspace.
        qCWarning(lcInsertFiles) << "The opening workspace shows another business; its results stay here";
        options.workspace.clear();
    }
    // The options are moved away here; from now on they are read through presenter_->options().
    presenter_ = std::make_unique<ImportJobPresenter>(this, session_, translation_model_, std::move(options), poster());
    // The presenter reaches sound and file dialogs through these callbacks. The picking ones
    // capture this window, which owns the presenter and so outlives it.
    ImportJobPresenter::Seams& seams = presenter_->seams();
    seams.play_sound = [](std::string_view kind) {
        CrossPlatformSoundManager::instance().play_system_sound_async(kind);
    };
    // The dialogs are titled as the buttons that open them.
    seams.pick_files = [this] {
        // Blocks until the dialog closes; a cancelled dialog gives an empty list.
        return QFileDialog::getOpenFileNames(window(), translation_model_->text("insert_json_from_files"),
                                             session_.OS_DOCUMENTS_PATH, QStringLiteral("JSON Files (*.json)"));
    };
    seams.pick_folder = [this] {
        // A cancelled dialog gives an empty string.
        return QFileDialog::getExistingDirectory(window(), translation_model_->text("insert_json_from_directory"),
                                                 session_.OS_DOCUMENTS_PATH);
    };
    _build_widgets();
    // The zero timer fires once control is back in the event loop, after the constructor has
    // returned. With this object as context, the call is dropped if the window is destroyed first.
    QTimer::singleShot(0, this, [this] { bring_to_front(); });
}

// Has to stay in this source file: the header only forward-declares the presenter, and unique_ptr
// needs the complete type to delete it.
JsonReaderInsertFilesView::~JsonReaderInsertFilesView()
{
    // A worker never outlives its window's intent.
    presenter_->cancel_process();
}

RootWindowContext* JsonReaderInsertFilesView::_root() const
{
    // The search starts from the opener rather than from this window's own widget, so it also
    // works before that widget is built.
    return root_of(parent_);
}

QWidget* JsonReaderInsertFilesView::onboarding_view_widget() const
{
    return window();
}

QWidget* JsonReaderInsertFilesView::onboarding_root_widget() const
{
    return _root();
}

// Null until the action bar exists, after it has been deleted, and when the bar has no period
// pane. Callers have to test the result each time rather than keep it.
ImportPeriodsPane* JsonReaderInsertFilesView::periods() const
{
    return action_bar_ ? action_bar_->periods() : nullptr;
}

// Runs once, from the constructor, when the presenter is ready. The order inside matters: the
// window first, then the action bar, then the results pane, then the connections, which need both
// panes, and showing it last.
void JsonReaderInsertFilesView::_build_widgets()
{
    const TranslationsModel& t = *translation_model_;
    // Qt::Window makes it a top-level window although it has a parent; the parent still owns it
    // and deletes it along with itself.
    auto* w = new QWidget(parent_, Qt::Window);
    w->setObjectName(QStringLiteral("insert_json_files_modal"));
    // Without this attribute a top-level window does not inherit the font and palette of its
    // parent.
    w->setAttribute(Qt::WA_WindowPropagation);
    w->setWindowTitle(t.text("title_insert_json_panel"));
    grid_ = new QGridLayout(w);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setColumnStretch(0, 1);
    grid_->setColumnStretch(1, 1);
    grid_->setRowStretch(1, 1);
    // Hands the widget to the base class before any pane is created, so that window() can serve
    // the code that follows.
    adopt_window(w);

    // Row 0 the action bar, row 1 the results, row 2 "Completar".
    action_bar_ = new ImportActionBar(w, session_, translation_model_, mode(), presenter_->planner(),
                                      presenter_->options().emails_data);
    // The menu bar may be null, in which case the layout gets none. Set through the layout, it
    // sits above the grid and takes up no row.
    if (QMenuBar* menu_bar = action_bar_->menu_bar())
        grid_->setMenuBar(menu_bar);
    grid_->addWidget(action_bar_, 0, 0);
    // periods() reads the action bar, so creating this pane any earlier would pass it null. The
    // pane spans both columns, while the action bar above it keeps to column 0.
    results_ = new ImportResultsPane(w, session_, translation_model_, mode(), presenter_->results_model(), periods());
    grid_->addWidget(results_, 1, 0, 1, 2);

    btn_complete_ = new QPushButton(t.text("complete"), w);
    btn_complete_->setObjectName(QStringLiteral("btn_complete"));
    ThemeManager::apply_style(btn_complete_, "success");
    connect(btn_complete_, &QPushButton::clicked, this, &JsonReaderInsertFilesView::exit);
    grid_->addWidget(btn_complete_, 2, 1, Qt::AlignRight | Qt::AlignBottom);
    btn_complete_->setContentsMargins(0, 0, 10, 10);
    // Replaces the zero margins set above, leaving 10 pixels free at the right and bottom edges.
    grid_->setContentsMargins(0, 0, 10, 10);

    auto* search_shortcut = new QShortcut(PlatformKeyboardManager::get_search_shortcut_sequence(), w);
    // The shortcut works wherever the focus is inside this window, and not while another top-level
    // window is active.
    search_shortcut->setContext(Qt::WindowShortcut);
    connect(search_shortcut, &QShortcut::activated, this, &JsonReaderInsertFilesView::_on_ctrl_f);
    _connect_panes();

    // Tags, columns and the downloads tree are set up before the window is shown, so it does not
    // first appear half filled.
    treeview_table_configure_tags();
    apply_table_schema();
    treeview_filter_emails_downloaded();

    // A failure to place the window must not stop it from opening: it falls back to the default
    // size, and its position is left to the window system.
    try {
        geometry_.set_geometry_position(w, WINDOW_WIDTH, WINDOW_HEIGHT);
    } catch (const std::exception& e) {
        qCWarning(lcInsertFiles) << "The window cannot be placed:" << e.what();
        w->resize(WINDOW_WIDTH, WINDOW_HEIGHT);
    }
    w->show();
    // Comes after show() because the split depends on the panes' real heights, which the layout
    // settles once the window is visible.
    results_->start_initial_split();
}

// Requests go from the panes to this window, and job news goes from the presenter to the panes.
// Each connection names a receiver or context object, and Qt drops the connection when that object
// is destroyed, so no lambda runs for a dead receiver.
void JsonReaderInsertFilesView::_connect_panes()
{
    ImportActionBar* bar = action_bar_;
    ImportResultsPane* results = results_;
    ImportJobPresenter* presenter = presenter_.get();

    connect(bar, &ImportActionBar::start_requested, this, [this] {
        // The one start button has a different job in each mode. The switch has no default, so a
        // compiler that checks enum switches can point here when a mode is added.
        switch (mode()) {
            case Mode::Download:
                download_json_from_email();
                break;
            case Mode::Synchronization:
                insert_json_from_synchronizer();
                break;
            case Mode::LocalImport:
                insert_json_from_local();
                break;
            case Mode::StatusCheck:
                check_all_dte_mh_statuses();
                break;
        }
    });
    // The last branch takes both non-mail modes and asks for a folder, through the target
    // "directory".
    connect(bar, &ImportActionBar::second_requested, this, [this] {
        if (mode() == Mode::Download)
            download_json_from_email("selected");
        else if (mode() == Mode::Synchronization)
            insert_json_from_synchronizer("selected");
        else
            insert_json_from_local("directory");
    });
    // Anything but a synchronisation is treated as a download here.
    connect(bar, &ImportActionBar::resync_requested, this, [this] {
        if (mode() == Mode::Synchronization)
            insert_json_from_synchronizer("resync");
        else
            download_json_from_email("resync");
    });
    connect(bar, &ImportActionBar::browse_downloads_requested, this, &JsonReaderInsertFilesView::browse_downloads);
    connect(bar, &ImportActionBar::search_requested, this, &JsonReaderInsertFilesView::show_search_overlay);

    connect(results, &ImportResultsPane::cancel_requested, this, &JsonReaderInsertFilesView::cancel_process);
    connect(results, &ImportResultsPane::toggle_requested, this, [this] { toggle_results_view(); });
    // The pane that knows whether there is something to search tells the bar, which owns the
    // button; the two do not refer to each other.
    connect(results, &ImportResultsPane::search_availability_changed, bar, &ImportActionBar::set_search_button_visible);
    connect(results, &ImportResultsPane::open_file_requested, this, &JsonReaderInsertFilesView::open_file);
    connect(results, &ImportResultsPane::copy_file_name_requested, this, &JsonReaderInsertFilesView::copy_file_name);
    connect(results, &ImportResultsPane::copy_error_requested, this, &JsonReaderInsertFilesView::copy_error);
    connect(results, &ImportResultsPane::error_explanation_requested, this,
            &JsonReaderInsertFilesView::show_error_explanation);
    connect(results, &ImportResultsPane::current_period_requested, this,
            &JsonReaderInsertFilesView::show_current_period_info);

    connect(presenter, &ImportJobPresenter::controls_changed, this, &JsonReaderInsertFilesView::_apply_controls);
    connect(presenter, &ImportJobPresenter::console_text, results, &ImportResultsPane::append_console);
    connect(presenter, &ImportJobPresenter::progress_changed, results, &ImportResultsPane::set_progress);
    connect(presenter, &ImportJobPresenter::progress_completed, results, &ImportResultsPane::fill_progress);
    // The results pane is the context here, so the action bar may already be gone and is tested on
    // its own. An absent source leaves the displayed one unchanged. The counts are read at this
    // moment, from the presenter, rather than carried in the signal.
    connect(presenter, &ImportJobPresenter::rows_added, results, [this](const std::optional<QString>& source) {
        if (source && action_bar_)
            action_bar_->set_source(*source);
        results_->after_rows_added(presenter_->counts());
    });
    // Passes true to force the summary, where the pane's own toggle request passes nothing and
    // leaves the choice to the pane.
    connect(presenter, &ImportJobPresenter::summary_requested, this, [this] { toggle_results_view(true); });
    connect(presenter, &ImportJobPresenter::downloads_written, this,
            &JsonReaderInsertFilesView::treeview_filter_emails_downloaded);
    connect(presenter, &ImportJobPresenter::raise_requested, this, &JsonReaderInsertFilesView::bring_to_front);
    connect(presenter, &ImportJobPresenter::onboarding_event, this,
            [this](const std::string& name) { _fire_onboarding_event(name); });
    // The presenter decides the kind and the wording; the box is opened here because it needs this
    // window as its parent.
    connect(presenter, &ImportJobPresenter::notice, this,
            [this](ImportJobPresenter::NoticeKind kind, const QString& title, const QString& text) {
                switch (kind) {
                    case ImportJobPresenter::NoticeKind::Error:
                        MessageBoxUtils::show_error(title, text, window());
                        break;
                    case ImportJobPresenter::NoticeKind::Warning:
                        MessageBoxUtils::show_warning(title, text, window());
                        break;
                    case ImportJobPresenter::NoticeKind::Info:
                        MessageBoxUtils::show_info(title, text, window());
                        break;
                }
            });
}

// Each test asks whether the optional is set, and the star then reads its value. With complete =
// false and cancel unset, "Completar" is disabled and the cancel button keeps its state. The
// action bar receives the whole struct and picks out its own fields.
void JsonReaderInsertFilesView::_apply_controls(const ImportJobControls& controls)
{
    if (controls.search && results_)
        results_->_set_search_visibility(*controls.search);
    if (action_bar_)
        action_bar_->set_controls(controls);
    if (controls.complete && btn_complete_)
        btn_complete_->setEnabled(*controls.complete);
    if (controls.cancel && results_)
        results_->set_cancel_enabled(*controls.cancel);
}

// --- What the business list reads -----------------------------------------------------------

std::optional<BigInt> JsonReaderInsertFilesView::business_id() const
{
    return presenter_->options().business_id;
}

bool JsonReaderInsertFilesView::synchronizer() const
{
    return presenter_->options().synchronizer;
}

JsonReaderInsertFilesView::Mode JsonReaderInsertFilesView::mode() const
{
    return presenter_->mode();
}

// --- Worker-side entry points ---------------------------------------------------------------

void JsonReaderInsertFilesView::run_in_main_thread(std::function<void()> fn) const
{
    // The function is moved into the queue, so whatever it captured by value travels with it and
    // the caller need not wait.
    poster()(std::move(fn));
}

// Like the two entry points below, it takes its strings by value and moves them on, so a worker
// can return without keeping its buffers alive.
void JsonReaderInsertFilesView::log_console(std::string text) const
{
    presenter_->log_console(std::move(text));
}

void JsonReaderInsertFilesView::insert_json_files_onload(DteFileResult result, std::string address,
                                                         std::string mailbox) const
{
    presenter_->insert_json_files_onload(std::move(result), std::move(address), std::move(mailbox));
}

void JsonReaderInsertFilesView::insert_mh_statuses_onload(std::string status, std::string code, std::string issue_date,
                                                          std::string detail, std::string description) const
{
    presenter_->insert_mh_statuses_onload(std::move(status), std::move(code), std::move(issue_date), std::move(detail),
                                          std::move(description));
}

// --- The results table ----------------------------------------------------------------------

void JsonReaderInsertFilesView::set_table_schema(std::vector<ColumnDef> columns)
{
    // Either overload does nothing once the results pane is gone; the columns are then discarded.
    if (results_)
        results_->set_table_schema(std::move(columns));
}

void JsonReaderInsertFilesView::set_table_schema(const Json& columns)
{
    if (results_)
        results_->set_table_schema(columns);
}

void JsonReaderInsertFilesView::apply_table_schema()
{
    if (results_)
        results_->apply_table_schema();
}

void JsonReaderInsertFilesView::treeview_table_configure_tags()
{
    if (results_)
        results_->treeview_table_configure_tags();
}

// Wraps one result in a list of one and inserts it directly, without posting. It therefore belongs
// on the UI thread, whereas insert_json_files_onload may be called from a worker.
void JsonReaderInsertFilesView::_sync_insert_json_files_onload(const DteFileResult& result, const std::string& address,
                                                               const std::string& mailbox)
{
    presenter_->insert_import_rows({ImportResultEvent{result, address, mailbox}});
}

// The status counterpart of the direct insert above: a batch of one row, UI thread only.
void JsonReaderInsertFilesView::_sync_insert_mh_statuses_onload(const std::string& status, const std::string& code,
                                                                const std::string& issue_date,
                                                                const std::string& detail,
                                                                const std::string& description)
{
    presenter_->insert_status_rows({StatusResultEvent{status, code, issue_date, detail, description, false}});
}

// An empty argument leaves the direction to the pane. Its return value decides about "Completar":
// true enables the button, false leaves it as it was.
void JsonReaderInsertFilesView::toggle_results_view(std::optional<bool> show_summary)
{
    // The summary ends the job's presentation: the window may be completed.
    if (results_ && results_->toggle_results_view(show_summary))
        btn_complete_->setEnabled(true);
}

void JsonReaderInsertFilesView::_update_result_labels()
{
    if (results_)
        results_->_update_result_labels(presenter_->counts());
}

void JsonReaderInsertFilesView::_fire_onboarding_event(std::string_view event_name)
{
    // Without an onboarding controller the event is simply dropped.
    if (OnboardingController* controller = onboarding_.get_onboarding_controller())
        controller->register_event(event_name, &onboarding_);
}

// --- Jobs -----------------------------------------------------------------------------------

void JsonReaderInsertFilesView::download_json_from_email(const std::string& target)
{
    ImportPeriodsPane* p = periods();
    // The tests run from left to right and stop at the first failure. The target is checked first,
    // then that there is a period pane, and the dates last, so an unusable target never gets as
    // far as the date check. The job request is built after all three have passed.
    if (!presenter_->mail_job_target_ready(Mode::Download, target, p && p->selection()) || !p ||
        !_validate_selected_date_range())
        return;
    presenter_->start_download(p->job_request(target));
}

void JsonReaderInsertFilesView::insert_json_from_synchronizer(const std::string& target)
{
    ImportPeriodsPane* p = periods();
    // Tests the target and the pane as the download does, but leaves the dates until the range has
    // been prepared.
    if (!presenter_->mail_job_target_ready(Mode::Synchronization, target, p && p->selection()) || !p)
        return;
    // Has to come before the validation and before job_request, because both must see the range as
    // this call leaves it. Swapping the steps would check one range and run the job with another.
    _prepare_forced_custom_sync_range(target);
    if (!_validate_selected_date_range())
        return;
    presenter_->start_synchronization(p->job_request(target));
}

void JsonReaderInsertFilesView::insert_json_from_local(const std::string& target)
{
    presenter_->insert_json_from_local(target);
}

void JsonReaderInsertFilesView::check_all_dte_mh_statuses()
{
    presenter_->check_all_dte_mh_statuses();
}

void JsonReaderInsertFilesView::cancel_process()
{
    presenter_->cancel_process();
}

// The job is told to stop first, then the workspace is restored while this window and its
// presenter still exist, and closing comes last. The destructor cancels again, so the presenter's
// cancel_process has to accept repeated calls.
void JsonReaderInsertFilesView::exit()
{
    presenter_->cancel_process();
    if (_should_restore_parent_dte_view())
        _restore_parent_dte_view_after_local_insert();
    close_window();
}

bool JsonReaderInsertFilesView::worker_running() const
{
    return presenter_->worker_running();
}

// The search timer is stopped so that a pending search does not fire into a pane that is being
// torn down.
void JsonReaderInsertFilesView::on_close()
{
    presenter_->cancel_process();
    if (results_)
        results_->stop_search_timer();
}

// --- The workspace ---------------------------------------------------------------------------

void JsonReaderInsertFilesView::_update_dte_view(const DteFileResult& result, const std::string& row_id,
                                                 bool add_period, bool update_table_row, const std::string& status,
                                                 const std::string& detail)
{
    presenter_->_update_dte_view(result, row_id, add_period, update_table_row, status, detail);
}

bool JsonReaderInsertFilesView::_should_restore_parent_dte_view() const
{
    return presenter_->_should_restore_parent_dte_view();
}

void JsonReaderInsertFilesView::_restore_parent_dte_view_after_local_insert()
{
    presenter_->_restore_parent_dte_view_after_local_insert();
}

// --- Row menu -------------------------------------------------------------------------------

void JsonReaderInsertFilesView::show_menu(const QPoint& global_point)
{
    if (results_)
        results_->show_menu(global_point);
}

// There are three outcomes. No file found gives an error box; a file without loaded content is
// opened by the desktop's own program; a file with content goes to the DTE content window.
void JsonReaderInsertFilesView::open_file(const std::string& year, const std::string& month,
                                          const std::string& generation_code, const std::string& address,
                                          const std::string& status, const std::string& path)
{
    const std::optional<ImportJobPresenter::ResultFile> file =
        presenter_->result_file(year, month, generation_code, address, status, path);
    if (!file) {
        MessageBoxUtils::show_error(QStringLiteral("Error"), translation_model_->text("file_not_found"), window());
        return;
    }
    // Tests whether content is present, not whether it is empty.
    if (!file->content) {
        DesktopFileUtils::open_file(PathUtils::to_qstring(file->path));
        return;
    }
    // The factory is a registered function and may be unset; the request then ends with a log
    // entry and no message to the user.
    const auto& factory = ShellWindows::dte_content_factory();
    if (!factory) {
        qCInfo(lcInsertFiles) << "The DTE content window is not available";
        return;
    }
    DteContentRequest request;
    request.year = year;
    request.month = month;
    request.generation_code = generation_code;
    request.file_path = file->path.string();
    request.content = *file->content;
    request.file_name = file->path.filename().string();
    // The opener is passed as the parent when there is one, otherwise this window.
    factory(parent_ ? parent_.data() : window(), session_, request);
}

// Replaces whatever the clipboard held. Copying an error goes through here too, so a change
// affects both menu entries.
void JsonReaderInsertFilesView::copy_file_name(const QString& text)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

void JsonReaderInsertFilesView::copy_error(const QString& text)
{
    copy_file_name(text);
}

// The presenter looks up the code. An unknown code still gets an answer, a general message with
// the code filled in, rather than silence.
void JsonReaderInsertFilesView::show_error_explanation(const std::string& result_code)
{
    const TranslationsModel& t = *translation_model_;
    const ErrorInfo* info = presenter_->error_info(result_code);
    if (!info) {
        MessageBoxUtils::show_info(t.text("error_info_title"),
                                   q(TextFormatUtils::format(translation_model_->get_translation("error_info_message"),
                                                             {{"error_code", result_code}})),
                                   window());
        return;
    }
    // For a code 12 the text reads: the label for "code", then ": 12", a line break, the label for
    // "description" with a colon, and the long description on the next line. The short description
    // becomes the title.
    const QString text = t.text("code") + QStringLiteral(": ") + q(result_code) + QStringLiteral("\n") +
                         t.text("description") + QStringLiteral(":\n") + q(info->long_description);
    const QString title = q(info->short_description);
    // Severity picks the kind of box; anything other than ERROR or WARNING is shown as
    // information.
    if (info->severity == ErrorSeverity::ERROR)
        MessageBoxUtils::show_error(title, text, window());
    else if (info->severity == ErrorSeverity::WARNING)
        MessageBoxUtils::show_warning(title, text, window());
    else
        MessageBoxUtils::show_info(title, text, window());
}

// The period is put into the translated message as it was received, with no parsing or check here.
void JsonReaderInsertFilesView::show_current_period_info(const std::string& period)
{
    MessageBoxUtils::show_info(
        translation_model_->text("current_period_title"),
        q(TextFormatUtils::format(translation_model_->get_translation("current_period_message"), {{"period", period}})),
        window());
}

void JsonReaderInsertFilesView::browse_downloads()
{
    // Stops here when the presenter reports that there is no folder, so the desktop is not asked
    // to open a missing path.
    if (!presenter_->download_folder_exists(true))
        return;
    DesktopFileUtils::open_file(q(presenter_->options().download_location));
}

// --- Period selection and the downloads tree -------------------------------------------------

void JsonReaderInsertFilesView::treeview_filter_emails_downloaded()
{
    if (ImportPeriodsPane* p = periods())
        p->treeview_filter_emails_downloaded();
}

void JsonReaderInsertFilesView::treeview_filter_set_selected(QTreeWidgetItem* item)
{
    if (ImportPeriodsPane* p = periods())
        p->treeview_filter_set_selected(item);
}

PeriodOption JsonReaderInsertFilesView::period_option() const
{
    const ImportPeriodsPane* p = periods();
    // With no period pane the answer is custom_period, so callers get a valid option in every
    // mode.
    return p ? p->period_option() : PeriodOption::custom_period;
}

void JsonReaderInsertFilesView::set_period_option(PeriodOption option)
{
    if (ImportPeriodsPane* p = periods())
        p->set_period_option(option);
}

void JsonReaderInsertFilesView::_on_period_selected()
{
    if (ImportPeriodsPane* p = periods())
        p->_on_period_selected();
}

bool JsonReaderInsertFilesView::_validate_selected_date_range()
{
    // A window without period selection always passes.
    ImportPeriodsPane* p = periods();
    // Passing here does not start a mail job without a pane: the download and the synchronisation
    // each test for the pane themselves.
    return !p || p->_validate_selected_date_range();
}

void JsonReaderInsertFilesView::_prepare_forced_custom_sync_range(const std::string& target)
{
    // The target is handed on unchanged; the pane decides whether it calls for a forced range.
    if (ImportPeriodsPane* p = periods())
        p->_prepare_forced_custom_sync_range(target);
}

// --- Filters, search and the split ----------------------------------------------------------

void JsonReaderInsertFilesView::_on_stat_card_click(StatCard* card)
{
    if (results_)
        results_->_on_stat_card_click(card);
}

void JsonReaderInsertFilesView::_apply_filters(const QString& tag, StatCard* clicked_card, bool make_active)
{
    if (results_)
        results_->_apply_filters(tag, clicked_card, make_active);
}

void JsonReaderInsertFilesView::_restore_original_treeview_order()
{
    if (results_)
        results_->_restore_original_treeview_order();
}

bool JsonReaderInsertFilesView::_has_active_search_query() const
{
    // A missing pane counts as no active search.
    return results_ && results_->_has_active_search_query();
}

void JsonReaderInsertFilesView::_ensure_search_view()
{
    if (results_)
        results_->_ensure_search_view();
}

void JsonReaderInsertFilesView::show_search_overlay()
{
    if (results_)
        results_->show_search_overlay();
}

void JsonReaderInsertFilesView::_on_ctrl_f()
{
    show_search_overlay();
}

void JsonReaderInsertFilesView::_set_search_visibility(bool available)
{
    if (results_)
        results_->_set_search_visibility(available);
}

void JsonReaderInsertFilesView::_on_search_key_release(int key, bool force_reset)
{
    if (results_)
        results_->_on_search_key_release(key, force_reset);
}

void JsonReaderInsertFilesView::_on_search_enter()
{
    if (results_)
        results_->_on_search_enter();
}

void JsonReaderInsertFilesView::_on_search_panel_close()
{
    if (results_)
        results_->_on_search_panel_close();
}

// Static, so the limits can be applied without a window; the rule itself is kept in the results
// pane.
double JsonReaderInsertFilesView::_clamp_top_ratio(double ratio)
{
    return ImportResultsPane::_clamp_top_ratio(ratio);
}

int JsonReaderInsertFilesView::_get_summary_bottom_min_height() const
{
    // 180 stands in when there is no pane to measure, so layout code still gets a usable height.
    return results_ ? results_->_get_summary_bottom_min_height() : 180;
}

std::optional<int> JsonReaderInsertFilesView::_get_target_sash_pixel(double ratio) const
{
    // No value means that there is no pane to place the sash in, which a caller has to tell apart
    // from pixel 0.
    return results_ ? results_->_get_target_sash_pixel(ratio) : std::nullopt;
}

// The three arguments pass through untouched, and a missing ratio reaches the pane still missing,
// for it to resolve.
void JsonReaderInsertFilesView::_apply_results_split(std::optional<double> ratio, bool persist, bool force)
{
    if (results_)
        results_->_apply_results_split(ratio, persist, force);
}

void JsonReaderInsertFilesView::_remember_ratio_from_sash()
{
    if (results_)
        results_->_remember_ratio_from_sash();
}

void JsonReaderInsertFilesView::_set_drag_lock(bool locked)
{
    if (results_)
        results_->_set_drag_lock(locked);
}

void JsonReaderInsertFilesView::_force_summary_compact_split()
{
    if (results_)
        results_->_force_summary_compact_split();
}

void JsonReaderInsertFilesView::_stabilize_initial_results_split()
{
    if (results_)
        results_->_stabilize_initial_results_split();
}

}  // namespace merovan
