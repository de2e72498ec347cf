#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "tests/support/qt_printers.h"
#include "merovan/views/widgets/base_geometry_mixin.h"
#include "merovan/views/widgets/theme_manager.h"
#include "tests/support/window_input.h"
#include "tests/views/views_fixture.h"

using namespace merovan;
using Geometry = BaseGeometryMixin::Geometry;
using Options = BaseGeometryMixin::GeometryOptions;

namespace {

Options preset(const char* name)
{
    Options o;
    o.size_preset = name;
    return o;
}

Options fixed(int w, int h)
{
    Options o;
    o.width = w;
    o.height = h;
    return o;
}

class Host : public BaseGeometryMixin {
public:
    using BaseGeometryMixin::BaseGeometryMixin;
};

class GeometryWindowTest : public test::SessionFixture {};

}  // namespace

TEST(BaseGeometryMixin, PlacesBySizePresetsAndFixedSizes)
{
    Options off_centre;
    off_centre.center = false;
    off_centre.pos_x = -20;
    off_centre.pos_y = 300;
    Options keep_place;
    keep_place.center = false;
    const struct {
        const char* what;
        int sw, sh;
        Options options;
        Geometry expected;  // x, y, w, h, min w, min h
    } cases[] = {
        {"medium on 1920", 1920, 1080, preset("medium"), {384, 137, 1152, 756, 1100, 700}},
        {"fixed on 1366", 1366, 768, fixed(600, 280), {383, 219, 600, 280, 600, 280}},
        {"medium on 1366", 1366, 768, preset("medium"), {205, 52, 956, 614, 900, 600}},
        {"wide on 1024: minimum beats the cap", 1024, 768, preset("wide"), {0, 90, 1150, 537, 1150, 500}},
        {"fixed beyond the screen", 1280, 800, fixed(1700, 800), {50, 25, 1180, 700, 1180, 700}},
        {"unknown preset is medium", 1366, 768, preset("huge"), {205, 52, 956, 614, 900, 600}},
        {"given coordinates", 1366, 768, off_centre, {0, 300, 956, 614, 900, 600}},
        {"current position kept", 1366, 768, keep_place, {40, 50, 956, 614, 900, 600}},
        {"small on 1600", 1600, 900, preset("small"), {320, 110, 960, 630, 900, 600}},
        {"large on 2560", 2560, 1440, preset("large"), {384, 155, 1792, 1080, 1200, 750}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BaseGeometryMixin::compute_geometry(c.sw, c.sh, c.options, 40, 50), c.expected) << c.what;
}

TEST(BaseGeometryMixin, MaximisedFallbackPerSystem)
{
    using Os = PlatformConfigManager::Os;
    EXPECT_EQ(BaseGeometryMixin::compute_maximized_geometry(1440, 900, Os::MacOS),
              (Geometry{12, 32, 1416, 804, 900, 640}));
    EXPECT_EQ(BaseGeometryMixin::compute_maximized_geometry(1366, 768, Os::Linux),
              (Geometry{50, 33, 1266, 668, 900, 640}));
    EXPECT_EQ(BaseGeometryMixin::compute_maximized_geometry(800, 600, Os::Windows),
              (Geometry{0, 0, 900, 640, 900, 640}));
}

TEST_F(GeometryWindowTest, AppliesTheGeometryToTheTopWindow)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    Host host(&Session::instance());
    QWidget window;
    auto* child = new QWidget(&window);
    host.set_geometry_position(child, 300, 200);  // places the window the child is in
    const Geometry expected = BaseGeometryMixin::compute_geometry(screen.width(), screen.height(), fixed(300, 200));
    EXPECT_EQ(window.size(), QSize(expected.width, expected.height));
    EXPECT_EQ(window.pos(), screen.topLeft() + QPoint(expected.x, expected.y));
    EXPECT_EQ(window.minimumSize(), QSize(300, 200));

    host.set_geometry_position(&window, "full");
    EXPECT_TRUE(window.windowState() & Qt::WindowMaximized);
    EXPECT_TRUE(window.isVisible());
}

// The window manager answers a maximise request later, or not at all (an X
// session without one): the fallback looks at the window once it had time.
TEST_F(GeometryWindowTest, MaximisingFallsBackWhenTheWindowManagerDoesNot)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    Host host(&Session::instance());
    QWidget honoured;
    host.set_geometry_position(&honoured, "full");
    EXPECT_TRUE(test::wait_until([&] { return honoured.frameGeometry().size() == screen->availableGeometry().size(); }))
        << honoured.frameGeometry().size().width() << "x" << honoured.frameGeometry().size().height();

    QWidget refused;
    refused.setGeometry(QRect(screen->geometry().topLeft() + QPoint(10, 10), QSize(400, 300)));
    host.set_geometry_position(&refused, "full");
    // The request is not honoured: the window keeps the size it had when it asked.
    refused.windowHandle()->setWindowStates(Qt::WindowNoState);
    const Geometry g = BaseGeometryMixin::compute_maximized_geometry(
        screen->geometry().width(), screen->geometry().height(), PlatformConfigManager::current_os());
    // The fallback is the one step that sets a minimum size.
    EXPECT_TRUE(test::wait_until([&] { return refused.minimumSize() == QSize(g.min_width, g.min_height); }))
        << refused.minimumWidth() << "x" << refused.minimumHeight();
    EXPECT_EQ(refused.size(), QSize(g.width, g.height));
}

