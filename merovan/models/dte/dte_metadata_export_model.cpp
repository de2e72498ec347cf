/*
 * Exports stored DTEs to one JSON file and lists the years and months that can be exported. The
 * three public exports only choose a form and its months; `_export` then resolves tables and
 * periods, builds the header, lets `_export_period` fill one object per table and writes the
 * result in one step. The helpers throw on bad input, and `_export` turns the exception into a
 * failed status. Years and months are found from the folder and file names on disk, without
 * opening the files. The category texts are looked up once, in the constructor.
 */
#include "merovan/models/dte/dte_metadata_export_model.h"

#include <QDir>
#include <QLoggingCategory>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <exception>
#include <set>
#include <stdexcept>

#include "merovan/models/dte/dte_category.h"
#include "merovan/models/dte/dte_status_model.h"
#include "merovan/models/dte/json_reader_dte_model.h"
#include "merovan/models/context/model_context.h"
#include "merovan/utils/platform/atomic_file.h"
#include "merovan/utils/store/enhanced_document_store.h"
#include "merovan/utils/base/period.h"
#include "merovan/utils/base/text_format_utils.h"
#include "merovan/utils/base/utils_model.h"
#include "merovan/utils/base/path_utils.h"

namespace {
Q_LOGGING_CATEGORY(lc, "dte_metadata_export_model")
}  // namespace

