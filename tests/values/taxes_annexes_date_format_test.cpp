#include <gtest/gtest.h>

#include "merovan/utils/base/taxes_annexes_date_format.h"

using merovan::TaxesAnnexesDateFormat;

TEST(TaxesAnnexesDateFormat, ValidAnnexDates)
{
    for (const char* text : {"1/3/2026", "01/03/2026", " 1 / 3 / 2026 ", "29/02/2024", "31/12/9999", "1/1/0001"})
        EXPECT_TRUE(TaxesAnnexesDateFormat::is_valid_format(QString::fromUtf8(text))) << text;
    for (const char* text :
         {"31/02/2026", "29/02/2025", "01/03/26", "01-03-2026", "001/03/2026", "01/003/2026", "", "1/3/2026/1", "1/3",
          "a/3/2026", "00/01/2026", "01/00/2026", "1/3/0000", "1/3/+026", "1/3/20 26", "\xd9\xa1/3/2026"})
        EXPECT_FALSE(TaxesAnnexesDateFormat::is_valid_format(QString::fromUtf8(text))) << text;
}

TEST(TaxesAnnexesDateFormat, ValidateOrDefaultPadsOrFallsBackToToday)
{
    const QDate today(2026, 6, 5);
    const std::pair<const char*, const char*> cases[] = {
        {"1/3/2026", "01/03/2026"},   {"01/03/2026", "01/03/2026"}, {"9/12/2025", "09/12/2025"},
        {" 1/3/2026", " 1/3/2026"},  // valid, holds a blank: as typed
        {"31/02/2026", "05/06/2026"}, {"", "05/06/2026"},           {"hoy", "05/06/2026"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(TaxesAnnexesDateFormat::validate_or_default(QString::fromUtf8(text), today), expected) << text;
    EXPECT_EQ(TaxesAnnexesDateFormat::validate_or_default(QString()), TaxesAnnexesDateFormat::get_today_formatted());
}

TEST(TaxesAnnexesDateFormat, FormatsDigitsWhileTyping)
{
    const std::pair<const char*, const char*> cases[] = {
        {"8/1/2026", "08/01/2026"},
        {"15032025", "15/03/2025"},
        {"150", "15/0"},
        {"8/", "08/"},
        {"8/1", "08/1"},
        {"8/123", "08/12/3"},
        {"08/1/", "08/01/"},
        {"01/03/20261", "01/03/2026"},
        {"abc", ""},
        {"", ""},
        {"   ", ""},
        {"1", "1"},
        {"12", "12"},
        {"1503", "15/03"},
        {"150320251", "15/03/2025"},
        {"1a5-0x3", "15/03"},
        {"8/12345678", "08/12/3456"},
        {"/", "/"},
    };
    for (const auto& [raw, expected] : cases)
        EXPECT_EQ(TaxesAnnexesDateFormat::format_date_digits(QString::fromUtf8(raw)), expected) << raw;
    EXPECT_EQ(TaxesAnnexesDateFormat::count_digits(QStringLiteral("12/ab3")), 3);
    EXPECT_EQ(TaxesAnnexesDateFormat::count_digits(QString()), 0);
}

TEST(TaxesAnnexesDateFormat, FormatsDateTimes)
{
    EXPECT_EQ(TaxesAnnexesDateFormat::format_datetime(QDateTime(QDate(2026, 3, 5), QTime(10, 0))), "05/03/2026");
    EXPECT_EQ(TaxesAnnexesDateFormat::format_datetime(QDate(987, 1, 2)), "02/01/0987");
    EXPECT_EQ(TaxesAnnexesDateFormat::format_datetime(QDateTime()), "");
    EXPECT_EQ(TaxesAnnexesDateFormat::format_datetime(QDate()), "");
    EXPECT_EQ(TaxesAnnexesDateFormat::get_today_formatted(),
              QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy")));
}
