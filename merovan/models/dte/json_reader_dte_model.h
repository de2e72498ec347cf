#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "merovan/models/accounts/business_document_map.h"
#include "merovan/models/crypto/security_model.h"
#include "merovan/models/dte/document_manager.h"
#include "merovan/models/dte/dte_classifier.h"
#include "merovan/models/dte/dte_exporter.h"
#include "merovan/models/dte/dte_month_store.h"
#include "merovan/models/dte/dte_pdf_store.h"
#include "merovan/models/dte/dte_purchase_history.h"
#include "merovan/models/dte/dte_record.h"
#include "merovan/models/dte/dte_table_row.h"
#include "merovan/models/dte/purchase_history_cache.h"
#include "merovan/utils/platform/atomic_file.h"
#include "merovan/utils/base/big_int.h"
#include "merovan/utils/store/enhanced_document_store.h"
#include "merovan/utils/base/json_utils.h"
#include "merovan/utils/base/period.h"
#include "merovan/models/context/model_context.h"

namespace merovan {

// The store of the DTEs that one business filed under one period: the month
// file DTES/<year>/dte-<year>-<month>.json of the business folder, holding
// every DTE enciphered once in "_default" and once in its category table.
// It also classifies DTEs, keeps the purchase history (a purchase is filed
// under one period only) and the stored PDFs, and writes plain copies.
//
// Every folder and file name comes from validated values (Period,
// GenerationCode, DteCategory): a store made for a year or month that is no
// valid period stays closed, reads give nothing and writes fail.
//
// A store object takes no locks of its own (the document store locks each
// file for every operation) and holds no open files between calls.
//
// The work itself is done by its parts: DteClassifier, DteMonthStore,
// DtePurchaseHistory, DtePdfStore and DteExporter, with DteRecord for the
// fields of one DTE.
class JsonReaderDteModel : public DocumentManager {
public:
    static constexpr std::string_view INTERNAL_KEY = DteRecord::INTERNAL_KEY;
    static constexpr std::string_view DEFAULT_TABLE = DteMonthStore::DEFAULT_TABLE;
    static constexpr std::string_view HISTORY_FOLDER = "history";

    JsonReaderDteModel(const ModelContext& context, std::string year, std::string month, BigInt business_id,
                       std::optional<BusinessDocumentMap> business_documents = std::nullopt);
    ~JsonReaderDteModel();
    JsonReaderDteModel(const JsonReaderDteModel&) = delete;
    JsonReaderDteModel& operator=(const JsonReaderDteModel&) = delete;

    const std::string& year() const { return year_; }
    const std::string& month() const { return month_; }
    const BigInt& business_id() const { return business_id_; }
    const std::optional<Period>& period() const { return period_; }
    bool is_open() const { return store_.is_open(); }
    // DATA/<business id>/DTES
    const std::filesystem::path& dtes_folder() const { return dtes_folder_; }
    static std::filesystem::path dtes_folder_of(const ModelContext& context, const BigInt& business_id);
    std::filesystem::path month_file_path() const;
    static std::filesystem::path month_file_path(const std::filesystem::path& dtes_folder, const Period& period);
    // "dte-YYYY-MM.json", the whole name (the year-totals file does not match).
    static bool is_month_file_name(std::string_view file_name);
    // Where the business's `documents` are read when the store has no map
    // (default: a JsonReaderBusinessModel of the context).
    void set_business_document_source(BusinessDocumentSource source)
    {
        classifier_.set_business_document_source(std::move(source));
    }

    // --- Classification ----------------------------------------------------
    static std::string _get_internal_name() { return std::string(INTERNAL_KEY); }
    // party: "emisor", "receptor" or "both".
    static DtePartyDocuments get_dte_party_documents(const Json& dte, std::string_view party = "both",
                                                     std::optional<std::string> dte_type = std::nullopt);
    // "purchases", "sales" or nothing.
    static std::optional<std::string> get_document_direction(const Json& dte,
                                                             const std::unordered_set<std::string>& numbers,
                                                             std::optional<std::string> dte_type = std::nullopt);
    // The category name, or nothing. Without a map (or with an empty one)
    // the business's documents are read through business_model; without
    // either there are none.
    static std::optional<std::string> get_category(const Json& dte, const BigInt& business_id,
                                                   const BusinessDocumentSource& business_model = {},
                                                   const BusinessDocumentMap* business_documents = nullptr);
    // The category by the given map alone: nothing is read, an empty map matches nothing.
    static std::optional<std::string> get_category_by_documents(const Json& dte,
                                                                const BusinessDocumentMap& business_documents);
    // The category of a DTE for this store's business.
    std::optional<std::string> classify(const Json& dte) const;

