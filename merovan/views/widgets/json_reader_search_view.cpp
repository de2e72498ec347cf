#include "merovan/views/widgets/json_reader_search_view.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

#include "merovan/models/catalogue/translations_model.h"
#include "merovan/session.h"
#include "merovan/views/widgets/theme_manager.h"

namespace merovan {

JsonReaderSearchView::JsonReaderSearchView(QWidget* container, Session& session,
                                           std::shared_ptr<TranslationsModel> /*translation_model*/,
                                           KeyCallback on_key_release_cb, KeyCallback on_enter_cb,
                                           CloseCallback on_close_cb)
    : QObject(container),
      container_(container),
      on_key_release_cb_(std::move(on_key_release_cb)),
      on_enter_cb_(std::move(on_enter_cb)),
      on_close_cb_(std::move(on_close_cb))
{
    search_frame = new QFrame(container);
    search_frame->setObjectName(QStringLiteral("search_frame"));
    ThemeManager::apply_style(search_frame, "secondary");
    auto* outer = new QHBoxLayout(search_frame);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* inner = new QFrame(search_frame);
    outer->addWidget(inner);
    auto* row = new QHBoxLayout(inner);
    row->setContentsMargins(10, 5, 10, 5);
    auto* icon = new QLabel(QStringLiteral("\U0001F50D"), inner);
    icon->setContentsMargins(5, 0, 5, 0);
    row->addWidget(icon);
    search_dialog_entry = new QLineEdit(inner);
    search_dialog_entry->setObjectName(QStringLiteral("search_dialog_entry"));
    search_dialog_entry->setFont(session.font_manager().get_body_font());
    search_dialog_entry->setMinimumWidth(search_dialog_entry->fontMetrics().averageCharWidth() * 40);
    search_dialog_entry->installEventFilter(this);
    row->addWidget(search_dialog_entry, 1);
    close_button = new QToolButton(inner);
    close_button->setObjectName(QStringLiteral("search_close"));
    close_button->setText(QStringLiteral("\u2716"));
    close_button->setAutoRaise(true);
    close_button->setCursor(Qt::PointingHandCursor);
    ThemeManager::apply_style(close_button, "danger-link");
    connect(close_button, &QToolButton::clicked, this, &JsonReaderSearchView::hide);
    row->addWidget(close_button);
    search_frame->hide();
}

JsonReaderSearchView::~JsonReaderSearchView() = default;

QGridLayout* JsonReaderSearchView::container_grid() const
{
    return container_ ? qobject_cast<QGridLayout*>(container_->layout()) : nullptr;
}

void JsonReaderSearchView::show()
{
    if (!search_frame)
        return;
    if (!shown_) {
        if (QGridLayout* grid = container_grid()) {
            grid->addWidget(search_frame, placement.row, placement.column, placement.row_span, placement.column_span);
            search_frame->setContentsMargins(5, 0, 5, 5);
        }
        search_frame->show();
        shown_ = true;
    }
    search_dialog_entry->setFocus(Qt::ShortcutFocusReason);
    search_dialog_entry->selectAll();
}

void JsonReaderSearchView::detach()
{
    if (!shown_ || !search_frame)
        return;
    if (QGridLayout* grid = container_grid())
        grid->removeWidget(search_frame);
    search_frame->hide();
    shown_ = false;
}

void JsonReaderSearchView::hide()
{
    if (!shown_)
        return;
    detach();
    search_dialog_entry->clear();
    if (on_close_cb_)
        on_close_cb_();
}

QString JsonReaderSearchView::get_query() const
{
    return search_dialog_entry ? search_dialog_entry->text().trimmed().toLower() : QString();
}

bool JsonReaderSearchView::may_change_query(int key)
{
    switch (key) {
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Alt:
        case Qt::Key_Meta:
        case Qt::Key_Escape:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return false;
        default:
            return true;
    }
}

bool JsonReaderSearchView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == search_dialog_entry) {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Escape) {
                hide();
                return true;
            }
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                if (on_enter_cb_)
                    on_enter_cb_(key);
                return true;
            }
        } else if (event->type() == QEvent::KeyRelease) {
            if (on_key_release_cb_)
                on_key_release_cb_(static_cast<QKeyEvent*>(event));
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace merovan
