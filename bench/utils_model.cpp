/*
 * Times small text, amount and date helpers one at a time, each on input held in memory. Inputs
 * that need building are made before the timed loop, and each result goes to DoNotOptimize so that
 * the compiler cannot drop the work being measured.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "merovan/utils/base/decimal.h"
#include "merovan/utils/base/period.h"
#include "merovan/utils/base/utils_model.h"
#include "merovan/utils/base/uuid_v5.h"

using merovan::Decimal;
using merovan::UtilsModel;

// A log line with two addresses (one accented), and one without any.
static void BM_ObfuscateEmail(benchmark::State& state)
{
    // The escapes spell é in UTF-8. Each ends at a character that is no hexadecimal digit; a
    // letter from a to f straight after one would be read as part of it.
    const std::string line =
        "Downloading mailbox INBOX for jos\xc3\xa9.p\xc3\xa9rez@correo.com.sv (copy to ana@mail.com)";
    for (auto _ : state)
        benchmark::DoNotOptimize(UtilsModel::obfuscate_email(std::string_view(line)));
}
BENCHMARK(BM_ObfuscateEmail);

static void BM_ObfuscateEmailNoAddress(benchmark::State& state)
{
    const std::string line = "Processed 120 messages, 37 DTE attachments, 2 discarded";
    for (auto _ : state)
        benchmark::DoNotOptimize(UtilsModel::obfuscate_email(std::string_view(line)));
}
BENCHMARK(BM_ObfuscateEmailNoAddress);

static void BM_ToDecimalFromDouble(benchmark::State& state)
{
    double v = 1234.565;
    for (auto _ : state) {
        benchmark::DoNotOptimize(UtilsModel::to_decimal(v));
        // Moves the input on, 1234.565 then about 1234.575, so the conversion is not timed on a
        // single value.
        v += 0.01;
    }
}
BENCHMARK(BM_ToDecimalFromDouble);

// Adding up a month of amounts (thousands of DTEs).
static void BM_DecimalSum1000(benchmark::State& state)
{
    std::vector<Decimal> amounts;
    // The first arguments run from 12345 to 19338 in steps of 7, all with 2 as the second.
    for (int i = 0; i < 1000; ++i)
        amounts.push_back(Decimal::from_parts(12345 + i * 7, 2));
    for (auto _ : state) {
        // A new sum for each pass, so the total does not grow with the number of iterations; the
        // time reported covers all 1000 additions.
        Decimal sum;
        for (const Decimal& a : amounts)
            sum += a;
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_DecimalSum1000);

static void BM_StringToUuidInt(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(UtilsModel::string_to_uuid_int("0F3A9C1E-7B2D-4E8F-A1B2-C3D4E5F60718"));
}
BENCHMARK(BM_StringToUuidInt);

static void BM_PeriodFromIssueDate(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(merovan::Period::from_issue_date("2026-03-15"));
}
BENCHMARK(BM_PeriodFromIssueDate);
