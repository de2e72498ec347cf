#pragma once

#include <QFrame>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "merovan/utils/base/json_utils.h"

class QGridLayout;
class QGroupBox;
class QLabel;
class QTreeWidget;
class QTreeWidgetItem;

namespace merovan {

class FontManager;
class Session;
class TranslationsModel;

using DteTypeSelectionOnChange = std::function<void(const Json& selection)>;

struct DteTypeSelectionActionButton {
    QString text;
    std::function<void()> command;
    QString bootstyle;  // empty: "secondary"
};

struct DteTypeSelectionFrameOptions {
    QString bootstyle = QStringLiteral("primary");
    std::optional<Json> default_selection;  // nothing: every DTE type selected
    std::optional<QStringList> item_codes;  // nothing: the keys of the defaults
    DteTypeSelectionOnChange on_change;
    bool allow_clear_all = true;
    std::optional<std::vector<DteTypeSelectionActionButton>> action_buttons;  // replace the default buttons
};

// A titled checklist of DTE types: code, name, selected or not, with "select
// all" and "clear all" buttons and an information box. It edits a
// DteTypeSelection (type code -> 1 or 0). UI thread only.
class DteTypeSelectionFrame : public QFrame {
    Q_OBJECT
public:
    static constexpr const char* MARK_UNCHECKED = "\U0001F532";  // 🔲
    static constexpr const char* MARK_CHECKED = "\u2705";        // ✅

    using OnChange = DteTypeSelectionOnChange;
    using ActionButton = DteTypeSelectionActionButton;
    using Options = DteTypeSelectionFrameOptions;

    DteTypeSelectionFrame(QWidget* parent, Session& session, std::shared_ptr<TranslationsModel> translations,
                          QString title, QString info_text, Options options = {});
    ~DteTypeSelectionFrame() override;

    // The defaults overlaid with the selection (values read as whole numbers); redraws; reports nothing.
    void load_selection(const std::optional<Json>& selection);
    // Flips one code, redraws its row and reports the selection.
    void toggle_item(const QString& code);
    // Sets every listed code, redraws and reports once.
    void set_all(bool selected);
    // Every listed code to 1 or 0 (a code not set counts as 0).
    Json get_selection() const;

    Session& session;
    std::shared_ptr<TranslationsModel> translation_model;
    QString title;
    QString info_text;
    QString bootstyle;
    Json default_selection;
    QStringList item_codes;
    OnChange on_change;
    bool allow_clear_all;
    Json current_selection;
    QString selected_translation;
    QString not_selected_translation;

    QPointer<QTreeWidget> treeview;
    QPointer<QLabel> info_label;
    QPointer<QGroupBox> info_frame;

    // The row of a code, or nothing.
    QTreeWidgetItem* row_of(const QString& code) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _build_tree(QGridLayout* grid);
    void _build_info_frame(QGridLayout* grid, FontManager& fonts);
    void _build_buttons(QGridLayout* grid, std::optional<std::vector<ActionButton>>& action_buttons);
    void _refresh_rows();
    void _draw_row(const QString& code);
    void _notify();
    static int as_flag(const Json& value, int fallback);
};

}  // namespace merovan
