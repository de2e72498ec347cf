#include "merovan/views/business/mailbox_rule_pane.h"

#include <QDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "merovan/models/catalogue/translations_model.h"
#include "merovan/session.h"
#include "merovan/views/widgets/theme_manager.h"
#include "merovan/views/widgets/widget_text.h"

namespace merovan {

using widget_text::q;

namespace {

QString mark(bool active)
{
    return QString::fromUtf8(active ? "\u2705 " : "\U0001F532 ");
}

}  // namespace

MailboxRulePane::MailboxRulePane(Session& session, std::shared_ptr<TranslationsModel> catalogue, QWidget* parent)
    : QFrame(parent), catalogue_(std::move(catalogue))
{
    FontManager& fonts = session.font_manager();
    setObjectName(QStringLiteral("mailboxes_rule_form"));
    hide();
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(5, 5, 5, 5);
    auto* header = new QWidget(this);
    auto* header_line = new QHBoxLayout(header);
    header_line->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(_text("mailboxes_selection"), header);
    title->setFont(fonts.get_title_font());
    header_line->addWidget(title, 1);
    button_refresh_mailboxes_ = new QPushButton(QStringLiteral("\U0001F504 ") + _text("refresh"), header);
    button_refresh_mailboxes_->setObjectName(QStringLiteral("button_refresh_mailboxes"));
    ThemeManager::apply_style(button_refresh_mailboxes_, "info");
    QObject::connect(button_refresh_mailboxes_, &QPushButton::clicked, this, [this] { emit refresh_requested(); });
    header_line->addWidget(button_refresh_mailboxes_);
    grid->addWidget(header, 0, 0, 1, 2);

    treeview_mailboxes_ = new QTreeWidget(this);
    treeview_mailboxes_->setObjectName(QStringLiteral("treeview_mailboxes"));
    treeview_mailboxes_->setColumnCount(2);
    treeview_mailboxes_->setHeaderLabels({_text("mailbox"), _text("status")});
    treeview_mailboxes_->setRootIsDecorated(false);
    treeview_mailboxes_->setFont(fonts.get_body_font());
    treeview_mailboxes_->header()->setDefaultAlignment(Qt::AlignCenter);
    treeview_mailboxes_->header()->setSectionsClickable(true);
    treeview_mailboxes_->header()->setStretchLastSection(true);
    treeview_mailboxes_->setColumnWidth(0, 360);
    QObject::connect(treeview_mailboxes_->header(), &QHeaderView::sectionClicked, this,
                     [this](int column) { sort_by(column); });
    QObject::connect(treeview_mailboxes_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        emit mailbox_clicked(item->data(0, Qt::UserRole).toString());
    });
    grid->addWidget(treeview_mailboxes_, 1, 0, 1, 2);
    grid->setRowStretch(1, 3);

    auto* summary = new QGroupBox(_text("selection_summary"), this);
    auto* summary_box = new QVBoxLayout(summary);
    text_mailboxes_summary_ = new QPlainTextEdit(summary);
    text_mailboxes_summary_->setObjectName(QStringLiteral("text_mailboxes_summary"));
    text_mailboxes_summary_->setReadOnly(true);
    text_mailboxes_summary_->setFont(fonts.get_body_font());
    text_mailboxes_summary_->setFixedHeight(text_mailboxes_summary_->fontMetrics().lineSpacing() * 5 + 12);
    summary_box->addWidget(text_mailboxes_summary_);
    grid->addWidget(summary, 2, 0, 1, 2);
    grid->setRowStretch(2, 1);
    auto* select_all = new QPushButton(_text("select_all"), this);
    select_all->setObjectName(QStringLiteral("button_select_all_mailboxes"));
    ThemeManager::apply_style(select_all, "success");
    QObject::connect(select_all, &QPushButton::clicked, this, [this] { emit select_all_requested(); });
    auto* clear_all = new QPushButton(_text("clear_all"), this);
    clear_all->setObjectName(QStringLiteral("button_clear_all_mailboxes"));
    ThemeManager::apply_style(clear_all, "danger");
    QObject::connect(clear_all, &QPushButton::clicked, this, [this] { emit clear_all_requested(); });
    grid->addWidget(select_all, 3, 0, Qt::AlignLeft);
    grid->addWidget(clear_all, 3, 1, Qt::AlignLeft);
}