// The window that asks is often still being built when the window manager's
// answer is due (the sign-up builds its pages after the request): its answer
// is read only once the event loop runs again, so the wait starts there.
TEST_F(GeometryWindowTest, AWindowBuiltAfterItsMaximiseRequestWaitsForTheAnswer)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    Host host(&Session::instance());
    QWidget window;
    window.setGeometry(QRect(screen->geometry().topLeft() + QPoint(10, 10), QSize(400, 300)));
    host.set_geometry_position(&window, "full");
    // The offscreen platform answers at once: the answer is held back here.
    window.windowHandle()->setWindowStates(Qt::WindowNoState);
    std::this_thread::sleep_for(std::chrono::milliseconds(BaseGeometryMixin::MAXIMIZE_CHECK_DELAY_MS + 200));
    test::run_events_for(200);
    // The fallback is the one step that sets a minimum size.
    EXPECT_EQ(window.minimumSize(), QSize(0, 0)) << "the fallback did not wait for the window manager";
    window.windowHandle()->setWindowStates(Qt::WindowMaximized);  // the answer arrives
    test::run_events_for(BaseGeometryMixin::MAXIMIZE_CHECK_DELAY_MS + 600);
    EXPECT_EQ(window.frameGeometry().size(), screen->availableGeometry().size());
    EXPECT_TRUE(window.windowState() & Qt::WindowMaximized);
}

TEST_F(GeometryWindowTest, ProgressWindowIsModalAndSizedByItsTagline)
{
    Host host;
    QWidget parent;
    for (bool with_tagline : {false, true}) {
        auto progress = host.show_progress_window(&parent, "Merovan", "Cargando...", Session::instance(),
                                                  with_tagline ? std::optional<QString>("Tu sistema") : std::nullopt);
        ASSERT_TRUE(progress.window && progress.label && progress.bar);
        EXPECT_EQ(progress.window->size(), QSize(460, with_tagline ? 185 : 160));
        EXPECT_EQ(progress.window->minimumSize(), progress.window->maximumSize());  // not resizable
        EXPECT_TRUE(progress.window->isModal());
        EXPECT_TRUE(progress.window->isVisible());
        EXPECT_EQ(progress.bar->maximum(), 0);  // indeterminate
        EXPECT_EQ(ThemeManager::style_of(progress.bar), "info-striped");
        EXPECT_EQ(progress.label->text(), "Cargando...");

        BaseGeometryMixin::hide_progress_window(progress);
        test::flush_deletes();
        EXPECT_FALSE(progress.window);
        BaseGeometryMixin::hide_progress_window(progress);  // already gone: no error
    }
}

// A window placed again before the window manager's answer (a sign-up that
// hands the login size back at once) keeps the later placement.
TEST_F(GeometryWindowTest, APlacementAfterAMaximiseIsNotUndoneByItsFallback)
{
    Host host(&Session::instance());
    QWidget window;
    host.set_geometry_position(&window, "full");
    window.showNormal();
    host.set_geometry_position(&window, 600, 300);
    test::run_events_for(BaseGeometryMixin::MAXIMIZE_CHECK_DELAY_MS + 200);
    EXPECT_EQ(window.size(), QSize(600, 300));
    EXPECT_FALSE(window.windowState() & Qt::WindowMaximized);
}

// The clicks go through the window system, where a modal window that never
// let go would swallow them.
TEST_F(GeometryWindowTest, AfterAProgressWindowTheParentTakesClicksAgain)
{
    Host host;
    QWidget parent;
    auto* layout = new QVBoxLayout(&parent);
    auto* button = new QPushButton("Generar", &parent);
    layout->addWidget(button);
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&clicks] { ++clicks; });
    parent.resize(300, 200);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    for (int round = 0; round < 2; ++round) {
        auto progress = host.show_progress_window(&parent, "Merovan", "Cargando...", Session::instance());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(progress.window));
        test::click(button);
        EXPECT_EQ(clicks, round) << "the progress window lets a click through";
        BaseGeometryMixin::hide_progress_window(progress);
        test::flush_deletes();
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        test::click(button);
        EXPECT_EQ(clicks, round + 1) << "round " << round << ": the window stays deaf after the progress window";
    }
}

TEST_F(GeometryWindowTest, ShowOnTopKeepsTheWindowAboveForOneSecond)
{
    QWidget window;
    QElapsedTimer clock;
    clock.start();
    BaseGeometryMixin::show_on_top(&window);
    ASSERT_TRUE(window.windowHandle());
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.windowHandle()->flags() & Qt::WindowStaysOnTopHint);
    // The hint goes again, and not before its second (less some 5 % by which
    // Qt's coarse timers may fire early); a slow machine only keeps it longer.
    ASSERT_TRUE(test::wait_until([&] { return !(window.windowHandle()->flags() & Qt::WindowStaysOnTopHint); }));
    EXPECT_GE(clock.elapsed(), 900);

    auto* gone = new QWidget();
    BaseGeometryMixin::show_on_top(gone);
    delete gone;
    test::run_events_for(1100);  // the pending timer finds nothing to do
    BaseGeometryMixin::show_on_top(nullptr);
}
