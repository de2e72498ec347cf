#include "merovan/models/workspace/dashboard_figures.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "merovan/models/dte/dte_catalog_model.h"

namespace merovan {

namespace {

bool selected(const Json& selection, const std::string& code)
{
    const Json* flag = JsonUtils::find(selection, code);
    if (!flag)
        return false;
    if (flag->is_number())
        return flag->get<double>() == 1.0;
    if (flag->is_boolean())
        return flag->get<bool>();
    if (flag->is_string())
        return flag->get<std::string>() == "1";
    return false;
}

double number(const Json& value)
{
    return value.is_number() ? value.get<double>() : 0.0;
}

// printf's fixed form (round half to even on the binary value, as the
// panel's figures have always been printed), with thousands separators.
std::string fixed_grouped(double value, int decimals)
{
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    std::string text(buffer);
    std::string sign;
    if (!text.empty() && text.front() == '-') {
        sign = "-";
        text.erase(0, 1);
    }
    const std::size_t point = text.find('.');
    std::string whole = text.substr(0, point);
    const std::string fraction = point == std::string::npos ? std::string() : text.substr(point);
    std::string grouped;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        if (i > 0 && (whole.size() - i) % 3 == 0)
            grouped.push_back(',');
        grouped.push_back(whole[i]);
    }
    return sign + grouped + fraction;
}

std::string strip_zeros(std::string text)
{
    if (text.find('.') == std::string::npos)
        return text;
    while (!text.empty() && text.back() == '0')
        text.pop_back();
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    return text;
}

Json sum_months(const std::map<int, MonthSummary>& months, Json MonthSummary::*member)
{
    Json out = Json::object();
    for (const auto& [m, sums] : months) {
        const Json& by_type = sums.*member;
        for (auto it = by_type.begin(); it != by_type.end(); ++it) {
            Json* slot = JsonUtils::find(out, it.key());
            if (slot)
                *slot = number(*slot) + number(it.value());
            else
                out[it.key()] = number(it.value());
        }
    }
    return out;
}

void add_tail_charts(std::vector<ChartDescriptor>& charts, const SummaryRenderContext& context,
                     const Json& purchases_by_type, const Json& sales_by_type, const Json& purchases_selection,
                     const Json& sales_selection, const DashboardTexts& texts)
{
    auto breakdown = [&](const Json& by_type, const Json& selection, const std::string& scope_text,
                         const char* key) {
        std::vector<NamedAmount> entries = DashboardFigures::breakdown_entries(by_type, selection);
        if (entries.empty())
            return;
        ChartDescriptor chart;
        chart.title = scope_text + " - Tipo DTE";
        chart.type = "dte_breakdown";
        chart.entries = std::move(entries);
        chart.key = key;
        charts.push_back(std::move(chart));
    };
    breakdown(purchases_by_type, purchases_selection, texts.purchases, "purchases");
    breakdown(sales_by_type, sales_selection, texts.sales, "sales");

    auto top = [&](const Json& by_entity, const Json& selection, const std::vector<NamedAmount>& fallback,
                   const std::string& title, const char* key) {
        ChartDescriptor chart;
        chart.title = title;
        chart.type = "top_entities";
        chart.entities = DashboardFigures::top_entities(by_entity, selection);
        if (chart.entities.empty())
            chart.entities = fallback;
        chart.key = key;
        charts.push_back(std::move(chart));
    };
    top(context.suppliers_by_dte_type, purchases_selection, context.top_suppliers, texts.top_suppliers, "purchases");
    top(context.customers_by_dte_type, sales_selection, context.top_customers, texts.top_customers, "sales");
}

}  // namespace

const std::vector<std::string>& DashboardFigures::month_labels_short(const std::string& language)
{
    static const std::vector<std::string> en = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    static const std::vector<std::string> es = {"Ene", "Feb", "Mar", "Abr", "May", "Jun",
                                                "Jul", "Ago", "Sep", "Oct", "Nov", "Dic"};
    return language == "en" ? en : es;
}

double DashboardFigures::selected_sum(const Json& by_type, const Json& selection)
{
    double sum = 0;
    if (!by_type.is_object())
        return sum;
    for (auto it = by_type.begin(); it != by_type.end(); ++it)
        if (selected(selection, it.key()))
            sum += number(it.value());
    return sum;
}

std::vector<NamedAmount> DashboardFigures::breakdown_entries(const Json& by_type, const Json& selection)
{
    std::vector<NamedAmount> out;
    if (!by_type.is_object())
        return out;
    for (auto it = by_type.begin(); it != by_type.end(); ++it) {
        const double amount = number(it.value());
        if (selected(selection, it.key()) || amount == 0.0)
            continue;
        const auto abbreviation = DOC_TYPE_ABBREVIATION.find(it.key());
        out.emplace_back(abbreviation ? it.key() + " " + std::string(*abbreviation) : it.key(), amount);
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const NamedAmount& a, const NamedAmount& b) { return std::fabs(a.second) > std::fabs(b.second); });
    return out;
}

