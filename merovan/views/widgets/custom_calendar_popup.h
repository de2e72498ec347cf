#pragma once

#include <QDate>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "merovan/views/widgets/base_geometry_mixin.h"

class QComboBox;
class QGridLayout;
class QPushButton;
class QVBoxLayout;

namespace merovan {

class Session;

// The calendar of a date entry: a window of its own under (or above) the
// entry, in Spanish or English, with month arrows, a month box, a writable
// year box, a fixed grid of six weeks and a "today" button. Choosing a date
// closes it; so do Escape, its close box, and the destruction of the entry
// or of the entry's window (without a choice). UI thread only.
class CustomCalendarPopup : public QWidget {
    Q_OBJECT
public:
    struct LanguageTexts {
        QStringList months;       // January first
        QStringList day_abbrevs;  // Monday first
        QString today_label;
    };
    // "es" or "en"; anything else reads as "es".
    static const LanguageTexts& texts(const QString& language);

    // first_weekday: 0 = Monday .. 6 = Sunday.
    CustomCalendarPopup(QWidget* master_widget, const QDate& current_date, const QString& title = {},
                        const QString& language = QStringLiteral("es"),
                        const QString& bootstyle = QStringLiteral("primary"), int first_weekday = 6,
                        Session* session = nullptr);
    ~CustomCalendarPopup() override;

    // The 42 dates shown for a month: whole weeks from first_weekday covering it.
    static std::array<QDate, 42> month_grid(int year, int month, int first_weekday);
    // The day abbreviations rotated so that first_weekday comes first.
    static QStringList rotated_days(const QStringList& monday_first, int first_weekday);
    // Left at the master's left edge, 2 px below it, or 2 px above it when
    // the calendar would pass the bottom of the screen.
    static QPoint popup_position(const QRect& master_on_screen, QSize popup, const QRect& screen);

    // Moves by months; refused (false) when the year leaves min_year..max_year.
    bool step_month(int delta);
    // The year box's check on Return or loss of focus.
    void commit_year_text();
    // Chooses a date and closes.
    void choose(const QDate& date);

    // The grid buttons, row by row; and the button of a date, or nothing.
    const std::vector<QPushButton*>& day_buttons() const { return day_buttons_; }
    QPushButton* button_of(const QDate& date) const;
    QDate target_date() const;
    int shown_month() const;  // 1..12

    QPointer<QWidget> master_widget;
    std::optional<QDate> selected_date;
    QDate display_date;
    int focus_day;
    QString language;
    LanguageTexts lang_data;
    QString bootstyle;
    int firstweekday;
    int min_year;
    int max_year;
    int last_valid_year;
    QStringList header_days;

    QPointer<QComboBox> month_cb;
    QPointer<QComboBox> year_cb;
    QPointer<QPushButton> prev_button;
    QPointer<QPushButton> next_button;
    QPointer<QPushButton> today_button;
    QPointer<QWidget> grid_frame;

    // Called once, when the calendar closes: the chosen date, or nothing.
    std::function<void(std::optional<QDate> date)> on_finished;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void _build();
    void _build_header(QVBoxLayout* outer);
    void _build_day_names(QVBoxLayout* outer);
    void _build_footer(QVBoxLayout* outer);
    void _draw_grid(bool initial_focus);
    void _position();
    void _set_year(int year);
    void _finish();

    std::vector<QPushButton*> day_buttons_;
    std::vector<QDate> day_dates_;
    QGridLayout* days_grid_ = nullptr;
    bool finished_ = false;

    // Its size and place (and the window icon).
    BaseGeometryMixin geometry_;
};

}  // namespace merovan
