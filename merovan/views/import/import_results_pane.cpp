/*
 * Shows a job's results in a vertical splitter: the results table, beside the downloads tree when
 * a periods pane is given, above a pane with the progress and either the console or the stat
 * cards. The rows live in the model passed in; a clicked card and the search text meet in
 * _apply_filters, which gives the model one tag and one query. summary_layout_ tells which of the
 * two lower layouts is on, and the split code takes its minimum heights and remembered ratios from
 * it. Buttons and menu entries only emit signals. Much of the layout work is posted to the event
 * loop, because sizes are final only after Qt has laid the widgets out.
 */
#include "merovan/views/import/import_results_pane.h"

#include <QAction>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitterHandle>
#include <QTextCursor>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>

#include "merovan/models/catalogue/translations_model.h"
#include "merovan/models/dte/dte_result_code.h"
#include "merovan/session.h"
#include "merovan/views/import/import_periods_pane.h"
#include "merovan/views/import/results_table_model.h"
#include "merovan/views/import/stat_card.h"
#include "merovan/views/widgets/json_reader_search_view.h"
#include "merovan/views/widgets/theme_manager.h"

namespace merovan {

namespace {

const QString DESKTOP_COMPUTER = QStringLiteral("\U0001F5A5");
const QString BAR_CHART = QStringLiteral("\U0001F4CA");
const QString OPEN_FILE_FOLDER = QStringLiteral("\U0001F4C2");
const QString CLIPBOARD = QStringLiteral("\U0001F4CB");
const QString INFORMATION_SOURCE = QStringLiteral("\u2139");

// Hands the events of the widgets it watches to a function.
class FunctionEventFilter : public QObject {
public:
    FunctionEventFilter(QObject* parent, std::function<bool(QObject*, QEvent*)> fn)
        : QObject(parent), fn_(std::move(fn))
    {
    }
    // The function's result is the verdict Qt acts on: true ends the event here, false lets it go
    // on to the watched widget.
    bool eventFilter(QObject* watched, QEvent* event) override { return fn_(watched, event); }

private:
    std::function<bool(QObject*, QEvent*)> fn_;
};

}  // namespace

ImportResultsPane::ImportResultsPane(QWidget* parent, Session& session, std::shared_ptr<TranslationsModel> catalogue,
                                     Mode mode, ResultsTableModel* model, ImportPeriodsPane* periods)
    : EnhancedPanedwindow(Qt::Vertical, parent),
      session_(session),
      catalogue_(std::move(catalogue)),
      mode_(mode),
      results_model_(model)
{
    // The schema is only chosen here. The view gets its columns when apply_table_schema runs.
    table_schema_ =
        mode_ == Mode::StatusCheck ? TableSchema::status_schema() : TableSchema::import_schema(is_mail_mode(mode_));
    // One filter object serves the pane itself, the sash and the table's viewport; _filter_event
    // tells them apart by the watched pointer.
    widget_events_ = new FunctionEventFilter(
        this, [this](QObject* watched, QEvent* event) { return _filter_event(watched, event); });
    setObjectName(QStringLiteral("results_pane"));
    setChildrenCollapsible(false);
    installEventFilter(widget_events_);
    setContentsMargins(10, 0, 0, 0);

    // Top: the search bar's row, then the tables.
    _build_tables(periods);
    // Bottom: the header bar, the stat cards and the console.
    _build_bottom_pane();
    // The stretch factors and handle(1) refer to the panes by index, so they come after both
    // builders have added theirs. Handle 0 is the one Qt keeps hidden; handle 1 is the sash
    // between the table and the bottom pane.
    setStretchFactor(0, 4);
    setStretchFactor(1, 3);
    if (QSplitterHandle* sash = handle(1))
        sash->installEventFilter(widget_events_);
}

ImportResultsPane::~ImportResultsPane()
{
    // The filter reads this pane's members: it goes before they do.
    delete widget_events_;
}

void ImportResultsPane::_build_tables(ImportPeriodsPane* periods)
{
    table_frame_ = new QFrame(this);
    table_frame_->setObjectName(QStringLiteral("table_frame"));
    auto* tables = new QGridLayout(table_frame_);
    tables->setContentsMargins(0, 0, 0, 4);
    // Row 0 stays free for the search bar, which is placed there across both columns on first use.
    // Row 1 takes the spare height and column 1 the spare width; without a tree the table spans
    // both columns.
    tables->setColumnStretch(1, 1);
    tables->setRowStretch(1, 1);
    results_table_ = new QTreeView(table_frame_);
    results_table_->setObjectName(QStringLiteral("results_table"));
    results_table_->setModel(results_model_);
    results_table_->setRootIsDecorated(false);
    results_table_->setItemsExpandable(false);
    // Lets the view take one row's height for all of them and not measure each, which counts when
    // a job brings many rows.
    results_table_->setUniformRowHeights(true);
    results_table_->setSelectionMode(QAbstractItemView::SingleSelection);
    results_table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    results_table_->setAllColumnsShowFocus(true);
    results_table_->header()->setSectionsMovable(false);
    ThemeManager::apply_style(results_table_, "info");
    results_table_->viewport()->installEventFilter(widget_events_);
    if (periods) {
        tables->addWidget(periods->make_downloads_tree(table_frame_), 1, 0);
        tables->addWidget(results_table_, 1, 1);
    } else {
        tables->addWidget(results_table_, 1, 0, 1, 2);
    }
    addWidget(table_frame_);
}

void ImportResultsPane::_build_bottom_pane()
{
    bottom_pane_ = new QFrame(this);
    bottom_pane_->setObjectName(QStringLiteral("bottom_pane"));
    auto* bottom = new QVBoxLayout(bottom_pane_);
    bottom->setContentsMargins(0, 0, 0, 0);
    bottom->setSpacing(0);
    _build_header_bar(bottom);
    _build_stat_cards(bottom);

    console_ = new QPlainTextEdit(bottom_pane_);
    console_->setObjectName(QStringLiteral("console"));
    console_->setReadOnly(true);
    console_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    console_->setWordWrapMode(QTextOption::WordWrap);
    bottom->addWidget(console_, 1);
    bottom_pane_->setMinimumHeight(CONSOLE_BOTTOM_MIN_HEIGHT);
    addWidget(bottom_pane_);
}

// The title, the progress, the summary toggle and Cancel.
void ImportResultsPane::_build_header_bar(QVBoxLayout* bottom)
{
    const TranslationsModel& t = *catalogue_;
    header_bar_ = new QFrame(bottom_pane_);
    header_bar_->setObjectName(QStringLiteral("header_bar"));
    ThemeManager::apply_style(header_bar_, "light");
    auto* header = new QHBoxLayout(header_bar_);
    header->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(t.text("results"), header_bar_);
    title->setFont(session_.font_manager().get_heading_font());
    title->setContentsMargins(10, 4, 10, 4);
    header->addWidget(title);
    progress_bar_ = new QProgressBar(header_bar_);
    progress_bar_->setObjectName(QStringLiteral("progress_bar"));
    progress_bar_->setMinimumWidth(200);
    progress_bar_->setRange(0, 1);
    progress_bar_->setValue(0);
    progress_bar_->setTextVisible(false);
    header->addWidget(progress_bar_, 1);
    btn_toggle_ = new QPushButton(DESKTOP_COMPUTER + QStringLiteral(" ") + t.text("show_summary"), header_bar_);
    btn_toggle_->setObjectName(QStringLiteral("btn_toggle"));
    ThemeManager::apply_style(btn_toggle_, "secondary-outline");
    // Disabled until the first summary is shown; toggle_results_view enables it then.
    btn_toggle_->setEnabled(false);
    connect(btn_toggle_, &QPushButton::clicked, this, &ImportResultsPane::toggle_requested);
    header->addWidget(btn_toggle_);
    btn_cancel_ = new QPushButton(t.text("cancel"), header_bar_);
    btn_cancel_->setObjectName(QStringLiteral("btn_cancel"));
    ThemeManager::apply_style(btn_cancel_, "danger");
    btn_cancel_->setEnabled(false);
    connect(btn_cancel_, &QPushButton::clicked, this, &ImportResultsPane::cancel_requested);
    header->addWidget(btn_cancel_);
    bottom->addWidget(header_bar_);
}

void ImportResultsPane::_build_stat_cards(QVBoxLayout* bottom)
{
    const TranslationsModel& t = *catalogue_;
    cards_row_ = new QFrame(bottom_pane_);
    cards_row_->setObjectName(QStringLiteral("cards_row"));
    auto* cards = new QHBoxLayout(cards_row_);
    cards->setContentsMargins(10, 15, 10, 15);
    cards->setSpacing(30);
    // `slot` points at the member that is to hold the card, so one loop can fill all four members
    // from the table below.
    struct CardSpec {
        const char* key;
        const char* style;
        const char* tag;
        QPointer<StatCard>* slot;
    };
    // The third text is the tag a click on the card filters by. The total card's empty tag stands
    // for no tag filter.
    const CardSpec specs[] = {
        {"json_files_successfully_loaded", "success", "success", &card_success_},
        {"json_files_with_errors", "danger", "error", &card_error_},
        {"discarded_files", "info", "info", &card_discarded_},
        {"total_files", "secondary", "", &card_total_},
    };
    for (const CardSpec& spec : specs) {
        auto* card = new StatCard(cards_row_, session_, t.text(spec.key), QString::fromLatin1(spec.style),
                                  QString::fromLatin1(spec.tag));
        card->on_click = [this](StatCard* clicked) { _on_stat_card_click(clicked); };
        cards->addWidget(card);
        *spec.slot = card;
    }
    cards->addStretch(1);
    cards_row_->setVisible(false);
    bottom->addWidget(cards_row_);
}

// The pane's height is not settled while the window is being built. The first split therefore
// waits for the event loop, and a second pass after SPLIT_SETTLE_MS corrects what the layout has
// changed since.
void ImportResultsPane::start_initial_split()
{
    QTimer::singleShot(0, this, [this] { _apply_results_split(std::nullopt, false, true); });
    QTimer::singleShot(SPLIT_SETTLE_MS, this, &ImportResultsPane::_stabilize_initial_results_split);
}

// --- The results table ----------------------------------------------------------------------

void ImportResultsPane::set_table_schema(std::vector<ColumnDef> columns)
{
    // Kept to go back to: if applying or fitting throws, the old schema is put back, so later
    // width fitting does not work with columns that were refused. Without a table the new schema
    // is simply stored.
    const TableSchema previous = table_schema_;
    table_schema_ = TableSchema(std::move(columns));
    if (!results_table_)
        return;
    try {
        table_schema_.apply_to(results_table_, *catalogue_);
        _fit_table_columns();
    } catch (const std::exception& e) {
        qCWarning(lcInsertFiles) << "Error applying new table schema:" << e.what();
        table_schema_ = previous;
    }
}

void ImportResultsPane::set_table_schema(const Json& columns)
{
    // Unusable entries are dropped one by one: of five entries with two unusable, three make the
    // new schema. Only when nothing is left, as for a value that is no array, is the call refused
    // and the current schema kept.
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

void ImportResultsPane::apply_table_schema()
{
    try {
        table_schema_.apply_to(results_table_, *catalogue_);
        // The local import has the address column, at no width.
        if (mode_ == Mode::LocalImport)
            results_table_->setColumnHidden(table_schema_.index_of("email_host"), true);
        // The fitting follows the hiding, because hidden columns must not count in the width sums.
        _fit_table_columns();
    } catch (const std::exception& e) {
        qCWarning(lcInsertFiles) << "Error applying table schema:" << e.what();
    }
}

void ImportResultsPane::_fit_table_columns()
{
    if (!results_table_)
        return;
    // Stretching columns share the room left over in proportion to their
    // width; the last shown column takes what rounding leaves, so the table
    // never scrolls sideways while it has room.
    const auto& columns = table_schema_.columns();
    int fixed = 0, stretch_base = 0, last = -1;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (results_table_->isColumnHidden(static_cast<int>(i)))
            continue;
        (columns[i].stretch ? stretch_base : fixed) += columns[i].width;
        // Ends as the index of the last visible column, or -1 when all are hidden. That column
        // gets no explicit width below, as the header stretches it.
        last = static_cast<int>(i);
    }
    QHeaderView* header = results_table_->header();
    header->setStretchLastSection(true);
    const int room = results_table_->viewport()->width() - fixed;
    const bool spread = stretch_base > 0 && room > stretch_base;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const int section = static_cast<int>(i);
        if (results_table_->isColumnHidden(section) || section == last)
            continue;
        // With a viewport of 800, fixed columns of 200 in all and stretching ones of 100 and 300,
        // room is 600 over a base of 400, so 100 becomes 100 * 600 / 400 = 150 and 300 becomes
        // 450. The product comes first because the integer division 100 / 400 would give 0. With a
        // room of 400 or less the columns keep their schema widths.
        const int width = spread && columns[i].stretch ? columns[i].width * room / stretch_base : columns[i].width;
        header->resizeSection(section, width);
    }
}

