/*
 * Turns the JSON of a tax document into a fixed set of amounts, chosen by its type code.
 * get_amounts_doc_type finds the section that holds the amounts and copies the members which that
 * type uses; the total and net/VAT getters run it and keep part of the result. The helpers differ
 * in how they treat absent or zero members and in when they round. A type without a rule yields
 * zeros, not an error, and overflowing sums are rethrown as std::invalid_argument so that callers
 * handle one kind of failure.
 */
#include "merovan/models/dte/dte_catalog_model.h"

#include <stdexcept>

#include "merovan/utils/base/utils_model.h"

namespace merovan {

namespace {

const Decimal kZero = Decimal::literal(0, 2);

bool is_empty_section(const Json* section)
{
    // The null test comes first because a lookup of a missing member gives a null pointer. A
    // section of the wrong JSON type counts as empty too.
    return !section || !section->is_object() || section->empty();
}

// A member as a two-place decimal; a missing member is 0.
Decimal amount(const Json& section, std::string_view key)
{
    const Json* value = JsonUtils::find(section, key);
    return value ? UtilsModel::to_decimal(*value) : kZero;
}

// The exact value of a member, for sums that are rounded once at the end.
Decimal exact(const Json& section, std::string_view key)
{
    const Json* value = JsonUtils::find(section, key);
    return value ? UtilsModel::to_exact_decimal(*value) : Decimal();
}

// Two members added exactly and rounded once; a sum beyond what an amount
// holds is refused as an unreadable amount is.
Decimal rounded_sum(const Json& section, std::string_view a, std::string_view b)
{
    // Rounding last matters: 10.004 + 5.004 is 15.008 and gives 15.01, while rounding each part
    // first would give 15.00. Both reads stay outside the try block, so their own errors keep
    // their message.
    const Decimal x = exact(section, a);
    const Decimal y = exact(section, b);
    try {
        return UtilsModel::to_decimal(x + y);
    } catch (const std::overflow_error&) {
        throw std::invalid_argument("Cannot convert value to Decimal: " + x.to_string() + " + " + y.to_string());
    }
}

// A total that passes over a missing, null, empty or zero member to the next choice.
std::optional<Decimal> non_zero(const Json& section, std::string_view key)
{
    const Json* value = JsonUtils::find(section, key);
    // Null and empty text are screened out before the conversion; other text that is no number
    // still throws.
    if (!value || value->is_null() || (value->is_string() && value->get_ref<const std::string&>().empty()))
        return std::nullopt;
    Decimal d = UtilsModel::to_decimal(*value);
    if (d.is_zero())
        return std::nullopt;
    return d;
}

Decimal common_total(const Json& summary)
{
    // With montoTotalOperacion at 0 and totalPagar at 25.00 the total is 25.00.
    if (auto d = non_zero(summary, "montoTotalOperacion"))
        return *d;
    if (auto d = non_zero(summary, "totalPagar"))
        return *d;
    return kZero;
}

const Json& tributos_of(const Json& section)
{
    // Static because the function returns a reference, which must outlive the call. Being null and
    // not an array, it leads to an all-zero breakdown.
    static const Json kNone;
    const Json* list = JsonUtils::find(section, "tributos");
    return list ? *list : kNone;
}

std::string normalized_code(const Json& entry)
{
    std::string code = JsonUtils::member_text(entry, "codigo").value_or(std::string());
    const auto first = code.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos)
        return {};
    // Trims and then upper-cases ASCII letters: " d1 " has first 1 and last 2, so two characters
    // remain and become "D1".
    code = code.substr(first, code.find_last_not_of(" \t\r\n\f\v") - first + 1);
    for (char& c : code)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return code;
}

bool is_empty_value(const Json& v)
{
    // Numbers and booleans are never empty, so a bare 0 in a tributos list is not skipped but
    // refused as a non-object.
    if (v.is_string())
        return v.get_ref<const std::string&>().empty();
    return v.is_null() || ((v.is_object() || v.is_array()) && v.empty());
}

}  // namespace

TributosBreakdown DteCatalogModel::get_tributos_breakdown(const Json& tributos)
{
    TributosBreakdown out;
    if (!tributos.is_array())
        return out;
    for (const Json& entry : tributos) {
        if (is_empty_value(entry))
            continue;
        if (!entry.is_object())
            throw std::invalid_argument("Cannot read a tributos entry: " +
                                        JsonUtils::dump(entry, JsonUtils::Form::Compact));
        const std::string code = normalized_code(entry);
        const Decimal value = amount(entry, "valor");
        // Only the additions are guarded, as amount has already reported an unreadable value. An
        // overflow drops the partial sums, which live in a local.
        try {
            if (code == "D1")
                out.fovial += value;
            else if (code == "C8")
                out.cotrans += value;
            else if (code == "20")
                out.vat += value;
            else
                out.other_taxes += value;
        } catch (const std::overflow_error&) {
            throw std::invalid_argument("Cannot convert value to Decimal: the sum of the tributos");
        }
    }
    return out;
}

