#include "merovan/views/widgets/onboarding_ui_mixin.h"

#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <set>

#include "merovan/models/catalogue/translations_model.h"
#include "merovan/session.h"
#include "merovan/utils/base/path_hiding_formatter.h"
#include "merovan/views/widgets/theme_manager.h"
#include "merovan/views/widgets/accessible_toast.h"
#include "merovan/views/widgets/widget_utils.h"

Q_LOGGING_CATEGORY(lcOnboardingUi, "onboarding_ui_mixin")

namespace merovan {

namespace {

// Keeps a placeholder at the centre of its parent as the parent changes size.
class CentreOnParent : public QObject {
public:
    CentreOnParent(QWidget* frame) : QObject(frame), frame_(frame)
    {
        frame->parentWidget()->installEventFilter(this);
        centre();
    }
    void centre()
    {
        if (!frame_ || !frame_->parentWidget())
            return;
        frame_->adjustSize();
        const QSize parent = frame_->parentWidget()->size();
        frame_->move((parent.width() - frame_->width()) / 2, (parent.height() - frame_->height()) / 2);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show)
            centre();
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QWidget> frame_;
};

// The help card: a borderless window under its trigger that closes when the
// user clicks elsewhere. A click on the trigger only closes it: that click
// must not reach the trigger and open the card again.
class PopoverCard : public QFrame {
public:
    PopoverCard(QWidget* trigger) : QFrame(trigger, Qt::Popup | Qt::FramelessWindowHint), trigger_(trigger)
    {
        setAttribute(Qt::WA_DeleteOnClose);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        if (!rect().contains(event->position().toPoint())) {
            if (trigger_ && QRect(trigger_->mapToGlobal(QPoint(0, 0)), trigger_->size())
                                .contains(event->globalPosition().toPoint()))
                setAttribute(Qt::WA_NoMouseReplay);
            close();
            return;
        }
        QFrame::mousePressEvent(event);
    }

private:
    QPointer<QWidget> trigger_;
};

}  // namespace

OnboardingUIMixin::OnboardingUIMixin(Session& session, std::shared_ptr<TranslationsModel> translations,
                                     WidgetSource view_widget, WidgetSource root_widget)
    : session_(session),
      translations_(std::move(translations)),
      view_widget_(std::move(view_widget)),
      root_widget_(std::move(root_widget))
{
}

OnboardingUIMixin::~OnboardingUIMixin() = default;

OnboardingController* OnboardingUIMixin::get_onboarding_controller() const
{
    std::set<const QObject*> seen;
    for (const QObject* node = root_widget(); node && seen.insert(node).second; node = node->parent()) {
        if (const auto* host = dynamic_cast<const OnboardingControllerHost*>(node))
            if (OnboardingController* controller = host->current_onboarding_controller())
                return controller;
    }
    return nullptr;
}

// --- empty state -------------------------------------------------------------

void OnboardingUIMixin::show_empty_state(QWidget* parent, QWidget* widget, std::string_view message_key,
                                         std::optional<std::string_view> title_key,
                                         const std::optional<TextFormatUtils::NamedValues>& format_args)
{
    if (!parent || !widget)
        return;
    empty_state_frames_ready_ = true;
    if (auto it = empty_state_frames_.find(widget); it != empty_state_frames_.end() && it->second.frame)
        return;

    QWidget* holder = widget->parentWidget();
    const bool in_layout = holder && holder->layout() && holder->layout()->indexOf(widget) >= 0;
    widget->hide();

    FontManager& fonts = session_.font_manager();
    auto* frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("empty_state"));
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(30, 30, 30, 30);
    column->setSpacing(0);

    auto* icon = new QLabel(QStringLiteral("\U0001F4C2"), frame);
    icon->setObjectName(QStringLiteral("empty_state_icon"));
    icon->setFont(fonts.get_font("xxlarge"));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addSpacing(8);
    if (title_key) {
        auto* title = new QLabel(translations_->text(*title_key, "No documents"), frame);
        title->setObjectName(QStringLiteral("empty_state_title"));
        title->setFont(fonts.get_font("large", "bold"));
        title->setAlignment(Qt::AlignCenter);
        column->addWidget(title, 0, Qt::AlignHCenter);
        column->addSpacing(4);
    }
    std::string text = translations_->get_translation(message_key, {}, "No items to display.");
    if (format_args)
        text = TextFormatUtils::try_format(text, *format_args).value_or(text);
    auto* message = new QLabel(QString::fromStdString(text), frame);
    message->setObjectName(QStringLiteral("empty_state_message"));
    message->setFont(fonts.get_font("medium"));
    message->setAlignment(Qt::AlignCenter);
    WidgetUtils::wrap_label(message, 440);
    column->addWidget(message, 0, Qt::AlignHCenter);

    new CentreOnParent(frame);
    frame->show();
    frame->raise();
    empty_state_frames_[widget] = EmptyState{frame, in_layout ? QStringLiteral("layout") : QString()};
}

void OnboardingUIMixin::hide_empty_state(QWidget* widget)
{
    if (!empty_state_frames_ready_ || !widget)
        return;
    auto it = empty_state_frames_.find(widget);
    if (it != empty_state_frames_.end()) {
        if (it->second.frame)
            delete it->second.frame.data();
        empty_state_frames_.erase(it);
    }
    // A layout keeps the widget's cell while it is hidden: showing it puts it back there.
    widget->show();
}

QFrame* OnboardingUIMixin::empty_state_frame(QWidget* widget) const
{
    auto it = empty_state_frames_.find(widget);
    return it == empty_state_frames_.end() ? nullptr : it->second.frame.data();
}