// The tags are those the cards filter by, plus "warning", which has a colour but no card. The
// colours are read from the theme at each call, so a changed theme reaches the rows only when
// treeview_table_configure_tags runs again.
std::map<QString, std::pair<QColor, QColor>> ImportResultsPane::_tag_colors() const
{
    const ThemeColors colors = ThemeManager::current_colors();
    return {
        {QStringLiteral("success"), {colors.success, colors.selectfg}},
        {QStringLiteral("error"), {colors.danger, colors.selectfg}},
        {QStringLiteral("warning"), {colors.warning, colors.selectfg}},
        {QStringLiteral("info"), {colors.info, colors.selectfg}},
    };
}

void ImportResultsPane::treeview_table_configure_tags()
{
    if (results_model_)
        results_model_->set_tag_colors(_tag_colors());
}

void ImportResultsPane::after_rows_added(const ImportJobCounts& counts)
{
    results_table_->scrollToBottom();
    _update_result_labels(counts);
    // New rows may not match the active tag or query, so the filters run again. With a query this
    // also scrolls to the first match, which overrides the scroll to the bottom above.
    if (!active_tag_.isEmpty() || _has_active_search_query())
        _apply_filters(active_tag_);
}

void ImportResultsPane::_update_result_labels(const ImportJobCounts& counts)
{
    // One test stands for all four cards: they are made in one loop under one parent.
    if (!card_success_)
        return;
    card_success_->set_count(counts.success);
    card_error_->set_count(counts.error);
    card_discarded_->set_count(counts.discarded);
    card_total_->set_count(counts.total());
}

