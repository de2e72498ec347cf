#include "merovan/views/workspace/period_tree_pane.h"

#include <QAction>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "merovan/models/catalogue/translations_model.h"
#include "merovan/models/dte/dte_category.h"
#include "merovan/models/workspace/dte_period_folders.h"
#include "merovan/views/widgets/message_box_utils.h"
#include "merovan/views/widgets/platform_keyboard_manager.h"
#include "merovan/views/widgets/theme_manager.h"

namespace merovan {

namespace {

QString qs(const std::string& s)
{
    return QString::fromStdString(s);
}

}  // namespace

PeriodTreePane::PeriodTreePane(QWidget* parent, std::vector<std::pair<std::string, QString>> categories,
                               std::shared_ptr<TranslationsModel> translations)
    : QTreeWidget(parent), categories_(std::move(categories)), translations_(std::move(translations))
{
    setObjectName(QStringLiteral("treeview_path"));
    setHeaderHidden(true);
    setColumnCount(1);
    // The business node starts at the left edge and each level adds 20
    // pixels, as the column's sizing reckons (a decorated root would move
    // every text one level right, and the widest cut).
    setRootIsDecorated(false);
    setIndentation(20);
    setSelectionMode(QAbstractItemView::SingleSelection);
    viewport()->installEventFilter(this);
    connect(this, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (currentItem() && currentItem()->isSelected())
            emit node_chosen();
    });
}

QString PeriodTreePane::text(const char* key) const
{
    return translations_->text(key);
}

QStringList PeriodTreePane::node_values(const QTreeWidgetItem* node)
{
    return node ? node->data(0, VALUES_ROLE).toStringList() : QStringList();
}

bool PeriodTreePane::is_summary_node(const QTreeWidgetItem* node)
{
    const QString kind = node_values(node).value(0);
    return kind == QLatin1String(SUMMARY_MONTH_KEY) || kind == QLatin1String(SUMMARY_YEAR_KEY);
}

void PeriodTreePane::ensure_root_nodes(const QString& display_business_id)
{
    if (topLevelItemCount() != 0)
        return;
    root_node_ = new QTreeWidgetItem(this, QStringList{display_business_id});
    dtes_node_ = new QTreeWidgetItem(root_node_, QStringList{QStringLiteral("DTE")});
    root_node_->setExpanded(true);
    dtes_node_->setExpanded(true);
}

QTreeWidgetItem* PeriodTreePane::add_years(const std::vector<std::pair<std::string, std::vector<std::string>>>& years)
{
    QTreeWidgetItem* last_year = nullptr;
    for (const auto& [y, files] : years) {
        auto* year_item = new QTreeWidgetItem(dtes_node_, QStringList{qs(y)});
        year_item->setData(0, VALUES_ROLE, QStringList{qs(y)});
        for (const std::string& file : files) {
            auto* period = new QTreeWidgetItem(year_item, QStringList{qs(file)});
            period->setData(0, VALUES_ROLE, QStringList{qs(file)});
            insert_category_nodes(period, qs(file));
        }
        ensure_year_summary_node(year_item, qs(y));
        last_year = year_item;
    }
    return last_year;
}

void PeriodTreePane::insert_category_nodes(QTreeWidgetItem* period_node, const QString& file_name)
{
    for (const auto& [key, label] : categories_) {
        auto* node = new QTreeWidgetItem(period_node, QStringList{label});
        node->setData(0, VALUES_ROLE, QStringList{qs(key), file_name});
    }
    auto* summary = new QTreeWidgetItem(period_node, QStringList{text("summary")});
    summary->setData(0, VALUES_ROLE, QStringList{QString::fromLatin1(SUMMARY_MONTH_KEY), file_name});
}

bool PeriodTreePane::ensure_year_summary_node(QTreeWidgetItem* year_item, const QString& y)
{
    for (int i = 0; i < year_item->childCount(); ++i)
        if (node_values(year_item->child(i)).value(0) == QLatin1String(SUMMARY_YEAR_KEY))
            return false;
    auto* summary = new QTreeWidgetItem(year_item, QStringList{text("summary")});
    summary->setData(0, VALUES_ROLE, QStringList{QString::fromLatin1(SUMMARY_YEAR_KEY), y});
    return true;
}

bool PeriodTreePane::has_month_nodes(QTreeWidgetItem* year_item) const
{
    for (int i = 0; i < year_item->childCount(); ++i)
        if (node_values(year_item->child(i)).value(0) != QLatin1String(SUMMARY_YEAR_KEY))
            return true;
    return false;
}

