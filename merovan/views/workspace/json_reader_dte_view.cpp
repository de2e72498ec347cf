#include "merovan/views/workspace/json_reader_dte_view.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTableView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <filesystem>

#include "merovan/controllers/dte/json_reader_dte_controller.h"
#include "merovan/models/accounts/dte_processing_settings.h"
#include "merovan/models/annex/annex_launch_controller.h"
#include "merovan/models/catalogue/catalogos.h"
#include "merovan/models/catalogue/translations_model.h"
#include "merovan/models/crypto/security_model.h"
#include "merovan/models/dte/document_manager.h"
#include "merovan/models/dte/dte_category.h"
#include "merovan/models/dte/dte_metadata_export_model.h"
#include "merovan/models/dte/dte_status_model.h"
#include "merovan/models/dte/dte_status_settings.h"
#include "merovan/models/dte/json_reader_dte_model.h"
#include "merovan/models/import/business_job_guard.h"
#include "merovan/models/workspace/dte_period_folders.h"
#include "merovan/models/workspace/dte_table_model.h"
#include "merovan/models/workspace/dte_table_proxy.h"
#include "merovan/models/workspace/workspace_export_names.h"
#include "merovan/session.h"
#include "merovan/utils/base/path_utils.h"
#include "merovan/utils/platform/atomic_file.h"
#include "merovan/utils/base/text_format_utils.h"
#include "merovan/utils/base/worker_registry.h"
#include "merovan/utils/store/enhanced_document_store.h"
#include "merovan/utils/platform/desktop_file_utils.h"
#include "merovan/views/annex/annex_launch_dialogs.h"
#include "merovan/views/widgets/file_dialog_utils.h"
#include "merovan/views/widgets/message_box_utils.h"
#include "merovan/views/widgets/platform_keyboard_manager.h"
#include "merovan/views/widgets/root_window_context.h"
#include "merovan/views/widgets/shell_windows.h"
#include "merovan/views/widgets/theme_manager.h"
#include "merovan/views/widgets/ui_thread.h"
#include "merovan/views/workspace/adjustment_info_dialog.h"
#include "merovan/views/workspace/dte_move_view.h"
#include "merovan/views/workspace/dte_summary_panel.h"
#include "merovan/views/widgets/json_reader_search_view.h"
#include "merovan/views/workspace/pdf_view.h"
#include "merovan/views/workspace/workspace_annex_link.h"

namespace merovan {

namespace fs = std::filesystem;

namespace {

Q_LOGGING_CATEGORY(lcDteView, "DteView")
Q_LOGGING_CATEGORY(lcRoot, "root")

// Hands the events of the workspace's widgets to a function (the workspace
// object itself filters its window's close box).
class EventHook : public QObject {
public:
    EventHook(QObject* parent, std::function<bool(QObject*, QEvent*)> fn) : QObject(parent), fn_(std::move(fn)) {}
    bool eventFilter(QObject* watched, QEvent* event) override { return fn_(watched, event); }

private:
    std::function<bool(QObject*, QEvent*)> fn_;
};

QString qs(const std::string& s)
{
    return QString::fromStdString(s);
}

// The document label of the title line.
QString document_label(const std::string& type)
{
    if (type == "Registro de IVA")
        return QStringLiteral("NRC");
    if (auto name = DOC_ID_TYPE.find(type))
        return QString::fromUtf8(name->data(), static_cast<qsizetype>(name->size()));
    return QStringLiteral("NRC");
}

std::pair<int, int> query_interval(const Json& dte_processing)
{
    const Json* range = JsonUtils::find(dte_processing, "query_interval_range");
    if (range && range->is_array() && range->size() == 2 && (*range)[0].is_number() && (*range)[1].is_number())
        return {(*range)[0].get<int>(), (*range)[1].get<int>()};
    return DteStatusModel::DEFAULT_DELAY_RANGE;
}

struct Column {
    const char* id;
    int width;
    bool compact_kept;
    int compact_width;  // 0: the detailed width
};

// The seventeen columns with their detailed widths; in the compact mode the
// kept columns keep their width (the legal name narrows to 125 and stretches).
constexpr Column COLUMNS[] = {
    {"dte_type", 20, false, 0},      {"name_document", 130, false, 0}, {"generation_code", 100, true, 0},
    {"control_number", 295, true, 0}, {"issue_date", 75, true, 0},      {"identification", 65, false, 0},
    {"name_legal", 170, true, 125},  {"net_amount", 45, false, 0},     {"vat", 45, false, 0},
    {"withheld_vat", 45, false, 0},  {"perceived_vat", 45, false, 0},  {"income_tax", 45, false, 0},
    {"fovial", 45, false, 0},        {"cotrans", 55, false, 0},        {"other_taxes", 55, false, 0},
    {"total", 45, true, 0},          {"status", 160, true, 0},
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Construction and closing

JsonReaderDteView::JsonReaderDteView(RootWindowContext* root_window, Session& session_ref,
                                     BusinessSelectedInfo info, Json theme_record, Json filters, Json processing)
    : DteWorkspaceWindow(root_window),
      BaseGeometryMixin(&session_ref),
      OnboardingUIMixin(session_ref, root_window ? root_window->translation_model : nullptr),
      root(root_window),
      session(session_ref),
      translation_model(root_window && root_window->translation_model
                            ? root_window->translation_model
                            : std::make_shared<TranslationsModel>("es", false, session_ref.model_context().data_folder)),
      business_selected_info(std::move(info)),
      theme(std::move(theme_record)),
      dte_filters(std::move(filters)),
      dte_processing(std::move(processing)),
      business_id_(business_selected_info.business_id)
{
    business_name_legal = business_selected_info.name_legal;
    display_business_id = business_selected_info.display_business_id.empty() ? business_id_.to_string()
                                                                             : business_selected_info.display_business_id;
    service_key = business_selected_info.service_key;

    // 1. The business's theme becomes the application's.
    const std::string theme_name = JsonUtils::get_string(theme, "name");
    if (!theme_name.empty() && qApp)
        ThemeManager::apply_theme(*qApp, theme_name);

    // 2. The window.
    json_reader_dte_modal = new QMainWindow(root_window, Qt::Window);
    json_reader_dte_modal->setObjectName(QStringLiteral("json_reader_dte_modal"));
    json_reader_dte_modal->setWindowTitle(text("title_json_reader"));
    adopt_window(json_reader_dte_modal);

    // 3. State, controller, status model, caches.
    for (const DteCategory::Info& category : DteCategory::ALL) {
        const std::string key(category.table_name);
        categories.emplace_back(key, translation_model->text(key.substr(1)));
    }
    const ModelContext context = session.model_context();
    json_reader_dte_controller =
        std::make_unique<JsonReaderDteController>(context, business_id_, translation_model->lookup());
    dte_status_model = std::make_shared<DteStatusModel>(translation_model->lookup(), business_id_,
                                                        DteStatusSettings::single_query(), query_interval(dte_processing));
    summary_model = std::make_unique<DteSummaryModel>(context, business_id_, *json_reader_dte_controller);
    for (const auto& [key, label] : DteTableRow::excel_header_map(translation_model->lookup(), ""))
        headers_dict.push_back(qs(label));
    search_timer.setSingleShot(true);
    search_timer.setInterval(SEARCH_DEBOUNCE_MS);
    connect(&search_timer, &QTimer::timeout, this, &JsonReaderDteView::_apply_filter);
    annex_link_ = std::make_unique<WorkspaceAnnexLink>(*this);
    annex_dialogs_ = std::make_unique<AnnexLaunchDialogs>(json_reader_dte_modal, session, text("product_tagline"));
    annex_launch_ = new AnnexLaunchController(*annex_link_, *annex_dialogs_, *annex_link_, this);

    // 4. Menu bar and widgets.
    _create_menubar();
    build_widgets();

    // 5. To the front, maximised.
    try {
        set_geometry_position(json_reader_dte_modal, "full");
    } catch (const std::exception& e) {
        qCDebug(lcDteView) << "Placing the workspace failed:" << e.what();
        json_reader_dte_modal->show();
    }
    show_on_top(json_reader_dte_modal);

    // 6. The period tree and the first selection; 7. the column fitted shortly after.
    treeview_path_load();
    schedule_tree_autosize();
    prewarm_period_stores();
}

void JsonReaderDteView::prewarm_period_stores()
{
    // The month files of the latest periods are parsed in the background, so
    // the first click on one of them costs its deciphering only. The parsed
    // files stay in the store's own memory while unchanged (it revalidates
    // them at every read); the work stops when the window closes.
    const fs::path folder = JsonReaderDteModel::dtes_folder_of(session.model_context(), business_id_);
    std::vector<fs::path> files;
    const std::vector<std::string> years = DtePeriodFolders::year_folders(folder);
    for (auto y = years.rbegin(); y != years.rend(); ++y) {
        const std::vector<std::string> periods = DtePeriodFolders::period_files(folder / PathUtils::from_utf8(*y));
        for (auto p = periods.rbegin(); p != periods.rend(); ++p)
            files.push_back(folder / PathUtils::from_utf8(*y) / PathUtils::from_utf8(*p));
    }
    if (files.empty())
        return;
    WorkerRegistry::instance().start("period prewarm", [files, open = poster()](std::stop_token stop) {
        std::uintmax_t read = 0;
        for (const fs::path& file : files) {
            if (stop.stop_requested() || !open.window_open() || read > PREWARM_BYTES)
                return;
            std::error_code ec;
            read += fs::file_size(file, ec);
            (void)EnhancedDocumentStore::read_file(file, [](const StoreData&) {});
        }
    });
}

JsonReaderDteView::~JsonReaderDteView()
{
    if (annex_launch_)
        annex_launch_->mark_workspace_closed();
}

QString JsonReaderDteView::text(const char* key) const
{
    return translation_model->text(key);
}

QWidget* JsonReaderDteView::onboarding_view_widget() const
{
    return content_;
}

QWidget* JsonReaderDteView::onboarding_root_widget() const
{
    return root;
}

void JsonReaderDteView::on_close()
{
    if (annex_launch_)
        annex_launch_->mark_workspace_closed();
    search_timer.stop();
    if (table_model)
        table_model->cancel_batch_load();
    if (dte_model)
        dte_model->close_db();
    dte_model.reset();
    if (json_reader_dte_controller)
        json_reader_dte_controller->clear_caches();
    if (summary_model)
        summary_model->clear_memory();
    if (pdf_viewer)
        pdf_viewer->clear_pdf_view();
    _cleanup_move_dte_view();
    if (summary_panel)
        summary_panel->clear();
}

void JsonReaderDteView::schedule_tree_autosize()
{
    if (treeview_path)
        schedule_treeview_column_autosize(treeview_path, 0, std::nullopt, true, TREEVIEW_MAX_WIDTH_PATH, true);
}

void JsonReaderDteView::build_title_line()
{
    title_label = new QLabel(title_line(), content_);
    title_label->setObjectName(QStringLiteral("workspace_title"));
    title_label->setFont(session.font_manager().get_font("xlarge", "bold"));
    title_label->setAlignment(Qt::AlignCenter);
}

QString JsonReaderDteView::title_line() const
{
    return document_label(business_selected_info.primary_document_type) + QStringLiteral(": ") +
           qs(display_business_id) + QStringLiteral(" - ") + text("name_legal") + QStringLiteral(": ") +
           qs(business_name_legal);
}

namespace {

QPushButton* make_button(QWidget* parent, const char* name, const QString& label, const char* style)
{
    auto* b = new QPushButton(label, parent);
    b->setObjectName(QString::fromLatin1(name));
    if (style)
        ThemeManager::apply_style(b, style);
    return b;
}

}  // namespace

void JsonReaderDteView::build_widgets()
{
    content_ = new QWidget(json_reader_dte_modal);
    content_->setObjectName(QStringLiteral("workspace_content"));
    json_reader_dte_modal->setCentralWidget(content_);
    grid_ = new QGridLayout(content_);
    event_hook_ = new EventHook(this, [this](QObject* watched, QEvent* event) { return filter_event(watched, event); });
    grid_->setColumnStretch(0, 0);
    grid_->setColumnStretch(1, 1);
    grid_->setColumnStretch(2, 3);
    grid_->setRowStretch(3, 1);

    build_title_line();
    grid_->addWidget(title_label, 0, 0, 1, 3);

    _build_path_tree();
    _build_table_buttons();
    _build_panel_buttons();

    // The search bar (made on first use), the table, the JSON text, the dashboard.
    _build_dte_table();

    text_panel_dte = new QPlainTextEdit(content_);
    text_panel_dte->setObjectName(QStringLiteral("text_panel_dte"));
    text_panel_dte->setReadOnly(true);
    text_panel_dte->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text_panel_dte->setContextMenuPolicy(Qt::NoContextMenu);
    text_panel_dte->viewport()->installEventFilter(event_hook_);
    text_panel_dte->hide();

    summary_panel = new DteSummaryPanel(json_reader_dte_modal, session, translation_model);
    summary_panel->frame()->setParent(content_);
    summary_panel->frame()->hide();
    connect(summary_panel, &DteSummaryPanel::render_finished, this, [this](int, bool shown) {
        if (shown)
            emit summary_shown();
    });

    // Control+F shows the search bar, the same on every platform.
    auto* find = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), json_reader_dte_modal);
    find->setContext(Qt::WindowShortcut);
    connect(find, &QShortcut::activated, this, &JsonReaderDteView::toggle_search_panel);

