#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cstdlib>

#include "merovan/views/widgets/lanczos_resampler.h"

using merovan::LanczosResampler;

namespace {

// A grey image whose value per column is given.
template <typename Value>
QImage columns(int width, int height, Value value)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int v = value(x);
            image.setPixel(x, y, qRgb(v, v, v));
        }
    return image;
}

int grey_at(const QImage& image, int x, int y = 0)
{
    return qRed(image.pixel(x, y));
}

}  // namespace

TEST(LanczosResampler, AConstantImageStaysConstant)
{
    QImage opaque(37, 23, QImage::Format_RGB32);
    opaque.fill(qRgb(12, 200, 99));
    QImage translucent(40, 40, QImage::Format_ARGB32);
    translucent.fill(qRgba(200, 40, 10, 128));
    for (const QSize size : {QSize(10, 7), QSize(37, 23), QSize(90, 51), QSize(1, 1)}) {
        const QImage out = LanczosResampler::scaled(opaque, size);
        ASSERT_EQ(out.size(), size);
        EXPECT_FALSE(out.hasAlphaChannel());
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                ASSERT_EQ(out.pixel(x, y), qRgb(12, 200, 99)) << size.width() << "x" << size.height();

        const QImage see_through = LanczosResampler::scaled(translucent, size).convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x) {
                const QRgb p = see_through.pixel(x, y);
                ASSERT_EQ(qAlpha(p), 128);
                ASSERT_LE(std::abs(qRed(p) - 200) + std::abs(qGreen(p) - 40) + std::abs(qBlue(p) - 10), 3);
            }
    }
}

// A symmetric filter whose weights add up to one keeps a straight ramp
// straight; black and white columns average to grey.
TEST(LanczosResampler, DownscalesKnownPatterns)
{
    const QImage ramp = LanczosResampler::scaled(columns(100, 4, [](int x) { return 10 + 2 * x; }), QSize(50, 2));
    for (int x = 3; x < 47; ++x)  // away from the edges, where the filter is cut
        EXPECT_NEAR(grey_at(ramp, x), 11 + 4 * x, 1) << x;

    const QImage stripes =
        LanczosResampler::scaled(columns(64, 2, [](int x) { return x % 2 ? 255 : 0; }), QSize(32, 2));
    for (int x = 2; x < 30; ++x)
        EXPECT_NEAR(grey_at(stripes, x), 128, 1) << x;
}

// Lanczos rings next to a sharp edge where a bilinear filter cannot: the
// under- and overshoot are what keeps a scaled logo crisp.
TEST(LanczosResampler, UpscalingAnEdgeRingsAsLanczosDoes)
{
    const QImage step = columns(16, 1, [](int x) { return x < 8 ? 60 : 190; });
    const QImage out = LanczosResampler::scaled(step, QSize(64, 1));
    int low = 255, high = 0;
    for (int x = 0; x < 64; ++x) {
        low = std::min(low, grey_at(out, x));
        high = std::max(high, grey_at(out, x));
    }
    EXPECT_LT(low, 60);
    EXPECT_GT(high, 190);
    EXPECT_EQ(grey_at(out, 0), 60);
    EXPECT_EQ(grey_at(out, 63), 190);
    const QImage bilinear = step.scaled(64, 1, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    for (int x = 0; x < 64; ++x)
        ASSERT_GE(grey_at(bilinear, x), 60);
}

// Filtering premultiplied colour keeps the transparent border from
// bleeding black into the edge of a shape.
TEST(LanczosResampler, EdgesOfATransparentShapeKeepTheirColour)
{
    QImage shape(60, 60, QImage::Format_ARGB32);
    shape.fill(Qt::transparent);
    for (int y = 20; y < 40; ++y)
        for (int x = 20; x < 40; ++x)
            shape.setPixel(x, y, qRgba(230, 30, 0, 255));
    const QImage out = LanczosResampler::scaled(shape, QSize(25, 25));
    ASSERT_EQ(out.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(qAlpha(out.pixel(12, 12)), 255);
    EXPECT_EQ(out.pixel(0, 0), qRgba(0, 0, 0, 0));
    int partial = 0;
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 25; ++x) {
            const QRgb p = out.pixel(x, y);  // premultiplied
            ASSERT_LE(std::max({qRed(p), qGreen(p), qBlue(p)}), qAlpha(p));
            if (qAlpha(p) < 64)
                continue;  // too faint for its colour to be exact
            ++partial;
            const QRgb plain = qUnpremultiply(p);
            ASSERT_NEAR(qRed(plain), 230, 6) << x << "," << y;
            ASSERT_NEAR(qGreen(plain), 30, 6) << x << "," << y;
            ASSERT_LE(qBlue(plain), 6);
        }
    EXPECT_GT(partial, 64);
}

TEST(LanczosResampler, NothingToScaleGivesANullImage)
{
    EXPECT_TRUE(LanczosResampler::scaled(QImage(), QSize(10, 10)).isNull());
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::white);
    EXPECT_TRUE(LanczosResampler::scaled(image, QSize(0, 10)).isNull());
    EXPECT_TRUE(LanczosResampler::scaled(image, QSize(10, -1)).isNull());
}
