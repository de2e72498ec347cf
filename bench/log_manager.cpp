/*
 * Times the formatting of single log lines and one comparison of version strings. Each input is
 * prepared before its loop or is a literal, so reading the clock and joining the message are not
 * counted. Results go to DoNotOptimize, which keeps the calls from being dropped as unused.
 */
#include <benchmark/benchmark.h>

#include <QDateTime>

#include <string>

#include "merovan/utils/app/log_manager.h"
#include "merovan/utils/base/path_hiding_formatter.h"
#include "merovan/utils/base/version_utils.h"

using merovan::LogManager;

// Every record of the program is formatted once on its way to the file.
static void BM_FormatLinePlain(benchmark::State& state)
{
    const QDateTime when = QDateTime::currentDateTime();
    const std::string message = "Processed 120 messages, 37 DTE attachments, 2 discarded";
    for (auto _ : state)
        benchmark::DoNotOptimize(LogManager::format_line(QtInfoMsg, "email_reader", 214, message, when));
}
BENCHMARK(BM_FormatLinePlain);

// Unlike the plain case, this message has several lines and holds an e-mail address, the trace
// header and a path under a home folder.
static void BM_FormatLineWithAddressAndTrace(benchmark::State& state)
{
    const QDateTime when = QDateTime::currentDateTime();
    const std::string message = "Login failed for ana.lopez@example.com\n" +
                                std::string(merovan::PathHidingFormatter::TRACE_HEADER) +
                                "\n  File \"/home/ana/src/merovan/models/json_reader_user_model.cpp\", line 88, in f\n"
                                "std::runtime_error: store unreadable";
    for (auto _ : state)
        benchmark::DoNotOptimize(LogManager::format_line(QtCriticalMsg, "json_reader_user_model", 88, message, when));
}
BENCHMARK(BM_FormatLineWithAddressAndTrace);

static void BM_IsStrictlyNewer(benchmark::State& state)
{
    // The first four parts are equal and the fifth decides, 5 against 4; the first string also has
    // spaces around it.
    for (auto _ : state)
        benchmark::DoNotOptimize(merovan::VersionUtils::is_strictly_newer(" 1.0.0.9.5 ", "1.0.0.9.4"));
}
BENCHMARK(BM_IsStrictlyNewer);
