#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "merovan/utils/base/json_utils.h"
#include "merovan/utils/base/utf8_utils.h"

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

    // The end of the plain run of string bytes that starts at p: the first
    // '"', '\\', control or non-ASCII byte, or end. Many bytes at a time,
    // since a store file is mostly long plain strings.
    static const char* plain_run_end(const char* p, const char* end)
    {
#if defined(__SSE2__)
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i slash = _mm_set1_epi8('\\');
        const __m128i space = _mm_set1_epi8(0x20);
        while (end - p >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            // Signed: bytes of 0x80 and above count as below 0x20 too.
            const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, slash)),
                                              _mm_cmplt_epi8(v, space));
            if (const int mask = _mm_movemask_epi8(stop))
                return p + __builtin_ctz(static_cast<unsigned>(mask));
            p += 16;
        }
#else
        constexpr std::uint64_t ones = 0x0101010101010101ull;
        constexpr std::uint64_t highs = 0x8080808080808080ull;
        while (end - p >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            const std::uint64_t quote = w ^ (ones * '"');
            const std::uint64_t slash = w ^ (ones * '\\');
            // A high bit for each byte that is zero (after the xor), below
            // 0x20, or 0x80 and above; never none when one such byte is there.
            const std::uint64_t stop = ((quote - ones) & ~quote) | ((slash - ones) & ~slash) |
                                       ((w - ones * 0x20) & ~w) | w;
            if (stop & highs)
                break;
            p += 8;
        }
#endif
        while (p != end && !is_string_stop(static_cast<unsigned char>(*p)))
            ++p;
        return p;
    }
    static constexpr bool is_string_stop(unsigned char c) { return c == '"' || c == '\\' || c < 0x20 || c >= 0x80; }

    // Reads the rest of a string whose opening quote is just before p, by
    // the rules above, and returns the place after its closing quote. With
    // Build, its text is appended to *out; without, it is only checked (out
    // unused). A broken rule calls fail(at, what) with the place and the
    // reason; fail must not return (it throws).
    template <bool Build, typename Fail>
    static const char* read_string(const char* p, const char* end, std::string* out, Fail&& fail)
    {
        const char* run = p;
        for (;;) {
            p = plain_run_end(p, end);
            if (p == end)
                fail(p, "unexpected end of input in a string");
            const auto c = static_cast<unsigned char>(*p);
            if (c == '"') {
                if constexpr (Build)
                    out->append(run, static_cast<std::size_t>(p - run));
                return p + 1;
            }
            if (c >= 0x80) {
                const std::size_t len = Utf8Utils::sequence_length(reinterpret_cast<const unsigned char*>(p),
                                                                   static_cast<std::size_t>(end - p));
                if (len == 0)
                    fail(p, "invalid UTF-8 in a string");
                p += len;
                continue;
            }
            if (c < 0x20)
                fail(p, "control character in a string");
            // A backslash.
            if constexpr (Build)
                out->append(run, static_cast<std::size_t>(p - run));
            ++p;
            if (p == end)
                fail(p, "unexpected end of input in a string");
            char plain = 0;
            switch (*p++) {
                case '"':
                    plain = '"';
                    break;
                case '\\':
                    plain = '\\';
                    break;
                case '/':
                    plain = '/';
                    break;
                case 'b':
                    plain = '\b';
                    break;
                case 'f':
                    plain = '\f';
                    break;
                case 'n':
                    plain = '\n';
                    break;
                case 'r':
                    plain = '\r';
                    break;
                case 't':
                    plain = '\t';
                    break;
                case 'u': {
                    unsigned cp = hex4(p, end, fail);
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (end - p < 6 || p[0] != '\\' || p[1] != 'u')
                            fail(p, "a high surrogate must be followed by a low one");
                        p += 2;
                        const unsigned low = hex4(p, end, fail);
                        if (low < 0xDC00 || low > 0xDFFF)
                            fail(p, "a high surrogate must be followed by a low one");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        fail(p, "a low surrogate without a high one");
                    }
                    if constexpr (Build)
                        Utf8Utils::append(*out, cp);
                    break;
                }
                default:
                    fail(p - 1, "invalid escape in a string");
            }
            if constexpr (Build) {
                if (plain)
                    out->push_back(plain);
            }
            run = p;
        }
    }

    // The extent of a number at p by the JSON grammar (sign, whole part
    // without leading zeros, fraction, exponent), and what kind it is; its
    // value is the caller's. A broken rule calls fail(at, "invalid number").
    struct NumberText {
        const char* end;
        bool negative;
        bool integral;  // no fraction and no exponent
    };
    template <typename Fail>
    static NumberText read_number(const char* p, const char* end, Fail&& fail)
    {
        auto digit = [&] { return p != end && *p >= '0' && *p <= '9'; };
        auto digits = [&] {
            if (!digit())
                fail(p, "invalid number");
            while (digit())
                ++p;
        };
        NumberText n{p, false, true};
        if (p != end && *p == '-') {
            n.negative = true;
            ++p;
        }
        if (digit() && *p == '0')
            ++p;
        else
            digits();
        if (p != end && *p == '.') {
            n.integral = false;
            ++p;
            digits();
        }
        if (p != end && (*p == 'e' || *p == 'E')) {
            n.integral = false;
            ++p;
            if (p != end && (*p == '+' || *p == '-'))
                ++p;
            digits();
        }
        n.end = p;
        return n;
    }

private:
    // The four hex digits of a \u escape at p, which moves past them.
    template <typename Fail>
    static unsigned hex4(const char*& p, const char* end, Fail& fail)
    {
        if (end - p < 4)
            fail(p, "invalid \\u escape");
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            const int d = Utf8Utils::hex_digit_value(p[i]);
            if (d < 0)
                fail(p, "invalid \\u escape");
            v = (v << 4) | static_cast<unsigned>(d);
        }
        p += 4;
        return v;
    }
};

}  // namespace merovan
