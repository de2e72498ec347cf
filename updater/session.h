#pragma once

#include "font_manager.h"
#include "updater_paths.h"

#include <QImage>

#include <filesystem>
#include <optional>
#include <vector>

class QWidget;

namespace updater {

// The updater's own session: splash size, fonts and icon files.
class Session {
public:
    static constexpr int SPLASH_WIDTH = 520;
    static constexpr int SPLASH_HEIGHT = 440;

    explicit Session(const UpdaterPaths& paths, std::filesystem::path packaged_resources = {});

    // The first existing "assets/icons" of the packaged program's resource
    // folder, the executable's folder (packaged), the updater's own folder,
    // its parent and the current folder; else the one in the updater's folder.
    const std::filesystem::path& assets_dir() const { return assets_dir_; }
    // The main program's splash in the cache, else the photo icon; empty when none.
    const std::filesystem::path& ICON_PHOTO_PATH() const { return icon_photo_path_; }
    const std::filesystem::path& ICON_PATH() const { return icon_path_; }
    FontManager& font_manager() { return font_manager_; }

    // The picture for the splash: the cached one as it is, any other shrunk
    // to about 150 pixels of height by keeping every n-th pixel. Loaded once.
    std::optional<QImage> get_splash_photo_image();
    static QImage subsample(const QImage& image, int step);
    static int subsample_step(int height);

private:
    std::filesystem::path cached_splash_;
    std::filesystem::path assets_dir_;
    std::filesystem::path icon_photo_path_;
    std::filesystem::path icon_path_;
    FontManager font_manager_;
    bool splash_loaded_ = false;
    std::optional<QImage> splash_;
};

// The window icon from the photo; on Windows the .ico as well. Failures are ignored.
void apply_icon_to_window(QWidget* window, const std::filesystem::path& photo_path,
                          const std::filesystem::path& icon_path);

}  // namespace updater
