/*
 * Shows one month as 42 day buttons in a separate window and hands the chosen date, or nothing, to
 * on_finished. The constructor builds the widgets, then places and shows the window. The month on
 * view lives in month_cb and the year in last_valid_year; the arrows and both boxes change these
 * and then call _draw_grid, which rebuilds the buttons from them. A choice, Escape or the closing
 * of the entry's window goes through close() to closeEvent and _finish, while plain destruction
 * reaches _finish from the destructor.
 */
#include "merovan/views/widgets/custom_calendar_popup.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "merovan/session.h"
#include "merovan/views/widgets/icon_utils.h"
#include "merovan/views/widgets/theme_manager.h"

namespace merovan {

namespace {

// Every day button carries both properties: the date marks it as a day button for eventFilter, and
// the style is what it goes back to when it loses focus.
const char* DATE_PROPERTY = "calendar_date";
const char* STYLE_PROPERTY = "calendar_style";

}  // namespace

const CustomCalendarPopup::LanguageTexts& CustomCalendarPopup::texts(const QString& language)
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. Month m is at index m - 1.
    static const LanguageTexts es{
        {QStringLiteral("Enero"), QStringLiteral("Febrero"), QStringLiteral("Marzo"), QStringLiteral("Abril"),
         QStringLiteral("Mayo"), QStringLiteral("Junio"), QStringLiteral("Julio"), QStringLiteral("Agosto"),
         QStringLiteral("Septiembre"), QStringLiteral("Octubre"), QStringLiteral("Noviembre"),
         QStringLiteral("Diciembre")},
        {QStringLiteral("Lu"), QStringLiteral("Ma"), QStringLiteral("Mi"), QStringLiteral("Ju"), QStringLiteral("Vi"),
         QStringLiteral("Sa"), QStringLiteral("Do")},
        QStringLiteral("Hoy:")};
    static const LanguageTexts en{
        {QStringLiteral("January"), QStringLiteral("February"), QStringLiteral("March"), QStringLiteral("April"),
         QStringLiteral("May"), QStringLiteral("June"), QStringLiteral("July"), QStringLiteral("August"),
         QStringLiteral("September"), QStringLiteral("October"), QStringLiteral("November"),
         QStringLiteral("December")},
        {QStringLiteral("Mo"), QStringLiteral("Tu"), QStringLiteral("We"), QStringLiteral("Th"), QStringLiteral("Fr"),
         QStringLiteral("Sa"), QStringLiteral("Su")},
        QStringLiteral("Today:")};
    return language == QLatin1String("en") ? en : es;
}

// Six rows suffice for any month: at most 6 leading days plus 31 makes 37 of the 42 cells. The
// rest is filled from the neighbouring months.
std::array<QDate, 42> CustomCalendarPopup::month_grid(int year, int month, int first_weekday)
{
    const QDate first(year, month, 1);
    // Qt counts Monday as 1; the calendar counts it as 0.
    const int offset = ((first.dayOfWeek() - 1) - first_weekday + 7) % 7;
    // With weeks starting on Sunday (6) and a month starting on Wednesday (2), the offset is (2 -
    // 6 + 7) % 7 = 3, so Sunday to Tuesday come from the month before. Adding 7 keeps the
    // remainder from going negative.
    const QDate start = first.addDays(-offset);
    std::array<QDate, 42> dates;
    for (int i = 0; i < 42; ++i)
        dates[static_cast<std::size_t>(i)] = start.addDays(i);
    return dates;
}

// Reads the list as a ring: first_weekday 6 turns Mo..Su into Su, Mo, .. Sa. It must use the same
// first weekday as month_grid, or the headings would stand over the wrong columns.
QStringList CustomCalendarPopup::rotated_days(const QStringList& monday_first, int first_weekday)
{
    QStringList out;
    const int n = static_cast<int>(monday_first.size());
    for (int i = 0; i < n; ++i)
        out << monday_first[(first_weekday + i) % n];
    return out;
}

