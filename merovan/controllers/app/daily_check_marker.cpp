/*
 * Keeps a JSON object of check keys and local dates, encrypted as a whole in one file. Nothing is
 * cached: asking reads and decrypts the file afresh, and marking reads it, changes one member and
 * writes everything back. Failures stay inside: an unreadable file makes the check due, and a
 * failed write is only logged.
 */
#include "merovan/controllers/app/daily_check_marker.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QLoggingCategory>

#include "merovan/utils/platform/atomic_file.h"

namespace merovan {

namespace {

Q_LOGGING_CATEGORY(lc, "daily_check_marker")

// Only the name has to stay the same from one start to the next.
constexpr const char* MARKER_NAME_SEED = "merovan.daily_check_marker.v1";

}  // namespace

DailyCheckMarker::DailyCheckMarker(SecurityModel security, QString cache_dir, const Clock& clock)
    : security_(std::move(security)), cache_dir_(std::move(cache_dir)), clock_(&clock)
{
}

QString DailyCheckMarker::file_name()
{
    // SHA-256 gives 64 hex digits, of which 20 are kept, so the name has 24 characters with
    // ".bin". Another seed would mean another file, and the stored dates would no longer be found.
    const QByteArray digest = QCryptographicHash::hash(MARKER_NAME_SEED, QCryptographicHash::Sha256).toHex();
    return QString::fromLatin1(digest.left(20)) + QStringLiteral(".bin");
}

QString DailyCheckMarker::file_path() const
{
    return QDir(cache_dir_).filePath(file_name());
}

std::string DailyCheckMarker::today_text() const
{
    const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now().time_since_epoch());
    // fromMSecsSinceEpoch yields local time, so the day changes at local midnight: 03:00 UTC at
    // UTC-6 still counts as the day before.
    return QDateTime::fromMSecsSinceEpoch(since_epoch.count()).date().toString(Qt::ISODate).toStdString();
}

Json DailyCheckMarker::_load_check_cache() const
{
    const std::optional<std::string> blob = AtomicFile::read(file_path().toStdString());
    if (!blob || blob->empty())
        return Json::object();
    Result<std::optional<Json>> value = security_.decrypt_field(ByteView(*blob));
    if (!value)
        qCDebug(lc).noquote() << "Cannot read the daily check marker:" << value.message().c_str();
    else if (*value && (*value)->is_object())
        return std::move(**value);
    return Json::object();
}

void DailyCheckMarker::_save_check_cache(const Json& entries) const
{
    if (!QDir().mkpath(cache_dir_)) {
        qCWarning(lc).noquote() << "Cannot create the cache folder for the daily check marker";
        return;
    }
    const Result<std::optional<EncryptedBlob>> blob = security_.encrypt_field(entries, return_bytes);
    if (!blob) {
        qCWarning(lc).noquote() << "Cannot write the daily check marker:" << blob.message().c_str();
        return;
    }
    // Encryption can succeed as a call and still yield no blob; returning here leaves the existing
    // file as it was.
    if (!*blob) {
        qCWarning(lc) << "The daily check marker could not be encrypted; nothing written";
        return;
    }
    std::string error;
    if (!AtomicFile::write(file_path().toStdString(), **blob, &error))
        qCWarning(lc).noquote() << "Cannot write the daily check marker:" << QString::fromStdString(error);
}

void DailyCheckMarker::_save_last_check_date(const std::string& key) const
{
    // Loaded first so that the dates of other keys survive the write. If the file was unreadable,
    // the new one holds this key alone.
    Json entries = _load_check_cache();
    entries[key] = today_text();
    _save_check_cache(entries);
}

bool DailyCheckMarker::should_check_today(const std::string& key) const
{
    const Json entries = _load_check_cache();
    const Json* date = JsonUtils::find(entries, key);
    // Compared for equality, not order: a stored date later than today, as after the clock was set
    // back, also makes the check due.
    return !date || !date->is_string() || date->get<std::string>() != today_text();
}

void DailyCheckMarker::mark_checked_today(const std::string& key) const
{
    if (key.empty())
        return;
    _save_last_check_date(key);
}

}  // namespace merovan
