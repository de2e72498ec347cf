/*
 * Keeps running sums of the numeric summary members of DTEs, one enciphered record per DTE type,
 * in a month file and in a year file. Changes go through the month first: RecordSet deciphers the
 * records touched, month_changes adds or takes away each DTE, and the resulting table becomes a
 * plan. Applying the plan stores that table as the month's copy in the year file and then rebuilds
 * the year records from the copies held there, so the year is derived and never adjusted by
 * differences. A separate check compares the copies with the month files and rebuilds the year
 * when they differ.
 */
#include "merovan/models/dte/json_reader_dte_totals_model.h"

#include <QLoggingCategory>

#include <algorithm>
#include <map>
#include <set>
#include <system_error>

#include "merovan/models/context/model_context.h"
#include "merovan/utils/base/decimal.h"
#include "merovan/utils/base/dte_type_code.h"
#include "merovan/utils/base/qt_text_utils.h"
#include "merovan/utils/base/path_utils.h"

namespace merovan {

namespace {

Q_LOGGING_CATEGORY(lc, "json_reader_dte_totals_model")

namespace fs = std::filesystem;

// In the year file this table holds the year records by type id. A month file keeps its records in
// TOTALS_TABLE instead, because its "_default" holds the DTEs themselves.
constexpr std::string_view kDefaultTable = "_default";

constexpr auto q = &QtTextUtils::from_utf8;

// These members are named because number_of alone would let them through whenever they hold a
// number. The test is made when members are picked from a summary; combining two records does not
// repeat it.
bool is_excluded(std::string_view key)
{
    return key == "pagos" || key == "tributos" || key == "cantidadDoc" || key == "condicionOperacion";
}

std::optional<double> number_of(const Json& value)
{
    if (value.is_boolean())
        return std::nullopt;
    if (value.is_number())
        return value.get<double>();
    // A big int is converted through its decimal text, so digits beyond the precision of a double
    // are lost here.
    if (JsonUtils::is_big_int(value))
        return std::stod(JsonUtils::dump(value, JsonUtils::Form::Compact));
    return std::nullopt;
}

double round2(double v)
{
    return round_binary_half_even(v, 2);
}

// The value of member k of a summary, 0 when it is missing or no number.
double member_or_zero(const Json& values, const std::string& key, const std::string& code)
{
    const Json* v = JsonUtils::find(values, key);
    // A missing member is ordinary and counts as 0 without a word; one that is present but no
    // number is logged below.
    if (!v)
        return 0.0;
    if (auto n = number_of(*v))
        return *n;
    qCWarning(lc) << "The member" << q(key) << "of DTE" << q(code) << "is not a number; counted as 0";
    return 0.0;
}

// Members that are no numbers do not stop a record from being zero, and an empty record is zero
// too. The test is exact, with no tolerance, so the values must have gone through round2.
bool all_zero(const Json& record)
{
    for (const auto& [k, v] : record.items()) {
        auto n = number_of(v);
        if (n && *n != 0.0)
            return false;
    }
    return true;
}

// The record with member k of `values` added to (or taken from) each of its members.
Json combined(const Json& record, const Json& values, bool subtract, const std::string& code)
{
    // The result has exactly the members of `record`: extra members of `values` are passed over,
    // and a member of the record that is no number starts from 0.
    Json out = Json::object();
    for (const auto& [k, v] : record.items()) {
        const double current = number_of(v).value_or(0.0);
        const double delta = member_or_zero(values, k, code);
        out[k] = round2(subtract ? current - delta : delta + current);
    }
    return out;
}

// Records of one totals table, deciphered on first use and enciphered once at the end.
class RecordSet {
public:
    // Both the security model and the table are kept by reference or pointer, so they must outlive
    // the set. A null table stands for one that does not exist yet.
    RecordSet(const SecurityModel& security, const StoreTableData* table) : security_(security), table_(table) {}

