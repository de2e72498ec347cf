/*
 * Checks how a window gets its icon and how the application logo is drawn, with picture files
 * written into the icons directory by the tests themselves. Missing, broken and good files are
 * tried in turn, and captured log records show which failures are silent and which are reported.
 * The logo test depends on its order: the fallback is checked before the logo file is written.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QVBoxLayout>

#include "tests/support/qt_printers.h"
#include "merovan/views/widgets/lanczos_resampler.h"
#include "merovan/views/widgets/icon_utils.h"
#include "merovan/views/widgets/theme_manager.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/views/views_fixture.h"

using namespace merovan;

namespace {

class IconUtilsTest : public test::SessionFixture {
protected:
    QString write_png(const QString& name, QSize size)
    {
        const QString path = QDir(icons_dir()).filePath(name);
        QImage image(size, QImage::Format_ARGB32);
        image.fill(QColor(200, 30, 30));
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot stand
        // in a function that returns one.
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }
};

}  // namespace

TEST_F(IconUtilsTest, AppliesThePhotoIconAndSkipsMissingFiles)
{
    QWidget window;
    {
        test::LogCapture log;
        // Files that do not exist are passed over: the window keeps no icon and nothing is logged.
        apply_icon_to_window(&window, root.filePath("missing.png"), root.filePath("missing.ico"));
        EXPECT_TRUE(window.windowIcon().availableSizes().isEmpty());
        EXPECT_TRUE(log.records().empty());
    }
    const QString photo = write_png("app-icon-photo-hq.png", QSize(64, 64));
    apply_icon_to_window(&window, photo);
    EXPECT_FALSE(window.windowIcon().availableSizes().isEmpty());
    QWidget other;
    EXPECT_TRUE(other.windowIcon().availableSizes().isEmpty());  // this window only

    const QString broken = QDir(icons_dir()).filePath("broken.png");
    // Unlike a missing file, this one exists but cannot be decoded, which leaves one debug record.
    test::write_file(broken.toStdString(), "not a picture");
    test::LogCapture log;
    apply_icon_to_window(&other, broken);
    EXPECT_EQ(log.count(QtDebugMsg, "iconphoto failed"), 1u);

    // The platform icon of the native window is Windows only; elsewhere, and without a window, nothing happens.
    window.winId();
    // The winId call has made Qt create the native window. Until then windowHandle() would be null
    // for a window that was never shown.
    IconUtils::set_window_icon(window.windowHandle(), QDir(icons_dir()).filePath("app-logo.ico"));
    IconUtils::set_window_icon(nullptr, QDir(icons_dir()).filePath("app-logo.ico"));
}

TEST_F(IconUtilsTest, RendersTheLogoOrItsFallback)
{
    QWidget parent;
    {
        test::LogCapture log;
        // No logo file exists yet, so the label shows a symbol in a large font and one warning is
        // logged.
        QLabel* label = IconUtils::render_app_logo(&parent, Session::instance());
        EXPECT_EQ(label->text(), QString::fromUtf8("\U0001F5A5"));
        EXPECT_EQ(label->font().pointSize(), 60);
        EXPECT_EQ(ThemeManager::style_of(label), "primary-inverse");
        EXPECT_EQ(log.count(QtWarningMsg, "render_app_logo: could not load logo"), 1u);
        auto* box = qobject_cast<QVBoxLayout*>(parent.layout());
        // The cast gives null for another kind of layout, so the test stops here before using it.
        ASSERT_TRUE(box);
        ASSERT_EQ(box->count(), 3);  // space above, the label, space below
        EXPECT_EQ(box->itemAt(0)->spacerItem()->sizeHint().height(), 20);
        EXPECT_EQ(box->itemAt(2)->spacerItem()->sizeHint().height(), 15);
    }
    // Stripes show which filter scaled the logo.
    QImage striped(400, 300, QImage::Format_ARGB32);
    // The stripes are 3 px wide and alternate between translucent blue and opaque red: x = 0 to 2
    // is blue, 3 to 5 red. The sharp edges and the mixed alpha make different filters give
    // different pixels.
    for (int y = 0; y < striped.height(); ++y)
        for (int x = 0; x < striped.width(); ++x)
            striped.setPixel(x, y, (x / 3) % 2 ? qRgba(200, 30, 30, 255) : qRgba(20, 20, 90, 120));
    ASSERT_TRUE(striped.save(QDir(icons_dir()).filePath("app-logo.png"), "PNG"));
    QWidget with_logo;
    // 400 x 300 does not have the proportions of 120 x 80, so the exact size below shows that the
    // logo is stretched to the size asked for.
    QLabel* label = IconUtils::render_app_logo(&with_logo, Session::instance(), QSize(120, 80));
    ASSERT_FALSE(label->pixmap().isNull());
    // Measured in device-independent units, so that a screen scale factor kept in the pixmap does
    // not matter.
    EXPECT_EQ(label->pixmap().deviceIndependentSize().toSize(), QSize(120, 80));
    // Read back from the file, so that the expected picture starts from the same data as the
    // label's.
    const QImage logo(QDir(icons_dir()).filePath("app-logo.png"));
    const QImage shown = label->pixmap().toImage();
    // A pixmap may store its pixels in another format. The expected image is converted to that
    // format first, so that the comparison is about pixels.
    EXPECT_EQ(shown, LanczosResampler::scaled(logo, QSize(120, 80)).convertToFormat(shown.format()));
}