void ImportResultsPane::show_menu(const QPoint& global_point)
{
    // The menu acts on the selected row, not on the row under the pointer.
    const QModelIndexList selected = results_table_->selectionModel()->selectedRows();
    if (selected.isEmpty() || !results_model_)
        return;
    // The view counts the rows the model shows at the moment, so the row is looked up by that
    // number and not by its place among all rows.
    const ResultsTableRow* row = results_model_->shown_row(selected.first().row());
    if (!row)
        return;
    const TranslationsModel& t = *catalogue_;
    // Removes a menu that is still there from an earlier click. After a normal close
    // WA_DeleteOnClose disposes of it and the QPointer turns null, which delete accepts.
    delete row_menu_.data();
    row_menu_ = new QMenu(window());
    row_menu_->setObjectName(QStringLiteral("row_menu"));
    row_menu_->setAttribute(Qt::WA_DeleteOnClose);
    const bool import_mode = mode_ != Mode::StatusCheck;
    const ResultsTableRow values = *row;
    auto value = [&values](std::size_t i) { return i < values.values.size() ? values.values[i] : QString(); };
    // Column 11 holds the result code in the import tables. The status table has no use for it:
    // below, the code counts only where import_mode holds.
    const QString code = value(11);
    if (import_mode && code != DteResultCode::DTE_TYPE_INACTIVE.data() &&
        code != DteResultCode::DTE_NOT_BELONG.data()) {
        QAction* open = row_menu_->addAction(OPEN_FILE_FOLDER + QStringLiteral(" ") + t.text("open_file"));
        open->setObjectName(QStringLiteral("open_file"));
        connect(open, &QAction::triggered, this, [this, values, value] {
            emit open_file_requested(value(8).toStdString(), value(9).toStdString(), value(1).toStdString(),
                                     value(0).toStdString(), value(11).toStdString(), value(10).toStdString());
        });
    }
    QAction* copy_name = row_menu_->addAction(CLIPBOARD + QStringLiteral(" ") + t.text("copy_file_name"));
    copy_name->setObjectName(QStringLiteral("copy_file_name"));
    // The two kinds of table differ in layout: the name is in column 1 of an import row and column
    // 0 of a status row, and the status below is in column 11 or column 2.
    const QString name = import_mode ? value(1) : value(0);
    connect(copy_name, &QAction::triggered, this, [this, name] { emit copy_file_name_requested(name); });
    QAction* copy_status = row_menu_->addAction(CLIPBOARD + QStringLiteral(" ") + t.text("copy_status"));
    copy_status->setObjectName(QStringLiteral("copy_status"));
    const QString status = import_mode ? code : value(2);
    connect(copy_status, &QAction::triggered, this, [this, status] { emit copy_error_requested(status); });
    if (import_mode && code != DteResultCode::SUCCESS.data()) {
        row_menu_->addSeparator();
        QAction* explain = row_menu_->addAction(INFORMATION_SOURCE + QStringLiteral(" ") + t.text("error_explanation"));
        explain->setObjectName(QStringLiteral("error_explanation"));
        connect(explain, &QAction::triggered, this,
                [this, code] { emit error_explanation_requested(code.toStdString()); });
        const QString period = value(12);
        // The entry needs both the duplicate-period code and a filled column 12, because that
        // column's text is what its signal carries.
        if (code == DteResultCode::ERROR_DUPLICATE_PERIOD.data() && !period.isEmpty()) {
            QAction* current =
                row_menu_->addAction(INFORMATION_SOURCE + QStringLiteral(" ") + t.text("view_current_period"));
            current->setObjectName(QStringLiteral("view_current_period"));
            connect(current, &QAction::triggered, this,
                    [this, period] { emit current_period_requested(period.toStdString()); });
        }
    }
    // popup does not wait for a choice as exec would, so the event filter that called this returns
    // while the menu is still open.
    row_menu_->popup(global_point);
}

