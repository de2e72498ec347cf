#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "merovan/models/annex/annex_classification.h"
#include "merovan/models/annex/service_status_events.h"
#include "merovan/models/context/model_context.h"
#include "merovan/utils/base/big_int.h"
#include "merovan/utils/http/http_client.h"
#include "merovan/utils/base/taxes_api_config.h"

namespace merovan {

// Field name -> code, in field order.
using ClassificationCodes = std::vector<std::pair<std::string, std::int64_t>>;

// One entry of an upload, built by the annex editor.
struct ProviderClassification {
    ProviderId provider_id = 0;
    std::string provider_name;
    ClassificationCodes metadata_values;  // non-zero codes only
};

// One item of a batch post.
struct ClassificationUploadItem {
    std::string taxpayer_name;
    std::string taxpayer_id;  // decimal text
    std::string annex;
    ClassificationCodes codes;
};

// Where the client's worker budget comes from (test seams).
struct TaxesAnnexMetadataSeams {
    std::function<unsigned()> processor_count;  // default: the hardware's; 0 counts as 1
    std::function<int()> live_thread_count;     // default: the process's threads now
    HttpClientOptions http;                     // a test's own certificate authority
};

using PredictionMap = std::map<ProviderId, ClassificationPrediction>;

// The local classification memory of a business (read side) and the client of
// the maker's classification service: look-ups of the classifications a
// business used per supplier and for its sales, public look-ups of purchase
// classifications by a supplier's tax id, and posts of the classifications of
// an exported annex.
//
// Nothing is sent without the business's service key, the public look-ups
// included. No operation raises: a failure is logged and gives nothing, an
// empty map or false. The service key travels in the address, so the client
// never logs an address or a header; TLS verification stays on.
//
// Thread-safe: every request has its own HTTP client; the configuration and
// identity fields never change after construction.
class TaxesAnnexMetadataModel {
public:
    static constexpr std::string_view APP_TYPE = "MEROVAN";
    static constexpr std::size_t BATCH_THRESHOLD = 3;

    // The configuration of the production service unless the program runs in
    // development mode (or as the flag says); empty without the service
    // configuration library.
    TaxesAnnexMetadataModel(const ModelContext& context, BigInt business_id,
                            std::optional<bool> production = std::nullopt);
    TaxesAnnexMetadataModel(const ModelContext& context, BigInt business_id, TaxesApiConfig config,
                            TaxesAnnexMetadataSeams seams = {});

    const BigInt& business_id() const { return business_id_; }
    const std::string& display_business_id() const { return display_business_id_; }
    const TaxesApiConfig& config() const { return config_; }
    int timeout() const { return timeout_; }

    // --- Local predictions (annexes_meta.json) ---------------------------------
    static const std::vector<std::string>& ANNEXES_META_FIELDS() { return AnnexClassification::ANNEXES_META_FIELDS(); }
    static const std::vector<std::pair<std::string, std::string>>* FIELD_TO_COLUMN_MAP(std::string_view annex)
    {
        return AnnexClassification::FIELD_TO_COLUMN_MAP(annex);
    }
    PredictionMap get_all_most_frequent_for_providers(const std::vector<ProviderId>& provider_ids,
                                                      std::string_view annex) const;

    // --- Look-ups ---------------------------------------------------------------
    // Every classification of the business (of one transaction type when
    // given), the newest per taxpayer and type, each with `taxpayer_id` set
    // to the record's tax id.
    std::optional<std::vector<ClassificationPrediction>> get_classifications_from_api(
        std::string_view system_key, std::optional<std::string> transaction_type = std::nullopt) const;
    std::optional<ClassificationPrediction> get_classification_from_api(std::string_view system_key,
                                                                        std::string_view taxpayer_id,
                                                                        std::string_view annex,
                                                                        bool log_individual = true,
                                                                        ServiceStatusEventList* events = nullptr) const;
    std::optional<ClassificationPrediction> get_classification_from_api_public(
        std::string_view tax_id, bool log_individual = true, ServiceStatusEventList* events = nullptr) const;
    // An empty map when the service knows none (404).
    std::optional<PredictionMap> get_classifications_from_api_public(const std::vector<std::string>& tax_ids) const;
    // The entry point of the launch and the editor: one batch call above the
    // threshold, parallel individual calls up to it; for purchases the
    // providers still without a prediction are looked up publicly.
    PredictionMap get_api_predictions_for_providers(std::string_view system_key, std::string_view annex,
                                                    const std::vector<ProviderId>& provider_ids,
                                                    std::size_t batch_threshold = BATCH_THRESHOLD) const;

    // --- Uploads ----------------------------------------------------------------
    std::optional<ClassificationPrediction> create_classification_in_api(
        std::string_view serial_key, std::string_view taxpayer_name, std::string_view taxpayer_id,
        std::string_view annex, const ClassificationCodes& codes, std::string_view app_type = APP_TYPE,
        bool log_individual = true, ServiceStatusEventList* events = nullptr) const;
    [[nodiscard]] bool create_classifications_batch_in_api(std::string_view serial_key,
                                             const std::vector<ClassificationUploadItem>& items,
                                             std::string_view app_type = APP_TYPE) const;
    // True when a post was attempted, false when it was skipped (no key, no
    // entries). The year and month are accepted but never sent.
    [[nodiscard]] bool post_classifications_for_providers(std::string_view serial_key, std::string_view annex,
                                            const std::vector<ProviderClassification>& entries,
                                            std::string_view app_type = APP_TYPE,
                                            std::size_t batch_threshold = BATCH_THRESHOLD,
                                            std::optional<std::string> year = std::nullopt,
                                            std::optional<std::string> month = std::nullopt) const;

    // --- Shared rules -----------------------------------------------------------
    // "PURCHASE", "SALE" or nothing.
    static std::optional<std::string> _map_annex_to_transaction_type(std::string_view annex);
    static ClassificationPrediction _map_api_to_internal_fields(const Json& record, std::string_view transaction_type);
    static Json _map_internal_to_api_fields(const ClassificationCodes& codes, std::string_view transaction_type);
    static ProviderId _normalize_provider_id(const Json& value);
    static std::string _get_response_detail(const HttpResponse& response);
    static std::string _build_api_error_context(int status, const std::string& detail);
    static void _append_status_event(ServiceStatusEventList* events, std::string status, std::string detail,
                                     std::string source);
    static void _log_grouped_status_events(std::string_view label, const std::vector<ServiceStatusEvent>& events);

    // The pool size: the cap (the worker budget, or the smaller given one)
    // less the reserved threads (at least 1), never above the calls pending.
    std::size_t _calculate_max_workers(std::size_t pending, std::size_t reserved = 0,
                                       std::optional<std::size_t> cap = std::nullopt) const;
    // The threads of the process other than the caller's.
    std::size_t _estimated_reserved_workers() const;
    std::size_t _max_io_workers_base() const { return max_io_workers_base_; }

private:
    struct Call {
        HttpMethod method = HttpMethod::get;
        std::string url;
        HttpFields query;
        std::optional<nlohmann::ordered_json> body;
    };
    HttpResponse send(const Call& call) const;
    // endpoint + "/" + each segment, percent-encoded.
    std::string address(std::string_view endpoint, std::initializer_list<std::string_view> segments) const;
    std::optional<std::string> endpoint_or_log(std::string_view name, bool log = true) const;

    ModelContext context_;
    BigInt business_id_;
    std::string display_business_id_;
    TaxesApiConfig config_;
    int timeout_ = 15;
    TaxesAnnexMetadataSeams seams_;
    std::size_t max_io_workers_base_ = 1;
};

}  // namespace merovan
