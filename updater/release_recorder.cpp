/*
 * Builds the texts of the version and changelog files and writes each through a temporary file
 * that is renamed over the target. `update_metadata` drives this, first for the version file, then
 * for the changelog, which may be read from one path and written to another. The second write is
 * tried even when the first failed, but the result is true only when both succeeded.
 */
#include "release_recorder.h"

#include "updater_log.h"

#include <QDate>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace updater {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

std::string recorded_type(const std::string& release_type)
{
    // The comparison is exact, so "Major" is recorded as "minor" too.
    return release_type == "major" ? "major" : "minor";
}

std::string dump(const ordered_json& value)
{
    // The `replace` handler puts U+FFFD in place of invalid UTF-8; the default handler would
    // throw.
    return value.dump(4, ' ', false, ordered_json::error_handler_t::replace);
}

bool write_with_attempts(const fs::path& file, const std::string& text, const char* failure_prefix)
{
    // No pause follows the last try, so a lasting failure costs two pauses, at least one second,
    // on the calling thread. The prefix ends in an open "(attempt ", which the log line completes.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        std::string error;
        if (ReleaseRecorder::write_atomically(file, text, &error))
            return true;
        qCWarning(lcUpdater).noquote() << QString::fromUtf8(failure_prefix) + QString::number(attempt) + "): " +
                                              QString::fromStdString(error);
        if (attempt < 3)
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return false;
}

}  // namespace

std::string ReleaseRecorder::version_text(const ordered_json& version, const std::string& release_type)
{
    ordered_json doc = ordered_json::object();
    doc["version"] = version;
    doc["show_changelog"] = true;
    doc["release_type"] = recorded_type(release_type);
    return dump(doc);
}

std::string ReleaseRecorder::changelog_text(const fs::path& existing, const ordered_json& version,
                                            const std::string& release_type, const ordered_json& change_log,
                                            const std::string& date)
{
    ordered_json doc = ordered_json::object();
    std::ifstream in(existing, std::ios::binary);
    if (in) {
        std::ostringstream text;
        text << in.rdbuf();
        // With exceptions switched off, broken JSON gives a discarded value, which is not an
        // object, so `doc` stays empty.
        ordered_json read = ordered_json::parse(text.str(), nullptr, false);
        if (read.is_object())
            doc = std::move(read);
    }
    // A version that is not text is keyed by its JSON form: the number 2 becomes "2".
    const std::string key = version.is_string() ? version.get<std::string>() : version.dump();
    // An entry already held for this version is replaced where it stands; a new one goes to the
    // end. The braces form an object because each inner list is a pair that starts with a string.
    doc[key] = ordered_json{{"date", date}, {"release_type", recorded_type(release_type)}, {"change_log", change_log}};
    return dump(doc);
}

bool ReleaseRecorder::write_atomically(const fs::path& file, const std::string& text, std::string* error)
{
    std::error_code ec;
    // The result is not tested here: if the directory is missing, opening the temporary file fails
    // and is reported below.
    fs::create_directories(file.parent_path(), ec);
    // Kept in the target's own directory so that the rename stays within one file system.
    const fs::path temporary = file.parent_path() / (file.filename().string() + ".tmp");
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        // Pushes buffered bytes out so that a late write error, such as a full disk, shows in the
        // test that follows. The block then closes the stream before the rename.
        out.flush();
        if (!out) {
            *error = "cannot write " + temporary.filename().string();
            fs::remove(temporary, ec);
            return false;
        }
    }
#if !defined(_WIN32)
    // Asks for the data to reach the disk before the rename, so that a crash is less likely to
    // leave the final name on incomplete content. It is best effort: a failure here does not stop
    // the write.
    if (const int fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#endif
    fs::rename(temporary, file, ec);
    if (ec) {
        *error = "cannot replace " + file.filename().string() + ": " + ec.message();
        fs::remove(temporary, ec);
        return false;
    }
    return true;
}

bool ReleaseRecorder::update_metadata(const fs::path& version_file, const fs::path& changelog_file,
                                      const fs::path& existing_changelog, const ordered_json& version,
                                      const ordered_json& change_log, const std::string& release_type,
                                      bool for_swap)
{
    // `for_swap` changes only the log messages; where the files go is decided by the paths passed
    // in.
    const QString shown = QString::fromStdString(version.is_string() ? version.get<std::string>() : version.dump());
    bool ok = write_with_attempts(version_file, version_text(version, release_type),
                                  "Failed to write version file (attempt ");
    if (ok && for_swap)
        qCInfo(lcUpdater).noquote() << "Version file for " + shown + " prepared; the swap records it once the files are in place";
    else if (ok)
        qCInfo(lcUpdater).noquote() << "Version file updated successfully to " + shown;
    const std::string date = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")).toStdString();
    const bool changelog = write_with_attempts(
        changelog_file, changelog_text(existing_changelog, version, release_type, change_log, date),
        "Failed to write changelog file (attempt ");
    if (changelog && for_swap)
        qCInfo(lcUpdater) << "Changelog file prepared for the swap";
    else if (changelog)
        qCInfo(lcUpdater) << "Changelog file updated successfully";
    return ok && changelog;
}

}  // namespace updater
