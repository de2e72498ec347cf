#include "merovan/utils/app/version_file_manager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <stdexcept>

#include "merovan/utils/base/app_version.h"
#include "merovan/utils/platform/atomic_file.h"
#include "merovan/utils/base/json_utils.h"
#include "merovan/utils/base/path_utils.h"
#include "merovan/utils/base/qt_text_utils.h"

namespace merovan {

namespace {

Q_LOGGING_CATEGORY(lc, "version_file_manager")

constexpr auto q = &QtTextUtils::from_utf8;

// The file's value: nothing when missing, when unreadable (error set) or not JSON.
std::optional<Json> read_version_json(const QString& data_path, bool* missing, std::string* error)
{
    const QString path = VersionFileManager::file_path(data_path);
    *missing = !QFileInfo::exists(path);
    if (*missing)
        return std::nullopt;
    std::string read_error;
    const std::optional<std::string> text = AtomicFile::read(PathUtils::from_qstring(path), &read_error);
    if (!text) {
        *error = read_error.empty() ? "cannot read " + std::string(VersionFileManager::FILE_NAME) : read_error;
        return std::nullopt;
    }
    return JsonUtils::parse(*text);
}

}  // namespace

QString VersionFileManager::file_path(const QString& data_path)
{
    return QDir(data_path).filePath(QString::fromUtf8(FILE_NAME));
}

// The running version is read here only, so that a version bump rebuilds
// this file and not every user of the version file.
std::string VersionFileManager::get_local_version(const QString& data_path)
{
    return get_local_version(data_path, APP_VERSION);
}

bool VersionFileManager::should_regenerate_translations(const QString& data_path, bool development)
{
    return should_regenerate_translations(data_path, development, APP_VERSION);
}

void VersionFileManager::save_translations_version(const QString& data_path, bool development,
                                                   const QString& resource_folder)
{
    save_translations_version(data_path, development, resource_folder, APP_VERSION);
}

std::string VersionFileManager::get_local_version(const QString& data_path, std::string_view app_version)
{
    bool missing = false;
    std::string error;
    const std::optional<Json> doc = read_version_json(data_path, &missing, &error);
    if (doc && doc->is_object()) {
        if (const Json* version = JsonUtils::find(*doc, "version"); version && version->is_string())
            return version->get<std::string>();
    }
    if (!missing)
        qCDebug(lc).noquote() << "No installed version in version.json; using the running version"
                              << QString::fromStdString(error);
    return std::string(app_version);
}

bool VersionFileManager::should_regenerate_translations(const QString& data_path, bool development,
                                                        std::string_view app_version)
{
    if (development)
        return true;
    bool missing = false;
    std::string error;
    const std::optional<Json> doc = read_version_json(data_path, &missing, &error);
    if (!error.empty()) {
        qCWarning(lc).noquote() << "Error checking translation version: " + q(error) + ", regenerating...";
        return true;
    }
    std::string stored = "0.0.0";
    if (doc) {
        if (!doc->is_object()) {
            qCWarning(lc).noquote() << "Error checking translation version: version.json does not hold an object, "
                                       "regenerating...";
            return true;
        }
        if (JsonUtils::has_text(*doc, "translations_version"))
            stored = (*doc)["translations_version"].get<std::string>();
        else if (const Json* version = JsonUtils::find(*doc, "version"); version && version->is_string())
            stored = version->get<std::string>();
        else
            stored = "1.0.0.0";
    }
    if (stored == app_version)
        return false;
    qCInfo(lc).noquote() << "New version detected: " + q(stored) + " -> " + q(app_version) +
                                "; rewriting the catalogue";
    return true;
}

void VersionFileManager::save_translations_version(const QString& data_path, bool development,
                                                   const QString& resource_folder, std::string_view app_version)
{
    try {
        bool missing = false;
        std::string error;
        std::optional<Json> doc = read_version_json(data_path, &missing, &error);
        Json object = (doc && doc->is_object()) ? std::move(*doc) : Json::object();
        const bool keep_version = development && JsonUtils::has_text(object, "version") &&
                                  QFileInfo::exists(QDir(resource_folder).filePath(QStringLiteral("Merovan.exe")));
        if (!keep_version)
            object["version"] = std::string(app_version);
        object["translations_version"] = std::string(app_version);
        std::string write_error;
        if (!AtomicFile::write(PathUtils::from_qstring(file_path(data_path)), JsonUtils::dump_indented(object, 4),
                               &write_error))
            throw std::runtime_error(write_error.empty() ? "cannot write version.json" : write_error);
        QFile::remove(QDir(data_path).filePath(QStringLiteral("cache/translations_version.txt")));
    } catch (const std::exception& e) {
        qCWarning(lc).noquote() << QStringLiteral("Warning: Could not save translations version: ") + e.what();
    }
}

}  // namespace merovan
