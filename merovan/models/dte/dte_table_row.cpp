#include "merovan/models/dte/dte_table_row.h"

#include <QLoggingCategory>

#include <algorithm>
#include <stdexcept>

#include "merovan/models/dte/dte_catalog_model.h"
#include "merovan/models/dte/dte_cleaner_model.h"
#include "merovan/utils/base/utils_model.h"

namespace merovan {

namespace {

Q_LOGGING_CATEGORY(lc, "dte_table_row")

const std::string kEmpty;

std::string text_member(const Json* section, std::string_view key)
{
    return section ? JsonUtils::member_text(*section, key).value_or(std::string()) : std::string();
}

// The party whose name and number the row shows.
const Json* counterpart(const Json& dte, std::string_view type, bool purchase_table)
{
    std::string_view key = purchase_table ? "emisor" : "receptor";
    if (type == "15")
        key = purchase_table ? "donatario" : "donante";
    else if (type == "14")
        key = "sujetoExcluido";
    const Json* party = JsonUtils::find(dte, key);
    return party && party->is_object() ? party : nullptr;
}

std::string identification(const Json* party)
{
    for (std::string_view key : {"nrc", "nit", "numDocumento"}) {
        std::string value = text_member(party, key);
        if (!value.empty())
            return UtilsModel::remove_spaces_and_hyphens(value);
    }
    return {};
}

}  // namespace

bool DteTableRow::is_purchase_table(std::string_view category_table)
{
    return category_table == "_purchases" || category_table == "_other_purchases";
}

std::optional<DteTableRow> DteTableRow::build(const Json& dte, std::string_view category_table,
                                              std::string_view shown_period, std::string* error)
{
    const Json* ident = JsonUtils::find(dte, "identificacion");
    if (ident && !ident->is_object())
        ident = nullptr;
    std::string type = text_member(ident, "tipoDte");
    std::string code = text_member(ident, "codigoGeneracion");
    try {
        const bool purchase = is_purchase_table(category_table);
        const DteAmounts a = DteCatalogModel::get_amounts_doc_type(type, dte, nullptr, true);
        const Json* summary = JsonUtils::find(dte, "resumen");
        const Json* rete = summary && summary->is_object() ? JsonUtils::find(*summary, "reteRenta") : nullptr;
        const Decimal income_tax = rete ? UtilsModel::to_decimal(*rete) : Decimal::literal(0, 2);

        const Json* meta = JsonUtils::find(dte, "_merovan");
        if (meta && !meta->is_object())
            meta = nullptr;
        const Json* mh_status = meta ? JsonUtils::find(*meta, "mh_status") : nullptr;
        std::string status =
            mh_status && mh_status->is_object() ? text_member(mh_status, "details") : std::string(NOT_QUERIED);

        std::string issue_date = text_member(ident, "fecEmi");
        std::string period(shown_period);
        if (period.empty())
            period = text_member(meta, "current_period");
        if (period.empty())
            period = issue_date.substr(0, std::min<std::size_t>(7, issue_date.size()));

        const Json* party = counterpart(dte, type, purchase);
        std::string name(DOC_TYPE.find(type).value_or(UNKNOWN_TYPE));

        std::vector<DteTableValue> values;
        values.reserve(purchase ? 21 : 20);
        values.emplace_back(std::move(type));
        values.emplace_back(std::move(name));
        values.emplace_back(std::move(code));
        values.emplace_back(text_member(ident, "numeroControl"));
        values.emplace_back(std::move(issue_date));
        values.emplace_back(identification(party));
        values.emplace_back(text_member(party, "nombre"));
        values.emplace_back(a.net);
        values.emplace_back(a.vat);
        values.emplace_back(a.withheld_vat);
        values.emplace_back(a.perceived_vat);
        values.emplace_back(income_tax);
        values.emplace_back(a.fovial);
        values.emplace_back(a.cotrans);
        values.emplace_back(a.other_taxes);
        values.emplace_back(a.total);
        values.emplace_back(std::move(status));
        values.emplace_back(std::string(category_table));
        values.emplace_back(std::move(period));
        values.emplace_back(DteCleanerModel::get_reception_stamp(dte));
        if (purchase) {
            const Json* items = JsonUtils::find(dte, "cuerpoDocumento");
            values.emplace_back(items ? UtilsModel::extract_item_descriptions(*items) : std::string());
        }
        return DteTableRow(std::move(values));
    } catch (const std::exception& ex) {
        qCWarning(lc).noquote() << "Row of DTE" << QString::fromStdString(code)
                                << "left out:" << QString::fromUtf8(ex.what());
        if (error)
            *error = ex.what();
        return std::nullopt;
    }
}

const std::string& DteTableRow::text(std::size_t column) const
{
    if (column >= values_.size())
        return kEmpty;
    const auto* s = std::get_if<std::string>(&values_[column]);
    return s ? *s : kEmpty;
}

Decimal DteTableRow::amount(std::size_t column) const
{
    if (column >= values_.size())
        return Decimal::literal(0, 2);
    const auto* d = std::get_if<Decimal>(&values_[column]);
    return d ? *d : Decimal::literal(0, 2);
}

std::vector<std::string> DteTableRow::display_values() const
{
    std::vector<std::string> out;
    out.reserve(values_.size());
    for (const DteTableValue& v : values_) {
        if (const auto* s = std::get_if<std::string>(&v))
            out.push_back(*s);
        else
            out.push_back(std::get<Decimal>(v).to_string());
    }
    return out;
}

std::vector<DteTableValue> DteTableRow::export_values() const
{
    std::vector<DteTableValue> out;
    out.reserve(values_.size());
    for (std::size_t i = 0; i < values_.size(); ++i)
        if (std::find(ROW_META_COLUMNS.begin(), ROW_META_COLUMNS.end(), i) == ROW_META_COLUMNS.end())
            out.push_back(values_[i]);
    return out;
}

std::vector<std::pair<std::string, std::string>> DteTableRow::excel_header_map(const TextLookup& tr,
                                                                               std::string_view category_table)
{
    auto text = [&](std::string_view key) { return tr ? tr(key) : std::string(key); };
    std::vector<std::pair<std::string, std::string>> map = {
        {"dte_type", text("type")},
        {"name_document", text("name_document")},
        {"generation_code", text("generation_code")},
        {"control_number", text("control_number")},
        {"issue_date", text("issue_date")},
        {"identification", text("identification")},
        {"name_legal", text("name_legal")},
        {"net_amount", text("net_amount")},
        {"vat", text("vat")},
        {"withheld_vat", text("withheld_vat")},
        {"perceived_vat", text("perceived_vat")},
        {"income_tax", text("income_tax")},
        {"fovial", "FOVIAL"},
        {"cotrans", "COTRANS"},
        {"other_taxes", text("other_taxes")},
        {"total", text("total")},
        {"status", text("status")},
    };
    if (is_purchase_table(category_table))
        map.emplace_back("item_descriptions", text("description_purchase"));
    return map;
}

}  // namespace merovan
