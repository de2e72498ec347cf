/*
 * Sends mouse and key events to the native window of a widget and finds out where each press
 * lands. An event filter on the application notes the first widget a press reaches, and click
 * compares it with the widget aimed at; the methods for menus, drop-downs, cells and buttons go
 * through click, so they update the same last result. Modal windows are met by a timer that keeps
 * running inside their event loops and gives each new window to the next queued handler. A handler
 * must therefore be queued before the step that opens its window, and the QApplication must exist
 * before a Hands does.
 */
#include "tests/journey/journey_hands.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QProgressBar>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>

namespace merovan::journey {

namespace {

// Records the first widget a press reaches while the hands click.
class PressRecorder : public QObject {
public:
    // Keeps just the first widget: Qt passes an ignored press on to the parents, and those would
    // otherwise replace the widget that was really hit. The native window sees the press earlier
    // but is no QWidget, so the cast skips it. Returning false lets the event go on its way.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if ((event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) && !target) {
            if (auto* widget = qobject_cast<QWidget*>(watched))
                target = widget;
        }
        return false;
    }
    QPointer<QWidget> target;
};

// One recorder for the whole process, so keep one Hands alive at a time: destroying any of them
// takes the shared filter off the application.
PressRecorder& recorder()
{
    static auto* r = new PressRecorder;
    return *r;
}

// Null also for a widget whose window has no native window yet, as before it is first shown.
QWindow* window_of(QWidget* widget)
{
    if (!widget)
        return nullptr;
    QWidget* top = widget->window();
    return top ? top->windowHandle() : nullptr;
}

// A null point stands for the middle of the widget. QPoint(0, 0) is null too, so the exact top
// left pixel cannot be aimed at.
QPoint in_window(QWidget* widget, QPoint pos)
{
    if (pos.isNull())
        pos = widget->rect().center();
    return widget->mapTo(widget->window(), pos);
}

bool reached(QWidget* aimed, QWidget* got)
{
    return got && aimed && (got == aimed || aimed->isAncestorOf(got));
}

}  // namespace

QString plain_label(const QString& text)
{
    QString out;
    // A doubled "&" is a literal one and a single "&" marks the accelerator: "&Guardar && salir"
    // gives "Guardar & salir".
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&')) {
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&'))
                out += QLatin1Char('&'), ++i;
            continue;
        }
        out += text[i];
    }
    out = out.trimmed();
    // The marks some labels begin with (symbols, not letters or digits).
    qsizetype start = 0;
    // An opening parenthesis, "¿" and "¡" belong to the text and end the skipping, so "* ¿Salir?"
    // gives "¿Salir?". A label made of other symbols alone comes out empty.
    while (start < out.size() && !out[start].isLetterOrNumber() && out[start] != QLatin1Char('(') &&
           out[start] != QChar(0x00bf) && out[start] != QChar(0x00a1))
        ++start;
    return out.mid(start).trimmed();
}

Hands::Hands()
{
    qApp->installEventFilter(&recorder());
}

// The timer has no parent and its callback holds this object, so it must go together with the
// Hands.
Hands::~Hands()
{
    qApp->removeEventFilter(&recorder());
    delete watcher_.data();
}

