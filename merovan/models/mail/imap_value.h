#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "merovan/models/mail/imap_response_reader.h"

namespace merovan {

// One value of an IMAP response: an atom (numbers, flags, BODY[...] items),
// a string (quoted, unescaped, or a literal's bytes), NIL or a parenthesised list.
struct ImapValue {
    enum class Kind { atom, string, nil, list };
    Kind kind = Kind::atom;
    std::string text;
    std::vector<ImapValue> items;

    bool is_atom(std::string_view upper) const;  // case-insensitive
    // A number atom, or nothing.
    std::optional<unsigned long long> number() const;
};

// A status response: "OK", "NO", "BAD", "BYE" or "PREAUTH", its response
// code (the bracketed word, upper case) with its arguments, and the text.
struct ImapStatus {
    std::string status;
    std::string code;
    std::string code_arguments;
    std::string text;
};

class ImapValueParser {
public:
    static constexpr int MAX_DEPTH = 64;

    // The values of a response's text, literals taken from the response in
    // order. Refuses (ImapError, abort) nesting beyond MAX_DEPTH, unbalanced
    // parentheses and a literal marker without its literal.
    static std::vector<ImapValue> parse(const ImapResponse& response);
    static std::vector<ImapValue> parse(std::string_view text, const std::vector<std::string>& literals);

    // The status of a tagged response, or of an untagged one whose first word
    // is a status; nothing otherwise.
    static std::optional<ImapStatus> status_of(const ImapResponse& response);

    // A value as it would be sent: atoms as they are, strings quoted and
    // escaped, NIL, lists in parentheses.
    static std::string to_text(const ImapValue& value);
    // A string argument: quoted with \ and " escaped. Throws
    // std::invalid_argument for CR, LF or NUL, which no quoted string may hold.
    static std::string quoted(std::string_view text);
    // Whether the text can travel as a quoted string (7-bit, no CR, LF or NUL).
    static bool quotable(std::string_view text);
};

}  // namespace merovan
