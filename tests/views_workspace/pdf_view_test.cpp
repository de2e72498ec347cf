#include <QComboBox>
#include <QElapsedTimer>
#include <QFrame>
#include <QGridLayout>
#include <QMainWindow>
#include <QScrollArea>
#include <QShortcut>
#include <QWheelEvent>

#include "merovan/views/workspace/pdf_view.h"
#include "tests/support/pdf_fixture.h"
#include "tests/views/widgets_fixture.h"

using namespace merovan;
using namespace merovan::test;

namespace {

class PdfViewTest : public ::testing::Test {
protected:
    PdfViewTest()
    {
        window.resize(900, 700);
        frame = new QFrame(&window);
        window.setCentralWidget(frame);
        window.show();
        viewer = new PdfView(frame);
    }
    QByteArray pdf(const std::vector<PdfFixturePage>& pages) const { return QByteArray::fromStdString(make_pdf(pages)); }
    // Makes the page area exactly that wide.
    void set_width(int width)
    {
        window.resize(width, window.height());
        ASSERT_TRUE(run_events_until([&] { return viewer->canvas()->width() == width; }))
            << viewer->canvas()->width() << " for " << width;
    }

    QMainWindow window;
    QFrame* frame = nullptr;
    PdfView* viewer = nullptr;
};

}  // namespace

TEST_F(PdfViewTest, PagesThroughADocumentFittedToTheWidth)
{
    set_width(830);
    viewer->show_pdf(pdf({{612, 792, "Uno"}, {612, 792, "Dos"}, {300, 400, "Tres"}}), "now");
    EXPECT_EQ(viewer->page_text(), "1 / 3");
    ASSERT_TRUE(viewer->last_plan());
    EXPECT_EQ(viewer->last_plan()->width, 800);  // (830 - 30) / 612 points
    EXPECT_TRUE(viewer->has_image());
    EXPECT_EQ(viewer->zoom_text(), "100%");
    viewer->prev_page();
    EXPECT_EQ(viewer->current_page(), 0);
    viewer->next_page();
    EXPECT_EQ(viewer->page_text(), "2 / 3");
    viewer->last_page();
    EXPECT_EQ(viewer->page_text(), "3 / 3");
    viewer->next_page();
    EXPECT_EQ(viewer->current_page(), 2);
    viewer->first_page();
    EXPECT_EQ(viewer->page_text(), "1 / 3");

    // Choosing a zoom in the list redraws at once.
    viewer->zoom_list()->setCurrentText("50%");
    EXPECT_EQ(viewer->last_plan()->width, 400);

    viewer->clear_pdf_view();
    EXPECT_EQ(viewer->page_text(), "0 / 0");
    EXPECT_FALSE(viewer->has_image());
    EXPECT_FALSE(viewer->has_document());
    EXPECT_TRUE(viewer->toolbar());  // the toolbar stays
    viewer->next_page();
    viewer->zoom_in();
    EXPECT_EQ(viewer->zoom_text(), "50%");  // nothing without a document
}

TEST_F(PdfViewTest, ZoomsByTenPercentDownToTenAndUpWithoutEnd)
{
    viewer->show_pdf(pdf({{612, 792, "Uno"}}), "now");
    for (int i = 0; i < 12; ++i)
        viewer->zoom_out();
    EXPECT_EQ(viewer->zoom_text(), "10%");
    viewer->zoom_list()->setCurrentText("200%");
    viewer->zoom_in();
    EXPECT_EQ(viewer->zoom_text(), "210%");
    viewer->zoom_in();
    EXPECT_EQ(viewer->zoom_text(), "220%");
    const int wide = viewer->last_plan()->width;
    viewer->zoom_out();
    EXPECT_LT(viewer->last_plan()->width, wide);
    // The keyboard shortcuts of the window: Control with minus zooms out.
    QShortcut* minus = nullptr;
    for (QShortcut* s : window.findChildren<QShortcut*>())
        if (s->key() == QKeySequence(Qt::CTRL | Qt::Key_Minus))
            minus = s;
    ASSERT_TRUE(minus);
    emit minus->activated();
    EXPECT_EQ(viewer->zoom_text(), "200%");
    // The modifier with the wheel, away from the user, zooms in.
    QWheelEvent wheel(QPointF(50, 50), viewer->canvas()->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewer->canvas()->viewport(), &wheel);
    EXPECT_EQ(viewer->zoom_text(), "210%");
    // A one-page document: paging does nothing.
    viewer->next_page();
    viewer->last_page();
    EXPECT_EQ(viewer->page_text(), "1 / 1");
}

TEST_F(PdfViewTest, ShowsTheReasonForABrokenFileAndCapsAHugePage)
{
    viewer->show_pdf(QByteArray("%PDF-1.4 this is not a document"), "now");
    EXPECT_TRUE(viewer->message_text().startsWith("Error: "));
    EXPECT_EQ(viewer->page_text(), "0 / 0");
    EXPECT_FALSE(viewer->has_image());

    // 200 inches square at 200 %: drawn, within the bitmap cap.
    viewer->show_pdf(pdf({{14400, 14400, "Enorme"}, {3, 14400, "Tira"}}), "now");
    viewer->zoom_list()->setCurrentText("200%");
    ASSERT_TRUE(viewer->last_plan());
    EXPECT_LE(static_cast<std::int64_t>(viewer->last_plan()->width) * viewer->last_plan()->height,
              PdfDocument::MAX_BITMAP_PIXELS);
    EXPECT_TRUE(viewer->has_image());
    viewer->next_page();  // a strip 3 points wide fitted to the width
    EXPECT_TRUE(viewer->has_image());
    EXPECT_LE(viewer->image().height(), PdfDocument::MAX_BITMAP_SIDE);
}

TEST_F(PdfViewTest, RedrawsOnceAfterTheWidthSettlesAndNotForAHeightChange)
{
    set_width(700);
    viewer->show_pdf(pdf({{612, 792, "Uno"}}), "after");
    const int first = viewer->last_plan()->width;
    run_events_for(PdfView::SETTLE_DELAY_MS + 100);
    EXPECT_EQ(viewer->last_plan()->width, first);
    window.resize(700, 400);  // taller or shorter only
    run_events_for(PdfView::RESIZE_DELAY_MS + 100);
    EXPECT_EQ(viewer->last_plan()->width, first);
    // A new width redraws once the resizing has paused for the delay (less
    // some 5 % by which Qt's coarse timers may fire early); a slow machine
    // only makes the pause longer.
    QElapsedTimer resized;
    resized.start();
    set_width(530);
    ASSERT_TRUE(run_events_until([&] { return viewer->last_plan()->width == 500; }))
        << viewer->last_plan()->width;
    EXPECT_GE(resized.elapsed(), PdfView::RESIZE_DELAY_MS * 9 / 10);
}
