#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "merovan/models/annex/annex_cell.h"
#include "merovan/models/annex/annex_classification.h"
#include "merovan/models/annex/annex_csv_reader.h"
#include "merovan/models/annex/annex_file_writer.h"
#include "merovan/models/annex/annex_kind.h"
#include "merovan/models/annex/annex_row_builder.h"
#include "merovan/models/annex/dgii_document_rules.h"
#include "merovan/models/context/model_context.h"
#include "merovan/utils/base/big_int.h"
#include "merovan/utils/base/json_utils.h"
#include "merovan/utils/base/status.h"
#include "merovan/utils/base/text_lookup.h"

namespace merovan {

class JsonReaderDteController;

// The pair (headers, rows) an annex editor opens with.
struct AnnexSheetData {
    AnnexHeaders headers;
    AnnexRows rows;
};

// One annex of a business's monthly VAT return (an "F07" annex) for one
// period and one AnnexKind: which stored DTEs belong in it, its rows, the CSV
// and XLSX files, the checks of identity numbers and physical documents,
// and the counting of the classifications used.
//
// Call order: construct; get_documents (or set_annex_data); load or
// load_async. The model's controller is its own, so its store handles are
// never shared with another thread; while load_async runs, nothing else
// uses the model.
class TaxesAnnexesModel {
public:
    TaxesAnnexesModel(const ModelContext& context, std::string year, std::string month, BigInt business_id,
                      std::string category, std::string annex,
                      std::optional<std::string> consumer_sales_mode = std::nullopt, TextLookup translation_model = {});
    ~TaxesAnnexesModel();
    TaxesAnnexesModel(const TaxesAnnexesModel&) = delete;
    TaxesAnnexesModel& operator=(const TaxesAnnexesModel&) = delete;

    const ModelContext& context() const { return context_; }
    const std::string& year() const { return year_; }
    const std::string& month() const { return month_; }
    const BigInt& business_id() const { return business_id_; }
    const std::string& category() const { return kind_.category; }
    const std::string& annex() const { return kind_.annex; }
    const std::optional<std::string>& consumer_sales_mode() const { return kind_.consumer_sales_mode; }
    const AnnexKind& kind() const { return kind_; }
    // The period is earlier than 2024-02 / 2025-01 (the classification limits).
    bool PREVIUS_TO_LIMIT_FEBRUARY_2024() const { return previous_to_february_2024_; }
    bool PREVIUS_TO_LIMIT_JANUARY_2025() const { return previous_to_january_2025_; }

    // --- Kinds and rows --------------------------------------------------------
    static const AnnexMappings& MAPPINGS_DOC_TYPES() { return AnnexKindTable::mappings(); }
    static const AnnexSpecialColumnsTable& ANNEX_SPECIAL_COLUMNS() { return AnnexKindTable::special_columns(); }
    static AnnexSpecialColumns get_special_columns(std::string_view annex,
                                                   std::optional<std::string_view> category = std::nullopt)
    {
        return AnnexKindTable::get_special_columns(annex, category);
    }
    // The kind's annex number passed through the annex-number check; empty
    // when the kind has none.
    static std::string get_annex_number(std::string_view annex, std::string_view category);
    // The kind's headers (empty for a kind that does not exist).
    const AnnexHeaders& headers() const;

    // Reads the period's category table through the model's controller and
    // keeps the DTEs of the annex's types (without the invalidated ones for
    // the perception, 1 % withholding and advance annexes). True when any.
    bool get_documents(std::optional<std::string> category = std::nullopt);
    // The DTEs chosen by the caller (the invalidated-documents annex).
    void set_annex_data(std::vector<Json> documents);
    const std::optional<std::vector<Json>>& annex_data() const { return annex_data_; }

