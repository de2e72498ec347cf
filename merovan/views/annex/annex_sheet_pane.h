#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "merovan/models/annex/sheet_model.h"
#include "merovan/utils/base/json_utils.h"
#include "merovan/utils/base/text_lookup.h"
#include "merovan/views/widgets/window_post.h"

class QModelIndex;
class QPoint;
class QUndoStack;

namespace merovan {

class AnnexSheetNavigator;
class AnnexSheetView;
class SheetItemDelegate;
class SheetTableModel;

// The annex editor's grid: the table over the annex's SheetModel with its
// cell editors, the rows (applied, added, removed, appended when the last
// row is reached), the edit pass after every edit, paste and undo, the
// clipboard, the undo steps and the row menu. The keys and clicks of the
// grid and its editors go to its navigator. UI thread only.
class AnnexSheetPane : public QWidget {
    Q_OBJECT

public:
    // `open` tells whether the editor's window is still open: deferred work is dropped once it closed.
    AnnexSheetPane(SheetModel& sheet, TextLookup texts, const Json& theme, WindowPost open, QWidget* parent = nullptr);
    ~AnnexSheetPane() override;

    AnnexSheetView* sheet() const { return sheet_; }
    SheetTableModel* table_model() const { return table_model_; }
    QUndoStack* undo_stack() const { return undo_stack_; }
    SheetModel& sheet_model() const { return sheet_model_; }
    AnnexSheetNavigator& navigator() const { return *navigator_; }

    // --- Rows -----------------------------------------------------------------------
    SheetModel::ApplyReport _apply_sheet_data(AnnexRows rows);
    // No headers while a prediction job holds the rows.
    void show_waiting();
    void add_new_row();
    void remove_selected_rows();
    void _check_and_expand_rows(std::optional<int> row = std::nullopt);

    // --- Editing --------------------------------------------------------------------
    // The grid's commit of a typed value: edit hook, undo step with the edit
    // pass, then the move down and the expansion.
    bool commit_cell_edit(int row, int column, const QString& value);
    void validate_edits(SheetEdits& edited, const std::set<SheetCellRef>& replaced_dates = {});
    // The warning that names the rows whose dates became today's.
    void show_invalid_dates(const std::vector<int>& rows);

    // --- The grid's own: clipboard, undo and the row menu ----------------------------
    void copy_selection();
    void cut_selection();
    void paste_from_clipboard();
    // Tab-separated text pasted at the selection: one undo step.
    void paste_text(const QString& tsv);
    void show_row_menu(const QPoint& viewport_point, const QPoint& global_point);

    // --- Selection ------------------------------------------------------------------
    // Selects a cell without it counting as the user's choice (no expansion).
    void select_cell(int row, int column, bool keep_horizontal = false, bool keep_vertical = false);
    std::vector<int> selected_rows() const;
    // Once idle, and only while the window is open.
    void later(std::function<void()> fn);
    bool window_open() const { return open_.window_open(); }

private:
    QString text(std::string_view key) const;
    void apply_grid_theme(const Json& theme);
    void on_current_changed(const QModelIndex& current);
    void push_cell_edits(SheetEdits values, std::set<SheetCellRef> replaced, const QString& label);

    SheetModel& sheet_model_;
    TextLookup texts_;
    WindowPost open_;
    std::unique_ptr<AnnexSheetNavigator> navigator_;
    AnnexSheetView* sheet_ = nullptr;
    SheetTableModel* table_model_ = nullptr;
    SheetItemDelegate* delegate_ = nullptr;
    QUndoStack* undo_stack_ = nullptr;
    bool selecting_ = false;  // a selection made here, not by the user
};

}  // namespace merovan
