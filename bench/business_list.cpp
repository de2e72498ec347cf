// The business list of a user with 1,000 businesses: built and shown in the
// root window (the store read and deciphered, the rows drawn), and one
// column sorted.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <memory>

#include "bench/support/bench_program.h"
#include "bench/support/dte_bench_fixtures.h"
#include "bench/support/bench_require.h"
#include "merovan/controllers/app/onboarding_controller.h"
#include "merovan/models/accounts/json_reader_business_model.h"
#include "merovan/models/accounts/json_reader_user_model.h"
#include "merovan/models/catalogue/translations_model.h"
#include "merovan/session.h"
#include "merovan/models/crypto/password_hash_utils.h"
#include "merovan/views/business/json_reader_user_business_view.h"
#include "merovan/views/widgets/root_window_context.h"

using namespace merovan;

namespace {

constexpr int BUSINESSES = 1000;

// Holds one user with 1,000 businesses in a temporary data folder, and the root window the lists
// are built in. Both benchmarks share it, since registering the businesses is setup and not part
// of what they measure. The folder is the first member, so it is destroyed last.
struct Fixture {
    QTemporaryDir dir;
    std::shared_ptr<TranslationsModel> translations;
    std::unique_ptr<RootWindowContext> root;
    Json record;
    std::unique_ptr<JsonReaderUserModel> users_for_onboarding;

    Fixture()
    {
        const QString data = dir.path() + "/data";
        // The session is pointed at the temporary folder first, because the models below take
        // their context from it.
        Session::reset_for_tests(data);
        translations = std::make_shared<TranslationsModel>("es", false, data.toStdString());
        bench::require(translations->set_all_translations());
        // The lookup holds its own shared pointer, so the translations live as long as any copy of
        // it.
        TextLookup lookup = [t = translations](std::string_view key) { return t->get_translation(key); };
        // Set before the user is registered, so that the password is hashed with this low cost of
        // 1,024 and the setup stays short.
        PasswordHashUtils::set_params(ScryptParams{std::uint64_t{1} << 10, 1, 1});
        JsonReaderUserModel users(Session::instance().model_context(), lookup);
        (void)users.register_user(
            Json{{"username", "ana"}, {"password", "Clave#Segura2026"}, {"security", {{"questions", Json::array()}}}});
        Session::instance().set_user_id(JsonReaderUserModel::user_id_for("ana"));
        record = users.get_user(JsonReaderUserModel::user_id_for("ana"));
        JsonReaderBusinessModel businesses(Session::instance().model_context(), lookup);
        // The two names are numbered in opposite directions: the first business is number 0 and
        // Comercial 1000, the last is number 999 and Comercial 1.
        for (int i = 0; i < BUSINESSES; ++i) {
            // Steps of 37 keep the numbers distinct and seven digits long, from 1000000 to
            // 1036963.
            const std::string nrc = std::to_string(1000000 + i * 37);
            (void)businesses.register_business(
                Json{{"business_information",
                      {{"name_legal", "Empresa número " + std::to_string(i) + ", S.A. de C.V."},
                       {"name_business", "Comercial " + std::to_string(BUSINESSES - i)},
                       {"email_accounts", Json::object()}}},
                     {"documents", Json::array({{{"document_type", "Registro de IVA"}, {"document_number", nrc}}})},
                     {"theme", {{"name", "litera"}, {"style", "light"}}}},
                nrc);
        }
        root = std::make_unique<RootWindowContext>();
        root->translation_model = translations;
        // As after a login: every listed business is reported to the controller.
        users_for_onboarding = std::make_unique<JsonReaderUserModel>(Session::instance().model_context(), lookup);
        root->onboarding_controller = std::make_shared<OnboardingController>(Session::instance().model_context(),
                                                                             *users_for_onboarding, lookup, record);
        root->show();
    }
};

// Owned here, not a function-local static: its widgets must go before the
// QApplication of the main does.
std::unique_ptr<Fixture>& fixture_holder()
{
    static std::unique_ptr<Fixture> f;
    return f;
}

Fixture& fixture()
{
    // Taken by reference, so that the new fixture stays in the holder for the next benchmark and
    // for the final reset.
    auto& f = fixture_holder();
    if (!f)
        f = std::make_unique<Fixture>();
    return *f;
}

void BM_BusinessListBuiltAndShown(benchmark::State& state)
{
    // The first call builds the whole fixture; it stands before the loop, so that time is not
    // counted.
    Fixture& f = fixture();
    for (auto _ : state) {
        auto* list = new JsonReaderUserBusinessView(f.root.get(), f.record, Session::instance());
        QApplication::processEvents();
        benchmark::DoNotOptimize(list->treeview_table_user_business->topLevelItemCount());
        state.PauseTiming();
        if (list->treeview_table_user_business->topLevelItemCount() != BUSINESSES)
            state.SkipWithError("not every business was listed");
        // The root window lets go of its widgets before the list is deleted. clear_widgets has to
        // leave the list object itself alive, as the next line frees it. The events left over are
        // then run, still off the clock, so they do not fall into the next iteration.
        f.root->clear_widgets();
        delete list;
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BusinessListBuiltAndShown)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_BusinessListSortColumn(benchmark::State& state)
{
    Fixture& f = fixture();
    auto* list = new JsonReaderUserBusinessView(f.root.get(), f.record, Session::instance());
    QApplication::processEvents();
    int column = 0;
    bool descending = false;
    for (auto _ : state) {
        list->sort_treeview_column(column, descending);
        QApplication::processEvents();
        descending = !descending;
        // The column moves on only after both directions were sorted: 0 ascending, 0 descending, 1
        // ascending and so on, and after 2 descending it returns to 0.
        column = (column + (descending ? 0 : 1)) % 3;
    }
    f.root->clear_widgets();
    delete list;
}
BENCHMARK(BM_BusinessListSortColumn)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

// The reset in the after hook does nothing if no benchmark built the fixture.
const bench::BenchProgram program({.before = [] { bench::DteBenchFixtures::use_random_key(); },
                                   .after = [] { fixture_holder().reset(); }});
