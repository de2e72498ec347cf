#pragma once

#include <QImage>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "merovan/font_manager.h"
#include "merovan/models/context/model_context.h"
#include "merovan/utils/base/big_int.h"
#include "merovan/utils/base/json_utils.h"
#include "merovan/utils/base/oauth_client_config.h"

namespace merovan {

// The data folder by the platform rules (or the test folder), created with
// its parents on every call. Throws std::runtime_error when it cannot be made.
QString get_data_path();
// The data folder as found at the first call in this process; that call also
// creates the data folder and its "cache" subfolder.
QString DATA_PATH();
QString CACHE_DIR();

// The process-wide session: application defaults, icon and image paths, the
// OAuth client table, the logged-in user and the pending update.
class Session {
public:
    static constexpr int SPLASH_WIDTH = 520;
    static constexpr int SPLASH_HEIGHT = 440;
    // The splash picture that the splash pre-render writes in the cache folder.
    static constexpr const char* SPLASH_FILE_NAME = "splash_optimized.png";

    // The one instance, created at the first call (on the UI thread, before
    // other threads run).
    static Session& instance();

    // Test seam: destroys the instance and points the data folder, the home
    // folder (default: "home" in the data folder) and, when given, the
    // resource folder at test folders. The next instance() builds anew.
    static void reset_for_tests(const QString& data_path, const QString& home_path = {},
                                const QString& resource_path = {});

    // Reads the OAuth client table; nothing when the service configuration
    // library cannot be loaded. Install it before the first instance().
    using OAuthClientLoader = std::function<std::optional<OAuthClientTable>()>;
    static void set_oauth_client_loader(OAuthClientLoader loader);

    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const Json DEFAULT_THEME;  // {"theme": {"name": "litera", "style": "light"}}
    // {"family": "Segoe UI", "size": 11}; the signed-in user's font once it is
    // applied (UI thread only, see set_default_font).
    const Json& DEFAULT_FONT = default_font_;
    const QString REDIRECT_URI;  // "http://localhost:8000"
    const QString OS_DOCUMENTS_PATH;
    const QString IMAGES_PATH;

    OAuthClientTable OAUTH2_CLIENTS() const;
    void set_oauth2_clients(OAuthClientTable clients);

    QString ICON_PATH() const;
    QString ICON_PHOTO_PATH() const;

    std::optional<BigInt> user_id() const;
    void set_user_id(std::optional<BigInt> id);

    // What the models of the program take: the data folder (made now, as
    // get_data_path does; when it cannot be made the models answer every
    // operation with that failure), the signed-in user (the one of user_id),
    // the default key provider and the real clock.
    ModelContext model_context() const;
    std::optional<std::string> pending_update_payload() const;
    void set_pending_update_payload(std::optional<std::string> payload);

    FontManager& font_manager() { return font_manager_; }
    // Records the font applied to the windows ({family, size}). UI thread only.
    void set_default_font(Json font) { default_font_ = std::move(font); }

    // The splash picture ("splash_optimized.png" in the cache, else the photo
    // icon), loaded once; nothing when it cannot be loaded (tried again next
    // call). UI thread only.
    std::optional<QImage> get_splash_photo_image();

    QString get_base_path() const { return base_path_; }
    QString get_data_path() const { return merovan::get_data_path(); }

    struct IconPaths {
        QString photo;
        QString platform;
    };
    // The icon choice for an icons folder, on Windows or elsewhere.
    static IconPaths resolve_icon_paths(const QString& icons_folder, const QString& default_icon, bool windows);

private:
    Session();
    void _resolve_icon_paths();

    Json default_font_;
    QString base_path_;
    QString default_icon_path_;
    QString icon_photo_path_;
    QString icon_platform_path_;
    std::optional<QImage> splash_;
    FontManager font_manager_;
    const std::shared_ptr<SignedInUser> user_ = std::make_shared<SignedInUser>();

    mutable std::mutex mutex_;  // guards the members below
    OAuthClientTable oauth2_clients_;
    std::optional<std::string> pending_update_payload_;
};

}  // namespace merovan
