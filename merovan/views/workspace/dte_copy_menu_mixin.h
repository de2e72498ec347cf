#pragma once

#include <QWidget>
#include <QPlainTextEdit>
#include <QMenu>
#include <QPoint>

#include <optional>
#include <string_view>

#include "merovan/utils/base/json_utils.h"


namespace merovan {

class TranslationsModel;

// The DTE copy menu: the whole text of a text panel, or one piece of the DTE
// (generation code, control number, identification, issuer, receiver, the
// stored status), for the workspace and the content window. It keeps
// nothing between calls (each menu holds its own copy of the DTE), so the
// windows call it and do not inherit it.
class DteCopyMenuMixin {
public:
    DteCopyMenuMixin() = delete;

    // A menu over a copy of the DTE taken now (later changes of the shown
    // DTE do not reach it). Entries: "Copiar DTE Completo" (when asked) and a
    // separator, generation code, control number, a separator,
    // "Identificación", "Emisor", "Receptor", status.
    static QMenu* _build_dte_copy_menu(QWidget* parent, const TranslationsModel& translation_model, const Json* dte,
                                       QPlainTextEdit* text_widget, bool include_whole_text = true);
    // Selects all of the widget's text (the selection stays visible) and puts it on the clipboard.
    static void _copy_text_widget_all(QPlainTextEdit* text_widget);
    // Puts the field's text on the clipboard and answers true; a field
    // without text leaves the clipboard as it was and answers false.
    static bool _copy_dte_field_to_clipboard(Json& dte, std::string_view field);
    // At the pointer's screen position when given, else just under the
    // anchor (its left and bottom edges), else not at all.
    static void _post_menu(QMenu* menu, std::optional<QPoint> global_position, QWidget* anchor);
};

}  // namespace merovan
