/*
 * Tests the marker that lets a check run once a day per key. Each test builds fresh markers
 * through the fixture, over one cache folder and one security model, so what a later marker knows
 * comes from the file an earlier one wrote. The day is set on a shared fake clock just before a
 * marker is built.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>

#include "merovan/controllers/app/daily_check_marker.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_dir.h"
#include "tests/update/update_support.h"

using merovan::DailyCheckMarker;
using merovan::Json;
using merovan::test::TempDir;

namespace {

class Marker : public ::testing::Test {
protected:
    DailyCheckMarker marker(QDate day) const
    {
        clock_.set_day(day);
        return DailyCheckMarker(security_, cache_, clock_);
    }
    // Declared before cache_, which is built from it: members are initialised in declaration
    // order.
    TempDir dir_;
    QString cache_ = QString::fromStdString((dir_ / "cache").string());
    merovan::SecurityModel security_ = merovan::test::memory_security();
    const QDate monday_{2026, 3, 2};
    mutable merovan::test::FakeClock clock_;
};

}  // namespace

TEST_F(Marker, FileNameIsAFixedDigestPrefix)
{
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^[0-9a-f]{20}\\.bin$")).match(DailyCheckMarker::file_name()).hasMatch());
    EXPECT_EQ(DailyCheckMarker::file_name(), DailyCheckMarker::file_name());
}

TEST_F(Marker, RemembersTheDayPerKeyAndKeepsOtherMembers)
{
    const std::string key = "__daily_updater_release_check__";
    EXPECT_TRUE(marker(monday_).should_check_today(key));
    marker(monday_).mark_checked_today("other_check");
    marker(monday_).mark_checked_today(key);
    // An empty key is accepted but stores nothing; the comparison below finds just two members.
    marker(monday_).mark_checked_today("");
    EXPECT_FALSE(marker(monday_).should_check_today(key));
    EXPECT_TRUE(marker(monday_.addDays(1)).should_check_today(key));

    const Json stored = marker(monday_)._load_check_cache();
    EXPECT_EQ(stored, Json::parse(R"({"other_check": "2026-03-02", "__daily_updater_release_check__": "2026-03-02"})"));

    // The file is an encrypted blob, not readable JSON.
    const std::string raw =
        merovan::test::read_file((dir_ / "cache").string() + "/" + DailyCheckMarker::file_name().toStdString());
    EXPECT_EQ(raw.find("2026-03-02"), std::string::npos);

    // Moving one key on to Tuesday must leave the Monday date of the other key in place.
    marker(monday_.addDays(1)).mark_checked_today(key);
    EXPECT_EQ(marker(monday_)._load_check_cache()["other_check"], "2026-03-02");
}

TEST_F(Marker, DamagedOrForeignFilesReadAsEmpty)
{
    const std::string key = "k";
    marker(monday_).mark_checked_today(key);
    // Encrypted under another installation's key.
    clock_.set_day(monday_);
    // Each call of memory_security() makes its own key, so this marker cannot decrypt the file and
    // takes the day as unchecked.
    DailyCheckMarker foreign(merovan::test::memory_security(), cache_, clock_);
    EXPECT_TRUE(foreign.should_check_today(key));

    merovan::test::write_file(marker(monday_).file_path().toStdString(), "garbage");
    EXPECT_TRUE(marker(monday_).should_check_today(key));
    EXPECT_TRUE(QFile::remove(marker(monday_).file_path()));
    EXPECT_TRUE(marker(monday_).should_check_today(key));
}
