// Which months each account of a mail window takes: the period options
// against the account folders, the histories, and the folders a
// synchronisation takes.
#include <gtest/gtest.h>

#include <QDateTime>

#include <filesystem>

#include "merovan/controllers/import/import_period_planner.h"
#include "merovan/models/accounts/json_reader_user_model.h"
#include "merovan/models/crypto/in_memory_key_provider.h"
#include "merovan/models/crypto/security_model.h"
#include "merovan/models/dte/download_folder_model.h"
#include "merovan/utils/base/utils_model.h"
#include "tests/support/result_checks.h"
#include "tests/support/fake_clock.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

using namespace merovan;
namespace fs = std::filesystem;

namespace {

PeriodRange range(QDate start, QDate end)
{
    return {start, end};
}

}  // namespace

TEST(PeriodPlanner, EachOptionGivesTheAccountItsRangeWithinTheLastYear)
{
    const QDate today(2026, 6, 15);
    const PeriodRange custom = range(QDate(2026, 2, 1), QDate(2026, 2, 10));
    struct Case {
        const char* name;
        PeriodOption option;
        std::optional<QDate> latest;
        PeriodRange expected;
    };
    const Case cases[] = {
        {"custom: the selected dates", PeriodOption::custom_period, QDate(2026, 5, 1), custom},
        {"current month: the client or the store chooses", PeriodOption::current_month, QDate(2026, 5, 1), {}},
        {"previous month of a January", PeriodOption::previous_month, QDate(2026, 1, 1),
         range(QDate(2025, 12, 1), QDate(2025, 12, 31))},
        {"three months ending in the current month end today", PeriodOption::last_3_months, QDate(2026, 6, 1),
         range(QDate(2026, 4, 1), today)},
        {"three months reaching back over a year start a year ago", PeriodOption::last_3_months,
         QDate(2025, 7, 1), range(QDate(2025, 6, 15), QDate(2025, 7, 31))},
        {"a month more than a year old gives nothing", PeriodOption::previous_month, QDate(2024, 3, 1), {}},
        {"no download yet gives nothing", PeriodOption::last_3_months, std::nullopt, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ImportPeriodPlanner::resolve_account_range(c.option, custom, c.latest, today), c.expected)
            << c.name;
}

TEST(PeriodPlanner, FolderRangesFollowTheYearAndMonthFolders)
{
    test::TempDir dir;
    const QString account = QString::fromStdString((dir.path() / "a@laespiga.example").string());
    EXPECT_FALSE(ImportPeriodPlanner::latest_month_start(account)) << "missing folder";
    fs::create_directories(dir.path() / "a@laespiga.example" / "2025");
    EXPECT_EQ(ImportPeriodPlanner::latest_month_start(account), QDate(2025, 1, 1)) << "a year without months";
    EXPECT_FALSE(ImportPeriodPlanner::exact_range(account, QDate(2026, 6, 15)));
    for (const char* m : {"2025/11", "2026/02", "2026/06", "2026/13", "2026/notes"})
        fs::create_directories(dir.path() / "a@laespiga.example" / m);
    EXPECT_EQ(ImportPeriodPlanner::latest_month_start(account), QDate(2026, 6, 1));
    // The latest month is the current one: the range ends today.
    EXPECT_EQ(ImportPeriodPlanner::exact_range(account, QDate(2026, 6, 15)),
              std::make_pair(QDate(2025, 11, 1), QDate(2026, 6, 15)));
    EXPECT_EQ(ImportPeriodPlanner::exact_range(account, QDate(2026, 8, 3)),
              std::make_pair(QDate(2025, 11, 1), QDate(2026, 6, 30)));
}

namespace {

struct Planner {
    test::TempDir dir;
    test::FakeClock clock;
    ModelContext context;
    fs::path downloads;
    Json accounts = Json::object();

    Planner()
    {
        context.data_folder = dir.path() / "data";
        fs::create_directories(context.data_folder);
        clock.set_day(QDate(2026, 6, 15));
        context.clock = &clock;
        downloads = dir.path() / "downloads";
        fs::create_directories(downloads);
    }
    void add_account(const std::string& key, const std::string& address)
    {
        accounts[key] = Json{{"email", address}};
    }
    ImportPeriodPlanner make(bool plain) const
    {
        return ImportPeriodPlanner(context, QString::fromStdString(downloads.string()), accounts, plain);
    }
    // Marks an account folder as synchronised once, as the synchronisation does.
    void mark_synchronised(const std::string& folder)
    {
        JsonReaderUserModel users(context, [](std::string_view k) { return std::string(k); }, true);
        Json table = users.get_decrypted_email_tables("_default");
        table[UtilsModel::string_to_uuid_int(folder).to_string()] = Json{{"2026", {{"05", {{"INBOX", true}}}}}};
        ASSERT_TRUE(users.encrypt_email_tables(table, "_default"));
    }
};

}  // namespace

TEST(PeriodPlanner, AFirstDownloadOffersOnlyACustomRangeOfTheLastYear)
{
    Planner p;
    p.add_account("a@laespiga.example", "a@laespiga.example");
    fs::create_directories(p.downloads / "a@laespiga.example");
    const auto defaults = p.make(true).filter_defaults(false);
    EXPECT_EQ(defaults.options, (std::vector<PeriodOption>{PeriodOption::custom_period}));
    EXPECT_EQ(defaults.chosen, PeriodOption::custom_period);
    EXPECT_EQ(defaults.start, QDate(2025, 6, 1));
    EXPECT_EQ(defaults.end, QDate(2026, 6, 15));

    fs::create_directories(p.downloads / "a@laespiga.example" / "2026" / "05");
    const auto with_history = p.make(true).filter_defaults(false);
    EXPECT_EQ(with_history.options.size(), 4u);
    EXPECT_EQ(with_history.chosen, PeriodOption::current_month);
    EXPECT_EQ(with_history.start, QDate(2026, 6, 1));
}

TEST(PeriodPlanner, AFirstSynchronisationRunsOverTheExactRangeOfTheDownloadedMonths)
{
    Planner p;
    // Enciphered downloads: folders are named by an EncryptedHex of the
    // address, the window's accounts by another one.
    const SecurityModel security(p.context.keys());
    const std::string a = "compras@laespiga.example", b = "ventas_2@laespiga.example";
    const std::string folder_a = test::ok_value(DownloadFolderModel::account_folder_name(a, false, security));
    const std::string folder_b = test::ok_value(DownloadFolderModel::account_folder_name(b, false, security));
    fs::create_directories(p.downloads / folder_a / "2026" / "03");
    fs::create_directories(p.downloads / folder_b / "2025" / "12");
    p.add_account(test::ok_value(DownloadFolderModel::account_folder_name(b, false, security)), b);
    p.add_account(test::ok_value(DownloadFolderModel::account_folder_name(a, false, security)), a);
    p.add_account("nadie@laespiga.example", "nadie@laespiga.example");  // no folder
    const ImportPeriodPlanner planner = p.make(false);

    // In the window's account order; the account without a folder is left out.
    EXPECT_EQ(test::ok_value(planner.build_sync_emails_dir("", std::nullopt)),
              (std::vector<std::pair<std::string, std::string>>{{folder_b, b}, {folder_a, a}}));
    EXPECT_EQ(test::ok_value(planner.build_sync_emails_dir("selected", DownloadTreeSelection::from_parts(a, "2026"))),
              (std::vector<std::pair<std::string, std::string>>{{folder_a, a}}));

    auto defaults = planner.filter_defaults(true);
    EXPECT_EQ(defaults.options, (std::vector<PeriodOption>{PeriodOption::custom_period}));
    EXPECT_EQ(defaults.start, QDate(2025, 12, 1));
    EXPECT_EQ(defaults.end, QDate(2026, 3, 31));
    EXPECT_TRUE(planner.forced_custom_range("", std::nullopt));

    // Once one folder was synchronised, the presets come back and only a
    // "resync" forces the exact range.
    p.mark_synchronised(folder_a);
    EXPECT_TRUE(planner.has_any_synchronization_history());
    EXPECT_FALSE(planner.is_first_sync_for_email_dirs({folder_a, folder_b}));
    defaults = planner.filter_defaults(true);
    EXPECT_EQ(defaults.chosen, PeriodOption::current_month);
    EXPECT_FALSE(planner.forced_custom_range("", std::nullopt));
    EXPECT_EQ(planner.forced_custom_range("resync", std::nullopt),
              std::make_pair(QDate(2025, 12, 1), QDate(2026, 3, 31)));
    // The first synchronisation of the other folder alone is forced again.
    EXPECT_TRUE(planner.forced_custom_range("selected", DownloadTreeSelection::from_parts(b)));
}

// Without the key enciphered folders cannot be read: the jobs' lists fail,
// the window's defaults read them as no folders (logged) instead of raising.
TEST(PeriodPlanner, WithoutTheKeyEncipheredFoldersAreAFailureOrNoFolders)
{
    Planner p;
    const SecurityModel security(p.context.keys());
    const std::string a = "compras@laespiga.example";
    const std::string folder = test::ok_value(DownloadFolderModel::account_folder_name(a, false, security));
    fs::create_directories(p.downloads / folder / "2026" / "03");
    p.add_account(folder, a);
    p.context.key_provider = std::make_shared<InMemoryKeyProvider>();
    const ImportPeriodPlanner planner = p.make(false);

    const std::string key_unavailable(CryptoCode::KEY_UNAVAILABLE);
    EXPECT_EQ(test::failure_code(planner.get_emails_dict()), key_unavailable);
    EXPECT_EQ(test::failure_code(planner.build_sync_emails_dir("", std::nullopt)), key_unavailable);
    EXPECT_EQ(test::failure_code(planner.account_address(folder, Json::object())), key_unavailable);
    test::LogCapture log;
    const auto defaults = planner.filter_defaults(true);
    EXPECT_EQ(defaults.options, (std::vector<PeriodOption>{PeriodOption::custom_period}));
    EXPECT_FALSE(planner.forced_custom_range("", std::nullopt));
    EXPECT_GE(log.count(QtWarningMsg, "The account folders cannot be read"), 1u);
}