// For an entry at y 1000 and 30 high, a 300 high calendar would start at 1032 and end at 1332; on
// a 1080 high screen it therefore goes above, at 1000 - 300 - 2 = 698.
QPoint CustomCalendarPopup::popup_position(const QRect& master, QSize popup, const QRect& screen)
{
    int top = master.y() + master.height() + 2;
    if (top + popup.height() > screen.y() + screen.height())
        top = master.y() - popup.height() - 2;
    return {master.x(), top};
}

// The fields are initialised in the order the class declares them, and later ones read earlier
// ones: focus_day needs display_date, and header_days needs lang_data and firstweekday. Keep that
// order when adding fields. An invalid date opens the calendar on today, and the clamp keeps the
// weekday usable as an index.
CustomCalendarPopup::CustomCalendarPopup(QWidget* master, const QDate& current_date, const QString& title,
                                         const QString& lang, const QString& style, int first_weekday, Session* session)
    : QWidget(master, Qt::Window | Qt::WindowStaysOnTopHint),
      master_widget(master),
      display_date(current_date.isValid() ? current_date : QDate::currentDate()),
      focus_day(display_date.day()),
      language(lang == QLatin1String("en") ? lang : QStringLiteral("es")),
      lang_data(texts(language)),
      bootstyle(style.isEmpty() ? QStringLiteral("primary") : style),
      firstweekday(std::clamp(first_weekday, 0, 6)),
      min_year(QDate::currentDate().year() - 100),
      max_year(QDate::currentDate().year() + 100),
      last_valid_year(display_date.year()),
      header_days(rotated_days(lang_data.day_abbrevs, firstweekday)),
      geometry_(session)
{
    setObjectName(QStringLiteral("custom_calendar_popup"));
    // Closing deletes the object, so it must be created with new, and a caller that keeps it
    // should hold a QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);
    // Never fails: a missing icon leaves the default one.
    if (session)
        IconUtils::apply_icon_to_window(this, session->ICON_PHOTO_PATH(), session->ICON_PATH());
    // As a child of the entry, the popup is destroyed with it, but a window can close without
    // being destroyed, so its Close event is watched too.
    if (master && master->window() != master)
        master->window()->installEventFilter(this);
    _build();
    _position();
    show();
    // The second pass can use the real frame size, title bar included, which is known only once
    // the window is shown.
    _position();
    raise();
    activateWindow();
}

// Reports the end when the popup is destroyed without a close event, for instance along with the
// entry. After a normal close it does nothing.
CustomCalendarPopup::~CustomCalendarPopup()
{
    _finish();
}

// The header comes before the grid because _draw_grid reads the month from month_cb, and
// grid_frame and its layout must exist before any day button is added.
void CustomCalendarPopup::_build()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(10, 10, 10, 10);
    outer->setSpacing(0);

    _build_header(outer);
    _build_day_names(outer);
    grid_frame = new QWidget(this);
    grid_frame->setObjectName(QStringLiteral("calendar_grid"));
    grid_frame->setFocusPolicy(Qt::StrongFocus);
    days_grid_ = new QGridLayout(grid_frame);
    days_grid_->setContentsMargins(0, 0, 0, 0);
    days_grid_->setSpacing(2);
    for (int column = 0; column < 7; ++column)
        days_grid_->setColumnStretch(column, 1);
    outer->addWidget(grid_frame, 1);
    _draw_grid(true);

    _build_footer(outer);
}

