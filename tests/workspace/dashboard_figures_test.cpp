#include <gtest/gtest.h>

#include "merovan/models/workspace/dashboard_figures.h"

using namespace merovan;

namespace {

Json all_selected()
{
    Json s = Json::object();
    for (const char* code : {"01", "03", "04", "05", "06", "07", "08", "09", "11", "14", "15"})
        s[code] = 1;
    return s;
}

Json defaults_purchases()
{
    return Json{{"01", 1}, {"03", 1}, {"04", 0}, {"05", 1}, {"06", 1}, {"07", 0},
                {"08", 0}, {"09", 0}, {"11", 1}, {"14", 1}, {"15", 1}};
}

DashboardTexts texts(const std::string& language = "es")
{
    DashboardTexts t;
    t.language = language;
    t.financial_dashboard = "Resumen Financiero";
    t.annual_financial_dashboard = "Resumen Financiero Anual";
    t.comparative_analysis = "Análisis Comparativo";
    t.monthly_comparison = "Comparación Mensual";
    t.purchases = "Compras";
    t.sales = "Ventas";
    t.top_suppliers = "Principales Proveedores";
    t.top_customers = "Principales Clientes";
    return t;
}

std::vector<std::string> types(const std::vector<ChartDescriptor>& charts)
{
    std::vector<std::string> out;
    for (const auto& c : charts)
        out.push_back(c.type + (c.key.empty() ? "" : ":" + c.key));
    return out;
}

SummaryRenderContext month_context()
{
    SummaryRenderContext c;
    c.year = "2025";
    c.month = "03";
    c.purchases_by_dte_type = {{"03", 100.0}, {"05", -30.0}, {"07", 12.0}};
    c.sales_by_dte_type = {{"01", 200.0}, {"14", 50.0}};
    c.suppliers_by_dte_type = {{"Roble", {{"03", 100.0}, {"05", -30.0}}}, {"Solo Notas", {{"05", -10.0}}}};
    c.customers_by_dte_type = {{"Ana", {{"01", 200.0}}}};
    return c;
}

}  // namespace

TEST(DashboardFigures, WritesKpiAmountsShortAndExact)
{
    const std::vector<std::pair<double, std::string>> cases = {
        {1500000, "$1,500k"}, {15000, "$15k"},    {1234.56, "$1.235k"}, {999.5, "$999.5"},
        {0, "$0"},            {-2500, "-$2.5k"}, {999.999, "$1,000"},  {1000, "$1k"}};
    for (const auto& [amount, text] : cases)
        EXPECT_EQ(DashboardFigures::kpi_short(amount), text) << amount;
    EXPECT_EQ(DashboardFigures::kpi_exact(-2500), "$-2,500.00");
    EXPECT_EQ(DashboardFigures::kpi_exact(1234567.891), "$1,234,567.89");
    EXPECT_EQ(DashboardFigures::grouped_whole(1234567.5), "1,234,568");
    EXPECT_EQ(DashboardFigures::whole_dollars(1234.4), "$1234");
    EXPECT_EQ(DashboardFigures::truncate_label("Distribuidora Nacional de Harinas", 25, "..."),
              "Distribuidora Nacional de...");
    EXPECT_EQ(DashboardFigures::truncate_label("Ñandú", 25, "..."), "Ñandú");
}

TEST(DashboardFigures, MonthByTheDefaultTypesBreaksDownTheRestAndRanksCounterparts)
{
    const Json sales_defaults = {{"01", 1}, {"03", 1}, {"14", 0}};
    const DashboardResult r = DashboardFigures::compute(month_context(), defaults_purchases(), sales_defaults, texts()).value();
    EXPECT_EQ(r.title, "Resumen Financiero  \u2022  2025-03");
    EXPECT_DOUBLE_EQ(r.purchases, 70.0);
    EXPECT_DOUBLE_EQ(r.sales, 200.0);
    EXPECT_DOUBLE_EQ(r.margin, 130.0);
    EXPECT_EQ(types(r.charts), (std::vector<std::string>{"grouped_single", "dte_breakdown:purchases",
                                                         "dte_breakdown:sales", "top_entities:purchases",
                                                         "top_entities:sales"}));
    EXPECT_EQ(r.charts[1].title, "Compras - Tipo DTE");
    EXPECT_EQ(r.charts[1].entries, (std::vector<NamedAmount>{{"07 CRE", 12.0}}));
    EXPECT_EQ(r.charts[2].entries, (std::vector<NamedAmount>{{"14 FSEE", 50.0}}));
    // Credit notes only: a negative sum, ranked after the positive ones.
    EXPECT_EQ(r.charts[3].entities, (std::vector<NamedAmount>{{"Roble", 70.0}, {"Solo Notas", -10.0}}));
    // Four charts at most: the customers chart is the fifth.
    EXPECT_EQ(types(r.figure), (std::vector<std::string>{"grouped_single", "dte_breakdown:purchases",
                                                         "dte_breakdown:sales", "top_entities:purchases"}));
    EXPECT_EQ(r.first_row(), 2u);

    // Every type chosen: no breakdowns; comparison and suppliers, then customers alone.
    const DashboardResult all = DashboardFigures::compute(month_context(), all_selected(), all_selected(), texts()).value();
    EXPECT_EQ(types(all.figure), (std::vector<std::string>{"grouped_single", "top_entities:purchases",
                                                           "top_entities:sales"}));
    // No purchase type chosen: purchases $0, every amount in the breakdown, no suppliers chart.
    const DashboardResult none = DashboardFigures::compute(month_context(), Json::object(), all_selected(), texts()).value();
    EXPECT_DOUBLE_EQ(none.purchases, 0.0);
    EXPECT_EQ(none.charts[1].entries,
              (std::vector<NamedAmount>{{"03 CFE", 100.0}, {"05 NFE", -30.0}, {"07 CRE", 12.0}}));
    EXPECT_EQ(types(none.figure), (std::vector<std::string>{"grouped_single", "dte_breakdown:purchases",
                                                            "top_entities:sales"}));
}