// --- help card ---------------------------------------------------------------

void OnboardingUIMixin::attach_help_popover(QWidget* trigger, std::string message_key, std::string title_key)
{
    if (!trigger)
        return;
    trigger->setCursor(Qt::PointingHandCursor);
    QPointer<QWidget> guard(trigger);
    std::weak_ptr<int> alive = alive_;
    WidgetUtils::on_left_click(
        trigger,
        [this, alive, guard, message_key = std::move(message_key), title_key = std::move(title_key)] {
            if (guard && !alive.expired())
                _open_popover(guard, message_key, title_key);
        },
        true);
}

QWidget* OnboardingUIMixin::popover_of(QWidget* trigger) const
{
    auto it = popovers_.find(trigger);
    return it == popovers_.end() ? nullptr : it->second.data();
}

void OnboardingUIMixin::_open_popover(QWidget* trigger, const std::string& message_key, const std::string& title_key)
{
    if (!trigger)
        return;
    if (popover_of(trigger)) {
        _close_popover(trigger);
        return;
    }
    FontManager& fonts = session_.font_manager();
    auto* card = new PopoverCard(trigger);
    card->setObjectName(QStringLiteral("help_popover"));
    auto* outer = new QVBoxLayout(card);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = new QFrame(card);
    frame->setObjectName(QStringLiteral("help_popover_frame"));
    frame->setStyleSheet(QStringLiteral("QFrame#help_popover_frame { border: 2px solid %1; }")
                             .arg(WidgetUtils::style_color(QStringLiteral("info"))));
    outer->addWidget(frame);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(8);
    auto* header = new QHBoxLayout();
    header->setSpacing(8);
    auto* title = new QLabel(translations_->text(title_key, "Help"), frame);
    title->setObjectName(QStringLiteral("help_popover_title"));
    title->setFont(fonts.get_font("medium", "bold"));
    title->setStyleSheet(QStringLiteral("color: %1;").arg(WidgetUtils::style_color(QStringLiteral("info"))));
    header->addWidget(title, 1);
    auto* close_mark = new QLabel(QStringLiteral("\u2716"), frame);
    close_mark->setObjectName(QStringLiteral("help_popover_close"));
    close_mark->setFont(fonts.get_font("normal", "bold"));
    close_mark->setCursor(Qt::PointingHandCursor);
    ThemeManager::apply_style(close_mark, "secondary");
    QPointer<QWidget> guard(trigger);
    std::weak_ptr<int> alive = alive_;
    WidgetUtils::on_left_click(close_mark, [this, alive, guard] {
        if (guard && !alive.expired())
            _close_popover(guard);
    });
    header->addWidget(close_mark, 0, Qt::AlignTop);
    column->addLayout(header);
    auto* message = new QLabel(translations_->text(message_key, "No information available."), frame);
    message->setObjectName(QStringLiteral("help_popover_message"));
    message->setFont(fonts.get_font("normal"));
    message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    WidgetUtils::wrap_label(message, 340);
    column->addWidget(message);

    popovers_[trigger] = card;
    QObject::connect(card, &QObject::destroyed, trigger, [this, alive, guard] {
        if (guard && !alive.expired())
            popovers_.erase(guard.data());
    });

    card->adjustSize();
    const QPoint below = trigger->mapToGlobal(QPoint(0, trigger->height() + 4));
    QScreen* screen = trigger->screen() ? trigger->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->geometry() : QRect(0, 0, 1920, 1080);
    const int left = std::min(below.x(), area.x() + area.width() - card->width() - 10);
    const int top = std::min(below.y(), area.y() + area.height() - card->height() - 10);
    card->move(left, top);
    card->show();
    card->setFocus();
}

void OnboardingUIMixin::_close_popover(QWidget* trigger)
{
    auto it = popovers_.find(trigger);
    if (it == popovers_.end())
        return;
    QPointer<QWidget> card = it->second;
    popovers_.erase(it);
    if (card)
        card->close();
}

// --- toast -------------------------------------------------------------------

QWidget* OnboardingUIMixin::toast_parent() const
{
    QWidget* view = view_widget();
    QWidget* root = root_widget();
    if (view) {
        for (QObject* child : view->children()) {
            auto* window = qobject_cast<QWidget*>(child);
            if (window && window->isWindow() && !qobject_cast<AccessibleToast*>(window) &&
                window->windowType() != Qt::Popup && window->isVisible() && window->width() > 1 && window->height() > 1)
                return window;
        }
        if (view->isWindow() && view->isVisible())
            return view;
    }
    if (root && root->isVisible())
        return root;
    return view ? view : root;
}

AccessibleToast* OnboardingUIMixin::show_accessible_toast(const QString& title, const QString& message,
                                                          const QString& style, int duration,
                                                          const std::optional<QString>& icon)
{
    try {
        auto* toast = new AccessibleToast(toast_parent(), session_, title, message, style, duration, icon);
        toast->show_toast();
        return toast;
    } catch (const std::exception& e) {
        qCWarning(lcOnboardingUi).noquote()
            << QString::fromStdString(PathHidingFormatter::with_trace("Failed to display AccessibleToast", e));
    }
    return nullptr;
}

void OnboardingUIMixin::show_accessible_toast(const AccessibleToastRequest& toast)
{
    // The controller has written the button names into the message; the toast draws no buttons.
    show_accessible_toast(QString::fromStdString(toast.title), QString::fromStdString(toast.message),
                          QString::fromStdString(toast.style));
}

}  // namespace merovan
