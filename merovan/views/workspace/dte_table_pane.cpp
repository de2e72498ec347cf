/*
 * Shows the DTE rows and handles what the user does with them: sorting, searching, selecting and
 * asking for the row menu. Rows live in the table model, while the view reads them through the
 * proxy, whose row numbers change with each sort or filter; that is why rows are passed around by
 * id and looked up again when needed. Key releases in the search bar restart one timer, and its
 * timeout runs the filter. Mouse presses and resizes reach the pane through an event filter on the
 * viewport, and the menu entries end in signals that carry copies of the ids.
 */
#include "merovan/views/workspace/dte_table_pane.h"

#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>

#include <algorithm>
#include <string_view>

#include "merovan/models/catalogue/translations_model.h"
#include "merovan/models/dte/dte_table_row.h"
#include "merovan/models/workspace/dte_table_model.h"
#include "merovan/models/workspace/dte_table_proxy.h"
#include "merovan/views/widgets/json_reader_search_view.h"
#include "merovan/views/widgets/message_box_utils.h"
#include "merovan/views/widgets/platform_keyboard_manager.h"
#include "merovan/views/widgets/theme_manager.h"

namespace merovan {

namespace {

// The layout of one table column. The array below is indexed by column number, so its order must
// match the model's columns and the COL_ constants; an entry out of place would give its width and
// visibility to another column.
struct Column {
    const char* id;
    int width;
    bool compact_kept;
    int compact_width;  // 0: the detailed width
};

// The seventeen columns with their detailed widths; in the compact mode the
// kept columns keep their width (the legal name narrows to 125 and stretches).
constexpr Column COLUMNS[] = {
    {"dte_type", 20, false, 0},       {"name_document", 130, false, 0}, {"generation_code", 100, true, 0},
    {"control_number", 295, true, 0}, {"issue_date", 75, true, 0},      {"identification", 65, false, 0},
    {"name_legal", 170, true, 125},   {"net_amount", 45, false, 0},     {"vat", 45, false, 0},
    {"withheld_vat", 45, false, 0},   {"perceived_vat", 45, false, 0},  {"income_tax", 45, false, 0},
    {"fovial", 45, false, 0},         {"cotrans", 55, false, 0},        {"other_taxes", 55, false, 0},
    {"total", 45, true, 0},           {"status", 160, true, 0},
};

// The category stored in a row's values, or nothing when the row is too short to hold one or the
// field is empty. An empty vector, which the row menu uses for an id that the model no longer
// knows, also ends up as nothing.
std::optional<std::string> category_of_row(const std::vector<std::string>& values)
{
    if (values.size() <= COL_CATEGORY || values[COL_CATEGORY].empty())
        return std::nullopt;
    return values[COL_CATEGORY];
}

}  // namespace

// The order matters here: setModel gives the view a new selection model, so the selection signal
// can be connected only after it, and the proxy must exist before configure_tags hands it the
// style function.
DteTablePane::DteTablePane(QWidget* parent, const std::vector<QString>& headers,
                           std::shared_ptr<TranslationsModel> translations)
    : QTableView(parent), translations_(std::move(translations))
{
    setObjectName(QStringLiteral("treeview_json_table"));
    table_model_ = new DteTableModel(this);
    table_model_->set_headers(headers);
    table_proxy_ = new DteTableProxy(this);
    table_proxy_->setSourceModel(table_model_);
    setModel(table_proxy_);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // All rows share one fixed height, the font's height plus 8 pixels, so no row has to be
    // measured as the table fills.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setHighlightSections(false);
    viewport()->installEventFilter(this);
    configure_tags();
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { emit rows_selected(); });
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int section) {
        // The first click on a heading sorts up; each further click on it reverses.
        static const char* kProperty = "merovan_sort";
        QHeaderView* header = horizontalHeader();
        // The header keeps the last sort as a pair of column and direction. With column 4, the
        // first click stores (4, false) and sorts up, the second stores (4, true) and sorts down,
        // the third sorts up again; a click on column 2 then starts upwards, because the stored
        // column differs.
        const QVariant last = header->property(kProperty);
        bool descending = false;
        if (last.isValid() && last.toList().size() == 2 && last.toList()[0].toInt() == section)
            descending = !last.toList()[1].toBool();
        header->setProperty(kProperty, QVariantList{section, descending});
        table_proxy_->sort_by_column(section, descending);
    });
    // New rows may hold wider values than the columns were fitted to.
    connect(table_model_, &QAbstractItemModel::rowsInserted, this, [this] { fit_columns(); });
    connect(table_model_, &DteTableModel::batch_load_complete, this, [this] {
        // _on_batch_load_complete: the bar's query applies to the new rows.
        if (search_view_ && search_view_->is_shown() && !search_view_->get_query().isEmpty())
            _apply_filter();
    });
    search_timer_ = new QTimer(this);
    search_timer_->setObjectName(QStringLiteral("search_timer"));
    search_timer_->setSingleShot(true);
    search_timer_->setInterval(SEARCH_DEBOUNCE_MS);
    connect(search_timer_, &QTimer::timeout, this, &DteTablePane::_apply_filter);
}

