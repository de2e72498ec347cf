#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "merovan/models/annex/annex_cell.h"
#include "merovan/models/annex/annex_kind.h"
#include "merovan/utils/base/decimal.h"
#include "merovan/utils/base/json_utils.h"

namespace merovan {

// A selected DTE lacks what its annex reads (or holds it in an unreadable
// form): the whole load fails. It names the DTE (its generation code as
// stored, empty when even that does not read) and the field ("resumen",
// "identificacion.horEmi").
class AnnexDataError : public std::runtime_error {
public:
    AnnexDataError(std::string field, const std::string& detail, std::string generation_code = {});

    const std::string& field() const { return field_; }
    const std::string& generation_code() const { return generation_code_; }
    const std::string& detail() const { return detail_; }
    // The same failure, told of the DTE it was met in.
    AnnexDataError of_dte(std::string generation_code) const;

private:
    std::string field_;
    std::string detail_;
    std::string generation_code_;
};

// The nine sums of a group of consumer sales.
struct ConsumerSalesAmounts {
    Decimal exempt = Decimal::literal(0, 2);
    Decimal non_subject = Decimal::literal(0, 2);
    Decimal taxed = Decimal::literal(0, 2);
    Decimal exports_ca = Decimal::literal(0, 2);
    Decimal exports_outside_ca = Decimal::literal(0, 2);
    Decimal service_exports = Decimal::literal(0, 2);
    Decimal free_zone = Decimal::literal(0, 2);
    Decimal on_behalf_of_others = Decimal::literal(0, 2);
    Decimal total = Decimal::literal(0, 2);

    friend bool operator==(const ConsumerSalesAmounts&, const ConsumerSalesAmounts&) = default;
};

// Builds the rows of one annex kind from its selected DTEs: one list of cells
// per row in header order, sorted by the kind's key, dates as DD/MM/YYYY.
class AnnexRowBuilder {
public:
    struct Options {
        AnnexKind kind;
        std::string annex_number;            // the annex-number cell ("" when none)
        std::string classification_default;  // "0" before the classification limit, else ""
    };

    // Throws AnnexDataError when a DTE lacks a member its rule reads.
    static AnnexRows build(const std::vector<Json>& dtes, const Options& options);

    // Exempt, non-subject, taxed, exports within and outside Central America,
    // service exports, free-zone, on behalf of others, total.
    static ConsumerSalesAmounts get_consumer_sales_amounts(const std::vector<const Json*>& dtes);
};

}  // namespace merovan
