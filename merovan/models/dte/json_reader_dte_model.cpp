#include "merovan/models/dte/json_reader_dte_model.h"

#include <QLoggingCategory>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "merovan/models/dte/dte_catalog_model.h"
#include "merovan/models/dte/dte_category.h"
#include "merovan/models/dte/dte_excel_utils.h"
#include "merovan/models/dte/dte_result_code.h"
#include "merovan/models/dte/dte_status_model.h"
#include "merovan/models/crypto/encrypted_envelope.h"
#include "merovan/models/context/model_context.h"
#include "merovan/utils/platform/atomic_file.h"
#include "merovan/utils/base/generation_code.h"
#include "merovan/utils/base/path_utils.h"
#include "merovan/utils/base/utils_model.h"
#include "merovan/utils/base/qt_text_utils.h"

namespace merovan {

namespace {

Q_LOGGING_CATEGORY(lc, "json_reader_dte_model")

namespace fs = std::filesystem;

constexpr std::string_view kInsert = "INSERT";
constexpr std::string_view kUpdate = "UPDATE";
constexpr std::string_view kDuplicate = "ERROR_DUPLICATE_PERIOD";

constexpr auto q = &QtTextUtils::from_utf8;

// The text of a member of a section the DTE may lack.
std::optional<std::string> member_text(const Json* section, std::string_view key)
{
    return section ? JsonUtils::member_text(*section, key) : std::nullopt;
}

std::optional<std::string> cleaned(std::optional<std::string> text)
{
    if (text)
        *text = UtilsModel::remove_spaces_and_hyphens(*text);
    return text;
}

std::string dte_type_of(const Json& dte)
{
    return member_text(JsonUtils::find(dte, "identificacion"), "tipoDte").value_or("");
}

std::string generation_code_of(const Json& dte)
{
    return member_text(JsonUtils::find(dte, "identificacion"), "codigoGeneracion").value_or("");
}

// The first seven characters of fecEmi ("YYYY-MM"), or "".
std::string issue_period_of(const Json& dte)
{
    const std::string date = member_text(JsonUtils::find(dte, "identificacion"), "fecEmi").value_or("");
    return date.substr(0, std::min<std::size_t>(7, date.size()));
}

// Whether any number of a party is one of the given ones.
bool names_any(const std::optional<DtePartyIds>& ids, const std::unordered_set<std::string>& numbers)
{
    if (!ids)
        return false;
    for (const auto* v : {&ids->nrc, &ids->nit, &ids->document})
        if (*v && numbers.count(**v))
            return true;
    return false;
}

std::string now_text(const Clock& clock)
{
    return EncryptedEnvelope::format_timestamp(clock.now());
}

// Lower case beyond ASCII too, as the import lowers the PDF names it lists.
std::string lower(std::string_view s)
{
    return q(s).toLower().toStdString();
}

bool is_plain_file_name(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos;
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

struct JsonReaderDteModel::PreparedItem {
    std::size_t index = 0;
    std::string code;
    std::string id;
    std::string category;  // as given or classified
    std::string_view table;
    bool purchase = false;
    std::string issue_period;
    DteHistoryDecision decision;
    bool done = false;  // already has its outcome
};

struct JsonReaderDteModel::HistoryWrite {
    std::string code;
    std::string id;
    std::string original_period;
    std::string category;
    std::string date_source;
};

// --- Construction --------------------------------------------------------------

JsonReaderDteModel::JsonReaderDteModel(const ModelContext& context, std::string year, std::string month,
                                       BigInt business_id, std::optional<BusinessDocumentMap> business_documents)
    : context_(context),
      year_(std::move(year)),
      month_(std::move(month)),
      business_id_(std::move(business_id)),
      period_(Period::from_year_month(year_, month_)),
      business_documents_(std::move(business_documents)),
      security_(context_.keys())
{
    dtes_folder_ = dtes_folder_of(context_, business_id_);
    history_folder_ = dtes_folder_ / HISTORY_FOLDER;
    history_ = PurchaseHistoryCache::instance().entry(business_id_);
    if (!period_) {
        qCWarning(lc) << "No month store for an invalid period" << q(year_) << q(month_);
        return;
    }
    std::error_code ec;
    fs::create_directories(dtes_folder_ / period_->year(), ec);
    fs::create_directories(history_folder_, ec);
    if (ec) {
        qCCritical(lc) << "Cannot create the store folders:" << q(ec.message());
        return;
    }
    db_.emplace(month_file_path());
    if (!db_->is_open()) {
        qCCritical(lc) << "Cannot open the month file:" << q(db_->open_error());
        db_.reset();
    }
}

JsonReaderDteModel::~JsonReaderDteModel() = default;

fs::path JsonReaderDteModel::dtes_folder_of(const ModelContext& context, const BigInt& business_id)
{
    return context.data_folder / business_id.to_string() / "DTES";
}

fs::path JsonReaderDteModel::month_file_path(const fs::path& dtes_folder, const Period& period)
{
    return dtes_folder / period.year() / ("dte-" + period.year() + "-" + period.month() + ".json");
}

bool JsonReaderDteModel::is_month_file_name(std::string_view name)
{
    auto digits = [&](std::size_t at, std::size_t count) {
        return std::all_of(name.begin() + at, name.begin() + at + count, [](char c) { return c >= '0' && c <= '9'; });
    };
    return name.size() == 16 && name.substr(0, 4) == "dte-" && digits(4, 4) && name[8] == '-' && digits(9, 2) &&
           name.substr(11) == ".json";
}

fs::path JsonReaderDteModel::month_file_path() const
{
    return period_ ? month_file_path(dtes_folder_, *period_) : fs::path();
}

void JsonReaderDteModel::close_db()
{
    db_.reset();
}

std::optional<Json> JsonReaderDteModel::_decrypt(const Json& envelope, const std::string& id) const
{
    try {
        return security_.decrypt_document(envelope);
    } catch (const std::exception& ex) {
        qCWarning(lc) << "A stored DTE does not decipher, id" << q(id) << ":" << ex.what();
        return std::nullopt;
    }
}

std::vector<Json> JsonReaderDteModel::_decrypt_all(const std::vector<const StoreTableData::Entry*>& entries) const
{
    // A month of thousands of DTEs is deciphered (and parsed) on several
    // threads: the security model is safe to share, each result keeps its
    // place, and a DTE that does not decipher is left out as before.
    constexpr std::size_t kPerThread = 256;
    const std::size_t threads = std::min<std::size_t>(
        {std::max(1u, std::thread::hardware_concurrency()), 8, (entries.size() + kPerThread - 1) / kPerThread});
    std::vector<std::optional<Json>> results(entries.size());
    auto work = [&](std::size_t first, std::size_t step) {
        for (std::size_t i = first; i < entries.size(); i += step)
            results[i] = _decrypt(entries[i]->doc, entries[i]->id);
    };
    if (threads <= 1) {
        work(0, 1);
    } else {
        std::vector<std::thread> pool;
        for (std::size_t t = 1; t < threads; ++t)
            pool.emplace_back(work, t, threads);
        work(0, threads);
        for (std::thread& t : pool)
            t.join();
    }
    std::vector<Json> out;
    out.reserve(entries.size());
    for (auto& r : results)
        if (r)
            out.push_back(std::move(*r));
    return out;
}

// --- Classification --------------------------------------------------------------

DtePartyDocuments JsonReaderDteModel::get_dte_party_documents(const Json& dte, std::string_view party,
                                                              std::optional<std::string> dte_type)
{
    const std::string type = dte_type ? *dte_type : dte_type_of(dte);
    DtePartyDocuments out;
    if (party == "emisor" || party == "both") {
        const Json* section = JsonUtils::find(dte, type == "15" ? "donatario" : "emisor");
        DtePartyIds ids;
        ids.nit = cleaned(member_text(section, "nit"));
        ids.nrc = cleaned(member_text(section, "nrc"));
        ids.document = ids.nit;
        out.emisor = std::move(ids);
    }
    if (party == "receptor" || party == "both") {
        DtePartyIds ids;
        if (type == "14") {
            ids.document = cleaned(member_text(JsonUtils::find(dte, "sujetoExcluido"), "numDocumento"));
        } else {
            const Json* section = JsonUtils::find(dte, type == "15" ? "donante" : "receptor");
            ids.nit = cleaned(member_text(section, "nit"));
            ids.nrc = cleaned(member_text(section, "nrc"));
            if (ids.nit && !ids.nit->empty())
                ids.document = ids.nit;
            else if (type == "15")
                ids.document = ids.nit;
            else
                ids.document = cleaned(member_text(section, "numDocumento"));
        }
        out.receptor = std::move(ids);
    }
    return out;
}

std::optional<std::string> JsonReaderDteModel::get_document_direction(const Json& dte,
                                                                      const std::unordered_set<std::string>& numbers,
                                                                      std::optional<std::string> dte_type)
{
    const DtePartyDocuments parties = get_dte_party_documents(dte, "both", std::move(dte_type));
    if (names_any(parties.receptor, numbers))
        return std::string("purchases");
    if (names_any(parties.emisor, numbers))
        return std::string("sales");
    return std::nullopt;
}

std::optional<std::string> JsonReaderDteModel::get_category_by_documents(const Json& dte,
                                                                         const BusinessDocumentMap& map)
{
    const std::string type = dte_type_of(dte);
    const DtePartyDocuments parties = get_dte_party_documents(dte, "both", type);
    for (const auto* v : {&parties.receptor->nrc, &parties.receptor->document}) {
        if (!*v || (*v)->empty())
            continue;
        if (const std::string* doc_type = map.find(**v)) {
            if (*doc_type != BusinessDocumentMap::TYPE_DUI && PURCHASES_TYPES.contains(type))
                return std::string(DteCategory::PURCHASES);
            return std::string(DteCategory::OTHER_PURCHASES);
        }
    }
    for (const auto* v : {&parties.emisor->nrc, &parties.emisor->document}) {
        if (!*v || (*v)->empty())
            continue;
        if (map.find(**v)) {
            if (SALES_CONTRIBUTOR_TYPES.contains(type))
                return std::string(DteCategory::SALES_CONTRIBUTOR);
            if (CONSUMER_SALES_TYPES.contains(type))
                return std::string(DteCategory::CONSUMER_SALES);
            return std::string(DteCategory::OTHER_PURCHASES);
        }
    }
    return std::nullopt;
}

std::optional<std::string> JsonReaderDteModel::get_category(const Json& dte, const BigInt& business_id,
                                                            const BusinessDocumentSource& business_model,
                                                            const BusinessDocumentMap* business_documents)
{
    if (business_documents && !business_documents->empty())
        return get_category_by_documents(dte, *business_documents);
    std::optional<Json> documents = business_model ? business_model(business_id) : std::nullopt;
    if (!documents)
        return std::nullopt;
    return get_category_by_documents(dte, BusinessDocumentMap::from_documents(*documents));
}

std::optional<BusinessDocumentMap> JsonReaderDteModel::_documents_for_classification() const
{
    if (business_documents_ && !business_documents_->empty())
        return business_documents_;
    std::optional<Json> documents =
        business_source_ ? business_source_(business_id_) : read_business_documents(context_, business_id_);
    if (!documents)
        return std::nullopt;
    return BusinessDocumentMap::from_documents(*documents);
}

std::optional<std::string> JsonReaderDteModel::_classify_with(const Json& dte,
                                                              const std::optional<BusinessDocumentMap>& map) const
{
    if (!map)
        return std::nullopt;
    return get_category_by_documents(dte, *map);
}

std::optional<std::string> JsonReaderDteModel::classify(const Json& dte) const
{
    return _classify_with(dte, _documents_for_classification());
}

// --- Helpers -----------------------------------------------------------------------

Json& JsonReaderDteModel::_ensure_internal(Json& dte)
{
    Json& internal = dte[std::string(INTERNAL_KEY)];
    if (!internal.is_object())
        internal = Json::object();
    return internal;
}

Json& JsonReaderDteModel::clean_internal_fields(Json& dte)
{
    if (dte.is_object())
        dte.erase(std::string(INTERNAL_KEY));
    return dte;
}

const Json* JsonReaderDteModel::mh_status_of(const Json& dte)
{
    const Json* internal = JsonUtils::find(dte, INTERNAL_KEY);
    const Json* status = internal ? JsonUtils::find(*internal, "mh_status") : nullptr;
    return status && status->is_object() ? status : nullptr;
}

bool JsonReaderDteModel::is_dte_protected(const Json& dte)
{
    const Json* status = mh_status_of(dte);
    return status && DteStatusModel::PROTECTED_MH_STATUSES.contains(JsonUtils::get_string(*status, "status"));
}

std::pair<bool, std::string> JsonReaderDteModel::can_overwrite_dte(const Json& dte)
{
    if (!is_dte_protected(dte))
        return {true, "The DTE can be overwritten."};
    const Json* status = mh_status_of(dte);
    return {false, "The DTE is protected with MH status: '" + JsonUtils::get_string(*status, "status") + "' - " +
                       member_text(status, "details").value_or("") + ". It can only be deleted."};
}

bool JsonReaderDteModel::is_document_invalidated(const Json& dte)
{
    const Json* status = mh_status_of(dte);
    return status && JsonUtils::find(*status, "invalidacion") != nullptr;
}

std::string JsonReaderDteModel::_generate_adjustment_description(const Json& adjustments)
{
    std::vector<const Json*> list;
    if (adjustments.is_array()) {
        for (const Json& a : adjustments)
            list.push_back(&a);
    } else if (adjustments.is_object()) {
        list.push_back(&adjustments);
    }
    if (list.empty())
        return {};
    std::string text =
        "DTE transmitido y registrado satisfactoriamente en la DGII.\nLos datos fueron ajustados posteriormente con:\n";
    int n = 0;
    for (const Json* a : list) {
        const std::string type = member_text(a, "tipDteRef").value_or("");
        const char* kind = type == "05" ? "Nota de Crédito" : type == "06" ? "Nota de Débito" : "Ajuste";
        text += "\n";
        if (n > 0)
            text += "\n";
        text += std::to_string(++n) + ". " + kind + ":\n";
        text += "   - Código: " + member_text(a, "codigoGeneracionRef").value_or("N/A") + "\n";
        text += "   - Fecha: " + member_text(a, "fecHorEmi").value_or("N/A");
    }
    return text;
}

// --- Reading ------------------------------------------------------------------------

std::optional<Json> JsonReaderDteModel::get_document(std::optional<std::string_view> generation_code,
                                                     std::optional<BigInt> id) const
{
    if (!db_)
        return std::nullopt;
    if (!id && generation_code)
        id = guuid_as_int(*generation_code);
    if (!id)
        return std::nullopt;
    const std::string key = id->to_string();
    std::optional<Json> out;
    db_->read([&](const StoreData& data) {
        const StoreTableData* table = data.find_table(DEFAULT_TABLE);
        const Json* envelope = table ? table->get(key) : nullptr;
        if (envelope)
            out = _decrypt(*envelope, key);
    });
    return out;
}

std::vector<Json> JsonReaderDteModel::get_documents(std::optional<std::string> category,
                                                    const std::optional<std::vector<std::string>>& generation_codes,
                                                    bool invalidated_only,
                                                    const std::unordered_set<std::string>& business_numbers) const
{
    std::vector<Json> out;
    if (!db_)
        return out;
    std::vector<std::string> ids;
    if (generation_codes) {
        for (const std::string& code : *generation_codes)
            if (auto id = guuid_as_int(code))
                ids.push_back(id->to_string());
        if (ids.empty())
            return out;
    }
    const std::string table_name = category ? *category : std::string(DEFAULT_TABLE);
    const StoreStatus status = db_->read([&](const StoreData& data) {
        const StoreTableData* table = data.find_table(table_name);
        if (!table)
            return;
        std::vector<const StoreTableData::Entry*> chosen;
        if (generation_codes) {
            // In file order, as a read of all of them would give.
            std::unordered_set<std::string> wanted(ids.begin(), ids.end());
            for (const auto& e : table->entries())
                if (wanted.count(e.id))
                    chosen.push_back(&e);
        } else {
            chosen.reserve(table->size());
            for (const auto& e : table->entries())
                chosen.push_back(&e);
        }
        out = _decrypt_all(chosen);
    });
    if (!status)
        qCWarning(lc) << "Cannot read the month file:" << q(status.error);
    if (invalidated_only)
        std::erase_if(out, [](const Json& dte) { return !is_document_invalidated(dte); });
    if (!business_numbers.empty())
        std::erase_if(out, [&](const Json& dte) {
            return !names_any(get_dte_party_documents(dte, "emisor").emisor, business_numbers);
        });
    return out;
}

std::size_t JsonReaderDteModel::count_documents() const
{
    if (!db_)
        return 0;
    std::size_t n = 0;
    db_->read([&](const StoreData& data) {
        if (const StoreTableData* table = data.find_table(DEFAULT_TABLE))
            n = table->size();
    });
    return n;
}

// --- Single insert ------------------------------------------------------------------

DteStoreResult JsonReaderDteModel::set_document(Json& dte, const std::string& generation_code,
                                                std::optional<std::string> category, std::string date_source, bool move,
                                                const DteMonthWriteHook& hook)
{
    const auto id = guuid_as_int(generation_code);
    if (!db_ || !id)
        return {false, "Database connection error or invalid UUID", std::string(DteResultCode::ERROR_DB_CONNECTION)};
    const std::string key = id->to_string();
    std::string cat = category ? *category : classify(dte).value_or("");
    const auto table = DteCategory::table_name(cat);
    if (!table)
        return {false, "DTE does not belong to this contributor",
                std::string(DteResultCode::ERROR_CATEGORIZE_DOCUMENT)};
    if (auto stored = get_document(std::nullopt, id); stored && is_dte_protected(*stored))
        return {false, can_overwrite_dte(*stored).second, std::string(DteResultCode::DTE_PROTECTED)};

    const std::string target = period_->to_string();
    const std::string issue = issue_period_of(dte);
    const bool purchase = DteCategory::is_purchase(cat);
    std::string action(kInsert);
    if (purchase) {
        const DteHistoryDecision decision = _can_insert_dte(generation_code, target, issue, move);
        if (!decision.allowed)
            return {false, decision.period.value_or(""), std::string(DteResultCode::ERROR_DUPLICATE_PERIOD)};
        action = decision.action;
    }

    Json& internal = _ensure_internal(dte);
    internal["current_period"] = target;
    internal["date_source"] = date_source;
    std::optional<Json> envelope;
    try {
        envelope = security_.encrypt_field(dte);
    } catch (const std::exception& ex) {
        return {false, std::string("Error encrypting document: ") + ex.what(),
                std::string(DteResultCode::ERROR_PROCESSING_DOCUMENT)};
    }
    if (!envelope)
        return {false, "Error encrypting document", std::string(DteResultCode::ERROR_PROCESSING_DOCUMENT)};

    const StoreStatus status = db_->modify([&](StoreData& data) {
        StoreTableData& def = data.table(DEFAULT_TABLE);
        const bool existed = def.contains(key);
        if (!purchase)
            action = existed ? kUpdate : kInsert;
        def.set(key, *envelope);
        data.table(*table).set(key, *envelope);
        if (hook)
            hook(data, {DteWrittenItem{0, !existed}});
        return StoreStatus::success();
    });
    if (!status)
        return {false, "Error storing the document: " + status.error,
                std::string(DteResultCode::ERROR_PROCESSING_DOCUMENT)};

    if (purchase) {
        const DteOpResult history = _register_dte_history(generation_code, target, issue, cat, date_source, *id);
        if (!history.ok)
            return {false, history.message, std::string(DteResultCode::ERROR_HISTORY_UPDATE)};
    }
    return {true, action == kUpdate ? "The document was updated" : "The document was inserted",
            std::string(DteResultCode::SUCCESS)};
}

// --- Batch insert -------------------------------------------------------------------

DteBatchOutcome JsonReaderDteModel::set_documents_batch(std::vector<DteBatchItem>& items, std::string date_source,
                                                        const DteMonthWriteHook& hook)
{
    DteBatchOutcome outcome;
    if (items.empty() || !db_) {
        outcome.message = "No documents or database error";
        return outcome;
    }
    DteBatchResults& results = outcome.results;
    auto error = [&](const std::string& code, std::string_view status, std::string message) {
        Json e = Json::object();
        e["codigo_generacion"] = code;
        e["status"] = std::string(status);
        e["message"] = std::move(message);
        return e;
    };

    // Classification reads the business's documents once for the batch.
    std::optional<std::optional<BusinessDocumentMap>> documents;
    std::vector<PreparedItem> prepared;
    prepared.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        DteBatchItem& item = items[i];
        PreparedItem p;
        p.index = i;
        p.code = item.codigo_generacion;
        try {
            const auto id = guuid_as_int(p.code);
            if (!id || id->to_string() == "0") {
                results.errors.push_back(error(p.code, "ERROR", "Invalid UUID"));
                p.done = true;
            } else {
                p.id = id->to_string();
                if (item.category) {
                    p.category = *item.category;
                } else {
                    if (!documents)
                        documents = _documents_for_classification();
                    p.category = _classify_with(item.document, *documents).value_or("");
                }
                const auto table = DteCategory::table_name(p.category);
                if (!table) {
                    results.errors.push_back(error(p.code, DteResultCode::ERROR_CATEGORIZE_DOCUMENT,
                                                   "DTE does not belong to this contributor"));
                    p.done = true;
                } else {
                    p.table = *table;
                    p.purchase = DteCategory::is_purchase(p.category);
                    p.issue_period = issue_period_of(item.document);
                }
            }
        } catch (const std::exception& ex) {
            results.errors.push_back(error(p.code, DteResultCode::ERROR_PROCESSING_DOCUMENT, ex.what()));
            p.done = true;
        }
        prepared.push_back(std::move(p));
    }

    // The duplicate-period rule for the purchases, from the history windows
    // of the target period and of every purchase's issue period.
    const std::string target = period_->to_string();
    {
        std::set<std::pair<int, int>> months;
        bool any_purchase = false;
        for (const PreparedItem& p : prepared) {
            if (p.done || !p.purchase)
                continue;
            any_purchase = true;
            for (const auto& m : _get_months_from_period(p.issue_period))
                months.insert(m);
        }
        if (any_purchase) {
            for (const auto& m : _get_months_from_period(target))
                months.insert(m);
            std::lock_guard guard(history_->mutex);
            _load_months_locked(*history_, months);
            for (PreparedItem& p : prepared)
                if (!p.done && p.purchase)
                    p.decision = _check_locked(*history_, p.code, target, false);
        }
    }

    std::vector<HistoryWrite> history_writes;
    std::vector<DteWrittenItem> written;
    const StoreStatus status = db_->modify([&](StoreData& data) {
        for (PreparedItem& p : prepared) {
            if (p.done)
                continue;
            DteBatchItem& item = items[p.index];
            try {
                const StoreTableData* def = data.find_table(DEFAULT_TABLE);
                const Json* stored = def ? def->get(p.id) : nullptr;
                if (stored) {
                    if (auto old = _decrypt(*stored, p.id); old && is_dte_protected(*old)) {
                        results.skipped.push_back(
                            error(p.code, DteResultCode::DTE_PROTECTED, can_overwrite_dte(*old).second));
                        continue;
                    }
                }
                if (p.purchase && !p.decision.allowed) {
                    const std::string period = p.decision.period.value_or("");
                    Json e =
                        error(p.code, DteResultCode::ERROR_DUPLICATE_PERIOD, "DTE already exists in period " + period);
                    e["existing_period"] = period;
                    results.errors.push_back(std::move(e));
                    continue;
                }
                const bool existed = stored != nullptr;
                const std::string action = p.purchase ? p.decision.action : std::string(existed ? kUpdate : kInsert);
                Json& internal = _ensure_internal(item.document);
                internal["current_period"] = target;
                internal["date_source"] = item.date_source ? *item.date_source : date_source;
                std::optional<Json> envelope = security_.encrypt_field(item.document);
                if (!envelope)
                    throw std::runtime_error("the document could not be enciphered");
                std::string text;
                JsonUtils::dump_to(text, *envelope, JsonUtils::Form::Store);
                data.table(DEFAULT_TABLE).set(p.id, *envelope, text);
                data.table(p.table).set(p.id, std::move(*envelope), std::move(text));
                written.push_back({p.index, !existed});
                Json ok = Json::object();
                ok["codigo_generacion"] = p.code;
                ok["category"] = p.category;
                (action == kUpdate ? results.updated : results.inserted).push_back(std::move(ok));
                if (p.purchase) {
                    HistoryWrite w;
                    w.code = p.code;
                    w.id = p.id;
                    w.original_period = p.issue_period;
                    w.category = p.category;
                    w.date_source = internal["date_source"].get<std::string>();
                    history_writes.push_back(std::move(w));
                }
            } catch (const std::exception& ex) {
                results.errors.push_back(error(p.code, DteResultCode::ERROR_PROCESSING_DOCUMENT, ex.what()));
            }
        }
        if (written.empty())
            return StoreStatus::unchanged();
        if (hook)
            hook(data, written);
        return StoreStatus::success();
    });
    if (!status) {
        outcome.message = "Batch operation failed: " + status.error;
        return outcome;
    }

    if (!history_writes.empty()) {
        std::string history_error;
        if (!_write_history_batch(history_writes, &history_error)) {
            outcome.message = "Batch operation failed: " + history_error;
            return outcome;
        }
    }
    outcome.ok = true;
    outcome.message = "Processed " + std::to_string(results.inserted.size() + results.updated.size()) + " documents, " +
                      std::to_string(results.errors.size()) + " errors";
    return outcome;
}

// --- Status updates -----------------------------------------------------------------

namespace {

// Moves the reception stamp out of the record and marks adjusted answers.
void prepare_status_record(Json& dte, Json& record)
{
    if (!record.is_object())
        record = Json::object();
    if (auto it = record.find("selloRecepcion"); it != record.end()) {
        Json stamp = std::move(*it);
        record.erase(it);
        if (JsonUtils::is_truthy(stamp))
            dte["selloRecepcion"] = std::move(stamp);
    }
    const Json* adjustments = JsonUtils::find(record, "ajustes");
    if (adjustments && JsonUtils::is_truthy(*adjustments)) {
        record["status"] = "adjusted";
        record["details"] = "Ajustado";
        record["adjustments_description"] = JsonReaderDteModel::_generate_adjustment_description(*adjustments);
    }
}

// A status the program made itself never replaces a final status of the tax authority.
bool keeps_final_status(const Json& record, const Json& dte)
{
    return record.is_object() && DteStatusModel::is_local_record(record) && JsonReaderDteModel::is_dte_protected(dte);
}

}  // namespace

DteOpResult JsonReaderDteModel::update_document_status(std::optional<std::string> category, Json& dte,
                                                       const std::string& generation_code, Json mh_status)
{
    const auto id = guuid_as_int(generation_code);
    if (!db_ || !id)
        return {false, "Database connection error or invalid UUID"};
    const std::string key = id->to_string();
    if (mh_status.is_object() && DteStatusModel::is_local_record(mh_status)) {
        const auto stored = get_document(std::nullopt, id);
        if (keeps_final_status(mh_status, dte) || (stored && keeps_final_status(mh_status, *stored))) {
            qCInfo(lc) << "A local status record leaves the final status of a DTE as it is";
            return {true, "The DTE keeps its final MH status"};
        }
    }
    std::optional<std::string_view> table;
    try {
        prepare_status_record(dte, mh_status);
        _ensure_internal(dte)["mh_status"] = std::move(mh_status);
        const std::string cat = category && !category->empty() ? *category : classify(dte).value_or("");
        table = DteCategory::table_name(cat);
        auto envelope = security_.encrypt_field(dte);
        if (!envelope)
            return {false, "Error updating document status: the document could not be enciphered"};
        const StoreStatus status = db_->modify([&](StoreData& data) {
            data.table(DEFAULT_TABLE).set(key, *envelope);
            if (table)
                data.table(*table).set(key, *envelope);
            return StoreStatus::success();
        });
        if (!status)
            return {false, "Error updating document status: " + status.error};
    } catch (const std::exception& ex) {
        return {false, std::string("Error updating document status: ") + ex.what()};
    }
    return {true, "The document was updated successfully with mh_status"};
}

DteOpResult JsonReaderDteModel::update_documents_mh_statuses_batch(std::string_view category,
                                                                   const std::vector<Json>& items)
{
    if (!db_)
        return {false, "Database connection error"};
    const auto table = DteCategory::table_name(category);
    if (!table)
        qCWarning(lc) << "Status answers for an unknown category go to the default table only:" << q(category);
    std::string encrypt_error;
    const StoreStatus status = db_->modify([&](StoreData& data) {
        StoreTableData* def = data.find_table_mutable(DEFAULT_TABLE);
        if (!def)
            return StoreStatus::unchanged();
        std::vector<std::pair<std::string, Json>> envelopes;
        for (const Json& item : items) {
            const std::string code = JsonUtils::get_string(item, "codigo_generacion");
            const auto id = guuid_as_int(code);
            if (!id)
                continue;
            const std::string key = id->to_string();
            const Json* stored = def->get(key);
            if (!stored)
                continue;
            auto dte = _decrypt(*stored, key);
            if (!dte)
                continue;
            const Json* answer = JsonUtils::find(item, "mh_status");
            Json record = answer ? *answer : Json::object();
            if (keeps_final_status(record, *dte))
                continue;
            prepare_status_record(*dte, record);
            _ensure_internal(*dte)["mh_status"] = std::move(record);
            try {
                auto envelope = security_.encrypt_field(*dte);
                if (!envelope)
                    throw std::runtime_error("the document could not be enciphered");
                envelopes.emplace_back(key, std::move(*envelope));
            } catch (const std::exception& ex) {
                encrypt_error = ex.what();
                return StoreStatus::failure(encrypt_error);
            }
        }
        if (envelopes.empty())
            return StoreStatus::unchanged();
        for (const auto& [key, envelope] : envelopes)
            def->set(key, envelope);
        if (table) {
            StoreTableData& cat = data.table(*table);
            for (auto& [key, envelope] : envelopes)
                cat.set(key, std::move(envelope));
        }
        return StoreStatus::success();
    });
    if (!status) {
        if (!encrypt_error.empty())
            return {false, "Error encrypting document: " + encrypt_error};
        return {false, "Error updating documents: " + status.error};
    }
    return {true, "All documents were updated successfully with mh_status"};
}

// --- Deletion -------------------------------------------------------------------------

DteOpResult JsonReaderDteModel::delete_document(const Json& dte, std::optional<std::string> category,
                                                std::optional<std::string> generation_code, bool move,
                                                const DteMonthDeleteHook& hook, DteRemovedItem* removed_out)
{
    const std::string code = generation_code ? *generation_code : generation_code_of(dte);
    const auto id = guuid_as_int(code);
    if (!db_ || !id)
        return {false, "Database connection error or invalid UUID"};
    const std::string key = id->to_string();
    DteRemovedItem removed;
    const StoreStatus status = db_->modify([&](StoreData& data) {
        std::vector<std::string_view> tables = {DEFAULT_TABLE};
        for (const auto& info : DteCategory::ALL)
            tables.push_back(info.table_name);
        for (std::string_view name : tables) {
            StoreTableData* table = data.find_table_mutable(name);
            if (table && table->remove(key))
                removed.tables.emplace_back(name);
        }
        if (removed.tables.empty())
            return StoreStatus::failure("the document " + code + " is not stored in the period " +
                                        period_->to_string());
        if (hook)
            hook(data, removed);
        return StoreStatus::success();
    });
    if (!status)
        return {false, "Error deleting the document: " + status.error};
    if (removed_out)
        *removed_out = removed;
    bool purchase = category && DteCategory::is_purchase(*category);
    for (const std::string& t : removed.tables)
        purchase = purchase || DteCategory::is_purchase(t);
    if (!move && purchase)
        _delete_from_history(code);
    return {true, "The document was deleted"};
}

// --- Purchase history -------------------------------------------------------------------

std::vector<std::pair<int, int>> JsonReaderDteModel::_get_months_from_period(std::string_view period)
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

fs::path JsonReaderDteModel::history_file_path(int year, int month) const
{
    const auto p = Period::from_numbers(year, month);
    if (!p)
        return {};
    return history_folder_ / p->year() / ("dte_history_" + p->year() + "_" + p->month() + ".json");
}

fs::path JsonReaderDteModel::legacy_history_file_path(int year) const
{
    const auto p = Period::from_numbers(year, 1);
    if (!p)
        return {};
    return history_folder_ / ("dte_history_" + p->year() + ".json");
}

std::optional<EnhancedDocumentStore> JsonReaderDteModel::_get_history_db_for_period(int year, int month) const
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

std::optional<EnhancedDocumentStore> JsonReaderDteModel::_get_legacy_history_db_for_year(int year) const
{
    const fs::path path = legacy_history_file_path(year);
    std::error_code ec;
    if (path.empty() || !fs::exists(path, ec))
        return std::nullopt;
    return EnhancedDocumentStore(path);
}

void JsonReaderDteModel::_load_months_locked(PurchaseHistoryCache::Entry& entry,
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
            const StoreStatus status = EnhancedDocumentStore::read_file(path, [&](const StoreData& data) {
                const StoreTableData* table = data.find_table(DEFAULT_TABLE);
                if (!table)
                    return;
                for (const auto& e : table->entries()) {
                    const std::string code = JsonUtils::get_string(e.doc, "codigo_generacion");
                    if (code.empty() || !PURCHASES_CATEGORIES.contains(JsonUtils::get_string(e.doc, "category")))
                        continue;
                    entry.data[code] = cache_record_of(e.doc, year, month);
                }
            });
            if (!status) {
                qCWarning(lc) << "Cannot read the purchase history" << PathUtils::to_qstring(path.filename()) << ":"
                              << q(status.error);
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
        const StoreStatus status = EnhancedDocumentStore::read_file(legacy, [&](const StoreData& data) {
            const StoreTableData* table = data.find_table(DEFAULT_TABLE);
            if (!table)
                return;
            for (const auto& e : table->entries()) {
                const std::string code = JsonUtils::get_string(e.doc, "codigo_generacion");
                const std::string current = JsonUtils::get_string(e.doc, "current_period");
                if (code.empty() || current.size() < 7 ||
                    !PURCHASES_CATEGORIES.contains(JsonUtils::get_string(e.doc, "category")) || entry.data.count(code))
                    continue;
                const auto p = Period::parse(current.substr(0, 7));
                entry.data[code] = cache_record_of(e.doc, year, p ? p->month_number() : 0);
            }
        });
        if (!status) {
            qCWarning(lc) << "Cannot read the yearly purchase history" << PathUtils::to_qstring(legacy.filename())
                          << ":" << q(status.error);
            entry.loaded_years.erase(year);
        }
    }
    entry.last_updated = context_.clock->now();
}

void JsonReaderDteModel::_load_history_for_periods(const std::set<std::pair<int, int>>& months)
{
    std::lock_guard guard(history_->mutex);
    _load_months_locked(*history_, months);
}

DteHistoryDecision JsonReaderDteModel::_check_locked(PurchaseHistoryCache::Entry& entry, const std::string& code,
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

DteHistoryDecision JsonReaderDteModel::_can_insert_dte(const std::string& generation_code,
                                                       const std::string& target_period,
                                                       const std::string& issue_period, bool move)
{
    std::set<std::pair<int, int>> months;
    for (const auto& m : _get_months_from_period(target_period))
        months.insert(m);
    if (!issue_period.empty())
        for (const auto& m : _get_months_from_period(issue_period))
            months.insert(m);
    std::lock_guard guard(history_->mutex);
    _load_months_locked(*history_, months);
    return _check_locked(*history_, generation_code, target_period, move);
}

void JsonReaderDteModel::_remove_history_ids(int year, int month, const std::vector<std::string>& ids) const
{
    std::error_code ec;
    std::vector<std::string> missing = ids;
    const fs::path path = history_file_path(year, month);
    if (!path.empty() && fs::exists(path, ec)) {
        missing.clear();
        const StoreStatus status = EnhancedDocumentStore::modify_file(path, [&](StoreData& data) {
            StoreTableData* table = data.find_table_mutable(DEFAULT_TABLE);
            std::vector<std::string> present;
            for (const std::string& id : ids)
                (table && table->contains(id) ? present : missing).push_back(id);
            if (present.empty())
                return StoreStatus::unchanged();
            table->remove_many(present);
            return StoreStatus::success();
        });
        if (!status) {
            qCWarning(lc) << "Cannot remove records from the purchase history" << PathUtils::to_qstring(path.filename())
                          << ":" << q(status.error);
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
    const StoreStatus status = EnhancedDocumentStore::modify_file(legacy, [&](StoreData& data) {
        StoreTableData* table = data.find_table_mutable(DEFAULT_TABLE);
        if (!table || table->remove_many(missing) == 0)
            return StoreStatus::unchanged();
        return StoreStatus::success();
    });
    if (!status)
        qCWarning(lc) << "Cannot remove records from the yearly purchase history:" << q(status.error);
}

DteOpResult JsonReaderDteModel::_register_dte_history(const std::string& generation_code,
                                                      const std::string& current_period,
                                                      const std::string& issue_period, const std::string& category,
                                                      const std::string& date_source, const BigInt& document_id)
{
    const auto p = Period::parse(current_period);
    if (!p)
        return {false, "ERROR_UPDATING_HISTORY: invalid period " + current_period};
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
        auto store = _get_history_db_for_period(rec.year, rec.month);
        if (!store)
            return {false, "ERROR_UPDATING_HISTORY: the history file cannot be opened"};
        const StoreStatus status =
            store->table().upsert(document_id.to_string(), history_record_json(generation_code, rec, now));
        if (!status)
            return {false, "ERROR_UPDATING_HISTORY: " + status.error};
    } catch (const std::exception& ex) {
        return {false, std::string("ERROR_UPDATING_HISTORY: ") + ex.what()};
    }
    // The new record is written first, so a failure here loses nothing.
    if (cached && (cached->year != rec.year || cached->month != rec.month))
        _remove_history_ids(cached->year, cached->month, {document_id.to_string()});
    history_->data[generation_code] = std::move(rec);
    history_->loaded_months.insert({p->year_number(), p->month_number()});
    history_->last_updated = context_.clock->now();
    return {true, "HISTORY_REGISTERED"};
}

bool JsonReaderDteModel::_write_history_batch(const std::vector<HistoryWrite>& writes, std::string* error)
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
    for (const HistoryWrite& w : writes) {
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
    auto store = _get_history_db_for_period(year, month);
    if (!store) {
        *error = "the history file cannot be opened";
        return false;
    }
    const StoreStatus status = store->table().upsert_multiple(std::move(docs));
    if (!status) {
        *error = status.error;
        return false;
    }
    for (const auto& [file, ids] : removals)
        _remove_history_ids(file.first, file.second, ids);
    for (std::size_t i = 0; i < writes.size(); ++i)
        history_->data[writes[i].code] = std::move(records[i]);
    history_->loaded_months.insert({year, month});
    history_->last_updated = context_.clock->now();
    return true;
}

bool JsonReaderDteModel::_delete_from_history(std::optional<std::string> generation_code,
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
    auto remove_from = [&](const fs::path& path) {
        std::error_code ec;
        if (path.empty() || !fs::exists(path, ec))
            return;
        const StoreStatus status = EnhancedDocumentStore::modify_file(path, [&](StoreData& data) {
            StoreTableData* table = data.find_table_mutable(DEFAULT_TABLE);
            const std::size_t n = table ? table->remove_many(keys) : 0;
            removed += n;
            return n ? StoreStatus::success() : StoreStatus::unchanged();
        });
        if (!status)
            qCWarning(lc) << "Cannot remove records from the purchase history" << PathUtils::to_qstring(path.filename())
                          << ":" << q(status.error);
    };
    remove_from(history_file_path(period_->year_number(), period_->month_number()));
    remove_from(legacy_history_file_path(period_->year_number()));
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

std::optional<DteHistoryCacheRecord> JsonReaderDteModel::_history_record(const std::string& generation_code,
                                                                         const std::vector<std::string>& periods)
{
    std::set<std::pair<int, int>> months;
    for (const std::string& period : periods)
        for (const auto& m : _get_months_from_period(period))
            months.insert(m);
    std::lock_guard guard(history_->mutex);
    _load_months_locked(*history_, months);
    auto it = history_->data.find(generation_code);
    if (it == history_->data.end())
        return std::nullopt;
    return it->second;
}

bool JsonReaderDteModel::_restore_history_record(const std::string& generation_code, const BigInt& document_id,
                                                 const std::optional<DteHistoryCacheRecord>& record,
                                                 const std::optional<Period>& remove_from)
{
    const std::string key = document_id.to_string();
    bool ok = true;
    if (remove_from)
        _remove_history_ids(remove_from->year_number(), remove_from->month_number(), {key});
    std::lock_guard guard(history_->mutex);
    if (!record) {
        history_->data.erase(generation_code);
        return true;
    }
    DteHistoryCacheRecord rec = *record;
    // A record of an older yearly file comes back in the month file of its period.
    if (const auto p = Period::parse(rec.current_period)) {
        rec.year = p->year_number();
        rec.month = p->month_number();
    }
    auto store = _get_history_db_for_period(rec.year, rec.month);
    const StoreStatus status =
        store ? store->table().upsert(key, history_record_json(generation_code, rec, now_text(*context_.clock)))
              : StoreStatus::failure("the history file cannot be opened");
    if (!status) {
        qCCritical(lc) << "Cannot put a purchase-history record back:" << q(status.error);
        ok = false;
    }
    history_->data[generation_code] = std::move(rec);
    history_->last_updated = context_.clock->now();
    return ok;
}

void JsonReaderDteModel::reset_history_cache(const BigInt& business_id, const Clock& clock)
{
    PurchaseHistoryCache::instance().reset(business_id, clock.now());
}

// --- PDFs ---------------------------------------------------------------------------

std::optional<fs::path> JsonReaderDteModel::pdf_path(const fs::path& dtes_folder, const Period& period,
                                                     std::string_view category, std::string_view generation_code)
{
    const auto name = DteCategory::category_name(category);
    const auto code = GenerationCode::parse(generation_code);
    if (!name || !code)
        return std::nullopt;
    return dtes_folder / period.year() / period.month() / std::string(*name) / (code->to_string() + ".pdf");
}

std::optional<fs::path> JsonReaderDteModel::pdf_path(std::string_view category, std::string_view generation_code) const
{
    if (!period_)
        return std::nullopt;
    return pdf_path(dtes_folder_, *period_, category, generation_code);
}

std::optional<fs::path> JsonReaderDteModel::save_encrypted_pdf(const fs::path& source_folder, std::string_view category,
                                                               const std::string& generation_code,
                                                               std::optional<std::string> file_name,
                                                               AtomicFile::Durability durability) const
{
    const auto destination = pdf_path(category, generation_code);
    if (!destination) {
        qCWarning(lc) << "No PDF stored for an invalid category or generation code";
        return std::nullopt;
    }
    const std::string name = file_name ? *file_name : generation_code + ".pdf";
    if (!store_encrypted_pdf(security_, source_folder, name, *destination, durability))
        return std::nullopt;
    return destination;
}

bool JsonReaderDteModel::store_encrypted_pdf(const SecurityModel& security, const fs::path& source_folder,
                                             const std::string& file_name, const fs::path& destination,
                                             AtomicFile::Durability durability)
{
    if (!is_plain_file_name(file_name)) {
        qCWarning(lc) << "No PDF stored for a file name that is not a plain name";
        return false;
    }
    const fs::path source = source_folder / file_name;
    std::string error;
    const auto bytes = AtomicFile::read(source, &error);
    if (!bytes || bytes->empty()) {
        qCWarning(lc) << "The PDF" << PathUtils::to_qstring(source.filename()) << "cannot be read or is empty";
        return false;
    }
    std::error_code ec;
    fs::create_directories(destination.parent_path(), ec);
    try {
        std::optional<std::string> blob;
        if (security.is_encrypted(ByteView(*bytes)))
            blob = *bytes;
        else
            blob = security.encrypt_file(ByteView(*bytes));
        if (!blob || !AtomicFile::write(destination, *blob, &error, durability)) {
            qCCritical(lc) << "Cannot store the PDF" << PathUtils::to_qstring(destination.filename()) << ":"
                           << q(error);
            return false;
        }
    } catch (const std::exception& ex) {
        qCCritical(lc) << "Cannot store the PDF" << PathUtils::to_qstring(destination.filename()) << ":" << ex.what();
        return false;
    }
    return true;
}

std::optional<fs::path> JsonReaderDteModel::set_pdf(const fs::path& pdf_path, const Json& dte,
                                                    const std::string& generation_code) const
{
    const auto category = classify(dte);
    if (!category || !DteCategory::find(*category)) {
        qCWarning(lc) << "PDF dont have a category";
        return std::nullopt;
    }
    return save_encrypted_pdf(pdf_path.parent_path(), *category, generation_code, pdf_path.filename().string());
}

std::optional<fs::path> JsonReaderDteModel::set_pdf_filename_json_directory(const fs::path& json_path,
                                                                            std::string_view category,
                                                                            const PdfNamesByFolder& pdf_names,
                                                                            const std::string& generation_code,
                                                                            std::optional<fs::path> pdf_folder) const
{
    std::string name = json_path.filename().string();
    if (name.size() >= 5 && lower(name.substr(name.size() - 5)) == ".json")
        name = name.substr(0, name.size() - 5);
    const std::string pdf_name = lower(name + ".pdf");

    auto find_folder = [&](const fs::path& folder) -> const std::unordered_set<std::string>* {
        const std::string wanted = lower(folder.string());
        for (const auto& [path, names] : pdf_names)
            if (lower(path) == wanted)
                return &names;
        return nullptr;
    };
    fs::path folder = json_path.parent_path();
    const std::unordered_set<std::string>* names = nullptr;
    if (pdf_folder)
        if ((names = find_folder(*pdf_folder)))
            folder = *pdf_folder;
    if (!names)
        names = find_folder(folder);
    if (!names || !names->count(pdf_name))
        return std::nullopt;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string file = entry.path().filename().string();
        if (lower(file) == pdf_name)
            return save_encrypted_pdf(folder, category, generation_code, file);
    }
    return std::nullopt;
}

std::optional<fs::path> JsonReaderDteModel::get_pdf_category(const Json* dte, const std::string& generation_code,
                                                             std::optional<std::string> category) const
{
    if (!category) {
        if (!dte)
            return std::nullopt;
        category = classify(*dte);
        if (!category)
            return std::nullopt;
    }
    const auto path = pdf_path(*category, generation_code);
    std::error_code ec;
    if (!path || !fs::is_regular_file(*path, ec))
        return std::nullopt;
    return path;
}

PdfMoveResult JsonReaderDteModel::move_pdf(std::string_view table, const std::string& generation_code,
                                           const std::pair<std::string, std::string>& destination) const
{
    const auto source = pdf_path(table, generation_code);
    const auto dest_period = Period::from_year_month(destination.first, destination.second);
    if (!source || !dest_period)
        return {PdfMoveStatus::Failed, "Invalid category, generation code or destination period"};
    std::error_code ec;
    if (!fs::is_regular_file(*source, ec))
        return {PdfMoveStatus::Missing, "The PDF file does not exist in the current period"};
    const auto target = pdf_path(dtes_folder_, *dest_period, table, generation_code);
    fs::create_directories(target->parent_path(), ec);
    if (ec)
        return {PdfMoveStatus::Failed, "Cannot create the PDF folder: " + ec.message()};
    fs::rename(*source, *target, ec);
    if (ec)
        return {PdfMoveStatus::Failed, "Cannot move the PDF file: " + ec.message()};
    return {PdfMoveStatus::Moved, "The PDF file was moved successfully"};
}

DteOpResult JsonReaderDteModel::delete_pdf(const Json& dte, const std::string& generation_code,
                                           std::optional<std::string> category) const
{
    const auto path = get_pdf_category(&dte, generation_code, std::move(category));
    std::error_code ec;
    if (path && fs::remove(*path, ec))
        return {true, "The pdf was deleted"};
    return {false, "The pdf was not deleted"};
}

DteOpResult JsonReaderDteModel::decrypt_and_save_pdf(const fs::path& save_path, const fs::path& stored_pdf) const
{
    std::string error;
    const auto blob = AtomicFile::read(stored_pdf, &error);
    if (!blob)
        return {false, "Cannot read the stored PDF: " + error};
    std::optional<Bytes> plain;
    try {
        plain = security_.decrypt_file(ByteView(*blob));
    } catch (const std::exception& ex) {
        return {false, std::string("The stored PDF does not decipher: ") + ex.what()};
    }
    if (!plain)
        return {false, "The stored PDF does not decipher"};
    if (!AtomicFile::write(save_path, *plain, &error))
        return {false, "Cannot write the PDF: " + error};
    return {true, ""};
}

// --- Plain copies ------------------------------------------------------------------

namespace {

// The text of a plain copy: the DTE without `_merovan`, indented by four, UTF-8 kept.
std::string plain_copy_text(const Json& dte)
{
    Json copy = dte;
    JsonReaderDteModel::clean_internal_fields(copy);
    return JsonUtils::dump_indented(copy, 4);
}

}  // namespace

DteOpResult JsonReaderDteModel::save_json(const fs::path& save_path, const Json& dte) const
{
    std::string error;
    if (!AtomicFile::write(save_path, plain_copy_text(dte), &error))
        return {false, "Cannot write the JSON file: " + error};
    return {true, ""};
}

DteOpResult JsonReaderDteModel::extract_dtes(const std::vector<Json>& dtes, const fs::path& destination,
                                             std::string_view period_kind, std::string_view category,
                                             bool sub_folders) const
{
    std::error_code ec;
    fs::create_directories(destination, ec);
    if (ec)
        return {false, "Cannot create the folder " + destination.string() + ": " + ec.message()};
    std::vector<fs::path> written;
    auto export_one = [&](const Json& dte, const fs::path& folder, const std::optional<Period>& pdf_period) {
        const std::string raw_code = generation_code_of(dte);
        const auto code = GenerationCode::parse(raw_code);
        if (!code)
            throw std::runtime_error("Invalid generation code: " + raw_code);
        const fs::path json_folder = sub_folders ? folder / "JSON" : folder;
        const fs::path pdf_folder = sub_folders ? folder / "PDF" : folder;
        fs::create_directories(json_folder);
        const fs::path json_file = json_folder / (code->to_string() + ".json");
        std::string error;
        if (!AtomicFile::write(json_file, plain_copy_text(dte), &error, AtomicFile::Durability::Deferred))
            throw std::runtime_error("Cannot write " + json_file.string() + ": " + error);
        written.push_back(json_file);
        if (!pdf_period || category.empty())
            return;
        const auto stored = pdf_path(dtes_folder_, *pdf_period, category, code->to_string());
        if (!stored || !fs::is_regular_file(*stored))
            return;
        const auto blob = AtomicFile::read(*stored, &error);
        const auto plain = blob ? security_.decrypt_file(ByteView(*blob)) : std::nullopt;
        if (!plain)
            throw std::runtime_error("The stored PDF " + stored->filename().string() + " does not decipher");
        fs::create_directories(pdf_folder);
        const fs::path pdf_file = pdf_folder / (code->to_string() + ".pdf");
        if (!AtomicFile::write(pdf_file, *plain, &error, AtomicFile::Durability::Deferred))
            throw std::runtime_error("Cannot write " + pdf_file.string() + ": " + error);
        written.push_back(pdf_file);
    };
    try {
        if (period_kind == "year") {
            // Each DTE goes to the folder of its issue month; its PDF is found
            // under the period it is filed in.
            for (const Json& dte : dtes) {
                const std::string date = member_text(JsonUtils::find(dte, "identificacion"), "fecEmi").value_or("");
                std::string month = date.size() >= 7 ? date.substr(5, 2) : "00";
                if (!std::all_of(month.begin(), month.end(), [](char c) { return c >= '0' && c <= '9'; }))
                    month = "00";
                const Json* internal = JsonUtils::find(dte, INTERNAL_KEY);
                const auto filed =
                    Period::parse(internal ? JsonUtils::get_string(*internal, "current_period") : std::string());
                export_one(dte, destination / month, filed);
            }
        } else {
            for (const Json& dte : dtes)
                export_one(dte, destination, period_);
        }
    } catch (const std::exception& ex) {
        AtomicFile::sync_paths(written);
        return {false, ex.what()};
    }
    std::string error;
    if (!AtomicFile::sync_paths(written, &error))
        return {false, error};
    return {true, ""};
}

DteOpResult JsonReaderDteModel::extract_dtes_as_excel(
    const std::vector<std::vector<DteTableValue>>& rows,
    const std::vector<std::pair<std::string, std::string>>& header_map, const fs::path& file_path,
    std::optional<std::string> table)
{
    auto [ok, message] = DteExcelUtils::write_dte_table(rows, header_map, file_path, table.value_or(""));
    return {ok, std::move(message)};
}

}  // namespace merovan
