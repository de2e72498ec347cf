#include "merovan/models/annex/dgii_document_rules.h"

#include <algorithm>

#include "merovan/models/annex/annex_kind.h"
#include "merovan/utils/base/utf8_utils.h"

namespace merovan {

namespace {

std::string digits_of(std::string_view s)
{
    std::string out;
    for (char c : s)
        if (c >= '0' && c <= '9')
            out.push_back(c);
    return out;
}

std::optional<std::string> nrc_rule(std::string_view value)
{
    std::string without;
    for (char c : value)
        if (c != '-')
            without.push_back(c);
    without = std::string(Utf8Utils::ascii_trimmed(without));
    if (Utf8Utils::all_ascii_digits(without))
        return without;
    return std::nullopt;
}

std::string text_at(const AnnexRow& row, std::size_t i)
{
    return i < row.size() ? AnnexCellUtils::text(row[i]) : std::string();
}

std::string trimmed_at(const AnnexRow& row, std::size_t i)
{
    return std::string(Utf8Utils::ascii_trimmed(text_at(row, i)));
}

std::string first_word_at(const AnnexRow& row, std::size_t i)
{
    return i < row.size() ? AnnexCellUtils::first_word(row[i]) : std::string();
}

void check_sales_contributor(const AnnexRow& row, std::vector<std::string>& errors)
{
    if (row.size() <= 6 || trimmed_at(row, 1) != "2")
        return;
    if (trimmed_at(row, 6) != trimmed_at(row, 5))
        errors.push_back("Para Clase 2 (Formulario Único): 'Número de Control Interno' (" + text_at(row, 6) +
                         ") debe ser igual a 'Número de Documento' (" + text_at(row, 5) + ")");
}

void check_consumer_sales(const AnnexRow& row, std::vector<std::string>& errors)
{
    if (row.size() <= 9)
        return;
    if (trimmed_at(row, 1) == "1") {
        if (trimmed_at(row, 5) != trimmed_at(row, 7))
            errors.push_back("Para Clase 1 (Imprenta): 'Número de Control Interno (Del)' (" + text_at(row, 5) +
                             ") debe ser igual a 'Número de Documento (Del)' (" + text_at(row, 7) + ")");
        if (trimmed_at(row, 6) != trimmed_at(row, 8))
            errors.push_back("Para Clase 1 (Imprenta): 'Número de Control Interno (Al)' (" + text_at(row, 6) +
                             ") debe ser igual a 'Número de Documento (Al)' (" + text_at(row, 8) + ")");
    }
    const std::string type = trimmed_at(row, 2);
    const bool machine = !trimmed_at(row, 9).empty();
    if (type == DgiiDocumentRules::PHYSICAL_DOCUMENT_RULES.doc_types.cash_register_receipts) {
        if (!machine)
            errors.push_back("'N° de Máquina Registradora' es requerido para Tipo 10");
    } else if (machine) {
        errors.push_back("'N° de Máquina Registradora' debe estar vacío para Tipo " + text_at(row, 2));
    }
}

void check_purchases(const AnnexRow& row, std::vector<std::string>& errors)
{
    const PhysicalDocumentRules& rules = DgiiDocumentRules::PHYSICAL_DOCUMENT_RULES;
    if (row.size() <= 15)
        return;
    const std::string type = trimmed_at(row, 2);
    if (trimmed_at(row, 1) != rules.doc_classes.other ||
        (type != rules.doc_types.merchandise_declaration && type != rules.doc_types.income_mandate) ||
        trimmed_at(row, 4) != rules.treasury_direction.nit)
        return;
    if (trimmed_at(row, 5) != rules.treasury_direction.name)
        errors.push_back("Para NIT de Tesorería, el nombre debe ser '" + std::string(rules.treasury_direction.name) +
                         "'");
    if (!trimmed_at(row, 15).empty())
        errors.push_back("DUI debe estar vacío para NIT de Tesorería");
}

void check_invalidated(const AnnexRow& row, std::vector<std::string>& errors)
{
    const auto& rules = DgiiDocumentRules::PHYSICAL_DOCUMENT_RULES.invalidated_documents;
    if (row.size() <= 9)
        return;
    const std::string detail = Utf8Utils::ascii_uppered(trimmed_at(row, 5));
    if (!detail.empty() && std::find(rules.allowed_detail_types.begin(), rules.allowed_detail_types.end(), detail) ==
                               rules.allowed_detail_types.end())
        errors.push_back("Para documentos físicos, 'Tipo de Detalle' debe ser 'A' o 'X'. Recibido: '" + detail + "'");
    if (first_word_at(row, 1) == "1") {
        auto preprinted_ok = [](const std::string& v) { return v.empty() || v == "0"; };
        if (!preprinted_ok(trimmed_at(row, 2)) || !preprinted_ok(trimmed_at(row, 3)))
            errors.push_back("'Desde/Hasta (preimpreso)' aplica solo para Clase 2 (Formulario Único)");
    }
    const std::string code = trimmed_at(row, 9);
    if (!code.empty() && code != "0")
        errors.push_back("Para documentos físicos (Clase 1 o 2), 'Código de Generación' debe estar vacío");
    const std::string series = trimmed_at(row, 6);
    if (first_word_at(row, 4) == "10" && !series.empty() &&
        Utf8Utils::code_points(series) > rules.cash_register_series_max_len)
        errors.push_back("Para Tipo 10, Serie debe tener máximo 13 caracteres. Actual: " +
                         std::to_string(Utf8Utils::code_points(series)));
}

}  // namespace

const PhysicalDocumentRules DgiiDocumentRules::PHYSICAL_DOCUMENT_RULES{};

std::optional<std::string> DgiiDocumentRules::validate_and_format_dgii_document(std::string_view kind,
                                                                                std::string_view value)
{
    if (Utf8Utils::ascii_trimmed(value).empty())
        return std::string(value);
    const std::string k = Utf8Utils::ascii_uppered(Utf8Utils::ascii_trimmed(kind));
    if (k == "NIT") {
        std::string d = digits_of(value);
        return d.size() == 14 ? std::optional<std::string>(d) : std::nullopt;
    }
    if (k == "DUI") {
        std::string d = digits_of(value);
        return d.size() == 9 ? std::optional<std::string>(d) : std::nullopt;
    }
    if (k == "NRC")
        return nrc_rule(value);
    if (k == "NIT_OR_NRC") {
        std::string d = digits_of(value);
        if (d.size() == 14)
            return d;
        return nrc_rule(value);
    }
    if (k == "ANNEX_NUMBER") {
        std::string d = digits_of(value);
        return d.size() == 1 || d.size() == 2 ? std::optional<std::string>(d) : std::nullopt;
    }
    return std::string(Utf8Utils::ascii_trimmed(value));
}

DgiiFieldMap DgiiDocumentRules::get_dgii_field_map(std::string_view annex, std::string_view category)
{
    using namespace annex_keys;
    const bool purchases = category == annex_categories::PURCHASES;
    const bool sales = category == annex_categories::SALES_CONTRIBUTOR;
    DgiiFieldMap m;
    if (annex == PURCHASES && purchases) {
        m.dui = {15};
        m.nit_or_nrc = {4};
    } else if (annex == EXCLUDED_SUBJECTS && category == annex_categories::OTHER_PURCHASES) {
        m.mixed = {{1, 0}};
    } else if (annex == SALES_CONTRIBUTOR && sales) {
        m.dui = {16};
        m.nit_or_nrc = {7};
    } else if (annex == THIRD_PARTIES && sales) {
        m.dui = {13};
        m.nit_or_nrc = {0};
    } else if (annex == ADVANCE_2 && (purchases || sales)) {
        m.nit = {0};
        m.dui = {purchases ? 6 : 7};
    } else if ((annex == WITHHOLDING_1 || annex == PERCEPTION_1) && (purchases || sales)) {
        m.nit = {0};
        m.dui = {purchases ? 7 : 8};
    } else if (annex == WITHHOLDING_13 && sales) {
        m.nit = {0};
        m.dui = {8};
    }
    // _consumer_sales and _invalidated_documents have no identity columns.
    return m;
}

PhysicalRowCheck DgiiDocumentRules::validate_physical_document_row(std::string_view annex, const AnnexRow& row)
{
    PhysicalRowCheck out;
    if (annex == annex_keys::SALES_CONTRIBUTOR)
        check_sales_contributor(row, out.errors);
    else if (annex == annex_keys::CONSUMER_SALES)
        check_consumer_sales(row, out.errors);
    else if (annex == annex_keys::PURCHASES)
        check_purchases(row, out.errors);
    else if (annex == annex_keys::INVALIDATED)
        check_invalidated(row, out.errors);
    out.valid = out.errors.empty();
    return out;
}

}  // namespace merovan