    place_panel_buttons({btn_show_hide, btn_annex, btn_open_file, btn_extract_dtes, btn_extract_excel});
    treeview_json_table_set_mode(QStringLiteral("detailed"));
}

void JsonReaderDteView::_build_path_tree()
{
    treeview_path = new QTreeWidget(content_);
    treeview_path->setObjectName(QStringLiteral("treeview_path"));
    treeview_path->setHeaderHidden(true);
    treeview_path->setColumnCount(1);
    treeview_path->setSelectionMode(QAbstractItemView::SingleSelection);
    treeview_path->viewport()->installEventFilter(event_hook_);
    connect(treeview_path, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (treeview_path && treeview_path->currentItem() && treeview_path->currentItem()->isSelected())
            treeview_path_select_database();
    });
    grid_->addWidget(treeview_path, 1, 0, 3, 1);
}

// The table buttons.
void JsonReaderDteView::_build_table_buttons()
{
    table_buttons_ = new QFrame(content_);
    auto* table_row = new QGridLayout(table_buttons_);
    table_row->setContentsMargins(0, 0, 0, 0);
    btn_insert_json =
        make_button(table_buttons_, "btn_insert_json", QStringLiteral("\u2795 ") + text("insert_json"), nullptr);
    btn_check_all =
        make_button(table_buttons_, "btn_check_all",
                    QStringLiteral("\U0001F310 ") + text("check_dte_mh_status") + QStringLiteral("s"), nullptr);
    btn_delete = make_button(table_buttons_, "btn_delete", QStringLiteral("\U0001F5D1 ") + text("delete"), nullptr);
    btn_search = make_button(table_buttons_, "btn_search", QStringLiteral("\U0001F50D ") + text("search"), nullptr);
    int column = 0;
    for (QPushButton* b : {btn_insert_json.data(), btn_check_all.data(), btn_delete.data(), btn_search.data()}) {
        table_row->addWidget(b, 0, column);
        table_row->setColumnStretch(column++, 1);
        b->setContentsMargins(10, 0, 10, 0);
    }
    connect(btn_insert_json, &QPushButton::clicked, this, [this] { insert_json_files(); });
    connect(btn_check_all, &QPushButton::clicked, this, &JsonReaderDteView::check_all_dte_mh_statuses);
    connect(btn_delete, &QPushButton::clicked, this, &JsonReaderDteView::delete_document);
    connect(btn_search, &QPushButton::clicked, this, &JsonReaderDteView::toggle_search_panel);
    grid_->addWidget(table_buttons_, 1, 1);
}

// The panel buttons (placed by view).
void JsonReaderDteView::_build_panel_buttons()
{
    panel_buttons_ = new QFrame(content_);
    auto* panel_row = new QGridLayout(panel_buttons_);
    panel_row->setContentsMargins(0, 0, 0, 0);
    for (int c = 0; c < 5; ++c)
        panel_row->setColumnStretch(c, 1);
    btn_show_hide =
        make_button(panel_buttons_, "btn_show_hide", QStringLiteral("\U0001F513 ") + text("show_dte"), "secondary");
    btn_annex = make_button(panel_buttons_, "btn_annex",
                            QStringLiteral("\U0001F4C4 ") + text("generate") + QStringLiteral(" CSV"), "secondary");
    btn_toggle = make_button(panel_buttons_, "btn_toggle", QStringLiteral("\U0001F4F0 PDF"), "success");
    btn_copy = make_button(panel_buttons_, "btn_copy",
                           QStringLiteral("\U0001F4CB ") + text("copy") + QStringLiteral(" DTE"), "success");
    btn_open_file =
        make_button(panel_buttons_, "btn_open_file", QStringLiteral("\U0001F4C2 ") + text("open_file"), "success");
    btn_extract_dtes =
        make_button(panel_buttons_, "btn_extract_dtes",
                    QStringLiteral("\U0001F4E4 ") + text("extract") + QStringLiteral(" DTEs"), "success");
    btn_extract_excel =
        make_button(panel_buttons_, "btn_extract_excel",
                    QStringLiteral("\U0001F4CA ") + text("extract") + QStringLiteral(" Excel"), "success");
    connect(btn_show_hide, &QPushButton::clicked, this, [this] {
        switch_show_hide_dte(view_ == View::Table ? QStringLiteral("show_dte") : QStringLiteral("hide_dte"));
    });
    connect(btn_annex, &QPushButton::clicked, this, [this] { show_menu_generate_extract(btn_annex); });
    connect(btn_toggle, &QPushButton::clicked, this, &JsonReaderDteView::switch_json_pdf);
    connect(btn_copy, &QPushButton::clicked, this, &JsonReaderDteView::text_panel_dte_copy);
    connect(btn_open_file, &QPushButton::clicked, this, [this] { open_file(); });
    connect(btn_extract_dtes, &QPushButton::clicked, this, [this] { _show_extract_menu(btn_extract_dtes, "dtes"); });
    connect(btn_extract_excel, &QPushButton::clicked, this, [this] { _show_extract_menu(btn_extract_excel, "excel"); });
    for (QPushButton* b : {btn_show_hide.data(), btn_annex.data(), btn_toggle.data(), btn_copy.data(),
                           btn_open_file.data(), btn_extract_dtes.data(), btn_extract_excel.data()})
        b->hide();
    grid_->addWidget(panel_buttons_, 1, 2);
}

void JsonReaderDteView::_build_dte_table()
{
    treeview_json_table = new QTableView(content_);
    treeview_json_table->setObjectName(QStringLiteral("treeview_json_table"));
    table_model = new DteTableModel(treeview_json_table);
    table_model->set_headers(headers_dict);
    table_proxy = new DteTableProxy(treeview_json_table);
    table_proxy->setSourceModel(table_model);
    treeview_json_table->setModel(table_proxy);
    treeview_json_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    treeview_json_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    treeview_json_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    treeview_json_table->setWordWrap(false);
    treeview_json_table->verticalHeader()->hide();
    treeview_json_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    treeview_json_table->verticalHeader()->setDefaultSectionSize(treeview_json_table->fontMetrics().height() + 8);
    treeview_json_table->horizontalHeader()->setSectionsClickable(true);
    treeview_json_table->horizontalHeader()->setHighlightSections(false);
    treeview_json_table->viewport()->installEventFilter(event_hook_);
    treeview_json_table_configure_tags();
    connect(treeview_json_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { treeview_json_table_select(); });
    connect(treeview_json_table->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int section) {
        // The first click on a heading sorts up; each further click on it reverses.
        static const char* kProperty = "merovan_sort";
        QHeaderView* header = treeview_json_table->horizontalHeader();
        const QVariant last = header->property(kProperty);
        bool descending = false;
        if (last.isValid() && last.toList().size() == 2 && last.toList()[0].toInt() == section)
            descending = !last.toList()[1].toBool();
        header->setProperty(kProperty, QVariantList{section, descending});
        sort_treeview_column(section, descending);
    });
    // New rows may hold wider values than the columns were fitted to.
    connect(table_model, &QAbstractItemModel::rowsInserted, this, [this] { fit_table_columns(); });
    connect(table_model, &DteTableModel::batch_load_complete, this, [this] {
        // _on_batch_load_complete: the bar's query applies to the new rows.
        if (search_view && search_view->is_shown() && !search_view->get_query().isEmpty())
            _apply_filter();
    });
}

void JsonReaderDteView::place_panel_buttons(const std::vector<QPushButton*>& buttons)
{
    auto* panel_row = static_cast<QGridLayout*>(panel_buttons_->layout());
    for (const QPointer<QPushButton>& b : placed_panel_buttons_) {
        if (!b)
            continue;
        panel_row->removeWidget(b);
        b->hide();
    }
    placed_panel_buttons_.clear();
    int column = 0;
    for (QPushButton* b : buttons) {
        if (!b)
            continue;
        panel_row->addWidget(b, 0, column++);
        b->show();
        placed_panel_buttons_.emplace_back(b);
    }
}

// ---------------------------------------------------------------------------------------
// Views

void JsonReaderDteView::treeview_json_table_set_mode(const QString& mode)
{
    table_mode = mode.toStdString();
    QHeaderView* header = treeview_json_table->horizontalHeader();
    const bool compact = mode == QLatin1String("compact");
    header->setStretchLastSection(false);
    for (int c = 0; c < DteTableModel::VISIBLE_COLUMNS; ++c) {
        const Column& col = COLUMNS[c];
        treeview_json_table->setColumnHidden(c, compact && !col.compact_kept);
        // The widths are fitted to the table's width below, not by the header.
        header->setSectionResizeMode(c, QHeaderView::Interactive);
    }
    grid_->removeWidget(treeview_json_table);
    if (compact)
        grid_->addWidget(treeview_json_table, 3, 1);
    else
        grid_->addWidget(treeview_json_table, 3, 1, 1, 2);
    fit_table_columns();
}

void JsonReaderDteView::fit_table_columns()
{
    if (!treeview_json_table)
        return;
    // A shown column's heading is never cut: the width the heading needs is
    // the column's lower bound, and so is the width of the shown values of
    // the columns of short values (type, issue date, identification, the
    // amounts), which are only read whole. Above its bound a column wants
    // its preset width. When the table has room for every preset, the
    // stretching columns (all of them in the detailed mode, the legal name in
    // the compact one) share the rest equally; when it has not, every column
    // gives up the same share of what it wants above its bound (a cut cell
    // shows its text as a tooltip). Only a table too narrow for the bounds
    // scrolls sideways.
    QHeaderView* header = treeview_json_table->horizontalHeader();
    const bool compact = table_mode == "compact";
    std::vector<int> widths(DteTableModel::VISIBLE_COLUMNS, 0);
    std::vector<int> floors(DteTableModel::VISIBLE_COLUMNS, 0);
    std::vector<int> stretching;
    int wanted = 0;
    int needed = 0;
    for (int c = 0; c < DteTableModel::VISIBLE_COLUMNS; ++c) {
        if (treeview_json_table->isColumnHidden(c))
            continue;
        const auto i = static_cast<std::size_t>(c);
        const Column& col = COLUMNS[c];
        const int preset = compact && col.compact_width ? col.compact_width : col.width;
        floors[i] = header->sectionSizeHint(c);
        if (c == static_cast<int>(COL_DTE_TYPE) || c == static_cast<int>(COL_ISSUE_DATE) ||
            c == static_cast<int>(COL_IDENTIFICATION) ||
            (c >= static_cast<int>(COL_NET_AMOUNT) && c <= static_cast<int>(COL_TOTAL)))
            floors[i] = std::max(floors[i], static_cast<QAbstractItemView*>(treeview_json_table.data())
                                                ->sizeHintForColumn(c));
        widths[i] = std::max(preset, floors[i]);
        wanted += widths[i];
        needed += floors[i];
        if (!compact || std::string_view(col.id) == "name_legal")
            stretching.push_back(c);
    }
    const int available = treeview_json_table->viewport()->width();
    if (available >= wanted) {
        if (!stretching.empty()) {
            const int spare = available - wanted;
            const int share = spare / static_cast<int>(stretching.size());
            int rest = spare % static_cast<int>(stretching.size());
            for (int c : stretching)
                widths[static_cast<std::size_t>(c)] += share + (rest-- > 0 ? 1 : 0);
        }
    } else if (available > needed) {
        // The same fraction of every column's room above its bound.
        const double kept = static_cast<double>(available - needed) / static_cast<double>(wanted - needed);
        int used = 0;
        int last = -1;
        for (int c = 0; c < DteTableModel::VISIBLE_COLUMNS; ++c) {
            if (treeview_json_table->isColumnHidden(c))
                continue;
            const auto i = static_cast<std::size_t>(c);
            widths[i] = floors[i] + static_cast<int>((widths[i] - floors[i]) * kept);
            used += widths[i];
            last = c;
        }
        if (last >= 0)
            widths[static_cast<std::size_t>(last)] += available - used;  // what the rounding left
    } else {
        widths = floors;
    }
    for (int c = 0; c < DteTableModel::VISIBLE_COLUMNS; ++c)
        if (!treeview_json_table->isColumnHidden(c) && header->sectionSize(c) != widths[static_cast<std::size_t>(c)])
            header->resizeSection(c, widths[static_cast<std::size_t>(c)]);
}

