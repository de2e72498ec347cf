#include "merovan/views/import/json_reader_insert_files_view.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitterHandle>
#include <QTextCursor>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <mutex>

#include "merovan/models/catalogue/translations_model.h"
#include "merovan/models/crypto/security_model.h"
#include "merovan/models/dte/download_folder_model.h"
#include "merovan/models/dte/dte_result_code.h"
#include "merovan/models/dte/dte_status_settings.h"
#include "merovan/session.h"
#include "merovan/utils/base/path_utils.h"
#include "merovan/utils/base/period.h"
#include "merovan/utils/base/text_format_utils.h"
#include "merovan/utils/base/utils_model.h"
#include "merovan/utils/base/worker_registry.h"
#include "merovan/utils/platform/cross_platform_sound_manager.h"
#include "merovan/utils/platform/desktop_file_utils.h"
#include "merovan/views/import/results_table_model.h"
#include "merovan/views/import/stat_card.h"
#include "merovan/views/widgets/custom_calendar_popup.h"
#include "merovan/views/widgets/date_entry_autofill.h"
#include "merovan/views/widgets/enhanced_date_entry.h"
#include "merovan/views/widgets/enhanced_panedwindow.h"
#include "merovan/views/widgets/desktop_browser.h"
#include "merovan/views/widgets/json_reader_search_view.h"
#include "merovan/views/widgets/message_box_utils.h"
#include "merovan/views/widgets/platform_keyboard_manager.h"
#include "merovan/views/widgets/root_window_context.h"
#include "merovan/views/widgets/shell_windows.h"
#include "merovan/views/widgets/theme_manager.h"

Q_LOGGING_CATEGORY(lcInsertFiles, "InsertFilesView")

namespace merovan {

namespace {

namespace fs = std::filesystem;

const QString DESKTOP_COMPUTER = QStringLiteral("\U0001F5A5");
const QString BAR_CHART = QStringLiteral("\U0001F4CA");
const QString MAGNIFYING_GLASS = QStringLiteral("\U0001F50D");
const QString OPEN_FILE_FOLDER = QStringLiteral("\U0001F4C2");
const QString CLIPBOARD = QStringLiteral("\U0001F4CB");
const QString INFORMATION_SOURCE = QStringLiteral("\u2139");

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

QString masked(const QString& text)
{
    return UtilsModel::obfuscate_email(text);
}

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
    if (RootWindowContext* root = root_of(parent); root && root->translation_model)
        return root->translation_model;
    static std::shared_ptr<TranslationsModel> fallback = [] {
        auto model = std::make_shared<TranslationsModel>("es", false, get_data_path().toStdString());
        (void)model->set_all_translations();
        return model;
    }();
    return fallback;
}

bool ends_with_json(const std::string& name)
{
    return QString::fromStdString(name).endsWith(QStringLiteral(".json"), Qt::CaseInsensitive);
}

// A file name that names nothing but one file of its folder.
bool is_plain_file_name(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos;
}

// Hands the events of the widgets it watches to a function.
class FunctionEventFilter : public QObject {
public:
    FunctionEventFilter(QObject* parent, std::function<bool(QObject*, QEvent*)> fn) : QObject(parent), fn_(std::move(fn))
    {
    }
    bool eventFilter(QObject* watched, QEvent* event) override { return fn_(watched, event); }

private:
    std::function<bool(QObject*, QEvent*)> fn_;
};

// Forwards a job's calls and gives the business's slot back at the job's
// end, before the window presents it, so the next job can start at once.
class TicketReleasingSink : public ImportJobSink {
public:
    TicketReleasingSink(ImportJobSink& inner, std::shared_ptr<std::optional<BusinessJobGuard::Ticket>> ticket)
        : inner_(inner), ticket_(std::move(ticket))
    {
    }
    void console(std::string text) override { inner_.console(std::move(text)); }
    void row(ImportResultEvent row) override { inner_.row(std::move(row)); }
    void status_row(StatusResultEvent row) override { inner_.status_row(std::move(row)); }
    void progress(std::optional<int> maximum, std::optional<int> value) override { inner_.progress(maximum, value); }
    void end(JobEnding ending) override
    {
        ticket_->reset();
        inner_.end(ending);
    }

private:
    ImportJobSink& inner_;
    std::shared_ptr<std::optional<BusinessJobGuard::Ticket>> ticket_;
};

}  // namespace

// --- Construction ---------------------------------------------------------------------------

JsonReaderInsertFilesView::Mode JsonReaderInsertFilesView::mode_for(const InsertFilesOptions& options)
{
    if (options.emails_data.is_object() && !options.emails_data.empty())
        return options.synchronizer ? Mode::Synchronization : Mode::Download;
    if (options.from_check_all_dte_mh_statuses)
        return Mode::StatusCheck;  // the workspace's rows, even none
    return Mode::LocalImport;
}

JsonReaderInsertFilesView::JsonReaderInsertFilesView(QWidget* parent, Session& session_ref, InsertFilesOptions options)
    : InsertFilesWindow(parent),
      BaseGeometryMixin(&session_ref),
      OnboardingUIMixin(session_ref, catalogue_of(parent)),
      session(session_ref),
      translation_model(catalogue_of(parent)),
      modal_open(JobStopFlag::make()),
      options_(std::move(options)),
      mode_(mode_for(options_)),
      error_handler_(ErrorHandlerModel::configured(translation_model->lookup(), &DesktopBrowser::open_url)),
      parent_(parent)
{
    if (!options_.emails_data.is_object())
        options_.emails_data = Json::object();
    if (options_.workspace && options_.workspace->business_id() != options_.business_id) {
        // Never push one business's results into another business's workspace.
        qCWarning(lcInsertFiles) << "The opening workspace shows another business; its results stay here";
        options_.workspace.clear();
    }
    const Json* plain = JsonUtils::find(options_.dte_filters, "export_decrypted_downloads");
    planner_ = std::make_unique<ImportPeriodPlanner>(session.model_context(), q(options_.download_location),
                                                     options_.emails_data, plain && JsonUtils::is_truthy(*plain));
    play_sound = [](std::string_view kind) { CrossPlatformSoundManager::instance().play_system_sound_async(kind); };
    // The dialogs are titled as the buttons that open them.
    pick_files = [this] {
        return QFileDialog::getOpenFileNames(window(), translation_model->text("insert_json_from_files"),
                                             session.OS_DOCUMENTS_PATH, QStringLiteral("JSON Files (*.json)"));
    };
    pick_folder = [this] {
        return QFileDialog::getExistingDirectory(window(), translation_model->text("insert_json_from_directory"),
                                                 session.OS_DOCUMENTS_PATH);
    };
    table_schema_ = mode_ == Mode::StatusCheck ? TableSchema::status_schema()
                                               : TableSchema::import_schema(!options_.emails_data.empty());

    widget_events_ =
        new FunctionEventFilter(this, [this](QObject* watched, QEvent* event) { return _filter_event(watched, event); });
    _build_widgets();
    sink_ = BatchedJobSink::make(poster(), this, [this](std::vector<JobEvent>& batch) { _apply_job_events(batch); });
    QTimer::singleShot(0, this, [this] { bring_to_front(); });
}

JsonReaderInsertFilesView::~JsonReaderInsertFilesView()
{
    // A worker never outlives its window's intent.
    modal_open->clear();
}

