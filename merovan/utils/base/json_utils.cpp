#include "merovan/utils/base/json_utils.h"

#include "merovan/utils/base/json_parser.h"
#include "merovan/utils/base/utf8_utils.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace merovan {

namespace {

// Subtype that marks a binary value as the decimal digits of a big integer.
constexpr std::uint64_t kBigIntSubtype = 0xB1;

// 0: written as is; 1: needs an escape or (in ASCII forms) a \u form.
struct EscapeTables {
    std::array<unsigned char, 256> ascii{};
    std::array<unsigned char, 256> utf8{};
    EscapeTables()
    {
        for (int c = 0; c < 256; ++c) {
            const bool control = c < 0x20;
            const bool special = c == '"' || c == '\\';
            utf8[c] = (control || special) ? 1 : 0;
            ascii[c] = (control || special || c >= 0x7f) ? 1 : 0;
        }
    }
};
const EscapeTables kEscape;

constexpr char kHex[] = "0123456789abcdef";

// Whether any of the eight bytes at p is a control character, a quote, a
// backslash or (in ASCII forms) DEL or a byte beyond ASCII.
inline bool word_needs_escape(const char* p, bool ascii)
{
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    auto has_zero = [&](std::uint64_t v) { return ((v - ones) & ~v & highs) != 0; };
    const bool control = ((w - ones * 0x20) & ~w & highs) != 0;
    const bool special = has_zero(w ^ (ones * '"')) || has_zero(w ^ (ones * '\\'));
    if (!ascii)
        return control || special;
    return control || special || (w & highs) != 0 || has_zero(w ^ (ones * 0x7f));
}

// The end of the run of bytes from p on that are written as they are: the
// first byte that needs an escape, or end. Sixteen bytes at a time where the
// processor has the instructions: the Base64 texts of envelopes and the
// signatures inside DTEs make most of what is written.
inline const char* plain_run_end(const char* p, const char* end, bool ascii)
{
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i last_control = _mm_set1_epi8(0x1f);
    const __m128i del = _mm_set1_epi8(0x7f);
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Unsigned: v <= 0x1f where min(v, 0x1f) == v, v >= 0x7f where max(v, 0x7f) == v.
        __m128i stop = _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash));
        stop = _mm_or_si128(stop, _mm_cmpeq_epi8(_mm_min_epu8(v, last_control), v));
        if (ascii)
            stop = _mm_or_si128(stop, _mm_cmpeq_epi8(_mm_max_epu8(v, del), v));
        if (const int mask = _mm_movemask_epi8(stop))
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#elif defined(__ARM_NEON)
    const uint8x16_t quote = vdupq_n_u8('"');
    const uint8x16_t backslash = vdupq_n_u8('\\');
    const uint8x16_t space = vdupq_n_u8(0x20);
    const uint8x16_t del = vdupq_n_u8(0x7f);
    while (end - p >= 16) {
        const uint8x16_t v = vld1q_u8(reinterpret_cast<const std::uint8_t*>(p));
        uint8x16_t stop = vorrq_u8(vceqq_u8(v, quote), vceqq_u8(v, backslash));
        stop = vorrq_u8(stop, vcltq_u8(v, space));
        if (ascii)
            stop = vorrq_u8(stop, vcgeq_u8(v, del));
        if (vmaxvq_u8(stop) != 0)
            break;  // the bytes of this block are looked at one by one below
        p += 16;
    }
#endif
    while (end - p >= 8 && !word_needs_escape(p, ascii))
        p += 8;
    const auto& table = ascii ? kEscape.ascii : kEscape.utf8;
    while (p < end && !table[static_cast<unsigned char>(*p)])
        ++p;
    return p;
}

