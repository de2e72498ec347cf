/*
 * Turns a list of DTE documents, held as JSON, into the ordered rows of one annex. The entry point
 * hands the options to a short-lived builder, which picks one row method by annex kind and runs it
 * on each DTE. Row methods read through small helpers that either insist on a member or fall back
 * to empty or zero; a failure becomes an AnnexDataError that names the field and the DTE, and it
 * ends the whole build. Finished rows carry a sort key of moment and type and are ordered at the
 * end, while invalidated DTEs are ordered by control number instead. Nothing is kept between two
 * builds.
 */
#include "merovan/models/annex/annex_row_builder.h"

#include <QDate>

#include <algorithm>
#include <charconv>
#include <map>

#include "merovan/models/annex/annex_classification.h"
#include "merovan/models/catalogue/catalogos.h"
#include "merovan/models/dte/dte_catalog_model.h"
#include "merovan/models/dte/dte_cleaner_model.h"
#include "merovan/utils/base/taxes_annexes_date_format.h"
#include "merovan/utils/base/utils_model.h"

namespace merovan {

namespace {

using namespace annex_keys;

// What amount() gives for a missing member, so that absent amounts add nothing to a sum.
const Decimal kZero = Decimal::literal(0, 2);

// Being noreturn, it lets callers use the pointer they have just tested without an else branch.
// The DTE is not known here; for_dte adds its generation code on the way out.
[[noreturn]] void missing(std::string_view field)
{
    throw AnnexDataError(std::string(field), "missing or not readable");
}

// The dotted path used in failures: "emisor" and "nombre" give "emisor.nombre".
std::string field_name(std::string_view section, std::string_view key)
{
    return std::string(section) + "." + std::string(key);
}

// The object is static because party() returns a reference to it, which has to stay valid after
// the call.
const Json& empty_object()
{
    static const Json object = Json::object();
    return object;
}

// A section that must be there (an object).
const Json& required_section(const Json& dte, std::string_view key)
{
    const Json* section = JsonUtils::find(dte, key);
    if (!section || !section->is_object())
        missing(key);
    return *section;
}

// A party that counts as an empty object when absent or not an object.
const Json& party(const Json& dte, std::string_view key)
{
    const Json* section = JsonUtils::find(dte, key);
    return section && section->is_object() ? *section : empty_object();
}

// A member that must be there; its text (a null one is empty).
std::string required_text(const Json& object, std::string_view key, std::string_view section)
{
    const Json* value = JsonUtils::find(object, key);
    if (!value)
        missing(field_name(section, key));
    // Required means present, not filled: a null member passes and gives an empty text.
    if (value->is_null())
        return {};
    if (value->is_string())
        return value->get_ref<const std::string&>();
    // Values that are not strings are written as JSON, so a type stored as the number 3 gives "3",
    // without a leading zero.
    return JsonUtils::dump(*value, JsonUtils::Form::Compact);
}

// A member's text when it is set (truthy), else empty: the "x, else y" rules.
std::string set_text(const Json& object, std::string_view key)
{
    // Never fails on an absent member. Callers rely on the empty result to move on to the next
    // identifier, such as nit when nrc is not set.
    const Json* value = JsonUtils::find(object, key);
    if (!value || !JsonUtils::is_truthy(*value))
        return {};
    if (value->is_string())
        return value->get_ref<const std::string&>();
    return JsonUtils::dump(*value, JsonUtils::Form::Compact);
}

// Takes its own copy, so the caller's text stays as stored: "AB-12-C" gives "AB12C".
std::string without_hyphens(std::string text)
{
    std::erase(text, '-');
    return text;
}

// A two-place amount of a section; a missing member is 0, one that holds no
// number fails the load.
Decimal amount(const Json& section, std::string_view key, std::string_view section_name = "resumen")
{
    // section_name only labels a failure; the value is read from the section passed in. Callers
    // that read cuerpoDocumento must therefore name it, or the message would point to resumen.
    const Json* value = JsonUtils::find(section, key);
    if (!value)
        return kZero;
    try {
        return UtilsModel::to_decimal(*value);
    } catch (const std::exception& ex) {
        throw AnnexDataError(field_name(section_name, key), ex.what());
    }
}

// The exact value of a member of resumen (0 when missing).
Decimal exact_amount(const Json& section, std::string_view key)
{
    // Left unrounded on purpose: combined() does the only rounding, after adding or subtracting.
    const Json* value = JsonUtils::find(section, key);
    if (!value)
        return Decimal();
    try {
        return UtilsModel::to_exact_decimal(*value);
    } catch (const std::exception& ex) {
        throw AnnexDataError(field_name("resumen", key), ex.what());
    }
}

// a - b (or a + b) of two members of resumen, computed exactly and rounded
// once, half-up: rounding each member first can move the result by a cent.
Decimal combined(const Json& section, std::string_view a, std::string_view b, bool subtract)
{
    // With a = 10.005 and b = 0.004 the exact difference 10.001 rounds to 10.00, whereas rounding
    // first would give 10.01 - 0.00 = 10.01.
    const Decimal x = exact_amount(section, a);
    const Decimal y = exact_amount(section, b);
    try {
        return UtilsModel::to_decimal(subtract ? x - y : x + y);
    } catch (const std::exception& ex) {
        // The result has no member of its own, so a failure in the final rounding is reported
        // under the first operand. A member that cannot be read has already been named by
        // exact_amount().
        throw AnnexDataError(field_name("resumen", a), ex.what());
    }
}

Decimal difference(const Json& section, std::string_view a, std::string_view b)
{
    return combined(section, a, b, true);
}

Decimal sum(const Json& section, std::string_view a, std::string_view b)
{
    return combined(section, a, b, false);
}

// Reads one part of a date or time, with -1 meaning unreadable. The length limits apply to
// characters, so a year passed with 4 and 4 must have exactly four.
int parse_part(std::string_view s, std::size_t min_digits, std::size_t max_digits)
{
    if (s.size() < min_digits || s.size() > max_digits)
        return -1;
    int value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // from_chars stops at the first character it cannot use, so the end is checked as well: "1x"
    // would otherwise read as 1.
    if (ec != std::errc() || end != s.data() + s.size())
        return -1;
    return value;
}

// Empty parts are kept, so "a--b" gives three parts and an empty text gives one. Callers use the
// count to check the shape. The parts are views into s, whose text must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep)
{
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = s.find(sep, at);
        parts.push_back(s.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (end == std::string_view::npos)
            return parts;
        at = end + 1;
    }
}

// The issue date (and time) of a DTE, as the annexes order and print it.
struct Issue {
    int year = 0, month = 0, day = 0;
    std::int64_t moment = 0;  // YYYYMMDDhhmmss, for ordering

