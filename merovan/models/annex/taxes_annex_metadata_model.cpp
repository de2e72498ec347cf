#include "merovan/models/annex/taxes_annex_metadata_model.h"

#include <QLoggingCategory>
#include <QString>

#include <algorithm>
#include <fstream>
#include <regex>
#include <thread>

#include "merovan/models/annex/annexes_metadata_store.h"
#include "merovan/models/annex/completion_pool.h"
#include "merovan/utils/platform/env_utils.h"
#include "merovan/utils/app/tessarin_manager.h"
#include "merovan/utils/base/utf8_utils.h"

namespace merovan {

namespace {

Q_LOGGING_CATEGORY(lc, "taxes_annex_metadata_model")

QString q(std::string_view s)
{
    return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
}

constexpr std::string_view kPurchase = "PURCHASE";
constexpr std::string_view kSale = "SALE";

// Service member <-> field, per transaction type.
using MemberMap = std::vector<std::pair<std::string_view, std::string_view>>;
const MemberMap& members_of(std::string_view transaction_type)
{
    static const MemberMap purchase = {{"operation_type_code", "doc_operation_type"},
                                       {"expense_classification_code", "doc_classification"},
                                       {"sector_code", "doc_sector"},
                                       {"cost_type_code", "doc_cost_type"}};
    static const MemberMap sale = {{"operation_type_code", "doc_operation_income_type"},
                                   {"income_type_code", "doc_income_type"}};
    static const MemberMap none;
    return transaction_type == kPurchase ? purchase : transaction_type == kSale ? sale : none;
}

// How one request ended.
struct Outcome {
    enum class Kind { Answered, Timeout, Connection, Other } kind = Kind::Answered;
    int status = 0;
    std::string failure;  // for Other
};

Outcome outcome_of(const HttpResponse& r)
{
    if (r.timed_out())
        return {Outcome::Kind::Timeout, 0, {}};
    if (r.connection_failed())
        return {Outcome::Kind::Connection, 0, {}};
    if (!r.ok())
        return {Outcome::Kind::Other, 0, std::string(to_string(r.error))};
    return {Outcome::Kind::Answered, r.status, {}};
}

// The body as merovan JSON, or nothing.
std::optional<Json> body_json(const HttpResponse& r)
{
    if (r.body.empty())
        return std::nullopt;
    return JsonUtils::parse(r.body);
}

std::string trim(std::string s)
{
    const auto first = s.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

// Invalid UTF-8 bytes become U+FFFD.
std::string utf8_with_replacement(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (p[i] < 0x80) {
            out.push_back(static_cast<char>(p[i++]));
            continue;
        }
        const std::size_t len = Utf8Utils::sequence_length(p + i, bytes.size() - i);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(bytes.substr(i, len));
            i += len;
        }
    }
    return out;
}

std::string search_detail(const std::string& text)
{
    static const std::regex pair(R"re("detail"\s*:\s*"((?:[^"\\]|\\.)*)")re");
    std::smatch m;
    if (std::regex_search(text, m, pair))
        return m[1].str();
    return text;
}

std::size_t live_threads_now()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0)
            return static_cast<std::size_t>(std::max(1, std::atoi(line.c_str() + 8)));
    return 1;
}

}  // namespace

TaxesAnnexMetadataModel::TaxesAnnexMetadataModel(const ModelContext& context, BigInt business_id,
                                                 std::optional<bool> production)
    : TaxesAnnexMetadataModel(
          context, std::move(business_id),
          TessarinManager::get_taxes_api_config(production.value_or(!EnvUtils::is_dev_environment()))
              .value_or(TaxesApiConfig{}))
{
}

TaxesAnnexMetadataModel::TaxesAnnexMetadataModel(const ModelContext& context, BigInt business_id, TaxesApiConfig config,
                                                 TaxesAnnexMetadataSeams seams)
    : context_(context),
      business_id_(std::move(business_id)),
      display_business_id_(business_id_.to_string()),
      config_(std::move(config)),
      timeout_(config_.timeout > 0 ? config_.timeout : 15),
      seams_(std::move(seams))
{
    unsigned processors = seams_.processor_count ? seams_.processor_count() : std::thread::hardware_concurrency();
    if (processors == 0)
        processors = 1;
    max_io_workers_base_ =
        std::max<std::size_t>(1, std::min<std::size_t>(32, 2 * static_cast<std::size_t>(processors)));
}

// --- Local predictions ---------------------------------------------------------------

PredictionMap TaxesAnnexMetadataModel::get_all_most_frequent_for_providers(const std::vector<ProviderId>& provider_ids,
                                                                           std::string_view annex) const
{
    return AnnexesMetadataStore(AnnexesMetadataStore::path_for(context_, business_id_))
        .most_frequent(provider_ids, annex);
}

// --- Shared rules --------------------------------------------------------------------

std::optional<std::string> TaxesAnnexMetadataModel::_map_annex_to_transaction_type(std::string_view annex)
{
    if (annex == "_purchases" || annex == "excluded_subjects")
        return std::string(kPurchase);
    if (annex == "_sales_contributor" || annex == "_consumer_sales")
        return std::string(kSale);
    return std::nullopt;
}

ClassificationPrediction TaxesAnnexMetadataModel::_map_api_to_internal_fields(const Json& record,
                                                                              std::string_view transaction_type)
{
    ClassificationPrediction prediction = Json::object();
    for (const auto& [member, field] : members_of(transaction_type))
        if (const Json* value = JsonUtils::find(record, member); value && !value->is_null())
            prediction[std::string(field)] = *value;
    return prediction;
}

Json TaxesAnnexMetadataModel::_map_internal_to_api_fields(const ClassificationCodes& codes,
                                                          std::string_view transaction_type)
{
    Json out = Json::object();
    for (const auto& [member, field] : members_of(transaction_type))
        for (const auto& [name, code] : codes)
            if (name == field)
                out[std::string(member)] = std::to_string(code);
    return out;
}

ProviderId TaxesAnnexMetadataModel::_normalize_provider_id(const Json& value)
{
    return AnnexClassification::to_provider_id(value, AnnexClassification::ProviderText::Digits);
}

std::string TaxesAnnexMetadataModel::_get_response_detail(const HttpResponse& response)
{
    if (const auto body = body_json(response); body && body->is_object()) {
        if (const Json* detail = JsonUtils::find(*body, "detail"); detail && !detail->is_null())
            return detail->is_string() ? detail->get<std::string>()
                                       : JsonUtils::dump(*detail, JsonUtils::Form::Compact);
    }
    if (Utf8Utils::is_valid(response.body)) {
        const std::string text = trim(response.body);
        if (!text.empty())
            return search_detail(text);
    }
    const std::string text = trim(utf8_with_replacement(response.body));
    return text.empty() ? std::string() : search_detail(text);
}

std::string TaxesAnnexMetadataModel::_build_api_error_context(int status, const std::string& detail)
{
    std::string context = "status=" + std::to_string(status);
    if (!detail.empty())
        context += ", detail=" + detail;
    return context;
}

void TaxesAnnexMetadataModel::_append_status_event(ServiceStatusEventList* events, std::string status,
                                                   std::string detail, std::string source)
{
    if (events)
        events->append({std::move(status), std::move(detail), std::move(source)});
}

void TaxesAnnexMetadataModel::_log_grouped_status_events(std::string_view label,
                                                         const std::vector<ServiceStatusEvent>& events)
{
    if (events.empty())
        return;
    qCInfo(lc).noquote() << q(label) + ": " + QString::fromStdString(ServiceStatusEventList::grouped_text(events));
}

std::size_t TaxesAnnexMetadataModel::_calculate_max_workers(std::size_t pending, std::size_t reserved,
                                                            std::optional<std::size_t> cap) const
{
    if (pending == 0)
        return 1;
    const std::size_t limit = cap ? std::min(max_io_workers_base_, *cap) : max_io_workers_base_;
    const std::size_t available = limit > reserved ? limit - reserved : 1;
    return std::max<std::size_t>(1, std::min({limit, available, pending}));
}

std::size_t TaxesAnnexMetadataModel::_estimated_reserved_workers() const
{
    const int live = seams_.live_thread_count ? seams_.live_thread_count() : static_cast<int>(live_threads_now());
    return live > 1 ? static_cast<std::size_t>(live - 1) : 0;
}

// --- Requests ------------------------------------------------------------------------

std::optional<std::string> TaxesAnnexMetadataModel::endpoint_or_log(std::string_view name, bool log) const
{
    std::optional<std::string> endpoint = config_.endpoint(name);
    if ((!endpoint || endpoint->empty()) && log)
        qCCritical(lc).noquote() << "Missing " + q(name) + " endpoint in security config.";
    if (endpoint && endpoint->empty())
        return std::nullopt;
    return endpoint;
}

std::string TaxesAnnexMetadataModel::address(std::string_view endpoint,
                                             std::initializer_list<std::string_view> segments) const
{
    std::string url(endpoint);
    for (std::string_view segment : segments) {
        url.push_back('/');
        url += HttpClient::url_encode(segment);
    }
    return url;
}

HttpResponse TaxesAnnexMetadataModel::send(const Call& call) const
{
    HttpClient client(seams_.http);
    HttpRequest request;
    request.method = call.method;
    request.url = call.url;
    request.query = call.query;
    for (const auto& [name, value] : config_.headers)
        request.headers.add(name, value);
    if (call.body)
        request.set_json_body(*call.body);
    const std::chrono::milliseconds whole{static_cast<std::int64_t>(timeout_) * 1000};
    request.connect_timeout = std::min(request.connect_timeout, whole);
    request.total_timeout = whole;
    return client.send(request);
}

// --- Look-ups ------------------------------------------------------------------------

std::optional<std::vector<ClassificationPrediction>> TaxesAnnexMetadataModel::get_classifications_from_api(
    std::string_view system_key, std::optional<std::string> transaction_type) const
{
    if (system_key.empty())
        return std::nullopt;
    const auto endpoint = endpoint_or_log("classifications_batch");
    if (!endpoint)
        return std::nullopt;
    Call call;
    call.url = address(*endpoint, {system_key, display_business_id_});
    if (transaction_type)
        call.query.emplace_back("transaction_type", *transaction_type);
    const HttpResponse r = send(call);
    const Outcome o = outcome_of(r);
    const QString company = QString::fromStdString(display_business_id_);
    if (o.kind == Outcome::Kind::Timeout) {
        qCCritical(lc).noquote() << "Timeout getting the classifications of company" << company;
        return std::nullopt;
    }
    if (o.kind == Outcome::Kind::Connection) {
        qCCritical(lc).noquote() << "Connection error getting the classifications of company" << company;
        return std::nullopt;
    }
    if (o.kind == Outcome::Kind::Other) {
        qCCritical(lc).noquote() << "Error getting the classifications of company" << company << "-"
                                 << QString::fromStdString(o.failure);
        return std::nullopt;
    }
    const std::string context = _build_api_error_context(r.status, r.status == 200 ? "" : _get_response_detail(r));
    if (r.status == 404) {
        qCInfo(lc).noquote() << "No classifications for company" << company << "-" << QString::fromStdString(context);
        return std::nullopt;
    }
    if (r.status == 422) {
        qCWarning(lc).noquote() << "Classifications refused for transaction type" << q(transaction_type.value_or(""))
                                << "-" << QString::fromStdString(context);
        return std::nullopt;
    }
    if (r.status != 200) {
        qCCritical(lc).noquote() << "Error getting the classifications of company" << company << "-"
                                 << QString::fromStdString(context);
        return std::nullopt;
    }
    const auto body = body_json(r);
    if (!body || !body->is_array()) {
        qCCritical(lc).noquote() << "Expected list from API, got "
                                 << (body ? q(body->type_name()) : QStringLiteral("text"));
        return std::nullopt;
    }
    std::vector<const Json*> records;
    for (const Json& record : *body)
        if (record.is_object())
            records.push_back(&record);
    auto id_of = [](const Json* record) {
        const Json* id = JsonUtils::find(*record, "id");
        return id ? AnnexClassification::to_int_value(*id) : 0;
    };
    std::stable_sort(records.begin(), records.end(), [&](const Json* a, const Json* b) { return id_of(a) > id_of(b); });
    std::vector<ClassificationPrediction> out;
    std::vector<std::pair<std::string, std::string>> seen;
    for (const Json* record : records) {
        const Json* taxpayer = JsonUtils::find(*record, "taxpayer_id");
        const std::string taxpayer_text = taxpayer ? JsonUtils::dump(*taxpayer, JsonUtils::Form::Compact) : "null";
        const std::string type = JsonUtils::get_string(*record, "transaction_type");
        if (std::find(seen.begin(), seen.end(), std::pair(taxpayer_text, type)) != seen.end())
            continue;
        seen.emplace_back(taxpayer_text, type);
        ClassificationPrediction p = _map_api_to_internal_fields(*record, type);
        const Json* tax_id = JsonUtils::find(*record, "tax_id");
        p["taxpayer_id"] = tax_id ? *tax_id : Json();
        out.push_back(std::move(p));
    }
    return out;
}

std::optional<ClassificationPrediction> TaxesAnnexMetadataModel::get_classification_from_api(
    std::string_view system_key, std::string_view taxpayer_id, std::string_view annex, bool log_individual,
    ServiceStatusEventList* events) const
{
    const auto type = _map_annex_to_transaction_type(annex);
    if (!type) {
        qCWarning(lc).noquote() << "Cannot map annex '" + q(annex) + "' to transaction type";
        return std::nullopt;
    }
    if (system_key.empty())
        return std::nullopt;
    const auto endpoint = endpoint_or_log("classification");
    if (!endpoint)
        return std::nullopt;
    Call call;
    call.url = address(*endpoint, {system_key, display_business_id_, taxpayer_id, *type});
    const HttpResponse r = send(call);
    const Outcome o = outcome_of(r);
    const char* source = "individual_private";
    if (o.kind == Outcome::Kind::Timeout) {
        _append_status_event(events, "timeout", "Timeout", source);
        if (log_individual)
            qCCritical(lc).noquote() << "Timeout getting the classification of taxpayer" << q(taxpayer_id);
        return std::nullopt;
    }
    if (o.kind == Outcome::Kind::Connection) {
        _append_status_event(events, "connection_error", "ConnectionError", source);
        if (log_individual)
            qCCritical(lc).noquote() << "Connection error getting the classification of taxpayer" << q(taxpayer_id);
        return std::nullopt;
    }
    if (o.kind == Outcome::Kind::Other) {
        _append_status_event(events, "unexpected_error", o.failure, source);
        if (log_individual)
            qCCritical(lc).noquote() << "Error getting the classification of taxpayer" << q(taxpayer_id) << "-"
                                     << QString::fromStdString(o.failure);
        return std::nullopt;
    }
    if (r.status == 200) {
        if (const auto body = body_json(r); body && body->is_object()) {
            if (log_individual)
                qCInfo(lc).noquote() << "Classification found for taxpayer" << q(taxpayer_id);
            return _map_api_to_internal_fields(*body, *type);
        }
        _append_status_event(events, "200", "unreadable answer", source);
        return std::nullopt;
    }
    const std::string detail = _get_response_detail(r);
    _append_status_event(events, std::to_string(r.status), detail, source);
    if (log_individual)
        qCInfo(lc).noquote() << "No classification for taxpayer" << q(taxpayer_id) << "-"
                             << QString::fromStdString(_build_api_error_context(r.status, detail));
    return std::nullopt;
}

std::optional<ClassificationPrediction> TaxesAnnexMetadataModel::get_classification_from_api_public(
    std::string_view tax_id, bool log_individual, ServiceStatusEventList* events) const
{
    const auto endpoint = endpoint_or_log("classification_public");
    if (!endpoint)
        return std::nullopt;
    Call call;
    call.url = address(*endpoint, {tax_id});
    const HttpResponse r = send(call);
    const Outcome o = outcome_of(r);
    const char* source = "individual_public";
    if (o.kind == Outcome::Kind::Timeout) {
        _append_status_event(events, "timeout", "Timeout", source);
        if (log_individual)
            qCCritical(lc).noquote() << "Timeout getting the public classification of" << q(tax_id);
        return std::nullopt;
    }
    if (o.kind == Outcome::Kind::Connection) {
        _append_status_event(events, "connection_error", "ConnectionError", source);
        if (log_individual)
            qCCritical(lc).noquote() << "Connection error getting the public classification of" << q(tax_id);
        return std::nullopt;
    }
    if (o.kind == Outcome::Kind::Other) {
        _append_status_event(events, "unexpected_error", o.failure, source);
        if (log_individual)
            qCCritical(lc).noquote() << "Error getting the public classification of" << q(tax_id) << "-"
                                     << QString::fromStdString(o.failure);
        return std::nullopt;
    }
    if (r.status == 200) {
        if (const auto body = body_json(r); body && body->is_object())
            return _map_api_to_internal_fields(*body, kPurchase);
        _append_status_event(events, "200", "unreadable answer", source);
        return std::nullopt;
    }
    const std::string detail = _get_response_detail(r);
    _append_status_event(events, std::to_string(r.status), detail, source);
    if (log_individual)
        qCInfo(lc).noquote() << "No public classification for" << q(tax_id) << "-"
                             << QString::fromStdString(_build_api_error_context(r.status, detail));
    return std::nullopt;
}

std::optional<PredictionMap> TaxesAnnexMetadataModel::get_classifications_from_api_public(
    const std::vector<std::string>& tax_ids) const
{
    const auto endpoint = endpoint_or_log("classifications_public_batch");
    if (!endpoint)
        return std::nullopt;
    Call call;
    call.method = HttpMethod::post;
    call.url = *endpoint;
    nlohmann::ordered_json ids = nlohmann::ordered_json::array();
    for (const std::string& id : tax_ids)
        ids.push_back(id);
    call.body = nlohmann::ordered_json{{"taxpayer_tax_ids", std::move(ids)}};
    const HttpResponse r = send(call);
    const Outcome o = outcome_of(r);
    if (o.kind != Outcome::Kind::Answered) {
        qCCritical(lc).noquote() << "Public classification look-up failed:"
                                 << (o.kind == Outcome::Kind::Timeout      ? QStringLiteral("timeout")
                                     : o.kind == Outcome::Kind::Connection ? QStringLiteral("connection error")
                                                                           : QString::fromStdString(o.failure));
        return std::nullopt;
    }
    if (r.status == 404) {
        qCInfo(lc) << "The service knows none of the" << tax_ids.size() << "suppliers asked for";
        return PredictionMap{};
    }
    if (r.status != 200) {
        const std::string context = _build_api_error_context(r.status, _get_response_detail(r));
        if (r.status == 400 || r.status == 422)
            qCWarning(lc).noquote() << "Public classification look-up refused:" << QString::fromStdString(context);
        else
            qCCritical(lc).noquote() << "Public classification look-up failed:" << QString::fromStdString(context);
        return std::nullopt;
    }
    const auto body = body_json(r);
    if (!body || !body->is_object()) {
        qCCritical(lc) << "Public classification look-up: the answer is not an object";
        return std::nullopt;
    }
    PredictionMap found;
    if (const Json* items = JsonUtils::find(*body, "items"); items && items->is_array()) {
        for (const Json& item : *items) {
            if (!item.is_object())
                continue;
            Json record = item;
            if (JsonUtils::find(record, "operation_type") && !JsonUtils::find(record, "operation_type_code")) {
                record["operation_type_code"] = record["operation_type"];
                record.erase("operation_type");
            }
            const Json* taxpayer = JsonUtils::find(record, "taxpayer_id");
            const ProviderId id = taxpayer ? _normalize_provider_id(*taxpayer) : 0;
            if (id == 0)
                continue;
            found[id] = _map_api_to_internal_fields(record, kPurchase);
        }
    }
    const Json* found_count = JsonUtils::find(*body, "found_count");
    const Json* requested_count = JsonUtils::find(*body, "requested_count");
    qCInfo(lc).noquote() << "Public classifications found:"
                         << (found_count ? AnnexClassification::to_int_value(*found_count)
                                         : static_cast<std::int64_t>(found.size()))
                         << "of"
                         << (requested_count ? AnnexClassification::to_int_value(*requested_count)
                                             : static_cast<std::int64_t>(tax_ids.size()));
    return found;
}

PredictionMap TaxesAnnexMetadataModel::get_api_predictions_for_providers(std::string_view system_key,
                                                                         std::string_view annex,
                                                                         const std::vector<ProviderId>& provider_ids,
                                                                         std::size_t batch_threshold) const
{
    PredictionMap predictions;
    if (provider_ids.empty() || system_key.empty())
        return predictions;
    const auto type = _map_annex_to_transaction_type(annex);
    const bool batch = provider_ids.size() > batch_threshold;
    ServiceStatusEventList events;

    if (batch) {
        const auto records = get_classifications_from_api(system_key, type);
        if (!records) {
            qCCritical(lc).noquote() << "Batch classification look-up failed for annex" << q(annex);
        } else {
            for (const ClassificationPrediction& record : *records) {
                const Json* taxpayer = JsonUtils::find(record, "taxpayer_id");
                const ProviderId id = taxpayer ? _normalize_provider_id(*taxpayer) : 0;
                if (id == 0 || predictions.count(id) ||
                    std::find(provider_ids.begin(), provider_ids.end(), id) == provider_ids.end())
                    continue;
                ClassificationPrediction p = record;
                p.erase("taxpayer_id");
                predictions[id] = std::move(p);
            }
        }
    } else {
        using Answer = std::pair<ProviderId, std::optional<ClassificationPrediction>>;
        std::vector<CompletionPool<Answer>::Task> tasks;
        for (ProviderId id : provider_ids)
            tasks.push_back([this, id, system_key, annex, &events] {
                return Answer{id, get_classification_from_api(system_key, std::to_string(id), annex, false, &events)};
            });
        CompletionPool<Answer>::run(std::move(tasks),
                                    _calculate_max_workers(provider_ids.size(), _estimated_reserved_workers()),
                                    [&](Answer answer) {
                                        if (answer.second && !answer.second->empty())
                                            predictions[answer.first] = std::move(*answer.second);
                                    });
    }

    std::vector<ProviderId> remaining;
    for (ProviderId id : provider_ids)
        if (!predictions.count(id))
            remaining.push_back(id);
    if (!remaining.empty() && type == kPurchase) {
        if (batch) {
            std::vector<std::string> tax_ids;
            for (ProviderId id : remaining)
                tax_ids.push_back(std::to_string(id));
            if (auto found = get_classifications_from_api_public(tax_ids)) {
                for (auto& [id, prediction] : *found)
                    if (std::find(remaining.begin(), remaining.end(), id) != remaining.end() && !prediction.empty())
                        predictions[id] = std::move(prediction);
            }
        } else {
            using Answer = std::pair<ProviderId, std::optional<ClassificationPrediction>>;
            std::vector<CompletionPool<Answer>::Task> tasks;
            for (ProviderId id : remaining)
                tasks.push_back([this, id, &events] {
                    return Answer{id, get_classification_from_api_public(std::to_string(id), false, &events)};
                });
            CompletionPool<Answer>::run(std::move(tasks),
                                        _calculate_max_workers(remaining.size(), _estimated_reserved_workers()),
                                        [&](Answer answer) {
                                            if (answer.second && !answer.second->empty())
                                                predictions[answer.first] = std::move(*answer.second);
                                        });
        }
    }
    _log_grouped_status_events("ISR individual GET summary for annex " + std::string(annex), events.snapshot());
    return predictions;
}

// --- Uploads -------------------------------------------------------------------------

std::optional<ClassificationPrediction> TaxesAnnexMetadataModel::create_classification_in_api(
    std::string_view serial_key, std::string_view taxpayer_name, std::string_view taxpayer_id, std::string_view annex,
    const ClassificationCodes& codes, std::string_view app_type, bool log_individual,
    ServiceStatusEventList* events) const
{
    const char* source = "individual_post";
    const auto type = _map_annex_to_transaction_type(annex);
    if (!type) {
        _append_status_event(events, "invalid_annex", std::string(annex), source);
        if (log_individual)
            qCWarning(lc).noquote() << "Cannot map annex '" + q(annex) + "' to transaction type";
        return std::nullopt;
    }
    if (serial_key.empty())
        return std::nullopt;
    nlohmann::ordered_json body = {
        {"serialKey", std::string(serial_key)},    {"appType", std::string(app_type)},
        {"companyTaxId", display_business_id_},    {"taxpayer_name", std::string(taxpayer_name)},
        {"taxpayer_id", std::string(taxpayer_id)}, {"transaction_type", *type}};
    const Json members = _map_internal_to_api_fields(codes, *type);
    for (const auto& [member, value] : members.get_ref<const Json::object_t&>())
        body[member] = value.get<std::string>();
    const auto endpoint = endpoint_or_log("classification", log_individual);
    if (!endpoint) {
        _append_status_event(events, "missing_endpoint", "classification", source);
        return std::nullopt;
    }
    Call call;
    call.method = HttpMethod::post;
    call.url = *endpoint;
    call.body = std::move(body);
    const HttpResponse r = send(call);
    const Outcome o = outcome_of(r);
    if (o.kind == Outcome::Kind::Timeout) {
        _append_status_event(events, "timeout", "Timeout", source);
        if (log_individual)
            qCCritical(lc).noquote() << "Timeout posting the classification of taxpayer" << q(taxpayer_id);
        return std::nullopt;
    }
    if (o.kind == Outcome::Kind::Connection) {
        _append_status_event(events, "connection_error", "ConnectionError", source);
        if (log_individual)
            qCCritical(lc).noquote() << "Connection error posting the classification of taxpayer" << q(taxpayer_id);
        return std::nullopt;
    }
    if (o.kind == Outcome::Kind::Other) {
        _append_status_event(events, "unexpected_error", o.failure, source);
        if (log_individual)
            qCCritical(lc).noquote() << "Error posting the classification of taxpayer" << q(taxpayer_id) << "-"
                                     << QString::fromStdString(o.failure);
        return std::nullopt;
    }
    if (r.status == 201) {
        _append_status_event(events, "201", "", source);
        const auto answer = body_json(r);
        return answer && answer->is_object() ? _map_api_to_internal_fields(*answer, *type) : Json::object();
    }
    const std::string detail = _get_response_detail(r);
    _append_status_event(events, std::to_string(r.status), detail, source);
    if (log_individual) {
        const char* what = r.status == 400   ? "invalid data"
                           : r.status == 409 ? "conflict"
                           : r.status == 422 ? "validation error"
                           : r.status == 500 ? "internal server error"
                                             : "unexpected status";
        qCWarning(lc).noquote() << "Classification post of taxpayer" << q(taxpayer_id)
                                << "refused (" + QString(what) + "):"
                                << QString::fromStdString(_build_api_error_context(r.status, detail));
    }
    return std::nullopt;
}

bool TaxesAnnexMetadataModel::create_classifications_batch_in_api(std::string_view serial_key,
                                                                  const std::vector<ClassificationUploadItem>& items,
                                                                  std::string_view app_type) const
{
    if (items.empty() || serial_key.empty())
        return false;
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const ClassificationUploadItem& item : items) {
        const auto type = _map_annex_to_transaction_type(item.annex);
        if (!type) {
            qCWarning(lc).noquote() << "Skipping batch item: cannot map annex '" + q(item.annex) +
                                           "' to transaction type";
            continue;
        }
        nlohmann::ordered_json entry = {
            {"taxpayer_name", item.taxpayer_name}, {"taxpayer_id", item.taxpayer_id}, {"transaction_type", *type}};
        const Json members = _map_internal_to_api_fields(item.codes, *type);
        for (const auto& [member, value] : members.get_ref<const Json::object_t&>())
            entry[member] = value.get<std::string>();
        list.push_back(std::move(entry));
    }
    if (list.empty())
        return false;
    const auto endpoint = endpoint_or_log("classifications_batch");
    if (!endpoint)
        return false;
    Call call;
    call.method = HttpMethod::post;
    call.url = *endpoint;
    call.body = nlohmann::ordered_json{{"serialKey", std::string(serial_key)},
                                       {"appType", std::string(app_type)},
                                       {"companyTaxId", display_business_id_},
                                       {"classification", std::move(list)}};
    const HttpResponse r = send(call);
    const Outcome o = outcome_of(r);
    if (o.kind != Outcome::Kind::Answered) {
        qCCritical(lc).noquote() << "Batch classification post failed:"
                                 << (o.kind == Outcome::Kind::Timeout      ? QStringLiteral("timeout")
                                     : o.kind == Outcome::Kind::Connection ? QStringLiteral("connection error")
                                                                           : QString::fromStdString(o.failure));
        return false;
    }
    if (r.status == 201)
        return true;
    const QString context = QString::fromStdString(_build_api_error_context(r.status, _get_response_detail(r)));
    if (r.status == 400)
        qCWarning(lc).noquote() << "Batch classification post: invalid request -" << context;
    else if (r.status == 409)
        qCWarning(lc).noquote() << "Batch classification post: application type mismatch -" << context;
    else if (r.status == 422)
        qCWarning(lc).noquote() << "Batch classification post: validation error -" << context;
    else if (r.status == 404)
        qCInfo(lc).noquote() << "Batch classification post: no records or unknown key -" << context;
    else
        qCCritical(lc).noquote() << "Batch classification post failed -" << context;
    return false;
}

