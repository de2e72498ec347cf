/*
 * Builds the rows from the row number alone, so equal arguments give equal rows from run to run.
 */
#include "bench/support/annex_bench_rows.h"

#include <string>

namespace merovan::bench {

AnnexRows AnnexBenchRows::purchases(int count, Classified classified)
{
    AnnexRows rows;
    rows.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        // Every cell starts as an empty string, so the columns not set below stay blank, 17 to 19
        // among them for type_only.
        AnnexRow row(23, AnnexCell(std::string()));
        row[0] = std::string("05/03/2025");
        row[1] = std::string("4");
        row[2] = std::string("03");
        row[3] = "DOC-" + std::to_string(i);
        row[4] = std::to_string(1000000 + i % 50);
        row[5] = "Proveedor " + std::to_string(i % 50);
        for (int c = 6; c <= 14; ++c)
            row[static_cast<std::size_t>(c)] = Decimal::literal(0, 2);
        // Must follow the loop, which sets column 9 to zero too; row 73 gets literal(10073, 2) and
        // supplier 23.
        row[9] = Decimal::literal(10000 + i, 2);
        row[16] = std::string("1 Gravada");
        if (classified == Classified::fully) {
            row[17] = std::string("1 Costo");
            row[18] = std::string("2 Comercio");
            row[19] = std::string("5 Costo Artículos Producidos/Comprados Interno");
        }
        row[20] = std::string("3");
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace merovan::bench
