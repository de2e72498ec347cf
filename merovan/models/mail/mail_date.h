#pragma once

#include <QTimeZone>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "merovan/utils/base/period.h"

namespace merovan {

// The date of an e-mail as the download files it: a date-time in the offset
// it was written in (never converted), giving the date text "YYYY-MM-DD
// HH:MM:SS" and the period of the month folder.
struct MailDate {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;

    // The Date header of a message (RFC 5322, with the obsolete forms of RFC
    // 2822: no weekday, two-digit years, zone names, no seconds); nothing when
    // it is not a date.
    static std::optional<MailDate> from_rfc2822(std::string_view header);
    // "%Y-%m-%dT%H:%M:%SZ" (Graph's receivedDateTime), taken as it stands;
    // fractional seconds are allowed.
    static std::optional<MailDate> from_iso_utc(std::string_view text);
    // Milliseconds since the epoch (Gmail's internalDate) in the zone.
    static std::optional<MailDate> from_epoch_ms(std::int64_t milliseconds, const QTimeZone& zone);

    std::string text() const;  // "2025-12-01 23:30:00"
    std::optional<Period> period() const { return Period::from_numbers(year, month); }
};

}  // namespace merovan
