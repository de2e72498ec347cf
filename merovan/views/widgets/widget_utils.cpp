#include "merovan/views/widgets/widget_utils.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>

#include <algorithm>

#include "merovan/utils/theme/theme_style.h"
#include "merovan/views/widgets/theme_manager.h"

namespace merovan {

namespace {

class ClickFilter : public QObject {
public:
    ClickFilter(QWidget* widget, std::function<void()> fn, bool on_press)
        : QObject(widget), fn_(std::move(fn)), type_(on_press ? QEvent::MouseButtonPress : QEvent::MouseButtonRelease)
    {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == type_) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            auto* widget = static_cast<QWidget*>(watched);
            if (mouse->button() == Qt::LeftButton && widget->rect().contains(mouse->position().toPoint()) && fn_) {
                // A copy: the handler may destroy the widget, and this filter with it.
                auto fn = fn_;
                fn();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> fn_;
    QEvent::Type type_;
};

}  // namespace

void WidgetUtils::wrap_label(QLabel* label, int width)
{
    if (!label)
        return;
    label->setWordWrap(true);
    const QFontMetrics metrics(label->font());
    int natural = 0;
    for (const QString& line : label->text().split(QLatin1Char('\n')))
        natural = std::max(natural, metrics.horizontalAdvance(line));
    const int fixed = std::max(1, std::min(width, natural + 2));
    label->setFixedWidth(fixed);
    // Layouts that place the label by its size hint would otherwise cut off its last lines.
    label->setMinimumHeight(label->heightForWidth(fixed));
}

void WidgetUtils::on_left_click(QWidget* widget, std::function<void()> fn, bool on_press)
{
    if (widget)
        new ClickFilter(widget, std::move(fn), on_press);
}

QString WidgetUtils::style_color(const QString& style)
{
    const ThemeColors colors = ThemeManager::current_colors();
    const auto parsed = ThemeStyle::parse(style.toStdString());
    const std::string name = parsed && !parsed->color().empty() ? parsed->color() : std::string("primary");
    return colors.get(name).value_or(colors.primary).name(QColor::HexRgb);
}

}  // namespace merovan
