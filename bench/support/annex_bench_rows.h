#pragma once

#include "merovan/models/annex/annex_cell.h"

namespace merovan::bench {

// The purchase rows the annex benchmarks fill a 23-column purchases sheet
// with: 50 suppliers in turn, one taxed amount each, growing with the row.
class AnnexBenchRows {
public:
    // Only the operation type (column Q) or every classification (Q to T).
    enum class Classified { type_only, fully };

    static AnnexRows purchases(int count, Classified classified);
};

}  // namespace merovan::bench