// The writer's output: characters gather in a buffer of its own, without a
// check per character, and go into `text` a few kilobytes at a time; long
// runs (the Base64 of an envelope) go straight in. The rest is appended when
// the output ends.
class Output {
public:
    explicit Output(std::string& text) : text_(text) {}
    ~Output() { flush(); }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // Room for n (at most kRoom) more characters; wrote(k) counts those stored.
    char* room(std::size_t n)
    {
        if (kSize - used_ < n)
            flush();
        return buffer_ + used_;
    }
    void wrote(std::size_t n) { used_ += n; }
    void put(char c)
    {
        if (used_ == kSize)
            flush();
        buffer_[used_++] = c;
    }
    void put(std::string_view s)
    {
        if (s.size() > kSize - used_) {
            flush();
            if (s.size() > kSize / 2) {
                text_.append(s);
                return;
            }
        }
        std::memcpy(buffer_ + used_, s.data(), s.size());
        used_ += s.size();
    }
    void put(std::size_t count, char c)
    {
        while (count > 0) {
            const std::size_t take = std::min(count, kSize - used_);
            std::memset(buffer_ + used_, c, take);
            used_ += take;
            count -= take;
            if (count > 0)
                flush();
        }
    }
    static constexpr std::size_t kRoom = 64;

private:
    void flush()
    {
        text_.append(buffer_, used_);
        used_ = 0;
    }
    static constexpr std::size_t kSize = 4096;
    std::string& text_;
    std::size_t used_ = 0;
    char buffer_[kSize];
};

void put_u_escape(Output& out, unsigned cp)
{
    char* o = out.room(6);
    o[0] = '\\';
    o[1] = 'u';
    o[2] = kHex[(cp >> 12) & 0xf];
    o[3] = kHex[(cp >> 8) & 0xf];
    o[4] = kHex[(cp >> 4) & 0xf];
    o[5] = kHex[cp & 0xf];
    out.wrote(6);
}

// Decodes one UTF-8 sequence at s[i]; on malformed input gives U+FFFD and
// advances one byte, and says so in `malformed`.
unsigned decode_utf8(std::string_view s, std::size_t& i, bool& malformed)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
    const std::size_t len = Utf8Utils::sequence_length(p, s.size() - i);
    if (len == 0) {
        i += 1;
        malformed = true;
        return 0xFFFD;
    }
    unsigned cp = p[0] & (0x7Fu >> len);
    for (std::size_t k = 1; k < len; ++k)
        cp = (cp << 6) | (p[k] & 0x3Fu);
    i += len;
    return cp;
}

// One text as a JSON string; whether it held a byte that is not UTF-8 (in
// ASCII forms, which decode every byte beyond ASCII).
bool put_string(Output& out, std::string_view s, bool ascii)
{
    bool malformed = false;
    const std::size_t n = s.size();
    const char* const begin = s.data();
    out.put('"');
    std::size_t i = 0;
    while (i < n) {
        const std::size_t run = static_cast<std::size_t>(plain_run_end(begin + i, begin + n, ascii) - begin);
        if (run > i) {
            out.put(s.substr(i, run - i));
            i = run;
            if (i >= n)
                break;
        }
        const auto c = static_cast<unsigned char>(s[i]);
        const char* pair = nullptr;
        switch (c) {
            case '"':
                pair = "\\\"";
                break;
            case '\\':
                pair = "\\\\";
                break;
            case '\n':
                pair = "\\n";
                break;
            case '\r':
                pair = "\\r";
                break;
            case '\t':
                pair = "\\t";
                break;
            case '\b':
                pair = "\\b";
                break;
            case '\f':
                pair = "\\f";
                break;
            default:
                break;
        }
        if (pair) {
            out.put(std::string_view(pair, 2));
            ++i;
            continue;
        }
        if (c < 0x80) {
            put_u_escape(out, c);
            ++i;
            continue;
        }
        const std::size_t at = i;
        const unsigned cp = decode_utf8(s, i, malformed);
        if (!ascii) {
            out.put(s.substr(at, i - at));
        } else if (cp >= 0x10000) {
            const unsigned v = cp - 0x10000;
            put_u_escape(out, 0xD800 + (v >> 10));
            put_u_escape(out, 0xDC00 + (v & 0x3FF));
        } else {
            put_u_escape(out, cp);
        }
    }
    out.put('"');
    return malformed;
}