RootWindowContext* JsonReaderInsertFilesView::_root() const
{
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

void JsonReaderInsertFilesView::_build_widgets()
{
    const TranslationsModel& t = *translation_model;
    auto* w = new QWidget(parent_, Qt::Window);
    w->setObjectName(QStringLiteral("insert_json_files_modal"));
    w->setAttribute(Qt::WA_WindowPropagation);
    w->setWindowTitle(t.text("title_insert_json_panel"));
    grid = new QGridLayout(w);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(1, 1);
    adopt_window(w);

    if (mode_ == Mode::Download || mode_ == Mode::Synchronization)
        _build_options_menu();
    _build_action_bar();
    _build_results_area();

    btn_complete = new QPushButton(t.text("complete"), w);
    btn_complete->setObjectName(QStringLiteral("btn_complete"));
    ThemeManager::apply_style(btn_complete, "success");
    connect(btn_complete, &QPushButton::clicked, this, &JsonReaderInsertFilesView::exit);
    grid->addWidget(btn_complete, 2, 1, Qt::AlignRight | Qt::AlignBottom);
    btn_complete->setContentsMargins(0, 0, 10, 10);
    grid->setContentsMargins(0, 0, 10, 10);

    auto* search_shortcut = new QShortcut(PlatformKeyboardManager::get_search_shortcut_sequence(), w);
    search_shortcut->setContext(Qt::WindowShortcut);
    connect(search_shortcut, &QShortcut::activated, this, &JsonReaderInsertFilesView::_on_ctrl_f);

    treeview_table_configure_tags();
    apply_table_schema();
    if (mode_ == Mode::Download || mode_ == Mode::Synchronization)
        treeview_filter_emails_downloaded();

    try {
        set_geometry_position(w, WINDOW_WIDTH, WINDOW_HEIGHT);
    } catch (const std::exception& e) {
        qCWarning(lcInsertFiles) << "The window cannot be placed:" << e.what();
        w->resize(WINDOW_WIDTH, WINDOW_HEIGHT);
    }
    w->show();
    QTimer::singleShot(0, this, [this] { _apply_results_split(std::nullopt, false, true); });
    QTimer::singleShot(SPLIT_SETTLE_MS, this, &JsonReaderInsertFilesView::_stabilize_initial_results_split);
}

void JsonReaderInsertFilesView::_build_options_menu()
{
    const TranslationsModel& t = *translation_model;
    menu_bar = new QMenuBar(window());
    options_menu = menu_bar->addMenu(t.text("options"));
    options_menu->setTearOffEnabled(false);
    options_menu->setObjectName(QStringLiteral("options_menu"));
    const bool sync = mode_ == Mode::Synchronization;
    options_entry_0 = options_menu->addAction(t.text(sync ? "re_sync" : "download_all_again"));
    options_entry_0->setObjectName(QStringLiteral("options_entry_0"));
    connect(options_entry_0, &QAction::triggered, this, [this, sync] {
        if (sync)
            insert_json_from_synchronizer("resync");
        else
            download_json_from_email("resync");
    });
    options_menu->addSeparator();
    browse_downloads_action = options_menu->addAction(t.text("browse_downloads"));
    browse_downloads_action->setObjectName(QStringLiteral("browse_downloads"));
    connect(browse_downloads_action, &QAction::triggered, this, &JsonReaderInsertFilesView::browse_downloads);
    grid->setMenuBar(menu_bar);
}

void JsonReaderInsertFilesView::_build_action_bar()
{
    action_bar = new QFrame(window());
    action_bar->setObjectName(QStringLiteral("action_bar"));
    auto* bar = new QGridLayout(action_bar);
    bar->setContentsMargins(10, 10, 10, 10);
    bar->setColumnStretch(2, 1);

    QFrame* actions = _build_action_buttons();
    bar->addWidget(actions, 0, 0);

    if (mode_ == Mode::Download || mode_ == Mode::Synchronization) {
        _build_period_filter();
        bar->addWidget(filter_frame, 0, 1);
    }
    lbl_source = new QLabel(action_bar);
    lbl_source->setObjectName(QStringLiteral("lbl_source"));
    lbl_source->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    bar->addWidget(lbl_source, 0, 2);
    grid->addWidget(action_bar, 0, 0);
}

QString JsonReaderInsertFilesView::_start_button_text() const
{
    const TranslationsModel& t = *translation_model;
    switch (mode_) {
    case Mode::Download:
        return t.text("download");
    case Mode::Synchronization:
        return t.text("synchonize");
    case Mode::LocalImport:
        return t.text("insert_json_from_files");
    case Mode::StatusCheck:
        return t.text("check_dte_mh_status") + QStringLiteral("s");
    }
    return {};
}

// Start, the mode's second start (selected, or a folder) and the search in the results.
QFrame* JsonReaderInsertFilesView::_build_action_buttons()
{
    const TranslationsModel& t = *translation_model;
    auto* actions = new QFrame(action_bar);
    auto* row = new QHBoxLayout(actions);
    row->setContentsMargins(0, 0, 0, 0);
    btn_start = new QPushButton(_start_button_text(), actions);
    btn_start->setObjectName(QStringLiteral("btn_start"));
    ThemeManager::apply_style(btn_start, "primary");
    connect(btn_start, &QPushButton::clicked, this, [this] {
        switch (mode_) {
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
    row->addWidget(btn_start);
    if (mode_ != Mode::StatusCheck) {
        const char* key = mode_ == Mode::Download          ? "download_selected"
                          : mode_ == Mode::Synchronization ? "synchronize_selected"
                                                           : "insert_json_from_directory";
        btn_second = new QPushButton(t.text(key), actions);
        btn_second->setObjectName(QStringLiteral("btn_second"));
        ThemeManager::apply_style(btn_second, "secondary");
        connect(btn_second, &QPushButton::clicked, this, [this] {
            if (mode_ == Mode::Download)
                download_json_from_email("selected");
            else if (mode_ == Mode::Synchronization)
                insert_json_from_synchronizer("selected");
            else
                insert_json_from_local("directory");
        });
        row->addWidget(btn_second);
        // The mail modes show it once a node of the downloads tree is clicked.
        btn_second->setVisible(mode_ == Mode::LocalImport);
    }
    btn_search = new QPushButton(MAGNIFYING_GLASS + QStringLiteral(" ") + t.text("search_in_results"), actions);
    btn_search->setObjectName(QStringLiteral("btn_search"));
    ThemeManager::apply_style(btn_search, "secondary-outline");
    btn_search->setToolTip(QStringLiteral("(") + PlatformKeyboardManager::get_search_shortcut_display() +
                           QStringLiteral(")"));
    connect(btn_search, &QPushButton::clicked, this, &JsonReaderInsertFilesView::show_search_overlay);
    btn_search->setVisible(false);
    row->addWidget(btn_search);
    return actions;
}

void JsonReaderInsertFilesView::_build_period_filter()
{
    const TranslationsModel& t = *translation_model;
    filter_frame = new QFrame(action_bar);
    filter_frame->setObjectName(QStringLiteral("filter_frame"));
    auto* row = new QHBoxLayout(filter_frame);
    row->setContentsMargins(20, 0, 0, 0);
    row->addWidget(new QLabel(t.text("period") + QStringLiteral(":"), filter_frame));
    period_combo = new QComboBox(filter_frame);
    period_combo->setObjectName(QStringLiteral("period_combo"));
    period_combo->setEditable(false);
    period_combo->setMinimumContentsLength(20);
    period_combo->setToolTip(t.text("period_auto_mode_tooltip"));
    row->addWidget(period_combo);
    const QString language = q(translation_model->language());
    EnhancedDateEntry::Options date_options;
    date_options.dateformat = DateEntryAssist::DEFAULT_FORMAT;
    date_options.width = 12;
    lbl_from = new QLabel(t.text("from_date"), filter_frame);
    row->addWidget(lbl_from);
    start_date_entry = new EnhancedDateEntry(filter_frame, language, QString(), date_options, &session);
    start_date_entry->setObjectName(QStringLiteral("start_date_entry"));
    row->addWidget(start_date_entry);
    lbl_to = new QLabel(t.text("to_date"), filter_frame);
    row->addWidget(lbl_to);
    end_date_entry = new EnhancedDateEntry(filter_frame, language, QString(), date_options, &session);
    end_date_entry->setObjectName(QStringLiteral("end_date_entry"));
    row->addWidget(end_date_entry);
    connect(start_date_entry, &EnhancedDateEntry::date_entry_selected, this,
            [this] { DateEntryAutofill::check(start_date_entry->entry); });
    connect(end_date_entry, &EnhancedDateEntry::date_entry_selected, this,
            [this] { DateEntryAutofill::check(end_date_entry->entry); });

    _apply_period_defaults(planner_->filter_defaults(mode_ == Mode::Synchronization));
    connect(period_combo, &QComboBox::currentIndexChanged, this, [this] { _on_period_selected(); });
}

void JsonReaderInsertFilesView::_apply_period_defaults(const ImportPeriodPlanner::FilterDefaults& defaults)
{
    const TranslationsModel& t = *translation_model;
    {
        const QSignalBlocker block(period_combo);
        period_combo->clear();
        for (PeriodOption option : defaults.options)
            period_combo->addItem(t.text(ImportPeriodPlanner::option_key(option)));
        period_combo->setCurrentText(t.text(ImportPeriodPlanner::option_key(defaults.chosen)));
    }
    default_start_date = defaults.start;
    default_end_date = defaults.end;
    start_date_entry->set_date(default_start_date);
    end_date_entry->set_date(default_end_date);
    DateEntryAutofill::setup_date_entry_autofill(start_date_entry->entry, QDateTime(default_start_date, QTime(0, 0)));
    DateEntryAutofill::setup_date_entry_autofill(end_date_entry->entry, QDateTime(default_end_date, QTime(0, 0)));
    _on_period_selected();
}

void JsonReaderInsertFilesView::_build_results_area()
{
    results_pane = new EnhancedPanedwindow(Qt::Vertical, window());
    results_pane->setObjectName(QStringLiteral("results_pane"));
    results_pane->setChildrenCollapsible(false);
    results_pane->installEventFilter(widget_events_);
    grid->addWidget(results_pane, 1, 0, 1, 2);
    results_pane->setContentsMargins(10, 0, 0, 0);

    // Top: the search bar's row, then the tables.
    _build_tables();

    // Bottom: the header bar, the stat cards and the console.
    bottom_pane = new QFrame(results_pane);
    bottom_pane->setObjectName(QStringLiteral("bottom_pane"));
    auto* bottom = new QVBoxLayout(bottom_pane);
    bottom->setContentsMargins(0, 0, 0, 0);
    bottom->setSpacing(0);
    _build_header_bar(bottom);
    _build_stat_cards(bottom);

    console = new QPlainTextEdit(bottom_pane);
    console->setObjectName(QStringLiteral("console"));
    console->setReadOnly(true);
    console->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    console->setWordWrapMode(QTextOption::WordWrap);
    bottom->addWidget(console, 1);
    bottom_pane->setMinimumHeight(CONSOLE_BOTTOM_MIN_HEIGHT);
    results_pane->addWidget(bottom_pane);
    results_pane->setStretchFactor(0, 4);
    results_pane->setStretchFactor(1, 3);
    if (QSplitterHandle* handle = results_pane->handle(1))
        handle->installEventFilter(widget_events_);
}

void JsonReaderInsertFilesView::_build_tables()
{
    table_frame = new QFrame(results_pane);
    table_frame->setObjectName(QStringLiteral("table_frame"));
    auto* tables = new QGridLayout(table_frame);
    tables->setContentsMargins(0, 0, 0, 4);
    tables->setColumnStretch(1, 1);
    tables->setRowStretch(1, 1);
    results_model = new ResultsTableModel(this);
    results_table = new QTreeView(table_frame);
    results_table->setObjectName(QStringLiteral("results_table"));
    results_table->setModel(results_model);
    results_table->setRootIsDecorated(false);
    results_table->setItemsExpandable(false);
    results_table->setUniformRowHeights(true);
    results_table->setSelectionMode(QAbstractItemView::SingleSelection);
    results_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    results_table->setAllColumnsShowFocus(true);
    results_table->header()->setSectionsMovable(false);
    ThemeManager::apply_style(results_table, "info");
    results_table->viewport()->installEventFilter(widget_events_);
    if (mode_ == Mode::Download || mode_ == Mode::Synchronization) {
        downloads_tree = new QTreeWidget(table_frame);
        downloads_tree->setObjectName(QStringLiteral("downloads_tree"));
        downloads_tree->setHeaderHidden(true);
        downloads_tree->setColumnCount(1);
        downloads_tree->setSelectionMode(QAbstractItemView::SingleSelection);
        ThemeManager::apply_style(downloads_tree, "primary");
        downloads_tree->viewport()->installEventFilter(widget_events_);
        tables->addWidget(downloads_tree, 1, 0);
        tables->addWidget(results_table, 1, 1);
    } else {
        tables->addWidget(results_table, 1, 0, 1, 2);
    }
    results_pane->addWidget(table_frame);
}

// The title, the progress, the summary toggle and Cancel.
void JsonReaderInsertFilesView::_build_header_bar(QVBoxLayout* bottom)
{
    const TranslationsModel& t = *translation_model;
    header_bar = new QFrame(bottom_pane);
    header_bar->setObjectName(QStringLiteral("header_bar"));
    ThemeManager::apply_style(header_bar, "light");
    auto* header = new QHBoxLayout(header_bar);
    header->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(t.text("results"), header_bar);
    title->setFont(session.font_manager().get_heading_font());
    title->setContentsMargins(10, 4, 10, 4);
    header->addWidget(title);
    progress_bar = new QProgressBar(header_bar);
    progress_bar->setObjectName(QStringLiteral("progress_bar"));
    progress_bar->setMinimumWidth(200);
    progress_bar->setRange(0, 1);
    progress_bar->setValue(0);
    progress_bar->setTextVisible(false);
    header->addWidget(progress_bar, 1);
    btn_toggle = new QPushButton(DESKTOP_COMPUTER + QStringLiteral(" ") + t.text("show_summary"), header_bar);
    btn_toggle->setObjectName(QStringLiteral("btn_toggle"));
    ThemeManager::apply_style(btn_toggle, "secondary-outline");
    btn_toggle->setEnabled(false);
    connect(btn_toggle, &QPushButton::clicked, this, [this] { toggle_results_view(); });
    header->addWidget(btn_toggle);
    btn_cancel = new QPushButton(t.text("cancel"), header_bar);
    btn_cancel->setObjectName(QStringLiteral("btn_cancel"));
    ThemeManager::apply_style(btn_cancel, "danger");
    btn_cancel->setEnabled(false);
    connect(btn_cancel, &QPushButton::clicked, this, &JsonReaderInsertFilesView::cancel_process);
    header->addWidget(btn_cancel);
    bottom->addWidget(header_bar);
}

void JsonReaderInsertFilesView::_build_stat_cards(QVBoxLayout* bottom)
{
    const TranslationsModel& t = *translation_model;
    cards_row = new QFrame(bottom_pane);
    cards_row->setObjectName(QStringLiteral("cards_row"));
    auto* cards = new QHBoxLayout(cards_row);
    cards->setContentsMargins(10, 15, 10, 15);
    cards->setSpacing(30);
    struct CardSpec {
        const char* key;
        const char* style;
        const char* tag;
        QPointer<StatCard>* slot;
    };
    const CardSpec specs[] = {
        {"json_files_successfully_loaded", "success", "success", &card_success},
        {"json_files_with_errors", "danger", "error", &card_error},
        {"discarded_files", "info", "info", &card_discarded},
        {"total_files", "secondary", "", &card_total},
    };
    for (const CardSpec& spec : specs) {
        auto* card = new StatCard(cards_row, session, t.text(spec.key), QString::fromLatin1(spec.style),
                                  QString::fromLatin1(spec.tag));
        card->on_click = [this](StatCard* clicked) { _on_stat_card_click(clicked); };
        cards->addWidget(card);
        *spec.slot = card;
    }
    cards->addStretch(1);
    cards_row->setVisible(false);
    bottom->addWidget(cards_row);
}

// --- The results table ----------------------------------------------------------------------

void JsonReaderInsertFilesView::set_table_schema(std::vector<ColumnDef> columns)
{
    const TableSchema previous = table_schema_;
    table_schema_ = TableSchema(std::move(columns));
    if (!results_table)
        return;
    try {
        table_schema_.apply_to(results_table, *translation_model);
        _fit_table_columns();
    } catch (const std::exception& e) {
        qCWarning(lcInsertFiles) << "Error applying new table schema:" << e.what();
        table_schema_ = previous;
    }
}

void JsonReaderInsertFilesView::set_table_schema(const Json& columns)
{
    std::vector<ColumnDef> defs;
    if (columns.is_array())
        for (const Json& c : columns)
            if (const auto def = ColumnDef::from_json(c))
                defs.push_back(*def);
    if (defs.empty()) {
        qCWarning(lcInsertFiles) << "Error applying new table schema: no usable column";
        return;
    }
    set_table_schema(std::move(defs));
}

void JsonReaderInsertFilesView::apply_table_schema()
{
    try {
        table_schema_.apply_to(results_table, *translation_model);
        // The local import has the address column, at no width.
        if (mode_ == Mode::LocalImport)
            results_table->setColumnHidden(table_schema_.index_of("email_host"), true);
        _fit_table_columns();
    } catch (const std::exception& e) {
        qCWarning(lcInsertFiles) << "Error applying table schema:" << e.what();
    }
}

void JsonReaderInsertFilesView::_fit_table_columns()
{
    if (!results_table)
        return;
    // Stretching columns share the room left over in proportion to their
    // width; the last shown column takes what rounding leaves, so the table
    // never scrolls sideways while it has room.
    const auto& columns = table_schema_.columns();
    int fixed = 0, stretch_base = 0, last = -1;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (results_table->isColumnHidden(static_cast<int>(i)))
            continue;
        (columns[i].stretch ? stretch_base : fixed) += columns[i].width;
        last = static_cast<int>(i);
    }
    QHeaderView* header = results_table->header();
    header->setStretchLastSection(true);
    const int room = results_table->viewport()->width() - fixed;
    const bool spread = stretch_base > 0 && room > stretch_base;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const int section = static_cast<int>(i);
        if (results_table->isColumnHidden(section) || section == last)
            continue;
        const int width = spread && columns[i].stretch ? columns[i].width * room / stretch_base : columns[i].width;
        header->resizeSection(section, width);
    }
}

std::map<QString, std::pair<QColor, QColor>> JsonReaderInsertFilesView::_tag_colors() const
{
    const ThemeColors colors = ThemeManager::current_colors();
    return {
        {QStringLiteral("success"), {colors.success, colors.selectfg}},
        {QStringLiteral("error"), {colors.danger, colors.selectfg}},
        {QStringLiteral("warning"), {colors.warning, colors.selectfg}},
        {QStringLiteral("info"), {colors.info, colors.selectfg}},
    };
}

void JsonReaderInsertFilesView::treeview_table_configure_tags()
{
    if (results_model)
        results_model->set_tag_colors(_tag_colors());
}

ResultsTableRow JsonReaderInsertFilesView::_import_row(const DteFileResult& result, const std::string& address,
                                                       QString* source) const
{
    ResultsTableRow row;
    std::string code = result.codigo_generacion;
    if (mode_ == Mode::LocalImport && code.empty()) {
        const std::size_t slash = result.file_path.find_last_of('/');
        code = slash == std::string::npos ? result.file_path : result.file_path.substr(slash + 1);
    }
    auto texts = code_texts_.find(result.status);
    if (texts == code_texts_.end()) {
        const ErrorInfo* info = error_handler_.get_error_info(result.status);
        texts = code_texts_
                    .emplace(result.status, std::make_pair(q(error_handler_.get_short_description(result.status)),
                                                           info ? q(info->severity) : QString()))
                    .first;
    }
    row.id = q(code);
    row.tag = texts->second.second;
    const bool ok = result.status == DteResultCode::SUCCESS;
    row.values = {
        q(address),
        q(code),
        q(result.date),
        q(result.contributor),
        q(result.tipo_dte) + QStringLiteral("-dte"),
        texts->second.first,
        result.resumen ? q(result.resumen->to_string()) : QString(),
        ok && result.business_id ? q(result.business_id->to_string()) : QString(),
        q(result.year),
        q(result.month),
        mode_ == Mode::Download ? QString() : q(result.file_path),
        q(result.status),
        q(result.existing_period.value_or(std::string())),
    };
    if (source)
        *source = row.values[0];
    return row;
}

void JsonReaderInsertFilesView::_sync_insert_json_files_onload(const DteFileResult& result, const std::string& address,
                                                               const std::string& mailbox)
{
    _sync_insert_json_files_batch({ImportResultEvent{result, address, mailbox}});
}

void JsonReaderInsertFilesView::_sync_insert_json_files_batch(const std::vector<ImportResultEvent>& rows)
{
    if (rows.empty() || !results_model)
        return;
    std::vector<ResultsTableRow> fresh;
    fresh.reserve(rows.size());
    QSet<QString> added;
    QString source;
    for (const ImportResultEvent& event : rows) {
        const DteFileResult& result = event.result;
        try {
            if (mode_ == Mode::LocalImport)
                source = QFileInfo(q(result.file_path)).path();
            else
                source = event.mailbox.empty() ? q(event.address)
                                               : q(event.address) + QStringLiteral("/") + q(event.mailbox);
            ResultsTableRow row = _import_row(result, event.address, nullptr);
            const bool is_new = !results_model->contains(row.id) && !added.contains(row.id);
            if (result.status == DteResultCode::SUCCESS) {
                if (is_new) {
                    ++success;
                    added.insert(row.id);
                    fresh.push_back(row);
                }
                if (options_.update_dte_view) {
                    _update_dte_view(result, row.id.toStdString());
                    if (mode_ == Mode::LocalImport && !result.year.empty() && !result.month.empty()) {
                        const QString month = q(result.month).rightJustified(2, u'0');
                        last_local_period = std::make_pair(result.year, month.toStdString());
                        last_local_generation_code = row.id.toStdString();
                    }
                }
            } else if (is_new) {
                if (row.tag == QStringLiteral("error"))
                    ++error;
                else if (row.tag == QStringLiteral("info"))
                    ++discarded;
                added.insert(row.id);
                fresh.push_back(std::move(row));
            }
        } catch (const std::exception& e) {
            qCWarning(lcInsertFiles).noquote()
                << "Error updating DTE view with file:" << masked(q(result.file_path)) << masked(QString::fromUtf8(e.what()));
        }
    }
    if (lbl_source)
        lbl_source->setText(source);
    results_model->append_rows(std::move(fresh));
    results_table->scrollToBottom();
    _update_result_labels();
    if (!active_tag.isEmpty() || _has_active_search_query())
        _apply_filters(active_tag);
}

void JsonReaderInsertFilesView::_sync_insert_mh_statuses_onload(const std::string& status, const std::string& code,
                                                                const std::string& issue_date,
                                                                const std::string& detail,
                                                                const std::string& description)
{
    _sync_insert_mh_statuses_batch({StatusResultEvent{status, code, issue_date, detail, description, false}});
}

void JsonReaderInsertFilesView::_sync_insert_mh_statuses_batch(const std::vector<StatusResultEvent>& rows)
{
    if (rows.empty() || !results_model || !modal_open->is_set())
        return;
    std::vector<ResultsTableRow> fresh;
    QSet<QString> added;
    for (const StatusResultEvent& event : rows) {
        try {
            ResultsTableRow row;
            row.id = q(event.codigo_generacion);
            row.values = {row.id, q(event.issue_date), q(event.detail), q(event.description)};
            const bool is_new = !results_model->contains(row.id) && !added.contains(row.id);
            if (DteStatusModel::PROTECTED_MH_STATUSES.contains(event.status)) {
                row.tag = event.status == "adjusted" ? QStringLiteral("warning") : QStringLiteral("success");
                if (is_new)
                    ++success;
            } else if (DteStatusModel::ERROR_MH_STATUSES.contains(event.status)) {
                row.tag = QStringLiteral("error");
                if (is_new)
                    ++error;
            }
            if (is_new) {
                added.insert(row.id);
                fresh.push_back(std::move(row));
            }
        } catch (const std::exception& e) {
            qCWarning(lcInsertFiles) << "Error inserting MH status onload:" << e.what();
        }
    }
    results_model->append_rows(std::move(fresh));
    results_table->scrollToBottom();
    _update_result_labels();
    if (!active_tag.isEmpty() || _has_active_search_query())
        _apply_filters(active_tag);
}

void JsonReaderInsertFilesView::_update_result_labels()
{
    if (!card_success)
        return;
    card_success->set_count(success);
    card_error->set_count(error);
    card_discarded->set_count(discarded);
    card_total->set_count(success + error + discarded);
}

void JsonReaderInsertFilesView::toggle_results_view(std::optional<bool> show_summary)
{
    const TranslationsModel& t = *translation_model;
    const bool to_summary = show_summary.value_or(!summary_layout);
    if (to_summary) {
        if (!summary_layout)
            _remember_ratio_from_sash();
        summary_layout = true;
        _set_drag_lock(true);
        btn_toggle->setEnabled(true);
        console->setVisible(false);
        cards_row->setVisible(true);
        _set_search_visibility(results_model->total_rows() > 0);
        btn_complete->setEnabled(true);
        btn_toggle->setText(DESKTOP_COMPUTER + QStringLiteral(" ") + t.text("show_console"));
        ThemeManager::apply_style(btn_toggle, "info-outline");
        QTimer::singleShot(SUMMARY_COMPACT_DELAY_MS, this, &JsonReaderInsertFilesView::_force_summary_compact_split);
        return;
    }
    summary_layout = false;
    _set_drag_lock(false);
    _set_search_visibility(false);
    cards_row->setVisible(false);
    console->setVisible(true);
    _apply_results_split(console_ratio, true, true);
    btn_toggle->setText(BAR_CHART + QStringLiteral(" ") + t.text("show_summary"));
    ThemeManager::apply_style(btn_toggle, "secondary-outline");
}

void JsonReaderInsertFilesView::_fire_onboarding_event(std::string_view event_name)
{
    if (OnboardingController* controller = get_onboarding_controller())
        controller->register_event(event_name, this);
}

// --- Worker-side entry points ---------------------------------------------------------------

void JsonReaderInsertFilesView::run_in_main_thread(std::function<void()> fn) const
{
    poster()(std::move(fn));
}

void JsonReaderInsertFilesView::log_console(std::string text) const
{
    sink_->console(std::move(text));
}

void JsonReaderInsertFilesView::insert_json_files_onload(DteFileResult result, std::string address,
                                                         std::string mailbox) const
{
    sink_->row({std::move(result), std::move(address), std::move(mailbox)});
}

void JsonReaderInsertFilesView::insert_mh_statuses_onload(std::string status, std::string code,
                                                          std::string issue_date, std::string detail,
                                                          std::string description) const
{
    sink_->status_row({std::move(status), std::move(code), std::move(issue_date), std::move(detail),
                       std::move(description), false});
}

void JsonReaderInsertFilesView::flush_job_events()
{
    sink_->flush();
}

void JsonReaderInsertFilesView::_flush_console(QString& pending)
{
    if (pending.isEmpty() || !console)
        return;
    try {
        QTextCursor cursor(console->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(pending);
        console->verticalScrollBar()->setValue(console->verticalScrollBar()->maximum());
    } catch (...) {
        // The console's own failures are not the job's.
    }
    pending.clear();
}

void JsonReaderInsertFilesView::_apply_job_events(std::vector<JobEvent>& batch)
{
    QString text;
    std::vector<ImportResultEvent> rows;
    std::vector<StatusResultEvent> statuses;
    std::optional<int> maximum, value;
    auto flush = [&] {
        if (!rows.empty()) {
            _sync_insert_json_files_batch(rows);
            rows.clear();
        }
        if (!statuses.empty()) {
            _sync_insert_mh_statuses_batch(statuses);
            statuses.clear();
        }
        if (maximum)
            progress_bar->setMaximum(std::max(1, *maximum));
        if (value)
            progress_bar->setValue(std::clamp(*value, 0, progress_bar->maximum()));
        maximum.reset();
        value.reset();
        _flush_console(text);
    };
    for (JobEvent& event : batch) {
        if (auto* c = std::get_if<JobConsoleEvent>(&event)) {
            text += q(c->text);
        } else if (auto* r = std::get_if<ImportResultEvent>(&event)) {
            if (!statuses.empty())
                flush();
            rows.push_back(std::move(*r));
        } else if (auto* s = std::get_if<StatusResultEvent>(&event)) {
            if (!rows.empty())
                flush();
            // The workspace's row takes the answer even after Cancel; the
            // results row only while the window's flag is set.
            if (s->update_workspace)
                _update_dte_view({}, s->codigo_generacion, false, true, s->status, s->detail);
            statuses.push_back(std::move(*s));
        } else if (auto* p = std::get_if<JobProgressEvent>(&event)) {
            if (p->maximum)
                maximum = p->maximum;
            if (p->value)
                value = p->value;
        } else if (auto* e = std::get_if<JobEndEvent>(&event)) {
            flush();
            _on_job_end(e->ending);
        }
    }
    flush();
}

// --- Jobs -----------------------------------------------------------------------------------

ImportJobSettings JsonReaderInsertFilesView::_job_settings() const
{
    ImportJobSettings s;
    s.context = session.model_context();
    const std::shared_ptr<TranslationsModel> catalogue = translation_model;
    s.texts = [catalogue](std::string_view key) { return catalogue->get_translation(key); };
    s.business_id = options_.business_id;
    s.transaction_type = options_.transaction_type;
    s.download_location = q(options_.download_location);
    s.emails_data = options_.emails_data;
    s.dte_filters = options_.dte_filters;
    s.business_documents = options_.business_documents;
    s.dte_processing = options_.dte_processing.value_or(Json::object());
    s.mail_environment.context = s.context;
    s.mail_environment.oauth_clients = session.OAUTH2_CLIENTS();
    s.mail_environment.redirect_uri = session.REDIRECT_URI.toStdString();
    s.status_service = DteStatusSettings::batch();
    return s;
}

bool JsonReaderInsertFilesView::_download_folder_exists(bool show_error)
{
    if (!options_.download_location.empty() && QFileInfo(q(options_.download_location)).isDir())
        return true;
    if (show_error)
        MessageBoxUtils::show_error(QStringLiteral("Error"), translation_model->text("downloads_folder_not_found"),
                                    window());
    return false;
}

std::optional<BusinessJobGuard::Ticket> JsonReaderInsertFilesView::_acquire_business_slot(const char* job_key)
{
    std::optional<BusinessJobGuard::Ticket> ticket = BusinessJobGuard::try_acquire(options_.business_id, job_key);
    if (ticket)
        return ticket;
    const TranslationsModel& t = *translation_model;
    const std::string running = BusinessJobGuard::running_job(options_.business_id).value_or(job_key);
    MessageBoxUtils::show_warning(
        t.text(BusinessJobGuard::BUSY_TITLE_KEY),
        q(TextFormatUtils::format(translation_model->get_translation(BusinessJobGuard::BUSY_MESSAGE_KEY),
                                  {{"job", translation_model->get_translation(running)}})),
        window());
    return std::nullopt;
}

void JsonReaderInsertFilesView::_common_start()
{
    _set_search_visibility(false);
    btn_start->setEnabled(false);
    if (btn_second)
        btn_second->setEnabled(false);
    if (options_entry_0)
        options_entry_0->setEnabled(false);
    btn_complete->setEnabled(false);
    btn_cancel->setEnabled(true);
    job_running_ = true;
    running_job_mode_ = mode_;
}

void JsonReaderInsertFilesView::_start_worker(const char* name, std::function<void(ImportJobRunner&)> job,
                                              std::optional<BusinessJobGuard::Ticket> ticket)
{
    const ImportJobSettings settings = _job_settings();
    auto held = std::make_shared<std::optional<BusinessJobGuard::Ticket>>(std::move(ticket));
    ++*workers_;
    WorkerRegistry::instance().start(
        name,
        [settings, held, job = std::move(job), stop = modal_open, sink = sink_, seams = job_seams,
         workers = workers_](std::stop_token program_stop) {
            struct Leave {
                std::shared_ptr<std::atomic<int>> workers;
                std::shared_ptr<std::optional<BusinessJobGuard::Ticket>> held;
                ~Leave()
                {
                    held->reset();
                    --*workers;
                }
            } leave{workers, held};
            // The program's exit stops the job as the window would.
            const std::stop_callback on_exit(program_stop, [stop] { stop->clear(); });
            TicketReleasingSink releasing(*sink, held);
            ImportJobRunner runner(settings, stop, releasing, seams);
            job(runner);
        },
        WorkerRegistry::Kind::LongJob);
}

bool JsonReaderInsertFilesView::_mail_job_target_ready(Mode mode, const std::string& target)
{
    if (job_running_ || mode_ != mode)
        return false;
    if (!_download_folder_exists(true))
        return false;
    if (target == "selected" && !item_treeview_email_selected) {
        MessageBoxUtils::show_error(QStringLiteral("Error"),
                                    translation_model->text("select_an_email_or_date_in_treeview"), window());
        return false;
    }
    return true;
}

MailJobRequest JsonReaderInsertFilesView::_mail_job_request(const std::string& target) const
{
    return MailJobRequest{target, target == "selected" ? item_treeview_email_selected : std::nullopt,
                          period_option(), selected_dates};
}

void JsonReaderInsertFilesView::download_json_from_email(const std::string& target)
{
    if (!_mail_job_target_ready(Mode::Download, target) || !_validate_selected_date_range())
        return;
    _common_start();
    const MailJobRequest request = _mail_job_request(target);
    _start_worker("import-download", [request](ImportJobRunner& runner) { runner.run_download(request); },
                  std::nullopt);
}

void JsonReaderInsertFilesView::insert_json_from_synchronizer(const std::string& target)
{
    if (!_mail_job_target_ready(Mode::Synchronization, target))
        return;
    _prepare_forced_custom_sync_range(target);
    if (!_validate_selected_date_range())
        return;
    std::optional<BusinessJobGuard::Ticket> ticket = _acquire_business_slot(BusinessJobGuard::JOB_SYNCHRONIZATION);
    if (!ticket)
        return;
    _common_start();
    const MailJobRequest request = _mail_job_request(target);
    _start_worker("import-synchronisation", [request](ImportJobRunner& runner) { runner.run_synchronization(request); },
                  std::move(ticket));
}

void JsonReaderInsertFilesView::insert_json_from_local(const std::string& target)
{
    if (job_running_ || mode_ != Mode::LocalImport)
        return;
    std::vector<fs::path> paths;
    std::vector<fs::path> visited;
    if (target == "directory") {
        const QString folder = pick_folder ? pick_folder() : QString();
        if (folder.isEmpty())
            return;
        ImportJobRunner::FolderWalk walk =
            ImportJobRunner::get_dtes_from_directory(PathUtils::from_qstring(folder), DIRECTORY_MAX_DEPTH,
                                                     modal_open.get());
        if (walk.deeper_found)
            MessageBoxUtils::show_warning(
                translation_model->text("warning"),
                q(TextFormatUtils::format(translation_model->get_translation("depth_limit_warning"),
                                          {{"max_depth", std::to_string(DIRECTORY_MAX_DEPTH)}})),
                window());
        if (walk.paths.empty())
            return;
        paths = std::move(walk.paths);
        visited = std::move(walk.visited);
    } else {
        const QStringList files = pick_files ? pick_files() : QStringList();
        if (files.isEmpty())
            return;
        for (const QString& f : files)
            paths.push_back(PathUtils::from_qstring(f));
    }
    std::optional<BusinessJobGuard::Ticket> ticket = _acquire_business_slot(BusinessJobGuard::JOB_LOCAL_IMPORT);
    if (!ticket)
        return;
    _common_start();
    _start_worker(
        "import-local",
        [paths = std::move(paths), visited = std::move(visited)](ImportJobRunner& runner) {
            runner.run_local_import(paths, visited);
        },
        std::move(ticket));
}

void JsonReaderInsertFilesView::check_all_dte_mh_statuses()
{
    if (job_running_ || mode_ != Mode::StatusCheck)
        return;
    std::optional<BusinessJobGuard::Ticket> ticket = _acquire_business_slot(BusinessJobGuard::JOB_STATUS_CHECK);
    if (!ticket)
        return;
    _common_start();
    _start_worker(
        "import-status-check",
        [rows = options_.from_check_all_dte_mh_statuses.value_or(std::vector<DteTableRow>())](
            ImportJobRunner& runner) { runner.run_status_check(rows); },
        std::move(ticket));
}

void JsonReaderInsertFilesView::_sound(std::string_view kind)
{
    if (play_sound)
        play_sound(kind);
}

void JsonReaderInsertFilesView::_end_step_summary_or_nothing_found()
{
    if (success + error + discarded != 0) {
        toggle_results_view(true);
        return;
    }
    QString line = translation_model->text("no_json_files_found") + QStringLiteral("\n");
    _flush_console(line);
}

void JsonReaderInsertFilesView::_on_job_end(JobEnding ending)
{
    job_running_ = false;
    // A download writes account, year and month folders: the tree lists them.
    if (running_job_mode_ == Mode::Download)
        treeview_filter_emails_downloaded();
    if (ending == JobEnding::Failed)
        return;  // the window keeps its controls as they are
    // Results come in batch order, so the last index need not be the highest:
    // a finished job shows a full bar.
    if (ending == JobEnding::Completed)
        progress_bar->setValue(progress_bar->maximum());
    switch (running_job_mode_) {
    case Mode::Download:
        if (ending == JobEnding::Cancelled) {
            _sound("error");
            return;
        }
        btn_cancel->setEnabled(false);
        btn_start->setEnabled(false);
        if (btn_second)
            btn_second->setEnabled(false);
        if (options_entry_0)
            options_entry_0->setEnabled(false);
        btn_complete->setEnabled(true);
        if (ending == JobEnding::Fatal) {
            modal_open->clear();
            _sound("error");
            return;
        }
        _end_step_summary_or_nothing_found();
        _sound("success");
        bring_to_front();
        _fire_onboarding_event("download_complete");
        return;
    case Mode::Synchronization:
        if (ending != JobEnding::Completed)
            return;
        _end_step_summary_or_nothing_found();
        btn_complete->setEnabled(true);
        btn_cancel->setEnabled(false);
        if (btn_second)
            btn_second->setEnabled(true);
        _sound("success");
        bring_to_front();
        _fire_onboarding_event("sync_complete");
        return;
    case Mode::LocalImport:
        if (ending == JobEnding::Cancelled) {
            btn_start->setEnabled(true);
            if (btn_second)
                btn_second->setEnabled(true);
            btn_complete->setEnabled(true);
            return;
        }
        toggle_results_view(true);
        btn_cancel->setEnabled(false);
        if (btn_second)
            btn_second->setEnabled(true);
        _restore_parent_dte_view_after_local_insert();
        _sound("success");
        bring_to_front();
        _fire_onboarding_event("local_insert");
        return;
    case Mode::StatusCheck:
        if (ending != JobEnding::Completed)
            return;
        if (success + error + discarded != 0)
            toggle_results_view(true);
        btn_cancel->setEnabled(false);
        btn_complete->setEnabled(true);
        _sound("success");
        bring_to_front();
        _fire_onboarding_event("mh_check_complete");
        return;
    }
}

void JsonReaderInsertFilesView::cancel_process()
{
    modal_open->clear();
}

void JsonReaderInsertFilesView::exit()
{
    modal_open->clear();
    if (_should_restore_parent_dte_view())
        _restore_parent_dte_view_after_local_insert();
    close_window();
}

void JsonReaderInsertFilesView::on_close()
{
    modal_open->clear();
    if (search_timer)
        search_timer->stop();
}

// --- The workspace ---------------------------------------------------------------------------

void JsonReaderInsertFilesView::_update_dte_view(const DteFileResult& result, const std::string& row_id,
                                                 bool add_period, bool update_table_row, const std::string& status,
                                                 const std::string& detail)
{
    // The workspace that opened this window, and only while it is open.
    DteWorkspaceWindow* workspace = options_.workspace.data();
    if (!options_.update_dte_view || !workspace || !workspace->window_exists())
        return;
    try {
        if (add_period) {
            const std::string date = result.fecha_emision.value_or(std::string());
            const std::optional<Period> period = Period::from_issue_date(date);
            if (!period) {
                qCWarning(lcInsertFiles).noquote() << "A result without a readable issue date adds no period:"
                                                   << q(row_id);
            } else if (!workspace->treeview_path_has_period(period->year(), period->month())) {
                workspace->treeview_path_set(period->year(), period->month());
            }
        }
        if (update_table_row)
            workspace->treeview_json_table_update_items(row_id, status, detail);
    } catch (const std::exception& e) {
        qCWarning(lcInsertFiles).noquote() << "The workspace could not be updated:" << masked(QString::fromUtf8(e.what()));
    }
}

bool JsonReaderInsertFilesView::_should_restore_parent_dte_view() const
{
    return options_.update_dte_view && mode_ == Mode::LocalImport;
}

void JsonReaderInsertFilesView::_restore_parent_dte_view_after_local_insert()
{
    if (!_should_restore_parent_dte_view())
        return;
    DteWorkspaceWindow* workspace = options_.workspace.data();
    if (!workspace || !workspace->window_exists())
        return;
    try {
        workspace->restore_after_local_insert(last_local_period, last_local_generation_code);
    } catch (const std::exception& e) {
        qCWarning(lcInsertFiles).noquote() << "Error restoring parent DTE table state after local insert:"
                                           << masked(QString::fromUtf8(e.what()));
    }
}

// --- Row menu -------------------------------------------------------------------------------

void JsonReaderInsertFilesView::show_menu(const QPoint& global_point)
{
    // The menu acts on the selected row, not on the row under the pointer.
    const QModelIndexList selected = results_table->selectionModel()->selectedRows();
    if (selected.isEmpty())
        return;
    const ResultsTableRow* row = results_model->shown_row(selected.first().row());
    if (!row)
        return;
    const TranslationsModel& t = *translation_model;
    delete row_menu.data();
    row_menu = new QMenu(window());
    row_menu->setObjectName(QStringLiteral("row_menu"));
    row_menu->setAttribute(Qt::WA_DeleteOnClose);
    const bool import_mode = mode_ != Mode::StatusCheck;
    const ResultsTableRow values = *row;
    auto value = [&values](std::size_t i) { return i < values.values.size() ? values.values[i] : QString(); };
    const QString code = value(11);
    if (import_mode && code != DteResultCode::DTE_TYPE_INACTIVE.data() && code != DteResultCode::DTE_NOT_BELONG.data()) {
        QAction* open = row_menu->addAction(OPEN_FILE_FOLDER + QStringLiteral(" ") + t.text("open_file"));
        open->setObjectName(QStringLiteral("open_file"));
        connect(open, &QAction::triggered, this, [this, values, value] {
            open_file(value(8).toStdString(), value(9).toStdString(), value(1).toStdString(),
                      value(0).toStdString(), value(11).toStdString(), value(10).toStdString());
        });
    }
    QAction* copy_name = row_menu->addAction(CLIPBOARD + QStringLiteral(" ") + t.text("copy_file_name"));
    copy_name->setObjectName(QStringLiteral("copy_file_name"));
    const QString name = import_mode ? value(1) : value(0);
    connect(copy_name, &QAction::triggered, this, [this, name] { copy_file_name(name); });
    QAction* copy_status = row_menu->addAction(CLIPBOARD + QStringLiteral(" ") + t.text("copy_status"));
    copy_status->setObjectName(QStringLiteral("copy_status"));
    const QString status = import_mode ? code : value(2);
    connect(copy_status, &QAction::triggered, this, [this, status] { copy_error(status); });
    if (import_mode && code != DteResultCode::SUCCESS.data()) {
        row_menu->addSeparator();
        QAction* explain = row_menu->addAction(INFORMATION_SOURCE + QStringLiteral(" ") + t.text("error_explanation"));
        explain->setObjectName(QStringLiteral("error_explanation"));
        connect(explain, &QAction::triggered, this, [this, code] { show_error_explanation(code.toStdString()); });
        const QString period = value(12);
        if (code == DteResultCode::ERROR_DUPLICATE_PERIOD.data() && !period.isEmpty()) {
            QAction* current = row_menu->addAction(INFORMATION_SOURCE + QStringLiteral(" ") +
                                                   t.text("view_current_period"));
            current->setObjectName(QStringLiteral("view_current_period"));
            connect(current, &QAction::triggered, this,
                    [this, period] { show_current_period_info(period.toStdString()); });
        }
    }
    row_menu->popup(global_point);
}

void JsonReaderInsertFilesView::open_file(const std::string& year, const std::string& month,
                                          const std::string& generation_code, const std::string& address,
                                          const std::string& status, const std::string& path)
{
    const TranslationsModel& t = *translation_model;
    fs::path file;
    if (!address.empty() && path.empty()) {
        // A download: the file lies in the account's month folder, or under
        // ERRORS/<code> of it. Every part is checked before it names a path.
        const std::map<std::string, std::string> folders = planner_->get_emails_dict();
        const auto folder = folders.find(address);
        const std::optional<Period> period = Period::from_year_month(year, month);
        std::string name = generation_code;
        if (!ends_with_json(name))
            name += ".json";
        if (folder != folders.end() && period && is_plain_file_name(name) && is_plain_file_name(folder->second)) {
            const QString month_folder = DownloadFolderModel::month_folder(planner_->folder_path(folder->second),
                                                                           *period);
            if (status == DteResultCode::SUCCESS || status == DteResultCode::ERROR_CATEGORIZE_DOCUMENT) {
                file = PathUtils::from_qstring(month_folder) / name;
            } else if (const auto errors = DownloadFolderModel::error_folder(month_folder, status)) {
                file = PathUtils::from_qstring(*errors) / name;
            }
        }
    } else {
        file = fs::path(path);
    }
    std::error_code ec;
    if (file.empty() || !fs::is_regular_file(file, ec)) {
        MessageBoxUtils::show_error(QStringLiteral("Error"), t.text("file_not_found"), window());
        return;
    }
    const SecurityModel security(session.model_context().keys());
    const std::optional<Bytes> content = security.decrypt_file(file);
    if (!content) {
        DesktopFileUtils::open_file(PathUtils::to_qstring(file));
        return;
    }
    const auto& factory = ShellWindows::dte_content_factory();
    if (!factory) {
        qCInfo(lcInsertFiles) << "The DTE content window is not available";
        return;
    }
    DteContentRequest request;
    request.year = year;
    request.month = month;
    request.generation_code = generation_code;
    request.file_path = file.string();
    request.content = *content;
    request.file_name = file.filename().string();
    factory(parent_ ? parent_.data() : window(), session, request);
}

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

void JsonReaderInsertFilesView::show_error_explanation(const std::string& result_code)
{
    const TranslationsModel& t = *translation_model;
    const ErrorInfo* info = error_handler_.get_error_info(result_code);
    if (!info) {
        MessageBoxUtils::show_info(
            t.text("error_info_title"),
            q(TextFormatUtils::format(translation_model->get_translation("error_info_message"),
                                      {{"error_code", result_code}})),
            window());
        return;
    }
    const QString text = t.text("code") + QStringLiteral(": ") + q(result_code) + QStringLiteral("\n") +
                         t.text("description") + QStringLiteral(":\n") + q(info->long_description);
    const QString title = q(info->short_description);
    if (info->severity == ErrorSeverity::ERROR)
        MessageBoxUtils::show_error(title, text, window());
    else if (info->severity == ErrorSeverity::WARNING)
        MessageBoxUtils::show_warning(title, text, window());
    else
        MessageBoxUtils::show_info(title, text, window());
}

void JsonReaderInsertFilesView::show_current_period_info(const std::string& period)
{
    MessageBoxUtils::show_info(translation_model->text("current_period_title"),
                               q(TextFormatUtils::format(translation_model->get_translation("current_period_message"),
                                                         {{"period", period}})),
                               window());
}

void JsonReaderInsertFilesView::browse_downloads()
{
    if (!_download_folder_exists(true))
        return;
    DesktopFileUtils::open_file(q(options_.download_location));
}

// --- Period selection and the downloads tree -------------------------------------------------

void JsonReaderInsertFilesView::treeview_filter_emails_downloaded()
{
    if (!downloads_tree)
        return;
    downloads_tree->clear();
    const std::map<std::string, std::string> folders = planner_->get_emails_dict();
    if (folders.empty())
        return;
    for (const auto& [key, account] : options_.emails_data.items()) {
        const std::optional<std::string> folder = planner_->account_folder(key, account, folders);
        if (!folder)
            continue;
        const QString address = q(planner_->account_address(key, account));
        auto* node = new QTreeWidgetItem(downloads_tree, QStringList{address});
        node->setData(0, Qt::UserRole, address);
        const QString account_folder = planner_->folder_path(*folder);
        for (const QString& year : UtilsModel::list_year_dirs(account_folder)) {
            auto* year_node = new QTreeWidgetItem(node, QStringList{year});
            year_node->setData(0, Qt::UserRole, address + QStringLiteral("_") + year);
            for (const QString& month : UtilsModel::list_month_dirs(QDir(account_folder).filePath(year))) {
                auto* month_node = new QTreeWidgetItem(year_node, QStringList{month});
                month_node->setData(0, Qt::UserRole, address + QStringLiteral("_") + year + QStringLiteral("_") + month);
            }
        }
        node->setExpanded(true);
    }
    // A refill keeps the node the user clicked, when it is still there.
    if (item_treeview_email_selected) {
        QTreeWidgetItem* found = nullptr;
        QTreeWidgetItem* level = downloads_tree->invisibleRootItem();
        for (const std::string& part : item_treeview_email_selected->parts()) {
            found = nullptr;
            for (int i = 0; level && i < level->childCount(); ++i)
                if (level->child(i)->text(0) == q(part))
                    found = level->child(i);
            level = found;
        }
        if (found) {
            const QSignalBlocker quiet(downloads_tree);
            downloads_tree->setCurrentItem(found);
        }
    }
    const int width = std::min(autosize_treeview_column(downloads_tree, 0, true), TREEVIEW_FILTER_MAX_WIDTH);
    downloads_tree->setColumnWidth(0, width);
    // Room for the frame and a vertical scroll bar beside the column.
    downloads_tree->setFixedWidth(width + 2 * downloads_tree->frameWidth() +
                                  downloads_tree->verticalScrollBar()->sizeHint().width());
}

void JsonReaderInsertFilesView::treeview_filter_set_selected(QTreeWidgetItem* item)
{
    if (!item)
        return;
    std::vector<QString> texts;
    for (QTreeWidgetItem* i = item; i; i = i->parent())
        texts.insert(texts.begin(), i->text(0));
    std::optional<DownloadTreeSelection> selection;
    if (texts.size() == 1)
        selection = DownloadTreeSelection::from_parts(texts[0].toStdString());
    else if (texts.size() == 2)
        selection = DownloadTreeSelection::from_parts(texts[0].toStdString(), texts[1].toStdString());
    else if (texts.size() == 3)
        selection = DownloadTreeSelection::from_parts(texts[0].toStdString(), texts[1].toStdString(),
                                                      texts[2].toStdString());
    if (!selection)
        return;
    item_treeview_email_selected = selection;
    if (btn_second)
        btn_second->setVisible(true);
}

PeriodOption JsonReaderInsertFilesView::period_option() const
{
    if (!period_combo)
        return PeriodOption::custom_period;
    // The option is compared by its displayed text.
    const QString text = period_combo->currentText();
    for (std::size_t i = 0; i < ImportPeriodPlanner::OPTION_KEYS.size(); ++i)
        if (translation_model->text(ImportPeriodPlanner::OPTION_KEYS[i]) == text)
            return static_cast<PeriodOption>(i);
    return PeriodOption::custom_period;
}

void JsonReaderInsertFilesView::set_period_option(PeriodOption option)
{
    if (!period_combo)
        return;
    const QString text = translation_model->text(ImportPeriodPlanner::option_key(option));
    if (period_combo->findText(text) < 0)
        period_combo->addItem(text);
    period_combo->setCurrentText(text);
    _on_period_selected();
}

void JsonReaderInsertFilesView::_show_date_fields(bool shown)
{
    for (QWidget* w : {static_cast<QWidget*>(lbl_from.data()), static_cast<QWidget*>(start_date_entry.data()),
                       static_cast<QWidget*>(lbl_to.data()), static_cast<QWidget*>(end_date_entry.data())})
        if (w)
            w->setVisible(shown);
}

void JsonReaderInsertFilesView::_on_period_selected()
{
    _show_date_fields(period_option() == PeriodOption::custom_period);
}

bool JsonReaderInsertFilesView::_validate_selected_date_range()
{
    if (!period_combo)
        return true;
    if (period_option() != PeriodOption::custom_period) {
        selected_dates = {};
        return true;
    }
    const QDate start =
        DateEntryAutofill::coerce_date_entry_or_default(start_date_entry->entry,
                                                        QDateTime(default_start_date, QTime(0, 0)))
            .date();
    const QDate end = DateEntryAutofill::coerce_date_entry_or_default(end_date_entry->entry,
                                                                      QDateTime(default_end_date, QTime(0, 0)))
                          .date();
    if (start > end) {
        MessageBoxUtils::show_error(translation_model->text("invalid_date_range_title"),
                                    translation_model->text("invalid_date_range_message"), window());
        return false;
    }
    selected_dates = {start, end};
    return true;
}

void JsonReaderInsertFilesView::_prepare_forced_custom_sync_range(const std::string& target)
{
    if (mode_ != Mode::Synchronization || !period_combo)
        return;
    const auto range = planner_->forced_custom_range(
        target, target == "selected" ? item_treeview_email_selected : std::nullopt);
    if (!range)
        return;
    default_start_date = range->first;
    default_end_date = range->second;
    selected_dates = {range->first, range->second};
    set_period_option(PeriodOption::custom_period);
    start_date_entry->set_date(range->first);
    end_date_entry->set_date(range->second);
    DateEntryAutofill::setup_date_entry_autofill(start_date_entry->entry, QDateTime(range->first, QTime(0, 0)));
    DateEntryAutofill::setup_date_entry_autofill(end_date_entry->entry, QDateTime(range->second, QTime(0, 0)));
    _show_date_fields(true);
}

// --- Filters and search ---------------------------------------------------------------------

void JsonReaderInsertFilesView::_on_stat_card_click(StatCard* card)
{
    _apply_filters(card ? card->filter_tag() : QString(), card, true);
}

void JsonReaderInsertFilesView::_apply_filters(const QString& tag, StatCard* clicked_card, bool make_active)
{
    if (!results_model)
        return;
    if (clicked_card) {
        if (active_card && active_card != clicked_card)
            active_card->set_active(false);
        active_card = clicked_card;
        active_tag = tag;
        if (make_active)
            clicked_card->set_active(true);
    }
    const QString query = search_view && search_view->is_shown() ? search_view->get_query() : QString();
    results_model->apply_filters(active_tag, query);
    if (clicked_card && active_tag.isEmpty() && query.isEmpty())
        _restore_original_treeview_order();
    if (clicked_card)
        results_table->scrollToTop();
    else if (!query.isEmpty() && results_model->rowCount() > 0)
        results_table->scrollTo(results_model->index(0, 0));
}

void JsonReaderInsertFilesView::_restore_original_treeview_order()
{
    if (results_model)
        results_model->restore_original_order();
}

bool JsonReaderInsertFilesView::_has_active_search_query() const
{
    return search_view && search_view->is_shown() && !search_view->get_query().isEmpty();
}

void JsonReaderInsertFilesView::_ensure_search_view()
{
    if (search_view)
        return;
    search_view = new JsonReaderSearchView(
        table_frame, session, translation_model,
        [this](QKeyEvent* event) { _on_search_key_release(event ? event->key() : 0); },
        [this](QKeyEvent*) { _on_search_enter(); }, [this] { _on_search_panel_close(); });
    search_view->placement = {0, 0, 1, 2};
    search_timer = new QTimer(this);
    search_timer->setSingleShot(true);
    search_timer->setInterval(SEARCH_DEBOUNCE_MS);
    connect(search_timer, &QTimer::timeout, this, [this] { _apply_filters(active_tag); });
}

void JsonReaderInsertFilesView::show_search_overlay()
{
    if (!search_available)
        return;
    _ensure_search_view();
    search_view->show();
}

void JsonReaderInsertFilesView::_on_ctrl_f()
{
    show_search_overlay();
}

void JsonReaderInsertFilesView::_set_search_visibility(bool available)
{
    search_available = available;
    if (btn_search)
        btn_search->setVisible(available);
    // The bar keeps its text; the rows it hid stay hidden until the filters next run.
    if (!available && search_view)
        search_view->detach();
}

void JsonReaderInsertFilesView::_on_search_key_release(int key, bool force_reset)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_Meta:
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (!force_reset)
            return;
        break;
    default:
        break;
    }
    if (search_timer)
        search_timer->start();
}

void JsonReaderInsertFilesView::_on_search_enter()
{
    if (search_timer)
        search_timer->stop();
    _apply_filters(active_tag);
    if (results_model->rowCount() > 0) {
        const QModelIndex first = results_model->index(0, 0);
        results_table->setCurrentIndex(first);
        results_table->setFocus();
        results_table->scrollTo(first);
    }
}

void JsonReaderInsertFilesView::_on_search_panel_close()
{
    if (search_timer)
        search_timer->stop();
    _apply_filters(active_tag);
}

// --- The split ------------------------------------------------------------------------------

double JsonReaderInsertFilesView::_clamp_top_ratio(double ratio)
{
    return std::clamp(ratio, MIN_SPLIT_RATIO, MAX_SPLIT_RATIO);
}

int JsonReaderInsertFilesView::_get_summary_bottom_min_height() const
{
    if (!header_bar || !cards_row)
        return 180;
    const int header = std::max(70, header_bar->sizeHint().height());
    const int cards = std::max(80, cards_row->sizeHint().height());
    return header + cards + 8;
}

std::optional<int> JsonReaderInsertFilesView::_get_target_sash_pixel(double ratio) const
{
    if (!results_pane)
        return std::nullopt;
    const int height = results_pane->height();
    if (height <= 1 || !results_pane->isVisible())
        return std::nullopt;
    const int bottom_min = summary_layout ? _get_summary_bottom_min_height() : CONSOLE_BOTTOM_MIN_HEIGHT;
    const int room = std::max(0, height - bottom_min);
    if (room <= TOP_PANE_MIN_HEIGHT)
        return room;
    return std::clamp(static_cast<int>(height * ratio), TOP_PANE_MIN_HEIGHT, room);
}

void JsonReaderInsertFilesView::_apply_results_split(std::optional<double> ratio, bool persist, bool force)
{
    if (!results_pane)
        return;
    const double r = _clamp_top_ratio(ratio.value_or(current_ratio));
    if (persist) {
        current_ratio = r;
        if (!summary_layout)
            console_ratio = r;
    }
    const std::optional<int> target = _get_target_sash_pixel(r);
    if (!target) {
        if (split_retry_pending)
            return;
        if (split_retries >= SPLIT_MAX_RETRIES) {
            qCWarning(lcInsertFiles, "Skipping paned split apply after %d retries; widget height is still unresolved.",
                      split_retries);
            return;
        }
        split_retry_pending = true;
        ++split_retries;
        QTimer::singleShot(SPLIT_RETRY_MS, this, [this, r, force] {
            split_retry_pending = false;
            _apply_results_split(r, false, force);
        });
        return;
    }
    split_retries = 0;
    const QList<int> sizes = results_pane->sizes();
    if (!force && !sizes.isEmpty() && std::abs(sizes.first() - *target) <= 1)
        return;
    // A bottom pane taller than its share would push the sash: its minimum
    // follows the layout.
    bottom_pane->setMinimumHeight(summary_layout ? 0 : CONSOLE_BOTTOM_MIN_HEIGHT);
    internal_split_update = true;
    const int total = results_pane->height() - results_pane->handleWidth();
    results_pane->setSizes({*target, std::max(0, total - *target)});
    QTimer::singleShot(0, this, [this] { internal_split_update = false; });
}

void JsonReaderInsertFilesView::_remember_ratio_from_sash()
{
    if (!results_pane || results_pane->height() <= 1)
        return;
    const QList<int> sizes = results_pane->sizes();
    if (sizes.isEmpty())
        return;
    current_ratio = _clamp_top_ratio(static_cast<double>(sizes.first()) / results_pane->height());
    if (!summary_layout)
        console_ratio = current_ratio;
}

void JsonReaderInsertFilesView::_set_drag_lock(bool locked)
{
    drag_locked = locked;
    if (QSplitterHandle* handle = results_pane ? results_pane->handle(1) : nullptr)
        handle->setCursor(locked ? Qt::ArrowCursor : Qt::SplitVCursor);
}

void JsonReaderInsertFilesView::_force_summary_compact_split()
{
    if (!results_pane || !summary_layout)
        return;
    const int height = results_pane->height();
    if (height <= 1) {
        QTimer::singleShot(0, this, &JsonReaderInsertFilesView::_force_summary_compact_split);
        return;
    }
    const double ratio = static_cast<double>(height - _get_summary_bottom_min_height()) / height;
    _apply_results_split(_clamp_top_ratio(ratio), true, true);
}

void JsonReaderInsertFilesView::_stabilize_initial_results_split()
{
    _apply_results_split(current_ratio, false, true);
    const QList<int> sizes = results_pane ? results_pane->sizes() : QList<int>();
    if (!sizes.isEmpty() && results_pane->height() > 1 && sizes.first() < TOP_PANE_MIN_HEIGHT)
        _apply_results_split(0.7, true, true);
}

// --- Events ---------------------------------------------------------------------------------

bool JsonReaderInsertFilesView::_filter_event(QObject* watched, QEvent* event)
{
    // The event type first: a watched widget being destroyed still sends
    // events, and reading a QPointer of its class then is undefined.
    const QEvent::Type type = event->type();
    if (type != QEvent::Resize && type != QEvent::MouseButtonPress && type != QEvent::MouseMove &&
        type != QEvent::MouseButtonRelease)
        return false;
    if (results_pane && watched == results_pane && event->type() == QEvent::Resize) {
        if (!internal_split_update)
            QTimer::singleShot(0, this, [this] { _apply_results_split(std::nullopt, false, false); });
        return false;
    }
    if (results_pane && watched == results_pane->handle(1)) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseMove:
            if (drag_locked)
                return true;
            break;
        case QEvent::MouseButtonRelease:
            if (drag_locked) {
                _apply_results_split(current_ratio, false, true);
                return true;
            }
            if (!internal_split_update)
                QTimer::singleShot(0, this, &JsonReaderInsertFilesView::_remember_ratio_from_sash);
            break;
        default:
            break;
        }
        return false;
    }
    // The viewport narrows when the vertical scroll bar appears.
    if (results_table && watched == results_table->viewport() && event->type() == QEvent::Resize) {
        QTimer::singleShot(0, this, &JsonReaderInsertFilesView::_fit_table_columns);
        return false;
    }
    if (results_table && watched == results_table->viewport() && event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const bool menu_click = mouse->button() == Qt::RightButton || mouse->button() == Qt::MiddleButton ||
                                (mouse->button() == Qt::LeftButton && (mouse->modifiers() & Qt::ControlModifier));
        if (menu_click) {
            show_menu(mouse->globalPosition().toPoint());
            return true;
        }
        return false;
    }
    if (downloads_tree && watched == downloads_tree->viewport() && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton)
            QTimer::singleShot(0, this, [this] {
                if (downloads_tree)
                    treeview_filter_set_selected(downloads_tree->currentItem());
            });
        return false;
    }
    return false;
}

}  // namespace merovan
