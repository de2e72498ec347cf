#include "merovan/session.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <initializer_list>
#include <stdexcept>

#include "merovan/utils/base/path_utils.h"
#include "merovan/utils/platform/platform_config_manager.h"
#include "merovan/utils/platform/platform_paths.h"

namespace merovan {

namespace {

Q_LOGGING_CATEGORY(lc, "session")

// Process-wide state of the session module.
struct ModuleState {
    std::recursive_mutex mutex;
    std::optional<QString> test_data_path;
    std::optional<QString> data_path;  // DATA_PATH once fixed
    Session::OAuthClientLoader oauth_loader;
    std::unique_ptr<Session> instance;
};

ModuleState& state()
{
    static ModuleState s;
    return s;
}

QString make_folder(const QString& path, const char* what)
{
    if (!QDir().mkpath(path))
        throw std::runtime_error(std::string("Cannot create the ") + what + " folder: " + path.toStdString());
    return path;
}

QString documents_folder()
{
    return make_folder(QDir(PlatformPaths::home_path()).filePath(QStringLiteral("Documents")), "Documents");
}

QString first_existing(const QString& icons_folder, const QString& fallback, std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        const QString path = QDir(icons_folder).filePath(QString::fromUtf8(name));
        if (QFileInfo(path).isFile())
            return path;
    }
    return fallback;
}

}  // namespace

QString get_data_path()
{
    std::optional<QString> test_path;
    {
        std::lock_guard lock(state().mutex);
        test_path = state().test_data_path;
    }
    return make_folder(test_path ? *test_path : PlatformPaths::data_path(), "data");
}

QString DATA_PATH()
{
    std::lock_guard lock(state().mutex);
    if (!state().data_path) {
        const QString path = get_data_path();
        make_folder(QDir(path).filePath(QStringLiteral("cache")), "cache");
        state().data_path = path;
    }
    return *state().data_path;
}

QString CACHE_DIR()
{
    return QDir(DATA_PATH()).filePath(QStringLiteral("cache"));
}

Session& Session::instance()
{
    std::lock_guard lock(state().mutex);
    if (!state().instance)
        state().instance.reset(new Session());
    return *state().instance;
}

void Session::reset_for_tests(const QString& data_path, const QString& home_path, const QString& resource_path)
{
    std::lock_guard lock(state().mutex);
    state().instance.reset();
    state().test_data_path = data_path;
    state().data_path.reset();
    PlatformPaths::set_overrides_for_tests(
        resource_path, home_path.isEmpty() ? QDir(data_path).filePath(QStringLiteral("home")) : home_path);
}

void Session::set_oauth_client_loader(OAuthClientLoader loader)
{
    std::lock_guard lock(state().mutex);
    state().oauth_loader = std::move(loader);
}

Session::Session()
    : DEFAULT_THEME(Json::parse(R"({"theme": {"name": "litera", "style": "light"}})")),
      REDIRECT_URI(QStringLiteral("http://localhost:8000")),
      OS_DOCUMENTS_PATH(documents_folder()),
      IMAGES_PATH(QDir(PlatformPaths::get_base_path()).filePath(QStringLiteral("assets"))),
      default_font_(Json::parse(R"({"family": "Segoe UI", "size": 11})")),
      base_path_(PlatformPaths::get_base_path()),
      font_manager_(QString::fromStdString(DEFAULT_FONT["family"].get<std::string>()), DEFAULT_FONT["size"].get<int>())
{
    // The data folder and its cache exist from here on.
    DATA_PATH();

    std::optional<OAuthClientTable> clients;
    if (state().oauth_loader)
        clients = state().oauth_loader();
    if (clients) {
        oauth2_clients_ = std::move(*clients);
    } else {
        qCCritical(lc) << "CRITICAL: Tessarin missing. OAuth clients disabled.";
    }

    default_icon_path_ = QDir(IMAGES_PATH).filePath(QStringLiteral("icons/app-logo.png"));
    _resolve_icon_paths();
}

OAuthClientTable Session::OAUTH2_CLIENTS() const
{
    std::lock_guard lock(mutex_);
    return oauth2_clients_;
}

void Session::set_oauth2_clients(OAuthClientTable clients)
{
    std::lock_guard lock(mutex_);
    oauth2_clients_ = std::move(clients);
}

QString Session::ICON_PATH() const
{
    return icon_platform_path_.isEmpty() ? default_icon_path_ : icon_platform_path_;
}

QString Session::ICON_PHOTO_PATH() const
{
    return icon_photo_path_.isEmpty() ? default_icon_path_ : icon_photo_path_;
}

std::optional<BigInt> Session::user_id() const
{
    return user_->get();
}

void Session::set_user_id(std::optional<BigInt> id)
{
    user_->set(std::move(id));
}

ModelContext Session::model_context() const
{
    ModelContext context;
    try {
        context.data_folder = PathUtils::from_qstring(get_data_path());
    } catch (const std::exception& ex) {
        // The models make the folder themselves and answer every operation
        // with this failure; they never fall back to another folder.
        qCCritical(lc) << ex.what();
        std::optional<QString> test_path;
        {
            std::lock_guard lock(state().mutex);
            test_path = state().test_data_path;
        }
        context.data_folder = PathUtils::from_qstring(test_path ? *test_path : PlatformPaths::data_path());
    }
    context.user = user_;
    return context;
}

std::optional<std::string> Session::pending_update_payload() const
{
    std::lock_guard lock(mutex_);
    return pending_update_payload_;
}

void Session::set_pending_update_payload(std::optional<std::string> payload)
{
    std::lock_guard lock(mutex_);
    pending_update_payload_ = std::move(payload);
}

Session::IconPaths Session::resolve_icon_paths(const QString& icons_folder, const QString& default_icon, bool windows)
{
    IconPaths paths;
    paths.photo = first_existing(icons_folder, default_icon, {"app-icon-photo-hq.png", "app-logo.png"});
    paths.platform = windows
                         ? first_existing(icons_folder, default_icon,
                                          {"app-icon-hq.ico", "app-logo.ico", "app-icon-photo-hq.png", "app-logo.png"})
                         : paths.photo;
    return paths;
}

void Session::_resolve_icon_paths()
{
    const IconPaths paths = resolve_icon_paths(QDir(IMAGES_PATH).filePath(QStringLiteral("icons")), default_icon_path_,
                                               PlatformConfigManager::is_windows());
    icon_photo_path_ = paths.photo;
    icon_platform_path_ = paths.platform;
}

std::optional<QImage> Session::get_splash_photo_image()
{
    if (splash_)
        return splash_;
    const QString optimized = QDir(CACHE_DIR()).filePath(QString::fromUtf8(SPLASH_FILE_NAME));
    const QString path = QFileInfo(optimized).isFile() ? optimized : ICON_PHOTO_PATH();
    QImage image;
    if (!image.load(path, "PNG")) {
        qCWarning(lc) << "Cannot load the splash picture" << path;
        return std::nullopt;
    }
    splash_ = std::move(image);
    return splash_;
}

}  // namespace merovan