// Shortest round-trip digits, laid out as Python's repr does: fixed notation
// for decimal exponents from -4 to 15, scientific otherwise.
void put_double(Output& out, double value)
{
    if (!std::isfinite(value)) {
        out.put("null");
        return;
    }
    char sci[32];
    auto r = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
    std::string_view text(sci, static_cast<std::size_t>(r.ptr - sci));
    bool negative = false;
    if (text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    const auto epos = text.find('e');
    char digit_buf[32];
    std::size_t nd = 0;
    digit_buf[nd++] = text[0];
    if (epos > 1)
        for (std::size_t k = 2; k < epos; ++k)  // skip the point
            digit_buf[nd++] = text[k];
    const std::string_view digits(digit_buf, nd);
    int exponent = 0;
    std::from_chars(text.data() + epos + 1, text.data() + text.size(), exponent);
    if (text[epos + 1] == '+')
        std::from_chars(text.data() + epos + 2, text.data() + text.size(), exponent);
    const int decpt = exponent + 1;  // position of the decimal point after the first digit
    if (negative)
        out.put('-');
    const int ndigits = static_cast<int>(nd);
    if (decpt > -4 && decpt <= 16) {
        if (decpt <= 0) {
            out.put("0.");
            out.put(static_cast<std::size_t>(-decpt), '0');
            out.put(digits);
        } else if (decpt >= ndigits) {
            out.put(digits);
            out.put(static_cast<std::size_t>(decpt - ndigits), '0');
            out.put(".0");
        } else {
            out.put(digits.substr(0, static_cast<std::size_t>(decpt)));
            out.put('.');
            out.put(digits.substr(static_cast<std::size_t>(decpt)));
        }
        return;
    }
    out.put(digits[0]);
    if (ndigits > 1) {
        out.put('.');
        out.put(digits.substr(1));
    }
    out.put('e');
    out.put(exponent < 0 ? '-' : '+');
    const int ae = exponent < 0 ? -exponent : exponent;
    if (ae < 10)
        out.put('0');
    char exp_buf[8];
    const auto e = std::to_chars(exp_buf, exp_buf + sizeof exp_buf, ae);
    out.put(std::string_view(exp_buf, static_cast<std::size_t>(e.ptr - exp_buf)));
}

struct Writer {
    Output& out;
    JsonUtils::Form form;
    int indent;  // > 0: indented form
    // The first thing met that the text cannot hold as it is, when asked to look.
    std::optional<std::string>* problem = nullptr;

    bool ascii() const { return form == JsonUtils::Form::Store || form == JsonUtils::Form::CompactAscii; }
    bool spaced() const { return form == JsonUtils::Form::Store || form == JsonUtils::Form::Spaced || indent > 0; }
    std::string_view separator() const { return indent > 0 ? "," : (spaced() ? ", " : ","); }

    void note(const char* what)
    {
        if (problem && !*problem)
            *problem = what;
    }

    void newline(int depth)
    {
        out.put('\n');
        out.put(static_cast<std::size_t>(depth * indent), ' ');
    }

    void text(std::string_view s, bool as_ascii, const char* not_utf8)
    {
        const bool malformed = put_string(out, s, as_ascii);
        if (problem && !*problem && (malformed || (!as_ascii && !Utf8Utils::is_valid(s))))
            *problem = not_utf8;
    }

    void write(const Json& v, int depth)
    {
        switch (v.type()) {
            case Json::value_t::null:
                out.put("null");
                break;
            case Json::value_t::discarded:
                note("a discarded value");
                out.put("null");
                break;
            case Json::value_t::boolean:
                out.put(v.get<bool>() ? std::string_view("true") : std::string_view("false"));
                break;
            case Json::value_t::number_integer: {
                char* o = out.room(24);
                auto r = std::to_chars(o, o + 24, v.get<Json::number_integer_t>());
                out.wrote(static_cast<std::size_t>(r.ptr - o));
                break;
            }
            case Json::value_t::number_unsigned: {
                char* o = out.room(24);
                auto r = std::to_chars(o, o + 24, v.get<Json::number_unsigned_t>());
                out.wrote(static_cast<std::size_t>(r.ptr - o));
                break;
            }
            case Json::value_t::number_float:
                if (!std::isfinite(v.get<double>()))
                    note("a number that is not finite");
                put_double(out, v.get<double>());
                break;
            case Json::value_t::string:
                text(v.get_ref<const Json::string_t&>(), ascii(), "text that is not UTF-8");
                break;
            case Json::value_t::binary: {
                const auto& bin = v.get_binary();
                if (bin.has_subtype() && bin.subtype() == kBigIntSubtype) {
                    out.put(std::string_view(reinterpret_cast<const char*>(bin.data()), bin.size()));
                } else {
                    note("a byte string");
                    out.put("null");
                }
                break;
            }
            case Json::value_t::array:
                write_array(v.get_ref<const Json::array_t&>(), depth);
                break;
            case Json::value_t::object:
                if (form == JsonUtils::Form::Canonical)
                    write_canonical_object(v.get_ref<const Json::object_t&>(), depth);
                else
                    write_object(v.get_ref<const Json::object_t&>(), depth);
                break;
        }
    }

    void write_array(const Json::array_t& arr, int depth)
    {
        out.put('[');
        bool first = true;
        for (const auto& e : arr) {
            if (!first)
                out.put(separator());
            first = false;
            if (indent > 0)
                newline(depth + 1);
            write(e, depth + 1);
        }
        if (indent > 0 && !arr.empty())
            newline(depth);
        out.put(']');
    }

    // Members in key order, no spaces or line breaks.
    void write_canonical_object(const Json::object_t& obj, int depth)
    {
        std::vector<const Json::object_t::value_type*> members;
        members.reserve(obj.size());
        for (const auto& m : obj)
            members.push_back(&m);
        std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->first < b->first; });
        out.put('{');
        bool first = true;
        for (auto* m : members) {
            if (!first)
                out.put(',');
            first = false;
            text(m->first, false, "a member name that is not UTF-8");
            out.put(':');
            write(m->second, depth + 1);
        }
        out.put('}');
    }

    void write_object(const Json::object_t& obj, int depth)
    {
        out.put('{');
        bool first = true;
        const std::string_view name_end = spaced() ? ": " : ":";
        for (const auto& m : obj) {
            if (!first)
                out.put(separator());
            first = false;
            if (indent > 0)
                newline(depth + 1);
            text(m.first, ascii(), "a member name that is not UTF-8");
            out.put(name_end);
            write(m.second, depth + 1);
        }
        if (indent > 0 && !obj.empty())
            newline(depth);
        out.put('}');
    }
};

}  // namespace

