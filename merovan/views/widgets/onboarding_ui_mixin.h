#pragma once

#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "merovan/controllers/app/onboarding_controller.h"
#include "merovan/utils/base/text_format_utils.h"

class QFrame;
class QWidget;

namespace merovan {

class AccessibleToast;
class Session;
class TranslationsModel;

// What the guidance helper looks for on a view's chain of parents: the
// window that carries the signed-in user's onboarding controller.
class OnboardingControllerHost {
public:
    virtual ~OnboardingControllerHost() = default;
    // Nothing while no user's controller is held.
    virtual OnboardingController* current_onboarding_controller() const = 0;
};

// The guidance primitives of a view: the empty-state placeholder that stands
// in for a list while it is empty, the [?] help card, and the accessible
// toast. It also finds the user's onboarding controller, and it is the view
// that the controller shows its hints through. A view owns one and gives it
// its session and catalogue and says which widget it draws into and which
// root window it belongs to; it keeps the view's placeholders and open
// cards. UI thread only.
class OnboardingUIMixin : public OnboardingToastView {
public:
    // The widget the view draws into (its frame or its own window), or the
    // view's root window, as it is at the moment of asking; either may be nothing.
    using WidgetSource = std::function<QWidget*()>;

    OnboardingUIMixin(Session& session, std::shared_ptr<TranslationsModel> translations, WidgetSource view_widget,
                      WidgetSource root_widget);
    ~OnboardingUIMixin() override;
    OnboardingUIMixin(const OnboardingUIMixin&) = delete;
    OnboardingUIMixin& operator=(const OnboardingUIMixin&) = delete;

    // The first controller found from the view's root window up its chain of
    // parents; nothing when none holds one.
    OnboardingController* get_onboarding_controller() const;

    // Hides the widget and centres a placeholder (folder icon, the title when
    // a key is given, the message with its placeholders filled) in the
    // parent. A widget that already has a placeholder stays as it is.
    void show_empty_state(QWidget* parent, QWidget* widget, std::string_view message_key,
                          std::optional<std::string_view> title_key = std::nullopt,
                          const std::optional<TextFormatUtils::NamedValues>& format_args = std::nullopt);
    // Removes the placeholder and shows the widget again where it was.
    void hide_empty_state(QWidget* widget);
    // The widget's placeholder frame, or nothing.
    QFrame* empty_state_frame(QWidget* widget) const;
    bool has_empty_states() const { return empty_state_frames_ready_; }

    // A left click on the trigger opens its help card; a second click closes it.
    void attach_help_popover(QWidget* trigger, std::string message_key, std::string title_key);
    void _open_popover(QWidget* trigger, const std::string& message_key, const std::string& title_key);
    void _close_popover(QWidget* trigger);
    // The trigger's open card, or nothing.
    QWidget* popover_of(QWidget* trigger) const;

    // Builds and shows a toast over the best window of the view (see
    // toast_parent); failures are logged and nothing is shown.
    AccessibleToast* show_accessible_toast(const QString& title, const QString& message,
                                           const QString& style = QStringLiteral("info"), int duration = 6000,
                                           const std::optional<QString>& icon = std::nullopt);
    // The onboarding controller's hints.
    void show_accessible_toast(const AccessibleToastRequest& toast) override;
    // The window a toast of this view belongs to: the first of the view's
    // own child windows that is shown and larger than 1 px, else the view's
    // window when it is one and shown, else the root window when shown, else
    // the view's widget.
    QWidget* toast_parent() const;

private:
    QWidget* view_widget() const { return view_widget_ ? view_widget_() : nullptr; }
    QWidget* root_widget() const { return root_widget_ ? root_widget_() : nullptr; }

    struct EmptyState {
        QPointer<QFrame> frame;
        QString manager;  // "layout" when a layout held the widget, else empty
    };

    Session& session_;
    std::shared_ptr<TranslationsModel> translations_;
    WidgetSource view_widget_;
    WidgetSource root_widget_;
    std::map<QWidget*, EmptyState> empty_state_frames_;
    bool empty_state_frames_ready_ = false;
    std::map<QWidget*, QPointer<QWidget>> popovers_;
    // Lets handlers on widgets that outlive the view notice that it is gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace merovan
