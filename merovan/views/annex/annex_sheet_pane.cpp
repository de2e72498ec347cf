/*
 * Shows one annex sheet in a grid and turns what the user does there into changes of the sheet
 * model. Typed, cut and pasted values first pass the model's coercion, then travel together as one
 * command on the undo stack, whose validation pass calls back into the pane and may queue a
 * warning about dates. Inserting and removing rows also go through that stack, while rows appended
 * at the end go straight to the model. The navigator holds the editor state, so actions that read
 * or change the selection commit its open editor first. Loading new data drops the editor and the
 * undo steps before the model is replaced.
 */
#include "merovan/views/annex/annex_sheet_pane.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLoggingCategory>
#include <QMenu>
#include <QScrollBar>
#include <QStringList>
#include <QTimer>
#include <QUndoStack>
#include <QVBoxLayout>

#include <algorithm>

#include "merovan/utils/base/text_format_utils.h"
#include "merovan/views/annex/annex_sheet_navigator.h"
#include "merovan/views/annex/annex_sheet_view.h"
#include "merovan/views/annex/sheet_item_delegate.h"
#include "merovan/views/annex/sheet_table_model.h"
#include "merovan/views/annex/sheet_undo_commands.h"
#include "merovan/views/widgets/message_box_utils.h"
#include "merovan/views/widgets/theme_manager.h"

namespace merovan {

namespace {

Q_LOGGING_CATEGORY(lc, "json_reader_annexes_view")

constexpr int kExpandRows = SheetModel::AUTO_EXPAND_ROWS;

// Model text is a UTF-8 std::string and widget text a QString; this and its counterpart below are
// the crossing points between the two.
QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

std::string s(const QString& text)
{
    return text.toStdString();
}

// Rows are counted from 0 in the model but from 1 for the reader, so rows 0 and 4 come out as "1,
// 5".
QString join_rows(const std::vector<int>& rows)
{
    QStringList parts;
    for (int r : rows)
        parts << QString::number(r + 1);
    return parts.join(QStringLiteral(", "));
}

// Cells as a spreadsheet copies them: tabs between cells, line breaks
// between rows, cells with a tab, a line break or a quote in quotes.
std::vector<std::vector<QString>> parse_tsv(const QString& text)
{
    // Starts with one open row, so empty text gives one row with one empty cell and callers can
    // read data[0][0] without a check.
    std::vector<std::vector<QString>> rows(1);
    QString cell;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                // Inside quotes a doubled quote stands for one: "a""b" in quotes yields a"b. The
                // second quote is skipped here so that it does not close the cell.
                if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                    cell += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                // Tabs and line breaks land here as plain characters while the quotes are open,
                // which keeps a multi-line cell in one piece.
                cell += c;
            }
        } else if (c == QLatin1Char('"') && cell.isEmpty()) {
            // A quote opens a quoted cell only as its first character; in 5" pipe it is ordinary
            // text.
            quoted = true;
        } else if (c == QLatin1Char('\t')) {
            rows.back().push_back(cell);
            cell.clear();
        } else if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            // A carriage return followed by a line feed is one break. Without the skip, the line
            // feed would add an empty row after each row of such text.
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            rows.back().push_back(cell);
            cell.clear();
            rows.emplace_back();
        } else {
            cell += c;
        }
    }
    // The last cell has no separator after it, so it is stored here. For a, line break, b, line
    // break this adds a third row holding one empty cell, which the check below takes off again.
    rows.back().push_back(cell);
    // A final line break ends the last row rather than adding an empty one.
    if (rows.size() > 1 && rows.back().size() == 1 && rows.back()[0].isEmpty())
        rows.pop_back();
    return rows;
}