std::optional<Json> JsonUtils::parse(std::string_view text, std::string* error)
{
    return parse(text, error, JsonParseLimits());
}

std::optional<Json> JsonUtils::parse(std::string_view text, std::string* error, const JsonParseLimits& limits)
{
    if (limits.max_bytes != 0 && text.size() > limits.max_bytes) {
        if (error)
            *error = "input larger than " + std::to_string(limits.max_bytes) + " bytes";
        return std::nullopt;
    }
    return JsonParser::parse(text, error, limits.max_depth);
}

void JsonUtils::append_string(std::string& out, std::string_view s, bool ascii)
{
    Output o(out);
    put_string(o, s, ascii);
}

void JsonUtils::append_double(std::string& out, double value)
{
    Output o(out);
    put_double(o, value);
}

std::string JsonUtils::dump(const Json& value, Form form)
{
    std::string out;
    dump_to(out, value, form);
    return out;
}

void JsonUtils::dump_to(std::string& out, const Json& value, Form form)
{
    Output o(out);
    Writer w{o, form, 0};
    w.write(value, 0);
}

std::optional<std::string> JsonUtils::dump_to_checked(std::string& out, const Json& value, Form form)
{
    std::optional<std::string> problem;
    Output o(out);
    Writer w{o, form, 0, &problem};
    w.write(value, 0);
    return problem;
}

