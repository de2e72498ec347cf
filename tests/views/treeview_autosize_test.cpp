#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <stdexcept>
#include <vector>

#include "tests/support/qt_printers.h"
#include "merovan/views/widgets/base_geometry_mixin.h"
#include "tests/views/views_fixture.h"

using namespace merovan;

namespace {

// A window's geometry helper whose scrollable content reports to a shown form, as the wizards' does.
class Host : public BaseGeometryMixin {
public:
    Host()
    {
        set_content_resized([this](QWidget* parent) {
            if (parent == active_form)
                ++next_button_calls;
        });
    }
    QWidget* active_form = nullptr;
    int next_button_calls = 0;
};

const int PADDING = PlatformConfigManager::is_macos() ? 28 : 24;

QTreeWidgetItem* add(QTreeWidgetItem* parent, const QString& text)
{
    auto* item = new QTreeWidgetItem(parent, QStringList{text});
    return item;
}

}  // namespace

TEST(TreeviewAutosize, MeasuresTheWidestTextWithItsIndentation)
{
    Host host;
    QTreeWidget tree;
    tree.setColumnCount(2);
    EXPECT_EQ(host.autosize_treeview_column(&tree, 0, true), 150);  // empty tree

    const QString deep = QStringLiteral("A fairly long period label at level two");
    auto* year = new QTreeWidgetItem(&tree, QStringList{"2025", "x"});
    auto* month = add(year, "03");
    add(month, deep);
    const int text = QFontMetrics(tree.font()).horizontalAdvance(deep);
    ASSERT_GT(text + 40 + PADDING, 150);
    EXPECT_EQ(host.autosize_treeview_column(&tree, 0, true), text + 2 * 20 + PADDING);

    // Other columns: their own texts, no indentation, 12 px of padding.
    const QString wide(60, QLatin1Char('W'));
    year->setText(1, wide);
    EXPECT_EQ(host.autosize_treeview_column(&tree, 1, true), QFontMetrics(tree.font()).horizontalAdvance(wide) + 12);

    host.autosize_treeview_column(&tree, 0);
    EXPECT_EQ(tree.columnWidth(0), text + 40 + PADDING);
}

TEST(TreeviewAutosize, OneResizePerBurstAndPerColumn)
{
    Host host;
    QWidget pane;
    auto* grid = new QGridLayout(&pane);
    QTreeWidget* tree = new QTreeWidget(&pane);
    tree->setColumnCount(2);
    tree->header()->setStretchLastSection(false);
    grid->addWidget(new QLabel("left", &pane), 0, 0);
    grid->addWidget(tree, 0, 1);
    new QTreeWidgetItem(tree, QStringList{QString(80, QLatin1Char('M')), QString(70, QLatin1Char('M'))});
    tree->setColumnWidth(0, 50);
    tree->setColumnWidth(1, 50);

    // A burst of requests: one pending resize per tree and column, done a
    // whole delay after the last request that came before it. (Measured as
    // the time from a request to the resize, which a slow machine only
    // lengthens: a request held up past the delay lets the one before it
    // run first, and still a delay after that one.)
    constexpr int DELAY_MS = 300;
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> requested_at;
    std::vector<qint64> resized_at;
    QObject::connect(tree->header(), &QHeaderView::sectionResized, [&](int section, int, int) {
        if (section == 0)
            resized_at.push_back(clock.elapsed());
    });
    for (int i = 0; i < 3; ++i) {
        if (i > 0)
            test::run_events_for(50);
        requested_at.push_back(clock.elapsed());
        host.schedule_treeview_column_autosize(tree, 0, DELAY_MS);
    }
    requested_at.push_back(clock.elapsed());
    host.schedule_treeview_column_autosize(tree, 0, DELAY_MS);  // at once again: still one
    host.schedule_treeview_column_autosize(tree, 1, DELAY_MS);
    EXPECT_EQ(host._get_treeview_autosize_state(), 2u);  // one per tree and column
    ASSERT_TRUE(test::wait_until([&] { return host._get_treeview_autosize_state() == 0u; }));
    ASSERT_FALSE(resized_at.empty());
    for (const qint64 resized : resized_at) {
        qint64 last_request = -1;
        for (const qint64 requested : requested_at)
            if (requested <= resized)
                last_request = requested;
        ASSERT_GE(last_request, 0);
        // Qt's coarse timers may fire some 5 % early (and milliseconds round).
        EXPECT_GE(resized - last_request, DELAY_MS * 9 / 10) << "a resize before its delay was over";
    }
    const int width = host.autosize_treeview_column(tree, 0, true);
    EXPECT_EQ(tree->columnWidth(0), width);
    EXPECT_EQ(tree->columnWidth(1), host.autosize_treeview_column(tree, 1, true));
    // The tree's grid column holds its width and the tree's frame.
    EXPECT_EQ(grid->columnMinimumWidth(1), tree->columnWidth(1) + 2 * tree->frameWidth());

    // Grow only keeps a wider column; a maximum caps it; delay 0 runs at the next turn.
    tree->setColumnWidth(0, width + 100);
    host.schedule_treeview_column_autosize(tree, 0, 0, true);
    ASSERT_TRUE(test::wait_until([&] { return host._get_treeview_autosize_state() == 0u; }));
    EXPECT_EQ(tree->columnWidth(0), width + 100);
    host.schedule_treeview_column_autosize(tree, 0, 0, false, BaseGeometryMixin::TREEVIEW_MAX_WIDTH_ASSISTANT);
    ASSERT_TRUE(test::wait_until([&] { return host._get_treeview_autosize_state() == 0u; }));
    EXPECT_EQ(tree->columnWidth(0), std::min(width, BaseGeometryMixin::TREEVIEW_MAX_WIDTH_ASSISTANT));

    // A tree destroyed while a resize is pending is skipped.
    host.schedule_treeview_column_autosize(tree, 0, 10);
    delete tree;
    test::run_events_for(40);
    EXPECT_EQ(host._get_treeview_autosize_state(), 0u);
}

