/*
 * Builds the service configuration and the comparable text forms used by the annex tests. The row
 * and sheet overloads of tagged() go down to the single-cell one, so the type prefix is the same
 * at every level and the text "0" never equals the whole number 0.
 */
#include "tests/annex/annex_test_support.h"

namespace merovan::test {

TaxesApiConfig classification_service_config(const std::string& server_base_url)
{
    TaxesApiConfig c;
    // Set before the endpoints, since all four are built from it.
    c.base_url = server_base_url + "/desktop/isr";
    c.endpoints = {{"classification", c.base_url + "/classification"},
                   {"classifications_batch", c.base_url + "/classifications"},
                   {"classification_public", c.base_url + "/classification/purchase"},
                   {"classifications_public_batch", c.base_url + "/classifications/purchase"}};
    return c;
}

std::string tagged(const AnnexCell& cell)
{
    if (const auto* s = std::get_if<std::string>(&cell))
        return "s:" + *s;
    if (const auto* d = std::get_if<Decimal>(&cell))
        return "d:" + d->to_string();
    // Only whole numbers are left here; std::get would throw for another type.
    return "i:" + std::to_string(std::get<std::int64_t>(cell));
}

std::vector<std::string> tagged(const AnnexRow& row)
{
    std::vector<std::string> out;
    for (const AnnexCell& cell : row)
        out.push_back(tagged(cell));
    return out;
}

std::vector<std::vector<std::string>> tagged(const AnnexRows& rows)
{
    std::vector<std::vector<std::string>> out;
    for (const AnnexRow& row : rows)
        out.push_back(tagged(row));
    return out;
}

}  // namespace merovan::test
