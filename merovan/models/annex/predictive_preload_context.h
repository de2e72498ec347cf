#pragma once

#include <map>
#include <set>
#include <string>

#include "merovan/models/annex/annex_classification.h"

namespace merovan {

// The predictions prepared for an annex before its editor opens: from the
// local counts first, from the classification service only when no local
// one is usable (and a service key exists). Holds usable predictions only.
// The empty editor gets an empty context.
struct PredictivePreloadContext {
    std::set<ProviderId> provider_ids;
    bool has_candidates = false;
    std::map<ProviderId, ClassificationPrediction> local_predictions;
    std::map<ProviderId, ClassificationPrediction> api_predictions;
    std::string annex;
};

}  // namespace merovan