void JsonReaderDteView::treeview_json_table_configure_tags()
{
    table_proxy->set_tag_style([](const QString& tag, int role) -> QVariant {
        const ThemeColors colors = ThemeManager::current_colors();
        if (role == Qt::ForegroundRole)
            return tag == QLatin1String("success") || tag == QLatin1String("error") ||
                           tag == QLatin1String("warning") || tag == QLatin1String("info")
                       ? QVariant(QBrush(colors.selectfg))
                       : QVariant();
        if (tag == QLatin1String("success"))
            return QBrush(colors.success);
        if (tag == QLatin1String("error"))
            return QBrush(colors.danger);
        if (tag == QLatin1String("warning"))
            return QBrush(colors.warning);
        if (tag == QLatin1String("info"))
            return QBrush(colors.info);
        return {};
    });
}

void JsonReaderDteView::place_content()
{
    // The table and the JSON text, as the current view lays them out.
    summary_panel->frame()->hide();
    grid_->removeWidget(summary_panel->frame());
    treeview_json_table->show();
    if (view_ == View::Table) {
        treeview_json_table_set_mode(QStringLiteral("detailed"));
        text_panel_dte->hide();
    } else {
        treeview_json_table_set_mode(QStringLiteral("compact"));
        grid_->removeWidget(text_panel_dte);
        grid_->addWidget(text_panel_dte, 3, 2, 1, 2);
        text_panel_dte->setVisible(view_ == View::Json);
        if (frame_parent_pdf)
            frame_parent_pdf->setVisible(view_ == View::Pdf);
    }
}

void JsonReaderDteView::destroy_insert_pdf_button()
{
    if (btn_pdf_insert) {
        placed_panel_buttons_.erase(std::remove(placed_panel_buttons_.begin(), placed_panel_buttons_.end(),
                                                QPointer<QPushButton>(btn_pdf_insert)),
                                    placed_panel_buttons_.end());
        delete btn_pdf_insert.data();
    }
    btn_pdf_insert = nullptr;
}

void JsonReaderDteView::hide_pdf_frame()
{
    if (pdf_viewer)
        pdf_viewer->clear_pdf_view();
    if (frame_parent_pdf)
        frame_parent_pdf->hide();
}

void JsonReaderDteView::switch_show_hide_dte(const QString& state)
{
    state_json_pdf = "json";
    btn_toggle->setText(QStringLiteral("\U0001F4F0 PDF"));
    _hide_summary_panel();
    if (state == QLatin1String("show_dte")) {
        btn_show_hide->setText(QStringLiteral("\U0001F512 ") + text("hide_dte"));
        place_panel_buttons({btn_show_hide, btn_toggle, btn_copy, btn_open_file});
        view_ = View::Json;
        hide_pdf_frame();
        place_content();
        return;
    }
    btn_show_hide->setText(QStringLiteral("\U0001F513 ") + text("show_dte"));
    destroy_insert_pdf_button();
    place_panel_buttons({btn_show_hide, btn_annex, btn_open_file, btn_extract_dtes, btn_extract_excel});
    view_ = View::Table;
    hide_pdf_frame();
    place_content();
}

void JsonReaderDteView::switch_json_pdf()
{
    if (view_ == View::Json) {
        if (!dte) {
            MessageBoxUtils::show_info(QStringLiteral("Error"), text("no_dte_selected"), json_reader_dte_modal);
            return;
        }
        state_json_pdf = "pdf";
        btn_toggle->setText(QStringLiteral("\U0001F4DC JSON"));
        btn_pdf_insert = new QPushButton(QStringLiteral("\u2795 ") + text("insert_pdf"), panel_buttons_);
        btn_pdf_insert->setObjectName(QStringLiteral("btn_pdf_insert"));
        connect(btn_pdf_insert, &QPushButton::clicked, this, &JsonReaderDteView::insert_pdf);
        place_panel_buttons({btn_show_hide, btn_toggle, btn_pdf_insert, btn_open_file});
        view_ = View::Pdf;
        create_frame_parent_pdf();
        place_content();
        show_pdf(pdf_file_path);
        return;
    }
    if (view_ == View::Pdf) {
        state_json_pdf = "json";
        btn_toggle->setText(QStringLiteral("\U0001F4F0 PDF"));
        destroy_insert_pdf_button();
        place_panel_buttons({btn_show_hide, btn_toggle, btn_copy, btn_open_file});
        view_ = View::Json;
        hide_pdf_frame();
        place_content();
    }
}

bool JsonReaderDteView::validation_file_year()
{
    if (file_year)
        return true;
    MessageBoxUtils::show_info(QStringLiteral("Error"), text("no_month_selected"), json_reader_dte_modal);
    return false;
}

JsonReaderDteModel& JsonReaderDteView::_ensure_dte_model(const std::string& y, const std::string& m)
{
    if (!dte_model || dte_model->year() != y || dte_model->month() != m) {
        if (dte_model)
            dte_model->close_db();
        dte_model = std::make_unique<JsonReaderDteModel>(session.model_context(), y, m, business_id_,
                                                         business_selected_info.business_documents);
    }
    return *dte_model;
}

// ---------------------------------------------------------------------------------------
// Period tree

QStringList JsonReaderDteView::node_values(const QTreeWidgetItem* node)
{
    return node ? node->data(0, VALUES_ROLE).toStringList() : QStringList();
}

void JsonReaderDteView::treeview_path_load()
{
    const fs::path folder = JsonReaderDteModel::dtes_folder_of(session.model_context(), business_id_);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (treeview_path->topLevelItemCount() == 0) {
        root_node = new QTreeWidgetItem(treeview_path, QStringList{qs(display_business_id)});
        dtes_node = new QTreeWidgetItem(root_node, QStringList{QStringLiteral("DTE")});
        root_node->setExpanded(true);
        dtes_node->setExpanded(true);
    }
    const std::vector<std::string> entries = DtePeriodFolders::entries(folder);
    if (entries.empty()) {
        TextFormatUtils::NamedValues values{
            {"local_insert_button", text("insert_json").toStdString()},
            {"download_button", translation_model->get_translation("download_json_files_from_email", {}, "Download")},
            {"sync_button", translation_model->get_translation("synchronize", {}, "Synchronize")}};
        show_empty_state(content_, treeview_path, "empty_state_business_dte_msg", "empty_state_business_dte_title",
                         values);
        return;
    }
    QTreeWidgetItem* last_year = nullptr;
    for (const std::string& y : DtePeriodFolders::year_folders(folder)) {
        auto* year_item = new QTreeWidgetItem(dtes_node, QStringList{qs(y)});
        year_item->setData(0, VALUES_ROLE, QStringList{qs(y)});
        for (const std::string& file : DtePeriodFolders::period_files(folder / PathUtils::from_utf8(y))) {
            auto* period = new QTreeWidgetItem(year_item, QStringList{qs(file)});
            period->setData(0, VALUES_ROLE, QStringList{qs(file)});
            _treeview_path_insert_category_nodes(period, qs(file));
        }
        _treeview_path_ensure_year_summary_node(year_item, qs(y));
        last_year = year_item;
    }
    if (last_year)
        load_first_dte(last_year);
}

void JsonReaderDteView::_treeview_path_insert_category_nodes(QTreeWidgetItem* period_node, const QString& file_name)
{
    for (const auto& [key, label] : categories) {
        auto* node = new QTreeWidgetItem(period_node, QStringList{label});
        node->setData(0, VALUES_ROLE, QStringList{qs(key), file_name});
    }
    auto* summary = new QTreeWidgetItem(period_node, QStringList{text("summary")});
    summary->setData(0, VALUES_ROLE, QStringList{QString::fromLatin1(SUMMARY_MONTH_KEY), file_name});
}

bool JsonReaderDteView::_treeview_path_ensure_year_summary_node(QTreeWidgetItem* year_item, const QString& y)
{
    for (int i = 0; i < year_item->childCount(); ++i)
        if (node_values(year_item->child(i)).value(0) == QLatin1String(SUMMARY_YEAR_KEY))
            return false;
    auto* summary = new QTreeWidgetItem(year_item, QStringList{text("summary")});
    summary->setData(0, VALUES_ROLE, QStringList{QString::fromLatin1(SUMMARY_YEAR_KEY), y});
    return true;
}

bool JsonReaderDteView::_treeview_path_has_month_nodes(QTreeWidgetItem* year_item) const
{
    for (int i = 0; i < year_item->childCount(); ++i)
        if (node_values(year_item->child(i)).value(0) != QLatin1String(SUMMARY_YEAR_KEY))
            return true;
    return false;
}

QTreeWidgetItem* JsonReaderDteView::year_node(const QString& y) const
{
    if (!dtes_node)
        return nullptr;
    for (int i = 0; i < dtes_node->childCount(); ++i)
        if (dtes_node->child(i)->text(0) == y)
            return dtes_node->child(i);
    return nullptr;
}

QTreeWidgetItem* JsonReaderDteView::period_node(const QString& y, const QString& file_name) const
{
    QTreeWidgetItem* year_item = year_node(y);
    if (!year_item)
        return nullptr;
    for (int i = 0; i < year_item->childCount(); ++i)
        if (year_item->child(i)->text(0) == file_name)
            return year_item->child(i);
    return nullptr;
}

void JsonReaderDteView::select_tree_node(QTreeWidgetItem* node)
{
    if (!node)
        return;
    const QSignalBlocker blocker(treeview_path);
    treeview_path->setCurrentItem(node);
    node->setSelected(true);
    treeview_path->setFocus(Qt::OtherFocusReason);
    treeview_path_select_database();
}