    // --- Reading -----------------------------------------------------------
    std::optional<Json> get_document(std::optional<std::string_view> generation_code,
                                     std::optional<BigInt> id = std::nullopt) const;
    std::vector<Json> get_documents(std::optional<std::string> category = std::nullopt,
                                    const std::optional<std::vector<std::string>>& generation_codes = std::nullopt,
                                    bool invalidated_only = false,
                                    const std::unordered_set<std::string>& business_numbers = {}) const;
    // The same, or the failure (code STORE_UNREADABLE) when the month file
    // does not read, for the callers that must tell a damaged month from an
    // empty one; the document store has logged the file.
    Result<std::vector<Json>> read_documents(
        std::optional<std::string> category = std::nullopt,
        const std::optional<std::vector<std::string>>& generation_codes = std::nullopt, bool invalidated_only = false,
        const std::unordered_set<std::string>& business_numbers = {}) const;
    // Number of DTEs in "_default".
    std::size_t count_documents() const;
    // The enciphered DTEs of a table from one read, then any of them
    // deciphered in order (see DteMonthStore). Both are safe on any thread.
    std::vector<DteEnvelope> get_envelopes(std::optional<std::string> category = std::nullopt) const;
    Result<std::vector<DteEnvelope>> read_envelopes(std::optional<std::string> category = std::nullopt) const;
    std::vector<Json> decrypt_envelopes(std::span<const DteEnvelope> envelopes) const;

    // --- Writing -----------------------------------------------------------
    Status set_document(Json& dte, const std::string& generation_code,
                                std::optional<std::string> category = std::nullopt, std::string date_source = "DTE",
                                bool move = false, const DteMonthWriteHook& hook = {});
    Result<DteBatchResults> set_documents_batch(std::vector<DteBatchItem>& items, std::string date_source = "DTE",
                                        const DteMonthWriteHook& hook = {});
    // Stores a status answer into the DTE (changed in place) and the file.
    Status update_document_status(std::optional<std::string> category, Json& dte,
                                       const std::string& generation_code, Json mh_status);
    // StatusCheckItem results of one category; each item's stored DTE is read here.
    Status update_documents_mh_statuses_batch(std::string_view category, const std::vector<Json>& items);
    // Removes the DTE from every table of the month that holds it (and, unless
    // moving, a purchase's history record). Fails when no table holds it.
    Status delete_document(const Json& dte, std::optional<std::string> category = std::nullopt,
                                std::optional<std::string> generation_code = std::nullopt, bool move = false,
                                const DteMonthDeleteHook& hook = {}, DteRemovedItem* removed = nullptr);
    void close_db();

    // --- Helpers -----------------------------------------------------------
    static Json& _ensure_internal(Json& dte);
    static Json& clean_internal_fields(Json& dte);
    static bool is_dte_protected(const Json& dte);
    static std::pair<bool, std::string> can_overwrite_dte(const Json& dte);
    static bool is_document_invalidated(const Json& dte);
    static std::string _generate_adjustment_description(const Json& adjustments);
    // The MhStatusRecord of a DTE, or nullptr.
    static const Json* mh_status_of(const Json& dte);

    // --- Purchase history --------------------------------------------------
    // The window of a period: the month before, the period, the three after.
    static std::vector<std::pair<int, int>> _get_months_from_period(std::string_view period);
    std::filesystem::path history_file_path(int year, int month) const;
    std::filesystem::path legacy_history_file_path(int year) const;
    // The month history file (its folder created); nothing for an invalid period.
    std::optional<EnhancedDocumentStore> _get_history_db_for_period(int year, int month) const;
    // The yearly file of older versions, or nothing when it does not exist.
    std::optional<EnhancedDocumentStore> _get_legacy_history_db_for_year(int year) const;
    void _load_history_for_periods(const std::set<std::pair<int, int>>& months);
    DteHistoryDecision _can_insert_dte(const std::string& generation_code, const std::string& target_period,
                                       const std::string& issue_period, bool move = false);
    Status _register_dte_history(const std::string& generation_code, const std::string& current_period,
                                      const std::string& issue_period, const std::string& category,
                                      const std::string& date_source, const BigInt& document_id);
    Result<bool> _delete_from_history(std::optional<std::string> generation_code,
                                      const std::vector<BigInt>& ids = {});
    Result<bool> _delete_from_history(const std::vector<BigInt>& ids) { return _delete_from_history(std::nullopt, ids); }
    // The cached history record of a code (after loading the windows of the
    // given periods), and its exact restoration: the record is put back in
    // the file it names and the cache, and removed from `remove_from` (a
    // period) when given. Used to undo a move.
    std::optional<DteHistoryCacheRecord> _history_record(const std::string& generation_code,
                                                         const std::vector<std::string>& periods);
    Status _restore_history_record(const std::string& generation_code, const BigInt& document_id,
                                 const std::optional<DteHistoryCacheRecord>& record,
                                 const std::optional<Period>& remove_from);
    static void reset_history_cache(const BigInt& business_id, const Clock& clock);
    static PurchaseHistoryCache& _shared_history_cache() { return PurchaseHistoryCache::instance(); }

