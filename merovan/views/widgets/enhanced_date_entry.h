#pragma once

#include <QDate>
#include <QFrame>
#include <QPointer>
#include <QString>

#include <optional>

class QLineEdit;
class QPushButton;

namespace merovan {

class CustomCalendarPopup;
class Session;

struct EnhancedDateEntryOptions {
    QString dateformat = QStringLiteral("%d/%m/%Y");  // %d, %m, %Y and literal characters
    int firstweekday = 6;                             // 0 = Monday .. 6 = Sunday
    QString bootstyle;                                // empty: "primary"
    std::optional<QDate> startdate;                   // written into the entry at once
    int width = 0;                                    // entry width in characters; 0: the toolkit's
};

// A date field: a text entry and a button that opens the calendar in the
// field's language. While the calendar is open the button stays disabled, so
// a field has at most one calendar; a chosen date is written in the field's
// format, the entry takes the focus and date_entry_selected() is emitted.
// UI thread only.
class EnhancedDateEntry : public QFrame {
    Q_OBJECT
public:
    using Options = EnhancedDateEntryOptions;

    EnhancedDateEntry(QWidget* master, QString language = QStringLiteral("es"), QString popup_title = {},
                      Options options = {}, Session* session = nullptr);
    ~EnhancedDateEntry() override;

    void set_date(const QDate& date);
    // The entry's date in the format, or nothing.
    std::optional<QDate> get_date() const;
    // The button's action: opens the calendar on the entry's date (today when empty).
    void open_calendar();
    // The open calendar, or nothing.
    CustomCalendarPopup* popup() const { return popup_; }

    QPointer<QLineEdit> entry;
    QPointer<QPushButton> button;
    QString dateformat;
    int firstweekday;
    QString bootstyle;
    QString language;
    QString popup_title;

signals:
    void date_entry_selected();

private:
    Session* session_ = nullptr;
    QPointer<CustomCalendarPopup> popup_;
};

}  // namespace merovan
