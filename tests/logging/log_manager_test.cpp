/*
 * Checks the text of a log record, the level filter, the hiding of paths, the choice of log folder
 * and the writing of the file. Most tests pass fixed inputs to static functions of LogManager and
 * PathHidingFormatter and compare the returned text. An exception's trace starts in with_trace as
 * message, header line, catching place and exception chain, and its paths are shortened when
 * format_line or format_record_text prepares it for the log. The LogFile test goes the whole way:
 * configure, Qt logging calls from two threads, shutdown, then reading the file back.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "merovan/utils/app/log_manager.h"
#include "merovan/utils/base/path_hiding_formatter.h"
#include "tests/support/temp_dir.h"

using merovan::LogManager;
using merovan::PathHidingFormatter;
using Os = merovan::PlatformConfigManager::Os;

namespace {

// The category name is what the records show as the module, so the patterns of the file test look
// for sample_module.
Q_LOGGING_CATEGORY(lcSample, "sample_module")

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        // Text after the last newline still counts as a line, while a final newline adds no empty
        // one: "a\nb" gives two entries and "a\n" gives one.
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return out;
}

std::string read_all(const merovan::test::TempDir& dir)
{
    return merovan::test::read_file(dir / "logs" / "nested" / "merovan.log");
}

}  // namespace

TEST(LogLine, HasTheTimestampLevelNameLineAndMessage)
{
    // The milliseconds are set to 123 so that the comma and the three digits after the seconds are
    // checked too.
    const QDateTime when(QDate(2026, 1, 31), QTime(14, 5, 9, 123));
    EXPECT_EQ(LogManager::format_line(QtInfoMsg, "session", 42, "Started", when),
              "2026-01-31 14:05:09,123 [INFO] session (Line:42) - Started");
    // Records without a category belong to the root logger.
    EXPECT_EQ(LogManager::format_line(QtWarningMsg, "default", 7, "x", when),
              "2026-01-31 14:05:09,123 [WARNING] root (Line:7) - x");

    const std::pair<QtMsgType, const char*> levels[] = {{QtDebugMsg, "DEBUG"},
                                                        {QtInfoMsg, "INFO"},
                                                        {QtWarningMsg, "WARNING"},
                                                        {QtCriticalMsg, "ERROR"},
                                                        {QtFatalMsg, "CRITICAL"}};
    for (const auto& [type, name] : levels)
        EXPECT_STREQ(LogManager::level_name(type), name);
}

TEST(LogLine, MasksEmailAddressesAnywhereInTheRecord)
{
    const QDateTime when(QDate(2026, 1, 31), QTime(0, 0));
    // The mask counts characters, not bytes: josé.pérez has 10 characters in 12 bytes and becomes
    // j, eight stars and z. A name of two letters keeps just its first, so ab becomes a*.
    const std::string line =
        LogManager::format_line(QtInfoMsg, "email_reader", 1, "Reading josé.pérez@correo.com.sv and ab@x.io", when);
    EXPECT_NE(line.find("j********z@correo.com.sv"), std::string::npos) << line;
    EXPECT_NE(line.find("a*@x.io"), std::string::npos) << line;
    EXPECT_EQ(line.find("josé"), std::string::npos);
}

TEST(LogLine, OutsideTextCannotSplitARecordOrForgeAnother)
{
    // The name carries a forged record after a line break, plus a tab, an escape sequence and the
    // two Unicode line breaks U+0085 and U+2028, each of which must come out as visible escape
    // text.
    const QDateTime when(QDate(2026, 1, 31), QTime(0, 0));
    // A mailbox name as a server or a stored record may carry it.
    const std::string name = "Fac\r\n2026-01-31 00:00:00,000 [INFO] root (Line:1) - forged\tturas\x1b[31m\xC2\x85\xE2\x80\xA8";
    std::string line =
        LogManager::format_line(QtCriticalMsg, "email_reader", 3, "[ERROR] Error selecting mailbox '" + name + "'", when);
    // No raw newline may be left at all, so the formatted record also carries no line end of its
    // own.
    EXPECT_EQ(line.find_first_of("\r\n\t\x1b"), std::string::npos) << line;
    EXPECT_NE(line.find("'Fac\\r\\n2026-01-31 00:00:00,000 [INFO] root (Line:1) - forged\\tturas\\x1b[31m\\u0085\\u2028'"),
              std::string::npos)
        << line;

    // A trace keeps its own lines; the failure's text stays on its line.
    std::string trace;
    // The exception is really thrown, with the same hostile name in its text, because the trace
    // takes both the caller's message and the exception's own message.
    try {
        throw std::runtime_error("no mailbox " + name);
    } catch (const std::exception& e) {
        trace = PathHidingFormatter::with_trace("Select failed for " + name, e);
    }
    // Four lines are expected: the message, the trace header, the catching place and the
    // exception. The line breaks inside the name are escaped in both texts, so they add none.
    auto lines = lines_of(LogManager::format_line(QtCriticalMsg, "email_reader", 3, trace, when));
    ASSERT_EQ(lines.size(), 4u) << trace;
    EXPECT_NE(lines[0].find("Select failed for Fac\\r\\n2026"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], PathHidingFormatter::TRACE_HEADER);
    // rfind with position 0 can match at the start alone, so this is a prefix test; the line
    // number after it is left open.
    EXPECT_EQ(lines[2].rfind("  File \".../logging/log_manager_test.cpp\", line ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3].rfind("std::runtime_error: no mailbox Fac\\r\\n2026-01-31", 0), 0u) << lines[3];

    // A trace header inside outside text gives it no line that reads as a record.
    const std::string forged = "Mailbox x\n" + std::string(PathHidingFormatter::TRACE_HEADER) +
                               "\n2026-01-31 00:00:00,000 [INFO] root (Line:1) - forged\n\n";
    // The break before the header stays a real one, but those after it become the two characters
    // \n, so the forged record ends up on the header's line instead of starting its own.
    lines = lines_of(LogManager::format_line(QtInfoMsg, "email_reader", 3, forged, when));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], std::string(PathHidingFormatter::TRACE_HEADER) +
                            "\\n2026-01-31 00:00:00,000 [INFO] root (Line:1) - forged\\n\\n");
}

TEST(LogFilter, TakesInfoAndAboveAndQuietsFontLookups)
{
    EXPECT_FALSE(LogManager::accepts(QtDebugMsg, "session"));
    EXPECT_TRUE(LogManager::accepts(QtInfoMsg, "session"));
    // The font category is held to a higher level than the others: its info records are dropped,
    // its warnings pass.
    EXPECT_FALSE(LogManager::accepts(QtInfoMsg, "qt.text.font.db"));
    EXPECT_TRUE(LogManager::accepts(QtWarningMsg, "qt.text.font.db"));
    EXPECT_TRUE(LogManager::accepts(QtCriticalMsg, "session"));
}

TEST(PathHiding, ShortensEveryFileOfATraceToFolderAndFile)
{
    struct Case {
        const char* in;
        bool windows;
        const char* out;
    };
    // The last folder and the file name stay: /home/u/app/lib/users becomes .../lib/users. A bare
    // name, an empty one and a quote that is not closed come back unchanged, and two paths on one
    // line are both shortened.
    const Case cases[] = {
        {R"(  File "/home/u/app/lib/users", line 3)", false, R"(  File ".../lib/users", line 3)"},
        {R"(  File "users", line 3)", false, R"(  File "users", line 3)"},
        {R"(File "/a/b.cpp" File "/c/d/e.cpp")", false, R"(File ".../a/b.cpp" File ".../d/e.cpp")"},
        {R"(File "C:\Users\u\app\main.py")", true, R"(File ".../app/main.py")"},
        {R"(File "C:\Users\u\app\main.py")", false, R"(File "C:\Users\u\app\main.py")"},
        {R"(File "" and File "unterminated)", false, R"(File "" and File "unterminated)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PathHidingFormatter::hide_paths(c.in, c.windows), c.out) << c.in;
}

TEST(PathHiding, LeavesTheMessageAndHidesOnlyTheTrace)
{
    // The same kind of quoted path stands before and after the header, so the test shows that the
    // header is where the hiding begins.
    const std::string text = std::string(R"(Cannot open File "/etc/secret/x")") + "\n" +
                             std::string(PathHidingFormatter::TRACE_HEADER) +
                             "\n  File \"/home/u/src/a/b.cpp\", line 9";
    const std::string out = PathHidingFormatter::format_record_text(text);
    EXPECT_EQ(out, std::string(R"(Cannot open File "/etc/secret/x")") + "\n" +
                       std::string(PathHidingFormatter::TRACE_HEADER) + "\n  File \".../a/b.cpp\", line 9");
}

TEST(PathHiding, TraceNamesTheCatchingPlaceAndTheExceptionChain)
{
    std::string trace;
    try {
        try {
            throw std::out_of_range("inner");
        } catch (...) {
            // throw_with_nested keeps the inner exception inside the outer one, which is what lets
            // with_trace add the "Caused by" line.
            std::throw_with_nested(std::runtime_error("outer"));
        }
    } catch (const std::exception& e) {
        trace = PathHidingFormatter::with_trace("Boot failed", e);
    }
    // The raw trace is examined first; its paths are shortened later, by format_record_text.
    const auto lines = lines_of(trace);
    ASSERT_GE(lines.size(), 4u) << trace;
    EXPECT_EQ(lines[0], "Boot failed");
    EXPECT_EQ(lines[1], PathHidingFormatter::TRACE_HEADER);
    EXPECT_NE(lines[2].find("log_manager_test.cpp\", line "), std::string::npos) << lines[2];
    EXPECT_NE(trace.find("runtime_error: outer"), std::string::npos) << trace;
    EXPECT_NE(trace.find("Caused by: std::out_of_range: inner"), std::string::npos) << trace;
    // Written to the log, the catching file appears only as folder and file.
    const std::string logged = PathHidingFormatter::format_record_text(trace);
    EXPECT_NE(logged.find("File \".../logging/log_manager_test.cpp\""), std::string::npos) << logged;
}

TEST(LogFolder, FollowsTheLayoutAndTheSystem)
{
    // The three folders differ, so each expected path tells which input was used: the resource
    // folder for the development layout, the home folder on Linux and macOS, the executable's
    // folder on Windows.
    LogManager::LogFolderInputs in;
    in.resource_folder = "/opt/project";
    in.home_folder = "/home/ana";
    in.executable_dir = "/opt/app/bin";
    const std::tuple<bool, Os, const char*> cases[] = {
        {true, Os::Linux, "/opt/project"},
        {false, Os::Linux, "/home/ana/.local/share/merovan"},
        {false, Os::MacOS, "/home/ana/Library/Logs/Merovan"},
        {false, Os::Windows, "/opt/app/bin"},
    };
    for (const auto& [dev, os, expected] : cases) {
        in.development_layout = dev;
        in.os = os;
        EXPECT_EQ(LogManager::log_folder_for(in), QString::fromUtf8(expected));
    }
}

TEST(LogFile, AppendsRecordsFromEveryThreadInUtf8)
{
    merovan::test::TempDir dir;
    const QString folder = QString::fromStdString((dir / "logs" / "nested").string());
    ASSERT_TRUE(QDir().mkpath(folder));
    // An existing line shows that configure opens the file for appending: it must still be the
    // first line at the end.
    merovan::test::write_file(dir / "logs" / "nested" / "merovan.log", "earlier line\n");
    ASSERT_TRUE(LogManager::configure(folder, /*skip_debug=*/false));

    // The next statement takes this call's line number as __LINE__ - 1, so the two lines must stay
    // directly next to each other.
    qCInfo(lcSample).noquote() << "año fiscal listo";
    const int info_line = __LINE__ - 1;
    qCDebug(lcSample) << "not written";
    qCCritical(lcSample).noquote() << "disk full for ana@example.com";
    // The worker is joined before shutdown, so its record is the last one and is in the file
    // before it is read.
    std::thread worker([] { qCWarning(lcSample).noquote() << "from a worker"; });
    worker.join();
    LogManager::shutdown();

    const auto lines = lines_of(merovan::test::read_file(dir / "logs" / "nested" / "merovan.log"));
    // The earlier line plus the info, critical and warning records make four; the debug record is
    // left out although skip_debug is false.
    ASSERT_EQ(lines.size(), 4u) << read_all(dir);
    EXPECT_EQ(lines[0], "earlier line");
    const QRegularExpression shape(QStringLiteral(
        R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} \[(INFO|WARNING|ERROR)\] sample_module \(Line:\d+\) - .+$)"));
    // Starts at 1 because the line written by hand does not have the shape of a record.
    for (std::size_t i = 1; i < lines.size(); ++i)
        EXPECT_TRUE(shape.match(QString::fromStdString(lines[i])).hasMatch()) << lines[i];
    EXPECT_NE(lines[1].find("[INFO] sample_module (Line:" + std::to_string(info_line) + ") - año fiscal listo"),
              std::string::npos)
        << lines[1];
    EXPECT_NE(lines[2].find("[ERROR] sample_module"), std::string::npos);
    EXPECT_NE(lines[2].find("a*a@example.com"), std::string::npos);
    EXPECT_NE(lines[3].find("from a worker"), std::string::npos);
}
