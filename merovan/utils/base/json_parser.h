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
};

}  // namespace merovan
