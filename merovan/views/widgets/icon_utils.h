#pragma once

#include <QSize>
#include <QString>

#include <optional>

class QLabel;
class QWindow;
class QWidget;

namespace merovan {

class Session;

// Space above and below the logo in its parent's layout.
struct LogoPlacement {
    int pad_top = 20;
    int pad_bottom = 15;
};

// Window icons and the application logo.
class IconUtils {
public:
    // Sets the photo icon (when given and present) as this window's icon, for
    // this window only; on Windows a given, present platform icon (".ico")
    // becomes its icon too. Never fails towards the caller: failures are
    // logged ("merovan.icon_utils"), missing files are skipped silently.
    static void apply_icon_to_window(QWidget* window, const QString& photo_icon_path = {},
                                     const QString& platform_icon_path = {});

    // On Windows, an ".ico" icon_path becomes the native window's icon (a
    // failure is logged at debug level); elsewhere nothing.
    static void set_window_icon(QWindow* window, const QString& icon_path);

    // Places a label with "icons/app-logo.png" of the session's images folder,
    // scaled to size, in the style, into the parent's box layout (one is made
    // when the parent has none). Without the picture: the fallback text
    // (default: the desktop-computer pictograph) in the default font family at
    // the fallback size. Returns the label.
    static QLabel* render_app_logo(QWidget* parent, const Session& session, QSize size = QSize(100, 100),
                                   const QString& style = QStringLiteral("inverse-primary"),
                                   const std::optional<QString>& fallback_text = std::nullopt,
                                   int fallback_font_size = 60, LogoPlacement placement = {});
    static QLabel* render_app_logo(QWidget* parent, const QString& logo_path, QSize size = QSize(100, 100),
                                   const QString& style = QStringLiteral("inverse-primary"),
                                   const std::optional<QString>& fallback_text = std::nullopt,
                                   int fallback_font_size = 60, LogoPlacement placement = {});
};

inline void apply_icon_to_window(QWidget* window, const QString& photo_icon_path = {},
                                 const QString& platform_icon_path = {})
{
    IconUtils::apply_icon_to_window(window, photo_icon_path, platform_icon_path);
}

}  // namespace merovan