QTreeWidgetItem* PeriodTreePane::year_node(const QString& y) const
{
    if (!dtes_node_)
        return nullptr;
    for (int i = 0; i < dtes_node_->childCount(); ++i)
        if (dtes_node_->child(i)->text(0) == y)
            return dtes_node_->child(i);
    return nullptr;
}

QTreeWidgetItem* PeriodTreePane::period_node(const QString& y, const QString& file_name) const
{
    QTreeWidgetItem* year_item = year_node(y);
    if (!year_item)
        return nullptr;
    for (int i = 0; i < year_item->childCount(); ++i)
        if (year_item->child(i)->text(0) == file_name)
            return year_item->child(i);
    return nullptr;
}

bool PeriodTreePane::has_period(const std::string& y, const std::string& m) const
{
    if (!root_node_ || !dtes_node_)
        return false;
    return period_node(qs(y), qs(DtePeriodFolders::period_file_name(y, m))) != nullptr;
}

bool PeriodTreePane::add_period(const std::string& y, const std::string& m)
{
    if (!dtes_node_)
        return false;
    const QString file = qs(DtePeriodFolders::period_file_name(y, m));
    bool appended = false;
    // New nodes take the place the loading gives them: years and periods in
    // name order, the year's dashboard after its periods.
    QTreeWidgetItem* year_item = year_node(qs(y));
    if (!year_item) {
        int at = 0;
        while (at < dtes_node_->childCount() && dtes_node_->child(at)->text(0) < qs(y))
            ++at;
        year_item = new QTreeWidgetItem(QStringList{qs(y)});
        year_item->setData(0, VALUES_ROLE, QStringList{qs(y)});
        dtes_node_->insertChild(at, year_item);
        appended = true;
    }
    if (!period_node(qs(y), file)) {
        int at = 0;
        while (at < year_item->childCount() &&
               node_values(year_item->child(at)).value(0) != QLatin1String(SUMMARY_YEAR_KEY) &&
               year_item->child(at)->text(0) < file)
            ++at;
        auto* period = new QTreeWidgetItem(QStringList{file});
        period->setData(0, VALUES_ROLE, QStringList{file});
        year_item->insertChild(at, period);
        insert_category_nodes(period, file);
        appended = true;
    }
    return ensure_year_summary_node(year_item, qs(y)) || appended;
}

std::vector<QTreeWidgetItem*> PeriodTreePane::open_first_period(QTreeWidgetItem* year_item)
{
    std::vector<QTreeWidgetItem*> out;
    if (!year_item)
        return out;
    year_item->setExpanded(true);
    if (year_item->childCount() == 0)
        return out;
    QTreeWidgetItem* first = year_item->child(0);
    if (is_summary_node(first))
        return out;  // a year without period stores
    first->setExpanded(true);
    for (int i = 0; i < first->childCount(); ++i)
        if (!is_summary_node(first->child(i)))
            out.push_back(first->child(i));
    return out;
}

QTreeWidgetItem* PeriodTreePane::open_period(const std::string& y, const std::string& m)
{
    if (root_node_)
        root_node_->setExpanded(true);
    if (dtes_node_)
        dtes_node_->setExpanded(true);
    QTreeWidgetItem* year_item = year_node(qs(y));
    QTreeWidgetItem* month_item = period_node(qs(y), qs(DtePeriodFolders::period_file_name(y, m)));
    if (!year_item || !month_item)
        return nullptr;
    year_item->setExpanded(true);
    month_item->setExpanded(true);
    return month_item;
}

void PeriodTreePane::select_node(QTreeWidgetItem* node)
{
    if (!node)
        return;
    const QSignalBlocker blocker(this);
    setCurrentItem(node);
    node->setSelected(true);
    setFocus(Qt::OtherFocusReason);
}

void PeriodTreePane::remove_node(QTreeWidgetItem* node)
{
    // Removing the node that has the focus (or holds it) would hand the focus
    // to a neighbour and choose that node, showing its table or dashboard in
    // the middle of a delete: the tree is left without a chosen node instead.
    bool held = false;
    for (const QTreeWidgetItem* at = currentItem(); at && !held; at = at->parent())
        held = at == node;
    const QSignalBlocker quiet(this);
    delete node;
    if (held) {
        selectionModel()->clear();
        setCurrentItem(nullptr);
    }
}

void PeriodTreePane::remove_emptied_year(QTreeWidgetItem* year_item)
{
    for (int i = year_item->childCount() - 1; i >= 0; --i)
        if (node_values(year_item->child(i)).value(0) == QLatin1String(SUMMARY_YEAR_KEY))
            remove_node(year_item->child(i));
    if (year_item->childCount() == 0)
        remove_node(year_item);
}

