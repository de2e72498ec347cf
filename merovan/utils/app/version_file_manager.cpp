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
#include "merovan/utils/base/version_utils.h"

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

Result<std::optional<VersionFileManager::ChangelogRequest>> VersionFileManager::pending_changelog(
    const QString& data_path)
{
    return pending_changelog(data_path, APP_VERSION);
}

namespace {

// The first release of the changelog not older than `request.version`.
void read_changelog(const QString& data_path, VersionFileManager::ChangelogRequest& request)
{
    const std::filesystem::path path =
        PathUtils::from_qstring(QDir(data_path).filePath(QString::fromLatin1(VersionFileManager::CHANGELOG_FILE_NAME)));
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        if (ec)
            qCWarning(lc) << "Could not read changelog.json:" << QString::fromStdString(ec.message());
        return;
    }
    const std::optional<std::string> text = AtomicFile::read(path);
    const std::optional<Json> changelog = text ? JsonUtils::parse(*text) : std::nullopt;
    if (!changelog || !changelog->is_object() || changelog->empty())
        return;
    const VersionUtils::Version wanted = VersionUtils::parse_version(request.version);
    for (const auto& [name, entry] : changelog->items()) {
        if (!entry.is_object())
            continue;
        if (VersionUtils::is_strictly_newer(wanted, VersionUtils::parse_version(name)))
            continue;
        request.version = name;
        if (const Json* type = JsonUtils::find(entry, "release_type"); type && type->is_string())
            request.release_type = type->get<std::string>();
        if (const Json* items = JsonUtils::find(entry, "change_log"); items && items->is_array()) {
            for (const Json& item : *items) {
                if (item.is_string())
                    request.change_list.push_back(Json{{"description", item}});
                else if (item.is_object())
                    request.change_list.push_back(item);
            }
        }
        return;
    }
}

}  // namespace

Result<std::optional<VersionFileManager::ChangelogRequest>> VersionFileManager::pending_changelog(
    const QString& data_path, std::string_view app_version)
{
    using Answer = Result<std::optional<ChangelogRequest>>;
    const std::filesystem::path path = PathUtils::from_qstring(file_path(data_path));
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        if (ec)
            return Answer::failure("unreadable", "cannot read version.json: " + ec.message());
        return std::optional<ChangelogRequest>();
    }
    std::string error;
    const std::optional<std::string> text = AtomicFile::read(path, &error);
    if (!text)
        return Answer::failure("unreadable", "cannot read version.json: " + error);
    std::optional<Json> version_file = JsonUtils::parse(*text, &error);
    if (!version_file || !version_file->is_object())
        return Answer::failure("damaged", "version.json is not a JSON object" + (error.empty() ? "" : ": " + error));
    const Json* show = JsonUtils::find(*version_file, "show_changelog");
    if (!show || !show->is_boolean() || !show->get<bool>())
        return std::optional<ChangelogRequest>();

    ChangelogRequest request;
    request.version = JsonUtils::get_string(*version_file, "version", std::string(app_version));
    request.release_type = JsonUtils::get_string(*version_file, "release_type", "minor");
    request.version_file = std::move(*version_file);
    read_changelog(data_path, request);
    return std::optional<ChangelogRequest>(std::move(request));
}

Status VersionFileManager::mark_changelog_shown(const QString& data_path, Json version_file)
{
    if (!version_file.is_object())
        return Status::failure("damaged", "version.json is not a JSON object");
    version_file["show_changelog"] = false;
    std::string error;
    if (!AtomicFile::write(PathUtils::from_qstring(file_path(data_path)), JsonUtils::dump_indented(version_file, 4),
                           &error))
        return Status::failure("unwritable", "cannot write version.json: " + error);
    return Status::success();
}

}  // namespace merovan
