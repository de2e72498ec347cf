#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "merovan/models/annex/annex_cell.h"
#include "merovan/models/annex/annex_classification.h"
#include "merovan/models/annex/predictive_preload_context.h"
#include "merovan/models/annex/taxes_annex_metadata_model.h"
#include "merovan/utils/base/status.h"

namespace merovan {

// The classification codes of a predictive annex in its sheet: filling
// empty classification cells from predictions at the first load, and the
// entries posted to the classification service after an export. Holds only
// values, so a worker may use its own copy.
class AnnexSheetPredictions {
public:
    // Field -> code text -> option text ("1" -> "1 Gravada").
    using CatalogueMaps = std::map<std::string, std::map<std::string, std::string>>;

    // What the prediction worker starts from.
    struct Job {
        bool local = true;
        std::map<ProviderId, ClassificationPrediction> local_predictions;
        std::map<ProviderId, ClassificationPrediction> api_predictions;
        std::vector<ProviderId> provider_ids;  // empty: taken from the rows
        bool prepared = false;                 // the launch prepared the context
        std::string service_key;
    };

    AnnexSheetPredictions(std::string annex, ProviderId business_provider_id, std::string business_legal_name);

    const std::string& annex() const { return annex_; }
    // The annex has classification columns.
    bool has_classification_columns() const;
    CatalogueMaps catalogue_maps() const;

    ProviderId resolve_provider_id(const AnnexRow& row) const;
    // Every non-zero provider id of the rows, once, in order.
    std::vector<ProviderId> collect_provider_ids(const AnnexRows& rows) const;
    // (provider id, name) of a row; nothing without a provider.
    std::optional<std::pair<ProviderId, std::string>> resolve_provider_identity(const AnnexRow& row) const;

    // Fills the empty classification cells of the row from the prediction;
    // values already present and unknown codes are left alone.
    void apply_predicted_values(AnnexRow& row, const ClassificationPrediction& prediction,
                                const CatalogueMaps& maps) const;
    // The local counts hold a usable prediction for a provider of the rows.
    bool has_predictive_data_available(const AnnexRows& rows, const TaxesAnnexMetadataModel& metadata) const;
    // The worker's job: predictions read where the job lacks them (local
    // store or service), then every row with a prediction filled. A failure
    // ("predictions") leaves the caller its rows as they were.
    Result<AnnexRows> fill_rows(AnnexRows rows, const Job& job, const TaxesAnnexMetadataModel& metadata) const;

    // The first row of each provider with its non-zero codes (exported rows,
    // drop-downs already reduced to codes).
    std::vector<ProviderClassification> build_post_entries(const AnnexRows& rows) const;

private:
    std::string annex_;
    ProviderId business_provider_id_ = 0;
    std::string business_legal_name_;
};

}  // namespace merovan