QString DteTablePane::text(const char* key) const
{
    return translations_->text(key);
}

// Any mode other than "compact" is treated as the detailed one. This sets only which columns are
// hidden and how they may be resized; the widths follow from fit_columns, which reads the mode
// stored here.
void DteTablePane::set_mode(const QString& mode)
{
    mode_ = mode.toStdString();
    QHeaderView* header = horizontalHeader();
    const bool compact = mode == QLatin1String("compact");
    header->setStretchLastSection(false);
    // Both modes go through all the visible columns, so a switch back to the detailed mode also
    // unhides what the compact one had hidden.
    for (int c = 0; c < DteTableModel::VISIBLE_COLUMNS; ++c) {
        setColumnHidden(c, compact && !COLUMNS[c].compact_kept);
        // The widths are fitted to the table's width, not by the header.
        header->setSectionResizeMode(c, QHeaderView::Interactive);
    }
}

void DteTablePane::fit_columns()
{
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
    QHeaderView* header = horizontalHeader();
    const bool compact = mode_ == "compact";
    std::vector<int> widths(DteTableModel::VISIBLE_COLUMNS, 0);
    // Per column, floors holds the lower bound and widths the wanted width, which is never below
    // it. Hidden columns stay at 0 in both and count in neither sum.
    std::vector<int> floors(DteTableModel::VISIBLE_COLUMNS, 0);
    std::vector<int> stretching;
    int wanted = 0;
    int needed = 0;
    for (int c = 0; c < DteTableModel::VISIBLE_COLUMNS; ++c) {
        if (isColumnHidden(c))
            continue;
        const auto i = static_cast<std::size_t>(c);
        const Column& col = COLUMNS[c];
        // A compact width of 0 means that there is no narrower preset. The legal name thus wants
        // 125 in the compact mode and 170 in the detailed one, while the control number wants 295
        // in both.
        const int preset = compact && col.compact_width ? col.compact_width : col.width;
        floors[i] = header->sectionSizeHint(c);
        if (c == static_cast<int>(COL_DTE_TYPE) || c == static_cast<int>(COL_ISSUE_DATE) ||
            c == static_cast<int>(COL_IDENTIFICATION) ||
            (c >= static_cast<int>(COL_NET_AMOUNT) && c <= static_cast<int>(COL_TOTAL)))
            floors[i] = std::max(floors[i], sizeHintForColumn(c));
        widths[i] = std::max(preset, floors[i]);
        wanted += widths[i];
        needed += floors[i];
        if (!compact || std::string_view(col.id) == "name_legal")
            stretching.push_back(c);
    }
    const int available = viewport()->width();
    if (available >= wanted) {
        if (!stretching.empty()) {
            // The pixels left by the division go one each to the first stretching columns, so the
            // widths add up to exactly the available width. With 1440 wanted, 1500 available and
            // 17 columns, 60 are spare: the share is 3 and the rest 9, so nine columns gain 4 and
            // eight gain 3. In the compact mode the legal name takes all the spare width.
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
            if (isColumnHidden(c))
                continue;
            const auto i = static_cast<std::size_t>(c);
            widths[i] = floors[i] + static_cast<int>((widths[i] - floors[i]) * kept);
            used += widths[i];
            last = c;
        }
        // The cast to int rounds each width down, so a few pixels can be left over; the last shown
        // column takes them and the row fills the viewport.
        if (last >= 0)
            widths[static_cast<std::size_t>(last)] += available - used;  // what the rounding left
    } else {
        widths = floors;
    }
    // Sections that already have the right width are left alone, which spares needless resize work
    // on the frequent calls from inserts and resizes.
    for (int c = 0; c < DteTableModel::VISIBLE_COLUMNS; ++c)
        if (!isColumnHidden(c) && header->sectionSize(c) != widths[static_cast<std::size_t>(c)])
            header->resizeSection(c, widths[static_cast<std::size_t>(c)]);
}

