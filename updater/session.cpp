/*
 * Finds the updater's icon folder and picture files and loads the splash picture. The constructor
 * settles the paths once, and later calls build on them. get_splash_photo_image keeps its result
 * in the object, while apply_icon_to_window stands apart and works on the paths it is given.
 */
#include "session.h"

#include "updater_log.h"

#include <QIcon>
#include <QWidget>

#include <cmath>
#include <system_error>

namespace updater {

namespace fs = std::filesystem;

namespace {

// The order of the candidates is the order of preference. A path that cannot be checked counts as
// not existing.
fs::path first_existing(const std::vector<fs::path>& candidates)
{
    std::error_code ec;
    for (const fs::path& p : candidates)
        if (!p.empty() && fs::exists(p, ec))
            return p;
    return {};
}

}  // namespace

Session::Session(const UpdaterPaths& paths, fs::path packaged_resources)
{
    // Shared by the lookups below: a failed one means "not found", and the search goes on.
    std::error_code ec;
    cached_splash_ = paths.CACHE_DIR / "splash_optimized.png";
    std::vector<fs::path> roots;
    if (!paths.IS_DEV_ENV) {
        roots.push_back(packaged_resources.empty()
                            ? paths.EXECUTABLE_PATH.parent_path() / ".." / "share" / "merovan"
                            : packaged_resources);
        roots.push_back(paths.EXECUTABLE_PATH.parent_path());
    }
    roots.push_back(paths.APPLICATION_PATH);
    roots.push_back(paths.APPLICATION_PATH.parent_path());
    roots.push_back(fs::current_path(ec));
    for (const fs::path& root : roots) {
        const fs::path icons = root / "assets" / "icons";
        if (fs::is_directory(icons, ec)) {
            // Also takes out the ".." that the packaged default path contains.
            assets_dir_ = fs::weakly_canonical(icons, ec);
            break;
        }
    }
    // This folder need not exist; the icon paths then come out empty unless the cached splash is
    // there.
    if (assets_dir_.empty())
        assets_dir_ = paths.APPLICATION_PATH / "assets" / "icons";

    if (fs::exists(cached_splash_, ec))
        icon_photo_path_ = cached_splash_;
    else
        icon_photo_path_ = first_existing({assets_dir_ / "app-icon-photo-hq.png", assets_dir_ / "app-logo.png"});
    if (paths.IS_WINDOWS)
        icon_path_ = first_existing({assets_dir_ / "app-icon-hq.ico", assets_dir_ / "app-logo.ico",
                                     assets_dir_ / "app-icon-photo-hq.png", assets_dir_ / "app-logo.png"});
    else
        icon_path_ = icon_photo_path_;
}

// 440 / 150 = 2.93 gives 3, and 375 / 150 = 2.5 gives 2. Heights up to 75 round to 0 and are
// raised to 1.
int Session::subsample_step(int height)
{
    // Halves round to the even neighbour.
    return std::max(1, static_cast<int>(std::nearbyint(static_cast<double>(height) / 150.0)));
}

QImage Session::subsample(const QImage& image, int step)
{
    if (step <= 1)
        return image;
    // Sizes round up so the last partial step keeps a pixel: width 10 with step 3 gives 4 columns,
    // read from 0, 3, 6 and 9.
    QImage out((image.width() + step - 1) / step, (image.height() + step - 1) / step, image.format());
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x)
            out.setPixelColor(x, y, image.pixelColor(x * step, y * step));
    return out;
}

std::optional<QImage> Session::get_splash_photo_image()
{
    if (splash_loaded_)
        return splash_;
    // Set before loading, so a failed attempt is not repeated and later calls return nothing.
    splash_loaded_ = true;
    std::error_code ec;
    // Asked again, since the cached file may have come or gone after the constructor ran.
    const bool cached = fs::exists(cached_splash_, ec);
    const fs::path source = cached ? cached_splash_ : icon_photo_path_;
    if (source.empty())
        return std::nullopt;
    QImage image(QString::fromStdString(source.string()));
    if (image.isNull()) {
        qCDebug(lcUpdater).noquote() << "Could not load splash image natively: " + QString::fromStdString(source.string());
        return std::nullopt;
    }
    if (!cached && image.height() > 150)
        image = subsample(image, subsample_step(image.height()));
    splash_ = image;
    return splash_;
}

void apply_icon_to_window(QWidget* window, const fs::path& photo_path, const fs::path& icon_path)
{
    if (!window)
        return;
    std::error_code ec;
    if (!photo_path.empty() && fs::exists(photo_path, ec)) {
        const QIcon icon(QString::fromStdString(photo_path.string()));
        if (!icon.isNull())
            window->setWindowIcon(icon);
    }
#if defined(_WIN32)
    // Set last, so the .ico takes the place of the photo icon.
    if (!icon_path.empty() && icon_path.extension() == ".ico" && fs::exists(icon_path, ec))
        window->setWindowIcon(QIcon(QString::fromStdString(icon_path.string())));
#else
    (void)icon_path;
#endif
}

}  // namespace updater