DteAmounts DteCatalogModel::get_amounts_doc_type(std::string_view type, const Json& dte, const Json* summary,
                                                 bool include_tributos_breakdown)
{
    DteAmounts a;
    // Handled before the summary is looked at, so a summary passed by the caller has no effect on
    // this type.
    if (type == "09") {
        // This type keeps every amount in its single body object.
        const Json* body = JsonUtils::find(dte, "cuerpoDocumento");
        if (is_empty_section(body))
            return a;
        a.net = amount(*body, "montoSujetoPercepcion");
        a.vat = amount(*body, "iva");
        a.perceived_vat = amount(*body, "ivaPercibido");
        a.total = amount(*body, "liquidoApagar");
        if (include_tributos_breakdown) {
            // The breakdown's own VAT is left unused here because the body states it in "iva".
            const TributosBreakdown b = get_tributos_breakdown(tributos_of(*body));
            a.fovial = b.fovial;
            a.cotrans = b.cotrans;
            a.other_taxes = b.other_taxes;
        }
        return a;
    }

    // The lookup may find nothing, which the next test covers.
    const Json* section = is_empty_section(summary) ? JsonUtils::find(dte, "resumen") : summary;
    if (is_empty_section(section))
        return a;
    const Json& s = *section;
    const bool common = COMMON_DTE_TYPES.contains(type);
    const bool known = common || type == "07" || type == "08" || type == "11" || type == "15";
    if (!known)
        return a;

    // A "01" states its VAT in totalIva; the other rules take it from the tributos.
    const Decimal total_iva = type == "01" ? amount(s, "totalIva") : kZero;
    const bool vat_from_tributos = (common || type == "08") && total_iva.is_zero();
    TributosBreakdown b;
    // The list is read only when something needs it. A "01" with totalIva 13.00 and no breakdown
    // requested never touches it, so a malformed entry there cannot make the call throw.
    if (include_tributos_breakdown || vat_from_tributos)
        b = get_tributos_breakdown(tributos_of(s));

    if (common) {
        a.net = amount(s, "subTotal");
        // This repeats the zero test of vat_from_tributos, so b is filled whenever its VAT is
        // chosen.
        a.vat = total_iva.is_zero() ? b.vat : total_iva;
        a.withheld_vat = amount(s, "ivaRete1");
        a.perceived_vat = amount(s, "ivaPerci1");
        a.total = common_total(s);
    } else if (type == "07") {
        a.net = amount(s, "totalSujetoRetencion");
        a.withheld_vat = amount(s, "totalIVAretenido");
        a.perceived_vat = amount(s, "ivaPerci1");
        // Summed from the exact members, not from the net and withheld amounts already rounded
        // above.
        a.total = rounded_sum(s, "totalSujetoRetencion", "totalIVAretenido");
    } else if (type == "08") {
        a.net = amount(s, "totalGravada");
        a.vat = b.vat;
        a.withheld_vat = amount(s, "ivaRete1");
        // The member has no trailing "1" here, unlike in the common and "07" rules.
        a.perceived_vat = amount(s, "ivaPerci");
        a.total = amount(s, "total");
    } else if (type == "11") {
        a.net = amount(s, "totalGravada");
        a.total = amount(s, "montoTotalOperacion");
    } else {  // "15"
        a.net = amount(s, "valorTotal");
        a.total = a.net;
    }
    // b may have been filled just for the VAT; without this test its other taxes would show up
    // unrequested.
    if (include_tributos_breakdown) {
        a.fovial = b.fovial;
        a.cotrans = b.cotrans;
        a.other_taxes = b.other_taxes;
    }
    return a;
}

Decimal DteCatalogModel::get_total_amount(std::string_view type_code, const Json& dte, const Json* summary)
{
    // The whole rule of the type runs, so an unreadable member other than the total also throws.
    return get_amounts_doc_type(type_code, dte, summary).total;
}

std::pair<Decimal, Decimal> DteCatalogModel::get_net_vat_amounts(std::string_view type_code, const Json& dte,
                                                                 const Json* summary)
{
    const DteAmounts a = get_amounts_doc_type(type_code, dte, summary);
    return {a.net, a.vat};
}

Json DteCatalogModel::dte_types_default_selection()
{
    Json selection = Json::object();
    // The value is the number 1, not the text "1" that the selection tables hold. Each call builds
    // a new object, which the caller may change freely.
    for (const CodeEntry& e : DOC_TYPE.entries())
        selection[std::string(e.code)] = 1;
    return selection;
}

}  // namespace merovan