    // Prints the date alone; the time of day serves only the ordering.
    std::string text() const { return TaxesAnnexesDateFormat::format_datetime(QDate(year, month, day)).toStdString(); }
    // Packs the date into one number that sorts by day: 2024, 3 and 7 give 20240307. The work is
    // done in 64 bits because the callers multiply the result by 1000000, which no longer fits in
    // 32.
    std::int64_t day_key() const { return (static_cast<std::int64_t>(year) * 100 + month) * 100 + day; }
};

// Reads the date alone, leaving the moment at midnight for issue_moment() to complete. A one-digit
// month or day is accepted, so "2024-3-7" reads the same as "2024-03-07".
Issue issue_date(const Json& identificacion)
{
    const std::string date = required_text(identificacion, "fecEmi", "identificacion");
    const auto parts = split(date, '-');
    Issue issue;
    // The parts may be indexed only when there are three; any other count is turned down by the
    // check below.
    if (parts.size() == 3) {
        issue.year = parse_part(parts[0], 4, 4);
        issue.month = parse_part(parts[1], 1, 2);
        issue.day = parse_part(parts[2], 1, 2);
    }
    // QDate also rejects days that the calendar lacks, such as 2024-02-30, which the parts alone
    // would let through.
    if (parts.size() != 3 || issue.year < 0 || issue.month < 0 || issue.day < 0 ||
        !QDate::isValid(issue.year, issue.month, issue.day))
        throw AnnexDataError("identificacion.fecEmi", "does not read as YYYY-MM-DD: " + date);
    // Makes room for six digits of time: 20240307 becomes 20240307000000.
    issue.moment = issue.day_key() * 1000000;
    return issue;
}

// Adds the time to the date's moment, so that DTEs of one day sort by the time they were issued.
// Both members are required, and a null one fails too, since an empty text does not split into
// three parts.
Issue issue_moment(const Json& identificacion)
{
    Issue issue = issue_date(identificacion);
    const std::string time = required_text(identificacion, "horEmi", "identificacion");
    const auto parts = split(time, ':');
    // These start out as unreadable, so a time with the wrong number of parts is never taken for
    // midnight.
    int h = -1, m = -1, s = -1;
    if (parts.size() == 3) {
        h = parse_part(parts[0], 1, 2);
        m = parse_part(parts[1], 1, 2);
        s = parse_part(parts[2], 1, 2);
    }
    // Seconds of 60 and 61 are let through for leap seconds. They still sort before the next
    // minute, as 105960 is less than 110000.
    if (parts.size() != 3 || h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 61)
        throw AnnexDataError("identificacion.horEmi", "does not read as HH:MM:SS: " + time);
    // 14:05:09 adds 140509, so 2024-03-07 becomes 20240307140509.
    issue.moment += (h * 100 + m) * 100 + s;
    return issue;
}

// What every kind reads of identificacion.
struct Ident {
    // Points into the DTE that was read and owns nothing, so an Ident must not outlive that DTE.
    const Json* section = nullptr;
    std::string type;
    std::string generation_code;  // without hyphens
    std::string control_number;   // as stored
};

// All three members must be present. The control number keeps its hyphens because purchases print
// it as stored; the other rows that print it strip them on their own.
Ident identity(const Json& dte)
{
    Ident id;
    id.section = &required_section(dte, "identificacion");
    id.type = required_text(*id.section, "tipoDte", "identificacion");
    id.generation_code = without_hyphens(required_text(*id.section, "codigoGeneracion", "identificacion"));
    id.control_number = required_text(*id.section, "numeroControl", "identificacion");
    return id;
}

// Where the catalogue reads a type's amounts.
std::string_view amounts_section(const std::string& type)
{
    return type == "09" ? "cuerpoDocumento" : "resumen";
}

// Calls the catalogue and turns whatever standard exception it throws into an AnnexDataError
// naming the section that the amounts come from: cuerpoDocumento for type "09", resumen for the
// rest.
DteAmounts amounts_of(const std::string& type, const Json& dte)
{
    try {
        return DteCatalogModel::get_amounts_doc_type(type, dte);
    } catch (const std::exception& ex) {
        throw AnnexDataError(std::string(amounts_section(type)), ex.what());
    }
}

// The pair holds net first and VAT second, the order in which callers unpack it. Failures are
// translated as in amounts_of().
std::pair<Decimal, Decimal> net_vat_of(const std::string& type, const Json& dte)
{
    try {
        return DteCatalogModel::get_net_vat_amounts(type, dte);
    } catch (const std::exception& ex) {
        throw AnnexDataError(std::string(amounts_section(type)), ex.what());
    }
}

// The generation code as stored, for naming a DTE in a failure; empty when
// it does not read.
std::string generation_code_of(const Json& dte)
{
    // Runs inside the handlers of for_dte(), so it looks members up leniently instead of using
    // required_text(), whose own exception would replace the failure being reported.
    const Json* ident = JsonUtils::find(dte, "identificacion");
    const Json* code = ident ? JsonUtils::find(*ident, "codigoGeneracion") : nullptr;
    return code && code->is_string() ? code->get<std::string>() : std::string();
}

// Runs fn for one DTE; a failure inside names that DTE.
template <typename Fn>
auto for_dte(const Json& dte, Fn&& fn) -> decltype(fn())
{
    // The AnnexDataError handler must come first: the type derives from std::runtime_error, and
    // the general handler would take it and lose its field. Nested calls for the same DTE, as in
    // the detailed consumer sales, simply set the same code again.
    try {
        return fn();
    } catch (const AnnexDataError& e) {
        throw e.of_dte(generation_code_of(dte));
    } catch (const std::exception& e) {
        throw AnnexDataError({}, e.what(), generation_code_of(dte));
    }
}

// The type code, which the skip rules need before anything else is read.
std::string type_of(const Json& dte)
{
    return required_text(required_section(dte, "identificacion"), "tipoDte", "identificacion");
}

// An absent member and one that is not truthy both count as no third party.
bool has_third_party(const Json& dte)
{
    const Json* third = JsonUtils::find(dte, "ventaTercero");
    return third && JsonUtils::is_truthy(*third);
}

// The agent's DUI on the purchases-side annexes.
std::string agent_dui(const Json& issuer)
{
    // The nit has a column of its own, so the DUI is given only when the nit is empty. Even then
    // the number is used only for tipoDocumento "13"; with "36" the cell stays empty.
    if (!set_text(issuer, "nit").empty())
        return {};
    if (set_text(issuer, "tipoDocumento") != "13")
        return {};
    return set_text(issuer, "numDocumento");
}

// The sales-side counterpart of agent_dui(): the receptor's dui is read directly, with no document
// type to check, and again only when the nit is empty.
std::string client_dui(const Json& client)
{
    return set_text(client, "nit").empty() ? set_text(client, "dui") : std::string();
}

// An integer cell, unlike the Decimal 0 of an amount that was read or computed.
AnnexCell zero()
{
    return AnnexCell(std::int64_t{0});
}

// One DTE's share of the consumer-sales sums.
void add_consumer_sale(ConsumerSalesAmounts& s, const Json& dte)
{
    // Sections are read leniently, so an absent one adds nothing. Callers that need resumen to be
    // there check it beforehand.
    const Json& summary = party(dte, "resumen");
    const Json& client = party(dte, "receptor");
    const Json& issuer = party(dte, "emisor");
    // Presence decides, not value: a montoTotalOperacion of 0 is used as it is, and subTotal
    // counts only when the first is absent.
    if (JsonUtils::find(summary, "montoTotalOperacion"))
        s.total += amount(summary, "montoTotalOperacion");
    else if (JsonUtils::find(summary, "subTotal"))
        s.total += amount(summary, "subTotal");
    // The operation is already in the total. Its taxed amount goes to this one column, and the
    // return keeps it from being counted again under taxed or exports.
    if (has_third_party(dte)) {
        s.on_behalf_of_others += amount(summary, "totalGravada");
        return;
    }
    const Json* ident = JsonUtils::find(dte, "identificacion");
    const std::string type = ident ? JsonUtils::get_string(*ident, "tipoDte") : std::string();
    // For type "11" only totalGravada is shared out, and it lands in exactly one of four columns;
    // exempt and non-subject amounts are not read.
    if (type == "11") {
        const std::string country = set_text(client, "codPais");
        const Json* kind_value = JsonUtils::find(issuer, "tipoItemExpor");
        const std::int64_t item_kind = kind_value ? AnnexClassification::to_int_value(*kind_value) : 0;
        const Decimal taxed = amount(summary, "totalGravada");
        // The order of the tests matters. A client in "SV" goes to free_zone even with item kind
        // 2, and item kind 2 goes to service_exports whatever other country is given.
        if (country == "SV")
            s.free_zone += taxed;
        else if (item_kind == 2)
            s.service_exports += taxed;
        else if (Catalogos::PAISES_CA.contains(country))
            s.exports_ca += taxed;
        else
            s.exports_outside_ca += taxed;
        return;
    }
    // Each column takes the amount less its own discount member: totalGravada 100.00 with
    // descuGravada 10.00 adds 90.00 to taxed.
    s.exempt += difference(summary, "totalExenta", "descuExenta");
    s.non_subject += difference(summary, "totalNoSuj", "descuNoSuj");
    s.taxed += difference(summary, "totalGravada", "descuGravada");
}

// A built row with the key it is sorted by.
struct KeyedRow {
    std::int64_t moment = 0;
    std::string type;  // second key where the kind sorts by type, else empty
    AnnexRow cells;
};

// Holds the options by reference and does not copy them, so it must not outlive the call that
// passed them.
class Builder {
public:
    explicit Builder(const AnnexRowBuilder::Options& options) : o_(options) {}

