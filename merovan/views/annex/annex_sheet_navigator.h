#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

#include "merovan/models/annex/sheet_model.h"
#include "merovan/views/annex/sheet_editor_host.h"

class QLineEdit;

namespace merovan {

class AnnexSheetPane;
class AnnexSheetView;

// The keyboard and mouse behaviour of the annex grid and its cell editors:
// Tab, Shift+Tab, Return and the arrows across the shown columns, rows
// appended past the last cell, editors opened by one or two clicks,
// drop-downs cycled and searched without opening their list, and the key
// filters and live formatting of date and identity-number editors. Keeps
// the editor bookkeeping (the open editor, the cell being edited, the last
// clicked cell and the two one-shot flags). Belongs to its sheet pane; UI
// thread only.
class AnnexSheetNavigator : public SheetEditorHost {
public:
    AnnexSheetNavigator(AnnexSheetPane& pane, SheetModel& sheet);

    // The open cell editor and its text field, or nothing.
    QWidget* open_editor() const { return open_editor_; }
    QLineEdit* open_editor_line() const;
    // Commits an open editor as losing the focus would; the commit does not move down.
    void commit_open_editor();
    // Whether the next automatic expansion is to be skipped; clears the flag.
    bool take_skip_next_auto_expansion();

    void _navigate_down_after_edit(int row, int column);
    void _handle_tab_navigation();
    void _handle_shift_tab_navigation();
    bool _handle_down_arrow_navigation();
    bool _handle_up_arrow_navigation();
    bool _handle_left_arrow_navigation();
    bool _handle_right_arrow_navigation();
    void _handle_ctrl_down_arrow();
    bool _handle_dropdown_type_to_search(const QString& typed);
    std::optional<SheetCellRef> _get_active_cell_coords() const;
    bool _is_last_cell(int row, int column) const;
    void _select_and_see_cell(int row, int column);
    void _move_to_next_visible_cell(int row, int column);
    void _append_row_and_focus_first_cell();
    void _restore_sheet_focus();
    bool _focus_open_dropdown_editor(int row, int column);
    void _cycle_dropdown_editor_value(int step);
    bool _is_dropdown_editor_focused() const;

    // SheetEditorHost
    bool sheet_key_pressed(QKeyEvent* event) override;
    void sheet_key_released(QKeyEvent* event) override;
    void sheet_mouse_released(QMouseEvent* event) override;
    void sheet_context_menu(const QPoint& viewport_point, const QPoint& global_point) override;
    QString begin_edit_text(int row, int column) override;
    void editor_opened(QWidget* editor, int row, int column) override;
    void editor_closed(QWidget* editor) override;
    bool editor_event(QWidget* editor, QObject* watched, QEvent* event) override;

private:
    AnnexSheetView& view() const;
    // The next shown column that way (-1 left, +1 right) from a drop-down cell.
    bool step_to_visible_column(int step);
    // Tab, Return, Enter and the arrows without modifiers, in the grid and in
    // its editors alike: whether the key was used, or nothing for another key.
    std::optional<bool> handle_navigation_key(int key);
    void schedule_focus_restore();
    bool restrict_date_keypress(QLineEdit* line, QKeyEvent* key) const;
    void autocomplete_date_editor_value(QLineEdit* line, int digits_before_cursor, int slashes_before);
    bool restrict_dgii_keypress(QLineEdit* line, QKeyEvent* key) const;

    AnnexSheetPane& pane_;
    SheetModel& sheet_model_;

    QPointer<QWidget> open_editor_;
    std::optional<SheetCellRef> editing_cell_;
    std::optional<SheetCellRef> last_clicked_cell_;
    bool skip_next_auto_expansion_ = false;
    bool skip_next_move_down_ = false;
    int pending_digits_ = 0;
    int pending_slashes_ = 0;
};

}  // namespace merovan
