#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "merovan/models/dte/dte_file_result.h"
#include "merovan/utils/base/generator.h"

namespace merovan {

// One item of an import stream. The local import yields a Count (the number
// of files) and then one Row per file; the synchronisation yields, before the
// rows of each month, a MonthHeader (that month's file count and "YYYY-MM"),
// each header adding to the expected total. The running index of a row counts
// the files from 1 in their order.
struct ImportJobItem {
    enum class Kind { Count, MonthHeader, Row };
    Kind kind = Kind::Row;
    std::size_t count = 0;  // Count, MonthHeader
    std::string period;     // MonthHeader
    std::size_t index = 0;  // Row
    DteFileResult row;      // Row

    static ImportJobItem make_count(std::size_t n) { return {Kind::Count, n, {}, 0, {}}; }
    static ImportJobItem make_header(std::size_t n, std::string period)
    {
        return {Kind::MonthHeader, n, std::move(period), 0, {}};
    }
    static ImportJobItem make_row(std::size_t index, DteFileResult row)
    {
        return {Kind::Row, 0, {}, index, std::move(row)};
    }
};

// A pull stream of import items: work happens only while it is read, and a
// stream dropped half-way leaves the batch it was preparing unstored.
using ImportJobStream = Generator<ImportJobItem>;

// A job that may be refused before its first item (a missing account folder,
// no year to take); otherwise its stream.
struct ImportJob {
    std::string error;
    ImportJobStream stream;
    bool ok() const { return error.empty(); }
};

}  // namespace merovan
