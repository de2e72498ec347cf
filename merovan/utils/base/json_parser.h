#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "merovan/utils/base/json_utils.h"

namespace merovan {

// The reading engine behind JsonUtils::parse: a single-pass recursive
// descent over the text that builds the document directly (no token copies,
// members moved into place once, objects sized exactly). Same rules as the
// JSON grammar (RFC 8259): strict literals and numbers, strings of valid
// UTF-8 with checked escapes, one value with optional blanks around it, a
// leading UTF-8 byte-order mark skipped. Whole numbers beyond 64 bits become
// big-int values; a duplicate member name keeps its first place and the
// last value.
class JsonParser {
public:
    static std::optional<Json> parse(std::string_view text, std::string* error, int max_depth);
};

}  // namespace merovan
