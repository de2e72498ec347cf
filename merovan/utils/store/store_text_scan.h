#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace merovan {

// One pass over a store file's text that checks it as JsonUtils::parse and
// StoreData would (the whole JSON grammar, an object of objects, whole-number
// ids) without building anything, and finds where each table and each of its
// documents lies. A table can then be read from its own bytes, on several
// threads, while the others stay text until they are needed.
class StoreTextScan {
public:
    struct Document {
        std::string id;          // as written (escapes decoded); a whole number
        std::size_t begin = 0;   // the value's bytes in the text
        std::size_t end = 0;
    };
    struct Table {
        std::string name;
        std::size_t begin = 0;   // the table's object, braces included
        std::size_t end = 0;
        std::vector<Document> documents;
    };

    // The tables in file order; nothing when the text would not parse. Zero
    // bytes or blanks only: no tables.
    static std::optional<std::vector<Table>> scan(std::string_view text);
};

}  // namespace merovan