    // The record under id; nothing when absent. A failure when it does not
    // decipher (asked again, it is deciphered again).
    Result<std::optional<Json>*> get(const std::string& id)
    {
        auto it = records_.find(id);
        if (it != records_.end())
            return &it->second.value;
        // An absent record is remembered as an empty slot that is not dirty, so it is looked up
        // once and never written. The pointer returned leads into a std::map node: it stays valid
        // while other records are added, but a later put under the same id changes what it shows.
        Slot slot;
        if (const Json* envelope = table_ ? table_->get(id) : nullptr) {
            Result<Json> record = security_.decrypt_document(*envelope);
            if (!record)
                return record.status();
            slot.value = std::move(*record);
        }
        return &records_.emplace(id, std::move(slot)).first->second.value;
    }
    // An empty value marks the record for removal. No get is needed first, so a record that does
    // not decipher can still be replaced or dropped.
    void put(const std::string& id, std::optional<Json> value)
    {
        Slot& slot = records_[id];
        slot.value = std::move(value);
        slot.dirty = true;
    }
    bool dirty() const
    {
        for (const auto& [id, slot] : records_)
            if (slot.dirty)
                return true;
        return false;
    }
    // Writes the changed records into the table (created when something is
    // written); stops at the first record that cannot be enciphered.
    Status write(StoreData& data, std::string_view table_name) const
    {
        StoreTableData* table = data.find_table_mutable(table_name);
        for (const auto& [id, slot] : records_) {
            if (!slot.dirty)
                continue;
            // A dirty slot without a value is a removal; with no table there is nothing to remove,
            // and none is created for it.
            if (!slot.value) {
                if (table)
                    table->remove(id);
                continue;
            }
            Result<std::optional<Json>> envelope = security_.encrypt_field(*slot.value);
            if (!envelope)
                return envelope.status();
            // encrypt_field can succeed and still give no envelope; that counts as a failure too,
            // so the dereference below has a value.
            if (!*envelope)
                return Status::failure(std::string(JsonReaderDteTotalsModel::TOTALS_WRITE_FAILED),
                                       "a totals record could not be enciphered");
            if (!table)
                table = &data.table(table_name);
            table->set(id, std::move(**envelope));
        }
        return Status::success();
    }

private:
    // dirty tells records that were merely read from those put, which keeps untouched envelopes as
    // they are in the file.
    struct Slot {
        std::optional<Json> value;
        bool dirty = false;
    };
    const SecurityModel& security_;
    const StoreTableData* table_;
    std::map<std::string, Slot> records_;
};

// The month side of a list of changes on one month's records.
void month_changes(RecordSet& month, const std::vector<DteTotalsChange>& changes)
{
    // Changes are applied in order, each one seeing the result of those before it: adding 10.00
    // and then 5.50 to an absent type gives 15.50, enciphered once at the end. A change that
    // cannot be counted is logged and skipped, and the rest still go on.
    for (const DteTotalsChange& change : changes) {
        const auto type = DteTypeCode::parse(change.type);
        if (!type) {
            qCWarning(lc) << "DTE" << q(change.code) << "of an unknown type is not counted in the totals";
            continue;
        }
        // The id is the type number as plain decimal text. _type_id builds the same text for
        // reading, so the two must change together.
        const std::string id = std::to_string(type->to_int());
        const Json* summary = change.dte ? JsonReaderDteTotalsModel::get_resumen(*change.dte) : nullptr;
        if (!summary) {
            qCInfo(lc) << "DTE" << q(change.code) << "has no summary; the totals are left as they are";
            continue;
        }
        const Result<std::optional<Json>*> found = month.get(id);
        if (!found) {
            qCWarning(lc) << "A month totals record does not decipher, type" << q(change.type) << ":"
                          << found.message().c_str();
            continue;
        }
        std::optional<Json>* current = *found;
        if (!change.subtract) {
            // The first DTE of a type becomes the record itself, so its counted members decide
            // which ones the record has; later DTEs are added onto those.
            Json counted = JsonReaderDteTotalsModel::counted_members(*summary);
            Json after = *current ? combined(**current, counted, false, change.code) : std::move(counted);
            month.put(id, std::move(after));
        } else {
            // Without a record there is nothing to take from, and none is made, since it would
            // hold negative sums.
            if (!*current || (*current)->empty()) {
                qCInfo(lc) << "No month totals of type" << q(change.type) << "to take DTE" << q(change.code) << "from";
                continue;
            }
            // The whole summary can be passed without filtering, because combined looks up nothing
            // but the record's own members.
            Json after = combined(**current, *summary, true, change.code);
            // A record that comes down to zero is removed instead of being kept as zeros: a lone
            // DTE of 11.30 taken out again gives 11.30 - 11.30 = 0, and its type leaves the table.
            month.put(id, all_zero(after) ? std::nullopt : std::optional<Json>(std::move(after)));
        }
    }
}

// A month's "_totals" table as the year file keeps it: id -> envelope.
Json month_snapshot(const StoreTableData* table)
{
    // The envelopes are copied still enciphered, so nothing is deciphered here. A missing table
    // gives an empty object, which put_month_copies takes as "no copy".
    Json snapshot = Json::object();
    if (table)
        for (const auto& e : table->entries())
            snapshot[e.id] = e.doc();
    return snapshot;
}

// Drops the leading zero, so "03" becomes "3" and "11" stays. The text must be a number, as
// std::stoi throws otherwise.
std::string month_id(const std::string& month)
{
    return std::to_string(std::stoi(month));
}

// Sets (or removes) the year file's copies of the given months.
void put_month_copies(StoreData& data, const std::map<std::string, std::optional<Json>>& months)
{
    // The table is asked for even when `months` is empty, so it exists afterwards; apply_year_plan
    // takes its presence as the sign that the year file already keeps copies.
    StoreTableData& table = data.table(JsonReaderDteTotalsModel::MONTHS_TABLE);
    for (const auto& [month, snapshot] : months) {
        const std::string id = month_id(month);
        // An empty optional (month removed) and an empty object (month without totals) both end in
        // no copy.
        if (snapshot && !snapshot->empty())
            table.set(id, *snapshot);
        else if (table.get(id))
            table.remove(id);
    }
}

// Rewrites the year records as the sums of the month copies; records that
// already hold the sum stay as they are. A failure when a sum cannot be
// enciphered.
Status recompute_year(StoreData& data, const SecurityModel& security)
{
    // The pointers lead into the copies table, so that table must not change until the sums are
    // built.
    std::vector<std::pair<int, const Json*>> months;
    if (const StoreTableData* table = data.find_table(JsonReaderDteTotalsModel::MONTHS_TABLE))
        for (const auto& e : table->entries())
            months.emplace_back(std::stoi(e.id), &e.doc());
    // Sorted as numbers, since as text "10" would come before "2". The sums are then built in the
    // same month order whatever the order of the table.
    std::sort(months.begin(), months.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> order;
    std::map<std::string, Json> sums;
    for (const auto& [month, snapshot] : months) {
        if (!snapshot->is_object())
            continue;
        for (const auto& [id, envelope] : snapshot->items()) {
            Result<Json> deciphered = security.decrypt_document(envelope);
            if (!deciphered) {
                qCWarning(lc) << "A month totals record does not decipher, month" << month << "type id" << q(id) << ":"
                              << deciphered.message().c_str();
                continue;
            }
            const Json record = std::move(*deciphered);
            if (!record.is_object())
                continue;
            auto [it, first] = sums.try_emplace(id, Json::object());
            if (first)
                order.push_back(id);
            Json& sum = it->second;
            for (const auto& [k, v] : record.items()) {
                // A member that earlier months did not have starts from 0, so the sum has the
                // members of all the records added. With 10.10 in one month and 5.25 in another
                // the member becomes 15.35.
                const double current = sum.contains(k) ? number_of(sum[k]).value_or(0.0) : 0.0;
                sum[k] = round2(current + number_of(v).value_or(0.0));
            }
        }
    }
    RecordSet year(security, data.find_table(kDefaultTable));
    // Types with a year record but no sum are no longer in any month copy that could be added, so
    // their records are removed.
    std::vector<std::string> stale;
    if (const StoreTableData* table = data.find_table(kDefaultTable))
        for (const auto& e : table->entries())
            if (!sums.count(e.id))
                stale.push_back(e.id);
    for (const std::string& id : stale)
        year.put(id, std::nullopt);
    for (const std::string& id : order) {
        Json& sum = sums[id];
        // The stored record is compared deciphered, by its values. An equal one is not put, stays
        // clean and keeps its envelope.
        std::optional<Json> current;
        if (const Result<std::optional<Json>*> found = year.get(id); found)
            current = **found;  // one that does not decipher is replaced by the sum
        if (all_zero(sum))
            year.put(id, std::nullopt);
        else if (!current || *current != sum)
            year.put(id, std::move(sum));
    }
    return year.write(data, kDefaultTable);
}

// The "_totals" tables of the year's month files, by month ("MM"); the
// months given are left out. A month file that cannot be read is left out
// too and named in unreadable: its totals are unknown, not empty.
std::map<std::string, std::optional<Json>> read_month_tables(const fs::path& year_folder,
                                                             const std::map<std::string, std::optional<Json>>& skip,
                                                             std::set<std::string>& unreadable)
{
    std::map<std::string, std::optional<Json>> tables;
    std::error_code ec;
    // When the folder cannot be opened, ec is set and the iterator is already at its end, so the
    // map stays empty.
    for (const auto& entry : fs::directory_iterator(year_folder, ec)) {
        const std::string name = PathUtils::to_utf8(entry.path().filename());
        if (!JsonReaderDteModel::is_month_file_name(name))
            continue;
        // The last seven characters are "MM.json": "dte-2024-03.json" has 16, so the two from
        // position 9 are "03". The name test above guarantees the length.
        const std::string month = name.substr(name.size() - 7, 2);  // "dte-YYYY-MM.json"
        if (skip.count(month))
            continue;
        Json snapshot;
        const Status read = EnhancedDocumentStore::read_file(entry.path(), [&](const StoreData& data) {
            snapshot = month_snapshot(data.find_table(JsonReaderDteTotalsModel::TOTALS_TABLE));
        });
        if (!read) {
            qCWarning(lc) << "The totals of month" << q(month) << "are left out of the year's check:"
                          << q(read.message());
            unreadable.insert(month);
            continue;
        }
        // A month file that reads but has no totals is listed with an empty object, which sets it
        // apart from an unreadable one.
        tables[month] = std::move(snapshot);
    }
    return tables;
}

}  // namespace

// For a month in both plans the snapshot of `other` wins. Snapshots are whole tables, not
// differences, so plans must be merged in the order in which they were made.
void DteYearTotalsPlan::merge(DteYearTotalsPlan other)
{
    for (auto& [month, snapshot] : other.months)
        months[month] = std::move(snapshot);
}

// The two stores are either both open or both absent, which the other methods rely on. Members are
// initialised in the order of their declaration, so year_ and month_ must be declared before
// period_, and context_ before security_.
JsonReaderDteTotalsModel::JsonReaderDteTotalsModel(const ModelContext& context, std::string year, std::string month,
                                                   BigInt business_id, std::optional<std::string> dte_type)
    : context_(context),
      year_(std::move(year)),
      month_(std::move(month)),
      business_id_(std::move(business_id)),
      period_(Period::from_year_month(year_, month_)),
      security_(context_.keys())
{
    // A type that does not parse leaves type_ empty without failing: the files still open, but
    // reads of a single type give nothing and the single-DTE writes fail.
    if (dte_type)
        if (auto code = DteTypeCode::parse(*dte_type))
            type_ = code->to_int();
    if (!period_) {
        qCWarning(lc) << "No totals for an invalid period" << q(year_) << q(month_);
        return;
    }
    const fs::path dtes = JsonReaderDteModel::dtes_folder_of(context_, business_id_);
    std::error_code ec;
    fs::create_directories(dtes / period_->year(), ec);
    month_db_.emplace(JsonReaderDteModel::month_file_path(dtes, *period_));
    year_db_.emplace(year_totals_path(dtes, *period_));
    if (!month_db_->is_open() || !year_db_->is_open()) {
        qCCritical(lc) << "Cannot open the totals files";
        month_db_.reset();
        year_db_.reset();
    }
}

// Gives for example "dte-2024-totals.json", in the same folder as the month files.
// is_month_file_name does not match it, so the scan of the folder passes it over.
fs::path JsonReaderDteTotalsModel::year_totals_path(const fs::path& dtes_folder, const Period& period)
{
    return dtes_folder / period.year() / ("dte-" + period.year() + "-totals.json");
}

// Afterwards reads give nothing, and changes that need the files fail. apply_month_changes and
// plan_month_removed still work, as they use neither store.
void JsonReaderDteTotalsModel::close_db()
{
    month_db_.reset();
    year_db_.reset();
}

// The body stands in for the summary when it is a non-empty object itself. The pointer leads into
// `dte`, which must outlive it; null means the DTE has nothing to count.
const Json* JsonReaderDteTotalsModel::get_resumen(const Json& dte)
{
    const Json* summary = JsonUtils::find(dte, "resumen");
    if (summary && summary->is_object() && !summary->empty())
        return summary;
    const Json* body = JsonUtils::find(dte, "cuerpoDocumento");
    if (body && body->is_object() && !body->empty())
        return body;
    return nullptr;
}

// Texts, lists and nested objects drop out because number_of gives nothing for them: a subTotal of
// 10.0 beside a text and a "pagos" list leaves just the subTotal.
Json JsonReaderDteTotalsModel::counted_members(const Json& summary)
{
    Json out = Json::object();
    for (const auto& [k, v] : summary.items()) {
        if (is_excluded(k))
            continue;
        if (auto n = number_of(v))
            out[k] = round2(*n);
    }
    return out;
}

std::optional<std::string> JsonReaderDteTotalsModel::_type_id() const
{
    return type_ ? std::optional<std::string>(std::to_string(*type_)) : std::nullopt;
}

std::optional<Json> JsonReaderDteTotalsModel::_read_record(const EnhancedDocumentStore& db,
                                                           std::string_view table) const
{
    const auto id = _type_id();
    if (!id)
        return std::nullopt;
    std::optional<Json> envelope;
    // Unreadable reads as absent here; the store has logged the file at ERROR.
    db.read([&](const StoreData& data) {
        // The envelope is copied out so that deciphering happens after the read has ended, not
        // while the store is busy with the file.
        if (const StoreTableData* t = data.find_table(table))
            if (const Json* doc = t->get(*id))
                envelope = *doc;
    }).ignore();
    if (!envelope)
        return std::nullopt;
    Result<Json> record = security_.decrypt_document(*envelope);
    if (!record) {
        qCWarning(lc) << "A totals record does not decipher:" << record.message().c_str();
        return std::nullopt;
    }
    return std::move(*record);
}

// Nothing can mean closed files, no type, no record, or a record that could not be read or
// deciphered; the caller cannot tell these apart.
std::optional<Json> JsonReaderDteTotalsModel::get_document_totals() const
{
    return month_db_ ? _read_record(*month_db_, TOTALS_TABLE) : std::nullopt;
}

std::optional<Json> JsonReaderDteTotalsModel::get_document_totals_year() const
{
    return year_db_ ? _read_record(*year_db_, kDefaultTable) : std::nullopt;
}

// Needs no type. Records that do not decipher are left out, so the list can be shorter than
// count_year_records says.
std::vector<Json> JsonReaderDteTotalsModel::get_documents_totals_year() const
{
    std::vector<Json> out;
    if (!year_db_)
        return out;
    // Unreadable reads as absent here; the store has logged the file at ERROR.
    year_db_->read([&](const StoreData& data) {
        const StoreTableData* t = data.find_table(kDefaultTable);
        if (!t)
            return;
        for (const auto& e : t->entries()) {
            if (Result<Json> record = security_.decrypt_document(e.doc()); record)
                out.push_back(std::move(*record));
            else
                qCWarning(lc) << "A year totals record does not decipher:" << record.message().c_str();
        }
    }).ignore();
    return out;
}

std::size_t JsonReaderDteTotalsModel::count_year_records() const
{
    std::size_t n = 0;
    if (year_db_)
        // Unreadable reads as absent here; the store has logged the file at ERROR.
        year_db_->read([&](const StoreData& data) {
            if (const StoreTableData* t = data.find_table(kDefaultTable))
                n = t->size();
        }).ignore();
    return n;
}

// Works on month data the caller is already changing and opens no file, so the totals can go into
// the same write as the DTEs. The plan returned must be handed to apply_year_plan for the year to
// follow; it is empty when no record changed.
DteYearTotalsPlan JsonReaderDteTotalsModel::apply_month_changes(StoreData& month_data,
                                                                const std::vector<DteTotalsChange>& changes) const
{
    RecordSet month(security_, month_data.find_table(TOTALS_TABLE));
    month_changes(month, changes);
    if (!month.dirty())
        return {};
    if (const Status written = month.write(month_data, TOTALS_TABLE); !written) {
        // The DTEs of the same write still go in; the totals stay as they were.
        qCCritical(lc) << "Error updating totals in batch:" << written.message().c_str();
        return {};
    }
    DteYearTotalsPlan plan;
    // Taken after the write, so the copy has the new envelopes. If the last record was removed the
    // snapshot is empty, and the year drops its copy of the month.
    plan.months[month_] = month_snapshot(month_data.find_table(TOTALS_TABLE));
    return plan;
}

// The empty optional makes the year file drop its copy of this month and sum the year without it.
DteYearTotalsPlan JsonReaderDteTotalsModel::plan_month_removed() const
{
    DteYearTotalsPlan plan;
    plan.months[month_] = std::nullopt;
    return plan;
}

// Applying the same plan twice gives the same year, because it sets whole month copies and
// recomputes the sums from them.
Status JsonReaderDteTotalsModel::apply_year_plan(const DteYearTotalsPlan& plan) const
{
    if (plan.empty())
        return Status::success();
    if (!year_db_ || !period_)
        return Status::failure(std::string(TOTALS_WRITE_FAILED), "The totals files are closed");
    // A year file that does not keep its months' copies yet (one written
    // before it kept them) takes the other months from their files first.
    bool listed = false;
    const Status peek =
        year_db_->read([&](const StoreData& data) { listed = data.find_table(MONTHS_TABLE) != nullptr; });
    if (!peek)
        return Status::failure(std::string(TOTALS_WRITE_FAILED), peek.message());
    std::map<std::string, std::optional<Json>> others;
    if (!listed) {
        std::set<std::string> unreadable;  // taken in by a later check, once readable
        // The plan's months are skipped, as the plan already has their tables. This runs before
        // modify, so the month files are not read in the middle of the year file's change.
        others = read_month_tables(year_db_->path().parent_path(), plan.months, unreadable);
    }
    const Status status = year_db_->modify([&](StoreData& data) {
        put_month_copies(data, others);
        put_month_copies(data, plan.months);
        if (const Status recomputed = recompute_year(data, security_); !recomputed)
            return store_change_failed(recomputed);
        return Status::success();
    });
    if (!status)
        return Status::failure(std::string(TOTALS_WRITE_FAILED), status.message());
    return Status::success();
}

Status JsonReaderDteTotalsModel::check_year_totals(const ModelContext& context, const BigInt& business_id,
                                                   const std::string& year, bool* repaired)
{
    if (repaired)
        *repaired = false;
    // Month "01" is there to make a complete period, so that the year can be validated; only the
    // year part is used.
    const auto period = Period::from_year_month(year, "01");
    if (!period)
        return Status::failure(std::string(TOTALS_WRITE_FAILED), "Invalid year " + year);
    const fs::path dtes = JsonReaderDteModel::dtes_folder_of(context, business_id);
    const fs::path year_folder = dtes / period->year();
    const fs::path year_file = year_totals_path(dtes, *period);
    std::error_code ec;
    if (!fs::is_directory(year_folder, ec))
        return Status::success();
    std::set<std::string> unreadable;
    const auto months = read_month_tables(year_folder, {}, unreadable);
    bool has_totals = false;
    for (const auto& [month, snapshot] : months)
        has_totals = has_totals || (snapshot && !snapshot->empty());
    // With no totals in the months and no year file there is nothing to compare, and returning
    // here avoids creating a file.
    if (!has_totals && !fs::exists(year_file, ec))
        return Status::success();
    const SecurityModel security(context.keys());
    bool changed = false;
    const Status status = EnhancedDocumentStore(year_file).modify([&](StoreData& data) {
        // The copies must be exactly the month tables: none missing, none left over.
        // A month that cannot be read keeps its copy as it is.
        auto month_of = [](const std::string& id) { return (id.size() == 1 ? "0" : "") + id; };
        std::map<std::string, Json> expected;  // by month id, whatever the order of the table
        std::map<std::string, Json> kept;
        const StoreTableData* copies = data.find_table(MONTHS_TABLE);
        if (copies)
            for (const auto& e : copies->entries()) {
                kept[e.id] = e.doc();
                if (unreadable.count(month_of(e.id)))
                    expected[e.id] = e.doc();
            }
        for (const auto& [month, snapshot] : months)
            if (snapshot && !snapshot->empty())
                expected[month_id(month)] = *snapshot;
        // The envelopes are compared as stored, without deciphering. A year file without the
        // copies table is rewritten even when nothing is expected, which gives it that table.
        if (copies && kept == expected)
            return store_unchanged();
        // Copies whose month was not read are added with no value, to be removed: with copies "1",
        // "2" and "3" but files for 01 and 02 alone, "03" is added empty. Unreadable months stay
        // out of the map, so their copies are untouched. This must be built before
        // put_month_copies changes the table that `copies` points to.
        std::map<std::string, std::optional<Json>> all(months.begin(), months.end());
        if (copies)
            for (const auto& e : copies->entries())
                if (!unreadable.count(month_of(e.id)))
                    all.try_emplace(month_of(e.id), std::nullopt);
        put_month_copies(data, all);
        if (const Status recomputed = recompute_year(data, security); !recomputed)
            return store_change_failed(recomputed);
        changed = true;
        return Status::success();
    });
    if (!status)
        return Status::failure(std::string(TOTALS_WRITE_FAILED), status.message());
    if (changed) {
        qCWarning(lc) << "The year totals of" << q(year) << "did not follow its month totals; recomputed";
        if (repaired)
            *repaired = true;
    }
    return Status::success();
}

// The month file is written first and the year file after it, in two separate changes. If the
// second fails, the month already has its new totals and the failure is returned;
// check_year_totals can later bring the year in line.
Status JsonReaderDteTotalsModel::apply_changes(const std::vector<DteTotalsChange>& changes) const
{
    if (!month_db_ || !year_db_)
        return Status::failure(std::string(TOTALS_WRITE_FAILED), "The totals files are closed");
    DteYearTotalsPlan plan;
    const Status status = month_db_->modify([&](StoreData& data) {
        plan = apply_month_changes(data, changes);
        // An empty plan means no record changed, so the month file is reported as unchanged.
        return plan.empty() ? store_unchanged() : Status::success();
    });
    if (!status)
        return Status::failure(std::string(TOTALS_WRITE_FAILED), status.message());
    return apply_year_plan(plan);
}

Status JsonReaderDteTotalsModel::set_document_total(const Json& dte, const std::string& generation_code,
                                                         std::string_view operation)
{
    // Any other operation, such as a DTE being replaced, counts nothing and still reports success.
    if (operation != "inserted")
        return Status::success();
    if (!type_)
        return Status::failure(std::string(TOTALS_WRITE_FAILED), "The totals model has no DTE type");
    // The type comes from the constructor, not from the DTE, so the caller must have made the
    // model for the type of this DTE.
    const auto code = DteTypeCode::from_int(*type_);
    return apply_changes({DteTotalsChange{code->to_string(), &dte, generation_code, false}});
}

Status JsonReaderDteTotalsModel::substract_document_total(const Json& dte)
{
    if (!type_)
        return Status::failure(std::string(TOTALS_WRITE_FAILED), "The totals model has no DTE type");
    const auto code = DteTypeCode::from_int(*type_);
    const Json* identification = JsonUtils::find(dte, "identificacion");
    // The generation code serves the log messages alone; a DTE without identification is still
    // taken out, with an empty code.
    const std::string generation = identification ? JsonUtils::get_string(*identification, "codigoGeneracion") : "";
    return apply_changes({DteTotalsChange{code->to_string(), &dte, generation, true}});
}

}  // namespace merovan
