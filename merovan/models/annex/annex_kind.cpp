#include "merovan/models/annex/annex_kind.h"

#include "merovan/models/dte/dte_catalog_model.h"

namespace merovan {

namespace {

using namespace std::string_literals;

AnnexMappings build_mappings()
{
    // The column titles exactly as the tax authority's F07 layouts name them,
    // misspellings included: the files are matched against them.
    const std::vector<std::string> kPurchases = {
        "Fecha de Emision",
        "Clase de Documento",
        "Tipo de Documento",
        "Número de Documento",
        "NIT o NRC del Proveedor",
        "Nombre del Proveedor",
        "Compras Internas Exentas y/o No Sujetas",
        "Internaciones Exentas y/o No Sujetas",
        "Importaciones Exentas y/o No Sujetas",
        "Compras Internas Gravadas",
        "Internaciones Gravadas de Bienes",
        "Importaciones Gravadas de Bienes",
        "Importaciones Gravadas de Servicios",
        "Crédito Fiscal",
        "Total de Compras",
        "DUI",
        "Tipo de Operacion",
        "Clasificacion",
        "Sector",
        "Tipo de Costo/Gasto",
        "Número de Anexo",
        "Número Control",
        "Descripción Compra",
    };
    const std::vector<std::string> kExcluded = {
        "Tipo de Documento",
        "Número de NIT, DUI u Otro Documento",
        "Nombre, Razón Social o Denominación",
        "Fecha de Emisión del Documento",
        "Numero de Serie del Documento",
        "Número de Documento",
        "Monto de la Operacion",
        "Monto de la Retencion IVA 13%",
        "Tipo de Operacion",
        "Clasificacion",
        "Sector",
        "Tipo de Costo/Gasto",
        "Número de Anexo",
    };
    const std::vector<std::string> kSalesContributor = {
        "Fecha de emision del Documento",
        "Clase de Documento",
        "Tipo de Documento",
        "Número de Resolución",
        "Número de Serie de Documento",
        "Número de Documento",
        "Número de Control Interno",
        "NIT o NRC del cliente",
        "Nombre, Razon Social o Denominacion",
        "Ventas Exentas",
        "Ventas No Sujetas",
        "Ventas Gravadas Locales",
        "Débito Fiscal",
        "Ventas a Cuenta de Terceros no Domiciliados",
        "Débito Fiscal por Venta a Cuenta de Terceros",
        "Total Ventas",
        "DUI del Cliente",
        "Tipo de Operacion (Renta)",
        "Tipo Ingreso (Renta)",
        "Número de Anexo",
    };
    const std::vector<std::string> kConsumerSales = {
        "Fecha de Emision",
        "Clase de Documento",
        "Tipo de Documento",
        "Numero de Resolucion",
        "Serie de Documento",
        "Numero de Control Interno (Del)",
        "Numero de Control Interno (Al)",
        "Numero de Documento (Del)",
        "Numero de Documento (Al)",
        "Numero de Maquina Registradora",
        "Ventas Exentas",
        "Ventas Internas Exentas no Sujetas a Proporcionalidad",
        "Ventas No Sujetas",
        "Ventas Gravadas Locales",
        "Exportaciones Dentro Area CA",
        "Exportaciones Fuera Area CA",
        "Exportaciones Servicios",
        "Ventas Zonas Francas y DPA (Tasa Cero)",
        "Ventas a Cuenta de Terceros No Domiciliados",
        "Total Ventas",
        "Tipo de Operacion (Renta)",
        "Tipo Ingreso (Renta)",
        "Numero de Anexo",
    };
    const std::vector<std::string> kThirdParties = {
        "Nit o NRC del Mandante",
        "Nombre, Razón Social, o Denominacion del Mandante",
        "Fecha de Emision del Documento",
        "Tipo de Documento",
        "Numero de Serie de Documento",
        "Numero de Resolucion",
        "Numero de Documento",
        "Monto de Operacion",
        "IVA de la Operaccion",
        "Numero de Serie del Comprobante de Liquidación",
        "Número de Resolucion del Comprobante de Liquidacion",
        "Numero de Comprobante de Liquidación",
        "Fecha de Emision del Comprobante de Liquidacion",
        "DUI del Mandante",
        "Número de Anexo",
    };
    const std::vector<std::string> kAdvancePurchases = {
        "NIT Agente",          "Fecha de Emisión", "Serie de Documento",
        "Nímero de Documento", "Monto Sujeto",     "Monto del Anticipo a Cuenta 2% de IVA",
        "DUI Agente",          "Número de Anexo",
    };
    const std::vector<std::string> kAdvanceSales = {
        "NIT Sujeto",
        "Fecha de Emisión",
        "Número de Resolucion",
        "Serie de Documento",
        "Número de Documento",
        "Monto Sujeto",
        "Monto de Anticipo a Cuenta 2% de IVA",
        "DUI Sujeto",
        "Número de Anexo",
    };
    const std::vector<std::string> kWithholding1Purchases = {
        "NIT Agente",   "Fecha de Emisión",   "Tipo de Documento", "Serie de Documento", "Numero de Documento",
        "Monto Sujeto", "Monto Retención 1%", "DUI del Agente",    "Número de Anexo",
    };
    const std::vector<std::string> kWithholding1Sales = {
        "NIT Sujeto",          "Fecha de Emisión", "Tipo de Documento",  "Resolucion", "Serie de Documento",
        "Numero de Documento", "Monto Sujeto",     "Monto Retención 1%", "DUI Sujeto", "Número de Anexo",
    };
    const std::vector<std::string> kWithholding13Sales = {
        "NIT Sujeto",          "Fecha de Emisión", "Tipo de Documento",   "Serie de Documento", "Resolucion",
        "Numero de Documento", "Monto Sujeto",     "Monto Retención 13%", "DUI Sujeto",         "Número de Anexo",
    };
    const std::vector<std::string> kPerceptionPurchases = {
        "NIT Agente",   "Fecha de Emisión",    "Tipo de Documento", "Serie de Documento", "Numero de Documento",
        "Monto Sujeto", "Monto Percepcion 1%", "DUI Agente",        "Número de Anexo",
    };
    const std::vector<std::string> kPerceptionSales = {
        "NIT Sujeto",          "Fecha de Emisión", "Tipo de Documento",   "Número de Resolucion", "Serie de Documento",
        "Numero de Documento", "Monto Sujeto",     "Monto Percepción 1%", "DUI Sujeto",           "Número de Anexo",
    };
    const std::vector<std::string> kInvalidated = {
        "Número de Resolución",
        "Clase de Documento",
        "Desde (preimpreso)",
        "Hasta (preimpreso)",
        "Tipo de Documento",
        "Tipo de Detalle",
        "Serie",
        "Desde",
        "Hasta",
        "Código de Generación",
    };

    std::vector<std::string> every_type;
    for (const CodeEntry& e : DOC_TYPE.entries())
        every_type.emplace_back(e.code);

    const std::string purchases(annex_categories::PURCHASES);
    const std::string other_purchases(annex_categories::OTHER_PURCHASES);
    const std::string sales(annex_categories::SALES_CONTRIBUTOR);
    const std::string consumer(annex_categories::CONSUMER_SALES);

    AnnexMappings m;
    m[std::string(annex_keys::PURCHASES)] = {{"03", "05", "06", "11"}, {{purchases, {kPurchases, "F07_COMPRAS", "3"}}}};
    m[std::string(annex_keys::EXCLUDED_SUBJECTS)] = {{"14"}, {{other_purchases, {kExcluded, "F07_C66", "5"}}}};
    m[std::string(annex_keys::SALES_CONTRIBUTOR)] = {{"03", "05", "06"},
                                                     {{sales, {kSalesContributor, "F07_VENTASC", "1"}}}};
    m[std::string(annex_keys::CONSUMER_SALES)] = {{"01", "11"}, {{consumer, {kConsumerSales, "F07_VENTASCF", "2"}}}};
    m[std::string(annex_keys::THIRD_PARTIES)] = {{"01", "03", "11"}, {{sales, {kThirdParties, "F07_C108", "4"}}}};
    m[std::string(annex_keys::ADVANCE_2)] = {
        {"09"}, {{purchases, {kAdvancePurchases, "FC161", "6"}}, {sales, {kAdvanceSales, "FC171", "11"}}}};
    m[std::string(annex_keys::WITHHOLDING_1)] = {
        {"05", "06", "07"},
        {{purchases, {kWithholding1Purchases, "FC162", "7"}}, {sales, {kWithholding1Sales, "FC170", "10"}}}};
    m[std::string(annex_keys::WITHHOLDING_13)] = {{"05", "06", "07"}, {{sales, {kWithholding13Sales, "FC172", "12"}}}};
    m[std::string(annex_keys::PERCEPTION_1)] = {
        {"03", "05", "06"},
        {{purchases, {kPerceptionPurchases, "FC163", "8"}}, {sales, {kPerceptionSales, "FC169", "9"}}}};
    // Its rows are chosen by the workspace; the types only fill the editor's list.
    m[std::string(annex_keys::INVALIDATED)] = {every_type, {{sales, {kInvalidated, "F07_INVALIDADOS", "7"}}}};
    return m;
}

AnnexSpecialColumnsTable build_special_columns()
{
    const std::string purchases(annex_categories::PURCHASES);
    const std::string sales(annex_categories::SALES_CONTRIBUTOR);
    auto own = [](std::set<int> dates, std::optional<int> number) {
        AnnexSpecialColumnsEntry e;
        e.own = AnnexSpecialColumns{std::move(dates), number};
        return e;
    };
    auto sided = [](std::map<std::string, AnnexSpecialColumns> sides) {
        AnnexSpecialColumnsEntry e;
        e.by_category = std::move(sides);
        return e;
    };
    AnnexSpecialColumnsTable t;
    t[std::string(annex_keys::PURCHASES)] = own({0}, 20);
    t[std::string(annex_keys::EXCLUDED_SUBJECTS)] = own({3}, 12);
    t[std::string(annex_keys::SALES_CONTRIBUTOR)] = own({0}, 19);
    t[std::string(annex_keys::CONSUMER_SALES)] = own({0}, 22);
    t[std::string(annex_keys::THIRD_PARTIES)] = own({2, 12}, 14);
    t[std::string(annex_keys::ADVANCE_2)] = sided({{purchases, {{1}, 7}}, {sales, {{1}, 8}}});
    t[std::string(annex_keys::WITHHOLDING_1)] = sided({{purchases, {{1}, 8}}, {sales, {{1}, 9}}});
    t[std::string(annex_keys::WITHHOLDING_13)] = sided({{sales, {{1}, 9}}});
    t[std::string(annex_keys::PERCEPTION_1)] = sided({{purchases, {{1}, 8}}, {sales, {{1}, 9}}});
    t[std::string(annex_keys::INVALIDATED)] = own({}, std::nullopt);
    return t;
}

}  // namespace

const AnnexMappings& AnnexKindTable::mappings()
{
    static const AnnexMappings table = build_mappings();
    return table;
}

const AnnexSpecialColumnsTable& AnnexKindTable::special_columns()
{
    static const AnnexSpecialColumnsTable table = build_special_columns();
    return table;
}

const AnnexSideMapping* AnnexKindTable::find_side(std::string_view annex, std::string_view category)
{
    const auto it = mappings().find(annex);
    if (it == mappings().end())
        return nullptr;
    const auto side = it->second.by_category.find(std::string(category));
    return side == it->second.by_category.end() ? nullptr : &side->second;
}

const std::vector<std::string>& AnnexKindTable::document_types(std::string_view annex)
{
    static const std::vector<std::string> none;
    const auto it = mappings().find(annex);
    return it == mappings().end() ? none : it->second.document_types;
}

AnnexSpecialColumns AnnexKindTable::get_special_columns(std::string_view annex,
                                                        std::optional<std::string_view> category)
{
    const auto it = special_columns().find(annex);
    if (it == special_columns().end())
        return {};
    if (category) {
        const auto side = it->second.by_category.find(std::string(*category));
        if (side != it->second.by_category.end())
            return side->second;
    }
    return it->second.own.value_or(AnnexSpecialColumns{});
}

}  // namespace merovan
