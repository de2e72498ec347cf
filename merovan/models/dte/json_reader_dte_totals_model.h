#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "merovan/models/dte/document_manager.h"
#include "merovan/models/dte/json_reader_dte_model.h"
#include "merovan/models/crypto/security_model.h"
#include "merovan/utils/base/big_int.h"
#include "merovan/utils/store/enhanced_document_store.h"
#include "merovan/utils/base/json_utils.h"
#include "merovan/utils/base/period.h"
#include "merovan/utils/base/status.h"
#include "merovan/models/context/model_context.h"

namespace merovan {

// One DTE counted into, or taken out of, the totals of its type.
struct DteTotalsChange {
    std::string type;  // the DTE type code ("03")
    const Json* dte = nullptr;
    std::string code;  // for the log
    bool subtract = false;
};

// The months whose records changed, for the year totals file: each month
// ("MM") with its "_totals" table as written (id -> enciphered record), or
// nothing for a month whose file is gone.
struct DteYearTotalsPlan {
    std::map<std::string, std::optional<Json>> months;
    bool empty() const { return months.empty(); }
    // The later plan's months replace the same months of this one.
    void merge(DteYearTotalsPlan other);
};

// The running totals of one business per DTE type: one record per type and
// month in the month file's "_totals" table, one per type and year in
// DTES/<year>/dte-<year>-totals.json. A record sums, member by member, the
// numeric members of the DTEs' summaries (`resumen`), each rounded to two
// decimals; its members are those of the first DTE counted into it. Records
// are stored enciphered under the type as an integer ("03" -> 3).
//
// A DTE that lacks a member of its type's record (or holds no number there)
// counts 0 for it, so one odd DTE never stops the counting of the others.
//
// The year records follow from the month records: the year file keeps, in
// its table "_months", each month's "_totals" table as it last saw it, and
// every year record is the member-by-member sum of that type's month records
// (members in the order they first appear, January first). A month's change
// replaces its copy and recomputes the year in the same write; a crash
// between the month file's write and the year file's leaves a stale copy,
// which check_year_totals finds by comparing the copies with the month files
// and repairs.
class JsonReaderDteTotalsModel : public DocumentManager {
public:
    static constexpr std::string_view TOTALS_WRITE_FAILED = "TOTALS_WRITE_FAILED";

    static constexpr std::string_view TOTALS_TABLE = "_totals";
    static constexpr std::string_view MONTHS_TABLE = "_months";

    JsonReaderDteTotalsModel(const ModelContext& context, std::string year, std::string month, BigInt business_id,
                             std::optional<std::string> dte_type = std::nullopt);

    bool is_open() const { return month_db_.has_value() && year_db_.has_value(); }
    const std::string& year() const { return year_; }
    const std::string& month() const { return month_; }
    const std::optional<int>& dte_type() const { return type_; }
    static std::filesystem::path year_totals_path(const std::filesystem::path& dtes_folder, const Period& period);

    // The summary section: a non-empty `resumen` object, else a
    // `cuerpoDocumento` object (the type 09 form), else nothing.
    static const Json* get_resumen(const Json& dte);
    // The counted members of a summary, rounded: every number except
    // pagos, tributos, cantidadDoc and condicionOperacion.
    static Json counted_members(const Json& summary);

    std::optional<Json> get_document_totals() const;
    std::optional<Json> get_document_totals_year() const;
    std::vector<Json> get_documents_totals_year() const;
    std::size_t count_year_records() const;

    // operation "inserted" counts the DTE; "updated" (already counted) changes nothing.
    Status set_document_total(const Json& dte, const std::string& generation_code, std::string_view operation);
    Status substract_document_total(const Json& dte);
    void close_db();

    // Batch forms. The month side runs inside a write of the month file (the
    // DTE store's write hook) and tells what the year file must do; each DTE
    // counts under its change's type.
    DteYearTotalsPlan apply_month_changes(StoreData& month_data, const std::vector<DteTotalsChange>& changes) const;
    // The month of this model leaves the year (its file is about to be removed).
    DteYearTotalsPlan plan_month_removed() const;
    Status apply_year_plan(const DteYearTotalsPlan& plan) const;

    // Compares the year file's copies of the month records with the month
    // files of the year and, where they differ, recomputes the year records.
    // repaired tells whether anything had to be written.
    static Status check_year_totals(const ModelContext& context, const BigInt& business_id,
                                    const std::string& year, bool* repaired = nullptr);
    // Month file and year file, one write each.
    Status apply_changes(const std::vector<DteTotalsChange>& changes) const;

private:
    std::optional<Json> _read_record(const EnhancedDocumentStore& db, std::string_view table) const;
    std::optional<std::string> _type_id() const;

    ModelContext context_;
    std::string year_;
    std::string month_;
    std::optional<int> type_;
    BigInt business_id_;
    std::optional<Period> period_;
    std::optional<EnhancedDocumentStore> month_db_;
    std::optional<EnhancedDocumentStore> year_db_;
    SecurityModel security_;
};

}  // namespace merovan
