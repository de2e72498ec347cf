#pragma once

#include <optional>
#include <string>

#include "merovan/models/accounts/business_document_map.h"
#include "merovan/models/accounts/json_reader_user_model.h"
#include "merovan/models/context/model_context.h"
#include "merovan/utils/base/big_int.h"
#include "merovan/utils/base/json_utils.h"
#include "merovan/utils/base/text_lookup.h"

namespace merovan {

class JsonReaderDteModel;

// What the annex launch reads of the DTE workspace, and the two workspace
// operations it calls. Read on the UI thread only: the launch copies what
// its worker needs before the worker starts.
class AnnexLaunchWorkspace {
public:
    virtual ~AnnexLaunchWorkspace() = default;

    // The month file of the selected period ("dte-YYYY-MM.json"), or nothing.
    virtual std::optional<std::string> file_year() const = 0;
    // The workspace's month check: its information box (no_month_selected).
    virtual void validation_file_year() = 0;

    // The data folder, the signed-in user and the keys the models work with.
    virtual ModelContext model_context() const = 0;
    virtual TextLookup translation_model() const = 0;
    virtual BigInt business_id() const = 0;
    virtual BusinessDocumentMap business_documents() const = 0;
    virtual std::string business_name_legal() const = 0;
    // The business's key for the classification service, possibly empty.
    virtual std::string service_key() const = 0;
    virtual Json theme() const = 0;
    // The user model shared with the business list.
    virtual JsonReaderUserModel& json_reader_user_model() = 0;
    // The period's store, kept by the workspace.
    virtual JsonReaderDteModel& _ensure_dte_model(const std::string& year, const std::string& month) = 0;
    // The user record was saved: the business list keeps it as its user_data.
    virtual void user_record_updated(const UserRecord& record) = 0;
};

}  // namespace merovan