// --- The bottom pane ------------------------------------------------------------------------

bool ImportResultsPane::toggle_results_view(std::optional<bool> show_summary)
{
    const TranslationsModel& t = *catalogue_;
    // Without an argument the layout flips; with one it is set, and asking for the layout already
    // shown is allowed. The result tells whether the summary is now on.
    const bool to_summary = show_summary.value_or(!summary_layout_);
    if (to_summary) {
        // Has to happen before summary_layout_ changes, since the sash position is stored as the
        // console's ratio only in the console layout. That ratio is what the way back restores.
        if (!summary_layout_)
            _remember_ratio_from_sash();
        summary_layout_ = true;
        _set_drag_lock(true);
        btn_toggle_->setEnabled(true);
        console_->setVisible(false);
        cards_row_->setVisible(true);
        // Search is offered only in the summary, and only when the model has rows to look through.
        _set_search_visibility(results_model_ && results_model_->total_rows() > 0);
        btn_toggle_->setText(DESKTOP_COMPUTER + QStringLiteral(" ") + t.text("show_console"));
        ThemeManager::apply_style(btn_toggle_, "info-outline");
        // The cards have only just become visible. The compact split depends on their size hint
        // and on the pane's height, so it waits until the layout has caught up.
        QTimer::singleShot(SUMMARY_COMPACT_DELAY_MS, this, &ImportResultsPane::_force_summary_compact_split);
        return true;
    }
    // Reset first, because _apply_results_split below picks the bottom pane's minimum height by it
    // and stores the ratio as the console's only when it is false.
    summary_layout_ = false;
    _set_drag_lock(false);
    _set_search_visibility(false);
    cards_row_->setVisible(false);
    console_->setVisible(true);
    _apply_results_split(console_ratio_, true, true);
    btn_toggle_->setText(BAR_CHART + QStringLiteral(" ") + t.text("show_summary"));
    ThemeManager::apply_style(btn_toggle_, "secondary-outline");
    return false;
}