    AnnexRows build(const std::vector<Json>& dtes)
    {
        const std::string& annex = o_.kind.annex;
        // Advance, withholding and perception exist on both sides. This flag decides whether their
        // rows name the receptor (sales) or the emisor (purchases), and which columns they have.
        const bool sales = o_.kind.category == annex_categories::SALES_CONTRIBUTOR;
        // Returned without finish(), because these rows are ordered by control number and not by
        // moment.
        if (annex == INVALIDATED)
            return invalidated(dtes);
        // Consolidated is the default: a consumer-sales mode that is unset, or is anything but
        // DETAILED, gives one row per day and type.
        if (annex == CONSUMER_SALES && o_.kind.consumer_sales_mode.value_or("") != consumer_sales_modes::DETAILED)
            return finish(consolidated(dtes));
        std::vector<KeyedRow> rows;
        rows.reserve(dtes.size());
        for (const Json& dte : dtes) {
            // The return type is spelled out because the branches return a KeyedRow, an optional
            // or nullopt, from which the compiler could not deduce one type.
            std::optional<KeyedRow> row = for_dte(dte, [&]() -> std::optional<KeyedRow> {
                if (annex == PURCHASES)
                    return purchase(dte);
                if (annex == EXCLUDED_SUBJECTS)
                    return excluded(dte);
                if (annex == SALES_CONTRIBUTOR)
                    return sales_contributor(dte);
                if (annex == CONSUMER_SALES)
                    return consumer_detailed(dte);
                if (annex == THIRD_PARTIES)
                    return third_parties(dte);
                if (annex == ADVANCE_2)
                    return advance(dte, sales);
                if (annex == WITHHOLDING_1 || annex == WITHHOLDING_13)
                    return withholding(dte, sales, annex == WITHHOLDING_13);
                if (annex == PERCEPTION_1)
                    return perception(dte, sales);
                // An annex that matches no branch gives an empty sheet, not a failure.
                return std::nullopt;
            });
            // An empty result means that a skip rule left the DTE out.
            if (row)
                rows.push_back(std::move(*row));
        }
        return finish(std::move(rows));
    }

private:
    // Stable: equal keys keep the order in which the store gave the DTEs.
    static AnnexRows finish(std::vector<KeyedRow> rows)
    {
        // Orders by moment, then by type compared as text. Kinds that leave the type empty are
        // ordered by moment alone.
        std::stable_sort(rows.begin(), rows.end(), [](const KeyedRow& a, const KeyedRow& b) {
            if (a.moment != b.moment)
                return a.moment < b.moment;
            return a.type < b.type;
        });
        AnnexRows out;
        out.reserve(rows.size());
        for (KeyedRow& r : rows)
            out.push_back(std::move(r.cells));
        return out;
    }

