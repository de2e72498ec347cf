#include "merovan/views/widgets/lanczos_resampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace merovan {

namespace {

double sinc(double x)
{
    if (x == 0.0)
        return 1.0;
    x *= std::numbers::pi;
    return std::sin(x) / x;
}

double lanczos(double x)
{
    x = std::abs(x);
    return x < LanczosResampler::RADIUS ? sinc(x) * sinc(x / LanczosResampler::RADIUS) : 0.0;
}

// The source positions and weights that make one output position.
struct Taps {
    int first = 0;
    std::vector<float> weights;
};

// Output pixel o covers the source from o * scale to (o + 1) * scale; when
// shrinking, the filter is stretched by the scale so every source pixel counts.
std::vector<Taps> taps_for(int in, int out)
{
    const double scale = static_cast<double>(in) / out;
    const double stretch = std::max(scale, 1.0);
    const double support = LanczosResampler::RADIUS * stretch;
    std::vector<Taps> all(static_cast<std::size_t>(out));
    for (int o = 0; o < out; ++o) {
        const double centre = (o + 0.5) * scale;
        const int first = std::max(0, static_cast<int>(std::floor(centre - support)));
        const int last = std::min(in, static_cast<int>(std::ceil(centre + support)));
        Taps& taps = all[static_cast<std::size_t>(o)];
        taps.first = first;
        double sum = 0.0;
        std::vector<double> weights;
        for (int i = first; i < last; ++i) {
            weights.push_back(lanczos((i + 0.5 - centre) / stretch));
            sum += weights.back();
        }
        for (double w : weights)  // the weights add up to one: a flat image stays flat
            taps.weights.push_back(static_cast<float>(sum != 0.0 ? w / sum : 0.0));
    }
    return all;
}

int to_byte(float value, int ceiling)
{
    return std::clamp(static_cast<int>(std::floor(value + 0.5f)), 0, ceiling);
}

}  // namespace

QImage LanczosResampler::scaled(const QImage& image, QSize size)
{
    if (image.isNull() || size.isEmpty())
        return {};
    const bool alpha = image.hasAlphaChannel();
    const QImage source = image.convertToFormat(alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    const int in_w = source.width(), in_h = source.height();
    const int out_w = size.width(), out_h = size.height();
    const std::vector<Taps> across = taps_for(in_w, out_w);
    const std::vector<Taps> down = taps_for(in_h, out_h);

    // Across: every source row to the output width, four channels in floats.
    std::vector<float> rows(static_cast<std::size_t>(in_h) * out_w * 4);
    for (int y = 0; y < in_h; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        float* out = rows.data() + static_cast<std::size_t>(y) * out_w * 4;
        for (int x = 0; x < out_w; ++x, out += 4) {
            const Taps& taps = across[static_cast<std::size_t>(x)];
            float r = 0, g = 0, b = 0, a = 0;
            for (std::size_t k = 0; k < taps.weights.size(); ++k) {
                const QRgb p = line[taps.first + static_cast<int>(k)];
                const float w = taps.weights[k];
                r += w * static_cast<float>(qRed(p));
                g += w * static_cast<float>(qGreen(p));
                b += w * static_cast<float>(qBlue(p));
                a += w * static_cast<float>(qAlpha(p));
            }
            out[0] = r;
            out[1] = g;
            out[2] = b;
            out[3] = a;
        }
    }

    // Down: the filtered rows to the output height.
    QImage result(size, alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    if (result.isNull())
        return {};
    for (int y = 0; y < out_h; ++y) {
        const Taps& taps = down[static_cast<std::size_t>(y)];
        auto* line = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < out_w; ++x) {
            float r = 0, g = 0, b = 0, a = 0;
            for (std::size_t k = 0; k < taps.weights.size(); ++k) {
                const float* p = rows.data() + (static_cast<std::size_t>(taps.first) + k) * out_w * 4 +
                                 static_cast<std::size_t>(x) * 4;
                const float w = taps.weights[k];
                r += w * p[0];
                g += w * p[1];
                b += w * p[2];
                a += w * p[3];
            }
            // The filter's negative lobes can overshoot. An alpha cut back
            // to opaque takes its colour down in proportion, so the colour
            // stays what it was; premultiplied colour never exceeds alpha.
            if (alpha && a > 255.0f) {
                const float cut = 255.0f / a;
                r *= cut;
                g *= cut;
                b *= cut;
            }
            const int av = alpha ? to_byte(a, 255) : 255;
            line[x] = qRgba(to_byte(r, av), to_byte(g, av), to_byte(b, av), av);
        }
    }
    return result;
}

}  // namespace merovan
