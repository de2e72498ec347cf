/*
 * Produces the cached splash picture from the photo icon, resampling it only when its height
 * differs from the wanted one. Every failed step throws, and a single handler logs it, so the
 * caller goes on without a picture.
 */
#include "merovan/views/shell/splash_image_utils.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLoggingCategory>
#include <QSaveFile>

#include "merovan/views/widgets/lanczos_resampler.h"

namespace merovan {

namespace {
Q_LOGGING_CATEGORY(lc, "splash_image_utils")
}

QSize SplashImageUtils::optimized_size(QSize original)
{
    // Keeps a null image's size from causing a division by zero.
    if (original.height() <= 0)
        return original;
    // Multiplied in 64 bits before dividing, so large widths do not overflow: 400 x 300 gives 400
    // * 150 / 300 = 200.
    const long long width = static_cast<long long>(original.width()) * SPLASH_HEIGHT / original.height();
    return QSize(static_cast<int>(width), SPLASH_HEIGHT);
}

void SplashImageUtils::ensure_optimized_splash_exists(const QString& cache_dir, const QString& photo_icon_path)
{
    try {
        if (!QDir().mkpath(cache_dir))
            throw std::runtime_error("the cache folder cannot be created");
        const QString target = QDir(cache_dir).filePath(QString::fromUtf8(FILE_NAME));
        if (QFileInfo::exists(target) || !QFileInfo(photo_icon_path).isFile())
            return;
        QImage image;
        if (!image.load(photo_icon_path))
            throw std::runtime_error("the photo icon cannot be read");
        if (image.height() != SPLASH_HEIGHT)
            image = LanczosResampler::scaled(image, optimized_size(image.size()));
        // Written whole or not at all: the updater may read it at any time.
        QSaveFile file(target);
        // If a step fails before commit(), QSaveFile discards its temporary file and no target
        // appears.
        if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit())
            throw std::runtime_error("the picture cannot be written");
    } catch (const std::exception& e) {
        qCDebug(lc).noquote() << QStringLiteral("Could not generate optimized splash for updater: ") + e.what();
    }
}

}  // namespace merovan