// The style function reads the theme on each call instead of keeping the colours, so a later theme
// change needs no new registration. An unknown tag yields an invalid QVariant for every role,
// which means no colour of its own. For the four known tags, the foreground role gets the
// selection text colour and any other role gets the status brush.
void DteTablePane::configure_tags()
{
    table_proxy_->set_tag_style([](const QString& tag, int role) -> QVariant {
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

int DteTablePane::shown_row_count() const
{
    return table_proxy_->rowCount();
}

std::vector<std::string> DteTablePane::visible_ids() const
{
    return table_proxy_->visible_ids();
}

bool DteTablePane::is_shown(const std::string& id) const
{
    return table_proxy_->is_visible(id);
}

// The selection model promises no order, so the row numbers are sorted first: rows picked as 5 and
// then 2 come back as the ids of 2 and 5. The id is read through column 0, which still works in
// the compact mode, where that column is hidden only in the view.
std::vector<std::string> DteTablePane::selected_ids() const
{
    std::vector<std::string> out;
    const QModelIndexList rows = selectionModel()->selectedRows();
    std::vector<int> proxy_rows;
    for (const QModelIndex& index : rows)
        proxy_rows.push_back(index.row());
    std::sort(proxy_rows.begin(), proxy_rows.end());
    for (int r : proxy_rows)
        out.push_back(table_proxy_->index(r, 0).data(DteTableModel::ROW_ID_ROLE).toString().toStdString());
    return out;
}

// An id that is not shown, filtered out or unknown, leaves the present selection as it is.
void DteTablePane::select_row(const std::string& id)
{
    const int row = table_proxy_->visible_row_of(id);
    if (row < 0)
        return;
    const QModelIndex index = table_proxy_->index(row, 0);
    selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // NoUpdate moves the current index without touching the selection just made by the line above.
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    scrollTo(index);
}

void DteTablePane::clear_rows()
{
    table_model_->clear();
}

void DteTablePane::cancel_fill()
{
    table_model_->cancel_batch_load();
}

// Only ever shows the bar; a call while it is open does not close it. The bar is a child of the
// pane's parent and not of the pane, so it is held by a QPointer and built again if it has been
// destroyed.
void DteTablePane::toggle_search_panel(Session& session)
{
    if (!search_view_) {
        search_view_ = new JsonReaderSearchView(
            parentWidget(), session, translations_, [this](QKeyEvent* event) { _on_search_key_release(event); },
            [this](QKeyEvent*) { _on_search_enter(); }, [this] { _on_search_close(); });
    }
    search_view_->show();
}

// Schedules the filter instead of running it. Modifier keys, Escape and Return are ignored, as
// they do not edit the query; a null event counts as an edit, and force_reset skips the key check
// and the delay.
void DteTablePane::_on_search_key_release(QKeyEvent* event, bool force_reset)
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
    // Each key starts the wait anew: keys released at 0, 100 and 200 ms cause one filter run, at
    // about 500 ms. The delay is passed every time because start(0) also overwrites the timer's
    // stored interval.
    search_timer_->stop();
    search_timer_->start(force_reset ? 0 : SEARCH_DEBOUNCE_MS);
}

void DteTablePane::_on_search_enter()
{
    const std::vector<std::string> ids = visible_ids();
    if (ids.empty())
        return;
    // This must be read before select_row changes the selection. It is true only when the first
    // shown row is the sole one selected; with more rows selected, select_row narrows the
    // selection and the change itself raises rows_selected.
    const bool already_selected = selected_ids() == std::vector<std::string>{ids.front()};
    select_row(ids.front());
    setFocus(Qt::OtherFocusReason);
    // A row that was selected already raises no selection change: its DTE
    // is shown all the same.
    if (already_selected)
        emit rows_selected();
}

void DteTablePane::_on_search_close()
{
    // A zero delay runs the filter from the event loop, after the bar's callback has returned, and
    // replaces any run still waiting from the last key.
    search_timer_->stop();
    search_timer_->start(0);
    setFocus(Qt::OtherFocusReason);
}

// Drops a filter run that is still waiting; a filter already applied stays in force.
void DteTablePane::cancel_filter()
{
    search_timer_->stop();
}

void DteTablePane::_apply_filter()
{
    // Without a bar the query is empty, the same as a bar with nothing typed, and the proxy is
    // told to filter by an empty text.
    const QString query = search_view_ ? search_view_->get_query() : QString();
    table_proxy_->apply_filter(query.toStdString());
    if (!query.isEmpty() && table_proxy_->rowCount() > 0) {
        // The first shown row in insertion order.
        for (const std::string& id : table_model_->all_ids()) {
            const int row = table_proxy_->visible_row_of(id);
            if (row >= 0) {
                scrollTo(table_proxy_->index(row, 0));
                break;
            }
        }
    }
}

// Builds the menu for one row or for several, and does nothing without a selection. One row offers
// the file entries, the status check and, where they apply, the move and the adjustments; several
// rows offer the two extracts.
void DteTablePane::show_row_menu(const QPoint& global_position, bool shown_dte_adjusted)
{
    const std::vector<std::string> ids = selected_ids();
    if (ids.empty())
        return;
    auto* menu = new QMenu(window());
    menu->setObjectName(QStringLiteral("row_menu"));
    // popup returns at once, so the menu lives on after this method and deletes itself when
    // closed. For the same reason the handlers capture the ids and values by copy: references to
    // these locals would dangle by the time an entry is chosen.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (ids.size() == 1) {
        const std::string code = ids.front();
        const std::vector<std::string> values = table_model_->values_of(code).value_or(std::vector<std::string>());
        QAction* open = menu->addAction(QStringLiteral("\U0001F4C2 ") + text("open_file"));
        open->setObjectName(QStringLiteral("row_open_file"));
        connect(open, &QAction::triggered, this, [this, code] { emit open_file_requested(code); });
        QAction* copy = menu->addAction(QStringLiteral("\U0001F4CB ") + text("copy_file_name"));
        copy->setObjectName(QStringLiteral("row_copy_file_name"));
        connect(copy, &QAction::triggered, this, [this, code] { emit copy_file_name_requested(code); });
        menu->addSeparator();
        QAction* check = menu->addAction(QStringLiteral("\U0001F310 ") + text("check_dte_mh_status"));
        check->setObjectName(QStringLiteral("row_check_status"));
        connect(check, &QAction::triggered, this, [this, code, values] { emit status_query_requested(code, values); });
        const auto category = category_of_row(values);
        // Moving is offered only for purchase categories; a row without a category gets the menu
        // without this entry.
        if (category && DteTableRow::is_purchase_table(*category)) {
            QAction* move = menu->addAction(QStringLiteral("\u2194 ") + text("move_dte"));
            move->setObjectName(QStringLiteral("row_move"));
            connect(move, &QAction::triggered, this, [this, code, values] { emit move_requested(code, values); });
        }
        if (shown_dte_adjusted) {
            menu->addSeparator();
            QAction* info = menu->addAction(QStringLiteral("\u2139 ") + text("view_adjustment_information"));
            info->setObjectName(QStringLiteral("row_adjustments"));
            connect(info, &QAction::triggered, this, &DteTablePane::adjustments_requested);
        }
        menu->popup(global_position);
        return;
    }
    // The topmost selected row gives the category that is sent along with all the selected ids.
    const std::vector<std::string> first = table_model_->values_of(ids.front()).value_or(std::vector<std::string>());
    const auto category = category_of_row(first);
    if (!category) {
        // This menu was never shown and so will never close, which means that WA_DeleteOnClose
        // cannot free it; without the delete it would stay with the window.
        delete menu;
        MessageBoxUtils::show_info(QStringLiteral("Info"), text("no_category_selected"), window());
        return;
    }
    const QString selected = QStringLiteral(" (") + text("selected") + QStringLiteral(")");
    QAction* dtes =
        menu->addAction(QStringLiteral("\U0001F4E4 ") + text("extract") + QStringLiteral(" DTEs") + selected);
    dtes->setObjectName(QStringLiteral("row_extract_dtes"));
    connect(dtes, &QAction::triggered, this,
            [this, c = *category, ids] { emit extract_selected_requested("dtes", c, ids); });
    QAction* excel =
        menu->addAction(QStringLiteral("\U0001F4CA ") + text("extract") + QStringLiteral(" Excel") + selected);
    excel->setObjectName(QStringLiteral("row_extract_excel"));
    connect(excel, &QAction::triggered, this,
            [this, c = *category, ids] { emit extract_selected_requested("excel", c, ids); });
    menu->popup(global_position);
}

bool DteTablePane::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == viewport()) {
        if (event->type() == QEvent::Resize) {
            fit_columns();
            // Returning false lets the viewport handle the resize as well.
            return false;
        }
        if (event->type() == QEvent::MouseButtonPress &&
            PlatformKeyboardManager::is_context_menu_event(*static_cast<QMouseEvent*>(event))) {
            // The menu acts on the selection, not on the row under the pointer.
            emit context_menu_requested(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
            // The press is consumed, so the table never sees it and the selection the menu is
            // about to act on stays unchanged.
            return true;
        }
    }
    return QTableView::eventFilter(watched, event);
}

}  // namespace merovan