TEST(TreeviewTooltips, ShownOnlyForCutTexts)
{
    const struct {
        int text, cell;
        bool visible, needed;
    } cases[] = {{100, 140, true, false}, {101, 140, true, true}, {100, 140, false, true}, {10, 30, true, true}};
    for (const auto& c : cases)
        EXPECT_EQ(BaseGeometryMixin::treeview_tooltip_needed(c.text, c.cell, c.visible), c.needed) << c.text;

    QTreeWidget tree;
    tree.setHeaderHidden(true);
    tree.resize(300, 200);
    new QTreeWidgetItem(&tree, QStringList{"corto"});
    const QString long_text(200, QLatin1Char('x'));
    new QTreeWidgetItem(&tree, QStringList{long_text});
    tree.setColumnWidth(0, 200);
    tree.show();
    BaseGeometryMixin::_enable_treeview_tooltips(&tree, 50);
    BaseGeometryMixin::_enable_treeview_tooltips(&tree, 50);  // installed once

    auto move_to = [&](int row) {
        const QPoint at = tree.visualRect(tree.model()->index(row, 0)).center();
        QMouseEvent move(QEvent::MouseMove, at, tree.viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(tree.viewport(), &move);
    };
    auto tip = [&]() -> QLabel* {
        for (QLabel* label : tree.findChildren<QLabel*>())
            if (label->windowFlags() & Qt::ToolTip)
                return label;
        return nullptr;
    };

    move_to(0);
    test::run_events_for(120);
    EXPECT_FALSE(tip());  // fits its cell
    move_to(1);
    EXPECT_FALSE(tip());  // not before the delay
    ASSERT_TRUE(test::wait_until([&] { return tip() != nullptr; }));
    EXPECT_EQ(tip()->text(), long_text);

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(tree.viewport(), &leave);
    EXPECT_FALSE(tip());
    move_to(1);  // the same row again after leaving shows it again
    EXPECT_TRUE(test::wait_until([&] { return tip() != nullptr; }));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(tree.viewport(), &press);
    EXPECT_FALSE(tip());
}

TEST(ScrollableContainer, FillsTheParentAndTracksItsForm)
{
    Host host;
    QWidget form;
    form.resize(400, 300);
    QWidget* inner = host.create_scrollable_container(&form, QStringLiteral("profile"));
    ASSERT_TRUE(inner);
    const auto& record = host._scrollable_containers().at(QStringLiteral("profile"));
    EXPECT_EQ(record.inner_frame, inner);
    EXPECT_EQ(record.parent, &form);
    ASSERT_TRUE(record.canvas);
    EXPECT_EQ(record.scrollbar, record.canvas->verticalScrollBar());
    auto* grid = qobject_cast<QGridLayout*>(form.layout());
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->itemAtPosition(0, 0)->widget(), record.canvas.data());

    auto* layout = new QVBoxLayout(inner);
    for (int i = 0; i < 40; ++i)
        layout->addWidget(new QLabel(QStringLiteral("Campo %1").arg(i)));
    form.show();
    // The inner frame takes the area's width.
    EXPECT_TRUE(test::wait_until(
        [&] { return inner->width() == record.canvas->viewport()->width() && record.scrollbar->maximum() > 0; }))
        << inner->width() << " " << record.canvas->viewport()->width() << " " << record.scrollbar->maximum();

    // The wizard's button is re-placed only while this form is the active one.
    const int before = host.next_button_calls;
    inner->resize(inner->width(), inner->height() + 50);
    test::run_events_for(10);
    EXPECT_EQ(host.next_button_calls, before);
    host.active_form = &form;
    inner->resize(inner->width(), inner->height() + 50);
    EXPECT_TRUE(test::wait_until([&] { return host.next_button_calls > before; }));

    QWidget other;
    host.create_scrollable_container(&other);
    EXPECT_EQ(host._scrollable_containers().size(), 2u);
    try {
        host.create_scrollable_container(&other, std::nullopt, "horizontal");
        FAIL() << "horizontal orientation accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "create_scrollable_container currently supports only vertical orientation");
    }
}