namespace merovan {

namespace fs = std::filesystem;

namespace {

// Compares with '0' to '9' directly, so the locale plays no part. For length 4, "2024" passes,
// while "202" and "20a4" do not.
bool is_digits(std::string_view text, std::size_t length)
{
    return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

QString qpath(const fs::path& path)
{
    return PathUtils::to_qstring(path);
}

// Local time, ISO 8601 without zone; microseconds only when not zero.
std::string export_date_now(const Clock& clock)
{
    const auto now = clock.now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The remainder modulo one million is the part below a second: 12.000345 seconds after the
    // epoch leave 345, which `%06lld` pads to ".000345".
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
    std::tm local{};
    // `localtime_r` fills the struct given to it, whereas `std::localtime` returns shared storage
    // that another thread could overwrite.
    localtime_r(&seconds, &local);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    std::string out = text;
    if (micros != 0) {
        char fraction[16];
        std::snprintf(fraction, sizeof fraction, ".%06lld", static_cast<long long>(micros));
        out += fraction;
    }
    return out;
}

}  // namespace

const std::vector<std::string>& DteMetadataExportModel::all_categories()
{
    // Built on the first call and kept until the program ends, so the reference returned stays
    // valid for callers.
    static const std::vector<std::string> categories(std::begin(dte_tables::CATEGORIES_NAMES),
                                                     std::end(dte_tables::CATEGORIES_NAMES));
    return categories;
}

// `dtes_folder_` is computed from `business_id_`, which works because members are initialised in
// the order of their declaration. Swapping those two declarations in the class would pass on an id
// that is not yet set.
DteMetadataExportModel::DteMetadataExportModel(const ModelContext& context, TextLookup translation_model,
                                               BigInt business_id)
    : context_(context),
      translation_model_(std::move(translation_model)),
      business_id_(std::move(business_id)),
      dtes_folder_(JsonReaderDteModel::dtes_folder_of(context, business_id_))
{
    // Without a lookup the texts are empty, so the model can still be built and can export; only
    // the descriptions in the header are then blank.
    auto text = [this](std::string_view key) { return translation_model_ ? translation_model_(key) : std::string(); };
    categories_definitions_ = Json::object();
    categories_definitions_["_purchases"] = text("category_purchases_definition");
    categories_definitions_["_other_purchases"] = text("category_other_purchases_definition");
    categories_definitions_["_consumer_sales"] = text("category_consumer_sales_definition");
    categories_definitions_["_sales_contributor"] = text("category_sales_contributor_definition");
    description_data_structure_ =
        TextFormatUtils::format(text("ai_json_schema_description"), {{"metadata_key", std::string(METADATA_KEY)}});
}

// The functions below cut names at fixed offsets and rely on this check for the length and the
// digits.
bool DteMetadataExportModel::matches_dte_file_pattern(std::string_view name)
{
    return JsonReaderDteModel::is_month_file_name(name);
}

// A year that is not four digits, or one without a folder, gives an empty list and no error, so
// callers can loop over the result unchecked. The digit test also keeps a text such as ".." from
// being joined to the path.
std::vector<std::string> DteMetadataExportModel::_month_files(const std::string& year) const
{
    std::vector<std::string> names;
    if (!is_digits(year, 4))
        return names;
    const QString folder = qpath(dtes_folder_ / year);
    if (!QDir(folder).exists())
        return names;
    for (const QString& name : UtilsModel::list_valid_files(folder)) {
        const std::string text = name.toStdString();
        if (matches_dte_file_pattern(text))
            names.push_back(text);
    }
    return names;
}

std::vector<std::string> DteMetadataExportModel::get_available_years() const
{
    std::vector<std::string> years;
    if (!QDir(qpath(dtes_folder_)).exists())
        return years;
    for (const QString& name : UtilsModel::list_valid_dirs(qpath(dtes_folder_))) {
        const std::string year = name.toStdString();
        // A year folder that holds no month file is left out, at the price of listing each year
        // folder once.
        if (is_digits(year, 4) && _year_has_dtes(year))
            years.push_back(year);
    }
    // The entries all have four digits, so comparing them as texts gives the order of the numbers:
    // "2024" comes before "2023".
    std::sort(years.begin(), years.end(), std::greater<>());
    return years;
}

std::vector<std::string> DteMetadataExportModel::get_year_months(const std::string& year) const
{
    // The set drops repeats and sorts; with two digits each, text order is month order.
    std::set<std::string> months;
    for (const std::string& name : _month_files(year)) {
        // In "dte-2024-03.json" the two characters from offset 9 are "03". The name check has made
        // sure that they are digits, so `std::stoi` cannot throw.
        const std::string month = name.substr(9, 2);
        const int value = std::stoi(month);
        // The name pattern accepts two digits of whatever value, so "00" and "13" are dropped
        // here, before a year export hands the months to `export_periods`.
        if (value >= 1 && value <= 12)
            months.insert(month);
    }
    return {months.begin(), months.end()};
}

// Compares the year inside the name as well, since `_month_files` looks only at the folder and the
// pattern: "dte-2023-05.json" in the folder 2024 does not count as May 2024.
bool DteMetadataExportModel::_validate_dte_month(const std::string& year, const std::string& month) const
{
    for (const std::string& name : _month_files(year))
        if (name.substr(4, 4) == year && name.substr(9, 2) == month)
            return true;
    return false;
}

// Looks for a month file only and does not open it, so a file with empty tables counts too.
bool DteMetadataExportModel::_year_has_dtes(const std::string& year) const
{
    return !_month_files(year).empty();
}

Json DteMetadataExportModel::_ensure_metadata_in_dte(Json dte, const std::string& period)
{
    Json* meta = JsonUtils::find(dte, METADATA_KEY);
    // A metadata value that is not an object, such as null or a text, is replaced whole, because
    // no key could be added to it.
    if (!meta || !meta->is_object()) {
        dte[std::string(METADATA_KEY)] = Json{{"current_period", period}};
    } else {
        if (!meta->contains("current_period"))
            (*meta)["current_period"] = period;
        // Only metadata that was already there can carry the mark, so the new object above needs
        // no such step. Erasing a key that is absent does nothing.
        if (Json* status = JsonUtils::find(*meta, "mh_status"); status && status->is_object())
            status->erase(std::string(DteStatusModel::LOCAL_RECORD_KEY));
    }
    return dte;
}

Status DteMetadataExportModel::export_year_metadata(const std::string& year, const fs::path& output_path,
                                                             bool full_content,
                                                             std::optional<std::vector<std::string>> categories) const
{
    // The months are left empty because `_export` reads them from the disk for this form.
    return _export(Form::Year, year, {}, output_path, full_content, categories);
}

Status DteMetadataExportModel::export_month_metadata(const std::string& year, const std::string& month,
                                                              const fs::path& output_path, bool full_content,
                                                              std::optional<std::vector<std::string>> categories) const
{
    return _export(Form::Month, year, {month}, output_path, full_content, categories);
}

Status DteMetadataExportModel::export_multiple_months(const std::string& year,
                                                               const std::vector<std::string>& months,
                                                               const fs::path& output_path, bool full_content,
                                                               std::optional<std::vector<std::string>> categories) const
{
    // An empty list of months is accepted: the file then has its header and empty category
    // objects.
    return _export(Form::MultiMonth, year, months, output_path, full_content, categories);
}

namespace {

// The tables of the categories, in the order asked; throws for one unknown.
std::vector<std::string> export_tables(const std::vector<std::string>& categories)
{
    // Positions matter: `_export` pairs entry t of this list with object t of the exported data.
    std::vector<std::string> tables;
    for (const std::string& category : categories) {
        const std::optional<std::string_view> table = DteCategory::table_name(category);
        if (!table)
            throw std::invalid_argument("Unknown category: " + category);
        tables.emplace_back(*table);
    }
    return tables;
}

std::vector<Period> export_periods(const std::string& year, const std::vector<std::string>& months)
{
    std::vector<Period> periods;
    for (const std::string& month : months) {
        const std::optional<Period> period = Period::from_year_month(year, month);
        if (!period)
            throw std::invalid_argument("Invalid period: " + year + "-" + month);
        periods.push_back(*period);
    }
    return periods;
}

}  // namespace

Status DteMetadataExportModel::_export(Form form, const std::string& year,
                                                const std::vector<std::string>& given_months,
                                                const fs::path& output_path, bool full_content,
                                                const std::optional<std::vector<std::string>>& categories) const
{
    try {
        // Arguments are resolved before a month file is opened, so an unknown category or a bad
        // month ends the export with the output path untouched. An absent category list means all
        // of them, an empty list means none.
        const std::vector<std::string> tables = export_tables(categories.value_or(all_categories()));
        const std::vector<std::string> months = form == Form::Year ? get_year_months(year) : given_months;
        const std::vector<Period> periods = export_periods(year, months);

        Json header = _export_header(form, year, months, periods);
        // One object per category, in the order asked; filled below.
        std::vector<Json> exported(tables.size(), Json::object());

        std::size_t count = 0;
        for (const Period& period : periods)
            count += _export_period(period, tables, full_content, exported);
        // Replaces the 0, and for a year the empty month list, that `_export_header` put in.
        header["total_dtes_exported"] = count;
        if (form == Form::Year)
            header["months_included"] = months;
        Json out = Json::object();
        out["_default"] = std::move(header);
        // Moved and not copied, since a full export holds all its DTEs in memory until the file is
        // written.
        for (std::size_t t = 0; t < tables.size(); ++t)
            out[tables[t]] = std::move(exported[t]);

        // Written whole through a temporary file, so a failure never leaves half a file.
        std::string error;
        if (!AtomicFile::write(output_path, JsonUtils::dump_indented(out, 2), &error))
            throw std::runtime_error(error);

        std::string message = "Successfully exported " + std::to_string(count) + " DTEs from ";
        // For a month, `periods` has exactly one entry here: it was built from one month, and an
        // invalid one would have thrown.
        if (form == Form::Year)
            message = "Successfully exported " + std::to_string(count) + " DTEs from year " + year;
        else if (form == Form::Month)
            message += periods.front().to_string();
        else
            message += std::to_string(given_months.size()) + " months";
        return Status::success({}, message);
    } catch (const std::exception& e) {
        // Exceptions from the helpers, the JSON access and the file write end here; the same
        // reason goes to the log and to the caller.
        qCWarning(lc) << "Metadata export failed:" << e.what();
        return Status::failure("EXPORT_FAILED", std::string("Error al exportar metadata: ") + e.what());
    }
}

// The "_default" object; its count (and a year's months) are set once the DTEs are in.
Json DteMetadataExportModel::_export_header(Form form, const std::string& year, const std::vector<std::string>& months,
                                            const std::vector<Period>& periods) const
{
    Json header = Json::object();
    header["business_id"] = JsonUtils::from_big_int(business_id_);
    // The clock is reached through a pointer that is not tested, so the context must have one set.
    header["export_date"] = export_date_now(*context_.clock);
    header["year"] = year;
    if (form == Form::Month) {
        header["month"] = periods.front().month();
        header["period"] = periods.front().to_string();
    } else if (form == Form::MultiMonth) {
        // The header lists the months ascending, while the DTEs are still read in the order given;
        // hence the sorted copy.
        std::vector<std::string> sorted = months;
        std::sort(sorted.begin(), sorted.end());
        header["months_included"] = sorted;
    }
    header["categories_definitions"] = categories_definitions_;
    // The value tells the forms apart: "1.0" for a year, "3.0" for one or several months.
    header["structure_version"] = form == Form::Year ? "1.0" : "3.0";
    header["description"] = form == Form::Year ? description_data_structure_ : std::string(MONTH_DESCRIPTION);
    header["total_dtes_exported"] = 0;
    if (form == Form::Year)
        header["months_included"] = Json::array();
    return header;
}

// The period's DTEs of each table into its object, by generation code; how many.
std::size_t DteMetadataExportModel::_export_period(const Period& period, const std::vector<std::string>& tables,
                                                   bool full_content, std::vector<Json>& exported) const
{
    std::size_t count = 0;
    const std::string period_text = period.to_string();
    const fs::path month_file = JsonReaderDteModel::month_file_path(dtes_folder_, period);
    // A month without its file holds nothing; opening a store would create it.
    if (!fs::exists(month_file))
        return count;
    // A trial read with an empty callback. `get_documents` returns a plain list that cannot carry
    // an error, so this check makes an unreadable file stop the export instead of passing for an
    // empty month.
    const Status readable = EnhancedDocumentStore::read_file(month_file, [](const StoreData&) {});
    if (!readable)
        throw std::runtime_error(readable.message());
    JsonReaderDteModel store(context_, period.year(), period.month(), business_id_);
    for (std::size_t t = 0; t < tables.size(); ++t) {
        std::vector<Json> dtes = store.get_documents(tables[t]);
        // The object is shared by the periods of one export, so the DTEs of several months gather
        // under the same category.
        Json& target = exported[t];
        for (Json& dte : dtes) {
            const Json* ident = JsonUtils::find(dte, "identificacion");
            const Json* code = ident ? JsonUtils::find(*ident, "codigoGeneracion") : nullptr;
            // Without a code there is no key to file the DTE under, so the whole export fails
            // instead of leaving the DTE out unnoticed.
            if (!code || !code->is_string())
                throw std::runtime_error("Stored DTE without identificacion.codigoGeneracion in " + period_text);
            // Copied out before the next line moves the DTE away; `ident` and `code` point into it
            // and must not be used after that.
            const std::string key = code->get<std::string>();
            dte = _ensure_metadata_in_dte(std::move(dte), period_text);
            Json entry = Json::object();
            entry["period"] = period_text;
            if (full_content) {
                for (auto it = dte.begin(); it != dte.end(); ++it)
                    entry[it.key()] = std::move(it.value());
            } else {
                // Both members exist by now, the first checked above and the second completed by
                // `_ensure_metadata_in_dte`, so `[]` adds no null member.
                entry["identificacion"] = std::move(dte["identificacion"]);
                entry[std::string(METADATA_KEY)] = std::move(dte[std::string(METADATA_KEY)]);
            }
            target[key] = std::move(entry);
            ++count;
        }
    }
    store.close_db();
    return count;
}

}  // namespace merovan
