#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace merovan {

// Small text primitives shared by the JSON reader and writer, the DTE decoder,
// the encryption service, the hex forms of encrypted values and URL decoding.
// Header-only, so that the HTTP library can use them too.
class Utf8Utils {
public:
    static constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

    // The text with A-Z lowered and every other byte as it is.
    static std::string ascii_lowered(std::string_view text)
    {
        std::string out(text);
        for (char& c : out)
            c = ascii_lower(c);
        return out;
    }

    static constexpr char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

    // The text with a-z raised and every other byte as it is.
    static std::string ascii_uppered(std::string_view text)
    {
        std::string out(text);
        for (char& c : out)
            c = ascii_upper(c);
        return out;
    }

    // Blank, tab, line feed, vertical tab, form feed or carriage return.
    static constexpr bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

    // The text without the ASCII white space at either end.
    static constexpr std::string_view ascii_trimmed(std::string_view text)
    {
        while (!text.empty() && is_ascii_space(text.front()))
            text.remove_prefix(1);
        while (!text.empty() && is_ascii_space(text.back()))
            text.remove_suffix(1);
        return text;
    }

    // Whether the text is one or more of the digits 0-9 and nothing else.
    static constexpr bool all_ascii_digits(std::string_view text)
    {
        if (text.empty())
            return false;
        for (const char c : text)
            if (c < '0' || c > '9')
                return false;
        return true;
    }

    // The number of code points of UTF-8 text (the bytes that begin one).
    static constexpr std::size_t code_points(std::string_view text)
    {
        std::size_t count = 0;
        for (const char c : text)
            if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
                ++count;
        return count;
    }

    // The length of the well-formed UTF-8 sequence that starts at p (a byte
    // of 0x80 or more, `left` bytes available), or 0 when it is malformed:
    // no overlong forms, no surrogates, nothing above U+10FFFF.
    static std::size_t sequence_length(const unsigned char* p, std::size_t left)
    {
        const unsigned char b0 = p[0];
        auto cont = [&](std::size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
            return k < left && p[k] >= lo && p[k] <= hi;
        };
        if (b0 >= 0xC2 && b0 <= 0xDF)
            return cont(1) ? 2 : 0;
        if (b0 == 0xE0)
            return cont(1, 0xA0) && cont(2) ? 3 : 0;
        if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF)
            return cont(1) && cont(2) ? 3 : 0;
        if (b0 == 0xED)
            return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
        if (b0 == 0xF0)
            return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
        if (b0 >= 0xF1 && b0 <= 0xF3)
            return cont(1) && cont(2) && cont(3) ? 4 : 0;
        if (b0 == 0xF4)
            return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
        return 0;
    }

    // Whether the whole text is well-formed UTF-8 (see sequence_length).
    static bool is_valid(std::string_view s)
    {
        const auto* p = reinterpret_cast<const unsigned char*>(s.data());
        const auto* end = p + s.size();
        while (p < end) {
            // ASCII runs eight bytes at a time.
            while (end - p >= 8) {
                std::uint64_t word;
                std::memcpy(&word, p, 8);
                if (word & 0x8080808080808080ULL)
                    break;
                p += 8;
            }
            if (p >= end)
                break;
            if (*p < 0x80) {
                ++p;
                continue;
            }
            const std::size_t len = sequence_length(p, static_cast<std::size_t>(end - p));
            if (len == 0)
                return false;
            p += len;
        }
        return true;
    }

    // Appends the UTF-8 form of a code point (the caller passes valid ones).
    static void append(std::string& out, char32_t cp)
    {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    // Appends the lower-case hexadecimal form of the bytes, two digits each.
    static void append_hex(std::string& out, std::string_view bytes)
    {
        static constexpr char kDigits[] = "0123456789abcdef";
        out.reserve(out.size() + bytes.size() * 2);
        for (const char c : bytes) {
            const auto b = static_cast<unsigned char>(c);
            out.push_back(kDigits[b >> 4]);
            out.push_back(kDigits[b & 0x0f]);
        }
    }

    // The text with every control character written as an escape, so that
    // outside text cannot break a log or console line or steer a terminal:
    // \n, \r, \t, other C0 controls and DEL as \xNN, C1 controls and the
    // Unicode line and paragraph separators as \uNNNN. Everything else
    // (malformed UTF-8 included) is kept as it is.
    static std::string escaped_controls(std::string_view text)
    {
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string out;
        out.reserve(text.size());
        const auto* p = reinterpret_cast<const unsigned char*>(text.data());
        const std::size_t n = text.size();
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned char b = p[i];
            if (b == '\n') {
                out += "\\n";
            } else if (b == '\r') {
                out += "\\r";
            } else if (b == '\t') {
                out += "\\t";
            } else if (b < 0x20 || b == 0x7F) {
                out += "\\x";
                out.push_back(kDigits[b >> 4]);
                out.push_back(kDigits[b & 0x0f]);
            } else if (b == 0xC2 && i + 1 < n && p[i + 1] >= 0x80 && p[i + 1] <= 0x9F) {
                out += "\\u00";
                out.push_back(kDigits[p[i + 1] >> 4]);
                out.push_back(kDigits[p[i + 1] & 0x0f]);
                ++i;
            } else if (b == 0xE2 && i + 2 < n && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9)) {
                out += p[i + 2] == 0xA8 ? "\\u2028" : "\\u2029";
                i += 2;
            } else {
                out.push_back(static_cast<char>(b));
            }
        }
        return out;
    }

    // The value of a hexadecimal digit of either case, or -1.
    static constexpr int hex_digit_value(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }
};

}  // namespace merovan
