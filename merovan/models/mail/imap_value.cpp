/*
 * Turns the text of an IMAP response into a tree of values, reads status lines, and writes values
 * and string arguments as IMAP text. A parse is one forward pass of a Tokenizer: all() collects
 * the top-level values and value() calls itself for what stands inside a list, both moving the
 * same position. The bytes of literals are not in the text; a marker takes the next entry of the
 * literals vector, so both must come from the same response. Malformed values throw, whereas
 * number() and status_of() return nothing for input that does not fit.
 */
#include "merovan/models/mail/imap_value.h"

#include <stdexcept>

#include "merovan/models/mail/imap_error.h"

namespace merovan {

namespace {

// Maps ASCII letters only, whatever the locale, so 8-bit bytes pass through unchanged.
char upper(char c)
{
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

std::string uppered(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = upper(c);
    return out;
}

[[noreturn]] void malformed(const char* what)
{
    throw ImapError(ImapError::Kind::abort, std::string("Malformed server response: ") + what);
}

// Keeps a view of the text and a reference to the literals, so both must outlive it; parse() uses
// it as a temporary within one call.
class Tokenizer {
public:
    Tokenizer(std::string_view text, const std::vector<std::string>& literals) : text_(text), literals_(literals) {}

    std::vector<ImapValue> all()
    {
        std::vector<ImapValue> out;
        while (skip_blanks()) {
            // A list consumes its own closing parenthesis, so one met here was never opened, as in
            // "(A) )".
            if (text_[pos_] == ')')
                malformed("unbalanced parenthesis");
            out.push_back(value(0));
        }
        return out;
    }

private:
    // True means that text_[pos_] may be read; value() relies on its callers having checked this.
    bool skip_blanks()
    {
        while (pos_ < text_.size() && text_[pos_] == ' ')
            ++pos_;
        return pos_ < text_.size();
    }

    ImapValue value(int depth)
    {
        // Bounds the recursion, and so the stack a response can use. Top-level values have depth
        // 0, so a value at depth 64 is still read and one at 65 is refused.
        if (depth > ImapValueParser::MAX_DEPTH)
            malformed("nesting too deep");
        const char c = text_[pos_];
        ImapValue v;
        if (c == '(') {
            v.kind = ImapValue::Kind::list;
            ++pos_;
            for (;;) {
                if (!skip_blanks())
                    malformed("unbalanced parenthesis");
                if (text_[pos_] == ')') {
                    ++pos_;
                    return v;
                }
                v.items.push_back(value(depth + 1));
            }
        }
        if (c == '"') {
            v.kind = ImapValue::Kind::string;
            ++pos_;
            while (pos_ < text_.size() && text_[pos_] != '"') {
                // The character after a backslash is taken as it is, so an escaped quote does not
                // end the string: "a\"b" gives a"b.
                if (text_[pos_] == '\\' && pos_ + 1 < text_.size())
                    ++pos_;
                v.text.push_back(text_[pos_++]);
            }
            if (pos_ >= text_.size())
                malformed("unterminated string");
            ++pos_;
            return v;
        }
        // Accepts {n} and ~{n}. The number is not read here: markers and literals are matched by
        // order alone, the first marker taking literals_[0]. Braces inside a quoted string do not
        // count, since the branch above has already consumed them.
        if (c == '{' || (c == '~' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '{')) {
            const std::size_t close = text_.find('}', pos_);
            if (close == std::string_view::npos)
                malformed("unterminated literal marker");
            if (next_literal_ >= literals_.size())
                malformed("literal marker without its literal");
            v.kind = ImapValue::Kind::string;
            v.text = literals_[next_literal_++];
            pos_ = close + 1;
            return v;
        }
        // An atom; a bracketed section ("BODY[HEADER.FIELDS (A B)]") belongs to it.
        const std::size_t start = pos_;
        // Inside brackets, blanks and parentheses do not end the atom: BODY[HEADER.FIELDS (A B)]
        // stays whole, and the blank after the last bracket ends it.
        int brackets = 0;
        while (pos_ < text_.size()) {
            const char d = text_[pos_];
            if (d == '[')
                ++brackets;
            else if (d == ']' && brackets > 0)
                --brackets;
            else if (brackets == 0 && (d == ' ' || d == '(' || d == ')' || d == '"' || d == '{'))
                break;
            ++pos_;
        }
        // An empty atom would leave pos_ where it was, and all() would never finish.
        if (pos_ == start)
            malformed("unexpected character");
        v.text = std::string(text_.substr(start, pos_ - start));
        // Only the bare word becomes nil, in any case of letters; a quoted "NIL" has already
        // returned as a string.
        if (uppered(v.text) == "NIL") {
            v.kind = ImapValue::Kind::nil;
            v.text.clear();
        }
        return v;
    }

    std::string_view text_;
    const std::vector<std::string>& literals_;
    std::size_t pos_ = 0;
    std::size_t next_literal_ = 0;
};

}  // namespace

bool ImapValue::is_atom(std::string_view wanted) const
{
    if (kind != Kind::atom || text.size() != wanted.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (upper(text[i]) != upper(wanted[i]))
            return false;
    return true;
}

std::optional<unsigned long long> ImapValue::number() const
{
    // Nineteen digits at most give 9999999999999999999, which fits 64 bits, so the sum below
    // cannot overflow. Longer text is refused even when its value would fit.
    if (kind != Kind::atom || text.empty() || text.size() > 19)
        return std::nullopt;
    unsigned long long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + static_cast<unsigned long long>(c - '0');
    }
    return n;
}

std::vector<ImapValue> ImapValueParser::parse(const ImapResponse& response)
{
    return parse(response.text, response.literals);
}

std::vector<ImapValue> ImapValueParser::parse(std::string_view text, const std::vector<std::string>& literals)
{
    return Tokenizer(text, literals).all();
}

std::optional<ImapStatus> ImapValueParser::status_of(const ImapResponse& response)
{
    std::string_view text = response.text;
    // Without a blank, find gives npos and substr takes the whole text, so a bare "OK" is still a
    // status.
    const std::size_t blank = text.find(' ');
    const std::string word = uppered(text.substr(0, blank));
    if (word != "OK" && word != "NO" && word != "BAD" && word != "BYE" && word != "PREAUTH")
        return std::nullopt;
    ImapStatus status;
    status.status = word;
    text = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
    // "OK [UIDVALIDITY 17] Ready" gives the code UIDVALIDITY, the arguments "17" and the text
    // "Ready". If the bracket is never closed, the code stays empty and everything after the
    // status word is kept as text.
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        if (close != std::string_view::npos) {
            std::string_view inner = text.substr(1, close - 1);
            const std::size_t space = inner.find(' ');
            status.code = uppered(inner.substr(0, space));
            if (space != std::string_view::npos)
                status.code_arguments = std::string(inner.substr(space + 1));
            text = text.substr(close + 1);
            if (text.starts_with(' '))
                text.remove_prefix(1);
        }
    }
    status.text = std::string(text);
    return status;
}

// Ask this before quoted(), which refuses line breaks and NUL but lets 8-bit bytes through. The
// cast to unsigned matters: where char is signed, such bytes are negative and would not compare as
// 0x80 or above.
bool ImapValueParser::quotable(std::string_view text)
{
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b == '\r' || b == '\n' || b == 0 || b >= 0x80)
            return false;
    }
    return true;
}

std::string ImapValueParser::quoted(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (char c : text) {
        if (c == '\r' || c == '\n' || c == '\0')
            throw std::invalid_argument("An IMAP string cannot hold a line break");
        if (c == '"' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// A string value may come from a literal and hold line breaks; they are written as they are, where
// quoted() would throw.
std::string ImapValueParser::to_text(const ImapValue& value)
{
    switch (value.kind) {
        case ImapValue::Kind::atom:
            return value.text;
        case ImapValue::Kind::nil:
            return "NIL";
        case ImapValue::Kind::string: {
            std::string out;
            out.push_back('"');
            for (char c : value.text) {
                if (c == '"' || c == '\\')
                    out.push_back('\\');
                out.push_back(c);
            }
            out.push_back('"');
            return out;
        }
        case ImapValue::Kind::list: {
            std::string out = "(";
            for (std::size_t i = 0; i < value.items.size(); ++i) {
                if (i)
                    out.push_back(' ');
                out += to_text(value.items[i]);
            }
            out.push_back(')');
            return out;
        }
    }
    return {};
}

}  // namespace merovan