TEST(DashboardFigures, EmptyPeriodsAndTiesAndTheTopTen)
{
    SummaryRenderContext empty;
    empty.year = "2025";
    empty.month = "04";
    const DashboardResult r = DashboardFigures::compute(empty, defaults_purchases(), all_selected(), texts()).value();
    EXPECT_DOUBLE_EQ(r.purchases, 0);
    EXPECT_DOUBLE_EQ(r.margin, 0);
    EXPECT_EQ(types(r.figure), std::vector<std::string>{"grouped_single"});
    EXPECT_EQ(r.figure[0].values, (std::vector<double>{0.0, 0.0}));
    // The fallbacks count when the maps are empty.
    empty.purchases = 10;
    empty.top_customers = {{"Fallback", 3.0}};
    const DashboardResult fallback = DashboardFigures::compute(empty, defaults_purchases(), all_selected(), texts()).value();
    EXPECT_DOUBLE_EQ(fallback.purchases, 10);
    EXPECT_EQ(fallback.charts.back().entities, (std::vector<NamedAmount>{{"Fallback", 3.0}}));

    Json many = Json::object();
    for (int i = 0; i < 12; ++i)
        many["Proveedor " + std::to_string(i)] = Json{{"03", i < 2 ? 5.0 : 1.0 + i}};
    many["Cero"] = Json{{"03", 0.0}};
    const auto top = DashboardFigures::top_entities(many, all_selected());
    ASSERT_EQ(top.size(), 10u);
    EXPECT_EQ(top.front().first, "Proveedor 11");
    // Proveedor 0 and 1 tie at 5 (with Proveedor 4): the order in which they were met.
    std::vector<std::string> fives;
    for (const auto& [name, sum] : top)
        if (sum == 5.0)
            fives.push_back(name);
    EXPECT_EQ(fives, (std::vector<std::string>{"Proveedor 0", "Proveedor 1", "Proveedor 4"}));
}

TEST(DashboardFigures, AYearComparesItsMonthsByShortMonthName)
{
    SummaryRenderContext c;
    c.mode = "year";
    c.year = "2025";
    MonthSummary january;
    january.purchases_by_dte_type = {{"03", 10.0}, {"07", 4.0}};
    january.sales_by_dte_type = {{"01", 30.0}};
    MonthSummary august;
    august.purchases_by_dte_type = {{"03", 5.0}};
    c.monthly_data = {{1, january}, {8, august}};
    const DashboardResult r = DashboardFigures::compute(c, defaults_purchases(), all_selected(), texts()).value();
    EXPECT_EQ(r.title, "Resumen Financiero Anual  \u2022  2025");
    ASSERT_EQ(r.charts[0].type, "grouped_annual");
    EXPECT_EQ(r.charts[0].labels, (std::vector<std::string>{"Ene", "Ago"}));
    EXPECT_EQ(r.charts[0].values_purchases, (std::vector<double>{10.0, 5.0}));
    EXPECT_EQ(r.charts[0].values_sales, (std::vector<double>{30.0, 0.0}));
    EXPECT_DOUBLE_EQ(r.purchases, 15.0);
    EXPECT_DOUBLE_EQ(r.sales, 30.0);
    // The breakdown comes from the months' totals added up.
    EXPECT_EQ(r.charts[1].entries, (std::vector<NamedAmount>{{"07 CRE", 4.0}}));
    EXPECT_EQ(DashboardFigures::compute(c, defaults_purchases(), all_selected(), texts("en")).value().charts[0].labels,
              (std::vector<std::string>{"Jan", "Aug"}));
}
