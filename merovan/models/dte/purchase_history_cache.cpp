#include "merovan/models/dte/purchase_history_cache.h"

namespace merovan {

PurchaseHistoryCache& PurchaseHistoryCache::instance()
{
    static PurchaseHistoryCache cache;
    return cache;
}

std::string PurchaseHistoryCache::key_of(const BigInt& business_id)
{
    return "business_" + business_id.to_string();
}

std::shared_ptr<PurchaseHistoryCache::Entry> PurchaseHistoryCache::entry(const BigInt& business_id)
{
    std::lock_guard guard(mutex_);
    auto& slot = entries_[key_of(business_id)];
    if (!slot)
        slot = std::make_shared<Entry>();
    return slot;
}

std::shared_ptr<PurchaseHistoryCache::Entry> PurchaseHistoryCache::find(const BigInt& business_id) const
{
    std::lock_guard guard(mutex_);
    auto it = entries_.find(key_of(business_id));
    return it == entries_.end() ? nullptr : it->second;
}

void PurchaseHistoryCache::reset(const BigInt& business_id, std::chrono::system_clock::time_point now)
{
    auto e = find(business_id);
    if (!e)
        return;
    std::lock_guard guard(e->mutex);
    e->data.clear();
    e->loaded_years.clear();
    e->loaded_months.clear();
    e->last_updated = now;
}

void PurchaseHistoryCache::clear()
{
    std::lock_guard guard(mutex_);
    entries_.clear();
}

}  // namespace merovan
