#include "merovan/views/business/oauth_sign_in_button.h"

#include <QDir>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "merovan/views/widgets/lanczos_resampler.h"

namespace merovan {

OAuthButtonStyle OAuthSignInButton::style_for(const QString& provider, const QString& theme_style)
{
    const bool dark = theme_style == QLatin1String("dark");
    if (provider == QLatin1String("Microsoft"))
        return dark ? OAuthButtonStyle{QColor("#2F2F2F"), QColor("#FFFFFF"), QColor("#8C8C8C"), "microsoft_logo.png"}
                    : OAuthButtonStyle{QColor("#FFFFFF"), QColor("#5E5E5E"), QColor("#8C8C8C"), "microsoft_logo.png"};
    if (provider == QLatin1String("Yahoo"))
        return dark ? OAuthButtonStyle{QColor("#7E1FFF"), QColor("#FFFFFF"), QColor("#FFFFFF"), "yahoo_logo.png"}
                    : OAuthButtonStyle{QColor("#7E1FFF"), QColor("#232A31"), QColor("#7E1FFF"), "yahoo_logo.png"};
    return dark ? OAuthButtonStyle{QColor("#131314"), QColor("#E3E3E3"), QColor("#8E918F"), "google_logo.png"}
                : OAuthButtonStyle{QColor("#FFFFFF"), QColor("#1F1F1F"), QColor("#747775"), "google_logo.png"};
}

OAuthSignInButton::OAuthSignInButton(const QString& provider, const QString& text, const QString& theme_style,
                                     const QString& images_path, QWidget* parent)
    : QWidget(parent), provider_(provider), text_(text), style_(style_for(provider, theme_style))
{
    setObjectName(QStringLiteral("canvas_btn_oauth2"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    const QImage logo(QDir(images_path).filePath(style_.logo_file));
    if (!logo.isNull())
        logo_ = LanczosResampler::scaled(logo, logo.size().scaled(30, 30, Qt::KeepAspectRatio));
}

QSize OAuthSignInButton::sizeHint() const
{
    const int text_width = fontMetrics().horizontalAdvance(text_);
    return {std::max(220, text_width + 2 * 50), std::max(34, fontMetrics().height() + 14)};
}

void OAuthSignInButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(1, 1, width() - 2, height() - 2), 5, 5);
    painter.fillPath(shape, style_.background);
    painter.setPen(QPen(style_.outline, 1));
    painter.drawPath(shape);
    painter.setPen(style_.text);
    painter.drawText(rect(), Qt::AlignCenter, text_);
    if (!logo_.isNull())
        painter.drawImage(QPoint(10, (height() - logo_.height()) / 2), logo_);
}

void OAuthSignInButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && on_click)
        on_click();
    QWidget::mouseReleaseEvent(event);
}

}  // namespace merovan