    // The headers and the rows; with no DTEs selected, the headers and no
    // rows. A DTE lacking what its kind reads fails the whole load (logged
    // "An error occurred while loading annex data"); the failure's code is
    // DTE_FIELD_FAILURE and its text names the DTE's generation code and the
    // field, for the user.
    static constexpr std::string_view DTE_FIELD_FAILURE = "annex_dte_field";
    Result<AnnexSheetData> load() const;
    // Runs load on a worker of the process's registry and calls one of the
    // callbacks there (not on the UI thread). The caller keeps the model
    // alive until a callback has run, for instance by capturing its owner.
    using LoadSuccess = std::function<void(AnnexSheetData)>;
    using LoadError = std::function<void(const Status&)>;
    void load_async(LoadSuccess on_success, LoadError on_error) const;

    static ConsumerSalesAmounts get_consumer_sales_amounts(const std::vector<const Json*>& dtes)
    {
        return AnnexRowBuilder::get_consumer_sales_amounts(dtes);
    }

    // --- Files and checks ------------------------------------------------------
    static std::optional<std::string> validate_and_format_dgii_document(std::string_view kind, std::string_view value)
    {
        return DgiiDocumentRules::validate_and_format_dgii_document(kind, value);
    }
    static DgiiFieldMap get_dgii_field_map(std::string_view annex, std::string_view category)
    {
        return DgiiDocumentRules::get_dgii_field_map(annex, category);
    }
    static const PhysicalDocumentRules& PHYSICAL_DOCUMENT_RULES() { return DgiiDocumentRules::PHYSICAL_DOCUMENT_RULES; }
    static PhysicalRowCheck validate_physical_document_row(std::string_view annex, const AnnexRow& row)
    {
        return DgiiDocumentRules::validate_physical_document_row(annex, row);
    }

    // file_type "csv" or "xlsx"; an empty row list writes nothing.
    AnnexFileResult generate_file_annex(const AnnexRows& rows, std::string_view file_type,
                                        const std::filesystem::path& path,
                                        const std::optional<AnnexHeaders>& headers = std::nullopt) const;
    AnnexFileResult generate_csv_annex(const AnnexRows& rows, const std::filesystem::path& path) const
    {
        return AnnexFileWriter::generate_csv_annex(rows, path);
    }
    AnnexFileResult generate_xlsx_annex(const AnnexRows& rows, const std::filesystem::path& path,
                                        const AnnexHeaders& headers) const
    {
        return AnnexFileWriter::generate_xlsx_annex(rows, path, headers);
    }
    static Result<AnnexCsvReader> open_csv_with_fallback(const std::filesystem::path& path)
    {
        return AnnexCsvReader::open_csv_with_fallback(path);
    }

    // --- Classification counts -------------------------------------------------
    static bool is_predictive_annex(std::string_view annex) { return AnnexClassification::is_predictive_annex(annex); }
    static const AnnexMetaColumns* ANNEXES_META_COLUMN_MAP(std::string_view annex)
    {
        return AnnexClassification::ANNEXES_META_COLUMN_MAP(annex);
    }
    static const std::vector<std::string>& ANNEXES_META_FIELDS() { return AnnexClassification::ANNEXES_META_FIELDS(); }
    // Predictions apply to this annex and period.
    bool should_apply_predictive_metadata() const;
    template <typename V>
    static ProviderId _to_provider_id(const V& value)
    {
        return AnnexClassification::to_provider_id(value);
    }
    template <typename V>
    static std::int64_t _to_int_value(const V& value)
    {
        return AnnexClassification::to_int_value(value);
    }
    // The business id as a provider id (0 when it does not fit).
    ProviderId business_provider_id() const;
    // Counts the classification codes of rows just exported into
    // "annexes_meta.json"; true when the file was written.
    [[nodiscard]] bool update_annexes_metadata(const AnnexRows& rows) const;
    std::filesystem::path annexes_metadata_path() const;

private:
    ModelContext context_;
    std::string year_;
    std::string month_;
    BigInt business_id_;
    AnnexKind kind_;
    TextLookup translation_model_;
    bool previous_to_february_2024_ = false;
    bool previous_to_january_2025_ = false;
    std::unique_ptr<JsonReaderDteController> controller_;
    std::optional<std::vector<Json>> annex_data_;
};

}  // namespace merovan
