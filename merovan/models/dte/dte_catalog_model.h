#pragma once

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "merovan/utils/base/decimal.h"
#include "merovan/utils/base/json_utils.h"

namespace merovan {

// One code of a code table with its text.
struct CodeEntry {
    std::string_view code;
    std::string_view text;
};

// An immutable table of codes in its display order.
class CodeTable {
public:
    constexpr CodeTable(std::span<const CodeEntry> entries) : entries_(entries) {}

    std::span<const CodeEntry> entries() const { return entries_; }
    std::size_t size() const { return entries_.size(); }
    std::optional<std::string_view> find(std::string_view code) const
    {
        for (const CodeEntry& e : entries_)
            if (e.code == code)
                return e.text;
        return std::nullopt;
    }
    bool contains(std::string_view code) const { return find(code).has_value(); }

private:
    std::span<const CodeEntry> entries_;
};

// A set of codes (type codes, category names, result codes).
class CodeSet {
public:
    constexpr CodeSet(std::span<const std::string_view> codes) : codes_(codes) {}
    bool contains(std::string_view code) const { return std::find(codes_.begin(), codes_.end(), code) != codes_.end(); }
    std::span<const std::string_view> codes() const { return codes_; }

private:
    std::span<const std::string_view> codes_;
};

namespace dte_tables {

inline constexpr CodeEntry DOC_TYPE_ENTRIES[] = {
    {"01", "Factura"},
    {"03", "Comprobante de crédito fiscal"},
    {"04", "Nota de remisión"},
    {"05", "Nota de crédito"},
    {"06", "Nota de débito"},
    {"07", "Comprobante de retención"},
    {"08", "Comprobante de liquidación"},
    {"09", "Documento contable de liquidación"},
    {"11", "Facturas de exportación"},
    {"14", "Factura de sujeto excluido"},
    {"15", "Comprobante de donación"},
};
inline constexpr CodeEntry DOC_TYPE_ABBREVIATION_ENTRIES[] = {
    {"01", "FAE"}, {"03", "CFE"}, {"04", "NRE"},  {"05", "NFE"},  {"06", "NDE"}, {"07", "CRE"},
    {"08", "CDL"}, {"09", "DCL"}, {"11", "FEXE"}, {"14", "FSEE"}, {"15", "CDE"},
};
// Which types the purchases and the sales dashboards count by default (1 or 0).
inline constexpr CodeEntry SUMMARY_PURCHASES_ENTRIES[] = {
    {"01", "1"}, {"03", "1"}, {"04", "0"}, {"05", "1"}, {"06", "1"}, {"07", "0"},
    {"08", "0"}, {"09", "0"}, {"11", "1"}, {"14", "1"}, {"15", "1"},
};
inline constexpr CodeEntry SUMMARY_SALES_ENTRIES[] = {
    {"01", "1"}, {"03", "1"}, {"04", "0"}, {"05", "1"}, {"06", "1"}, {"07", "0"},
    {"08", "0"}, {"09", "0"}, {"11", "1"}, {"14", "0"}, {"15", "1"},
};

inline constexpr CodeEntry DOC_ID_TYPE_ENTRIES[] = {
    {"36", "NIT"}, {"13", "DUI"}, {"37", "Otro"}, {"03", "Pasaporte"}, {"02", "Carnet de Residente"},
};

inline constexpr CodeEntry DOC_TYPE_ADDITIONAL_PURCHASES_ENTRIES[] = {
    {"12", "Declaración de Mercancias"},
    {"13", "Mandamiento de Ingreso"},
};
inline constexpr CodeEntry DOC_TYPE_ADDITIONAL_CONSUMER_SALES_ENTRIES[] = {
    {"02", "Factura de Venta Simplificada"},
    {"10", "Tiquetes de Máquinas Registradoras"},
};
inline constexpr CodeEntry DOC_CLASS_ENTRIES[] = {
    {"1", "Impreso por Imprenta o Tiquetes (aplica para el tipo de documento 03, 05, 06, 11)"},
    {"2", "Formulario único (aplica para el tipo de documento 03, 05, 06, 11)"},
    {"3", "Otros (aplica para el tipo de documento 12 y 13)"},
    {"4", "Documento Tributario Electrónico DTE (aplica para el tipo de documento 03, 05, 06, 11)"},
};

inline constexpr std::string_view TEXT_MORE_THAN_ONE_ANNEX = "Operaciones Informadas en más de 1 anexo";
inline constexpr std::string_view TEXT_EXCEPTIONS =
    "Excepciones (Instituciones públicas, no incritos a IVA, operaciones no deducibles para renta, entre otros.)";
inline constexpr std::string_view TEXT_BEFORE_FEB_2024 = "Cuando se trata de periodos anteriores a febrero 2024";

inline constexpr CodeEntry DOC_OPERATION_TYPE_ENTRIES[] = {
    {"1", "Gravada"},
    {"2", "No gravada o exenta"},
    {"3", "Excluido o no constituye renta"},
    {"4",
     "Mixta (Costos/gastos vinculados a rentas gravadas, no gravadas y no constitutivas de renta según la "
     "Ley del ISR)"},
    {"8", TEXT_MORE_THAN_ONE_ANNEX},
    {"9", TEXT_EXCEPTIONS},
    {"0", TEXT_BEFORE_FEB_2024},
};
inline constexpr CodeEntry DOC_CLASSIFICATION_ENTRIES[] = {
    {"1", "Costo"},
    {"2", "Gasto"},
    {"8", TEXT_MORE_THAN_ONE_ANNEX},
    {"9", TEXT_EXCEPTIONS},
    {"0", TEXT_BEFORE_FEB_2024},
};
inline constexpr CodeEntry DOC_SECTOR_ENTRIES[] = {
    {"1", "Industria"},
    {"2", "Comercio"},
    {"3", "Agropecuaria"},
    {"4", "Servicios, Profesiones, Artes y Oficios"},
    {"8", TEXT_MORE_THAN_ONE_ANNEX},
    {"9", TEXT_EXCEPTIONS},
    {"0", TEXT_BEFORE_FEB_2024},
};
inline constexpr CodeEntry DOC_COST_TYPE_ENTRIES[] = {
    {"1", "Gastos de Venta sin Donación"},
    {"2", "Gastos de Administración sin Donación"},
    {"3", "Costos Financieros sin Donación"},
    {"4", "Costo Artículos Producidos/Comprados Importaciones/Internaciones"},
    {"5", "Costo Artículos Producidos/Comprados Interno"},
    {"6", "Costo Indirectos de Fabricación"},
    {"7", "Mano de obra"},
    {"8", TEXT_MORE_THAN_ONE_ANNEX},
    {"9", TEXT_EXCEPTIONS},
    {"0", TEXT_BEFORE_FEB_2024},
};

inline constexpr std::string_view TEXT_ALREADY_WITHHELD =
    "Ingresos que ya fueron sujetos de retención informados en el F14 y consolidados en F910";
inline constexpr std::string_view TEXT_EXCLUDED_SUBJECTS =
    "Sujetos pasivos excluidos (art 6. LISR) e ingresos que no constituyen hecho generador del ISR";
inline constexpr std::string_view TEXT_BEFORE_JAN_2025 = "Cuando se trata de periodos anteriores a Enero 2025";

inline constexpr CodeEntry DOC_INCOME_TYPE_ENTRIES[] = {
    {"1", "Profesiones, Artes y Oficios"}, {"2", "Actividades de Servicios"},
    {"3", "Actividades Comerciales"},      {"4", "Actividades Industriales"},
    {"5", "Actividades Agropecuarias"},    {"6", "Utilidades y Dividendos"},
    {"7", "Exportaciones de Bienes"},      {"8", "Servicios Realizados en el Exterior y Utilizados en El Salvador"},
    {"9", "Exportaciones de Servicios"},   {"10", "Otras Rentas Gravables"},
    {"12", TEXT_ALREADY_WITHHELD},         {"13", TEXT_EXCLUDED_SUBJECTS},
    {"0", TEXT_BEFORE_JAN_2025},
};
inline constexpr CodeEntry DOC_OPERATION_INCOME_TYPE_ENTRIES[] = {
    {"1", "Gravada"},
    {"2", "No gravada o exenta"},
    {"3", "Excluido o no constituye renta"},
    {"4", "Mixta (Se refiere cuando en un mismo documento se encuentre una operacion gravada y exenta)"},
    {"12", TEXT_ALREADY_WITHHELD},
    {"13", TEXT_EXCLUDED_SUBJECTS},
    {"0", TEXT_BEFORE_JAN_2025},
};
inline constexpr CodeEntry DOC_DETAIL_TYPE_ENTRIES[] = {
    {"A", "Anulados/Invalidados"},
    {"X", "Extraviados"},
    {"D", "DTE Invalidado"},
};
inline constexpr CodeEntry OPERATION_TYPE_FUEL_ENTRIES[] = {{"1", "Compras"}, {"2", "Ventas"}};
inline constexpr CodeEntry FUEL_TYPE_ENTRIES[] = {{"1", "Superior"}, {"2", "Regular"}, {"3", "Diésel"}};
inline constexpr CodeEntry DOC_ID_TYPE_EXCLUDED_SUBJECTS_ENTRIES[] = {
    {"1", "NIT"},
    {"2", "DUI"},
    {"3", "Otro Documento"},
};

inline constexpr std::string_view PURCHASES_TYPES_CODES[] = {"03", "05", "06", "07", "08", "09", "11"};
inline constexpr std::string_view SALES_CONTRIBUTOR_TYPES_CODES[] = {"03", "04", "05", "06", "07", "08", "09"};
inline constexpr std::string_view CONSUMER_SALES_TYPES_CODES[] = {"01", "11"};
inline constexpr std::string_view COMMON_DTE_TYPES_CODES[] = {"01", "03", "04", "05", "06", "14"};
inline constexpr std::string_view PURCHASES_CATEGORIES_NAMES[] = {"PURCHASES", "_purchases", "OTHER_PURCHASES",
                                                                  "_other_purchases"};
inline constexpr std::string_view DISCARDED_STATUSES_CODES[] = {"DTE_TYPE_INACTIVE", "DTE_NOT_BELONG"};

}  // namespace dte_tables

// The DTE types of the tax authority: name, abbreviation, dashboard defaults.
inline constexpr CodeTable DOC_TYPE{dte_tables::DOC_TYPE_ENTRIES};
inline constexpr CodeTable DOC_TYPE_ABBREVIATION{dte_tables::DOC_TYPE_ABBREVIATION_ENTRIES};
inline constexpr CodeTable SUMMARY_PURCHASES_DTE_SELECTION{dte_tables::SUMMARY_PURCHASES_ENTRIES};
inline constexpr CodeTable SUMMARY_SALES_DTE_SELECTION{dte_tables::SUMMARY_SALES_ENTRIES};

// Identity documents of a business and the annexes' code tables.
inline constexpr CodeTable DOC_ID_TYPE{dte_tables::DOC_ID_TYPE_ENTRIES};
inline constexpr CodeTable DOC_TYPE_ADDITIONAL_PURCHASES{dte_tables::DOC_TYPE_ADDITIONAL_PURCHASES_ENTRIES};
inline constexpr CodeTable DOC_TYPE_ADDITIONAL_CONSUMER_SALES{dte_tables::DOC_TYPE_ADDITIONAL_CONSUMER_SALES_ENTRIES};
inline constexpr CodeTable DOC_CLASS{dte_tables::DOC_CLASS_ENTRIES};
inline constexpr CodeTable DOC_OPERATION_TYPE{dte_tables::DOC_OPERATION_TYPE_ENTRIES};
inline constexpr CodeTable DOC_CLASSIFICATION{dte_tables::DOC_CLASSIFICATION_ENTRIES};
inline constexpr CodeTable DOC_SECTOR{dte_tables::DOC_SECTOR_ENTRIES};
inline constexpr CodeTable DOC_COST_TYPE{dte_tables::DOC_COST_TYPE_ENTRIES};
inline constexpr CodeTable DOC_INCOME_TYPE{dte_tables::DOC_INCOME_TYPE_ENTRIES};
inline constexpr CodeTable DOC_OPERATION_INCOME_TYPE{dte_tables::DOC_OPERATION_INCOME_TYPE_ENTRIES};
inline constexpr CodeTable DOC_DETAIL_TYPE{dte_tables::DOC_DETAIL_TYPE_ENTRIES};
inline constexpr CodeTable OPERATION_TYPE_FUEL{dte_tables::OPERATION_TYPE_FUEL_ENTRIES};
inline constexpr CodeTable FUEL_TYPE{dte_tables::FUEL_TYPE_ENTRIES};
inline constexpr CodeTable DOC_ID_TYPE_EXCLUDED_SUBJECTS{dte_tables::DOC_ID_TYPE_EXCLUDED_SUBJECTS_ENTRIES};

// Type sets of classification and of the amount rules.
inline constexpr CodeSet PURCHASES_TYPES{dte_tables::PURCHASES_TYPES_CODES};
inline constexpr CodeSet SALES_CONTRIBUTOR_TYPES{dte_tables::SALES_CONTRIBUTOR_TYPES_CODES};
inline constexpr CodeSet CONSUMER_SALES_TYPES{dte_tables::CONSUMER_SALES_TYPES_CODES};
inline constexpr CodeSet COMMON_DTE_TYPES{dte_tables::COMMON_DTE_TYPES_CODES};
// Category and table names of the two purchase categories.
inline constexpr CodeSet PURCHASES_CATEGORIES{dte_tables::PURCHASES_CATEGORIES_NAMES};
// Result codes with which a downloaded DTE is discarded rather than reported as an error.
inline constexpr CodeSet DISCARDED_STATUSES{dte_tables::DISCARDED_STATUSES_CODES};

// The amounts of a DTE, two-place decimals. The breakdown (FOVIAL, COTRANS,
// other taxes) is zero unless it was asked for.
struct DteAmounts {
    Decimal net = Decimal::literal(0, 2);
    Decimal vat = Decimal::literal(0, 2);
    Decimal withheld_vat = Decimal::literal(0, 2);
    Decimal perceived_vat = Decimal::literal(0, 2);
    Decimal total = Decimal::literal(0, 2);
    Decimal fovial = Decimal::literal(0, 2);
    Decimal cotrans = Decimal::literal(0, 2);
    Decimal other_taxes = Decimal::literal(0, 2);
};

struct TributosBreakdown {
    Decimal fovial = Decimal::literal(0, 2);
    Decimal cotrans = Decimal::literal(0, 2);
    Decimal other_taxes = Decimal::literal(0, 2);
    Decimal vat = Decimal::literal(0, 2);
};

// Reads the amounts of a DTE by its type: each type of the tax authority
// keeps them under other member names. Stateless.
//
// A member that is missing counts as 0; one that is present but holds no
// number, or a number too large for a two-place amount (10^36 and more),
// makes the operation throw std::invalid_argument ("Cannot convert value to
// Decimal: ..."), which callers catch per DTE. Nothing else is thrown.
class DteCatalogModel {
public:
    // The summary section is `summary` when given and not empty, else the DTE's "resumen".
    static DteAmounts get_amounts_doc_type(std::string_view type_code, const Json& dte, const Json* summary = nullptr,
                                           bool include_tributos_breakdown = false);
    static Decimal get_total_amount(std::string_view type_code, const Json& dte, const Json* summary = nullptr);
    static std::pair<Decimal, Decimal> get_net_vat_amounts(std::string_view type_code, const Json& dte,
                                                           const Json* summary = nullptr);
    // FOVIAL ("D1"), COTRANS ("C8"), VAT ("20") and every other code of a tributos list.
    static TributosBreakdown get_tributos_breakdown(const Json& tributos);

    // A copy of the default download rules of a mail account: every type selected.
    static Json dte_types_default_selection();
};

}  // namespace merovan
