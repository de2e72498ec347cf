#pragma once

#include <QDate>
#include <QString>

#include <map>
#include <memory>
#include <string>

#include "merovan/models/crypto/security_model.h"
#include "merovan/utils/base/clock.h"

namespace merovan {

// Remembers, per key, the local day on which a check last ran, in an
// encrypted file of the cache folder. A missing, damaged or foreign file
// reads as empty, so the check simply runs again.
class DailyCheckMarker {
public:
    // "Today" is the local date of the clock's time.
    DailyCheckMarker(SecurityModel security, QString cache_dir, const Clock& clock = Clock::system());

    // "<first 20 hex digits of SHA-256 of a fixed text>.bin"
    static QString file_name();
    QString file_path() const;

    // False only when the file holds today's date for the key.
    bool should_check_today(const std::string& key) const;
    // Stores today's date for the key, keeping the other members; an empty key does nothing.
    void mark_checked_today(const std::string& key) const;

    // The file's members (key to "YYYY-MM-DD"); an empty object when unreadable.
    Json _load_check_cache() const;
    void _save_check_cache(const Json& entries) const;
    void _save_last_check_date(const std::string& key) const;

private:
    std::string today_text() const;

    SecurityModel security_;
    QString cache_dir_;
    const Clock* clock_;
};

}  // namespace merovan