// Previous month, month, next month, year.
void CustomCalendarPopup::_build_header(QVBoxLayout* outer)
{
    auto* header = new QHBoxLayout();
    header->setSpacing(0);
    prev_button = new QPushButton(QStringLiteral("\u25C0"), this);
    prev_button->setObjectName(QStringLiteral("calendar_prev"));
    ThemeManager::apply_style(prev_button, "secondary-outline");
    prev_button->setStyleSheet(QStringLiteral("padding: 2px 4px;"));
    connect(prev_button, &QPushButton::clicked, this, [this] { step_month(-1); });
    header->addWidget(prev_button);
    header->addSpacing(5);

    month_cb = new QComboBox(this);
    month_cb->setObjectName(QStringLiteral("calendar_month"));
    month_cb->addItems(lang_data.months);
    month_cb->setCurrentIndex(display_date.month() - 1);
    month_cb->setMinimumContentsLength(10);
    ThemeManager::apply_style(month_cb, bootstyle.toStdString());
    // activated fires for the user's choices only, so the setCurrentIndex calls in step_month and
    // _set_year don't cause an extra redraw.
    connect(month_cb, &QComboBox::activated, this, [this] { _draw_grid(false); });
    header->addWidget(month_cb, 1);
    header->addSpacing(5);

    next_button = new QPushButton(QStringLiteral("\u25B6"), this);
    next_button->setObjectName(QStringLiteral("calendar_next"));
    ThemeManager::apply_style(next_button, "secondary-outline");
    next_button->setStyleSheet(QStringLiteral("padding: 2px 4px;"));
    connect(next_button, &QPushButton::clicked, this, [this] { step_month(1); });
    header->addWidget(next_button);
    header->addSpacing(5);

    year_cb = new QComboBox(this);
    year_cb->setObjectName(QStringLiteral("calendar_year"));
    year_cb->setEditable(true);
    // Typed text must not become a new item: the items are consecutive years, and the code
    // converts between index and year by adding or subtracting min_year.
    year_cb->setInsertPolicy(QComboBox::NoInsert);
    for (int year = min_year; year <= max_year; ++year)
        year_cb->addItem(QString::number(year));
    year_cb->setMinimumContentsLength(6);
    year_cb->setMaxVisibleItems(12);
    // Accepts an empty or partial year, so Return is still signalled for it; commit_year_text then
    // does the range check.
    year_cb->lineEdit()->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,4}")), year_cb));
    year_cb->setCurrentText(QString::number(last_valid_year));
    ThemeManager::apply_style(year_cb, bootstyle.toStdString());
    year_cb->lineEdit()->installEventFilter(this);
    connect(year_cb->lineEdit(), &QLineEdit::returnPressed, this, [this] {
        // The year is committed first because that may replace the buttons; only afterwards is the
        // target's button looked up and focused.
        commit_year_text();
        if (!day_buttons_.empty())
            grid_frame->setFocus();
        if (QPushButton* target = button_of(target_date()))
            target->setFocus();
    });
    connect(year_cb, &QComboBox::activated, this, [this](int index) {
        const int year = min_year + index;
        if (year != last_valid_year) {
            last_valid_year = year;
            _draw_grid(false);
        }
    });
    header->addWidget(year_cb);
    outer->addLayout(header);
    outer->addSpacing(10);
}

// Uses the same 2 px spacing and equal column stretch as the day grid, so each heading stands over
// its column.
void CustomCalendarPopup::_build_day_names(QVBoxLayout* outer)
{
    auto* names = new QGridLayout();
    names->setSpacing(2);
    QFont bold = font();
    bold.setPointSize(9);
    bold.setBold(true);
    for (int column = 0; column < 7; ++column) {
        auto* label = new QLabel(header_days[column], this);
        label->setObjectName(QStringLiteral("calendar_day_name"));
        label->setAlignment(Qt::AlignCenter);
        label->setFont(bold);
        names->addWidget(label, 0, column);
        names->setColumnStretch(column, 1);
    }
    outer->addLayout(names);
    outer->addSpacing(5);
}

// Below a line, today's date, which chooses it.
void CustomCalendarPopup::_build_footer(QVBoxLayout* outer)
{
    outer->addSpacing(5);
    auto* separator = new QFrame(this);
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);
    outer->addWidget(separator);
    outer->addSpacing(5);
    const QDate today = QDate::currentDate();
    today_button =
        new QPushButton(lang_data.today_label + QLatin1Char(' ') + today.toString(QStringLiteral("dd/MM/yyyy")), this);
    today_button->setObjectName(QStringLiteral("calendar_today"));
    ThemeManager::apply_style(today_button, "danger-link");
    today_button->setCursor(Qt::PointingHandCursor);
    // Goes straight to choose, so today can be picked whatever month is on view.
    connect(today_button, &QPushButton::clicked, this, [this] { choose(QDate::currentDate()); });
    outer->addWidget(today_button, 0, Qt::AlignHCenter);
}

