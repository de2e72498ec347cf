#pragma once

#include <string>
#include <vector>

#include "merovan/models/annex/annex_cell.h"
#include "tests/support/dte_filing.h"

namespace merovan::test {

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
