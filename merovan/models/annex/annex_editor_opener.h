#pragma once

#include <memory>
#include <optional>
#include <string>

#include "merovan/models/annex/predictive_preload_context.h"
#include "merovan/models/annex/taxes_annexes_model.h"
#include "merovan/utils/base/big_int.h"
#include "merovan/utils/base/json_utils.h"

namespace merovan {

// Everything an annex editor is opened with. The model is handed over: the
// editor keeps it for the life of its window.
struct AnnexEditorRequest {
    std::shared_ptr<TaxesAnnexesModel> annex_model;
    BigInt business_id;
    std::string year;
    std::string month;
    std::string annex;
    std::string title;
    Json theme;
    std::string taxpayer_name;  // the business's legal name
    AnnexSheetData preloaded_sheet_data;
    std::string service_key;
    std::optional<bool> apply_predictive_preload;  // nothing: not decided
    PredictivePreloadContext predictive_preload_context;
};

// Opens the annex editor window over the workspace (UI thread only).
class AnnexEditorOpener {
public:
    virtual ~AnnexEditorOpener() = default;
    virtual void open_annex_editor(AnnexEditorRequest request) = 0;
};

}  // namespace merovan