    // The starting value for each classification column of a row, the same for the whole sheet.
    AnnexCell classification() const { return AnnexCell(o_.classification_default); }
    AnnexCell number() const { return AnnexCell(o_.annex_number); }

    KeyedRow purchase(const Json& dte) const
    {
        const Ident id = identity(dte);
        const Issue issue = issue_moment(*id.section);
        const Json& issuer = required_section(dte, "emisor");
        const Json& summary = required_section(dte, "resumen");
        // The body only feeds the item descriptions in the last column, yet its absence fails the
        // load.
        const Json* body = JsonUtils::find(dte, "cuerpoDocumento");
        if (!body)
            missing("cuerpoDocumento");
        const std::string name = required_text(issuer, "nombre", "emisor");
        const DteAmounts a = amounts_of(id.type, dte);
        std::string provider = set_text(issuer, "nrc");
        if (provider.empty())
            provider = set_text(issuer, "nit");
        // Filled only when neither nrc nor nit is set, so the provider's identifier never appears
        // in two columns.
        const std::string dui = provider.empty() ? set_text(issuer, "dui") : std::string();
        // Cells are matched to columns by position, so their order must follow the annex's
        // headers. Here VAT comes before net, and adding or dropping a cell shifts all those after
        // it.
        AnnexRow cells = {
            issue.text(),
            std::string("4"),
            id.type,
            id.generation_code,
            provider,
            name,
            sum(summary, "totalNoSuj", "totalExenta"),
            zero(),
            zero(),
            difference(summary, "totalGravada", "descuGravada"),
            zero(),
            zero(),
            zero(),
            a.vat,
            a.net,
            dui,
            classification(),
            classification(),
            classification(),
            classification(),
            number(),
            id.control_number,
            UtilsModel::extract_item_descriptions(*body),
        };
        return {issue.moment, id.type, std::move(cells)};
    }

