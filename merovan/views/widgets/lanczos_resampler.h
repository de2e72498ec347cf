#pragma once

#include <QImage>
#include <QSize>

namespace merovan {

// Scales pictures (the splash picture, logos and icons) with a separable
// Lanczos filter of radius 3, sharper than the toolkit's own smooth scaling,
// which is bilinear. Colour is filtered premultiplied by its alpha, so the
// transparent surroundings of a shape do not darken its edges.
class LanczosResampler {
public:
    static constexpr int RADIUS = 3;

    // The image at exactly `size`: ARGB32 premultiplied when the image has
    // an alpha channel, RGB32 otherwise. A null image or an empty size gives
    // a null image.
    static QImage scaled(const QImage& image, QSize size);
};

}  // namespace merovan
