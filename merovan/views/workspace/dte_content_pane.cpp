#include "merovan/views/workspace/dte_content_pane.h"

#include <QGridLayout>
#include <QMouseEvent>

#include "merovan/views/widgets/platform_keyboard_manager.h"
#include "merovan/views/workspace/pdf_view.h"

namespace merovan {

DteContentPane::DteContentPane(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("dte_content_pane"));
    // The pane adds nothing around its panels: they take its whole cell.
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    text_panel_dte_ = new QPlainTextEdit(this);
    text_panel_dte_->setObjectName(QStringLiteral("text_panel_dte"));
    text_panel_dte_->setReadOnly(true);
    text_panel_dte_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text_panel_dte_->setContextMenuPolicy(Qt::NoContextMenu);
    text_panel_dte_->viewport()->installEventFilter(this);
    text_panel_dte_->hide();
    grid->addWidget(text_panel_dte_, 0, 0);
    update_visibility();
}

void DteContentPane::set_json_text(const QString& text)
{
    text_panel_dte_->setPlainText(text);
}

void DteContentPane::clear_json()
{
    text_panel_dte_->clear();
}

void DteContentPane::set_json_visible(bool visible)
{
    text_panel_dte_->setVisible(visible);
    update_visibility();
}

void DteContentPane::create_frame_parent_pdf()
{
    if (frame_parent_pdf_)
        return;
    frame_parent_pdf_ = new QFrame(this);
    frame_parent_pdf_->setObjectName(QStringLiteral("frame_parent_pdf"));
    auto* grid = new QGridLayout(frame_parent_pdf_);
    grid->setContentsMargins(0, 0, 0, 0);
    static_cast<QGridLayout*>(layout())->addWidget(frame_parent_pdf_, 0, 0);
    update_visibility();
}

void DteContentPane::set_pdf_frame_visible(bool visible)
{
    if (!frame_parent_pdf_)
        return;
    frame_parent_pdf_->setVisible(visible);
    update_visibility();
}

PdfView* DteContentPane::prepare_pdf_viewer()
{
    if (!frame_parent_pdf_)
        return nullptr;
    if (pdf_viewer_) {
        set_pdf_frame_visible(true);
        pdf_viewer_->clear_pdf_view();
    } else {
        pdf_viewer_ = new PdfView(frame_parent_pdf_);
        set_pdf_frame_visible(true);
    }
    return pdf_viewer_;
}

void DteContentPane::clear_pdf()
{
    if (pdf_viewer_)
        pdf_viewer_->clear_pdf_view();
}

void DteContentPane::hide_pdf()
{
    clear_pdf();
    set_pdf_frame_visible(false);
}

void DteContentPane::update_visibility()
{
    // A hidden pane leaves its cells to the detailed table and the dashboard.
    setVisible(!text_panel_dte_->isHidden() || (frame_parent_pdf_ && !frame_parent_pdf_->isHidden()));
}

bool DteContentPane::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == text_panel_dte_->viewport() && event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (PlatformKeyboardManager::is_context_menu_event(*mouse)) {
            emit copy_menu_requested(mouse->globalPosition().toPoint());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace merovan