    KeyedRow excluded(const Json& dte) const
    {
        const Ident id = identity(dte);
        const Issue issue = issue_moment(*id.section);
        // Called only for its check: a DTE without resumen fails here under that name. The section
        // itself is not used.
        required_section(dte, "resumen");
        const Json& subject = required_section(dte, "sujetoExcluido");
        const std::string doc_type = required_text(subject, "tipoDocumento", "sujetoExcluido");
        const std::string doc_number = required_text(subject, "numDocumento", "sujetoExcluido");
        const std::string name = required_text(subject, "nombre", "sujetoExcluido");
        const auto [net, vat] = net_vat_of(id.type, dte);
        // "36", "13" and "37" become "1", "2" and "3"; any other document type leaves the cell
        // empty and does not fail.
        const std::string mapped = doc_type == "36" ? "1" : doc_type == "13" ? "2" : doc_type == "37" ? "3" : "";
        AnnexRow cells = {
            mapped,
            without_hyphens(doc_number),
            name,
            issue.text(),
            DteCleanerModel::get_reception_stamp(dte),
            id.generation_code,
            net,
            vat,
            classification(),
            classification(),
            classification(),
            classification(),
            number(),
        };
        // The type is left empty, so rows with the same moment stay in the order in which they
        // arrived.
        return {issue.moment, {}, std::move(cells)};
    }