// Fits the wanted day into the shown month: day 31 becomes 30 in April. focus_day itself is left
// alone, so moving on to May gives 31 again.
QDate CustomCalendarPopup::target_date() const
{
    const QDate first(last_valid_year, shown_month(), 1);
    return QDate(last_valid_year, shown_month(), std::min(focus_day, first.daysInMonth()));
}

int CustomCalendarPopup::shown_month() const
{
    // Until the header is built there is no month box, and the starting date decides.
    return month_cb ? month_cb->currentIndex() + 1 : display_date.month();
}

// The two vectors are filled in step, so index i is the same cell in both. Days of the
// neighbouring months are found as well; a date outside the 42 gives null.
QPushButton* CustomCalendarPopup::button_of(const QDate& date) const
{
    for (std::size_t i = 0; i < day_buttons_.size(); ++i)
        if (day_dates_[i] == date)
            return day_buttons_[i];
    return nullptr;
}

// Replaces all the buttons with those of the current month and year. With initial_focus the target
// day also takes the keyboard focus; the month and year boxes pass false so that the focus stays
// where it is.
void CustomCalendarPopup::_draw_grid(bool initial_focus)
{
    // Later: the grid may be redrawn while one of its buttons handles an event.
    for (QPushButton* button : day_buttons_) {
        // Detached before being hidden, so that a focus change caused by hiding doesn't restyle a
        // button that is about to go.
        button->disconnect(this);
        button->removeEventFilter(this);
        days_grid_->removeWidget(button);
        button->hide();
        button->deleteLater();
    }
    day_buttons_.clear();
    day_dates_.clear();

    const int month = shown_month();
    const QDate target = target_date();
    const auto dates = month_grid(last_valid_year, month, firstweekday);
    const std::string plain = bootstyle.toStdString();
    const std::string outline = plain + "-outline";
    // Room for three digits and 8 px, so one-digit and two-digit days get the same minimum width:
    // with 7 px digits, 29 px.
    const int width = fontMetrics().horizontalAdvance(QLatin1Char('0')) * 3 + 8;
    for (int i = 0; i < 42; ++i) {
        const QDate date = dates[static_cast<std::size_t>(i)];
        auto* button = new QPushButton(QString::number(date.day()), grid_frame);
        button->setObjectName(QStringLiteral("calendar_day"));
        button->setMinimumWidth(width);
        button->setStyleSheet(QStringLiteral("padding: 4px 2px;"));
        // The target day is filled, the other days of the month are outlined, and days of the
        // neighbouring months look like links. These can still be clicked.
        const std::string style = date == target ? plain : (date.month() == month ? outline : "secondary-link");
        button->setProperty(STYLE_PROPERTY, QString::fromStdString(style));
        button->setProperty(DATE_PROPERTY, date);
        ThemeManager::apply_style(button, style);
        button->installEventFilter(this);
        connect(button, &QPushButton::clicked, this, [this, date] { choose(date); });
        days_grid_->addWidget(button, i / 7, i % 7);
        day_buttons_.push_back(button);
        day_dates_.push_back(date);
    }
    if (initial_focus) {
        // Focus waits for the next turn of the event loop, as the constructor draws the grid
        // before the window is shown. Another redraw may delete the button by then, hence the
        // QPointer.
        QPointer<QPushButton> focus = button_of(target);
        QTimer::singleShot(0, this, [focus] {
            if (focus)
                focus->setFocus();
        });
    }
}

// Carries over year ends: one step on from December gives 13, which becomes January of the next
// year. Steps of more than a year work too, as the loops repeat.
bool CustomCalendarPopup::step_month(int delta)
{
    int month = shown_month() + delta;
    int year = last_valid_year;
    while (month < 1) {
        month += 12;
        --year;
    }
    while (month > 12) {
        month -= 12;
        ++year;
    }
    // Checked before anything is changed, so a refused step leaves the boxes and the grid as they
    // were.
    if (year < min_year || year > max_year)
        return false;
    month_cb->setCurrentIndex(month - 1);
    _set_year(year);
    _draw_grid(true);
    return true;
}