std::string JsonUtils::dump_indented(const Json& value, int indent)
{
    std::string out;
    {
        Output o(out);
        Writer w{o, Form::Compact, indent < 1 ? 1 : indent};
        w.write(value, 0);
    }
    return out;
}

Json JsonUtils::make_big_int(const BigInt& value)
{
    const std::string& digits = value.to_string();
    return Json::binary(Json::binary_t::container_type(digits.begin(), digits.end()), kBigIntSubtype);
}

Json JsonUtils::from_big_int(const BigInt& value)
{
    if (value.is_negative()) {
        if (auto v = value.to_int64())
            return Json(*v);
    } else if (auto v = value.to_uint64()) {
        return Json(*v);
    }
    return make_big_int(value);
}

bool JsonUtils::is_big_int(const Json& value)
{
    return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == kBigIntSubtype;
}

std::optional<BigInt> JsonUtils::to_big_int(const Json& value)
{
    switch (value.type()) {
        case Json::value_t::number_unsigned:
            return BigInt(value.get<std::uint64_t>());
        case Json::value_t::number_integer:
            return BigInt::from_int64(value.get<std::int64_t>());
        case Json::value_t::number_float: {
            const double d = value.get<double>();
            if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.007199254740992e15)
                return BigInt::from_int64(static_cast<std::int64_t>(d));
            return std::nullopt;
        }
        case Json::value_t::string:
            return BigInt::from_string(value.get_ref<const std::string&>());
        case Json::value_t::binary:
            if (is_big_int(value)) {
                const auto& bin = value.get_binary();
                return BigInt::from_string(std::string_view(reinterpret_cast<const char*>(bin.data()), bin.size()));
            }
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

bool JsonUtils::is_truthy(const Json& v)
{
    switch (v.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            return false;
        case Json::value_t::boolean:
            return v.get<bool>();
        case Json::value_t::string:
            return !v.get_ref<const std::string&>().empty();
        case Json::value_t::number_integer:
            return v.get<std::int64_t>() != 0;
        case Json::value_t::number_unsigned:
            return v.get<std::uint64_t>() != 0;
        case Json::value_t::number_float:
            return v.get<double>() != 0.0;
        case Json::value_t::object:
        case Json::value_t::array:
            return !v.empty();
        case Json::value_t::binary:
            return true;  // big integers never fit in 64 bits, so are never zero
    }
    return false;
}

const Json* JsonUtils::find(const Json& object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    for (const auto& m : object.get_ref<const Json::object_t&>())
        if (m.first == key)
            return &m.second;
    return nullptr;
}

Json* JsonUtils::find(Json& object, std::string_view key)
{
    return const_cast<Json*>(find(static_cast<const Json&>(object), key));
}

std::string JsonUtils::get_string(const Json& object, std::string_view key, std::string_view fallback)
{
    const Json* v = find(object, key);
    if (v && v->is_string())
        return v->get<std::string>();
    return std::string(fallback);
}

std::optional<std::string> JsonUtils::find_string(const Json& object, std::string_view key)
{
    const Json* v = find(object, key);
    if (!v || !v->is_string())
        return std::nullopt;
    return v->get<std::string>();
}

std::optional<std::string> JsonUtils::member_text(const Json& object, std::string_view key)
{
    const Json* v = find(object, key);
    if (!v || v->is_null())
        return std::nullopt;
    if (v->is_string())
        return v->get<std::string>();
    return dump(*v, Form::Compact);
}

bool JsonUtils::has_text(const Json& object, std::string_view key)
{
    const Json* v = find(object, key);
    return v && v->is_string() && !v->get_ref<const std::string&>().empty();
}

}  // namespace merovan