    // --- PDFs --------------------------------------------------------------
    // DTES/<year>/<month>/<CATEGORY>/<code>.pdf of this period; nothing for invalid values.
    std::optional<std::filesystem::path> pdf_path(std::string_view category, std::string_view generation_code) const;
    static std::optional<std::filesystem::path> pdf_path(const std::filesystem::path& dtes_folder, const Period& period,
                                                         std::string_view category, std::string_view generation_code);
    // With Deferred durability the caller makes a group of stored PDFs
    // durable together (AtomicFile::sync_paths), as the import does per batch.
    std::optional<std::filesystem::path> save_encrypted_pdf(
        const std::filesystem::path& source_folder, std::string_view category, const std::string& generation_code,
        std::optional<std::string> file_name = std::nullopt,
        AtomicFile::Durability durability = AtomicFile::Durability::Sync) const;
    // The copy itself, to a destination from pdf_path; needs no month store,
    // so a job's helper thread can run it.
    [[nodiscard]] static bool store_encrypted_pdf(const SecurityModel& security, const std::filesystem::path& source_folder,
                                    const std::string& file_name, const std::filesystem::path& destination,
                                    AtomicFile::Durability durability);
    std::optional<std::filesystem::path> set_pdf(const std::filesystem::path& pdf_path, const Json& dte,
                                                 const std::string& generation_code) const;
    std::optional<std::filesystem::path> set_pdf_filename_json_directory(
        const std::filesystem::path& json_path, std::string_view category, const PdfNamesByFolder& pdf_names,
        const std::string& generation_code, std::optional<std::filesystem::path> pdf_folder = std::nullopt) const;
    std::optional<std::filesystem::path> get_pdf_category(const Json* dte, const std::string& generation_code,
                                                          std::optional<std::string> category = std::nullopt) const;
    Status move_pdf(std::string_view table, const std::string& generation_code,
                           const std::pair<std::string, std::string>& destination) const;
    Status delete_pdf(const Json& dte, const std::string& generation_code,
                           std::optional<std::string> category = std::nullopt) const;
    Status decrypt_and_save_pdf(const std::filesystem::path& save_path,
                                     const std::filesystem::path& stored_pdf) const;

    // --- Plain copies --------------------------------------------------------
    // The DTE without `_merovan`, indented by four, UTF-8 kept; the DTE given keeps it.
    Status save_json(const std::filesystem::path& save_path, const Json& dte) const;
    // period_kind: "month" or "year"; category: the category name of the
    // PDFs; sub_folders: JSON and PDF files in "JSON" and "PDF" sub-folders.
    Status extract_dtes(const std::vector<Json>& dtes, const std::filesystem::path& destination,
                             std::string_view period_kind = "month", std::string_view category = {},
                             bool sub_folders = false) const;
    // Rows of the DTE table without their meta columns; header map in column order.
    static Status extract_dtes_as_excel(const std::vector<std::vector<DteTableValue>>& rows,
                                             const std::vector<std::pair<std::string, std::string>>& header_map,
                                             const std::filesystem::path& file_path,
                                             std::optional<std::string> table = std::nullopt);

private:
    ModelContext context_;
    std::string year_;
    std::string month_;
    BigInt business_id_;
    std::optional<Period> period_;
    std::filesystem::path dtes_folder_;
    SecurityModel security_;
    DteClassifier classifier_;
    DtePurchaseHistory history_;
    DteMonthStore store_;
    DtePdfStore pdfs_;
    DteExporter exporter_;
};

}  // namespace merovan
