#pragma once

#include <QDateTime>
#include <QString>

#include <atomic>
#include <chrono>

#include "merovan/utils/base/clock.h"

namespace merovan::test {

// A clock that moves only when the test says so; both readings move
// together. Thread-safe, so a worker may read it while the test sets it.
class FakeClock : public Clock {
public:
    explicit FakeClock(time_point start = at("2025-03-01T10:00:00Z")) : wall_(ticks(start)) {}

    time_point now() const override { return time_point(std::chrono::system_clock::duration(wall_.load())); }
    steady_time_point steady_now() const override
    {
        return steady_time_point(std::chrono::steady_clock::duration(steady_.load()));
    }

    // Moves the wall clock to `when` and the monotonic one by as much (never back).
    void set(time_point when)
    {
        const auto step = ticks(when) - wall_.exchange(ticks(when));
        if (step > 0)
            steady_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::system_clock::duration(step))
                           .count();
    }
    // Local noon of a day, away from the edges of a time-zone change.
    void set_day(QDate day) { set(from_qt(QDateTime(day, QTime(12, 0)))); }
    template <typename Rep, typename Period>
    void advance(std::chrono::duration<Rep, Period> step)
    {
        wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(step).count();
        steady_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(step).count();
    }

    // An ISO 8601 date and time ("2025-03-01T10:00:00Z").
    static time_point at(const char* iso)
    {
        return from_qt(QDateTime::fromString(QString::fromUtf8(iso), Qt::ISODate));
    }
    static time_point from_qt(const QDateTime& when)
    {
        return time_point(std::chrono::milliseconds(when.toMSecsSinceEpoch()));
    }

private:
    static std::chrono::system_clock::rep ticks(time_point t) { return t.time_since_epoch().count(); }

    std::atomic<std::chrono::system_clock::rep> wall_;
    std::atomic<std::chrono::steady_clock::rep> steady_{
        std::chrono::steady_clock::duration(std::chrono::hours(1000)).count()};
};

}  // namespace merovan::test
