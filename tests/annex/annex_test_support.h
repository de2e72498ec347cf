#pragma once

#include <string>
#include <vector>

#include "merovan/models/annex/annex_cell.h"
#include "merovan/utils/base/taxes_api_config.h"
#include "tests/support/dte_filing.h"

namespace merovan::test {

// The classification service's address and endpoints on a stand-in whose
// base address is given (no headers: each test sets its own).
TaxesApiConfig classification_service_config(const std::string& server_base_url);

// A cell as a tagged text, so rows compare with readable differences:
// texts "s:...", decimals "d:" with their own places, whole numbers "i:...".
std::string tagged(const AnnexCell& cell);
std::vector<std::string> tagged(const AnnexRow& row);
std::vector<std::vector<std::string>> tagged(const AnnexRows& rows);

inline std::string S(const std::string& text)
{
    return "s:" + text;
}
inline std::string D(const std::string& amount)
{
    return "d:" + amount;
}
inline const std::string Z = "i:0";

}  // namespace merovan::test
