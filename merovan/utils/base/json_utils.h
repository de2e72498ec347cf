#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "merovan/utils/base/big_int.h"
#include "merovan/utils/base/json_object_map.h"

namespace merovan {

using Json = nlohmann::basic_json<JsonObjectMap>;

// The one JSON module of the program: parsing that keeps whole numbers beyond
// 64 bits exact, and every written form the program needs.
struct JsonParseLimits {
    std::size_t max_bytes = 0;  // 0: no limit
    int max_depth = 512;        // nesting of objects and arrays
};

class JsonUtils {
public:
    // Parses text. Whole numbers that do not fit 64 bits come back as big-int
    // values (see make_big_int). On failure gives nothing and, when asked,
    // the reason in *error. Duplicate member names keep the last value.
    static std::optional<Json> parse(std::string_view text, std::string* error = nullptr);
    static std::optional<Json> parse(std::string_view text, std::string* error, const JsonParseLimits& limits);

    enum class Form {
        Store,         // one line, ", " and ": ", ASCII with lower-case \u escapes
        CompactAscii,  // "," and ":", ASCII with lower-case \u escapes (encryption plaintext)
        Compact,       // "," and ":", UTF-8 kept
        Canonical,     // like Compact with every object's members sorted by code point
        Spaced,        // one line, ", " and ": ", UTF-8 kept (DTE files of the download folder)
    };
    static std::string dump(const Json& value, Form form);
    static void dump_to(std::string& out, const Json& value, Form form);
    // As dump_to, and the first thing met (in the order of the text) that the
    // text cannot hold as it is: "text that is not UTF-8", "a member name
    // that is not UTF-8", "a number that is not finite", "a byte string" or
    // "a discarded value"; nothing when the text is the value.
    static std::optional<std::string> dump_to_checked(std::string& out, const Json& value, Form form);

    // Indented with `indent` blanks per level, ", " / ": " separators, UTF-8 kept
    // (exports and human-readable files).
    static std::string dump_indented(const Json& value, int indent = 4);

    // Escapes one text as a JSON string (with its quotes).
    static void append_string(std::string& out, std::string_view text, bool ascii);

    // Shortest text of a binary double that reads back the same; a whole
    // value keeps ".0" (100.0 stays 100.0). Non-finite values give "null".
    static void append_double(std::string& out, double value);

    // Big integers: a JSON value that writes as the bare digits.
    static Json make_big_int(const BigInt& value);
    // An ordinary integer when the value fits 64 bits, else a big-int value.
    static Json from_big_int(const BigInt& value);
    static bool is_big_int(const Json& value);
    // Whole numbers of every form (int, unsigned, big-int, integral double) and
    // texts of decimal digits; nothing for anything else.
    static std::optional<BigInt> to_big_int(const Json& value);

    // Whether a value counts as set: false for null, false, 0, "" and empty
    // lists and objects (as the documents' own producers test members).
    static bool is_truthy(const Json& value);

    // Member lookup that tolerates non-objects: the member, or nullptr.
    static const Json* find(const Json& object, std::string_view key);
    static Json* find(Json& object, std::string_view key);
    // A text member, or the fallback when missing or not text.
    static std::string get_string(const Json& object, std::string_view key, std::string_view fallback = {});
    // A text member, or nothing when missing or not text.
    static std::optional<std::string> find_string(const Json& object, std::string_view key);
    // A member as text: a text as it is, any other value in its compact
    // form; nothing when the member is missing or null.
    static std::optional<std::string> member_text(const Json& object, std::string_view key);
    // Whether the member is a text that is not empty.
    static bool has_text(const Json& object, std::string_view key);
};

}  // namespace merovan
