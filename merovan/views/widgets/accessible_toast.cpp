/*
 * Shows a small frameless message window that fades in, closes itself after a while and pauses
 * that countdown while the pointer is over it. show_toast() builds the contents, fixes the size,
 * places the window and starts both the fade and the countdown. One single-shot timer carries the
 * countdown; the event filter stops it on entering and restarts it after leaving. Closing deletes
 * the object, so the delayed callbacks check a guarded pointer first.
 */
#include "merovan/views/widgets/accessible_toast.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "merovan/session.h"
#include "merovan/utils/platform/cross_platform_sound_manager.h"
#include "merovan/utils/platform/platform_config_manager.h"
#include "merovan/views/widgets/theme_manager.h"
#include "merovan/views/widgets/widget_utils.h"

Q_LOGGING_CATEGORY(lcToast, "accessible_toast")

namespace merovan {

// Leaving out the icon picks one by style, while passing an empty string shows none. The default
// is taken from bootstyle, so that member must be declared before icon.
AccessibleToast::AccessibleToast(QWidget* parent, Session& session_ref, QString title_text, QString message_text,
                                 QString style, int duration_ms, std::optional<QString> icon_text)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      parent_window(parent),
      session(session_ref),
      title(std::move(title_text)),
      message(std::move(message_text)),
      bootstyle(style.isEmpty() ? QStringLiteral("info") : std::move(style)),
      duration(duration_ms),
      icon(icon_text ? *icon_text : default_icon(bootstyle))
{
    setObjectName(QStringLiteral("accessible_toast"));
    setAttribute(Qt::WA_DeleteOnClose);
    // A toast informs; the keyboard stays where the user works.
    setAttribute(Qt::WA_ShowWithoutActivating);
    _timer = new QTimer(this);
    _timer->setSingleShot(true);
    connect(_timer, &QTimer::timeout, this, &AccessibleToast::hide_toast);
    hide();
}

AccessibleToast::~AccessibleToast() = default;

QString AccessibleToast::default_icon(const QString& style)
{
    if (style == QLatin1String("success"))
        return QStringLiteral("\u2705");
    if (style == QLatin1String("danger"))
        return QStringLiteral("\u274C");
    if (style == QLatin1String("warning"))
        return QStringLiteral("\u26A0\uFE0F");
    // Any other style, "info" included, gets the light bulb.
    return QStringLiteral("\U0001F4A1");
}

bool AccessibleToast::parent_usable(const QWidget* parent)
{
    // A window one pixel wide or high has not been laid out yet. One whose origin has a negative
    // coordinate, as on a monitor left of the primary one, is also refused, and the toast is
    // placed by the screen.
    if (!parent || !parent->isVisible() || parent->width() <= 1 || parent->height() <= 1)
        return false;
    const QPoint origin = parent->mapToGlobal(QPoint(0, 0));
    return origin.x() >= 0 && origin.y() >= 0;
}

QPoint AccessibleToast::top_right_position(QSize toast, const std::optional<QRect>& parent, const QRect& screen)
{
    const int w = toast.width();
    const int h = toast.height();
    if (parent) {
        // A parent at x 100 and 1200 wide with a toast of 400 gives 100 + 1200 - 400 - 20 = 880,
        // kept within 0 and 1500 on a screen of 1920. The inner max() stops the upper limit from
        // falling below the lower one, which std::clamp does not allow, when the toast is wider
        // than the screen.
        const int x = std::clamp(parent->x() + parent->width() - w - 20, screen.x(),
                                 std::max(screen.x(), screen.x() + screen.width() - w - 20));
        const int y =
            std::clamp(parent->y() + 20, screen.y(), std::max(screen.y(), screen.y() + screen.height() - h - 40));
        return {x, y};
    }
    // Without a usable parent the same toast lands at 1920 - 400 - 50 = 1470, 80 below the top.
    return {screen.x() + std::max(0, screen.width() - w - 50), screen.y() + 80};
}

QRect AccessibleToast::_screen() const
{
    QScreen* screen = parent_window ? parent_window->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect(0, 0, 1920, 1080);
}

void AccessibleToast::_build()
{
    // A widget holds one layout at a time, so the old one must go before a new one is installed
    // when the toast is shown again.
    delete layout();
    // Direct children only: each deletes its own descendants, and a recursive list would delete
    // those twice. The timer is no widget and survives.
    qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
    FontManager& fonts = session.font_manager();
    const QString color = WidgetUtils::style_color(bootstyle);
    const ThemeColors theme = ThemeManager::current_colors();

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("toast_frame"));
    frame->setStyleSheet(QStringLiteral("QFrame#toast_frame { border: 3px solid %1; background-color: %2; }")
                             .arg(color, theme.bg.name(QColor::HexRgb)));
    outer->addWidget(frame);
    content_ = frame;

    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(20, 20, 20, 20);
    row->setSpacing(15);
    if (!icon.isEmpty()) {
        auto* icon_label = new QLabel(icon, frame);
        icon_label->setObjectName(QStringLiteral("toast_icon"));
        icon_label->setFont(fonts.get_font("xxlarge"));
        row->addWidget(icon_label, 0, Qt::AlignTop);
    }
    auto* column = new QVBoxLayout();
    column->setSpacing(5);
    row->addLayout(column, 1);

