#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QTimer;

namespace merovan {

class Session;

// A large, readable notification at the top right corner of the window it
// belongs to: icon, title, message and a close mark. It plays a system sound,
// fades in, and hides itself after `duration` ms; while the pointer rests on
// it the countdown pauses, and leaving it starts the full duration again.
// UI thread only.
class AccessibleToast : public QWidget {
    Q_OBJECT
public:
    static constexpr int DEFAULT_DURATION_MS = 6000;
    static constexpr int FADE_STEPS = 6;
    static constexpr int FADE_STEP_MS = 16;
    static constexpr double MAX_OPACITY = 0.97;
    static constexpr int LEAVE_CHECK_MS = 20;

    // A duration of 0 keeps the toast until it is closed. Without an icon
    // the style's own is shown; an empty icon shows none. Created hidden.
    AccessibleToast(QWidget* parent, Session& session, QString title, QString message,
                    QString bootstyle = QStringLiteral("info"), int duration = DEFAULT_DURATION_MS,
                    std::optional<QString> icon = std::nullopt);
    ~AccessibleToast() override;

    // Builds the content, places and shows the toast, starts the countdown.
    void show_toast();
    // Cancels the countdown and destroys the toast.
    void hide_toast();

    QPointer<QWidget> parent_window;
    Session& session;
    QString title;
    QString message;
    QString bootstyle;
    int duration;
    QString icon;
    // The theme layer's plain toasts are silent.
    bool play_sound = true;

    bool countdown_pending() const;
    QLabel* close_mark() const { return close_mark_; }

    // "✅" for "success", "❌" for "danger", "⚠️" for "warning", "💡" otherwise.
    static QString default_icon(const QString& style);
    // Exists, is shown, is more than 1 px wide and high, and lies at or right of and below the screen's origin.
    static bool parent_usable(const QWidget* parent);
    // Where a toast of this size goes: beside the top right corner of a usable
    // parent (its frame on the screen), else near the screen's top right.
    static QPoint top_right_position(QSize toast, const std::optional<QRect>& usable_parent, const QRect& screen);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _build();
    void _place(QSize size);
    void _fade_in(int step);
    void _start_countdown();
    void _on_enter();
    void _on_leave();
    bool _pointer_over_toast() const;
    QRect _screen() const;

    QTimer* _timer = nullptr;
    QWidget* content_ = nullptr;
    QLabel* close_mark_ = nullptr;
};

}  // namespace merovan
