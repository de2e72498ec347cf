#include <gtest/gtest.h>

#include "merovan/utils/base/json_utils.h"

using namespace merovan;

namespace {

// The escaping rules one character at a time.
std::string reference(std::string_view s, bool ascii)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        char buf[8];
        if (c == '"')
            out += "\\\"";
        else if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c < 0x20 || (ascii && c == 0x7f)) {
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else if (ascii && c >= 0x80) {  // two-byte sequences only in this table
            const unsigned cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[++i]) & 0x3Fu);
            std::snprintf(buf, sizeof buf, "\\u%04x", cp);
            out += buf;
        } else
            out += static_cast<char>(c);
    }
    return out + "\"";
}

}  // namespace

// Long texts are scanned a word at a time; a character that needs an
// escape is found at every position of a word.
TEST(JsonStringEscape, EveryPositionOfLongTextsInBothForms)
{
    const std::string base = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xt+/=";
    const std::vector<std::string> specials = {"\"", "\\", "\n", "\x01", "\x1f", "\x7f", "é", " ", "~"};
    for (bool ascii : {true, false})
        for (const std::string& special : specials)
            for (std::size_t at = 0; at <= base.size(); ++at) {
                std::string text = base;
                text.insert(at, special);
                std::string out;
                JsonUtils::append_string(out, text, ascii);
                ASSERT_EQ(out, reference(text, ascii)) << "at " << at << " ascii " << ascii;
            }
}