    auto* header = new QHBoxLayout();
    header->setSpacing(10);
    auto* title_label = new QLabel(title, frame);
    title_label->setObjectName(QStringLiteral("toast_title"));
    title_label->setFont(fonts.get_font("large", "bold"));
    title_label->setStyleSheet(QStringLiteral("color: %1;").arg(color));
    header->addWidget(title_label, 1);
    close_mark_ = new QLabel(QStringLiteral("\u2716"), frame);
    close_mark_->setObjectName(QStringLiteral("toast_close"));
    close_mark_->setCursor(Qt::PointingHandCursor);
    ThemeManager::apply_style(close_mark_, "secondary");
    WidgetUtils::on_left_click(close_mark_, [this] { hide_toast(); });
    header->addWidget(close_mark_, 0, Qt::AlignTop);
    column->addLayout(header);

    auto* message_label = new QLabel(message, frame);
    message_label->setObjectName(QStringLiteral("toast_message"));
    message_label->setFont(fonts.get_font("medium"));
    message_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    WidgetUtils::wrap_label(message_label, 380);
    column->addWidget(message_label);
}

void AccessibleToast::_place(QSize size)
{
    std::optional<QRect> parent_rect;
    if (parent_usable(parent_window))
        parent_rect = QRect(parent_window->mapToGlobal(QPoint(0, 0)), parent_window->size());
    move(top_right_position(size, parent_rect, _screen()));
}

void AccessibleToast::show_toast()
{
    _build();
    CrossPlatformSoundManager* sounds = play_sound ? &CrossPlatformSoundManager::instance() : nullptr;
    // Only "success" has its own sound; warnings and errors share the "info" one.
    if (sounds)
        sounds->play_system_sound_async(bootstyle == QLatin1String("success") ? "success" : "info");

    adjustSize();
    const QSize requested = sizeHint().expandedTo(minimumSizeHint());
    setFixedSize(requested);
    _place(requested);
    // Transparent before it is shown, so the window is not seen before it has its final place.
    setWindowOpacity(0.0);
    QWidget::show();
    raise();

    QPointer<AccessibleToast> self(this);
    // Placed again once the event loop has run, when the size after showing is known. The fade
    // waits one more turn, so it starts after that move.
    QTimer::singleShot(0, this, [self, requested] {
        if (!self)
            return;
        self->_place(self->size().expandedTo(requested));
        QTimer::singleShot(0, self, [self] {
            if (self)
                self->_fade_in(1);
        });
    });
    if (PlatformConfigManager::is_macos()) {
        QTimer::singleShot(0, this, [self] {
            if (self)
                self->raise();
        });
        QTimer::singleShot(1000, this, [self] {
            if (self)
                self->setWindowFlag(Qt::WindowStaysOnTopHint, false);
        });
    }

    // The pointer can enter a label directly, so the nested parts are watched as well as the toast
    // itself. _build() must have run, since it creates them.
    for (QWidget* part : findChildren<QWidget*>())
        part->installEventFilter(this);
    installEventFilter(this);
    // A duration of zero or less leaves the toast open until it is closed by hand.
    if (duration > 0)
        _start_countdown();
}

void AccessibleToast::hide_toast()
{
    _timer->stop();
    close();
}

bool AccessibleToast::countdown_pending() const
{
    return _timer->isActive();
}

void AccessibleToast::_fade_in(int step)
{
    // Step n shows n / FADE_STEPS of the full opacity, each step scheduling the next.
    setWindowOpacity(std::min(MAX_OPACITY, MAX_OPACITY * step / FADE_STEPS));
    if (step >= FADE_STEPS) {
        setWindowOpacity(MAX_OPACITY);
        return;
    }
    QPointer<AccessibleToast> self(this);
    QTimer::singleShot(FADE_STEP_MS, this, [self, step] {
        if (self)
            self->_fade_in(step + 1);
    });
}

void AccessibleToast::_start_countdown()
{
    // Starting one replaces any pending one.
    _timer->start(duration);
}

void AccessibleToast::_on_enter()
{
    _timer->stop();
}

void AccessibleToast::_on_leave()
{
    QPointer<AccessibleToast> self(this);
    // Leaving one part for another inside the toast also sends a Leave event. The short wait lets
    // the pointer settle, and the countdown resumes only if it is really outside.
    QTimer::singleShot(LEAVE_CHECK_MS, this, [self] {
        if (self && !self->_pointer_over_toast() && self->duration > 0)
            self->_start_countdown();
    });
}

bool AccessibleToast::_pointer_over_toast() const
{
    // Climbs from the widget under the pointer through its parents. Over another program's window
    // widgetAt() gives null and the answer is false.
    for (QWidget* w = QApplication::widgetAt(QCursor::pos()); w; w = w->parentWidget())
        if (w == this)
            return true;
    return false;
}

bool AccessibleToast::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Enter)
        _on_enter();
    else if (event->type() == QEvent::Leave)
        _on_leave();
    // The events are only observed; the parts still receive them.
    return QWidget::eventFilter(watched, event);
}

}  // namespace merovan