QString MailboxRulePane::_text(std::string_view key) const
{
    return catalogue_->text(key);
}

void MailboxRulePane::clear_rows()
{
    treeview_mailboxes_->clear();
}

void MailboxRulePane::show_rows(const std::vector<MailboxRuleRow>& rows)
{
    treeview_mailboxes_->clear();
    const QString selected_text = _text("selected_option");
    for (const MailboxRuleRow& row : rows) {
        auto* item = new QTreeWidgetItem(treeview_mailboxes_);
        item->setText(0, mark(row.active) + q(row.shown));
        item->setText(1, row.active ? selected_text : QStringLiteral("No ") + selected_text);
        item->setData(0, Qt::UserRole, q(row.key));
    }
    if (mailbox_sort_column_ >= 0) {
        const bool reverse = mailbox_sort_reverse_;
        const int column = mailbox_sort_column_;
        mailbox_sort_column_ = -1;
        sort_by(column);
        if (mailbox_sort_reverse_ != reverse)
            sort_by(column);
    }
}

void MailboxRulePane::sort_by(int column)
{
    if (column == mailbox_sort_column_) {
        mailbox_sort_reverse_ = !mailbox_sort_reverse_;
    } else {
        mailbox_sort_column_ = column;
        mailbox_sort_reverse_ = false;
    }
    auto key_of = [column](const QTreeWidgetItem* item) {
        if (column == 1)
            return item->text(1);
        // The mailbox's name without its mark.
        const QString text = item->text(0);
        const int blank = text.indexOf(QLatin1Char(' '));
        return (blank < 0 ? text : text.mid(blank + 1)).trimmed();
    };
    std::vector<QTreeWidgetItem*> items;
    while (treeview_mailboxes_->topLevelItemCount() > 0)
        items.push_back(treeview_mailboxes_->takeTopLevelItem(0));
    std::stable_sort(items.begin(), items.end(), [&](const QTreeWidgetItem* a, const QTreeWidgetItem* b) {
        const int order = QString::compare(key_of(a), key_of(b), Qt::CaseSensitive);
        return mailbox_sort_reverse_ ? order > 0 : order < 0;
    });
    for (QTreeWidgetItem* item : items)
        treeview_mailboxes_->addTopLevelItem(item);
    const QString arrow = mailbox_sort_reverse_ ? QStringLiteral(" \u25BC") : QStringLiteral(" \u25B2");
    treeview_mailboxes_->setHeaderLabels({_text("mailbox") + (column == 0 ? arrow : QString()),
                                          _text("status") + (column == 1 ? arrow : QString())});
}

void MailboxRulePane::show_row_state(const QString& key, bool active)
{
    const QString selected_text = _text("selected_option");
    for (int i = 0; i < treeview_mailboxes_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = treeview_mailboxes_->topLevelItem(i);
        if (item->data(0, Qt::UserRole).toString() != key)
            continue;
        const QString text = item->text(0);
        const int blank = text.indexOf(QLatin1Char(' '));
        const QString name = blank < 0 ? text : text.mid(blank + 1);
        item->setText(0, mark(active) + name);
        item->setText(1, active ? selected_text : QStringLiteral("No ") + selected_text);
    }
}

void MailboxRulePane::set_summary(const QString& text)
{
    text_mailboxes_summary_->setPlainText(text);
}

void MailboxRulePane::set_refresh_enabled(bool enabled)
{
    button_refresh_mailboxes_->setEnabled(enabled);
}

void MailboxRulePane::show_loading_window(const QString& title, const QString& text)
{
    loading_window_ = new QDialog(window());
    loading_window_->setObjectName(QStringLiteral("loading_window"));
    loading_window_->setWindowTitle(title);
    loading_window_->setModal(true);
    loading_window_->setAttribute(Qt::WA_DeleteOnClose);
    auto* box = new QVBoxLayout(loading_window_);
    auto* label = new QLabel(text, loading_window_);
    label->setTextFormat(Qt::PlainText);
    box->addWidget(label, 0, Qt::AlignCenter);
    loading_window_->resize(300, 100);
    loading_window_->show();
    loading_window_->raise();
}

void MailboxRulePane::close_loading_window()
{
    if (loading_window_)
        loading_window_->close();
}

}  // namespace merovan
