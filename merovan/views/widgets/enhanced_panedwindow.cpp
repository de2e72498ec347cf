#include "merovan/views/widgets/enhanced_panedwindow.h"

#include <QEvent>

#include "merovan/views/widgets/theme_manager.h"

namespace merovan {

EnhancedPanedwindow::EnhancedPanedwindow(Qt::Orientation orientation, QWidget* master, Options options)
    : QSplitter(orientation, master),
      base_style(options.base_style),
      hover_style(options.hover_style),
      sashwidth(options.sashwidth),
      sashpad(options.sashpad),
      relief(options.relief),
      enable_sash_hover(options.enable_sash_hover)
{
    setObjectName(QStringLiteral("enhanced_panedwindow"));
    setHandleWidth(sashwidth + 2 * sashpad);
    setChildrenCollapsible(false);
    configure_sash_styles();
}

EnhancedPanedwindow::~EnhancedPanedwindow() = default;

void EnhancedPanedwindow::configure_sash_styles()
{
    const auto colors = ThemeManager::colors(ThemeManager::current_theme());
    base_color_.clear();
    hover_color_.clear();
    if (colors) {
        if (colors->border.isValid())
            base_color_ = colors->border.name(QColor::HexRgb);
        hover_color_ = colors->secondary.isValid() ? colors->secondary.name(QColor::HexRgb) : base_color_;
    }
    setHandleWidth(sashwidth + 2 * sashpad);
    _apply_sash_style();
}

void EnhancedPanedwindow::_apply_sash_style()
{
    const QString color = current_sash_color();
    // A flat sash: a plain band, with the pad as margin around it.
    QString sheet =
        QStringLiteral("QSplitter#enhanced_panedwindow::handle { border: none; margin: %1px; ").arg(sashpad);
    if (!color.isEmpty())
        sheet += QStringLiteral("background-color: %1; ").arg(color);
    sheet += QStringLiteral("}");
    setStyleSheet(sheet);
}

QSplitterHandle* EnhancedPanedwindow::createHandle()
{
    QSplitterHandle* handle = QSplitter::createHandle();
    handle->installEventFilter(this);
    // The cursor shows only while the sash is hovered (set by the filter).
    handle->setCursor(Qt::ArrowCursor);
    return handle;
}

void EnhancedPanedwindow::_set_hovering(bool hovering)
{
    if (hovering == _hovering_sash)
        return;
    _hovering_sash = hovering;
    for (int i = 1; i < count(); ++i)
        if (QSplitterHandle* h = handle(i))
            h->setCursor(hovering ? (orientation() == Qt::Horizontal ? Qt::SizeHorCursor : Qt::SizeVerCursor)
                                  : Qt::ArrowCursor);
    _apply_sash_style();
}

bool EnhancedPanedwindow::eventFilter(QObject* watched, QEvent* event)
{
    if (enable_sash_hover && qobject_cast<QSplitterHandle*>(watched)) {
        if (event->type() == QEvent::Enter || event->type() == QEvent::HoverEnter)
            _set_hovering(true);
        else if (event->type() == QEvent::Leave || event->type() == QEvent::HoverLeave)
            _set_hovering(false);
    }
    return QSplitter::eventFilter(watched, event);
}

}  // namespace merovan
