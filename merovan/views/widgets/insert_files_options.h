#pragma once

#include <optional>
#include <string>

#include "merovan/models/accounts/business_document_map.h"
#include "merovan/utils/base/big_int.h"
#include "merovan/utils/base/json_utils.h"

namespace merovan {

// What the business list hands to an import window.
struct InsertFilesOptions {
    std::string transaction_type = "sales";
    bool from_email = false;
    // The accounts, keyed by address or by the EncryptedHex of the address (MailAccountRecord values).
    Json emails_data = Json::object();
    bool synchronizer = false;
    BigInt business_id;
    std::string download_location;
    bool update_dte_view = false;
    Json dte_filters = Json::object();
    BusinessDocumentMap business_documents;
    std::optional<Json> dte_processing;  // the synchronisation's; a download window may go without
};

}  // namespace merovan
