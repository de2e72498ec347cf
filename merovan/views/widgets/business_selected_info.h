#pragma once

#include <string>

#include "merovan/models/accounts/business_document_map.h"
#include "merovan/utils/base/big_int.h"

namespace merovan {

// The business the workspace opens for.
struct BusinessSelectedInfo {
    BigInt user_id;
    std::string name_legal;
    std::string name_business;
    BigInt business_id;
    std::string display_business_id;    // the first document's number, else the id's digits
    std::string primary_document_type;  // that document's type, else empty
    BusinessDocumentMap business_documents;
    std::string service_key;  // the classification-service key; empty when the business has none
};

}  // namespace merovan
