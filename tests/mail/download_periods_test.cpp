// Download windows and month folders (the clients' clock: 15 June 2026).
#include <gtest/gtest.h>

#include "merovan/models/accounts/json_reader_user_model.h"
#include "tests/mail/fake_client.h"
#include "tests/mail/mail_fixture.h"

using namespace merovan;
using namespace merovan::test;
namespace fs = std::filesystem;

namespace {

constexpr const char* ADDRESS = "compras@laespiga.example";

// Sets up the three things a window depends on: the account's date range, its year and month
// folders, and the synchronised marks of its mailboxes.
class DownloadPeriodsTest : public MailTest {
protected:
    std::unique_ptr<FakeClient> client(std::optional<QDate> start = {}, std::optional<QDate> end = {})
    {
        EmailAccountConfig config;
        config.email_address = ADDRESS;
        config.email_folder = folder().string();
        config.start_date = start;
        config.end_date = end;
        return std::make_unique<FakeClient>(config, downloads(), services(), filters(), business_numbers());
    }
    fs::path folder() const { return fs::path(account_folder(ADDRESS)); }
    // An empty list of names creates the year folder alone, which is a case of its own for the
    // windows.
    void months(const std::string& year, std::vector<std::string> names)
    {
        fs::create_directories(folder() / year);
        for (const std::string& m : names)
            fs::create_directories(folder() / year / m);
    }
    // Stores the marks through the user model, so a client built before or after finds them in the
    // account's data.
    void synchronized(std::vector<std::string> keys)
    {
        JsonReaderUserModel(context(), text(), true).update_mailbox_sync_status(keys, ADDRESS, true);
    }
    // The node lists address, year and month; parts left out are passed as empty strings. Without
    // a node there is no selection at all, which differs from selecting the bare address.
    DownloadWindow window(FakeClient& c, const std::string& target = {}, std::vector<std::string> node = {})
    {
        std::optional<DownloadTreeSelection> selection;
        if (!node.empty())
            selection = DownloadTreeSelection::from_parts(node[0], node.size() > 1 ? node[1] : "",
                                                          node.size() > 2 ? node[2] : "");
        return c.get_periods("INBOX", folder(), target, selection);
    }
    // The second date is the day after the last one included, so a window of one day spans two
    // dates.
    static DownloadWindow days(int y1, int m1, int d1, int y2, int m2, int d2)
    {
        return {QDate(y1, m1, d1), QDate(y2, m2, d2)};
    }
    // The full year: from the same day a year before the clock's 15 June 2026 up to the end of
    // that day.
    const DownloadWindow widest = days(2025, 6, 15, 2026, 6, 16);
};

}  // namespace

TEST_F(DownloadPeriodsTest, ACustomRangeRunsToTheEndOfItsLastDay)
{
    EXPECT_EQ(window(*client(QDate(2026, 3, 10), QDate(2026, 3, 10))), days(2026, 3, 10, 2026, 3, 11));
    // A range that starts after its end is ignored and the full year is used.
    EXPECT_EQ(window(*client(QDate(2026, 3, 11), QDate(2026, 3, 10))), widest);
    EXPECT_TRUE(fs::is_directory(folder()));
}

TEST_F(DownloadPeriodsTest, WithoutYearFoldersEveryMailboxGetsTheWholeYearAndLosesItsMark)
{
    synchronized({"INBOX", "SENT"});
    auto c = client();
    EXPECT_EQ(window(*c), widest);
    // Called without keys, the model returns the stored marks. Both are cleared although the
    // window was asked for INBOX alone.
    EXPECT_EQ(JsonReaderUserModel(context(), text(), true).update_mailbox_sync_status({}, ADDRESS),
              (Json{{"INBOX", false}, {"SENT", false}}));
}

TEST_F(DownloadPeriodsTest, ASynchronisedMailboxStartsAtItsLatestMonthAndANewOneAtTheYearsStart)
{
    months("2025", {"11", "12"});
    months("2026", {"01"});
    EXPECT_EQ(window(*client()), widest);  // never synchronised
    synchronized({"INBOX"});
    EXPECT_EQ(window(*client()), days(2026, 1, 1, 2026, 6, 16));
    // The resync target sets aside both the mark and the month folders.
    EXPECT_EQ(window(*client(), "resync"), widest);
    months("2026", {});
    // Leaves 2026 without months. It is still the latest year, so the window does not fall back to
    // December 2025.
    fs::remove(folder() / "2026" / "01");
    EXPECT_EQ(window(*client()), days(2026, 1, 1, 2026, 6, 16));  // a year without months: its 1 January
}

TEST_F(DownloadPeriodsTest, ASelectedNodeGivesItsMonthsClippedToTheYear)
{
    months("2024", {"12"});
    months("2025", {"08", "11"});
    months("2026", {"03"});
    months("2023", {});
    synchronized({"INBOX"});
    auto c = client();
    EXPECT_EQ(window(*c, "selected", {ADDRESS, "2026", "03"}), days(2026, 3, 1, 2026, 4, 1));
    // The months 08 and 11 give 1 August up to the day after November's end; the gap between them
    // is included.
    EXPECT_EQ(window(*c, "selected", {ADDRESS, "2025"}), days(2025, 8, 1, 2025, 12, 1));
    // December 2024 would start on 1 December, but the start is raised to 15 June 2025 while the
    // end stays at 1 January 2025.
    const DownloadWindow old = window(*c, "selected", {ADDRESS, "2024", "12"});
    EXPECT_EQ(old, days(2025, 6, 15, 2025, 1, 1));  // clipped: it lies after its end and finds nothing
    EXPECT_GT(old.start, old.end);
    // A year without months and a year without a folder both give the full window.
    EXPECT_EQ(window(*c, "selected", {ADDRESS, "2023"}), widest);
    EXPECT_EQ(window(*c, "selected", {ADDRESS, "2022"}), widest);
    // The address alone covers all its folders, from 2024/12, clipped to 15 June 2025, to the end
    // of 2026/03.
    EXPECT_EQ(window(*c, "selected", {ADDRESS}), days(2025, 6, 15, 2026, 4, 1));
}

TEST_F(DownloadPeriodsTest, MonthGapsAreFilledUpToTheCurrentMonthOnly)
{
    months("2025", {"03", "07"});
    months("2026", {"01", "04"});
    // 2025 is filled to all twelve months, including those outside 03 to 07. In 2026 just 02 and
    // 03 are added, and nothing after the latest folder, 04.
    client()->validate_sequence_months(folder());
    EXPECT_EQ(EmailClientBase::list_month_dirs(folder() / "2025").size(), 12u);
    std::vector<std::string> current = EmailClientBase::list_month_dirs(folder() / "2026");
    // The names are sorted first so that the comparison does not depend on the order of the
    // listing.
    std::sort(current.begin(), current.end());
    EXPECT_EQ(current, (std::vector<std::string>{"01", "02", "03", "04"}));
}

TEST_F(DownloadPeriodsTest, TheGmailSearchTextNamesBothEnds)
{
    // The end goes into the text unchanged: it is already the day after the last one, and Gmail's
    // before: leaves its own day out.
    EXPECT_EQ(EmailClientBase::_set_google_query(days(2025, 12, 15, 2026, 12, 16)),
              "filename:json after:2025/12/15 before:2026/12/16");
}
