#include "merovan/views/annex/sheet_item_delegate.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QLineEdit>
#include <QStringList>

#include <algorithm>

#include "merovan/models/annex/sheet_model.h"
#include "merovan/views/annex/sheet_editor_host.h"

namespace merovan {

namespace {

constexpr const char* kEditorProperty = "merovan_sheet_editor";
constexpr const char* kOpenedProperty = "merovan_sheet_editor_opened";
constexpr const char* kOwnerProperty = "merovan_sheet_editor_owner";
// Every cell editor, a line edit or a combo box, is known by this name.
constexpr const char* kEditorName = "annex_cell_editor";
constexpr int kVisibleOptions = 12;
constexpr int kMaxListWidth = 640;

// The editor an object belongs to: itself, the combo box of its text
// field, or the combo box whose completer list it is.
QWidget* editor_of(QObject* watched)
{
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget)
        return nullptr;
    if (widget->property(kEditorProperty).isValid())
        return widget;
    if (QObject* owner = widget->property(kOwnerProperty).value<QObject*>())
        return qobject_cast<QWidget*>(owner);
    if (QWidget* parent = widget->parentWidget(); parent && parent->property(kEditorProperty).isValid())
        return parent;
    return nullptr;
}

}  // namespace

SheetItemDelegate::SheetItemDelegate(SheetModel& sheet, SheetEditorHost& host, QObject* parent)
    : QStyledItemDelegate(parent), sheet_(sheet), host_(host)
{
}

QWidget* SheetItemDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const
{
    if (const std::vector<std::string>* options = sheet_.dropdown_options(index.column())) {
        QStringList list;
        list.reserve(static_cast<qsizetype>(options->size()));
        for (const std::string& o : *options)
            list << QString::fromStdString(o);
        auto* combo = new QComboBox(parent);
        combo->setObjectName(QLatin1String(kEditorName));
        combo->setEditable(true);
        combo->setInsertPolicy(QComboBox::NoInsert);
        combo->addItems(list);
        combo->setMaxVisibleItems(kVisibleOptions);
        auto* completer = new QCompleter(list, combo);
        completer->setFilterMode(Qt::MatchContains);
        completer->setCaseSensitivity(Qt::CaseInsensitive);
        completer->setCompletionMode(QCompleter::PopupCompletion);
        completer->setMaxVisibleItems(kVisibleOptions);
        combo->setCompleter(completer);
        combo->setProperty(kEditorProperty, true);
        QAbstractItemView* popup = completer->popup();
        // The lists are as wide as their longest option (within reason), not as the cell.
        int widest = 0;
        for (const QString& o : list)
            widest = std::max(widest, combo->fontMetrics().horizontalAdvance(o));
        const int list_width = std::min(widest + 40, kMaxListWidth);
        popup->setMinimumWidth(list_width);
        combo->view()->setMinimumWidth(list_width);
        popup->setProperty(kOwnerProperty, QVariant::fromValue<QObject*>(combo));
        combo->lineEdit()->installEventFilter(const_cast<SheetItemDelegate*>(this));
        popup->installEventFilter(const_cast<SheetItemDelegate*>(this));
        return combo;
    }
    auto* line = new QLineEdit(parent);
    line->setObjectName(QLatin1String(kEditorName));
    line->setFrame(false);
    line->setProperty(kEditorProperty, true);
    return line;
}

QString SheetItemDelegate::editor_text(const QWidget* editor)
{
    if (const auto* combo = qobject_cast<const QComboBox*>(editor))
        return combo->currentText();
    if (const auto* line = qobject_cast<const QLineEdit*>(editor))
        return line->text();
    return {};
}

void SheetItemDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    // The view calls this again when the cell changes under an open editor
    // (the edit pass on commit): the text typed so far stays.
    if (editor->property(kOpenedProperty).toBool())
        return;
    editor->setProperty(kOpenedProperty, true);
    const QString text = host_.begin_edit_text(index.row(), index.column());
    if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        const int at = combo->findText(text, Qt::MatchExactly);
        combo->setCurrentIndex(at);
        combo->setEditText(text);
    } else if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        line->setText(text);
    }
    host_.editor_opened(editor, index.row(), index.column());
}

void SheetItemDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    model->setData(index, editor_text(editor), Qt::EditRole);
}

void SheetItemDelegate::destroyEditor(QWidget* editor, const QModelIndex& index) const
{
    host_.editor_closed(editor);
    QStyledItemDelegate::destroyEditor(editor, index);
}

bool SheetItemDelegate::eventFilter(QObject* watched, QEvent* event)
{
    QWidget* editor = editor_of(watched);
    if (editor && host_.editor_event(editor, watched, event))
        return true;
    if (editor && watched == editor)
        return QStyledItemDelegate::eventFilter(watched, event);
    return false;
}

}  // namespace merovan
