#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "merovan/models/workspace/dte_summary_model.h"
#include "merovan/utils/base/json_utils.h"
#include "merovan/utils/base/status.h"

namespace merovan {

using NamedAmount = std::pair<std::string, double>;

// What a dashboard render draws from: replaced whole by each render, never
// changed in place, so a worker can read it while the UI thread goes on.
struct SummaryRenderContext {
    std::string mode = "month";  // "month" or "year"
    std::string year;
    std::string month;  // month mode only
    double purchases = 0;  // fallback totals
    double sales = 0;
    std::vector<NamedAmount> top_suppliers;  // fallback ranked lists
    std::vector<NamedAmount> top_customers;
    Json purchases_by_dte_type = Json::object();
    Json sales_by_dte_type = Json::object();
    std::map<int, MonthSummary> monthly_data;  // year mode only
    Json suppliers_by_dte_type = Json::object();
    Json customers_by_dte_type = Json::object();
};

// One chart to draw, as plain data.
struct ChartDescriptor {
    std::string title;
    std::string type;  // "grouped_single", "grouped_annual", "dte_breakdown", "top_entities"
    std::vector<std::string> labels;        // grouped charts: bar labels or month names
    std::vector<double> values;             // grouped_single
    std::vector<double> values_purchases;   // grouped_annual
    std::vector<double> values_sales;
    std::string purchases_label;
    std::string sales_label;
    std::vector<NamedAmount> entries;   // dte_breakdown: (label, signed amount)
    std::vector<NamedAmount> entities;  // top_entities: (name, amount)
    std::string key;                    // "purchases" or "sales"
};

// The catalogue texts a render needs, read on the UI thread before it starts.
struct DashboardTexts {
    std::string language = "es";
    std::string financial_dashboard;
    std::string annual_financial_dashboard;
    std::string comparative_analysis;
    std::string monthly_comparison;
    std::string purchases;
    std::string sales;
    std::string top_suppliers;
    std::string top_customers;
};

// A finished render: the title, the KPI triple and the charts of the figure
// (at most four, the first two in its first row).
struct [[nodiscard]] DashboardResult {
    std::string title;
    double purchases = 0;
    double sales = 0;
    double margin = 0;
    std::vector<ChartDescriptor> charts;  // every descriptor, in order
    std::vector<ChartDescriptor> figure;  // what the figure draws
    bool has_figure() const { return !figure.empty(); }
    // Charts in the figure's first row (the rest form its second row).
    std::size_t first_row() const { return figure.size() > 2 ? 2 : figure.size(); }
};

// The figures of the dashboard panel, without widgets: KPI sums by the
// chosen DTE types, the breakdown of the types left out, the ten largest
// counterparts, chart descriptors and the texts of amounts. Pure functions:
// the panel's worker thread runs them on snapshots.
class DashboardFigures {
public:
    static const std::vector<std::string>& month_labels_short(const std::string& language);

    // The month or year rules. Figures that cannot be read (a stored total
    // of the wrong kind) fail as "dashboard" instead of raising.
    static Result<DashboardResult> compute(const SummaryRenderContext& context, const Json& purchases_selection,
                                   const Json& sales_selection, const DashboardTexts& texts);

    // Sum of the by-type totals over the selected types (value 1).
    static double selected_sum(const Json& by_type, const Json& selection);
    // Every unselected type with a non-zero amount: "code ABBR" (or the code
    // alone) and the signed amount, largest magnitude first (stable).
    static std::vector<NamedAmount> breakdown_entries(const Json& by_type, const Json& selection);
    // Each entity's sum over the selected types; zeros dropped; the ten
    // largest, largest first (stable, so equal sums keep the map's order).
    static std::vector<NamedAmount> top_entities(const Json& by_entity, const Json& selection);
    // The descriptors the figure draws: empty lists dropped, then the first four.
    static std::vector<ChartDescriptor> figure_charts(const std::vector<ChartDescriptor>& charts);

    // KPI card text: $1,500k, $1.235k, $999.5, $0, -$2.5k.
    static std::string kpi_short(double amount);
    // Hover text: $-2,500.00 (the margin card puts "+" in front when >= 0).
    static std::string kpi_exact(double amount);
    // Thousands separators and no decimals ("1,235"), of the magnitude.
    static std::string grouped_whole(double amount);
    // Bar label of the comparison chart: "$" and whole dollars, no separators.
    static std::string whole_dollars(double amount);
    // Truncation of chart labels: more than `limit` characters cut and the suffix added.
    static std::string truncate_label(const std::string& text, int limit, const std::string& suffix);
};

}  // namespace merovan