void JsonReaderDteView::load_first_dte(QTreeWidgetItem* year_item)
{
    if (!year_item)
        return;
    year_item->setExpanded(true);
    if (year_item->childCount() == 0)
        return;
    QTreeWidgetItem* first = year_item->child(0);
    if (node_values(first).value(0) == QLatin1String(SUMMARY_YEAR_KEY))
        return;  // a year without period stores
    first->setExpanded(true);
    for (int i = 0; i < first->childCount(); ++i) {
        QTreeWidgetItem* node = first->child(i);
        const QString kind = node_values(node).value(0);
        if (kind == QLatin1String(SUMMARY_MONTH_KEY) || kind == QLatin1String(SUMMARY_YEAR_KEY))
            continue;
        select_tree_node(node);
        if (table_proxy->rowCount() > 0) {
            const auto period = DtePeriodFolders::_get_year_month_str(first->text(0).toStdString());
            const std::string code = table_proxy->visible_ids().front();
            if (period)
                treeview_json_table_set(code, period->first, period->second);
            select_table_row(code);
            treeview_json_table->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

void JsonReaderDteView::treeview_path_select_database()
{
    QTreeWidgetItem* node = treeview_path->currentItem();
    const QStringList values = node_values(node);
    if (values.isEmpty() || (values.size() == 1 && node->parent() == dtes_node))
        return;  // business, folder or year node
    const QString kind = values.value(0);
    if (kind == QLatin1String(SUMMARY_MONTH_KEY)) {
        file_year = values.value(1).toStdString();
        if (const auto period = DtePeriodFolders::_get_year_month_str(*file_year)) {
            year = period->first;
            month = period->second;
        }
        _show_summary_panel("month", year, month);
        return;
    }
    if (kind == QLatin1String(SUMMARY_YEAR_KEY)) {
        year = values.value(1).toStdString();
        _show_summary_panel("year", year);
        return;
    }
    // A period node or a category node.
    const bool category_node = values.size() == 2;
    if (view_ == View::Dashboard) {
        _hide_summary_panel();
        view_ = btn_show_hide->text().contains(text("hide_dte")) ? View::Json : View::Table;
    }
    place_content();
    clear_table();
    file_year = (category_node ? values.value(1) : values.value(0)).toStdString();
    if (const auto period = DtePeriodFolders::_get_year_month_str(*file_year)) {
        year = period->first;
        month = period->second;
    }
    treeview_json_table_load_documents(category_node ? values.value(0).toStdString() : std::string());
}

void JsonReaderDteView::treeview_path_show_menu(const QPoint& global_position)
{
    QTreeWidgetItem* node = treeview_path->currentItem();
    if (!node || !node->parent() || node->parent()->parent() != dtes_node)
        return;  // only a period node has a menu
    const QString file = node->text(0);
    const QString y = node->parent()->text(0);
    auto* menu = new QMenu(json_reader_dte_modal);
    menu->setObjectName(QStringLiteral("period_menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* remove = menu->addAction(QStringLiteral("\U0001F5D1") + text("delete_period"));
    remove->setObjectName(QStringLiteral("delete_period"));
    connect(remove, &QAction::triggered, this,
            [this, y, file] { treeview_path_delete(y.toStdString(), file.toStdString(), false, true); });
    menu->popup(global_position);
}

bool JsonReaderDteView::treeview_path_has_period(const std::string& y, const std::string& m) const
{
    if (!root_node || !dtes_node)
        return false;
    return period_node(qs(y), qs(DtePeriodFolders::period_file_name(y, m))) != nullptr;
}

void JsonReaderDteView::treeview_path_set(const std::string& y, const std::string& m)
{
    if (!dtes_node)
        return;
    const QString file = qs(DtePeriodFolders::period_file_name(y, m));
    bool appended = false;
    // New nodes take the place the loading gives them: years and periods in
    // name order, the year's dashboard after its periods.
    QTreeWidgetItem* year_item = year_node(qs(y));
    if (!year_item) {
        int at = 0;
        while (at < dtes_node->childCount() && dtes_node->child(at)->text(0) < qs(y))
            ++at;
        year_item = new QTreeWidgetItem(QStringList{qs(y)});
        year_item->setData(0, VALUES_ROLE, QStringList{qs(y)});
        dtes_node->insertChild(at, year_item);
        appended = true;
    }
    if (!period_node(qs(y), file)) {
        int at = 0;
        while (at < year_item->childCount() &&
               node_values(year_item->child(at)).value(0) != QLatin1String(SUMMARY_YEAR_KEY) &&
               year_item->child(at)->text(0) < file)
            ++at;
        auto* period = new QTreeWidgetItem(QStringList{file});
        period->setData(0, VALUES_ROLE, QStringList{file});
        year_item->insertChild(at, period);
        _treeview_path_insert_category_nodes(period, file);
        appended = true;
    }
    appended = _treeview_path_ensure_year_summary_node(year_item, qs(y)) || appended;
    if (appended)
        schedule_tree_autosize();
}

void JsonReaderDteView::remove_tree_node(QTreeWidgetItem* node)
{
    // Removing the node that has the focus (or holds it) would hand the focus
    // to a neighbour and choose that node, showing its table or dashboard in
    // the middle of a delete: the tree is left without a chosen node instead.
    bool held = false;
    for (const QTreeWidgetItem* at = treeview_path->currentItem(); at && !held; at = at->parent())
        held = at == node;
    const QSignalBlocker quiet(treeview_path);
    delete node;
    if (held) {
        treeview_path->selectionModel()->clear();
        treeview_path->setCurrentItem(nullptr);
    }
}

bool JsonReaderDteView::_create_custom_confirm_delete_message(const QString& file_name)
{
    QDialog dialog(json_reader_dte_modal);
    dialog.setObjectName(QStringLiteral("confirm_delete_period"));
    dialog.setWindowTitle(text("delete_dtes_title"));
    dialog.setModal(true);
    dialog.setFixedSize(500, 250);
    auto* layout = new QVBoxLayout(&dialog);
    const QString confirmation = text("delete_dtes");
    QString instruction = text("confirm_delete_period_instruction");
    instruction.replace(QStringLiteral("{file}"), file_name).replace(QStringLiteral("{confirmation_text}"), confirmation);
    auto* label = new QLabel(instruction + QLatin1Char('\n') + text("delete_period_permanent_warning"), &dialog);
    label->setWordWrap(true);
    label->setMaximumWidth(450);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(label);
    auto* entry = new QLineEdit(&dialog);
    entry->setObjectName(QStringLiteral("confirm_entry"));
    entry->setMinimumWidth(entry->fontMetrics().averageCharWidth() * 40);
    layout->addWidget(entry);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* cancel = new QPushButton(text("cancel"), &dialog);
    cancel->setObjectName(QStringLiteral("confirm_cancel"));
    ThemeManager::apply_style(cancel, "secondary");
    auto* confirm = new QPushButton(text("confirm"), &dialog);
    confirm->setObjectName(QStringLiteral("confirm_ok"));
    ThemeManager::apply_style(confirm, "danger");
    confirm->setAutoDefault(false);
    cancel->setAutoDefault(false);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    layout->addLayout(buttons);
    auto try_confirm = [&] {
        if (entry->text().trimmed() == confirmation) {
            dialog.accept();
            return;
        }
        MessageBoxUtils::show_error(QStringLiteral("Error"), text("incorrect_confirmation_text"), &dialog);
        entry->clear();
        entry->setFocus();
    };
    connect(confirm, &QPushButton::clicked, &dialog, try_confirm);
    connect(entry, &QLineEdit::returnPressed, &dialog, try_confirm);
    connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    entry->setFocus();
    return dialog.exec() == QDialog::Accepted;
}

void JsonReaderDteView::treeview_path_delete(const std::string& y, const std::string& file_name,
                                             bool validate_children, bool confirm_delete)
{
    // 1. After a DTE went: nothing while the table still shows rows.
    if (validate_children && table_proxy->rowCount() > 0)
        return;
    // 2. The typed confirmation.
    if (confirm_delete && !_create_custom_confirm_delete_message(qs(file_name)))
        return;
    // 3. The nodes.
    QTreeWidgetItem* year_item = year_node(qs(y));
    QTreeWidgetItem* period = period_node(qs(y), qs(file_name));
    if (!year_item || !period)
        return;
    // 4. The period being deleted is the one every later step works on.
    const auto parsed = DtePeriodFolders::_get_year_month_str(period->text(0).toStdString());
    if (!parsed)
        return;
    const std::string period_year = parsed->first;
    const std::string period_month = parsed->second;
    year = period_year;
    month = period_month;
    _invalidate_summary_cache(period_year, period_month);
    // 5 and 6. A freshly read count: the automatic path removes only an empty period.
    const auto counts = json_reader_dte_controller->get_dte_and_totals_counts(period_year, period_month, false);
    if (!confirm_delete && counts.first > 0)
        return;
    // A synchronisation, local import or status check of this business writes
    // the store now: deleting the period under it would lose its batches.
    if (const auto running = BusinessJobGuard::running_job(business_id_)) {
        MessageBoxUtils::show_warning(
            text(BusinessJobGuard::BUSY_TITLE_KEY),
            QString::fromStdString(TextFormatUtils::format(
                translation_model->get_translation(BusinessJobGuard::BUSY_MESSAGE_KEY),
                {{"job", translation_model->get_translation(*running)}})),
            json_reader_dte_modal);
        return;
    }
    // 7. The node goes.
    remove_tree_node(period);
    // 8 to 11 and 13: the store's period delete moves the file aside before it
    // touches history or totals, so a file in use changes nothing.
    if (dte_model)
        dte_model->close_db();
    dte_model.reset();
    json_reader_dte_controller->clear_caches();
    const Status result = json_reader_dte_controller->delete_period(period_year, period_month);
    if (!result && result.code() == JsonReaderDteController::FILE_IN_USE_WARNING) {
        MessageBoxUtils::show_warning(text("warning"), text("file_in_use_warning"), json_reader_dte_modal);
        return;
    }
    if (!result) {
        MessageBoxUtils::show_error(QStringLiteral("Error"), qs(result.message()), json_reader_dte_modal);
        return;
    }
    // 12. The selection and the panels.
    file_year.reset();
    year.clear();
    month.clear();
    clear_table();
    _clear_shown_document();
    // 14.
    if (confirm_delete)
        MessageBoxUtils::show_info(QStringLiteral("Info"), text("delete_period_success"), json_reader_dte_modal);
    // 15. The period is gone whatever the year's totals file did; a totals
    // file held open elsewhere keeps its year folder, and so the year's node
    // and dashboard, as a new opening of the workspace would list them.
    if (result.code() == JsonReaderDteController::YEAR_TOTALS_IN_USE_WARNING) {
        MessageBoxUtils::show_warning(text("warning"),
                                      qs(TextFormatUtils::format(translation_model->get_translation(result.code()),
                                                                 {{"year", period_year}})),
                                      json_reader_dte_modal);
        return;
    }
    // A year left without periods goes from the tree (the store removed its files).
    if (_treeview_path_has_month_nodes(year_item))
        return;
    for (int i = year_item->childCount() - 1; i >= 0; --i)
        if (node_values(year_item->child(i)).value(0) == QLatin1String(SUMMARY_YEAR_KEY))
            remove_tree_node(year_item->child(i));
    if (year_item->childCount() == 0)
        remove_tree_node(year_item);
}

// ---------------------------------------------------------------------------------------
// DTE table

void JsonReaderDteView::clear_table()
{
    table_model->clear();
}

std::vector<std::string> JsonReaderDteView::visible_ids() const
{
    return table_proxy->visible_ids();
}

std::optional<std::string> JsonReaderDteView::focused_category() const
{
    const QStringList values = node_values(treeview_path ? treeview_path->currentItem() : nullptr);
    if (values.size() == 2 && DteCategory::is_table(values.value(0).toStdString()))
        return values.value(0).toStdString();
    return std::nullopt;
}

QString JsonReaderDteView::category_label(const std::string& key) const
{
    for (const auto& [k, label] : categories)
        if (k == key)
            return label;
    return {};
}

void JsonReaderDteView::treeview_json_table_load_documents(const std::string& category)
{
    if (!file_year)
        return;
    // One read of a freshly opened store. The first batch is deciphered here,
    // so its rows are in the table when this returns; the rest is deciphered
    // on a worker and joins the batched fill in order as it is ready.
    auto store = std::make_shared<JsonReaderDteModel>(session.model_context(), year, month, business_id_,
                                                      business_selected_info.business_documents);
    auto envelopes = std::make_shared<std::vector<DteEnvelope>>(
        store->get_envelopes(category.empty() ? std::optional<std::string>() : category));
    if (envelopes->empty())
        return;
    const std::string period = year + "-" + month;
    const std::size_t first = std::min(envelopes->size(), DteTableModel::_BATCH_SIZE);
    const std::vector<Json> head = store->decrypt_envelopes(std::span(*envelopes).first(first));
    const bool more = envelopes->size() > first;
    table_model->_start_batch_load(DteTableModel::_documents_to_treeview_format(head, category, period), more);
    if (!more)
        return;
    const int generation = table_model->fill_generation();
    QPointer<DteTableModel> table(table_model);
    WorkerRegistry::instance().start(
        "table fill", [store, envelopes, first, generation, flag = table_model->fill_generation_flag(), table,
                       category, period](std::stop_token stop) {
            constexpr std::size_t kChunk = 1000;
            for (std::size_t at = first; at < envelopes->size() && !stop.stop_requested() && flag->load() == generation;
                 at += kChunk) {
                const std::size_t count = std::min(kChunk, envelopes->size() - at);
                std::vector<DteTablePendingRow> rows = DteTableModel::_documents_to_treeview_format(
                    store->decrypt_envelopes(std::span(*envelopes).subspan(at, count)), category, period);
                const bool last = at + count >= envelopes->size();
                UiThread::post(
                    [table, generation, last, rows = std::move(rows)]() mutable {
                        if (table && table->fill_generation() == generation)
                            table->_append_batch_rows(std::move(rows), last);
                    });
            }
        });
}

std::vector<std::string> JsonReaderDteView::selected_table_ids() const
{
    std::vector<std::string> out;
    const QModelIndexList rows = treeview_json_table->selectionModel()->selectedRows();
    std::vector<int> proxy_rows;
    for (const QModelIndex& index : rows)
        proxy_rows.push_back(index.row());
    std::sort(proxy_rows.begin(), proxy_rows.end());
    for (int r : proxy_rows)
        out.push_back(table_proxy->index(r, 0).data(DteTableModel::ROW_ID_ROLE).toString().toStdString());
    return out;
}

void JsonReaderDteView::select_table_row(const std::string& id)
{
    const int row = table_proxy->visible_row_of(id);
    if (row < 0)
        return;
    const QModelIndex index = table_proxy->index(row, 0);
    treeview_json_table->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect |
                                                             QItemSelectionModel::Rows);
    treeview_json_table->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    treeview_json_table->scrollTo(index);
}

void JsonReaderDteView::treeview_json_table_select()
{
    const std::vector<std::string> ids = selected_table_ids();
    if (ids.empty())
        return;
    if (ids.size() > 1) {
        selected_items = ids;
        selected_item.reset();
        return;
    }
    selected_item = ids.front();
    selected_items.reset();
    std::string y = year;
    std::string m = month;
    const bool had_period = file_year.has_value();
    if (!had_period) {
        const auto values = table_model->values_of(ids.front());
        const auto period = values && values->size() > COL_CURRENT_PERIOD
                                ? DtePeriodFolders::_get_year_month_str((*values)[COL_CURRENT_PERIOD])
                                : std::nullopt;
        if (!period)
            return;
        y = period->first;
        m = period->second;
    }
    treeview_json_table_set(ids.front(), y, m);
    if (!had_period && dte) {
        std::error_code ec;
        const fs::path year_folder =
            JsonReaderDteModel::dtes_folder_of(session.model_context(), business_id_) / PathUtils::from_utf8(y);
        if (fs::is_directory(year_folder, ec)) {
            file_year = DtePeriodFolders::period_file_name(y, m);
            _ensure_dte_model(y, m);
        }
    }
}

void JsonReaderDteView::show_dte_json()
{
    text_panel_dte->setPlainText(dte ? qs(JsonUtils::dump_indented(*dte, 4)) : QString());
}

void JsonReaderDteView::treeview_json_table_set(const std::string& code, const std::string& y, const std::string& m)
{
    JsonReaderDteModel& model = _ensure_dte_model(y, m);
    std::optional<Json> document = model.get_document(code);
    if (!document)
        return;
    year = y;
    month = m;
    dte_year = y;
    dte_month = m;
    dte = std::move(document);
    show_dte_json();
    const auto pdf = model.get_pdf_category(&*dte, code);
    pdf_file_path = pdf ? std::optional<std::string>(PathUtils::to_utf8(*pdf)) : std::nullopt;
    if (state_json_pdf == "json") {
        if (pdf_viewer)
            pdf_viewer->clear_pdf_view();
    } else {
        show_pdf(pdf_file_path);
    }
}

void JsonReaderDteView::sort_treeview_column(int column, bool descending)
{
    table_proxy->sort_by_column(column, descending);
}

std::optional<std::vector<std::string>> JsonReaderDteView::treeview_json_table_get_values(const std::string& id) const
{
    return table_model->values_of(id);
}

void JsonReaderDteView::treeview_json_table_update_items(const std::string& row_id, const std::string& tag,
                                                         const std::string& status_text,
                                                         const std::optional<std::vector<std::string>>& values)
{
    table_model->update_row(row_id, tag, status_text, values);
}

DteTableData JsonReaderDteView::treeview_json_table_get_data(bool return_abbreviated_name, bool exclude_meta_columns,
                                                             const std::optional<std::vector<std::string>>& selection,
                                                             bool validate_category)
{
    DteTableData out;
    if (!file_year) {
        validation_file_year();
        return out;
    }
    const std::optional<std::string> category = focused_category();
    if (!selection && validate_category && !category) {
        MessageBoxUtils::show_info(QStringLiteral("Error"), text("no_category_selected"), json_reader_dte_modal);
        out.name = CATEGORY_NOT_SELECTED;
        return out;
    }
    const std::vector<std::string> codes = selection ? *selection : visible_ids();
    std::vector<DteTableRow> rows;
    if (!codes.empty()) {
        const std::vector<Json> documents = json_reader_dte_controller->load(year, month, category, false, codes).dtes;
        for (DteTablePendingRow& row :
             DteTableModel::_documents_to_treeview_format(documents, category.value_or(std::string()),
                                                          year + "-" + month, exclude_meta_columns))
            rows.push_back(std::move(row.row));
    }
    out.rows = std::move(rows);
    if (return_abbreviated_name)
        out.name = WorkspaceExportNames::month_name(business_name_legal,
                                                    category ? category_label(*category).toStdString() : std::string(),
                                                    year, month);
    return out;
}

// ---------------------------------------------------------------------------------------
// Search

void JsonReaderDteView::toggle_search_panel()
{
    if (!search_view) {
        search_view = new JsonReaderSearchView(
            content_, session, translation_model, [this](QKeyEvent* event) { _on_search_key_release(event); },
            [this](QKeyEvent*) { _on_search_enter(); }, [this] { _on_search_close(); });
    }
    search_view->show();
}

void JsonReaderDteView::_on_search_key_release(QKeyEvent* event, bool force_reset)
{
    if (event && !force_reset) {
        switch (event->key()) {
            case Qt::Key_Shift:
            case Qt::Key_Control:
            case Qt::Key_Alt:
            case Qt::Key_Meta:
            case Qt::Key_Escape:
            case Qt::Key_Return:
            case Qt::Key_Enter:
                return;
            default:
                break;
        }
    }
    search_timer.stop();
    search_timer.start(force_reset ? 0 : SEARCH_DEBOUNCE_MS);
}

void JsonReaderDteView::_on_search_enter()
{
    const std::vector<std::string> ids = visible_ids();
    if (ids.empty())
        return;
    const bool already_selected = selected_table_ids() == std::vector<std::string>{ids.front()};
    select_table_row(ids.front());
    treeview_json_table->setFocus(Qt::OtherFocusReason);
    // A row that was selected already raises no selection change: its DTE
    // is shown all the same.
    if (already_selected)
        treeview_json_table_select();
}

void JsonReaderDteView::_on_search_close()
{
    search_timer.stop();
    search_timer.start(0);
    treeview_json_table->setFocus(Qt::OtherFocusReason);
}

void JsonReaderDteView::_apply_filter()
{
    const QString query = search_view ? search_view->get_query() : QString();
    table_proxy->apply_filter(query.toStdString());
    if (!query.isEmpty() && table_proxy->rowCount() > 0) {
        // The first shown row in insertion order.
        for (const std::string& id : table_model->all_ids()) {
            const int row = table_proxy->visible_row_of(id);
            if (row >= 0) {
                treeview_json_table->scrollTo(table_proxy->index(row, 0));
                break;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------
// What the import window calls back

void JsonReaderDteView::restore_after_local_insert(const std::optional<std::pair<std::string, std::string>>& period,
                                                   const std::string& generation_code)
{
    try {
        hide_empty_state(treeview_path);
        treeview_path->show();
    } catch (const std::exception& e) {
        qCWarning(lcDteView) << "Error restoring parent treeview_path from empty-state:" << e.what();
    }
    if (!period)
        return;
    treeview_path_set(period->first, period->second);
    if (root_node)
        root_node->setExpanded(true);
    if (dtes_node)
        dtes_node->setExpanded(true);
    QTreeWidgetItem* year_item = year_node(qs(period->first));
    QTreeWidgetItem* month_item =
        period_node(qs(period->first), qs(DtePeriodFolders::period_file_name(period->first, period->second)));
    if (!year_item || !month_item)
        return;
    year_item->setExpanded(true);
    month_item->setExpanded(true);
    select_tree_node(month_item);
    if (!generation_code.empty() && table_model->has_row(generation_code)) {
        select_table_row(generation_code);
        treeview_json_table->setFocus(Qt::OtherFocusReason);
    }
}

// ---------------------------------------------------------------------------------------
// Operations

void JsonReaderDteView::insert_json_files(const std::string& transaction_type)
{
    const auto& factory = ShellWindows::insert_files_factory();
    if (!factory) {
        qCInfo(lcDteView) << "The import window is not available";
        return;
    }
    InsertFilesOptions options;
    options.transaction_type = transaction_type;
    options.business_id = business_id_;
    options.update_dte_view = true;
    options.dte_filters = dte_filters;
    options.business_documents = business_selected_info.business_documents;
    options.workspace = this;
    factory(json_reader_dte_modal, session, options);
}

void JsonReaderDteView::delete_document()
{
    if (!dte)
        return;
    const Json* ident = JsonUtils::find(*dte, "identificacion");
    const std::string code = ident ? JsonUtils::get_string(*ident, "codigoGeneracion") : std::string();
    const std::string control = ident ? JsonUtils::get_string(*ident, "numeroControl") : std::string();
    const std::string type = ident ? JsonUtils::member_text(*ident, "tipoDte").value_or(std::string()) : std::string();
    QString question = text("question_delete");
    // With several rows selected, or a shown DTE that is not the selected
    // row or not in the table, the question names the DTE that goes.
    if (selected_items || !selected_item || *selected_item != code || !table_proxy->is_visible(code))
        question += QStringLiteral("\n\n") + text("generation_code") + QStringLiteral(": ") + qs(code) +
                    QStringLiteral("\n") + text("control_number") + QStringLiteral(": ") + qs(control);
    if (!MessageBoxUtils::show_question_dialog(text("delete"), question, json_reader_dte_modal))
        return;
    const std::string y = dte_year;
    const std::string m = dte_month;
    const Status result = json_reader_dte_controller->delete_dte(y, m, *dte, code, type);
    if (!result) {
        MessageBoxUtils::show_error(QStringLiteral("Error"), qs(result.message()), json_reader_dte_modal);
        return;
    }
    _invalidate_summary_cache(y, m);
    clear_document();
}

void JsonReaderDteView::_clear_shown_document()
{
    text_panel_dte->clear();
    dte.reset();
    selected_item.reset();
    selected_items.reset();
    pdf_file_path.reset();
    if (pdf_viewer)
        pdf_viewer->clear_pdf_view();
}

void JsonReaderDteView::clear_document()
{
    const Json* ident = dte ? JsonUtils::find(*dte, "identificacion") : nullptr;
    const std::string code = ident ? JsonUtils::get_string(*ident, "codigoGeneracion") : selected_item.value_or("");
    const std::string y = dte ? dte_year : year;
    const std::string m = dte ? dte_month : month;
    if (!code.empty())
        table_model->remove_row(code);
    _clear_shown_document();
    if (frame_parent_pdf)
        frame_parent_pdf->hide();
    if (!y.empty() && !m.empty())
        treeview_path_delete(y, DtePeriodFolders::period_file_name(y, m), true, false);
}

std::optional<std::string> JsonReaderDteView::category_of_row(const std::vector<std::string>& values) const
{
    if (values.size() <= COL_CATEGORY || values[COL_CATEGORY].empty())
        return std::nullopt;
    return values[COL_CATEGORY];
}

void JsonReaderDteView::treeview_json_table_show_menu(const QPoint& global_position)
{
    const std::vector<std::string> ids = selected_table_ids();
    if (ids.empty())
        return;
    auto* menu = new QMenu(json_reader_dte_modal);
    menu->setObjectName(QStringLiteral("row_menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (ids.size() == 1) {
        const std::string code = ids.front();
        const std::vector<std::string> values = table_model->values_of(code).value_or(std::vector<std::string>());
        QAction* open = menu->addAction(QStringLiteral("\U0001F4C2 ") + text("open_file"));
        open->setObjectName(QStringLiteral("row_open_file"));
        connect(open, &QAction::triggered, this, [this, code] { open_file(code); });
        QAction* copy = menu->addAction(QStringLiteral("\U0001F4CB ") + text("copy_file_name"));
        copy->setObjectName(QStringLiteral("row_copy_file_name"));
        connect(copy, &QAction::triggered, this, [this, code] { copy_file_name(code); });
        menu->addSeparator();
        QAction* check = menu->addAction(QStringLiteral("\U0001F310 ") + text("check_dte_mh_status"));
        check->setObjectName(QStringLiteral("row_check_status"));
        connect(check, &QAction::triggered, this, [this, code, values] { check_dte_mh_status(code, values); });
        const auto category = category_of_row(values);
        if (category && DteTableRow::is_purchase_table(*category)) {
            QAction* move = menu->addAction(QStringLiteral("\u2194 ") + text("move_dte"));
            move->setObjectName(QStringLiteral("row_move"));
            connect(move, &QAction::triggered, this, [this, code, values] { open_move_dte_modal(code, values); });
        }
        const Json* status = dte ? JsonReaderDteModel::mh_status_of(*dte) : nullptr;
        if (status && JsonUtils::get_string(*status, "status") == "adjusted") {
            menu->addSeparator();
            QAction* info = menu->addAction(QStringLiteral("\u2139 ") + text("view_adjustment_information"));
            info->setObjectName(QStringLiteral("row_adjustments"));
            connect(info, &QAction::triggered, this, &JsonReaderDteView::show_adjustment_info_dialog);
        }
        menu->popup(global_position);
        return;
    }
    const std::vector<std::string> first = table_model->values_of(ids.front()).value_or(std::vector<std::string>());
    const auto category = category_of_row(first);
    if (!category) {
        delete menu;
        MessageBoxUtils::show_info(QStringLiteral("Info"), text("no_category_selected"), json_reader_dte_modal);
        return;
    }
    const QString selected = QStringLiteral(" (") + text("selected") + QStringLiteral(")");
    QAction* dtes = menu->addAction(QStringLiteral("\U0001F4E4 ") + text("extract") + QStringLiteral(" DTEs") + selected);
    dtes->setObjectName(QStringLiteral("row_extract_dtes"));
    connect(dtes, &QAction::triggered, this, [this, c = *category, ids] { _extract_period("dtes", "month", c, ids); });
    QAction* excel =
        menu->addAction(QStringLiteral("\U0001F4CA ") + text("extract") + QStringLiteral(" Excel") + selected);
    excel->setObjectName(QStringLiteral("row_extract_excel"));
    connect(excel, &QAction::triggered, this, [this, c = *category, ids] { _extract_period("excel", "month", c, ids); });
    menu->popup(global_position);
}

void JsonReaderDteView::open_file(const std::optional<std::string>& generation_code)
{
    if (!dte && !generation_code) {
        MessageBoxUtils::show_info(QStringLiteral("Error"), text("no_dte_selected"), json_reader_dte_modal);
        return;
    }
    std::string code = generation_code.value_or(std::string());
    if (code.empty() && dte) {
        const Json* ident = JsonUtils::find(*dte, "identificacion");
        code = ident ? JsonUtils::get_string(*ident, "codigoGeneracion") : std::string();
    }
    const std::string y = dte ? dte_year : year;
    const std::string m = dte ? dte_month : month;
    JsonReaderDteModel& model = _ensure_dte_model(y, m);
    if (state_json_pdf == "pdf" && dte) {
        if (!pdf_file_path || pdf_file_path->find(code) == std::string::npos) {
            MessageBoxUtils::show_info(QStringLiteral("Error"), text("no_pdf_file") + QLatin1Char(' ') + qs(code),
                                       json_reader_dte_modal);
            return;
        }
        const auto target = FileDialogUtils::ask_save_file(json_reader_dte_modal, text("save_file"),
                                                           session.OS_DOCUMENTS_PATH, qs(code + ".pdf"),
                                                           QStringLiteral("PDF files (*.pdf)"), QStringLiteral("pdf"));
        if (!target)
            return;
        const Status r = model.decrypt_and_save_pdf(PathUtils::from_qstring(*target), PathUtils::from_utf8(*pdf_file_path));
        if (!r) {
            MessageBoxUtils::show_error(QStringLiteral("Error"), qs(r.message()), json_reader_dte_modal);
            return;
        }
        open_file_with_default_application(*target);
        return;
    }
    // The DTE of the code: the shown one, else read from the period.
    std::optional<Json> document;
    const Json* shown_ident = dte ? JsonUtils::find(*dte, "identificacion") : nullptr;
    if (shown_ident && JsonUtils::get_string(*shown_ident, "codigoGeneracion") == code)
        document = dte;
    else
        document = model.get_document(code);
    if (!document) {
        MessageBoxUtils::show_info(QStringLiteral("Error"), text("no_dte_selected"), json_reader_dte_modal);
        return;
    }
    const auto target =
        FileDialogUtils::ask_save_file(json_reader_dte_modal, text("save_file"), session.OS_DOCUMENTS_PATH,
                                       qs(code + ".json"), QStringLiteral("JSON files (*.json)"), QStringLiteral("json"));
    if (!target)
        return;
    const Status r = model.save_json(PathUtils::from_qstring(*target), *document);
    if (!r) {
        MessageBoxUtils::show_error(QStringLiteral("Error"), qs(r.message()), json_reader_dte_modal);
        return;
    }
    open_file_with_default_application(*target);
}

void JsonReaderDteView::open_file_with_default_application(const QString& path)
{
    DesktopFileUtils::open_file(path);
}

void JsonReaderDteView::copy_file_name(const std::string& generation_code)
{
    QApplication::clipboard()->clear();
    QApplication::clipboard()->setText(qs(generation_code));
}

void JsonReaderDteView::create_frame_parent_pdf()
{
    if (frame_parent_pdf)
        return;
    frame_parent_pdf = new QFrame(content_);
    frame_parent_pdf->setObjectName(QStringLiteral("frame_parent_pdf"));
    auto* grid = new QGridLayout(frame_parent_pdf);
    grid->setContentsMargins(0, 0, 0, 0);
    grid_->addWidget(frame_parent_pdf, 3, 2, 1, 2);
}

void JsonReaderDteView::show_pdf(const std::optional<std::string>& path, bool from_insert_pdf)
{
    if (!frame_parent_pdf)
        return;
    if (pdf_viewer) {
        frame_parent_pdf->show();
        pdf_viewer->clear_pdf_view();
    } else {
        pdf_viewer = new PdfView(frame_parent_pdf);
        frame_parent_pdf->show();
    }
    if (!path) {
        if (!dte)
            return;
        const Json* ident = JsonUtils::find(*dte, "identificacion");
        pdf_viewer->add_not_loaded_label(text("no_pdf_file") + QLatin1Char(' ') +
                                         qs(ident ? JsonUtils::get_string(*ident, "codigoGeneracion") : std::string()));
        return;
    }
    const fs::path file = PathUtils::from_utf8(*path);
    std::error_code ec;
    if (!from_insert_pdf && !fs::exists(file, ec))
        return;
    std::string error;
    const std::optional<std::string> bytes = AtomicFile::read(file, &error);
    if (!bytes) {
        qCCritical(lcRoot).noquote() << QStringLiteral("Error reading PDF file '%1': %2").arg(qs(*path), qs(error));
        MessageBoxUtils::show_error(QStringLiteral("Error"), QStringLiteral("Error reading PDF: ") + qs(error),
                                    json_reader_dte_modal);
        return;
    }
    std::string content;
    if (from_insert_pdf) {
        content = *bytes;
    } else {
        const SecurityModel security(session.model_context().keys());
        Result<Bytes> plain = security.decrypt_content(ByteView(*bytes));
        if (!plain) {
            qCCritical(lcRoot).noquote() << QStringLiteral("Unexpected error processing PDF '%1': %2")
                                                .arg(qs(*path), plain.code() == SecurityModel::KEY_UNAVAILABLE
                                                                    ? qs(plain.message())
                                                                    : QStringLiteral("cannot decipher"));
            MessageBoxUtils::show_error(QStringLiteral("Error"), text("error_open_pdf"), json_reader_dte_modal);
            return;
        }
        content = std::move(*plain);
    }
    if (content.empty()) {
        MessageBoxUtils::show_info(text("warning"), text("error_open_pdf"), json_reader_dte_modal);
        return;
    }
    pdf_viewer->show_pdf(QByteArray(content.data(), static_cast<qsizetype>(content.size())));
    if (!pdf_viewer->has_document()) {
        qCCritical(lcRoot).noquote() << QStringLiteral("Error displaying PDF: %1").arg(pdf_viewer->message_text());
        MessageBoxUtils::show_error(QStringLiteral("Error"), text("error_open_pdf"), json_reader_dte_modal);
    }
}

void JsonReaderDteView::insert_pdf()
{
    if (!dte) {
        MessageBoxUtils::show_error(QStringLiteral("Error"), text("no_dte_selected_to_insert_pdf"), json_reader_dte_modal);
        return;
    }
    if (pdf_viewer && pdf_viewer->has_image() &&
        !MessageBoxUtils::show_question_dialog(text("insert_pdf"), text("question_overwrite_pdf"), json_reader_dte_modal))
        return;
    const auto chosen = FileDialogUtils::ask_open_file(json_reader_dte_modal, text("select_pdf_file"),
                                                       session.OS_DOCUMENTS_PATH, QStringLiteral("PDF files (*.pdf)"));
    if (!chosen)
        return;
    const Json* ident = JsonUtils::find(*dte, "identificacion");
    const std::string code = ident ? JsonUtils::get_string(*ident, "codigoGeneracion") : std::string();
    const auto stored = _ensure_dte_model(dte_year, dte_month).set_pdf(PathUtils::from_qstring(*chosen), *dte, code);
    pdf_file_path = stored ? std::optional<std::string>(PathUtils::to_utf8(*stored)) : std::nullopt;
    show_pdf(chosen->toStdString(), true);
}

void JsonReaderDteView::text_panel_dte_right_click(const QPoint& global_position)
{
    if (!dte) {
        MessageBoxUtils::show_info(QStringLiteral("Error"), text("no_dte_selected"), json_reader_dte_modal);
        return;
    }
    _post_menu(_build_dte_copy_menu(json_reader_dte_modal, *translation_model, &*dte, text_panel_dte, true),
               global_position, nullptr);
}

void JsonReaderDteView::text_panel_dte_copy()
{
    if (!dte) {
        MessageBoxUtils::show_info(QStringLiteral("Error"), text("no_dte_selected"), json_reader_dte_modal);
        return;
    }
    _post_menu(_build_dte_copy_menu(json_reader_dte_modal, *translation_model, &*dte, text_panel_dte, true),
               std::nullopt, btn_copy);
}

void JsonReaderDteView::check_dte_mh_status(const std::string& generation_code, const std::vector<std::string>& values)
{
    auto value = [&](std::size_t column) { return column < values.size() ? values[column] : std::string(); };
    const std::string issue_date = value(COL_ISSUE_DATE);
    const std::optional<std::string> category = category_of_row(values);
    const std::string stamp = value(COL_RECEPTION_STAMP);

    // The request runs on a worker under a modal progress window, bounded by
    // the query's time-out, so the window stays painted while it waits.
    struct Pending {
        std::optional<Json> answer;
        QEventLoop* loop = nullptr;
    };
    auto pending = std::make_shared<Pending>();
    ProgressWindow progress =
        show_progress_window(json_reader_dte_modal, text("check_dte_mh_status"), text("waiting_server_response"), session);
    std::shared_ptr<DteStatusModel> model = dte_status_model;
    WorkerRegistry::instance().start("status query", [model, pending, generation_code, issue_date, stamp](std::stop_token) {
        Json answer = model->fetch_status(generation_code, issue_date, DteStatusModel::DEFAULT_ENVIRONMENT, stamp);
        UiThread::post(
            [pending, answer = std::move(answer)]() mutable {
                pending->answer = std::move(answer);
                if (pending->loop)
                    pending->loop->quit();
            });
    });
    if (!pending->answer) {
        QEventLoop loop;
        pending->loop = &loop;
        loop.exec();
        pending->loop = nullptr;
    }
    hide_progress_window(progress);
    if (!pending->answer || !json_reader_dte_modal)
        return;
    Json answer = std::move(*pending->answer);

    // Adjustments make the status "adjusted".
    if (const Json* adjustments = JsonUtils::find(answer, "ajustes"); adjustments && JsonUtils::is_truthy(*adjustments)) {
        answer["status"] = "adjusted";
        answer["details"] = "Ajustado";
        const std::string description = JsonReaderDteModel::_generate_adjustment_description(*adjustments);
        answer["adjustments_description"] = description;
        if (JsonUtils::get_string(answer, "extended_details").empty())
            answer["extended_details"] = description;
    }
    const std::string status = JsonUtils::get_string(answer, "status");
    const QString box = text("title") + QStringLiteral(": ") + qs(JsonUtils::get_string(answer, "details")) +
                        QStringLiteral("\n") + text("message") + QStringLiteral(": ") +
                        qs(JsonUtils::get_string(answer, "extended_details"));
    if (status == "waiting") {
        MessageBoxUtils::show_info(QStringLiteral("Info"), box, json_reader_dte_modal);
        return;
    }
    if (status == "failed") {
        MessageBoxUtils::show_error(QStringLiteral("Error"), box, json_reader_dte_modal);
        return;
    }
    // The DTE of the row, in the period it was read from.
    const Json* shown = dte ? JsonUtils::find(*dte, "identificacion") : nullptr;
    const bool is_shown = shown && JsonUtils::get_string(*shown, "codigoGeneracion") == generation_code;
    const std::string y = is_shown ? dte_year : year;
    const std::string m = is_shown ? dte_month : month;
    std::optional<Json> document = is_shown ? dte : _ensure_dte_model(y, m).get_document(generation_code);
    if (!document) {
        MessageBoxUtils::show_error(QStringLiteral("Error"), text("no_dte_selected"), json_reader_dte_modal);
        return;
    }
    const Status stored =
        json_reader_dte_controller->update_status(category, y, m, *document, generation_code, answer);
    if (!stored) {
        MessageBoxUtils::show_error(QStringLiteral("Error"), qs(stored.message()), json_reader_dte_modal);
        return;
    }
    if (is_shown)
        dte = std::move(document);
    treeview_json_table_update_items(generation_code, status, JsonUtils::get_string(answer, "details"));
    MessageBoxUtils::show_info(QStringLiteral("Info"), box, json_reader_dte_modal);
}

void JsonReaderDteView::check_all_dte_mh_statuses()
{
    if (!file_year) {
        MessageBoxUtils::show_info(QStringLiteral("Error"), text("no_month_selected"), json_reader_dte_modal);
        return;
    }
    if (table_proxy->rowCount() == 0) {
        MessageBoxUtils::show_info(QStringLiteral("Error"), text("no_dtes_in_selected_category_of_month"),
                                   json_reader_dte_modal);
        return;
    }
    DteTableData data = treeview_json_table_get_data(false, false);
    if (data.name == CATEGORY_NOT_SELECTED)
        return;
    if (!data.rows || data.rows->empty()) {
        MessageBoxUtils::show_info(QStringLiteral("Info"), text("no_dtes_to_check_mh_statuses"), json_reader_dte_modal);
        return;
    }
    const auto& factory = ShellWindows::insert_files_factory();
    if (!factory) {
        qCInfo(lcDteView) << "The import window is not available";
        return;
    }
    InsertFilesOptions options;
    options.business_id = business_id_;
    options.update_dte_view = true;
    options.dte_filters = dte_filters;
    options.business_documents = business_selected_info.business_documents;
    options.dte_processing = dte_processing;
    options.from_check_all_dte_mh_statuses = std::move(*data.rows);
    options.workspace = this;
    factory(json_reader_dte_modal, session, options);
}

void JsonReaderDteView::open_move_dte_modal(const std::string& generation_code, const std::vector<std::string>& values)
{
    if (move_dte_view) {
        MessageBoxUtils::show_error(QStringLiteral("Error"), text("move_dte_single_only_error"), json_reader_dte_modal);
        return;
    }
    if (!file_year)
        return;
    auto value = [&](std::size_t column) { return column < values.size() ? values[column] : std::string(); };
    const auto period = DtePeriodFolders::_get_year_month_str(*file_year);
    const QString current = period ? qs(period->first + "-" + period->second) : QString();
    pending_move_ = PendingMove{generation_code, values, std::nullopt, *file_year};
    move_dte_view = new DteMoveView(
        json_reader_dte_modal, session, translation_model, qs(generation_code), qs(value(COL_ISSUE_DATE)), current,
        qs(value(COL_DTE_TYPE)), qs(value(COL_CONTROL_NUMBER)), qs(value(COL_TOTAL)),
        [this](bool ok, const std::vector<std::string>& destination) { _on_save_clicked_move_dte(ok, destination); },
        [this] { _on_cancel_move_dte(); });
}

void JsonReaderDteView::_cleanup_move_dte_view()
{
    if (move_dte_view) {
        move_dte_view->destroy();
        move_dte_view->deleteLater();
    }
    move_dte_view = nullptr;
}

void JsonReaderDteView::_on_cancel_move_dte()
{
    _cleanup_move_dte_view();
    pending_move_.reset();
}

void JsonReaderDteView::_on_save_clicked_move_dte(bool ok, const std::vector<std::string>& destination)
{
    _cleanup_move_dte_view();
    std::optional<PendingMove> move = std::move(pending_move_);
    pending_move_.reset();
    if (!ok || !move || destination.size() != 2)
        return;
    // The DTE the dialog was opened for, in the period it was opened from,
    // whatever was chosen in the workspace meanwhile.
    const auto source = DtePeriodFolders::_get_year_month_str(move->source_period);
    if (!source)
        return;
    std::optional<Json> document = _ensure_dte_model(source->first, source->second).get_document(move->generation_code);
    if (!document) {
        MessageBoxUtils::show_error(QStringLiteral("Error"), text("no_dte_selected"), json_reader_dte_modal);
        return;
    }
    auto value = [&](std::size_t column) { return column < move->values.size() ? move->values[column] : std::string(); };
    const std::string issue = value(COL_ISSUE_DATE);
    const std::string date_source = issue.substr(0, 7) == destination[0] + "-" + destination[1] ? "DTE" : "USER";
    const Status result = json_reader_dte_controller->move_dte(
        value(COL_CATEGORY), *document, source->first, source->second, move->generation_code, value(COL_DTE_TYPE),
        {destination[0], destination[1]}, date_source);
    if (!result) {
        const ErrorInfo* info = json_reader_dte_controller->dte_error_handler().get_error_info(result.code());
        if (info && info->severity == ErrorSeverity::WARNING)
            MessageBoxUtils::show_warning(text("warning"), qs(result.message()), json_reader_dte_modal);
        else
            MessageBoxUtils::show_error(QStringLiteral("Error"), qs(result.message()), json_reader_dte_modal);
        return;
    }
    QString done = text("move_dte_success");
    done.replace(QStringLiteral("{year}"), qs(destination[0])).replace(QStringLiteral("{month}"), qs(destination[1]));
    MessageBoxUtils::show_info(text("success"), done, json_reader_dte_modal);
    _invalidate_summary_cache(source->first, source->second);
    _invalidate_summary_cache(destination[0], destination[1]);
    // The moved DTE leaves the table (and its period, when now empty).
    const Json* shown = dte ? JsonUtils::find(*dte, "identificacion") : nullptr;
    if (shown && JsonUtils::get_string(*shown, "codigoGeneracion") == move->generation_code) {
        clear_document();
    } else {
        table_model->remove_row(move->generation_code);
        treeview_path_delete(source->first, move->source_period, true, false);
    }
    treeview_path_set(destination[0], destination[1]);
}

void JsonReaderDteView::show_adjustment_info_dialog()
{
    if (!dte)
        return;
    AdjustmentInfoDialog dialog(json_reader_dte_modal, translation_model, &session, &*dte);
    dialog.show();
}

void JsonReaderDteView::show_menu_generate_extract(QWidget* button)
{
    auto* menu = new QMenu(json_reader_dte_modal);
    menu->setObjectName(QStringLiteral("annex_menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    auto entry = [&](QMenu* cascade, const QString& label, const char* name, std::string category, std::string annex,
                     std::optional<std::string> mode, QString title) {
        QAction* action = cascade->addAction(label);
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, [this, category, annex, mode, title] {
            if (annex_launch_)
                annex_launch_->generate_annex(category, annex, title.toStdString(), mode);
        });
    };
    QMenu* purchases = menu->addMenu(text("purchases"));
    purchases->setObjectName(QStringLiteral("annex_purchases"));
    const QString purchases_label = category_label("_purchases");
    entry(purchases, purchases_label, "annex_purchases_purchases", "_purchases", "_purchases", std::nullopt, purchases_label);
    entry(purchases, text("excluded_subject_box_66"), "annex_excluded_subjects", "_other_purchases", "excluded_subjects",
          std::nullopt, text("excluded_subject_box_66"));
    entry(purchases, text("account_advance_2pct_box_161"), "annex_purchases_advance", "_purchases",
          "advance_to_account_2_percent", std::nullopt, text("account_advance_2pct_box_161"));
    entry(purchases, text("vat_withholding_1pct_box_162"), "annex_purchases_withholding", "_purchases",
          "vat_withholding_1_percent", std::nullopt, text("vat_withholding_1pct_box_162"));
    entry(purchases, text("vat_perception_1pct_box_163"), "annex_purchases_perception", "_purchases",
          "vat_perception_1_percent", std::nullopt, text("vat_perception_1pct_box_163"));
    menu->addSeparator();
    QMenu* sales = menu->addMenu(text("sales"));
    sales->setObjectName(QStringLiteral("annex_sales"));
    const QString contributor = category_label("_sales_contributor");
    const QString consumer = category_label("_consumer_sales");
    entry(sales, contributor, "annex_sales_contributor", "_sales_contributor", "_sales_contributor", std::nullopt,
          contributor);
    entry(sales, consumer + QLatin1Char(' ') + text("consolidated"), "annex_consumer_consolidated", "_consumer_sales",
          "_consumer_sales", std::string("consolidated"), consumer);
    entry(sales, consumer + QLatin1Char(' ') + text("detailed"), "annex_consumer_detailed", "_consumer_sales",
          "_consumer_sales", std::string("detailed"), consumer);
    entry(sales, text("third_party_taxed_sales_box_108"), "annex_third_party", "_sales_contributor",
          "sales_for_domiciled_third_parties", std::nullopt, text("third_party_taxed_sales_box_108"));
    entry(sales, text("vat_perception_1pct_box_169"), "annex_sales_perception", "_sales_contributor",
          "vat_perception_1_percent", std::nullopt, text("vat_perception_1pct_box_169"));
    entry(sales, text("vat_withholding_1pct_domiciled_third_parties_box_170"), "annex_sales_withholding_1",
          "_sales_contributor", "vat_withholding_1_percent", std::nullopt,
          text("vat_withholding_1pct_domiciled_third_parties_box_170"));
    entry(sales, text("account_advance_2pct_box_171"), "annex_sales_advance", "_sales_contributor",
          "advance_to_account_2_percent", std::nullopt, text("account_advance_2pct_box_171"));
    entry(sales, text("vat_withholding_13pct_box_172"), "annex_sales_withholding_13", "_sales_contributor",
          "vat_withholding_13_percent", std::nullopt, text("vat_withholding_13pct_box_172"));
    menu->addSeparator();
    QMenu* invalidated = menu->addMenu(text("invalidated"));
    invalidated->setObjectName(QStringLiteral("annex_invalidated"));
    QAction* invalid = invalidated->addAction(text("invalidated"));
    invalid->setObjectName(QStringLiteral("annex_invalidated_entry"));
    connect(invalid, &QAction::triggered, this, [this] {
        if (annex_launch_)
            annex_launch_->generate_invalidated_annex();
    });
    menu->popup(button ? button->mapToGlobal(button->rect().bottomLeft()) : QCursor::pos());
}

// ---------------------------------------------------------------------------------------
// Dashboards

void JsonReaderDteView::_invalidate_summary_cache(const std::optional<std::string>& y,
                                                  const std::optional<std::string>& m)
{
    if (summary_model)
        summary_model->_invalidate_summary_cache(y, m);
}

void JsonReaderDteView::_hide_summary_panel()
{
    if (!summary_panel)
        return;
    summary_panel->clear();
    summary_panel->frame()->hide();
    grid_->removeWidget(summary_panel->frame());
}

void JsonReaderDteView::_show_summary_panel(const std::string& mode, const std::string& y, const std::string& m)
{
    // Back to the JSON state; the PDF, the table and the JSON text go.
    state_json_pdf = "json";
    btn_toggle->setText(QStringLiteral("\U0001F4F0 PDF"));
    if (view_ == View::Pdf) {
        destroy_insert_pdf_button();
        place_panel_buttons({btn_show_hide, btn_toggle, btn_copy, btn_open_file});
    }
    hide_pdf_frame();
    treeview_json_table->hide();
    text_panel_dte->hide();
    view_ = View::Dashboard;
    grid_->removeWidget(summary_panel->frame());
    grid_->addWidget(summary_panel->frame(), 3, 1, 1, 2);
    summary_panel->frame()->show();
    if (mode == "month") {
        const MonthSummary sums = summary_model->_compute_month_summary(y, m);
        summary_panel->render_month(y, m, 0.0, 0.0, {}, {}, sums.purchases_by_dte_type, sums.sales_by_dte_type,
                                    sums.suppliers_by_dte_type, sums.customers_by_dte_type);
        return;
    }
    const YearSummary sums = summary_model->_compute_year_summary(y);
    summary_panel->render_year(y, 0.0, 0.0, sums.monthly_data, {}, {}, Json::object(), Json::object(),
                               sums.suppliers_by_dte_type, sums.customers_by_dte_type);
}

// ---------------------------------------------------------------------------------------
// Exports

void JsonReaderDteView::_create_menubar()
{
    const QFont font = session.font_manager().get_menu_font();
    QMenuBar* bar = json_reader_dte_modal->menuBar();
    bar->setFont(font);
    QMenu* options = bar->addMenu(text("options"));
    options->setObjectName(QStringLiteral("menu_options"));
    options->setFont(font);
    menu_export_metadata = options->addMenu(QStringLiteral("\U0001F4E4 ") + text("export_metadata"));
    menu_export_metadata->setObjectName(QStringLiteral("menu_export_metadata"));
    menu_export_metadata->setFont(font);
    auto model = std::make_shared<DteMetadataExportModel>(session.model_context(), translation_model->lookup(), business_id_);
    const std::vector<std::string> years = model->get_available_years();
    if (years.empty()) {
        QAction* none = menu_export_metadata->addAction(text("no_data_available"));
        none->setObjectName(QStringLiteral("export_no_data"));
        none->setEnabled(false);
        return;
    }
    for (const std::string& y : years) {
        QMenu* year_menu = menu_export_metadata->addMenu(qs(y));
        year_menu->setObjectName(QStringLiteral("export_year_") + qs(y));
        year_menu->setFont(font);
        QAction* whole = year_menu->addAction(text("export_full_year"));
        whole->setObjectName(QStringLiteral("export_full_year_") + qs(y));
        connect(whole, &QAction::triggered, this, [this, model, y] { _export_year_metadata(*model, y); });
        year_menu->addSeparator();
        for (const std::string& m : model->get_year_months(y)) {
            QAction* month_action = year_menu->addAction(qs(m));
            month_action->setObjectName(QStringLiteral("export_month_") + qs(y + "_" + m));
            connect(month_action, &QAction::triggered, this, [this, model, y, m] { _export_month_metadata(*model, y, m); });
        }
    }
}

void JsonReaderDteView::_export_year_metadata(DteMetadataExportModel& model, const std::string& y)
{
    const auto path = FileDialogUtils::ask_save_file(
        json_reader_dte_modal, text("export_metadata") + QStringLiteral(" - ") + text("year") + QLatin1Char(' ') + qs(y),
        session.OS_DOCUMENTS_PATH, qs(WorkspaceExportNames::metadata_year_file(display_business_id, y)),
        QStringLiteral("JSON files (*.json);;All files (*.*)"), QStringLiteral("json"));
    if (!path)
        return;
    const Status result = model.export_year_metadata(y, PathUtils::from_qstring(*path), true);
    if (!result) {
        MessageBoxUtils::show_error(QStringLiteral("Error"), qs(result.message()), json_reader_dte_modal);
        return;
    }
    MessageBoxUtils::show_info(text("export_successful"), text("successfully_exported_metadata"), json_reader_dte_modal);
    open_file_with_default_application(QFileInfo(*path).absolutePath());
}

void JsonReaderDteView::_export_month_metadata(DteMetadataExportModel& model, const std::string& y, const std::string& m)
{
    const auto path = FileDialogUtils::ask_save_file(
        json_reader_dte_modal, text("export_metadata") + QStringLiteral(" - ") + qs(y + "-" + m),
        session.OS_DOCUMENTS_PATH, qs(WorkspaceExportNames::metadata_month_file(display_business_id, y, m)),
        QStringLiteral("JSON files (*.json);;All files (*.*)"), QStringLiteral("json"));
    if (!path)
        return;
    const Status result = model.export_month_metadata(y, m, PathUtils::from_qstring(*path), true);
    if (!result) {
        MessageBoxUtils::show_error(QStringLiteral("\u274C Error"), qs(result.message()), json_reader_dte_modal);
        return;
    }
    MessageBoxUtils::show_info(text("export_successful"), text("successfully_exported_metadata"), json_reader_dte_modal);
    open_file_with_default_application(QFileInfo(*path).absolutePath());
}

DteDocumentsAndName JsonReaderDteView::get_dtes(const std::optional<std::vector<std::string>>& selection,
                                                bool validate_category, const std::vector<std::string>& wanted)
{
    DteDocumentsAndName out;
    if (!file_year) {
        validation_file_year();
        return out;
    }
    if (!wanted.empty()) {
        std::vector<Json> documents;
        for (const std::string& category : wanted) {
            std::vector<Json> part = json_reader_dte_controller->load(year, month, category, false).dtes;
            documents.insert(documents.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
        }
        out.documents = std::move(documents);
        out.name = WorkspaceExportNames::month_name(business_name_legal, category_label(wanted.front()).toStdString(),
                                                    year, month);
        return out;
    }
    const std::optional<std::string> category = focused_category();
    if (!selection && validate_category && !category) {
        MessageBoxUtils::show_error(QStringLiteral("Error"), text("no_category_selected"), json_reader_dte_modal);
        return out;
    }
    std::vector<Json> documents =
        json_reader_dte_controller->load(year, month, category, false, selection.value_or(std::vector<std::string>())).dtes;
    if (documents.empty() && validate_category) {
        MessageBoxUtils::show_error(QStringLiteral("Error"), text("no_dtes_in_selected_category"), json_reader_dte_modal);
        return out;
    }
    out.documents = std::move(documents);
    out.name = WorkspaceExportNames::month_name(business_name_legal,
                                                category ? category_label(*category).toStdString() : std::string(), year,
                                                month);
    return out;
}

void JsonReaderDteView::_show_extract_menu(QWidget* button, const std::string& extract_type)
{
    if (!validation_file_year())
        return;
    const std::optional<std::string> category = focused_category();
    if (!category) {
        MessageBoxUtils::show_info(QStringLiteral("Info"), text("no_category_selected"), json_reader_dte_modal);
        return;
    }
    auto* menu = new QMenu(json_reader_dte_modal);
    menu->setObjectName(QStringLiteral("extract_menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* month_action = menu->addAction(QStringLiteral("\U0001F4C5 ") + text("extract_month") + QStringLiteral(" (") +
                                            qs(year + "-" + month) + QStringLiteral(")"));
    month_action->setObjectName(QStringLiteral("extract_month"));
    connect(month_action, &QAction::triggered, this,
            [this, extract_type, c = *category] { _extract_period(extract_type, "month", c); });
    menu->addSeparator();
    QAction* year_action =
        menu->addAction(QStringLiteral("\U0001F4C5 ") + text("extract_year") + QStringLiteral(" (") + qs(year) + QStringLiteral(")"));
    year_action->setObjectName(QStringLiteral("extract_year"));
    connect(year_action, &QAction::triggered, this,
            [this, extract_type, c = *category] { _extract_period(extract_type, "year", c); });
    menu->popup(button ? button->mapToGlobal(button->rect().bottomLeft()) : QCursor::pos());
}

std::vector<Json> JsonReaderDteView::_get_month_documents(const std::string& category,
                                                          const std::optional<std::vector<std::string>>& selection)
{
    DteDocumentsAndName found = selection ? get_dtes(selection, false) : get_dtes(std::nullopt, false, {category});
    return found.documents.value_or(std::vector<Json>());
}

std::vector<Json> JsonReaderDteView::_get_year_documents(const std::string& category)
{
    std::vector<Json> out;
    const fs::path year_folder =
        JsonReaderDteModel::dtes_folder_of(session.model_context(), business_id_) / PathUtils::from_utf8(year);
    for (const std::string& file : DtePeriodFolders::period_files(year_folder)) {
        const std::string m = file.substr(9, 2);
        std::vector<Json> part = json_reader_dte_controller->load(year, m, category, false).dtes;
        out.insert(out.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    }
    return out;
}

void JsonReaderDteView::_extract_period(const std::string& extract_type, const std::string& period_type,
                                        const std::string& category,
                                        const std::optional<std::vector<std::string>>& selection)
{
    // Both extract buttons are off for the length of one extraction.
    btn_extract_dtes->setEnabled(false);
    btn_extract_excel->setEnabled(false);
    struct Enable {
        JsonReaderDteView* view;
        ~Enable()
        {
            if (view->btn_extract_dtes)
                view->btn_extract_dtes->setEnabled(true);
            if (view->btn_extract_excel)
                view->btn_extract_excel->setEnabled(true);
        }
    } enable{this};
    const bool by_month = period_type == "month";
    const QString label = by_month ? qs(year + "-" + month) : qs(year);
    const std::string category_text = category_label(category).toStdString();
    const std::string name = by_month ? WorkspaceExportNames::month_name(business_name_legal, category_text, year, month)
                                      : WorkspaceExportNames::year_name(business_name_legal, category_text, year);
    if (extract_type == "dtes") {
        const std::vector<Json> documents =
            by_month ? _get_month_documents(category, selection) : _get_year_documents(category);
        if (documents.empty()) {
            MessageBoxUtils::show_info(QStringLiteral("Info"), text("no_dtes_for_extraction"), json_reader_dte_modal);
            return;
        }
        _execute_dtes_extraction(documents, name, label, period_type,
                                 std::string(DteCategory::category_name(category).value_or("")));
        return;
    }
    std::vector<DteTableRow> rows;
    if (by_month) {
        DteTableData data = treeview_json_table_get_data(false, true, selection, false);
        if (data.rows)
            rows = std::move(*data.rows);
    } else {
        const std::vector<Json> documents = _get_year_documents(category);
        if (documents.empty()) {
            MessageBoxUtils::show_info(QStringLiteral("Info"), text("no_dtes_for_extraction"), json_reader_dte_modal);
            return;
        }
        for (DteTablePendingRow& row : DteTableModel::_documents_to_treeview_format(documents, category, {}, true))
            rows.push_back(std::move(row.row));
    }
    if (rows.empty()) {
        MessageBoxUtils::show_info(QStringLiteral("Info"), text("no_dtes_for_extraction"), json_reader_dte_modal);
        return;
    }
    _execute_excel_extraction(rows, name, label, category);
}

void JsonReaderDteView::_execute_dtes_extraction(const std::vector<Json>& documents, const std::string& name,
                                                 const QString& period_label, const std::string& period_type,
                                                 const std::string& category_folder)
{
    const auto folder = FileDialogUtils::ask_folder(
        json_reader_dte_modal, text("extract") + QStringLiteral(" DTEs - ") + period_label, session.OS_DOCUMENTS_PATH);
    if (!folder)
        return;
    const fs::path target = PathUtils::from_qstring(*folder) / PathUtils::from_utf8(name);
    const Status result = _ensure_dte_model(year, month).extract_dtes(documents, target, period_type, category_folder);
    if (!result) {
        MessageBoxUtils::show_error(QStringLiteral("Error"), qs(result.message()), json_reader_dte_modal);
        return;
    }
    MessageBoxUtils::show_info(text("success"), text("dtes_extracted_successfully"), json_reader_dte_modal);
    std::error_code ec;
    if (fs::exists(target, ec))
        open_file_with_default_application(PathUtils::to_qstring(target));
}

void JsonReaderDteView::_execute_excel_extraction(const std::vector<DteTableRow>& rows, const std::string& name,
                                                  const QString& period_label, const std::string& category)
{
    const auto path = FileDialogUtils::ask_save_file(
        json_reader_dte_modal, text("extract") + QStringLiteral(" Excel - ") + period_label, session.OS_DOCUMENTS_PATH,
        qs(name + ".xlsx"), QStringLiteral("Excel Files (*.xlsx)"), QStringLiteral("xlsx"));
    if (!path)
        return;
    std::vector<std::vector<DteTableValue>> values;
    values.reserve(rows.size());
    for (const DteTableRow& row : rows)
        values.push_back(row.values());
    const Status result = JsonReaderDteModel::extract_dtes_as_excel(
        values, DteTableRow::excel_header_map(translation_model->lookup(), category), PathUtils::from_qstring(*path),
        category);
    if (!result) {
        MessageBoxUtils::show_error(QStringLiteral("Error"), qs(result.message()), json_reader_dte_modal);
        return;
    }
    MessageBoxUtils::show_info(text("success"), text("dtes_excel_extracted_successfully"), json_reader_dte_modal);
    if (QFileInfo::exists(*path))
        open_file_with_default_application(*path);
}

// ---------------------------------------------------------------------------------------
// Events

bool JsonReaderDteView::filter_event(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize && treeview_json_table && watched == treeview_json_table->viewport()) {
        fit_table_columns();
        return false;
    }
    if (event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (PlatformKeyboardManager::is_context_menu_event(*mouse)) {
            const QPoint global = mouse->globalPosition().toPoint();
            if (treeview_path && watched == treeview_path->viewport()) {
                treeview_path_show_menu(global);
                return true;
            }
            if (treeview_json_table && watched == treeview_json_table->viewport()) {
                // The menu acts on the selection, not on the row under the pointer.
                treeview_json_table_show_menu(global);
                return true;
            }
            if (text_panel_dte && watched == text_panel_dte->viewport()) {
                text_panel_dte_right_click(global);
                return true;
            }
        }
    }
    return false;
}

}  // namespace merovan
