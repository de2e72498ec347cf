#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "merovan/models/context/model_context.h"
#include "merovan/models/dte/purchase_history_cache.h"
#include "merovan/utils/base/big_int.h"
#include "merovan/utils/base/period.h"
#include "merovan/utils/base/status.h"
#include "merovan/utils/store/enhanced_document_store.h"

namespace merovan {

// The duplicate-period decision for a purchase.
struct DteHistoryDecision {
    bool allowed = true;
    std::string action;                 // "INSERT", "UPDATE" or "ERROR_DUPLICATE_PERIOD"
    std::optional<std::string> period;  // the period that holds the DTE
};

// One purchase of a batch to record under the history's period.
struct DteHistoryWrite {
    std::string code;
    std::string id;
    std::string original_period;
    std::string category;
    std::string date_source;
};

// The purchase history of one business, seen from one period: a purchase is
// filed under one period only. Records live in month files
// DTES/history/<year>/dte_history_<year>_<month>.json (older versions kept
// one file per year, still read and cleaned) and in the process-wide
// PurchaseHistoryCache, whose entry's mutex guards every read and change.
class DtePurchaseHistory {
public:
    static constexpr std::string_view ACTION_INSERT = "INSERT";
    static constexpr std::string_view ACTION_UPDATE = "UPDATE";
    static constexpr std::string_view ACTION_DUPLICATE = "ERROR_DUPLICATE_PERIOD";

    DtePurchaseHistory(const ModelContext& context, const BigInt& business_id, std::optional<Period> period,
                       std::filesystem::path history_folder);

    const std::filesystem::path& folder() const { return history_folder_; }
    // The business's cache entry; lock its mutex around the *_locked calls.
    PurchaseHistoryCache::Entry& entry() const { return *history_; }

    // The window of a period: the month before, the period, the three after.
    static std::vector<std::pair<int, int>> months_from_period(std::string_view period);
    std::filesystem::path history_file_path(int year, int month) const;
    std::filesystem::path legacy_history_file_path(int year) const;
    // The month history file (its folder created); nothing for an invalid period.
    std::optional<EnhancedDocumentStore> history_db_for_period(int year, int month) const;
    // The yearly file of older versions, or nothing when it does not exist.
    std::optional<EnhancedDocumentStore> legacy_history_db_for_year(int year) const;

    void load_months_locked(PurchaseHistoryCache::Entry& entry, const std::set<std::pair<int, int>>& months);
    void load_history_for_periods(const std::set<std::pair<int, int>>& months);
    DteHistoryDecision check_locked(PurchaseHistoryCache::Entry& entry, const std::string& code,
                                    const std::string& target_period, bool move) const;
    DteHistoryDecision can_insert_dte(const std::string& generation_code, const std::string& target_period,
                                      const std::string& issue_period, bool move = false);
    Status register_dte_history(const std::string& generation_code, const std::string& current_period,
                                     const std::string& issue_period, const std::string& category,
                                     const std::string& date_source, const BigInt& document_id);
    // Records the purchases under this history's period, in one write.
    Status write_history_batch(const std::vector<DteHistoryWrite>& writes);
    // Whether any record was removed; a failure when a history file could not be written.
    Result<bool> delete_from_history(std::optional<std::string> generation_code, const std::vector<BigInt>& ids = {});
    // The cached history record of a code (after loading the windows of the
    // given periods), and its exact restoration: the record is put back in
    // the file it names and the cache, and removed from `remove_from` (a
    // period) when given. Used to undo a move.
    std::optional<DteHistoryCacheRecord> history_record(const std::string& generation_code,
                                                        const std::vector<std::string>& periods);
    Status restore_history_record(const std::string& generation_code, const BigInt& document_id,
                                const std::optional<DteHistoryCacheRecord>& record,
                                const std::optional<Period>& remove_from);
    static void reset_history_cache(const BigInt& business_id, const Clock& clock);

private:
    void remove_history_ids(int year, int month, const std::vector<std::string>& ids) const;

    ModelContext context_;
    std::optional<Period> period_;
    std::filesystem::path history_folder_;
    std::shared_ptr<PurchaseHistoryCache::Entry> history_;
};

}  // namespace merovan
