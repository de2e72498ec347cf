/*
 * Encodes and decodes Base64 through two tables built at compile time: one gives the two
 * characters of a 12-bit value, the other the 6-bit value of a character. Encoding runs six bytes
 * a round, then three, then pads the rest. Decoding sizes its output from the padding, checks
 * characters in groups of four, and treats a padded last group separately. decode_canonical_to
 * runs decode_to first and then looks only at the last digit's spare bits.
 */
#include "merovan/utils/base/base64_utils.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace merovan {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Characters outside the alphabet, "=" among them, map to -1. The negative sign lets decoding
// check a whole group with one OR.
constexpr std::array<std::int8_t, 256> make_reverse()
{
    std::array<std::int8_t, 256> t{};
    for (auto& v : t)
        v = -1;
    for (int i = 0; i < 64; ++i)
        t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return t;
}
constexpr auto kReverse = make_reverse();

// The two characters of every 12-bit value, as they lie in memory: an
// enciphered record is encoded two characters per look-up and store.
struct PairTable {
    std::uint16_t pairs[4096];
    constexpr PairTable() : pairs{}
    {
        for (int v = 0; v < 4096; ++v) {
            // The upper six bits choose the first character and the lower six the second: 1 gives
            // digits 0 and 1, so "AB".
            const auto first = static_cast<std::uint16_t>(static_cast<unsigned char>(kAlphabet[v >> 6]));
            const auto second = static_cast<std::uint16_t>(static_cast<unsigned char>(kAlphabet[v & 63]));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
            pairs[v] = static_cast<std::uint16_t>(first << 8 | second);
#else
            // A little-endian machine stores the low byte first, so the first character goes into
            // the low half.
            pairs[v] = static_cast<std::uint16_t>(second << 8 | first);
#endif
        }
    }
};
constexpr PairTable kPairs;

// The first six of the eight bytes at p as a big-endian number.
inline std::uint64_t big_endian_48(const unsigned char* p)
{
#if defined(__GNUC__)
    std::uint64_t w;
    // All eight bytes must be readable although two are dropped afterwards, which is why the
    // caller loops only while i + 8 <= n. memcpy allows any alignment.
    std::memcpy(&w, p, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    w = __builtin_bswap64(w);
#endif
    return w >> 16;
#else
    return (std::uint64_t{p[0]} << 40) | (std::uint64_t{p[1]} << 32) | (std::uint64_t{p[2]} << 24) |
           (std::uint64_t{p[3]} << 16) | (std::uint64_t{p[4]} << 8) | p[5];
#endif
}

inline void put_pair(char* o, std::uint32_t v)
{
    std::memcpy(o, &kPairs.pairs[v], 2);
}

}  // namespace

std::string Base64Utils::encode(std::string_view bytes)
{
    std::string out;
    encode_append(out, bytes);
    return out;
}

// `bytes` must not point into `out`, because the resize may move its storage.
void Base64Utils::encode_append(std::string& out, std::string_view bytes)
{
    const std::size_t n = bytes.size();
    const std::size_t start = out.size();
    // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.resize(start + (n + 2) / 3 * 4);
    char* o = out.data() + start;
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0;
    // Six bytes (eight characters) a round, read as one word where eight can be read.
    for (; i + 8 <= n; i += 6) {
        const std::uint64_t v = big_endian_48(in + i);
        put_pair(o, static_cast<std::uint32_t>(v >> 36));
        put_pair(o + 2, static_cast<std::uint32_t>((v >> 24) & 0xfff));
        put_pair(o + 4, static_cast<std::uint32_t>((v >> 12) & 0xfff));
        put_pair(o + 6, static_cast<std::uint32_t>(v & 0xfff));
        o += 8;
    }
    // At most seven bytes are left here: up to two groups of three, then up to two single bytes
    // for the padded end.
    for (; i + 3 <= n; i += 3) {
        const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
        put_pair(o, v >> 12);
        put_pair(o + 2, v & 0xfff);
        o += 4;
    }
    // A lone byte 0x01 becomes digits 0 and 16, then two pads: "AQ==".
    if (i < n) {
        std::uint32_t v = std::uint32_t{in[i]} << 16;
        if (i + 1 < n)
            v |= std::uint32_t{in[i + 1]} << 8;
        *o++ = kAlphabet[(v >> 18) & 63];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
        *o++ = '=';
    }
}

// `text` must not be a view of `out`, which is cleared before the text is read. Empty text
// succeeds with an empty result.
bool Base64Utils::decode_to(std::string& out, std::string_view text)
{
    out.clear();
    const std::size_t n = text.size();
    if (n % 4 != 0)
        return false;
    if (n == 0)
        return true;
    std::size_t pad = 0;
    if (text[n - 1] == '=')
        pad = text[n - 2] == '=' ? 2 : 1;
    // Each pad character stands for one missing byte: "AQ==" gives 3 - 2 = 1.
    out.resize(n / 4 * 3 - pad);
    char* o = out.data();
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t full = pad ? n - 4 : n;
    for (std::size_t i = 0; i < full; i += 4) {
        const int a = kReverse[in[i]], b = kReverse[in[i + 1]], c = kReverse[in[i + 2]], d = kReverse[in[i + 3]];
        // One negative table entry makes the OR negative, so a single test covers all four
        // characters. A "=" before the last group fails here too.
        if ((a | b | c | d) < 0) {
            out.clear();
            return false;
        }
        const std::uint32_t v =
            (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6) | std::uint32_t(d);
        *o++ = static_cast<char>(v >> 16);
        *o++ = static_cast<char>((v >> 8) & 0xff);
        *o++ = static_cast<char>(v & 0xff);
    }
    if (pad) {
        const std::size_t i = n - 4;
        // The first two characters must be real digits even in a padded group, so "A===" is
        // refused.
        const int a = kReverse[in[i]], b = kReverse[in[i + 1]];
        const int c = pad == 2 ? 0 : kReverse[in[i + 2]];
        if ((a | b | c) < 0) {
            out.clear();
            return false;
        }
        const std::uint32_t v = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6);
        *o++ = static_cast<char>(v >> 16);
        if (pad == 1)
            *o++ = static_cast<char>((v >> 8) & 0xff);
    }
    return true;
}

// "AQ==" and "AR==" both decode to the byte 0x01, but the last digit of the second is 17, whose
// low four bits are not zero, so only the first is accepted.
bool Base64Utils::decode_canonical_to(std::string& out, std::string_view text)
{
    if (!decode_to(out, text))
        return false;
    const std::size_t n = text.size();
    if (n == 0 || text[n - 1] != '=')
        return true;
    const bool two = text[n - 2] == '=';
    // With two pads, 12 bits carry one byte and four are spare; with one pad, 18 bits carry two
    // bytes and two are spare. decode_to has accepted the digit, so the table value is not
    // negative.
    const int last = kReverse[static_cast<unsigned char>(text[n - (two ? 3 : 2)])];
    if ((last & (two ? 0x0F : 0x03)) == 0)
        return true;
    out.clear();
    return false;
}

}  // namespace merovan
