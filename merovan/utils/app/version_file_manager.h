#pragma once

#include <QString>

#include <optional>
#include <string>
#include <string_view>

#include "merovan/utils/base/json_utils.h"
#include "merovan/utils/base/status.h"

namespace merovan {

// "version.json" in the data folder: the installed version, the version
// whose catalogue was last written, and the updater's what's-new members.
// Rewrites keep every member read and set only the two versions.
class VersionFileManager {
public:
    static constexpr const char* FILE_NAME = "version.json";

    static QString file_path(const QString& data_path);

    // Its `version`; app_version (by default the running one, APP_VERSION)
    // when the file or the member is missing or the file cannot be read.
    static std::string get_local_version(const QString& data_path);
    static std::string get_local_version(const QString& data_path, std::string_view app_version);

    // The catalogue is written anew in development mode, and whenever the
    // version it was written for differs from the running one (a missing or
    // damaged file counts as a different version).
    static bool should_regenerate_translations(const QString& data_path, bool development);
    static bool should_regenerate_translations(const QString& data_path, bool development,
                                               std::string_view app_version);

    // Records that the catalogue now belongs to app_version. In development
    // mode a non-empty `version` is kept when the resource folder holds
    // "Merovan.exe" (a developer's copy of an installed program). Failures
    // are logged; start-up goes on.
    static void save_translations_version(const QString& data_path, bool development, const QString& resource_folder);
    static void save_translations_version(const QString& data_path, bool development, const QString& resource_folder,
                                          std::string_view app_version);

    // The what's-new request the updater leaves (`show_changelog` true): the
    // first release in "changelog.json" not older than the installed one,
    // with its type and changes (texts become {"description": text}), else
    // the installed version with no changes. A changelog that cannot be read
    // is logged and gives no changes.
    static constexpr const char* CHANGELOG_FILE_NAME = "changelog.json";
    struct ChangelogRequest {
        std::string version;
        std::string release_type;
        Json change_list = Json::array();
        Json version_file;  // as read, for mark_changelog_shown
    };
    // Nothing when no request is pending (no file, flag off); a failure when
    // version.json cannot be read or does not hold an object.
    static Result<std::optional<ChangelogRequest>> pending_changelog(const QString& data_path);
    static Result<std::optional<ChangelogRequest>> pending_changelog(const QString& data_path,
                                                                     std::string_view app_version);
    // Rewrites version.json as read, with `show_changelog` false.
    static Status mark_changelog_shown(const QString& data_path, Json version_file);
};

}  // namespace merovan