// Writes what parse_tsv reads back: a cell a"b becomes "a""b", and one holding a tab or line feed
// is quoted whole. No line break follows the last row.
QString to_tsv(const std::vector<std::vector<QString>>& cells)
{
    QStringList lines;
    for (const auto& row : cells) {
        QStringList parts;
        for (const QString& cell : row) {
            if (cell.contains(QLatin1Char('\t')) || cell.contains(QLatin1Char('\n')) ||
                cell.contains(QLatin1Char('"'))) {
                QString quoted = cell;
                // Quotes are doubled before the outer pair is added; the other way round, the
                // outer pair would be doubled too.
                quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
                parts << QLatin1Char('"') + quoted + QLatin1Char('"');
            } else {
                parts << cell;
            }
        }
        lines << parts.join(QLatin1Char('\t'));
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

AnnexSheetPane::AnnexSheetPane(SheetModel& sheet, TextLookup texts, const Json& theme, WindowPost open, QWidget* parent)
    : QWidget(parent),
      sheet_model_(sheet),
      texts_(std::move(texts)),
      open_(std::move(open)),
      navigator_(std::make_unique<AnnexSheetNavigator>(*this, sheet))
{
    setObjectName(QStringLiteral("annex_sheet_pane"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The navigator already exists by now but was handed a pane without a grid, so it can reach
    // the grid only from here on.
    sheet_ = new AnnexSheetView(*navigator_, this);
    sheet_->setObjectName(QStringLiteral("annex_sheet"));
    table_model_ = new SheetTableModel(sheet_model_, sheet_);
    // A value the table model takes from an editor arrives in commit_cell_edit, whose result says
    // whether it was accepted.
    table_model_->set_commit_handler(
        [this](int row, int column, const QString& value) { return commit_cell_edit(row, column, value); });
    // Must come before the connect at the end: setModel gives the view a new selection model, and
    // a connection to an earlier one would no longer hear of cell changes.
    sheet_->setModel(table_model_);
    delegate_ = new SheetItemDelegate(sheet_model_, *navigator_, sheet_);
    sheet_->setItemDelegate(delegate_);
    undo_stack_ = new QUndoStack(this);
    undo_stack_->setObjectName(QStringLiteral("annex_undo_stack"));
    layout->addWidget(sheet_);
    // Needs both the grid and the table model, since it reads the palette of one and sets the
    // locked-cell colours of the other.
    apply_grid_theme(theme);

    connect(sheet_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current, const QModelIndex&) { on_current_changed(current); });
}

// Left to Qt, the grid would be deleted by the QWidget base destructor, after navigator_ is
// already destroyed. Deleting it here also removes it from the pane's children, so it is not
// deleted twice.
AnnexSheetPane::~AnnexSheetPane()
{
    // The grid, its model and its editors call the navigator as long as they exist.
    delete sheet_;
}

QString AnnexSheetPane::text(std::string_view key) const
{
    return q(texts_(key));
}

// Runs fn on a later turn of the event loop, once the current handler has returned. The call is
// dropped if the pane is destroyed first or the window no longer counts as open. State can change
// in between, so callers check their rows again inside fn.
void AnnexSheetPane::later(std::function<void()> fn)
{
    QTimer::singleShot(0, this, [open = open_, fn = std::move(fn)] {
        if (open.window_open())
            fn();
    });
}

void AnnexSheetPane::apply_grid_theme(const Json& theme)
{
    const Json* style = JsonUtils::find(theme, "style");
    const Json* name = JsonUtils::find(theme, "name");
    // The theme may be given directly or nested under "theme". A nested object replaces both
    // values, so a style missing there counts as not dark even if the outer object has one.
    if (const Json* nested = JsonUtils::find(theme, "theme"); nested && nested->is_object()) {
        style = JsonUtils::find(*nested, "style");
        name = JsonUtils::find(*nested, "name");
    }
    const bool dark = style && style->is_string() && style->get<std::string>() == "dark";
    std::string grid_theme;
    if (dark) {
        grid_theme = "darkly";
        // A named theme is used only if the theme manager lists it as dark; a dark style with a
        // light or unknown name keeps "darkly".
        if (name && name->is_string() && ThemeManager::theme_type(name->get<std::string>()) == "dark")
            grid_theme = name->get<std::string>();
        // Applied before the palette is read below, so that the locked-cell colours are mixed from
        // the grid's own theme.
        ThemeManager::apply_theme(sheet_, grid_theme);
    }
    const ThemeColors colors = dark ? ThemeManager::colors(grid_theme).value_or(ThemeManager::current_colors())
                                    : ThemeManager::current_colors();
    sheet_->setProperty("annex_dark", dark);
    // Locked cells a shade off the cells' own background, lighter on a dark grid.
    const QColor base = sheet_->palette().color(QPalette::Base);
    const QColor text = sheet_->palette().color(QPalette::Text);
    table_model_->set_read_only_colors(dark ? mix_colors(text, base, 0.12) : mix_colors(colors.secondary, base, 0.22),
                                       text);
}

// --- Rows ------------------------------------------------------------------------

SheetModel::ApplyReport AnnexSheetPane::_apply_sheet_data(AnnexRows rows)
{
    // The editor is cancelled, not committed: its cell belongs to the old rows, and a commit would
    // write its text into the sheet being replaced.
    if (QWidget* editor = navigator_->open_editor())
        sheet_->cancel_editor(editor);
    undo_stack_->clear();  // the steps refer to rows that are gone
    const SheetModel::ApplyReport report = sheet_model_.apply_sheet_data(std::move(rows));
    QHeaderView* header = sheet_->horizontalHeader();
    // Undoes show_waiting, which hides the headings until data arrives.
    header->setVisible(true);
    for (int c = 0; c < sheet_model_.column_count(); ++c) {
        // A heading reads whole: the width it needs bounds its column from
        // below (centred and cut, "echa de Emisio" reads as nothing).
        sheet_->setColumnWidth(c, std::max(sheet_model_.column_width(c), header->sectionSizeHint(c)));
        sheet_->setColumnHidden(c, sheet_model_.is_hidden_column(c));
    }
    // Deferred until the caller is done with the report; the row count is checked again because
    // the sheet may have changed by then.
    if (report.started_empty)
        later([this] {
            if (sheet_model_.row_count() > 0)
                navigator_->_select_and_see_cell(0, 0);
        });
    return report;
}

void AnnexSheetPane::show_waiting()
{
    sheet_->horizontalHeader()->setVisible(false);
}

void AnnexSheetPane::add_new_row()
{
    try {
        // Comes before the append because committing can itself add rows at the end, which would
        // shift the index of the new one.
        navigator_->commit_open_editor();
        const int row = sheet_model_.append_rows(1, true);
        later([this, row] {
            if (row < sheet_model_.row_count())
                navigator_->_select_and_see_cell(row, 0);
        });
    } catch (const std::exception& ex) {
        qCCritical(lc).noquote() << "Error adding new row: " + QString::fromUtf8(ex.what());
    }
}

std::vector<int> AnnexSheetPane::selected_rows() const
{
    // The set drops the repeats from several cells in one row and sorts the rest, so the last
    // entry is the lowest row on screen; _check_and_expand_rows relies on that.
    std::set<int> rows;
    for (const QModelIndex& index : sheet_->selectionModel()->selectedIndexes())
        rows.insert(index.row());
    return {rows.begin(), rows.end()};
}

void AnnexSheetPane::remove_selected_rows()
{
    try {
        navigator_->commit_open_editor();
        std::vector<int> rows = selected_rows();
        // With nothing selected the current row is removed instead; the warning appears only when
        // there is no current cell either.
        if (rows.empty() && sheet_->currentIndex().isValid())
            rows.push_back(sheet_->currentIndex().row());
        if (rows.empty()) {
            MessageBoxUtils::show_warning(text("delete_row_title"), text("delete_row_select_warning"), window());
            return;
        }
        // Pushing onto a QUndoStack carries the command out at once and hands it over to the
        // stack, so the rows go here and come back on undo.
        undo_stack_->push(SheetRowsCommand::remove(sheet_model_, rows, text("delete_rows")));
    } catch (const std::exception& ex) {
        qCCritical(lc).noquote() << "Error removing rows:" << QString::fromUtf8(ex.what());
    }
}

void AnnexSheetPane::_check_and_expand_rows(std::optional<int> row)
{
    // Asked first because asking clears the flag: one skip uses up exactly one call, even one that
    // would not have added rows.
    if (navigator_->take_skip_next_auto_expansion())
        return;
    int current = -1;
    if (row)
        current = *row;
    else if (sheet_->currentIndex().isValid())
        current = sheet_->currentIndex().row();
    else if (const auto rows = selected_rows(); !rows.empty())
        current = rows.back();
    // Only the last row triggers growth: with 10 rows, row 9 does and row 8 does not. The test for
    // a negative row matters on an empty sheet, where -1 would equal the row count minus 1.
    if (current < 0 || current != sheet_model_.row_count() - 1)
        return;
    sheet_model_.append_rows(kExpandRows);
    qCDebug(lc) << "Sheet expanded by" << kExpandRows << "rows to" << sheet_model_.row_count();
}

void AnnexSheetPane::on_current_changed(const QModelIndex& current)
{
    // Selections made by select_cell are ignored, so that moving to the last row from code does
    // not grow the sheet.
    if (selecting_ || !current.isValid())
        return;
    _check_and_expand_rows(current.row());
}

void AnnexSheetPane::select_cell(int row, int column, bool keep_horizontal, bool keep_vertical)
{
    if (row < 0 || row >= sheet_model_.row_count() || column < 0 || column >= sheet_model_.column_count())
        return;
    // Both positions are read before the selection changes, since that can scroll the view as
    // scrollTo does.
    const int h = sheet_->horizontalScrollBar()->value();
    const int v = sheet_->verticalScrollBar()->value();
    const QModelIndex index = table_model_->index(row, column);
    // currentChanged is sent from within setCurrentIndex, so holding the flag around that one call
    // is enough to keep on_current_changed quiet.
    selecting_ = true;
    sheet_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    selecting_ = false;
    sheet_->scrollTo(index);
    if (keep_horizontal)
        sheet_->horizontalScrollBar()->setValue(h);
    if (keep_vertical)
        sheet_->verticalScrollBar()->setValue(v);
}

// --- Editing ---------------------------------------------------------------------

void AnnexSheetPane::push_cell_edits(SheetEdits values, std::set<SheetCellRef> replaced, const QString& label)
{
    // The stack owns the command and runs it during push, so the values are in the model when this
    // returns. The command gets validate_edits as a callback to run on its edits and the set of
    // replaced dates.
    undo_stack_->push(new SheetCellsCommand(
        sheet_model_, std::move(values), std::move(replaced),
        [this](SheetEdits& edited, const std::set<SheetCellRef>& dates) { validate_edits(edited, dates); }, label));
}

// Returns false for a cell outside the sheet or a refused value, and true otherwise, also when
// nothing changed.
bool AnnexSheetPane::commit_cell_edit(int row, int column, const QString& value)
{
    if (row < 0 || row >= sheet_model_.row_count() || column < 0 || column >= sheet_model_.column_count())
        return false;
    const SheetModel::EditCoercion coerced = sheet_model_.coerce_edit(row, column, s(value));
    if (!coerced.value)
        return false;  // refused: the cell keeps its value
    // An unchanged value adds no undo step. A replaced date is pushed even if the resulting text
    // equals the old one, so that validation still gets to see that cell.
    if (AnnexCellUtils::text(*coerced.value) != sheet_model_.text(row, column) || coerced.date_replaced) {
        std::set<SheetCellRef> replaced;
        if (coerced.date_replaced)
            replaced.insert({row, column});
        push_cell_edits({{{row, column}, *coerced.value}}, std::move(replaced), text("editing"));
    }
    // Reached for unchanged values too, so confirming a cell without altering it still moves on
    // and can still grow the sheet from the last row.
    navigator_->_navigate_down_after_edit(row, column);
    _check_and_expand_rows(row);
    return true;
}

void AnnexSheetPane::validate_edits(SheetEdits& edited, const std::set<SheetCellRef>& replaced_dates)
{
    const SheetModel::EditPassResult result = sheet_model_.validate_edits(edited, replaced_dates);
    if (!result.invalid_date_rows.empty()) {
        // After the commit that ran the pass: a modal box must not take the focus from an open editor.
        const std::vector<int> rows = result.invalid_date_rows;
        // The row list is captured by value because the result is gone by the time the box opens.
        later([this, rows] { show_invalid_dates(rows); });
    }
}

void AnnexSheetPane::show_invalid_dates(const std::vector<int>& rows)
{
    // The translated message carries the placeholders rows, date_format and example; the example
    // is today's date as the model writes it.
    const std::string message =
        TextFormatUtils::format(s(text("invalid_date_message")), {{"rows", s(join_rows(rows))},
                                                                  {"date_format", s(text("invalid_date_format_hint"))},
                                                                  {"example", s(sheet_model_.today_text())}});
    MessageBoxUtils::show_warning(text("invalid_date_title"), q(message), window());
}

// --- Clipboard and the row menu ----------------------------------------------------

void AnnexSheetPane::show_row_menu(const QPoint& viewport_point, const QPoint& global_point)
{
    // Done before the selection is looked at, so the menu's actions work on the value just typed
    // rather than the one before it.
    navigator_->commit_open_editor();
    const QModelIndex at = sheet_->indexAt(viewport_point);
    // A click inside the selection keeps it, so cut, copy and delete act on all of it; a click
    // elsewhere first selects the cell under the pointer.
    if (at.isValid() && !sheet_->selectionModel()->isSelected(at))
        select_cell(at.row(), at.column());
    // A click on empty space falls back to the current row. Without a current cell this is -1, and
    // the three row actions are disabled below.
    const int row = at.isValid() ? at.row() : sheet_->currentIndex().row();
    QMenu menu(sheet_);
    menu.addAction(text("cut"), [this] { cut_selection(); });
    menu.addAction(text("copy"), [this] { copy_selection(); });
    menu.addAction(text("paste"), [this] { paste_from_clipboard(); });
    menu.addSeparator();
    QAction* above = menu.addAction(text("insert_row_above"), [this, row] {
        undo_stack_->push(SheetRowsCommand::insert(sheet_model_, row, 1, text("insert_row_above")));
    });
    // The new row takes the index given: for row 3, above inserts at 3 and below at 4. Both go by
    // this row alone, while deleting uses the whole selection.
    QAction* below = menu.addAction(text("insert_row_below"), [this, row] {
        undo_stack_->push(SheetRowsCommand::insert(sheet_model_, row + 1, 1, text("insert_row_below")));
    });
    QAction* remove = menu.addAction(text("delete_rows"), [this] { remove_selected_rows(); });
    above->setEnabled(row >= 0);
    below->setEnabled(row >= 0);
    remove->setEnabled(row >= 0);
    // Blocks until the menu closes, so the menu and the values its actions captured can live on
    // the stack.
    menu.exec(global_point);
}

void AnnexSheetPane::copy_selection()
{
    const QModelIndexList selected = sheet_->selectionModel()->selectedIndexes();
    QModelIndexList cells = selected;
    if (cells.isEmpty() && sheet_->currentIndex().isValid())
        cells << sheet_->currentIndex();
    if (cells.isEmpty())
        return;
    // The copied area is the rectangle around the selection. With only (0,0) and (2,3) selected it
    // spans 3 rows by 4 columns, including the unselected cells between.
    int r0 = cells.front().row(), r1 = r0, c0 = cells.front().column(), c1 = c0;
    for (const QModelIndex& i : cells) {
        r0 = std::min(r0, i.row());
        r1 = std::max(r1, i.row());
        c0 = std::min(c0, i.column());
        c1 = std::max(c1, i.column());
    }
    std::vector<std::vector<QString>> rows;
    for (int r = r0; r <= r1; ++r) {
        std::vector<QString> row;
        for (int c = c0; c <= c1; ++c)
            if (!sheet_->isColumnHidden(c))
                row.push_back(SheetTableModel::cell_text(sheet_model_.cell(r, c)));
        rows.push_back(std::move(row));
    }
    QApplication::clipboard()->setText(to_tsv(rows));
}

void AnnexSheetPane::cut_selection()
{
    navigator_->commit_open_editor();
    // Copied before anything is cleared, or the clipboard would receive the emptied cells.
    copy_selection();
    SheetEdits values;
    std::set<SheetCellRef> replaced;
    QModelIndexList cells = sheet_->selectionModel()->selectedIndexes();
    if (cells.isEmpty() && sheet_->currentIndex().isValid())
        cells << sheet_->currentIndex();
    for (const QModelIndex& i : cells) {
        if (sheet_model_.is_read_only(i.row(), i.column()) || sheet_->isColumnHidden(i.column()))
            continue;
        // Clearing counts as an edit to empty text. A cell whose coercion refuses that keeps its
        // value, as do locked and hidden ones.
        const auto coerced = sheet_model_.coerce_edit(i.row(), i.column(), std::string());
        if (coerced.value)
            values[{i.row(), i.column()}] = *coerced.value;
    }
    if (!values.empty())
        push_cell_edits(std::move(values), std::move(replaced), text("cut"));
}

void AnnexSheetPane::paste_from_clipboard()
{
    paste_text(QApplication::clipboard()->text());
}

void AnnexSheetPane::paste_text(const QString& tsv)
{
    navigator_->commit_open_editor();
    if (tsv.isEmpty())
        return;
    const auto data = parse_tsv(tsv);
    const QModelIndexList selected = sheet_->selectionModel()->selectedIndexes();
    int top = -1, left = -1, bottom = -1, right = -1;
    // Finds the rectangle around the selection; -1 marks a bound not yet set, so top stays
    // negative when nothing is selected.
    for (const QModelIndex& i : selected) {
        top = top < 0 ? i.row() : std::min(top, i.row());
        left = left < 0 ? i.column() : std::min(left, i.column());
        bottom = std::max(bottom, i.row());
        right = std::max(right, i.column());
    }
    if (top < 0) {
        const QModelIndex current = sheet_->currentIndex();
        if (!current.isValid())
            return;
        top = bottom = current.row();
        left = right = current.column();
    }
    // One value fills the whole selection; a block lands at its top left.
    const bool fill = data.size() == 1 && data[0].size() == 1;
    const int rows = fill ? bottom - top + 1 : static_cast<int>(data.size());
    // Visible columns from the left edge, so a block copied here comes back in place.
    std::vector<int> columns;
    for (int c = left; c < sheet_model_.column_count(); ++c)
        if (!sheet_->isColumnHidden(c))
            columns.push_back(c);
    // Rows are added before the cells are checked, so each target exists in the model. A block of
    // 3 lines pasted at row 9 of 10 needs 12 rows and adds 2.
    if (top + rows > sheet_model_.row_count())
        sheet_model_.append_rows(top + rows - sheet_model_.row_count());

    SheetEdits raw;
    for (int r = 0; r < rows; ++r) {
        const auto& line = fill ? data[0] : data[static_cast<std::size_t>(r)];
        const int width = fill ? right - left + 1 : static_cast<int>(line.size());
        // Lines of a block may differ in length, and each writes only its own cells. Values beyond
        // the last visible column are dropped.
        for (int k = 0; k < width && k < static_cast<int>(columns.size()); ++k) {
            const QString& value = fill ? line[0] : line[static_cast<std::size_t>(k)];
            raw[{top + r, columns[static_cast<std::size_t>(k)]}] = s(value);
        }
    }
    SheetEdits values;
    std::set<SheetCellRef> replaced;
    for (const auto& [ref, value] : raw) {
        if (sheet_model_.is_read_only(ref.row, ref.column))
            continue;
        // Coercion gets the whole raw block besides the cell's own value, which is why raw is
        // filled completely first and results go into a separate map. Its entries were all stored
        // as strings above, so the std::get cannot fail.
        const auto coerced = sheet_model_.coerce_edit(ref.row, ref.column, std::get<std::string>(value), &raw);
        if (!coerced.value)
            continue;  // refused values leave their cells as they were
        values[ref] = *coerced.value;
        if (coerced.date_replaced)
            replaced.insert(ref);
    }
    if (values.empty())
        return;
    // The first row is taken from the first key alone, which relies on the edits being ordered by
    // row before column. The smallest column can sit in a later row, so it is searched for.
    int first_row = values.begin()->first.row, last_row = first_row;
    int first_column = values.begin()->first.column, last_column = first_column;
    for (const auto& [ref, value] : values) {
        last_row = std::max(last_row, ref.row);
        first_column = std::min(first_column, ref.column);
        last_column = std::max(last_column, ref.column);
    }
    // Moves the values away, so the bounds have to be worked out before this. The whole paste
    // becomes one undo step.
    push_cell_edits(std::move(values), std::move(replaced), text("paste"));
    selecting_ = true;
    // Selects the rectangle around the cells written, including skipped ones inside it. The
    // current cell stays where it was, since select does not move it.
    sheet_->selectionModel()->select(
        QItemSelection(table_model_->index(first_row, first_column), table_model_->index(last_row, last_column)),
        QItemSelectionModel::ClearAndSelect);
    selecting_ = false;
}

}  // namespace merovan