// Doesn't redraw; the caller does that afterwards. The year must lie in min_year..max_year, or the
// index would match no item.
void CustomCalendarPopup::_set_year(int year)
{
    last_valid_year = year;
    year_cb->setCurrentIndex(year - min_year);
    year_cb->setCurrentText(QString::number(year));
}

// An empty, unreadable or out-of-range year, such as a half-typed 20, is replaced by the last
// valid one. An unchanged year causes no redraw, so calling this repeatedly is harmless.
void CustomCalendarPopup::commit_year_text()
{
    const QString text = year_cb->currentText().trimmed();
    bool ok = false;
    const int year = text.toInt(&ok);
    if (text.isEmpty() || !ok || year < min_year || year > max_year) {
        year_cb->setCurrentText(QString::number(last_valid_year));
        return;
    }
    if (year != last_valid_year) {
        _set_year(year);
        _draw_grid(false);
    }
}

void CustomCalendarPopup::choose(const QDate& date)
{
    // Must be set before close(), which runs closeEvent and _finish at once and reports this
    // value.
    selected_date = date;
    close();
}

// Before showing, the size comes from the layout's hints; afterwards the actual size is kept, and
// the frame is counted only when deciding between below and above.
void CustomCalendarPopup::_position()
{
    if (!isVisible())
        adjustSize();
    const QSize size = isVisible() ? this->size() : sizeHint().expandedTo(minimumSizeHint());
    // Once shown the window manager's frame counts too.
    const QSize outer = isVisible() ? frameGeometry().size() : size;
    QWidget* master = master_widget;
    QScreen* screen = master && master->screen() ? master->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->geometry() : QRect(0, 0, 1920, 1080);
    QPoint at = area.topLeft();
    if (master)
        at = popup_position(QRect(master->mapToGlobal(QPoint(0, 0)), master->size()), outer, area);
    BaseGeometryMixin::GeometryOptions options;
    options.width = size.width();
    options.height = size.height();
    // popup_position works in desktop coordinates, but the options take the offset within the
    // screen: x 2020 on a screen that starts at 1920 becomes 100.
    options.pos_x = at.x() - area.x();
    options.pos_y = at.y() - area.y();
    options.center = false;
    geometry_.set_geometry_position(this, options);
    setFixedSize(size);
}

// Both closeEvent and the destructor come here; the flag lets only the first call report. The
// callback is moved to a local, so it outlives the call even if the handler assigns a new
// on_finished.
void CustomCalendarPopup::_finish()
{
    if (finished_)
        return;
    finished_ = true;
    if (on_finished) {
        auto callback = std::move(on_finished);
        callback(selected_date);
    }
}

// Keys that the focused child doesn't use travel up to here, so Escape also works from a day
// button. Clearing the selection makes the report empty.
void CustomCalendarPopup::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        selected_date.reset();
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CustomCalendarPopup::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    _finish();
}

// Only observes: the base class returns false, so the watched widgets still get their events. A
// focused day takes the filled style and gets its stored one back afterwards.
bool CustomCalendarPopup::eventFilter(QObject* watched, QEvent* event)
{
    if (year_cb && watched == year_cb->lineEdit() && event->type() == QEvent::FocusOut) {
        commit_year_text();
    } else if (auto* button = qobject_cast<QPushButton*>(watched);
               button && button->property(DATE_PROPERTY).isValid()) {
        if (event->type() == QEvent::FocusIn)
            ThemeManager::apply_style(button, bootstyle.toStdString());
        else if (event->type() == QEvent::FocusOut)
            ThemeManager::apply_style(button, button->property(STYLE_PROPERTY).toString().toStdString());
    } else if (master_widget && watched == master_widget->window() && event->type() == QEvent::Close) {
        // The filter runs before the window handles its own Close, so on_finished is called while
        // the entry still exists.
        close();
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace merovan
