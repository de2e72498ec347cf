#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "merovan/utils/base/big_int.h"
#include "merovan/utils/base/json_utils.h"
#include "merovan/utils/base/status.h"
#include "merovan/utils/base/text_lookup.h"
#include "merovan/models/context/model_context.h"

namespace merovan {

class Period;

// Writes the stored DTEs of one business, for a year, a month or several
// months of one year, into one JSON file: every DTE deciphered and complete
// with its internal metadata object, grouped by category and keyed by
// generation code, under a header that describes the file for a reader that
// does not know the program. Also lists the years and months that hold month
// files. Holds no open file between calls.
class DteMetadataExportModel {
public:
    static constexpr std::string_view METADATA_KEY = "_merovan";
    static constexpr std::string_view MONTH_DESCRIPTION =
        "Flat structure optimized for AI processing. Each category contains DTEs indexed by codigo_generacion "
        "with period embedded.";
    // The four category tables, in their fixed order.
    static const std::vector<std::string>& all_categories();

    DteMetadataExportModel(const ModelContext& context, TextLookup translation_model, BigInt business_id);

    // DATA/<business id>/DTES
    const std::filesystem::path& dtes_folder() const { return dtes_folder_; }
    // Category table name to its definition, in the catalogue's language at construction.
    const Json& CATEGORIES_DEFINITIONS() const { return categories_definitions_; }
    const std::string& DESCRIPTION_DATA_STRUCTURE() const { return description_data_structure_; }

    // "dte-YYYY-MM.json" (the whole name; the year-totals file does not match).
    static bool matches_dte_file_pattern(std::string_view file_name);

    // Years ("YYYY") that hold a month file, newest first.
    std::vector<std::string> get_available_years() const;
    // Months ("MM", 01 to 12) of the year's month files, ascending.
    std::vector<std::string> get_year_months(const std::string& year) const;
    bool _validate_dte_month(const std::string& year, const std::string& month) const;
    bool _year_has_dtes(const std::string& year) const;
    // The DTE with its metadata object and that object's current_period
    // completed with the period it was read under (a present one is kept),
    // and without the store's mark of a status record made locally.
    static Json _ensure_metadata_in_dte(Json dte, const std::string& period);

    Status export_year_metadata(const std::string& year, const std::filesystem::path& output_path,
                                         bool full_content = true,
                                         std::optional<std::vector<std::string>> categories = std::nullopt) const;
    Status export_month_metadata(const std::string& year, const std::string& month,
                                          const std::filesystem::path& output_path, bool full_content = true,
                                          std::optional<std::vector<std::string>> categories = std::nullopt) const;
    Status export_multiple_months(const std::string& year, const std::vector<std::string>& months,
                                           const std::filesystem::path& output_path, bool full_content = true,
                                           std::optional<std::vector<std::string>> categories = std::nullopt) const;

private:
    enum class Form { Year, Month, MultiMonth };
    Status _export(Form form, const std::string& year, const std::vector<std::string>& months,
                            const std::filesystem::path& output_path, bool full_content,
                            const std::optional<std::vector<std::string>>& categories) const;
    std::vector<std::string> _month_files(const std::string& year) const;
    Json _export_header(Form form, const std::string& year, const std::vector<std::string>& months,
                        const std::vector<Period>& periods) const;
    std::size_t _export_period(const Period& period, const std::vector<std::string>& tables, bool full_content,
                               std::vector<Json>& exported) const;

    ModelContext context_;
    TextLookup translation_model_;
    BigInt business_id_;
    std::filesystem::path dtes_folder_;
    Json categories_definitions_;
    std::string description_data_structure_;
};

}  // namespace merovan