PeriodTreePane::Choice PeriodTreePane::chosen() const
{
    Choice out;
    QTreeWidgetItem* node = currentItem();
    const QStringList values = node_values(node);
    if (values.isEmpty() || (values.size() == 1 && node->parent() == dtes_node_))
        return out;  // business, folder or year node
    const QString kind = values.value(0);
    if (kind == QLatin1String(SUMMARY_MONTH_KEY)) {
        out.kind = Choice::Kind::MonthSummary;
        out.period_file = values.value(1).toStdString();
    } else if (kind == QLatin1String(SUMMARY_YEAR_KEY)) {
        out.kind = Choice::Kind::YearSummary;
        out.year = values.value(1).toStdString();
    } else if (values.size() == 2) {
        out.kind = Choice::Kind::Category;
        out.category = values.value(0).toStdString();
        out.period_file = values.value(1).toStdString();
    } else {
        out.kind = Choice::Kind::Period;
        out.period_file = values.value(0).toStdString();
    }
    return out;
}

std::optional<std::string> PeriodTreePane::focused_category() const
{
    const QStringList values = node_values(currentItem());
    if (values.size() == 2 && DteCategory::is_table(values.value(0).toStdString()))
        return values.value(0).toStdString();
    return std::nullopt;
}

void PeriodTreePane::show_period_menu(const QPoint& global_position)
{
    QTreeWidgetItem* node = currentItem();
    if (!node || !node->parent() || node->parent()->parent() != dtes_node_)
        return;  // only a period node has a menu
    const std::string file = node->text(0).toStdString();
    const std::string y = node->parent()->text(0).toStdString();
    auto* menu = new QMenu(window());
    menu->setObjectName(QStringLiteral("period_menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* remove = menu->addAction(QStringLiteral("\U0001F5D1") + text("delete_period"));
    remove->setObjectName(QStringLiteral("delete_period"));
    connect(remove, &QAction::triggered, this, [this, y, file] { emit delete_period_requested(y, file); });
    menu->popup(global_position);
}

bool PeriodTreePane::confirm_period_delete(const QString& file_name)
{
    QDialog dialog(window());
    dialog.setObjectName(QStringLiteral("confirm_delete_period"));
    dialog.setWindowTitle(text("delete_dtes_title"));
    dialog.setModal(true);
    dialog.setFixedSize(500, 250);
    auto* layout = new QVBoxLayout(&dialog);
    const QString confirmation = text("delete_dtes");
    QString instruction = text("confirm_delete_period_instruction");
    instruction.replace(QStringLiteral("{file}"), file_name)
        .replace(QStringLiteral("{confirmation_text}"), confirmation);
    auto* label = new QLabel(instruction + QLatin1Char('\n') + text("delete_period_permanent_warning"), &dialog);
    label->setWordWrap(true);
    label->setMaximumWidth(450);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(label);
    auto* entry = new QLineEdit(&dialog);
    entry->setObjectName(QStringLiteral("confirm_entry"));
    entry->setMinimumWidth(entry->fontMetrics().averageCharWidth() * 40);
    layout->addWidget(entry);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* cancel = new QPushButton(text("cancel"), &dialog);
    cancel->setObjectName(QStringLiteral("confirm_cancel"));
    ThemeManager::apply_style(cancel, "secondary");
    auto* confirm = new QPushButton(text("confirm"), &dialog);
    confirm->setObjectName(QStringLiteral("confirm_ok"));
    ThemeManager::apply_style(confirm, "danger");
    confirm->setAutoDefault(false);
    cancel->setAutoDefault(false);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    layout->addLayout(buttons);
    auto try_confirm = [&] {
        if (entry->text().trimmed() == confirmation) {
            dialog.accept();
            return;
        }
        MessageBoxUtils::show_error(QStringLiteral("Error"), text("incorrect_confirmation_text"), &dialog);
        entry->clear();
        entry->setFocus();
    };
    connect(confirm, &QPushButton::clicked, &dialog, try_confirm);
    connect(entry, &QLineEdit::returnPressed, &dialog, try_confirm);
    connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    entry->setFocus();
    return dialog.exec() == QDialog::Accepted;
}

bool PeriodTreePane::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == viewport() && event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (PlatformKeyboardManager::is_context_menu_event(*mouse)) {
            emit context_menu_requested(mouse->globalPosition().toPoint());
            return true;
        }
    }
    return QTreeWidget::eventFilter(watched, event);
}

}  // namespace merovan
