/*
 * Checks how SplashImageUtils turns an icon file into splash_optimized.png in a cache folder: the
 * size, the filter, and the cases in which nothing is written. The tests put a generated PNG and
 * the cache folder side by side in a temporary folder, call the function, and read the result back
 * from disk.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>

#include "merovan/views/widgets/lanczos_resampler.h"
#include "merovan/views/shell/splash_image_utils.h"
#include "tests/support/temp_dir.h"

using merovan::SplashImageUtils;

namespace {

// The returned path lies inside dir, so it is valid only while the caller keeps dir alive.
QString make_icon(const merovan::test::TempDir& dir, int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::darkBlue);
    const QString path = QString::fromStdString((dir / "icon.png").string());
    image.save(path, "PNG");
    return path;
}

}  // namespace

TEST(SplashImage, ScalesThePhotoIconToAHeightOf150)
{
    // The width follows the ratio, w * 150 / h: 300 * 150 / 600 gives 75, and 1000 * 150 / 333 is
    // about 450.45, which becomes 450.
    const std::tuple<int, int, QSize> cases[] = {
        {300, 600, QSize(75, 150)},
        {149, 150, QSize(149, 150)},
        {1024, 1024, QSize(150, 150)},
        {1000, 333, QSize(450, 150)},
    };
    for (const auto& [w, h, expected] : cases) {
        // Each case needs a fresh folder, because a picture left by the case before would be kept.
        // The cache folder does not exist yet, so the call also has to create it.
        merovan::test::TempDir dir;
        const QString cache = QString::fromStdString((dir / "cache").string());
        SplashImageUtils::ensure_optimized_splash_exists(cache, make_icon(dir, w, h));
        const QImage written(QDir(cache).filePath("splash_optimized.png"));
        EXPECT_EQ(written.size(), expected) << w << "x" << h;
    }
}

TEST(SplashImage, AnExistingPictureIsNeverRewritten)
{
    merovan::test::TempDir dir;
    const QString cache = QString::fromStdString((dir / "cache").string());
    QDir().mkpath(cache);
    // The content is no valid image, so the file's presence alone must be enough to keep it.
    merovan::test::write_file((dir / "cache" / "splash_optimized.png").string(), "old");
    SplashImageUtils::ensure_optimized_splash_exists(cache, make_icon(dir, 300, 600));
    EXPECT_EQ(merovan::test::read_file(dir / "cache" / "splash_optimized.png"), "old");

    // Without an icon nothing is written.
    merovan::test::TempDir other;
    const QString other_cache = QString::fromStdString((other / "cache").string());
    SplashImageUtils::ensure_optimized_splash_exists(other_cache,
                                                     QString::fromStdString((other / "none.png").string()));
    EXPECT_FALSE(QFileInfo::exists(QDir(other_cache).filePath("splash_optimized.png")));
}

TEST(SplashImage, IsScaledWithTheLanczosFilter)
{
    merovan::test::TempDir dir;
    QImage icon(300, 600, QImage::Format_ARGB32);
    // Cells of 7 by 5 pixels alternate between an opaque and a translucent colour: (7, 0) gives 1
    // and is opaque, (7, 5) gives 2 and is translucent. The many edges and the varying alpha make
    // a different filter show in the pixels.
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x)
            icon.setPixel(x, y, ((x / 7 + y / 5) % 2) ? qRgba(250, 200, 20, 255) : qRgba(10, 40, 160, 90));
    const QString path = QString::fromStdString((dir / "icon.png").string());
    ASSERT_TRUE(icon.save(path, "PNG"));
    const QString cache = QString::fromStdString((dir / "cache").string());
    SplashImageUtils::ensure_optimized_splash_exists(cache, path);
    const QImage written(QDir(cache).filePath("splash_optimized.png"));
    ASSERT_EQ(written.size(), QSize(75, 150));
    // QImage counts images of different formats as unequal, so the expected picture is first
    // converted to the format in which the written one was loaded.
    EXPECT_EQ(written,
              merovan::LanczosResampler::scaled(QImage(path), QSize(75, 150)).convertToFormat(written.format()));
}
