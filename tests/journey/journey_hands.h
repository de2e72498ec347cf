#pragma once

#include <QElapsedTimer>
#include <QModelIndex>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <deque>
#include <functional>
#include <vector>

class QAbstractButton;
class QAbstractItemView;
class QAction;
class QComboBox;
class QMenu;
class QMenuBar;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace merovan::journey {

using namespace std::chrono_literals;

// What a person does with the mouse and the keyboard, sent to the windows
// through the window system's path (QTest on the QWindow), so that a modal
// window left open, or never let go, swallows them as it does a person's.
// Every click records whether its press reached the widget aimed at.
class Hands {
public:
    Hands();
    ~Hands();

    // Runs the event loop until the condition holds or the bound passes.
    static bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds bound = 60s);
    static void pause(std::chrono::milliseconds time);

    // A left click in the middle of the widget (or at pos); false when the
    // press did not reach the widget or one of its children.
    bool click(QWidget* widget, QPoint pos = {}, Qt::MouseButton button = Qt::LeftButton,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    bool double_click(QWidget* widget, QPoint pos = {});
    // Rests the pointer on the middle of the widget; false when the widget does not know it is under it.
    bool hover(QWidget* widget);
    // Clicks into the field, selects what it holds and types the text.
    void type_into(QWidget* field, const QString& text);
    // Types into whatever has the keyboard in the widget's window.
    void type(QWidget* in_window, const QString& text);
    void key(QWidget* in_window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

    // Opens the drop-down and clicks the item whose text starts with the given one.
    bool choose(QComboBox* combo, const QString& item_text);
    // Clicks the menu of the bar, then the action in it.
    bool pick_menu(QMenuBar* bar, QMenu* menu, QAction* action);
    // Clicks the action of an open menu (waits for it to show).
    bool pick_in_menu(QMenu* menu, QAction* action);
    // Clicks a cell of a list, tree or table after scrolling it into view.
    bool click_index(QAbstractItemView* view, const QModelIndex& index, Qt::MouseButton button = Qt::LeftButton,
                     bool twice = false);
    bool click_item(QTreeWidget* tree, QTreeWidgetItem* item, Qt::MouseButton button = Qt::LeftButton,
                    bool twice = false);

    // Modal windows a step opens: each handler takes the next modal window
    // that appears (a message box, a question, a file or font chooser), in
    // order; it runs inside that window's own event loop, so the click that
    // opened it returns once the handler closed it.
    using ModalHandler = std::function<void(QWidget* modal)>;
    void on_next_modal(ModalHandler handler);
    // What is done with a modal window that no handler takes and that stays
    // open past the bound (a job's progress window aside).
    void on_unanswered_modal(ModalHandler handler, std::chrono::milliseconds bound = 60s);
    // A window that shows a job's progress and nothing to press.
    static bool shows_progress_only(const QWidget* window);
    // Waits until every handler given so far has run; false after the bound.
    bool modals_handled(std::chrono::milliseconds bound = 30s);
    std::size_t pending_modals() const { return handlers_.size(); }
    // Forgets the handlers that found no window.
    void forget_modal_handlers() { handlers_.clear(); }

    // The buttons of a window by their text (marks and accelerators aside).
    static QAbstractButton* button(QWidget* window, const QString& text);
    static QStringList button_texts(QWidget* window);
    // Presses the window's button with that text; false when it has none.
    bool press(QWidget* window, const QString& text);

    // The last press the hands sent and whether it reached its widget.
    bool last_click_reached() const { return last_click_reached_; }

private:
    void start_watching();
    void watch_modals();

    std::deque<ModalHandler> handlers_;
    std::vector<QPointer<QWidget>> handled_;
    QPointer<QTimer> watcher_;
    bool in_handler_ = false;
    ModalHandler unanswered_;
    std::chrono::milliseconds unanswered_bound_{60s};
    QPointer<QWidget> unanswered_window_;
    QElapsedTimer unanswered_since_;
    bool last_click_reached_ = true;
};

// The text a person reads on a button or an entry: without "&" accelerators
// and without the symbol the program puts before some labels.
QString plain_label(const QString& text);

}  // namespace merovan::journey
