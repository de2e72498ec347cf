#pragma once

#include <QSize>
#include <QString>

#include "merovan/session.h"

namespace merovan {

// The splash picture that the next start and the updater show: the photo
// icon scaled to a height of 150 pixels, written once as
// "splash_optimized.png" in the cache folder.
class SplashImageUtils {
public:
    static constexpr int SPLASH_HEIGHT = 150;
    static constexpr const char* FILE_NAME = Session::SPLASH_FILE_NAME;

    // Does nothing when the file exists (it is never refreshed) or the icon
    // is missing. Failures are logged at debug level.
    static void ensure_optimized_splash_exists(const QString& cache_dir, const QString& photo_icon_path);
    // The size for an original size: height 150, width scaled and cut to a whole number.
    static QSize optimized_size(QSize original);
};

}  // namespace merovan
