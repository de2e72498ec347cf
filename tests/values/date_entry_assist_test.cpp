#include <gtest/gtest.h>

#include "merovan/utils/base/date_entry_assist.h"

using merovan::DateEntryAssist;

namespace {

// Types one character at the cursor, then applies the key-release formatting.
struct Field {
    QString text;
    int cursor = 0;
    int sel_start = -1, sel_end = -1;
    void type(QChar c)
    {
        if (sel_start >= 0) {
            text.remove(sel_start, sel_end - sel_start);
            cursor = sel_start;
            sel_start = sel_end = -1;
        }
        text.insert(cursor++, c);
        apply(DateEntryAssist::live_format(text, cursor));
    }
    void apply(const DateEntryAssist::Edit& edit)
    {
        if (!edit.changed)
            return;
        text = edit.text;
        cursor = edit.cursor;
        sel_start = edit.selection_start;
        sel_end = edit.selection_end;
    }
};

}  // namespace

TEST(DateEntryAssist, LiveFormattingWhileTyping)
{
    Field field;
    std::vector<QString> shown;
    for (QChar c : QStringLiteral("15032025")) {
        field.type(c);
        shown.push_back(field.text);
    }
    EXPECT_EQ(shown,
              (std::vector<QString>{"1", "15/", "15/0", "15/03/", "15/03/2", "15/03/20", "15/03/202", "15/03/2025"}));
    EXPECT_EQ(field.cursor, 10);

    Field early;
    early.type(QLatin1Char('5'));
    EXPECT_EQ(early.text, "05/");  // a day cannot start with 4 to 9 and go on
    for (QChar c : QStringLiteral("32024"))
        early.type(c);
    EXPECT_EQ(early.text, "05/03/2024");
}

TEST(DateEntryAssist, LiveFormattingOfWholeTexts)
{
    const std::pair<const char*, const char*> cases[] = {
        {"15032025", "15/03/2025"},  // pasted digits
        {"5032025", "05/03/2025"},
        {"1532025", "15/03/2025"},       // a month cannot start with 2 to 9 and go on
        {"150320251999", "15/03/2025"},  // further digits are dropped
        {"15/3", "15/03/"},
        {"15/1", "15/1"},  // 1 may still become 10, 11, 12
        {"1/", "1/"},
        {"9/", "09/"},
        {"15/03/20255", "15/03/2025"},
        {"a1b5", "15/"},
    };
    for (const auto& [text, expected] : cases) {
        const QString input = QString::fromUtf8(text);
        const auto edit = DateEntryAssist::live_format(input, static_cast<int>(input.size()));
        EXPECT_EQ(edit.changed ? edit.text : input, QString::fromUtf8(expected)) << text;
    }
    // Retyping the day of a full date: the zero is added and the month marked for typing over.
    const auto edit = DateEntryAssist::live_format(QStringLiteral("4/03/2025"), 1);
    EXPECT_EQ(edit.text, "04/03/2025");
    EXPECT_EQ(edit.selection_start, 3);
    EXPECT_EQ(edit.selection_end, 5);
    EXPECT_EQ(edit.cursor, 5);
}

TEST(DateEntryAssist, PartUnderTheCursor)
{
    const std::pair<int, std::pair<int, int>> cases[] = {
        {0, {0, 2}}, {2, {0, 2}}, {3, {3, 5}}, {4, {3, 5}}, {5, {3, 5}}, {6, {6, 10}}, {10, {6, 10}},
    };
    for (const auto& [cursor, part] : cases) {
        const auto got = DateEntryAssist::part_at(cursor);
        EXPECT_EQ(std::make_pair(got.start, got.end), part) << cursor;
    }
}

TEST(DateEntryAssist, CheckCompletesTheYearOrFallsBackToTheDefault)
{
    const QDate fallback(2024, 1, 31);
    const QString format = DateEntryAssist::DEFAULT_FORMAT;
    const std::pair<const char*, QDate> cases[] = {
        {"15/03", QDate(2026, 3, 15)},   // the current year is added
        {"15/03/", QDate(2026, 3, 15)},  // as the field shows it after the month
        {"15/3/", fallback},
        {" 15/03/2025 ", QDate(2025, 3, 15)},
        {"1/3/2025", QDate(2025, 3, 1)},  // one-digit day and month are dates
        {"31/02/2025", fallback},
        {"32/01/2025", fallback},
        {"", fallback},
        {"5/03", fallback},  // only two-digit day and month get a year
        {"15/03/25", fallback},
        {"15/03/2025x", fallback},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(DateEntryAssist::check(QString::fromUtf8(text), fallback, format, 2026), expected) << text;
}

TEST(DateEntryAssist, ParsesAndFormatsOtherFormats)
{
    EXPECT_EQ(DateEntryAssist::parse_date(QStringLiteral("2025-3-7"), QStringLiteral("%Y-%m-%d")), QDate(2025, 3, 7));
    EXPECT_FALSE(DateEntryAssist::parse_date(QStringLiteral("2025-3"), QStringLiteral("%Y-%m-%d")));
    EXPECT_EQ(DateEntryAssist::format_date(QDate(2025, 3, 7), QStringLiteral("%Y-%m-%d")), "2025-03-07");
    EXPECT_EQ(DateEntryAssist::format_date(QDate(2025, 3, 7)), "07/03/2025");
    const QDateTime at = DateEntryAssist::normalize(QDateTime(QDate(2025, 3, 7), QTime(13, 45, 10, 5)));
    EXPECT_EQ(at, QDateTime(QDate(2025, 3, 7), QTime(0, 0)));
    EXPECT_EQ(DateEntryAssist::normalize(std::nullopt), QDateTime(QDate::currentDate(), QTime(0, 0)));
}