void ImportResultsPane::append_console(const QString& text)
{
    if (text.isEmpty() || !console_)
        return;
    try {
        // A cursor of its own writes at the end, so text the user has selected in the console
        // stays selected. Nothing is added to the text: the caller supplies the line breaks, which
        // appendPlainText would add by itself.
        QTextCursor cursor(console_->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(text);
        console_->verticalScrollBar()->setValue(console_->verticalScrollBar()->maximum());
    } catch (...) {
        // The console's own failures are not the job's.
    }
}

// The maximum goes first so that the value is clamped to the new range: maximum 50 with value 80
// shows 50 of 50. A maximum of 0 is raised to 1, because Qt turns a bar with the range 0 to 0 into
// a moving busy indicator.
void ImportResultsPane::set_progress(std::optional<int> maximum, std::optional<int> value)
{
    if (maximum)
        progress_bar_->setMaximum(std::max(1, *maximum));
    if (value)
        progress_bar_->setValue(std::clamp(*value, 0, progress_bar_->maximum()));
}

void ImportResultsPane::fill_progress()
{
    progress_bar_->setValue(progress_bar_->maximum());
}

void ImportResultsPane::set_cancel_enabled(bool enabled)
{
    btn_cancel_->setEnabled(enabled);
}

// --- Filters and search ---------------------------------------------------------------------

void ImportResultsPane::_on_stat_card_click(StatCard* card)
{
    _apply_filters(card ? card->filter_tag() : QString(), card, true);
}

// `tag` is taken over only together with a clicked card. Without one the active tag is applied
// again with the current query, which is how the search and newly added rows use this method.
void ImportResultsPane::_apply_filters(const QString& tag, StatCard* clicked_card, bool make_active)
{
    if (!results_model_)
        return;
    if (clicked_card) {
        // A second click on the active card keeps it active, so there is no switching off by
        // clicking twice; the total card, with its empty tag, leads back from a tag.
        if (active_card_ && active_card_ != clicked_card)
            active_card_->set_active(false);
        active_card_ = clicked_card;
        active_tag_ = tag;
        if (make_active)
            clicked_card->set_active(true);
    }
    // The text of a search bar that is not shown does not count. This matters because the bar
    // keeps its text when it is detached.
    const QString query = search_view_ && search_view_->is_shown() ? search_view_->get_query() : QString();
    results_model_->apply_filters(active_tag_, query);
    // The original order comes back only on a click that leaves neither a tag nor a query, in
    // practice the total card without a search.
    if (clicked_card && active_tag_.isEmpty() && query.isEmpty())
        _restore_original_treeview_order();
    if (clicked_card)
        results_table_->scrollToTop();
    else if (!query.isEmpty() && results_model_->rowCount() > 0)
        results_table_->scrollTo(results_model_->index(0, 0));
}

void ImportResultsPane::_restore_original_treeview_order()
{
    if (results_model_)
        results_model_->restore_original_order();
}

bool ImportResultsPane::_has_active_search_query() const
{
    return search_view_ && search_view_->is_shown() && !search_view_->get_query().isEmpty();
}

// Makes the search bar and its timer on first use. Code that may run earlier therefore tests both
// pointers.
void ImportResultsPane::_ensure_search_view()
{
    if (search_view_)
        return;
    search_view_ = new JsonReaderSearchView(
        table_frame_, session_, catalogue_,
        [this](QKeyEvent* event) { _on_search_key_release(event ? event->key() : 0); },
        [this](QKeyEvent*) { _on_search_enter(); }, [this] { _on_search_panel_close(); });
    search_view_->setObjectName(QStringLiteral("search_view"));
    search_view_->placement = {0, 0, 1, 2};
    search_timer_ = new QTimer(this);
    // Each key restarts the single shot, so fast typing leads to one filter run SEARCH_DEBOUNCE_MS
    // after the last key and not to one for each letter.
    search_timer_->setSingleShot(true);
    search_timer_->setInterval(SEARCH_DEBOUNCE_MS);
    connect(search_timer_, &QTimer::timeout, this, [this] { _apply_filters(active_tag_); });
}

void ImportResultsPane::show_search_overlay()
{
    if (!search_available_)
        return;
    _ensure_search_view();
    search_view_->show();
}

void ImportResultsPane::_set_search_visibility(bool available)
{
    search_available_ = available;
    emit search_availability_changed(available);
    // The bar keeps its text; the rows it hid stay hidden until the filters next run.
    if (!available && search_view_)
        search_view_->detach();
}

void ImportResultsPane::_on_search_key_release(int key, bool force_reset)
{
    // Modifier keys and Escape do not change the query, so their release starts no search. Return
    // and Enter are left out too: _on_search_enter applies the filters at once, and their release
    // would only start the timer again. force_reset starts it for these keys as well.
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
    if (search_timer_)
        search_timer_->start();
}

void ImportResultsPane::_on_search_enter()
{
    // Enter does not wait for the delay, and the pending run is dropped so that the same query is
    // not applied twice.
    if (search_timer_)
        search_timer_->stop();
    _apply_filters(active_tag_);
    if (results_model_ && results_model_->rowCount() > 0) {
        const QModelIndex first = results_model_->index(0, 0);
        // The first match becomes the current row, so the row menu, which works on the selection,
        // acts on it.
        results_table_->setCurrentIndex(first);
        results_table_->setFocus();
        results_table_->scrollTo(first);
    }
}

void ImportResultsPane::_on_search_panel_close()
{
    if (search_timer_)
        search_timer_->stop();
    // Run again because the query counts only while the bar is shown.
    _apply_filters(active_tag_);
}

void ImportResultsPane::stop_search_timer()
{
    if (search_timer_)
        search_timer_->stop();
}

// --- The split ------------------------------------------------------------------------------

double ImportResultsPane::_clamp_top_ratio(double ratio)
{
    return std::clamp(ratio, MIN_SPLIT_RATIO, MAX_SPLIT_RATIO);
}

// Height the summary needs below the sash. With a header hint of 40 and a cards hint of 110 it is
// 70 + 110 + 8 = 188; the floors of 70 and 80 keep the result at 158 or more. 180 serves while the
// two rows do not exist.
int ImportResultsPane::_get_summary_bottom_min_height() const
{
    if (!header_bar_ || !cards_row_)
        return 180;
    const int header = std::max(70, header_bar_->sizeHint().height());
    const int cards = std::max(80, cards_row_->sizeHint().height());
    return header + cards + 8;
}

// Turns a ratio into the top pane's height in pixels. Nothing is returned while the pane is hidden
// or has no real height, which _apply_results_split takes as a sign to try again later.
std::optional<int> ImportResultsPane::_get_target_sash_pixel(double ratio) const
{
    const int pane_height = height();
    if (pane_height <= 1 || !isVisible())
        return std::nullopt;
    const int bottom_min = summary_layout_ ? _get_summary_bottom_min_height() : CONSOLE_BOTTOM_MIN_HEIGHT;
    const int room = std::max(0, pane_height - bottom_min);
    // When the bottom's minimum leaves too little, the top gets what remains. This also keeps the
    // clamp below valid, since its lower bound must not exceed the upper one.
    if (room <= TOP_PANE_MIN_HEIGHT)
        return room;
    // With a height of 800, a bottom minimum of 200 and a top minimum of 150, room is 600: a ratio
    // of 0.5 gives 400, while 0.8 asks for 640 and is held at 600.
    return std::clamp(static_cast<int>(pane_height * ratio), TOP_PANE_MIN_HEIGHT, room);
}

// Moves the sash to a ratio, or to the current one when none is given. `persist` remembers the
// ratio, `force` sets the sizes even when the sash is already in place.
void ImportResultsPane::_apply_results_split(std::optional<double> ratio, bool persist, bool force)
{
    const double r = _clamp_top_ratio(ratio.value_or(current_ratio_));
    if (persist) {
        current_ratio_ = r;
        if (!summary_layout_)
            console_ratio_ = r;
    }
    const std::optional<int> target = _get_target_sash_pixel(r);
    if (!target) {
        // Only one retry waits at a time; further calls return here, though a ratio they wanted
        // remembered is already stored above. The retry itself passes false for `persist` for the
        // same reason.
        if (split_retry_pending_)
            return;
        // Ends the chain of timers for a pane that never gets a height. The count starts afresh
        // after any call that finds one.
        if (split_retries_ >= SPLIT_MAX_RETRIES) {
            qCWarning(lcInsertFiles, "Skipping paned split apply after %d retries; widget height is still unresolved.",
                      split_retries_);
            return;
        }
        split_retry_pending_ = true;
        ++split_retries_;
        QTimer::singleShot(SPLIT_RETRY_MS, this, [this, r, force] {
            split_retry_pending_ = false;
            _apply_results_split(r, false, force);
        });
        return;
    }
    split_retries_ = 0;
    const QList<int> pane_sizes = sizes();
    // A difference of one pixel comes from rounding and is left alone, so a resize does not keep
    // nudging the sash.
    if (!force && !pane_sizes.isEmpty() && std::abs(pane_sizes.first() - *target) <= 1)
        return;
    // A bottom pane taller than its share would push the sash: its minimum
    // follows the layout.
    bottom_pane_->setMinimumHeight(summary_layout_ ? 0 : CONSOLE_BOTTOM_MIN_HEIGHT);
    // While this is set, _filter_event neither splits again on a resize nor reads the sash after a
    // release. It is cleared one turn of the event loop later, so what setSizes sets off directly
    // still finds it set.
    internal_split_update_ = true;
    // The handle takes its part of the height: 800 with a handle of 6 and a target of 400 leaves
    // 394 for the bottom pane.
    const int total = height() - handleWidth();
    setSizes({*target, std::max(0, total - *target)});
    QTimer::singleShot(0, this, [this] { internal_split_update_ = false; });
}

void ImportResultsPane::_remember_ratio_from_sash()
{
    if (height() <= 1)
        return;
    const QList<int> pane_sizes = sizes();
    if (pane_sizes.isEmpty())
        return;
    // Divides by the full height, the same base _get_target_sash_pixel multiplies by, so reading
    // and applying agree: 400 of 800 is 0.5, and 0.5 gives 400 again.
    current_ratio_ = _clamp_top_ratio(static_cast<double>(pane_sizes.first()) / height());
    if (!summary_layout_)
        console_ratio_ = current_ratio_;
}

// The sash itself stays enabled. The lock works through _filter_event, which swallows its presses
// and moves while drag_locked_ is set; the cursor only shows this.
void ImportResultsPane::_set_drag_lock(bool locked)
{
    drag_locked_ = locked;
    if (QSplitterHandle* sash = handle(1))
        sash->setCursor(locked ? Qt::ArrowCursor : Qt::SplitVCursor);
}

void ImportResultsPane::_force_summary_compact_split()
{
    // This runs from a timer, and the user may have gone back to the console in the meantime.
    if (!summary_layout_)
        return;
    const int pane_height = height();
    if (pane_height <= 1) {
        QTimer::singleShot(0, this, &ImportResultsPane::_force_summary_compact_split);
        return;
    }
    // A height of 800 with 188 needed below gives 612 / 800 = 0.765 before the clamp. Storing it
    // changes only current_ratio_, as the summary is on, so the console's ratio survives.
    const double ratio = static_cast<double>(pane_height - _get_summary_bottom_min_height()) / pane_height;
    _apply_results_split(_clamp_top_ratio(ratio), true, true);
}

void ImportResultsPane::_stabilize_initial_results_split()
{
    _apply_results_split(current_ratio_, false, true);
    const QList<int> pane_sizes = sizes();
    // If the top pane still came out below its minimum, a split of 0.7 is used and remembered in
    // place of the current ratio.
    if (!pane_sizes.isEmpty() && height() > 1 && pane_sizes.first() < TOP_PANE_MIN_HEIGHT)
        _apply_results_split(0.7, true, true);
}

// --- Events ---------------------------------------------------------------------------------

bool ImportResultsPane::_filter_event(QObject* watched, QEvent* event)
{
    // The event type first: a watched widget being destroyed still sends
    // events, and reading a QPointer of its class then is undefined.
    const QEvent::Type type = event->type();
    if (type != QEvent::Resize && type != QEvent::MouseButtonPress && type != QEvent::MouseMove &&
        type != QEvent::MouseButtonRelease)
        return false;
    if (watched == this && type == QEvent::Resize) {
        // The filter sees the resize before the splitter does. The ratio is therefore applied one
        // turn later, after the splitter has shared out the new height in its own way. Resizes
        // during the pane's own split are left out.
        if (!internal_split_update_)
            QTimer::singleShot(0, this, [this] { _apply_results_split(std::nullopt, false, false); });
        return false;
    }
    if (watched == handle(1)) {
        switch (type) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseMove:
                // True swallows the event, so the splitter never starts a drag in the summary
                // layout.
                if (drag_locked_)
                    return true;
                break;
            case QEvent::MouseButtonRelease:
                if (drag_locked_) {
                    // Puts the remembered split back, whatever the sash did up to the release.
                    _apply_results_split(current_ratio_, false, true);
                    return true;
                }
                // Read one turn later, when the sash has handled the release and the sizes are
                // final.
                if (!internal_split_update_)
                    QTimer::singleShot(0, this, &ImportResultsPane::_remember_ratio_from_sash);
                break;
            default:
                break;
        }
        return false;
    }
    // The viewport narrows when the vertical scroll bar appears.
    if (results_table_ && watched == results_table_->viewport() && type == QEvent::Resize) {
        // Posted so that the columns are fitted to the viewport's new width after the resize has
        // been handled, not in the middle of it.
        QTimer::singleShot(0, this, &ImportResultsPane::_fit_table_columns);
        return false;
    }
    if (results_table_ && watched == results_table_->viewport() && type == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const bool menu_click = mouse->button() == Qt::RightButton || mouse->button() == Qt::MiddleButton ||
                                (mouse->button() == Qt::LeftButton && (mouse->modifiers() & Qt::ControlModifier));
        // True keeps the press from the view, so the click that opens the menu does not move the
        // selection the menu is about to use.
        if (menu_click) {
            show_menu(mouse->globalPosition().toPoint());
            return true;
        }
        return false;
    }
    return false;
}

}  // namespace merovan
