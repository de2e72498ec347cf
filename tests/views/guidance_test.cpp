/*
 * Checks the parts of the interface that guide a user: toasts, placeholders for empty lists, help
 * cards and the lookup of the onboarding controller. Toast placement is tested as a plain
 * function; the rest goes through an OnboardingUIMixin that reaches its frame and root window by
 * two callbacks. Toasts and help cards vanish through the event loop, so they are held in
 * QPointers and awaited. Hover tests place the real mouse pointer as well as sending events.
 */
#include <QCursor>
#include <QElapsedTimer>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>

#include "merovan/controllers/app/onboarding_controller.h"
#include "merovan/models/accounts/json_reader_user_model.h"
#include "merovan/views/widgets/accessible_toast.h"
#include "merovan/views/widgets/onboarding_ui_mixin.h"
#include "tests/views/widgets_fixture.h"

using merovan::AccessibleToast;
using merovan::OnboardingController;
using merovan::OnboardingUIMixin;
using namespace merovan::test;

namespace {

// A view drawing into `frame`, inside a root window that may hold a controller.
class RootWindow : public QWidget, public merovan::OnboardingControllerHost {
public:
    OnboardingController* current_onboarding_controller() const override { return controller; }
    // Borrowed, not owned. It stays null until a test sets it, which is how a root without
    // guidance looks.
    OnboardingController* controller = nullptr;
};

// The guidance of a view drawing into `frame` under `root`.
std::unique_ptr<OnboardingUIMixin> make_view(merovan::Session& session, std::shared_ptr<merovan::TranslationsModel> t,
                                             QWidget* frame, QWidget* root)
{
    // The lambdas keep copies of the raw pointers, so frame and root must outlive the view
    // wherever it uses them. Either may be null; the callback then returns null.
    return std::make_unique<OnboardingUIMixin>(
        session, std::move(t), [frame] { return frame; }, [root] { return root; });
}

// `view` is declared after `root` and so is destroyed before it, while the frame it points to
// still exists. Frame and labels belong to the root window.
class Guidance : public WidgetTest {
protected:
    Guidance()
    {
        root.setGeometry(100, 100, 800, 600);
        frame = new QFrame(&root);
        auto* grid = new QGridLayout(frame);
        list = new QLabel("list", frame);
        grid->addWidget(new QLabel("above", frame), 0, 0);
        // Row 1, column 0 is the cell that the empty state test expects the list to get back.
        grid->addWidget(list, 1, 0);
        auto* root_grid = new QGridLayout(&root);
        root_grid->addWidget(frame, 0, 0);
        root.show();
        // The view comes last because make_view copies the value of `frame`, which must be set by
        // then.
        view = make_view(session(), translations, frame, &root);
    }

    RootWindow root;
    QFrame* frame = nullptr;
    QLabel* list = nullptr;
    std::unique_ptr<OnboardingUIMixin> view;
};

}  // namespace

