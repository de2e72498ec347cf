#pragma once

#include <string>
#include <vector>

#include "merovan/models/annex/annex_cell.h"
#include "merovan/utils/base/json_utils.h"
#include "merovan/utils/base/text_lookup.h"
#include "tests/support/dte_store_fixture.h"

namespace merovan::test {

// A fixture DTE of tests/data/dte: "annex/03_venta_contribuyente" or
// "delivered/03_credito_fiscal".
Json annex_fixture(const std::string& relative_name);

// Files the DTEs into the fixture's store through the store's own controller
// (classified by the business's documents, with totals and history).
void store_dtes(const DteStoreFixture& fx, std::vector<Json> dtes);

// The built-in Spanish catalogue.
TextLookup spanish_texts();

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