bool TaxesAnnexMetadataModel::post_classifications_for_providers(std::string_view serial_key, std::string_view annex,
                                                                 const std::vector<ProviderClassification>& entries,
                                                                 std::string_view app_type, std::size_t batch_threshold,
                                                                 std::optional<std::string>,
                                                                 std::optional<std::string>) const
try {
    if (serial_key.empty()) {
        qCWarning(lc) << "No service key available for the business; the classification post is skipped";
        return false;
    }
    if (entries.empty())
        return false;
    if (entries.size() > batch_threshold) {
        std::vector<ClassificationUploadItem> items;
        for (const ProviderClassification& e : entries)
            items.push_back({e.provider_name, std::to_string(e.provider_id), std::string(annex), e.metadata_values});
        if (!create_classifications_batch_in_api(serial_key, items, app_type))
            return false;  // logged by the batch post
        qCInfo(lc).noquote() << "Classifications of" << entries.size() << "providers posted in one batch for annex"
                             << q(annex);
        return true;
    }
    ServiceStatusEventList events;
    std::vector<CompletionPool<bool>::Task> tasks;
    for (const ProviderClassification& e : entries)
        tasks.push_back([this, &e, serial_key, annex, app_type, &events] {
            return create_classification_in_api(serial_key, e.provider_name, std::to_string(e.provider_id), annex,
                                                e.metadata_values, app_type, false, &events)
                .has_value();
        });
    std::size_t successes = 0;
    CompletionPool<bool>::run(std::move(tasks), _calculate_max_workers(entries.size(), _estimated_reserved_workers()),
                              [&](bool ok) { successes += ok ? 1 : 0; });
    _log_grouped_status_events("ISR individual POST summary for annex " + std::string(annex), events.snapshot());
    qCInfo(lc).noquote() << "Classification posts:" << successes << "of" << entries.size() << "succeeded for annex"
                         << q(annex);
    return true;
} catch (const std::exception& ex) {
    // A background post: a failure is logged, never raised into the editor's worker.
    qCCritical(lc).noquote() << "Error posting classifications:" << QString::fromUtf8(ex.what());
    return false;
}

}  // namespace merovan