TEST(AccessibleToastPlacement, TopRightOfAUsableParentElseOfTheScreen)
{
    const QRect screen(0, 0, 1920, 1080);
    const QSize toast(400, 150);
    struct Case {
        std::optional<QRect> parent;
        QPoint expected;
    };
    // In the first case x is 100 + 1200 - 400 - 20 = 880 and y is 50 + 20 = 70. In the second the
    // same sum gives 1580, which is cut to 1500. In the third y would be 1020, and 890 is the
    // lowest allowed.
    const Case cases[] = {
        {QRect(100, 50, 1200, 800), {100 + 1200 - 400 - 20, 70}},
        {QRect(1700, 50, 300, 300), {1920 - 400 - 20, 70}},                    // kept 20 px inside the right edge
        {QRect(100, 1000, 600, 80), {100 + 600 - 400 - 20, 1080 - 150 - 40}},  // moved up: 40 px stay free
        {std::nullopt, {1920 - 400 - 50, 80}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AccessibleToast::top_right_position(toast, c.parent, screen), c.expected);

    QWidget parent;
    EXPECT_FALSE(AccessibleToast::parent_usable(&parent));  // not shown
    parent.setGeometry(-50, 20, 400, 300);
    parent.show();
    EXPECT_FALSE(AccessibleToast::parent_usable(&parent));  // off the left edge
    parent.move(30, 20);
    // A window system may apply a move later, so the new position is awaited and not read at once.
    EXPECT_TRUE(wait_until([&] { return AccessibleToast::parent_usable(&parent); }));
    EXPECT_FALSE(AccessibleToast::parent_usable(nullptr));

    EXPECT_EQ(AccessibleToast::default_icon("success"), QStringLiteral("\u2705"));
    EXPECT_EQ(AccessibleToast::default_icon("danger"), QStringLiteral("\u274C"));
    EXPECT_EQ(AccessibleToast::default_icon("warning"), QStringLiteral("\u26A0\uFE0F"));
    EXPECT_EQ(AccessibleToast::default_icon("info"), QStringLiteral("\U0001F4A1"));
}

TEST_F(Guidance, TheToastPausesWhileHoveredAndGetsTheFullTimeAgainAfterwards)
{
    // Parks the pointer outside the root window, which starts at (100, 100), so that the toast
    // does not open under it and begin as hovered.
    QCursor::setPos(5, 5);
    QPointer<AccessibleToast> toast = view->show_accessible_toast("Hola", "Mensaje", "success", 300);
    ASSERT_TRUE(toast);
    EXPECT_EQ(toast->parentWidget(), &root);  // the frame has no child window: the root
    EXPECT_TRUE(toast->isVisible());
    EXPECT_TRUE(toast->countdown_pending());
    EXPECT_EQ(toast->findChild<QLabel*>("toast_icon")->text(), QStringLiteral("\u2705"));
    EXPECT_EQ(toast->findChild<QLabel*>("toast_title")->text(), "Hola");

    // The event goes to a label inside the toast and not to the toast itself: hovering a part must
    // pause the countdown as well.
    QWidget* part = toast->findChild<QLabel*>("toast_message");
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(part, &enter);
    EXPECT_FALSE(toast->countdown_pending());
    // 450 ms is well over the 300 ms duration, so a countdown still running would have closed the
    // toast.
    run_events_for(450);
    ASSERT_TRUE(toast);  // kept while hovered, well past its duration

    // Moving between parts of the toast restarts nothing.
    QCursor::setPos(toast->mapToGlobal(toast->rect().center()));
    // Leaving one label for another sends a Leave too. The pointer is still over the toast, so the
    // delayed check must not take this for a departure.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(part, &leave);
    QApplication::sendEvent(toast->findChild<QLabel*>("toast_title"), &enter);
    run_events_for(60);
    EXPECT_FALSE(toast->countdown_pending());

    // Leaving for good: after a short check the whole duration runs again
    // (less some 5 % by which Qt's coarse timers may fire early).
    QCursor::setPos(5, 5);
    // Started before the Leave event, so the measured time includes the short check as well as the
    // new countdown.
    QElapsedTimer left;
    left.start();
    QApplication::sendEvent(toast->findChild<QLabel*>("toast_title"), &leave);
    // The null test comes first so that a toast which closed early ends the wait instead of being
    // dereferenced. The assertion after it then reports that case.
    ASSERT_TRUE(wait_until([&] { return toast.isNull() || toast->countdown_pending(); }));
    ASSERT_TRUE(toast);
    EXPECT_TRUE(wait_until([&] { return toast.isNull(); }));
    // The bound is 270 ms, which leaves 10 % for early timers.
    EXPECT_GE(left.elapsed(), 300 * 9 / 10);
}

TEST_F(Guidance, ToastsWithoutDurationStayUntilClosedAndGoToTheFirstShownChildWindow)
{
    // The Qt::Window flag makes this a window of its own although the frame is its parent. That is
    // what the search for a toast's parent looks for.
    auto* child = new QWidget(frame, Qt::Window);
    child->setGeometry(300, 300, 200, 200);
    auto* hidden = new QWidget(frame, Qt::Window);
    hidden->resize(200, 200);
    hidden->hide();
    child->show();
    EXPECT_EQ(view->toast_parent(), child);

    QPointer<AccessibleToast> toast = view->show_accessible_toast("T", "M", "info", 0);
    ASSERT_TRUE(toast);
    EXPECT_EQ(toast->parentWidget(), child);
    // A duration of 0 means no countdown is started, so nothing but closing it removes this toast
    // here.
    EXPECT_FALSE(toast->countdown_pending());
    run_events_for(100);
    ASSERT_TRUE(toast);
    click(toast->close_mark());
    EXPECT_TRUE(wait_until([&] { return toast.isNull(); }));

    child->hide();
    // The choice falls back in steps: a shown child window, then the root window, and the frame
    // itself once the root is hidden too.
    EXPECT_EQ(view->toast_parent(), &root);
    root.hide();
    EXPECT_EQ(view->toast_parent(), frame);
}

TEST_F(Guidance, AnEmptyStateStandsInForItsWidgetOnceAndGivesItsCellBack)
{
    auto* grid = static_cast<QGridLayout*>(frame->layout());
    view->hide_empty_state(list);  // never shown one: nothing changes
    EXPECT_FALSE(view->has_empty_states());

    translations->set_language("es");
    // The title key does not exist, so the title falls back to the fixed English text even though
    // the language is Spanish. The message key exists and gets its {path} filled in.
    view->show_empty_state(frame, list, "path_not_exists", std::string_view("missing_title_key"),
                           merovan::TextFormatUtils::NamedValues{{"path", "/datos"}});
    // A second call for the same widget changes nothing. One placeholder remains, and the message
    // checked below still shows the path given in the first call.
    view->show_empty_state(frame, list, "path_not_exists");
    EXPECT_EQ(frame->findChildren<QFrame*>("empty_state").size(), 1);
    QFrame* placeholder = view->empty_state_frame(list);
    ASSERT_TRUE(placeholder);
    EXPECT_FALSE(list->isVisible());
    EXPECT_EQ(placeholder->findChild<QLabel*>("empty_state_icon")->text(), QStringLiteral("\U0001F4C2"));
    EXPECT_EQ(placeholder->findChild<QLabel*>("empty_state_title")->text(), "No documents");
    EXPECT_EQ(placeholder->findChild<QLabel*>("empty_state_message")->text(), "/datos no existe");
    EXPECT_LE(placeholder->findChild<QLabel*>("empty_state_message")->width(), 440);
    // Centred in its parent.
    run_events_for(20);
    EXPECT_NEAR(placeholder->geometry().center().x(), frame->width() / 2, 2);
    EXPECT_NEAR(placeholder->geometry().center().y(), frame->height() / 2, 2);

    view->hide_empty_state(list);
    EXPECT_FALSE(view->empty_state_frame(list));
    // Checked without running events: the placeholder must have left the frame by the time
    // hide_empty_state returns.
    EXPECT_TRUE(frame->findChildren<QFrame*>("empty_state").isEmpty());
    EXPECT_TRUE(list->isVisible());
    // getItemPosition leaves these untouched for an index it does not know. Starting at -1 makes
    // the checks fail if the list is no longer in the grid.
    int row = -1, column = -1, rows = 0, columns = 0;
    grid->getItemPosition(grid->indexOf(list), &row, &column, &rows, &columns);
    EXPECT_EQ(row, 1);
    EXPECT_EQ(column, 0);

    // An unformattable message stays as it is.
    view->show_empty_state(frame, list, "path_not_exists", std::nullopt, merovan::TextFormatUtils::NamedValues{});
    EXPECT_EQ(view->empty_state_frame(list)->findChild<QLabel*>("empty_state_message")->text(), "{path} no existe");
    EXPECT_FALSE(view->empty_state_frame(list)->findChild<QLabel*>("empty_state_title"));
}

TEST_F(Guidance, TheHelpCardOpensAndClosesOnItsTrigger)
{
    auto* trigger = new QLabel(" [?] ", frame);
    // The trigger is not added to the frame's grid, so the layout leaves it at this place and
    // size.
    trigger->setGeometry(10, 10, 40, 20);
    trigger->show();
    view->attach_help_popover(trigger, "popover_sync_help_msg", "popover_sync_help_title");
    EXPECT_EQ(trigger->cursor().shape(), Qt::PointingHandCursor);

    mouse_event(trigger, QEvent::MouseButtonPress, {5, 5});
    QPointer<QWidget> card = view->popover_of(trigger);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->findChild<QLabel*>("help_popover_title")->text(), QStringLiteral("¿Qué hace Sincronizar?"));
    // The card opens 4 px under the trigger, aligned with its left edge.
    const QPoint below = trigger->mapToGlobal(QPoint(0, trigger->height() + 4));
    EXPECT_EQ(card->pos(), below);
    // A second press closes the card instead of opening another. The card is deleted later by the
    // event loop, hence the wait.
    mouse_event(trigger, QEvent::MouseButtonPress, {5, 5});
    EXPECT_TRUE(wait_until([&] { return card.isNull(); }));
    EXPECT_FALSE(view->popover_of(trigger));

    // A click elsewhere closes it; so does its close mark.
    mouse_event(trigger, QEvent::MouseButtonPress, {5, 5});
    card = view->popover_of(trigger);
    ASSERT_TRUE(card);
    // The press is sent to the card with a point 30 px above and left of its corner. A position
    // outside its own area counts as a click elsewhere.
    mouse_event(card, QEvent::MouseButtonPress, {-30, -30});
    EXPECT_TRUE(wait_until([&] { return card.isNull(); }));
    mouse_event(trigger, QEvent::MouseButtonPress, {5, 5});
    card = view->popover_of(trigger);
    ASSERT_TRUE(card);
    click(card->findChild<QLabel*>("help_popover_close"));
    EXPECT_TRUE(wait_until([&] { return card.isNull(); }));

    // A key nobody wrote falls back to the fixed texts.
    view->_open_popover(trigger, "no_such_message", "no_such_title");
    ASSERT_TRUE(view->popover_of(trigger));
    EXPECT_EQ(view->popover_of(trigger)->findChild<QLabel*>("help_popover_title")->text(), "Help");
    EXPECT_EQ(view->popover_of(trigger)->findChild<QLabel*>("help_popover_message")->text(),
              "No information available.");
}

TEST_F(Guidance, TheControllerIsFoundUpTheParentChain)
{
    EXPECT_EQ(view->get_onboarding_controller(), nullptr);
    // The controller is built on `users`, so `users` is declared first and is destroyed after it.
    merovan::JsonReaderUserModel users(session().model_context(), [](std::string_view) { return std::string(); });
    OnboardingController controller(session().model_context(), users, {}, merovan::Json::object());
    root.controller = &controller;
    EXPECT_EQ(view->get_onboarding_controller(), &controller);

    // A view inside a window inside the root window finds it too.
    auto* inner = new QWidget(&root, Qt::Window);
    // There is no frame here; the search starts at the inner window and climbs through its parent
    // to the root. Without any root, as in the next case, the answer is null.
    const auto nested = make_view(session(), translations, nullptr, inner);
    EXPECT_EQ(nested->get_onboarding_controller(), &controller);
    const auto lost = make_view(session(), translations, nullptr, nullptr);
    EXPECT_EQ(lost->get_onboarding_controller(), nullptr);
}