    KeyedRow sales_contributor(const Json& dte) const
    {
        const Ident id = identity(dte);
        const Issue issue = issue_moment(*id.section);
        const Json& summary = required_section(dte, "resumen");
        // Unlike the emisor of a purchase, the receptor may be absent; its identifier and name are
        // then empty cells.
        const Json& client = party(dte, "receptor");
        const auto [net, vat] = net_vat_of(id.type, dte);
        std::string client_id = set_text(client, "nrc");
        if (client_id.empty())
            client_id = set_text(client, "nit");
        AnnexRow cells = {
            issue.text(),
            std::string("4"),
            id.type,
            without_hyphens(id.control_number),
            DteCleanerModel::get_reception_stamp(dte),
            id.generation_code,
            std::string(),
            client_id,
            set_text(client, "nombre"),
            difference(summary, "totalExenta", "descuExenta"),
            difference(summary, "totalNoSuj", "descuNoSuj"),
            difference(summary, "totalGravada", "descuGravada"),
            vat,
            zero(),
            zero(),
            net,
            std::string(),
            classification(),
            classification(),
            number(),
        };
        return {issue.moment, id.type, std::move(cells)};
    }

    // Shared by the detailed and the consolidated sheet so that both keep the same columns. Only
    // the date, type, control number, stamp, codes and sums differ.
    AnnexRow consumer_row(const std::string& date, const std::string& type, const std::string& control,
                          const std::string& stamp, const std::string& first_code, const std::string& last_code,
                          const ConsumerSalesAmounts& s) const
    {
        return {
            date,
            std::string("4"),
            type,
            control,
            stamp,
            std::string("N/A"),
            std::string("N/A"),
            first_code,
            last_code,
            std::string(),
            s.exempt,
            zero(),
            s.non_subject,
            s.taxed,
            s.exports_ca,
            s.exports_outside_ca,
            s.service_exports,
            s.free_zone,
            s.on_behalf_of_others,
            s.total,
            classification(),
            classification(),
            number(),
        };
    }

    KeyedRow consumer_detailed(const Json& dte) const
    {
        const Ident id = identity(dte);
        const Issue issue = issue_moment(*id.section);
        required_section(dte, "resumen");
        // Treats the DTE as a group of one, so both modes add up by the same rules; its own code
        // then serves as first and last.
        const auto sums = AnnexRowBuilder::get_consumer_sales_amounts({&dte});
        return {issue.moment, id.type,
                consumer_row(issue.text(), id.type, without_hyphens(id.control_number),
                             DteCleanerModel::get_reception_stamp(dte), id.generation_code, id.generation_code, sums)};
    }

    // Groups the DTEs by day and type in one pass, then makes one row per group. Groups arise in
    // the order met; finish() sorts their rows.
    std::vector<KeyedRow> consolidated(const std::vector<Json>& dtes) const
    {
        struct Group {
            Issue day;
            std::string type;
            // Pointers into the caller's list, which must stay unchanged until the rows are made.
            std::vector<const Json*> members;
            std::int64_t earliest = 0, latest = 0;
            std::string first_code, last_code;
        };
        std::vector<Group> groups;
        // Holds positions and not pointers, because the groups move in memory when their vector
        // grows.
        std::map<std::pair<std::int64_t, std::string>, std::size_t> index;
        for (const Json& dte : dtes) {
            const auto [id, issue] = for_dte(dte, [&] {
                Ident read = identity(dte);
                const Issue when = issue_moment(*read.section);
                required_section(dte, "resumen");
                return std::pair<Ident, Issue>(std::move(read), when);
            });
            // groups.size() is the position that a new group is about to take. When the key
            // already exists, the value is ignored and the stored position is used.
            auto [it, added] = index.try_emplace({issue.day_key(), id.type}, groups.size());
            if (added) {
                // A new group starts with this DTE at both ends, which is why strict comparisons
                // are enough below. Members start empty, as the DTE is added right after.
                groups.push_back(
                    {issue, id.type, {}, issue.moment, issue.moment, id.generation_code, id.generation_code});
            }
            // Taken only after the push_back above, which could invalidate an earlier reference.
            Group& g = groups[it->second];
            g.members.push_back(&dte);
            // Ties keep the first met in selection order.
            if (issue.moment < g.earliest) {
                // DTEs met at 09:00, 08:00 and 17:00 end with the second one's code as first and
                // the third one's as last.
                g.earliest = issue.moment;
                g.first_code = id.generation_code;
            }
            if (issue.moment > g.latest) {
                g.latest = issue.moment;
                g.last_code = id.generation_code;
            }
        }
        std::vector<KeyedRow> rows;
        rows.reserve(groups.size());
        for (const Group& g : groups) {
            const auto sums = AnnexRowBuilder::get_consumer_sales_amounts(g.members);
            // The key is the day at midnight, so rows of one day are ordered by type, whatever
            // hour their first DTE has.
            rows.push_back({g.day.day_key() * 1000000, g.type,
                            consumer_row(g.day.text(), g.type, "N/A", "N/A", g.first_code, g.last_code, sums)});
        }
        return rows;
    }