bool Hands::wait_until(const std::function<bool()>& condition, std::chrono::milliseconds bound)
{
    QElapsedTimer clock;
    clock.start();
    // The condition is asked before the clock, so one that already holds returns true without
    // running any event.
    while (!condition()) {
        if (clock.elapsed() > bound.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents does not by itself carry out deleteLater calls made at this loop level;
        // without this line closed windows could stay alive through the whole wait.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

void Hands::pause(std::chrono::milliseconds time)
{
    QTest::qWait(static_cast<int>(time.count()));
}

bool Hands::click(QWidget* widget, QPoint pos, Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
{
    QWindow* window = window_of(widget);
    if (!window || !widget->isVisible()) {
        last_click_reached_ = false;
        return false;
    }
    const QPoint at = in_window(widget, pos);
    QTest::mouseMove(window, at);
    recorder().target = nullptr;
    QPointer<QWidget> aimed(widget);
    // The press comes first; what the release does (a dialog's own event
    // loop) may outlive the widget.
    QTest::mousePress(window, button, modifiers, at);
    // Judged before the release, because the release may open a dialog whose handler clicks in
    // turn and overwrites the recorder.
    last_click_reached_ = reached(aimed, recorder().target);
    if (QWindow* still = window_of(aimed))
        QTest::mouseRelease(still, button, modifiers, at);
    else if (window)
        QTest::mouseRelease(window, button, modifiers, at);
    return last_click_reached_;
}

// Makes one checked click, then sends the double click to the same place. The result speaks for
// the first click; false also when that click took the window away.
bool Hands::double_click(QWidget* widget, QPoint pos)
{
    if (!click(widget, pos))
        return false;
    QWindow* window = window_of(widget);
    if (!window)
        return false;
    QTest::mouseDClick(window, Qt::LeftButton, Qt::NoModifier, in_window(widget, pos));
    return true;
}

bool Hands::hover(QWidget* widget)
{
    QWindow* window = window_of(widget);
    if (!window || !widget->isVisible())
        return false;
    QTest::mouseMove(window, in_window(widget, {}));
    return wait_until([&] { return widget->underMouse(); }, 30s);
}

void Hands::type_into(QWidget* field, const QString& text)
{
    QWidget* target = field;
    // An editable combo box is typed into through its inner line edit.
    if (auto* combo = qobject_cast<QComboBox*>(field); combo && combo->lineEdit())
        target = combo->lineEdit();
    click(target);
    // What the click sets off first (a field that marks a part of its date).
    pause(80ms);
    key(target, Qt::Key_A, Qt::ControlModifier);
    // Typing replaces the selected text, but an empty text types nothing, so the selection has to
    // be deleted.
    if (text.isEmpty())
        key(target, Qt::Key_Delete);
    else
        type(target, text);
}

void Hands::type(QWidget* in_window, const QString& text)
{
    QWindow* window = window_of(in_window);
    if (!window)
        return;
    for (const QChar c : text) {
        // Qt's key codes for plain letters are those of the capitals, so "a" is sent as Key_A. The
        // character itself travels in the event's text, which keeps small and accented letters as
        // given.
        const auto code = c == QLatin1Char(' ') ? Qt::Key_Space : static_cast<Qt::Key>(c.toUpper().unicode());
        QTest::sendKeyEvent(QTest::Click, window, code, QString(c), Qt::NoModifier);
    }
}

void Hands::key(QWidget* in_window, Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    if (QWindow* window = window_of(in_window))
        QTest::keyClick(window, key, modifiers);
}

bool Hands::choose(QComboBox* combo, const QString& item_text)
{
    if (!combo)
        return false;
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = combo->isEditable();
    // Aims at the arrow, since a click in the text part of an editable combo box places the cursor
    // and opens nothing. Without a usable arrow rectangle the middle is clicked.
    const QRect arrow =
        combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, combo);
    click(combo, arrow.isValid() && !arrow.isEmpty() ? arrow.center() : QPoint());
    QAbstractItemView* view = combo->view();
    if (!wait_until([&] { return view->isVisible() && view->window()->windowHandle() &&
                                 view->window()->windowHandle()->isExposed(); }, 30s))
        return false;
    int row = -1;
    // The first row that begins with the text wins, even when a later one equals it, so give
    // enough of the text to tell the rows apart.
    for (int i = 0; i < combo->count(); ++i)
        if (combo->itemText(i) == item_text || combo->itemText(i).startsWith(item_text)) {
            row = i;
            break;
        }
    if (row < 0) {
        // Closes the list again, or the open popup would swallow the clicks that follow.
        key(view, Qt::Key_Escape);
        return false;
    }
    const QModelIndex index = combo->model()->index(row, combo->modelColumn(), combo->rootModelIndex());
    view->scrollTo(index);
    pause(50ms);
    click(view->viewport(), view->visualRect(index).center());
    // What the choice does (an editable field, other choices) is the window's.
    return wait_until([&] { return !view->isVisible(); }, 30s);
}

bool Hands::pick_menu(QMenuBar* bar, QMenu* menu, QAction* action)
{
    if (!bar || !menu)
        return false;
    click(bar, bar->actionGeometry(menu->menuAction()).center());
    return pick_in_menu(menu, action);
}

bool Hands::pick_in_menu(QMenu* menu, QAction* action)
{
    if (!menu || !action)
        return false;
    if (!wait_until([&] { return menu->isVisible() && menu->windowHandle() && menu->windowHandle()->isExposed(); },
                    30s))
        return false;
    // Asked only after the menu is exposed, when its entries have been laid out.
    const QRect where = menu->actionGeometry(action);
    if (action->menu()) {
        // A submenu opens on the pointer's rest and on a click.
        QTest::mouseMove(menu->windowHandle(), where.center());
        click(menu, where.center());
        return true;
    }
    return click(menu, where.center());
}

// The cell's rectangle is in viewport coordinates, so the viewport is what gets clicked. With
// twice set the button is not used: a double click is always a left one.
bool Hands::click_index(QAbstractItemView* view, const QModelIndex& index, Qt::MouseButton button, bool twice)
{
    if (!view || !index.isValid())
        return false;
    view->scrollTo(index);
    pause(30ms);
    const QPoint at = view->visualRect(index).center();
    if (twice)
        return double_click(view->viewport(), at);
    return click(view->viewport(), at, button);
}

bool Hands::click_item(QTreeWidget* tree, QTreeWidgetItem* item, Qt::MouseButton button, bool twice)
{
    if (!tree || !item)
        return false;
    // An item inside a closed branch has no rectangle to click, so its parents are opened first.
    for (QTreeWidgetItem* up = item->parent(); up; up = up->parent())
        up->setExpanded(true);
    tree->scrollToItem(item);
    pause(30ms);
    const QPoint at = tree->visualItemRect(item).center();
    if (twice)
        return double_click(tree->viewport(), at);
    return click(tree->viewport(), at, button);
}

void Hands::on_next_modal(ModalHandler handler)
{
    handlers_.push_back(std::move(handler));
    start_watching();
}

void Hands::on_unanswered_modal(ModalHandler handler, std::chrono::milliseconds bound)
{
    unanswered_ = std::move(handler);
    unanswered_bound_ = bound;
    start_watching();
}

void Hands::start_watching()
{
    if (watcher_)
        return;
    watcher_ = new QTimer();
    watcher_->setInterval(25);
    QObject::connect(watcher_, &QTimer::timeout, [this] { watch_modals(); });
    watcher_->start();
}

// One visible button is enough to make it an ordinary window that waits for an answer.
bool Hands::shows_progress_only(const QWidget* window)
{
    for (const QAbstractButton* b : window->findChildren<QAbstractButton*>())
        if (b->isVisible())
            return false;
    return !window->findChildren<QProgressBar*>().isEmpty();
}

void Hands::watch_modals()
{
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible() || !modal->windowHandle() || !modal->windowHandle()->isExposed()) {
        unanswered_since_.invalidate();
        return;
    }
    // A job's progress window goes by itself: nobody answers it.
    if (shows_progress_only(modal))
        return;
    // A window is offered once, even if it stays open afterwards. The QPointers become null when
    // their windows die, so a new window at an old address is not taken for a handled one.
    for (const auto& done : handled_)
        if (done == modal)
            return;
    if (handlers_.empty()) {
        // A window nobody expected holds the program (and the journey, when
        // its own event loop runs inside a step's wait): after the bound it
        // is told and closed, so that the journey names the step.
        if (!unanswered_ || in_handler_)
            return;
        // The clock starts over for each different window, and also after a tick that found no
        // modal window showing.
        if (unanswered_window_ != modal || !unanswered_since_.isValid()) {
            unanswered_window_ = modal;
            unanswered_since_.start();
            return;
        }
        if (unanswered_since_.elapsed() < unanswered_bound_.count())
            return;
        handled_.emplace_back(modal);
        unanswered_since_.invalidate();
        in_handler_ = true;
        unanswered_(modal);
        in_handler_ = false;
        return;
    }
    // The window is marked and the handler taken off the queue before it runs, so handlers queued
    // by it wait for the next window.
    handled_.emplace_back(modal);
    ModalHandler handler = std::move(handlers_.front());
    handlers_.pop_front();
    // Settled: its layout done and painted, as a person first sees it.
    pause(150ms);
    handler(modal);
}

bool Hands::modals_handled(std::chrono::milliseconds bound)
{
    return wait_until([this] { return handlers_.empty(); }, bound);
}

QAbstractButton* Hands::button(QWidget* window, const QString& text)
{
    if (!window)
        return nullptr;
    // Both texts go through plain_label, so the caller may write the label with or without its
    // accelerator. The first visible match is taken.
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>())
        if (b->isVisible() && plain_label(b->text()) == plain_label(text))
            return b;
    return nullptr;
}

QStringList Hands::button_texts(QWidget* window)
{
    QStringList out;
    if (window)
        for (QAbstractButton* b : window->findChildren<QAbstractButton*>())
            if (b->isVisible() && !b->text().isEmpty())
                out << plain_label(b->text());
    return out;
}

bool Hands::press(QWidget* window, const QString& text)
{
    QAbstractButton* b = button(window, text);
    return b && click(b);
}

}  // namespace merovan::journey
