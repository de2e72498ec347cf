#pragma once

#include <QString>

class QEvent;
class QKeyEvent;
class QMouseEvent;
class QObject;
class QPoint;
class QWidget;

namespace merovan {

// What the annex grid and its cell editors ask of their owner: the
// keyboard and mouse behaviour of the sheet lives there.
class SheetEditorHost {
public:
    virtual ~SheetEditorHost() = default;

    // --- The grid ------------------------------------------------------------------
    // A key pressed on the grid; true when the host dealt with it.
    virtual bool sheet_key_pressed(QKeyEvent* event) = 0;
    virtual void sheet_key_released(QKeyEvent* event) = 0;
    // The left button released over the cells.
    virtual void sheet_mouse_released(QMouseEvent* event) = 0;
    // The row menu at a point of the viewport.
    virtual void sheet_context_menu(const QPoint& viewport_point, const QPoint& global_point) = 0;

    // --- The cell editor -----------------------------------------------------------
    // The text an editor opens with.
    virtual QString begin_edit_text(int row, int column) = 0;
    // The editor is open with its text: bindings, selection.
    virtual void editor_opened(QWidget* editor, int row, int column) = 0;
    virtual void editor_closed(QWidget* editor) = 0;
    // An event of the editor or of one of its parts (text field, list); true: consumed.
    virtual bool editor_event(QWidget* editor, QObject* watched, QEvent* event) = 0;
};

}  // namespace merovan