    // The skip rules come first: a DTE that a rule leaves out is not read further.
    std::optional<KeyedRow> third_parties(const Json& dte) const
    {
        if (!has_third_party(dte))
            return std::nullopt;
        const Ident id = identity(dte);
        const Issue issue = issue_moment(*id.section);
        required_section(dte, "resumen");
        const Json& issuer = required_section(dte, "emisor");
        const std::string name = required_text(issuer, "nombre", "emisor");
        const auto [net, vat] = net_vat_of(id.type, dte);
        std::string mandante = set_text(issuer, "nrc");
        if (mandante.empty())
            mandante = set_text(issuer, "nit");
        // For type "01" the VAT is taken out of the net figure: 113.00 with 13.00 of VAT gives
        // 100.00. Other types print the figure unchanged.
        const Decimal operation = id.type == "01" ? (net - vat).round2() : net;
        AnnexRow cells = {
            mandante,
            name,
            issue.text(),
            id.type,
            DteCleanerModel::get_reception_stamp(dte),
            without_hyphens(id.control_number),
            id.generation_code,
            operation,
            vat,
            std::string(),
            std::string(),
            std::string(),
            std::string(),
            std::string(),
            number(),
        };
        return KeyedRow{issue.moment, id.type, std::move(cells)};
    }

    std::optional<KeyedRow> advance(const Json& dte, bool sales) const
    {
        const Json* body = JsonUtils::find(dte, "cuerpoDocumento");
        if (!body)
            missing("cuerpoDocumento");
        // A body that is there but is not an object, such as a list of items, counts as empty, so
        // the DTE is left out below. Only a missing body fails.
        const Json& settlement = body->is_object() ? *body : empty_object();
        const Json* advance_value = JsonUtils::find(settlement, "ivaPercibido");
        if (!advance_value)
            return std::nullopt;
        const Decimal advance = amount(settlement, "ivaPercibido", "cuerpoDocumento");
        if (advance.is_zero())
            return std::nullopt;
        // Read only once the advance is known not to be zero, so a skipped DTE with an unreadable
        // date or code does not stop the load.
        const Ident id = identity(dte);
        const Issue issue = issue_moment(*id.section);
        const Decimal subject = amount(settlement, "montoSujetoPercepcion", "cuerpoDocumento");
        const std::string stamp = DteCleanerModel::get_reception_stamp(dte);
        // The two sides differ in shape: purchases rows have eight cells, while sales rows have
        // nine, with the generation code both before and after the stamp.
        if (!sales) {
            const Json& agent = party(dte, "emisor");
            return KeyedRow{issue.moment,
                            {},
                            {set_text(agent, "nit"), issue.text(), stamp, id.generation_code, subject, advance,
                             agent_dui(agent), number()}};
        }
        const Json& client = party(dte, "receptor");
        return KeyedRow{issue.moment,
                        {},
                        {set_text(client, "nit"), issue.text(), id.generation_code, stamp, id.generation_code, subject,
                         advance, client_dui(client), number()}};
    }

    std::optional<KeyedRow> withholding(const Json& dte, bool sales, bool thirteen) const
    {
        // Only the sales side asks for a third party; on the purchases side the withheld amount
        // alone decides.
        if (sales && !has_third_party(dte))
            return std::nullopt;
        // A missing resumen holds no withholding: the DTE is left out.
        const DteAmounts a = amounts_of(type_of(dte), dte);
        // Both withholding annexes share this method and differ in the amount they test and print:
        // the DTE's VAT for WITHHOLDING_13, its withheld VAT for the other.
        const Decimal withheld = thirteen ? a.vat : a.withheld_vat;
        if (withheld.is_zero())
            return std::nullopt;
        const Ident id = identity(dte);
        const Issue issue = issue_moment(*id.section);
        const std::string stamp = DteCleanerModel::get_reception_stamp(dte);
        if (!sales) {
            const Json& agent = party(dte, "emisor");
            return KeyedRow{issue.moment,
                            {},
                            {set_text(agent, "nit"), issue.text(), id.type, stamp, id.generation_code, a.total,
                             withheld, agent_dui(agent), number()}};
        }
        const Json& client = party(dte, "receptor");
        return KeyedRow{issue.moment,
                        {},
                        {set_text(client, "nit"), issue.text(), id.type, id.generation_code, stamp, id.generation_code,
                         a.total, withheld, client_dui(client), number()}};
    }

