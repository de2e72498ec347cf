#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <memory>
#include <string>

#include "bench/support/bench_program.h"
#include "bench/support/dte_bench_fixtures.h"
#include "merovan/models/accounts/json_reader_business_model.h"
#include "merovan/models/accounts/json_reader_user_model.h"
#include "merovan/models/context/model_context.h"
#include "merovan/models/crypto/password_hash_utils.h"
#include "bench/support/bench_require.h"

using namespace merovan;

namespace {

std::unique_ptr<QTemporaryDir> data_dir;
// The data folder of every model here.
merovan::ModelContext context;

std::string text(std::string_view key)
{
    return std::string(key);
}

Json user_record(const std::string& name)
{
    return Json{{"username", name},
                {"password", "Correct-Horse-42"},
                {"language", "es"},
                {"personal_data", {{"names", "Ana"}, {"email", "ana@example.com"}}},
                {"dte_filters", {{"include_test_environment", 0}}},
                {"dte_processing", {{"use_email_date_as_reference", 0}}},
                {"security",
                 {{"encryption_method", "AES-256-GCM"},
                  {"export_decrypted_downloads", 0},
                  {"questions", Json::array({{{"question", "First school?"}, {"answer", "Escuela Central"}}})}}}};
}

Json business_record(int i)
{
    // Built by append: GCC 12 warns falsely on "literal" + std::string in Release builds.
    const std::string n = std::to_string(i);
    return Json{{"business_information",
                 {{"name_legal", std::string("Empresa ").append(n)},
                  {"name_business", std::string("E").append(n)},
                  {"email_accounts",
                   {{"ventas@example.com",
                     {{"email", "ventas@example.com"}, {"access_token", "tok"}, {"status", "Active"}}}}}}},
                {"documents", Json::array({{{"document_type", "Registro de IVA"}, {"document_number", n}}})}};
}

}  // namespace

// The cost of one hash at a given log2(n), r = 8, p = 1: the default is
// chosen from these figures (about 50-100 ms on the development machine).
static void BM_ScryptHash(benchmark::State& state)
{
    PasswordHashUtils::set_params({std::uint64_t{1} << state.range(0), 8, 1});
    for (auto _ : state)
        benchmark::DoNotOptimize(PasswordHashUtils::hash("Correct-Horse-42"));
    PasswordHashUtils::set_params(PasswordHashUtils::DEFAULT_PARAMS);
}
BENCHMARK(BM_ScryptHash)->Arg(14)->Arg(15)->Arg(16)->Unit(benchmark::kMillisecond)->Iterations(10);

// A whole login at the default cost: read, decipher, one scrypt verification.
static void BM_AuthenticateUser(benchmark::State& state)
{
    JsonReaderUserModel model(context, text);
    bench::require(model.register_user(user_record("bench_login")));
    for (auto _ : state)
        benchmark::DoNotOptimize(model.authenticate_user("bench_login", "Correct-Horse-42"));
}
BENCHMARK(BM_AuthenticateUser)->Unit(benchmark::kMillisecond)->Iterations(10);

// The business list of a user with N businesses (the links table is scanned
// once, each business read and deciphered).
static void BM_GetMatches(benchmark::State& state)
{
    context.set_user_id(BigInt(77));
    JsonReaderBusinessModel model(context, text);
    const int count = static_cast<int>(state.range(0));
    static int base = 1000;
    base += 100000;
    for (int i = 0; i < count; ++i)
        bench::require(model.register_business(business_record(base + i), BigInt(static_cast<std::uint64_t>(base + i))));
    for (auto _ : state)
        benchmark::DoNotOptimize(model.get_matches(BigInt(77)));
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_GetMatches)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

// A token renewal: one locked read-modify-write that deciphers and
// re-enciphers one account map.
static void BM_UpdateAccessToken(benchmark::State& state)
{
    context.set_user_id(BigInt(79));
    JsonReaderBusinessModel model(context, text);
    // Google Benchmark calls this once per run (a short one first to size the
    // next): the business is registered on the first only.
    static const bool registered = [&] {
        bench::require(model.register_business(business_record(5), BigInt(5)));
        return true;
    }();
    (void)registered;
    std::int64_t expiry = 1700000000;
    for (auto _ : state) {
        Json tokens{{"access_token", "tok" + std::to_string(expiry)}, {"expires_at", ++expiry}};
        benchmark::DoNotOptimize(model.update_email_access_token(BigInt(5), "ventas@example.com", tokens));
    }
}
BENCHMARK(BM_UpdateAccessToken)->Unit(benchmark::kMicrosecond);

static void set_up()
{
    data_dir = std::make_unique<QTemporaryDir>();
    context.data_folder = data_dir->path().toStdString();
    bench::DteBenchFixtures::use_random_key();
}

const bench::BenchProgram program({.before = set_up, .after = [] { data_dir.reset(); }});
