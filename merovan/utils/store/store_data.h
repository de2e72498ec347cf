#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "merovan/utils/store/store_table_data.h"

namespace merovan {

// The whole content of one store file: its tables in the order in which they
// were first written.
class StoreData {
public:
    // Parses a store file's text (zero bytes: a store without tables).
    static std::optional<StoreData> parse(std::string_view text, std::string* error);
    // The store form (one ASCII line, ", " and ": " separators) as
    // consecutive pieces: the documents' kept texts and, in `glue`, the
    // names, ids and separators between them. A write hands the pieces to the
    // system as they are, so unchanged documents are never copied. Valid
    // until the data or the glue changes.
    std::vector<std::string_view> serialize_pieces(std::string& glue) const;

    const StoreTableData* find_table(std::string_view name) const;
    StoreTableData* find_table_mutable(std::string_view name);
    // The table, created (empty, at the end) when missing.
    StoreTableData& table(std::string_view name);
    const std::vector<std::pair<std::string, StoreTableData>>& tables() const { return tables_; }

private:
    std::vector<std::pair<std::string, StoreTableData>> tables_;
};

}  // namespace merovan