std::vector<NamedAmount> DashboardFigures::top_entities(const Json& by_entity, const Json& selection)
{
    std::vector<NamedAmount> out;
    if (!by_entity.is_object())
        return out;
    for (auto it = by_entity.begin(); it != by_entity.end(); ++it) {
        const double sum = selected_sum(it.value(), selection);
        if (sum != 0.0)
            out.emplace_back(it.key(), sum);
    }
    std::stable_sort(out.begin(), out.end(), [](const NamedAmount& a, const NamedAmount& b) { return a.second > b.second; });
    if (out.size() > 10)
        out.resize(10);
    return out;
}

std::vector<ChartDescriptor> DashboardFigures::figure_charts(const std::vector<ChartDescriptor>& charts)
{
    std::vector<ChartDescriptor> out;
    for (const ChartDescriptor& chart : charts) {
        if (chart.type == "top_entities" && chart.entities.empty())
            continue;
        if (chart.type == "dte_breakdown" && chart.entries.empty())
            continue;
        out.push_back(chart);
        if (out.size() == 4)
            break;
    }
    return out;
}

Result<DashboardResult> DashboardFigures::compute(const SummaryRenderContext& context, const Json& purchases_selection,
                                                  const Json& sales_selection, const DashboardTexts& texts)
try {
    DashboardResult result;
    const bool year_mode = context.mode == "year";
    Json purchases_by_type = context.purchases_by_dte_type;
    Json sales_by_type = context.sales_by_dte_type;
    ChartDescriptor first;
    if (!year_mode) {
        result.purchases = selected_sum(purchases_by_type, purchases_selection);
        result.sales = selected_sum(sales_by_type, sales_selection);
        if (purchases_by_type.empty() && context.purchases != 0)
            result.purchases = context.purchases;
        if (sales_by_type.empty() && context.sales != 0)
            result.sales = context.sales;
        result.title = texts.financial_dashboard + "  \u2022  " + context.year + "-" + context.month;
        first.title = texts.comparative_analysis;
        first.type = "grouped_single";
        first.labels = {texts.purchases, texts.sales};
        first.values = {result.purchases, result.sales};
    } else {
        const auto& names = month_labels_short(texts.language);
        first.title = texts.monthly_comparison;
        first.type = "grouped_annual";
        first.purchases_label = texts.purchases;
        first.sales_label = texts.sales;
        for (const auto& [month, sums] : context.monthly_data) {
            const double p = selected_sum(sums.purchases_by_dte_type, purchases_selection);
            const double s = selected_sum(sums.sales_by_dte_type, sales_selection);
            first.labels.push_back(month >= 1 && month <= 12 ? names[static_cast<std::size_t>(month - 1)]
                                                             : std::to_string(month));
            first.values_purchases.push_back(p);
            first.values_sales.push_back(s);
            result.purchases += p;
            result.sales += s;
        }
        if (context.monthly_data.empty()) {
            result.purchases = context.purchases;
            result.sales = context.sales;
        }
        if (purchases_by_type.empty())
            purchases_by_type = sum_months(context.monthly_data, &MonthSummary::purchases_by_dte_type);
        if (sales_by_type.empty())
            sales_by_type = sum_months(context.monthly_data, &MonthSummary::sales_by_dte_type);
        result.title = texts.annual_financial_dashboard + "  \u2022  " + context.year;
    }
    result.margin = result.sales - result.purchases;
    result.charts.push_back(std::move(first));
    add_tail_charts(result.charts, context, purchases_by_type, sales_by_type, purchases_selection, sales_selection,
                    texts);
    result.figure = figure_charts(result.charts);
    return result;
} catch (const std::exception& ex) {
    return Result<DashboardResult>::failure("dashboard", ex.what());
}

std::string DashboardFigures::kpi_short(double amount)
{
    const double magnitude = std::fabs(amount);
    std::string body = magnitude >= 1000 ? strip_zeros(fixed_grouped(magnitude / 1000.0, 3)) + "k"
                                         : strip_zeros(fixed_grouped(magnitude, 2));
    return (amount < 0 ? "-$" : "$") + body;
}

std::string DashboardFigures::kpi_exact(double amount)
{
    return "$" + fixed_grouped(amount, 2);
}

std::string DashboardFigures::grouped_whole(double amount)
{
    return fixed_grouped(amount, 0);
}

std::string DashboardFigures::whole_dollars(double amount)
{
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "$%.0f", amount);
    return buffer;
}

std::string DashboardFigures::truncate_label(const std::string& text, int limit, const std::string& suffix)
{
    const QString q = QString::fromStdString(text);
    if (q.size() <= limit)
        return text;
    return q.left(limit).toStdString() + suffix;
}

}  // namespace merovan
