#include "merovan/views/annex/annex_sheet_navigator.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QUndoStack>

#include <algorithm>

#include "merovan/utils/base/taxes_annexes_date_format.h"
#include "merovan/views/annex/annex_sheet_pane.h"
#include "merovan/views/annex/annex_sheet_view.h"
#include "merovan/views/annex/sheet_table_model.h"

namespace merovan {

namespace {

Q_LOGGING_CATEGORY(lc, "json_reader_annexes_view")

constexpr int kExpandRows = SheetModel::AUTO_EXPAND_ROWS;

QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

std::string s(const QString& text)
{
    return text.toStdString();
}

bool is_navigation_key(int key)
{
    switch (key) {
    case Qt::Key_Up:
    case Qt::Key_End:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Delete:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Backspace:
    case Qt::Key_Escape:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        return true;
    default:
        return false;
    }
}

bool printable(const QKeyEvent* key)
{
    const QString t = key->text();
    return !t.isEmpty() && t.at(0).isPrint();
}

bool plain(const QKeyEvent* key)
{
    return (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// The cursor just after the n-th digit of the text (start for none, end past the last).
int cursor_from_digit_count(const QString& text, int digits)
{
    if (digits <= 0)
        return 0;
    int seen = 0;
    for (int i = 0; i < text.size(); ++i)
        if (text.at(i).isDigit() && ++seen == digits)
            return i + 1;
    return static_cast<int>(text.size());
}

}  // namespace

AnnexSheetNavigator::AnnexSheetNavigator(AnnexSheetPane& pane, SheetModel& sheet) : pane_(pane), sheet_model_(sheet) {}

AnnexSheetView& AnnexSheetNavigator::view() const
{
    return *pane_.sheet();
}

QLineEdit* AnnexSheetNavigator::open_editor_line() const
{
    if (auto* combo = qobject_cast<QComboBox*>(open_editor_.data()))
        return combo->lineEdit();
    return qobject_cast<QLineEdit*>(open_editor_.data());
}

bool AnnexSheetNavigator::take_skip_next_auto_expansion()
{
    const bool skip = skip_next_auto_expansion_;
    skip_next_auto_expansion_ = false;
    return skip;
}

// --- Navigation ------------------------------------------------------------------

void AnnexSheetNavigator::_navigate_down_after_edit(int row, int column)
{
    if (skip_next_move_down_) {
        skip_next_move_down_ = false;
        editing_cell_.reset();
        return;
    }
    try {
        const SheetCellRef cell = editing_cell_.value_or(SheetCellRef{row, column});
        editing_cell_.reset();
        if (_is_last_cell(cell.row, cell.column)) {
            const int row = sheet_model_.append_rows(1);
            skip_next_auto_expansion_ = true;
            pane_.later([this, cell, row] {
                const QModelIndex current = view().currentIndex();
                if (current.isValid() && (current.row() != cell.row || current.column() != cell.column))
                    return;  // the click that ended the edit chose another cell
                if (row < sheet_model_.row_count())
                    _select_and_see_cell(row, 0);
            });
            return;
        }
        if (cell.row + 1 >= sheet_model_.row_count())
            return;
        skip_next_auto_expansion_ = true;
        // After the editor has closed; a click elsewhere (the commit's cause) wins.
        pane_.later([this, cell] {
            const QModelIndex current = view().currentIndex();
            if (current.isValid() && (current.row() != cell.row || current.column() != cell.column))
                return;
            pane_.select_cell(cell.row + 1, cell.column, true, false);
            schedule_focus_restore();
        });
    } catch (const std::exception& ex) {
        qCDebug(lc).noquote() << "Error navigating down after edit: " + QString::fromUtf8(ex.what());
    }
}

void AnnexSheetNavigator::commit_open_editor()
{
    if (!open_editor_)
        return;
    skip_next_move_down_ = true;
    skip_next_auto_expansion_ = true;
    view().commit_and_close(open_editor_);
    // A refused value runs no commit handlers: nothing may linger.
    skip_next_move_down_ = false;
    skip_next_auto_expansion_ = false;
}

std::optional<SheetCellRef> AnnexSheetNavigator::_get_active_cell_coords() const
{
    if (open_editor_ && editing_cell_)
        return editing_cell_;
    const QModelIndex current = view().currentIndex();
    if (current.isValid())
        return SheetCellRef{current.row(), current.column()};
    return std::nullopt;
}

bool AnnexSheetNavigator::_is_last_cell(int row, int column) const
{
    if (row != sheet_model_.row_count() - 1)
        return false;
    int last = sheet_model_.column_count() - 1;
    for (int c = sheet_model_.column_count() - 1; c >= 0; --c)
        if (!view().isColumnHidden(c)) {
            last = c;
            break;
        }
    return column >= last;
}

void AnnexSheetNavigator::_select_and_see_cell(int row, int column)
{
    pane_.select_cell(row, column);
    last_clicked_cell_ = SheetCellRef{row, column};
    schedule_focus_restore();
}

void AnnexSheetNavigator::schedule_focus_restore()
{
    pane_.later([this] { _restore_sheet_focus(); });
}

void AnnexSheetNavigator::_restore_sheet_focus()
{
    if (!pane_.sheet() || !pane_.window_open())
        return;
    view().setFocus();
    QWidget* focus = QApplication::focusWidget();
    if (open_editor_ && focus && (focus == open_editor_ || open_editor_->isAncestorOf(focus)))
        view().setFocus();
    focus = QApplication::focusWidget();
    if (focus != pane_.sheet() && focus != view().viewport())
        view().viewport()->setFocus();
}

void AnnexSheetNavigator::_move_to_next_visible_cell(int row, int column)
{
    std::vector<int> visible;
    for (int c = 0; c < sheet_model_.column_count(); ++c)
        if (!view().isColumnHidden(c))
            visible.push_back(c);
    if (visible.empty())
        return;
    const auto it = std::find(visible.begin(), visible.end(), column);
    if (it == visible.end()) {
        _select_and_see_cell(row, visible.front());
    } else if (std::next(it) != visible.end()) {
        _select_and_see_cell(row, *std::next(it));
    } else if (row + 1 < sheet_model_.row_count()) {
        _select_and_see_cell(row + 1, visible.front());
    } else {
        _append_row_and_focus_first_cell();
    }
}

void AnnexSheetNavigator::_append_row_and_focus_first_cell()
{
    const int row = sheet_model_.append_rows(1);
    skip_next_auto_expansion_ = true;
    // Later: this may run inside an editor's commit.
    pane_.later([this, row] {
        if (row < sheet_model_.row_count())
            _select_and_see_cell(row, 0);
    });
}

void AnnexSheetNavigator::_handle_tab_navigation()
{
    std::optional<SheetCellRef> cell = open_editor_ ? editing_cell_ : std::nullopt;
    if (!open_editor_)
        editing_cell_.reset();
    if (!cell)
        cell = _get_active_cell_coords();
    if (!cell)
        return;
    const bool last = _is_last_cell(cell->row, cell->column);
    commit_open_editor();
    if (last)
        _append_row_and_focus_first_cell();
    else
        _move_to_next_visible_cell(cell->row, cell->column);
}

void AnnexSheetNavigator::_handle_shift_tab_navigation()
{
    commit_open_editor();
    const QModelIndex current = view().currentIndex();
    if (!current.isValid())
        return;
    const int column = std::max(0, current.column() - 1);
    pane_.select_cell(current.row(), column, false, true);
    last_clicked_cell_ = SheetCellRef{current.row(), column};
    schedule_focus_restore();
}

bool AnnexSheetNavigator::_is_dropdown_editor_focused() const
{
    if (!open_editor_)
        return false;
    QWidget* focus = QApplication::focusWidget();
    return focus && (focus == open_editor_ || open_editor_->isAncestorOf(focus));
}

bool AnnexSheetNavigator::_focus_open_dropdown_editor(int row, int column)
{
    try {
        if (open_editor_ && editing_cell_ && editing_cell_->row == row && editing_cell_->column == column) {
            if (QLineEdit* line = open_editor_line())
                line->setFocus();
            return true;
        }
        commit_open_editor();
        pane_.select_cell(row, column);
        view().setFocus();
        if (!view().open_editor(pane_.table_model()->index(row, column)) || !open_editor_)
            return false;
        if (QLineEdit* line = open_editor_line())
            line->setFocus();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void AnnexSheetNavigator::_cycle_dropdown_editor_value(int step)
{
    QLineEdit* line = open_editor_line();
    if (!line || !editing_cell_)
        return;
    const int column = editing_cell_->column;
    QString current = line->text().trimmed();
    if (current.isEmpty())
        current = q(sheet_model_.text(editing_cell_->row, column)).trimmed();
    const std::optional<std::string> next = sheet_model_.cycle_option(column, s(current), step);
    if (!next)
        return;
    line->setText(q(*next));
    line->selectAll();
    try {
        if (auto* combo = qobject_cast<QComboBox*>(open_editor_.data()); combo && combo->view()->isVisible())
            combo->view()->setCurrentIndex(combo->model()->index(combo->findText(q(*next)), 0));
    } catch (const std::exception& ex) {
        qCDebug(lc).noquote() << "Drop-down list not updated:" << QString::fromUtf8(ex.what());
    }
}

bool AnnexSheetNavigator::_handle_down_arrow_navigation()
{
    const auto cell = _get_active_cell_coords();
    if (!cell)
        return false;
    if (sheet_model_.is_dropdown_column(cell->column) && !sheet_model_.is_read_only(cell->row, cell->column)) {
        if (!_is_dropdown_editor_focused() && !_focus_open_dropdown_editor(cell->row, cell->column))
            return true;
        _cycle_dropdown_editor_value(+1);
        return true;
    }
    if (cell->row < sheet_model_.row_count() - 1) {
        if (!open_editor_)
            return false;  // the grid's own move
        commit_open_editor();
        _select_and_see_cell(cell->row + 1, cell->column);
        return true;
    }
    commit_open_editor();
    _append_row_and_focus_first_cell();
    return true;
}

bool AnnexSheetNavigator::_handle_up_arrow_navigation()
{
    const auto cell = _get_active_cell_coords();
    if (!cell)
        return false;
    if (!sheet_model_.is_dropdown_column(cell->column) || sheet_model_.is_read_only(cell->row, cell->column)) {
        if (!open_editor_)
            return false;
        commit_open_editor();
        if (cell->row > 0)
            _select_and_see_cell(cell->row - 1, cell->column);
        return true;
    }
    if (!_is_dropdown_editor_focused() && !_focus_open_dropdown_editor(cell->row, cell->column))
        return true;
    _cycle_dropdown_editor_value(-1);
    return true;
}

std::optional<bool> AnnexSheetNavigator::handle_navigation_key(int key)
{
    switch (key) {
    case Qt::Key_Tab:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        _handle_tab_navigation();
        return true;
    case Qt::Key_Down:
        return _handle_down_arrow_navigation();
    case Qt::Key_Up:
        return _handle_up_arrow_navigation();
    case Qt::Key_Left:
        return _handle_left_arrow_navigation();
    case Qt::Key_Right:
        return _handle_right_arrow_navigation();
    default:
        return std::nullopt;
    }
}

bool AnnexSheetNavigator::_handle_left_arrow_navigation()
{
    return step_to_visible_column(-1);
}

bool AnnexSheetNavigator::_handle_right_arrow_navigation()
{
    return step_to_visible_column(+1);
}

bool AnnexSheetNavigator::step_to_visible_column(int step)
{
    const auto cell = _get_active_cell_coords();
    if (!cell || !sheet_model_.is_dropdown_column(cell->column))
        return false;
    commit_open_editor();
    const int columns = sheet_model_.column_count();
    int target = step < 0 ? std::max(0, cell->column + step) : std::min(columns - 1, cell->column + step);
    if (!view().isColumnHidden(cell->column)) {
        target = cell->column;
        for (int c = cell->column + step; c >= 0 && c < columns; c += step)
            if (!view().isColumnHidden(c)) {
                target = c;
                break;
            }
    }
    _select_and_see_cell(cell->row, target);
    return true;
}

void AnnexSheetNavigator::_handle_ctrl_down_arrow()
{
    commit_open_editor();
    const QModelIndex current = view().currentIndex();
    if (!current.isValid())
        return;
    const int h = view().horizontalScrollBar()->value();
    const int first = sheet_model_.append_rows(kExpandRows);
    view().scrollTo(pane_.table_model()->index(first, current.column()), QAbstractItemView::PositionAtBottom);
    view().horizontalScrollBar()->setValue(h);
}

bool AnnexSheetNavigator::_handle_dropdown_type_to_search(const QString& typed)
{
    const auto cell = _get_active_cell_coords();
    if (!cell || !sheet_model_.is_dropdown_column(cell->column) || sheet_model_.is_read_only(cell->row, cell->column))
        return false;
    if (!_focus_open_dropdown_editor(cell->row, cell->column))
        return true;
    QLineEdit* line = open_editor_line();
    if (!line)
        return true;
    line->setText(typed);
    line->setCursorPosition(static_cast<int>(typed.size()));
    if (auto* combo = qobject_cast<QComboBox*>(open_editor_.data()); combo && combo->completer()) {
        combo->completer()->setCompletionPrefix(typed);
        combo->completer()->complete();
    }
    return true;
}

// --- Editors ---------------------------------------------------------------------

QString AnnexSheetNavigator::begin_edit_text(int row, int column)
{
    return q(sheet_model_.begin_edit_text(row, column));
}

void AnnexSheetNavigator::editor_opened(QWidget* editor, int row, int column)
{
    open_editor_ = editor;
    editing_cell_ = SheetCellRef{row, column};
    QPointer<QWidget> guard(editor);
    const bool dropdown = sheet_model_.is_dropdown_column(column);
    pane_.later([this, guard, dropdown] {
        if (!guard || guard != open_editor_)
            return;
        QLineEdit* line = open_editor_line();
        if (!line)
            return;
        line->setTextMargins(2, 3, 2, 3);
        if (dropdown) {
            line->setFocus();
            line->selectAll();
        }
    });
}

void AnnexSheetNavigator::editor_closed(QWidget* editor)
{
    if (editor == open_editor_)
        open_editor_.clear();
}

bool AnnexSheetNavigator::restrict_date_keypress(QLineEdit* line, QKeyEvent* key) const
{
    if (is_navigation_key(key->key()) || (key->modifiers() & Qt::ControlModifier) || key->text().isEmpty())
        return false;
    const QChar c = key->text().at(0);
    if (!c.isDigit() && c != QLatin1Char('/'))
        return true;
    if (line->hasSelectedText())
        return false;
    const QString t = line->text();
    if (t.size() >= 10 || TaxesAnnexesDateFormat::is_valid_format(t))
        return true;
    return c.isDigit() && TaxesAnnexesDateFormat::count_digits(t) >= 8;
}

void AnnexSheetNavigator::autocomplete_date_editor_value(QLineEdit* line, int digits_before_cursor, int slashes_before)
{
    const QString before = line->text();
    const QString after = q(SheetModel::normalize_date_input(s(before)));
    if (after == before)
        return;
    line->setText(after);
    if (after.endsWith(QLatin1Char('/')) || after.count(QLatin1Char('/')) > slashes_before || after.size() == 10)
        line->setCursorPosition(static_cast<int>(after.size()));
    else
        line->setCursorPosition(cursor_from_digit_count(after, digits_before_cursor));
}

bool AnnexSheetNavigator::restrict_dgii_keypress(QLineEdit* line, QKeyEvent* key) const
{
    if (!editing_cell_)
        return false;
    const auto info = sheet_model_.dgii_field_info(editing_cell_->row, editing_cell_->column);
    if (!info || is_navigation_key(key->key()) || (key->modifiers() & Qt::ControlModifier) || !printable(key))
        return false;
    if (info->digits_only && !key->text().at(0).isDigit())
        return true;
    return info->max_length > 0 && !line->hasSelectedText() && line->text().size() >= info->max_length;
}

bool AnnexSheetNavigator::editor_event(QWidget* editor, QObject* watched, QEvent* event)
{
    if (editor != open_editor_ || !editing_cell_)
        return false;
    const int column = editing_cell_->column;
    QLineEdit* line = open_editor_line();

    // The completer's list: picking with Return, Enter or Tab moves on like the text field does.
    if (auto* combo = qobject_cast<QComboBox*>(editor);
        combo && combo->completer() && watched == combo->completer()->popup()) {
        if (event->type() == QEvent::Show || event->type() == QEvent::Move || event->type() == QEvent::Resize) {
            // The list is wider than the cell, and the completer places it by
            // the cell on every keystroke: keep it on the screen.
            QPointer<QAbstractItemView> popup = combo->completer()->popup();
            QTimer::singleShot(0, popup, [popup] {
                if (!popup || !popup->isVisible() || !popup->screen())
                    return;
                const QRect area = popup->screen()->availableGeometry();
                QRect g = popup->geometry();
                if (g.right() > area.right())
                    g.moveRight(area.right());
                if (g.left() < area.left())
                    g.moveLeft(area.left());
                if (g != popup->geometry())
                    popup->move(g.topLeft());
            });
            return false;
        }
        if (event->type() != QEvent::KeyPress)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter && key->key() != Qt::Key_Tab)
            return false;
        QAbstractItemView* popup = combo->completer()->popup();
        if (const QModelIndex picked = popup->currentIndex(); picked.isValid() && line)
            line->setText(picked.data().toString());
        popup->hide();
        _handle_tab_navigation();
        return true;
    }
    if (watched != line)
        return false;

    if (event->type() == QEvent::KeyRelease && sheet_model_.is_date_column(column)) {
        autocomplete_date_editor_value(line, pending_digits_, pending_slashes_);
        return false;
    }
    if (event->type() != QEvent::KeyPress)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Backtab) {
        _handle_shift_tab_navigation();
        return true;
    }
    if (plain(key))
        if (const std::optional<bool> handled = handle_navigation_key(key->key()))
            return *handled;
    if (sheet_model_.is_date_column(column)) {
        if (restrict_date_keypress(line, key))
            return true;
        pending_digits_ = TaxesAnnexesDateFormat::count_digits(line->text().left(line->cursorPosition()));
        if (key->text().size() == 1 && key->text().at(0).isDigit())
            ++pending_digits_;
        pending_slashes_ = static_cast<int>(line->text().count(QLatin1Char('/')));
        return false;
    }
    return restrict_dgii_keypress(line, key);
}

// --- The grid's keys, clicks and menu ----------------------------------------------

bool AnnexSheetNavigator::sheet_key_pressed(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        pane_.copy_selection();
        return true;
    }
    if (event->matches(QKeySequence::Cut)) {
        pane_.cut_selection();
        return true;
    }
    if (event->matches(QKeySequence::Paste)) {
        pane_.paste_from_clipboard();
        return true;
    }
    if (event->matches(QKeySequence::Undo)) {
        pane_.undo_stack()->undo();
        return true;
    }
    if (event->matches(QKeySequence::Redo) ||
        (event->key() == Qt::Key_Y && (event->modifiers() & Qt::ControlModifier))) {
        pane_.undo_stack()->redo();
        return true;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        view().selectAll();
        return true;
    }
    const int key = event->key();
    if (key == Qt::Key_Backtab) {
        _handle_shift_tab_navigation();
        return true;
    }
    if (key == Qt::Key_Down && (event->modifiers() & Qt::ControlModifier)) {
        _handle_ctrl_down_arrow();
        return true;
    }
    if (!plain(event))
        return false;
    if (const std::optional<bool> handled = handle_navigation_key(key))
        return *handled;
    if (is_navigation_key(key) || !printable(event))
        return false;
    return _handle_dropdown_type_to_search(event->text());
}

void AnnexSheetNavigator::sheet_key_released(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Up)
        pane_._check_and_expand_rows();
}

void AnnexSheetNavigator::sheet_mouse_released(QMouseEvent* event)
{
    if (event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier)) {
        last_clicked_cell_.reset();
        return;
    }
    const QModelIndex current = view().currentIndex();
    if (open_editor_ || !current.isValid()) {
        if (!current.isValid())
            last_clicked_cell_.reset();
        return;
    }
    const QModelIndex under = view().indexAt(event->position().toPoint());
    if (!under.isValid() || under != current)
        return;
    const SheetCellRef cell{current.row(), current.column()};
    auto open = [this, cell](bool select_all) {
        pane_.later([this, cell, select_all] {
            view().setFocus();
            if (open_editor_)
                commit_open_editor();
            if (!view().open_editor(pane_.table_model()->index(cell.row, cell.column)))
                return;
            if (QLineEdit* line = open_editor_line(); line && select_all) {
                line->setFocus();
                line->selectAll();
            }
        });
    };
    if (sheet_model_.is_numeric_dropdown_column(cell.column)) {
        last_clicked_cell_.reset();
        open(true);
    } else if (last_clicked_cell_ != cell) {
        last_clicked_cell_ = cell;
        schedule_focus_restore();
    } else {
        last_clicked_cell_.reset();
        open(false);
    }
}

void AnnexSheetNavigator::sheet_context_menu(const QPoint& viewport_point, const QPoint& global_point)
{
    pane_.show_row_menu(viewport_point, global_point);
}

}  // namespace merovan
