#include "merovan/models/dte/dte_purchase_history.h"

#include <QLoggingCategory>

#include <map>
#include <system_error>
#include <unordered_set>

#include "merovan/models/crypto/encrypted_envelope.h"
#include "merovan/models/dte/document_manager.h"
#include "merovan/models/dte/dte_catalog_model.h"
#include "merovan/models/dte/dte_result_code.h"
#include "merovan/utils/base/path_utils.h"
#include "merovan/utils/base/qt_text_utils.h"

namespace merovan {

namespace {

Q_LOGGING_CATEGORY(lc, "json_reader_dte_model")

namespace fs = std::filesystem;

// History files keep their records in the document store's default table.
constexpr std::string_view DEFAULT_TABLE = "_default";

constexpr std::string_view kInsert = DtePurchaseHistory::ACTION_INSERT;
constexpr std::string_view kUpdate = DtePurchaseHistory::ACTION_UPDATE;
constexpr std::string_view kDuplicate = DtePurchaseHistory::ACTION_DUPLICATE;

constexpr auto q = &QtTextUtils::from_utf8;
constexpr auto guuid_as_int = &DocumentManager::guuid_as_int;

Status history_failure(std::string message)
{
    return Status::failure(std::string(DteResultCode::ERROR_HISTORY_UPDATE), std::move(message));
}

std::string now_text(const Clock& clock)
{
    return EncryptedEnvelope::format_timestamp(clock.now());
}

// The history file's form of a record the cache keeps.
Json history_record_json(const std::string& code, const DteHistoryCacheRecord& rec, const std::string& updated_at)
{
    Json record = Json::object();
    record["codigo_generacion"] = code;
    record["current_period"] = rec.current_period;
    record["original_period"] = rec.original_period;
    record["category"] = rec.category;
    record["date_source"] = rec.date_source;
    record["updated_at"] = updated_at;
    record["created_at"] = rec.created_at;
    record["moved_from"] = rec.moved_from;
    return record;
}

DteHistoryCacheRecord cache_record_of(const Json& doc, int year, int month)
{
    DteHistoryCacheRecord rec;
    rec.current_period = JsonUtils::get_string(doc, "current_period");
    rec.original_period = JsonUtils::get_string(doc, "original_period");
    rec.category = JsonUtils::get_string(doc, "category");
    rec.date_source = JsonUtils::get_string(doc, "date_source");
    rec.created_at = JsonUtils::get_string(doc, "created_at");
    const Json* moved = JsonUtils::find(doc, "moved_from");
    rec.moved_from = moved && moved->is_array() ? *moved : Json::array();
    rec.year = year;
    rec.month = month;
    return rec;
}
}  // namespace

DtePurchaseHistory::DtePurchaseHistory(const ModelContext& context, const BigInt& business_id,
                                       std::optional<Period> period, fs::path history_folder)
    : context_(context),
      period_(std::move(period)),
      history_folder_(std::move(history_folder)),
      history_(PurchaseHistoryCache::instance().entry(business_id))
{
}

std::vector<std::pair<int, int>> DtePurchaseHistory::months_from_period(std::string_view period)
{
    std::vector<std::pair<int, int>> out;
    const auto p = Period::parse(period);
    if (!p)
        return out;
    for (int delta = -1; delta <= 3; ++delta) {
        int index = p->year_number() * 12 + (p->month_number() - 1) + delta;
        out.emplace_back(index / 12, index % 12 + 1);
    }
    return out;
}

fs::path DtePurchaseHistory::history_file_path(int year, int month) const
{
    const auto p = Period::from_numbers(year, month);
    if (!p)
        return {};
    return history_folder_ / p->year() / ("dte_history_" + p->year() + "_" + p->month() + ".json");
}

fs::path DtePurchaseHistory::legacy_history_file_path(int year) const
{
    const auto p = Period::from_numbers(year, 1);
    if (!p)
        return {};
    return history_folder_ / ("dte_history_" + p->year() + ".json");
}

std::optional<EnhancedDocumentStore> DtePurchaseHistory::history_db_for_period(int year, int month) const
{
    const fs::path path = history_file_path(year, month);
    if (path.empty())
        return std::nullopt;
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    EnhancedDocumentStore store(path);
    if (!store.is_open())
        return std::nullopt;
    return store;
}

std::optional<EnhancedDocumentStore> DtePurchaseHistory::legacy_history_db_for_year(int year) const
{
    const fs::path path = legacy_history_file_path(year);
    std::error_code ec;
    if (path.empty() || !fs::exists(path, ec))
        return std::nullopt;
    return EnhancedDocumentStore(path);
}

void DtePurchaseHistory::load_months_locked(PurchaseHistoryCache::Entry& entry,
                                             const std::set<std::pair<int, int>>& months)
{
    std::error_code ec;
    for (const auto& year_month : months) {
        // Named copies: lambdas below capture them (clang 14 cannot capture bindings).
        const auto& year = year_month.first;
        const auto& month = year_month.second;
        if (entry.loaded_months.count({year, month}))
            continue;
        const fs::path path = history_file_path(year, month);
        if (path.empty())
            continue;
        bool loaded = true;
        if (fs::exists(path, ec)) {
            const Status status = EnhancedDocumentStore::read_file(path, [&](const StoreData& data) {
                const StoreTableData* table = data.find_table(DEFAULT_TABLE);
                if (!table)
                    return;
                for (const auto& e : table->entries()) {
                    const std::string code = JsonUtils::get_string(e.doc(), "codigo_generacion");
                    if (code.empty() || !PURCHASES_CATEGORIES.contains(JsonUtils::get_string(e.doc(), "category")))
                        continue;
                    entry.data[code] = cache_record_of(e.doc(), year, month);
                }
            });
            if (!status) {
                qCWarning(lc) << "Cannot read the purchase history" << PathUtils::to_qstring(path.filename()) << ":"
                              << q(status.message());
                loaded = false;
            }
        }
        if (loaded)
            entry.loaded_months.insert({year, month});
        if (entry.loaded_years.count(year))
            continue;
        entry.loaded_years.insert(year);
        const fs::path legacy = legacy_history_file_path(year);
        if (legacy.empty() || !fs::exists(legacy, ec))
            continue;
        const Status status = EnhancedDocumentStore::read_file(legacy, [&](const StoreData& data) {
            const StoreTableData* table = data.find_table(DEFAULT_TABLE);
            if (!table)
                return;
            for (const auto& e : table->entries()) {
                const std::string code = JsonUtils::get_string(e.doc(), "codigo_generacion");
                const std::string current = JsonUtils::get_string(e.doc(), "current_period");
                if (code.empty() || current.size() < 7 ||
                    !PURCHASES_CATEGORIES.contains(JsonUtils::get_string(e.doc(), "category")) || entry.data.count(code))
                    continue;
                const auto p = Period::parse(current.substr(0, 7));
                entry.data[code] = cache_record_of(e.doc(), year, p ? p->month_number() : 0);
            }
        });
        if (!status) {
            qCWarning(lc) << "Cannot read the yearly purchase history" << PathUtils::to_qstring(legacy.filename())
                          << ":" << q(status.message());
            entry.loaded_years.erase(year);
        }
    }
    entry.last_updated = context_.clock->now();
}

void DtePurchaseHistory::load_history_for_periods(const std::set<std::pair<int, int>>& months)
{
    std::lock_guard guard(history_->mutex);
    load_months_locked(*history_, months);
}

DteHistoryDecision DtePurchaseHistory::check_locked(PurchaseHistoryCache::Entry& entry, const std::string& code,
                                                     const std::string& target_period, bool move) const
{
    auto it = entry.data.find(code);
    if (it == entry.data.end())
        return {true, std::string(kInsert), std::nullopt};
    if (move)
        return {true, std::string(kInsert), it->second.current_period};
    if (it->second.current_period == target_period)
        return {true, std::string(kUpdate), target_period};
    return {false, std::string(kDuplicate), it->second.current_period};
}

DteHistoryDecision DtePurchaseHistory::can_insert_dte(const std::string& generation_code,
                                                       const std::string& target_period,
                                                       const std::string& issue_period, bool move)
{
    std::set<std::pair<int, int>> months;
    for (const auto& m : months_from_period(target_period))
        months.insert(m);
    if (!issue_period.empty())
        for (const auto& m : months_from_period(issue_period))
            months.insert(m);
    std::lock_guard guard(history_->mutex);
    load_months_locked(*history_, months);
    return check_locked(*history_, generation_code, target_period, move);
}

void DtePurchaseHistory::remove_history_ids(int year, int month, const std::vector<std::string>& ids) const
{
    std::error_code ec;
    std::vector<std::string> missing = ids;
    const fs::path path = history_file_path(year, month);
    if (!path.empty() && fs::exists(path, ec)) {
        missing.clear();
        const Status status = EnhancedDocumentStore::modify_file(path, [&](StoreData& data) {
            StoreTableData* table = data.find_table_mutable(DEFAULT_TABLE);
            std::vector<std::string> present;
            for (const std::string& id : ids)
                (table && table->contains(id) ? present : missing).push_back(id);
            if (present.empty())
                return store_unchanged();
            table->remove_many(present);
            return Status::success();
        });
        if (!status) {
            qCWarning(lc) << "Cannot remove records from the purchase history" << PathUtils::to_qstring(path.filename())
                          << ":" << q(status.message());
            missing = ids;
        }
    }
    if (missing.empty())
        return;
    const fs::path legacy = legacy_history_file_path(year);
    if (legacy.empty() || !fs::exists(legacy, ec)) {
        qCWarning(lc) << "Purchase-history records to remove were not found," << missing.size() << "left";
        return;
    }
    const Status status = EnhancedDocumentStore::modify_file(legacy, [&](StoreData& data) {
        StoreTableData* table = data.find_table_mutable(DEFAULT_TABLE);
        if (!table || table->remove_many(missing) == 0)
            return store_unchanged();
        return Status::success();
    });
    if (!status)
        qCWarning(lc) << "Cannot remove records from the yearly purchase history:" << q(status.message());
}

Status DtePurchaseHistory::register_dte_history(const std::string& generation_code,
                                                      const std::string& current_period,
                                                      const std::string& issue_period, const std::string& category,
                                                      const std::string& date_source, const BigInt& document_id)
{
    const auto p = Period::parse(current_period);
    if (!p)
        return history_failure("ERROR_UPDATING_HISTORY: invalid period " + current_period);
    std::lock_guard guard(history_->mutex);
    const auto cached_it = history_->data.find(generation_code);
    const std::optional<DteHistoryCacheRecord> cached =
        cached_it == history_->data.end() ? std::nullopt : std::optional(cached_it->second);
    const std::string now = now_text(*context_.clock);
    DteHistoryCacheRecord rec;
    rec.current_period = current_period;
    rec.original_period = issue_period;
    rec.category = category;
    rec.date_source = date_source;
    rec.created_at = now;
    rec.year = p->year_number();
    rec.month = p->month_number();
    if (cached && cached->current_period != current_period) {
        rec.created_at = cached->created_at;
        if (cached->moved_from.is_array())
            rec.moved_from = cached->moved_from;
        rec.moved_from.push_back(Json{{"period", cached->current_period}, {"moved_at", now}});
    }
    try {
        auto store = history_db_for_period(rec.year, rec.month);
        if (!store)
            return history_failure("ERROR_UPDATING_HISTORY: the history file cannot be opened");
        const Status status =
            store->table().upsert(document_id.to_string(), history_record_json(generation_code, rec, now));
        if (!status)
            return history_failure("ERROR_UPDATING_HISTORY: " + status.message());
    } catch (const std::exception& ex) {
        return history_failure(std::string("ERROR_UPDATING_HISTORY: ") + ex.what());
    }
    // The new record is written first, so a failure here loses nothing.
    if (cached && (cached->year != rec.year || cached->month != rec.month))
        remove_history_ids(cached->year, cached->month, {document_id.to_string()});
    history_->data[generation_code] = std::move(rec);
    history_->loaded_months.insert({p->year_number(), p->month_number()});
    history_->last_updated = context_.clock->now();
    return Status::success({}, "HISTORY_REGISTERED");
}

Status DtePurchaseHistory::write_history_batch(const std::vector<DteHistoryWrite>& writes)
{
    const int year = period_->year_number();
    const int month = period_->month_number();
    const std::string target = period_->to_string();
    const std::string now = now_text(*context_.clock);
    std::lock_guard guard(history_->mutex);
    std::vector<BatchDocument> docs;
    docs.reserve(writes.size());
    std::vector<DteHistoryCacheRecord> records;
    records.reserve(writes.size());
    std::map<std::pair<int, int>, std::vector<std::string>> removals;
    for (const DteHistoryWrite& w : writes) {
        DteHistoryCacheRecord& rec = records.emplace_back();
        rec.current_period = target;
        rec.original_period = w.original_period;
        rec.category = w.category;
        rec.date_source = w.date_source;
        rec.created_at = now;
        rec.year = year;
        rec.month = month;
        docs.push_back({w.id, history_record_json(w.code, rec, now)});
        auto it = history_->data.find(w.code);
        if (it != history_->data.end() && (it->second.year != year || it->second.month != month))
            removals[{it->second.year, it->second.month}].push_back(w.id);
    }
    auto store = history_db_for_period(year, month);
    if (!store)
        return history_failure("the history file cannot be opened");
    const Status status = store->table().upsert_multiple(std::move(docs));
    if (!status)
        return history_failure(status.message());
    for (const auto& [file, ids] : removals)
        remove_history_ids(file.first, file.second, ids);
    for (std::size_t i = 0; i < writes.size(); ++i)
        history_->data[writes[i].code] = std::move(records[i]);
    history_->loaded_months.insert({year, month});
    history_->last_updated = context_.clock->now();
    return Status::success();
}

Result<bool> DtePurchaseHistory::delete_from_history(std::optional<std::string> generation_code,
                                              const std::vector<BigInt>& ids)
{
    if (!generation_code && ids.empty())
        return false;
    std::vector<std::string> keys;
    if (!ids.empty()) {
        for (const BigInt& id : ids)
            keys.push_back(id.to_string());
    } else if (auto id = guuid_as_int(*generation_code)) {
        keys.push_back(id->to_string());
    }
    if (keys.empty() || !period_)
        return false;
    std::lock_guard guard(history_->mutex);
    std::size_t removed = 0;
    std::string write_error;
    auto remove_from = [&](const fs::path& path) {
        std::error_code ec;
        if (path.empty() || !fs::exists(path, ec))
            return;
        const Status status = EnhancedDocumentStore::modify_file(path, [&](StoreData& data) {
            StoreTableData* table = data.find_table_mutable(DEFAULT_TABLE);
            const std::size_t n = table ? table->remove_many(keys) : 0;
            removed += n;
            return n ? Status::success() : store_unchanged();
        });
        if (!status) {
            qCWarning(lc) << "Cannot remove records from the purchase history" << PathUtils::to_qstring(path.filename())
                          << ":" << q(status.message());
            write_error = status.message();
        }
    };
    remove_from(history_file_path(period_->year_number(), period_->month_number()));
    remove_from(legacy_history_file_path(period_->year_number()));
    if (!write_error.empty())
        return history_failure(write_error);
    if (removed == 0)
        return false;
    if (!ids.empty()) {
        const std::unordered_set<std::string> doomed(keys.begin(), keys.end());
        std::erase_if(history_->data, [&](const auto& kv) {
            const auto id = guuid_as_int(kv.first);
            return id && doomed.count(id->to_string());
        });
    } else {
        history_->data.erase(*generation_code);
    }
    history_->last_updated = context_.clock->now();
    return true;
}

std::optional<DteHistoryCacheRecord> DtePurchaseHistory::history_record(const std::string& generation_code,
                                                                         const std::vector<std::string>& periods)
{
    std::set<std::pair<int, int>> months;
    for (const std::string& period : periods)
        for (const auto& m : months_from_period(period))
            months.insert(m);
    std::lock_guard guard(history_->mutex);
    load_months_locked(*history_, months);
    auto it = history_->data.find(generation_code);
    if (it == history_->data.end())
        return std::nullopt;
    return it->second;
}

Status DtePurchaseHistory::restore_history_record(const std::string& generation_code, const BigInt& document_id,
                                                 const std::optional<DteHistoryCacheRecord>& record,
                                                 const std::optional<Period>& remove_from)
{
    const std::string key = document_id.to_string();
    Status outcome;
    if (remove_from)
        remove_history_ids(remove_from->year_number(), remove_from->month_number(), {key});
    std::lock_guard guard(history_->mutex);
    if (!record) {
        history_->data.erase(generation_code);
        return Status::success();
    }
    DteHistoryCacheRecord rec = *record;
    // A record of an older yearly file comes back in the month file of its period.
    if (const auto p = Period::parse(rec.current_period)) {
        rec.year = p->year_number();
        rec.month = p->month_number();
    }
    auto store = history_db_for_period(rec.year, rec.month);
    const Status status =
        store ? store->table().upsert(key, history_record_json(generation_code, rec, now_text(*context_.clock)))
              : store_failure("the history file cannot be opened");
    if (!status) {
        qCCritical(lc) << "Cannot put a purchase-history record back:" << q(status.message());
        outcome = history_failure(status.message());
    }
    history_->data[generation_code] = std::move(rec);
    history_->last_updated = context_.clock->now();
    return outcome;
}

void DtePurchaseHistory::reset_history_cache(const BigInt& business_id, const Clock& clock)
{
    PurchaseHistoryCache::instance().reset(business_id, clock.now());
}

}  // namespace merovan