    std::optional<KeyedRow> perception(const Json& dte, bool sales) const
    {
        // Without a resumen there is no perception either.
        const Json& summary = party(dte, "resumen");
        // Absent and zero amounts are both skipped, and before identity() is read, so a DTE
        // without perception cannot fail on its codes or date.
        if (!JsonUtils::find(summary, "ivaPerci1"))
            return std::nullopt;
        const Decimal perceived = amount(summary, "ivaPerci1");
        if (perceived.is_zero())
            return std::nullopt;
        const Ident id = identity(dte);
        const Issue issue = issue_moment(*id.section);
        const Decimal subject = difference(summary, "totalGravada", "descuGravada");
        const std::string stamp = DteCleanerModel::get_reception_stamp(dte);
        if (!sales) {
            const Json& agent = party(dte, "emisor");
            // Passes the type as second sort key, unlike advance and withholding, so perceptions
            // of the same moment are ordered by type.
            return KeyedRow{issue.moment,
                            id.type,
                            {set_text(agent, "nit"), issue.text(), id.type, stamp, id.generation_code, subject,
                             perceived, agent_dui(agent), number()}};
        }
        const Json& client = party(dte, "receptor");
        return KeyedRow{issue.moment,
                        id.type,
                        {set_text(client, "nit"), issue.text(), id.type, id.generation_code, stamp, id.generation_code,
                         subject, perceived, client_dui(client), number()}};
    }

    // Needs no date or amounts: each DTE gives one row from its identity and stamp, with no skip
    // rule.
    AnnexRows invalidated(const std::vector<Json>& dtes) const
    {
        std::vector<std::pair<std::string, AnnexRow>> rows;
        rows.reserve(dtes.size());
        for (const Json& dte : dtes) {
            const Ident id = for_dte(dte, [&] { return identity(dte); });
            std::string control = without_hyphens(id.control_number);
            AnnexRow cells = {control,
                              std::string("4"),
                              zero(),
                              zero(),
                              id.type,
                              std::string("D"),
                              DteCleanerModel::get_reception_stamp(dte),
                              zero(),
                              zero(),
                              id.generation_code};
            // The control number is copied into the cells first and moved into the sort key only
            // here; moving it earlier would leave the first cell empty.
            rows.emplace_back(std::move(control), std::move(cells));
        }
        // Compares the numbers as text, so "10" comes before "9". Equal ones keep their incoming
        // order.
        std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        AnnexRows out;
        out.reserve(rows.size());
        for (auto& r : rows)
            out.push_back(std::move(r.second));
        return out;
    }

    const AnnexRowBuilder::Options& o_;
};

}  // namespace

AnnexRows AnnexRowBuilder::build(const std::vector<Json>& dtes, const Options& options)
{
    // The builder lives only for this expression, so its reference to the options stays valid.
    return Builder(options).build(dtes);
}

// Adds up the DTEs into one set of sums; an empty list gives the initial ones. The pointers are
// followed unchecked and must not be null. A failure in one DTE abandons the whole sum.
ConsumerSalesAmounts AnnexRowBuilder::get_consumer_sales_amounts(const std::vector<const Json*>& dtes)
{
    ConsumerSalesAmounts s;
    for (const Json* dte : dtes)
        for_dte(*dte, [&] { add_consumer_sale(s, *dte); });
    return s;
}

// Gives "DTE ABC, emisor.nombre: missing or not readable", or "DTE ?: ..." when neither code nor
// field is known. The base class is built first, so the message reads the field and code before
// they are moved into the members.
AnnexDataError::AnnexDataError(std::string field, const std::string& detail, std::string generation_code)
    : std::runtime_error("DTE " + (generation_code.empty() ? std::string("?") : generation_code) +
                         (field.empty() ? std::string() : ", " + field) + ": " + detail),
      field_(std::move(field)),
      detail_(detail),
      generation_code_(std::move(generation_code))
{
}

// The message is fixed at construction, so naming the DTE means building a new error from the
// stored field and detail. This one stays unchanged.
AnnexDataError AnnexDataError::of_dte(std::string generation_code) const
{
    return AnnexDataError(field_, detail_, std::move(generation_code));
}

}  // namespace merovan
