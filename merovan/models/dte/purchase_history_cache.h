#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "merovan/utils/base/big_int.h"
#include "merovan/utils/base/json_utils.h"

namespace merovan {

// What the cache knows of one purchase DTE's history record.
struct DteHistoryCacheRecord {
    std::string current_period;   // "YYYY-MM"
    std::string original_period;  // "YYYY-MM" of fecEmi, or ""
    std::string category;
    std::string date_source;
    std::string created_at;
    Json moved_from = Json::array();
    // The history file that holds the record (for a record of a yearly
    // file: that year and the month of its current period).
    int year = 0;
    int month = 0;
};

// The process-wide purchase-history cache: one entry per business, shared by
// every month store of the process so that a batch of imports does not read
// the history files again for every DTE. Every read and change of an entry
// happens under the entry's own mutex.
class PurchaseHistoryCache {
public:
    struct Entry {
        std::mutex mutex;
        // generation code -> record
        std::unordered_map<std::string, DteHistoryCacheRecord> data;
        std::set<int> loaded_years;
        std::set<std::pair<int, int>> loaded_months;
        std::chrono::system_clock::time_point last_updated{};
    };

    static PurchaseHistoryCache& instance();
    // "business_" + id.
    static std::string key_of(const BigInt& business_id);

    // The business's entry, created empty when the process has none yet.
    std::shared_ptr<Entry> entry(const BigInt& business_id);
    std::shared_ptr<Entry> find(const BigInt& business_id) const;
    // Empties the entry (records and loaded marks) so that the next check
    // reads the history files again.
    // Empties the business's entry; `now` becomes its last update.
    void reset(const BigInt& business_id, std::chrono::system_clock::time_point now);
    // Forgets every entry (tests).
    void clear();

private:
    PurchaseHistoryCache() = default;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<Entry>> entries_;
};

}  // namespace merovan
