#include "merovan/utils/base/decimal.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>
#include <system_error>

namespace merovan {

namespace {

using Int = Decimal::Coefficient;

constexpr std::array<Int, 39> make_powers()
{
    std::array<Int, 39> p{};
    p[0] = 1;
    for (std::size_t i = 1; i < p.size(); ++i)
        p[i] = p[i - 1] * 10;
    return p;
}
constexpr std::array<Int, 39> POW10 = make_powers();
constexpr Int MAX_COEFFICIENT = POW10[38] - 1;

[[noreturn]] void overflow()
{
    throw std::overflow_error("Decimal overflow");
}

Int magnitude_checked(Int v)
{
    if (v > MAX_COEFFICIENT || v < -MAX_COEFFICIENT)
        overflow();
    return v;
}

Int mul_checked(Int a, Int b)
{
    Int r;
    if (__builtin_mul_overflow(a, b, &r))
        overflow();
    return r;
}

Int pow10_checked(int exponent)
{
    if (exponent < 0 || exponent > 38)
        overflow();
    return POW10[static_cast<std::size_t>(exponent)];
}

// a / b rounded half-up (ties away from zero); b != 0.
Int div_half_up(Int a, Int b)
{
    Int q = a / b;
    Int r = a % b;
    if (r == 0)
        return q;
    const Int ar = r < 0 ? -r : r;
    const Int ab = b < 0 ? -b : b;
    if (ar >= ab - ar)
        q += ((a < 0) != (b < 0)) ? -1 : 1;
    return q;
}

// Both values brought to the larger scale (exact); throws when that overflows.
void align(const Decimal& a, const Decimal& b, Int& ca, Int& cb, int& scale)
{
    scale = std::max(a.scale(), b.scale());
    ca = mul_checked(a.coefficient(), pow10_checked(scale - a.scale()));
    cb = mul_checked(b.coefficient(), pow10_checked(scale - b.scale()));
}

}  // namespace

Decimal Decimal::from_parts(Coefficient coefficient, int scale)
{
    if (scale < 0) {
        coefficient = mul_checked(coefficient, pow10_checked(-scale));
        scale = 0;
    }
    if (scale > MAX_SCALE)
        overflow();
    Decimal d;
    d.coefficient_ = magnitude_checked(coefficient);
    d.scale_ = scale;
    return d;
}

namespace {

// A decimal text taken apart: its sign, its significant digits (leading
// zeros dropped) and the power of ten below them, exponent applied.
struct ScannedDecimal {
    bool negative = false;
    std::string digits;
    long long scale = 0;
};

// Nothing for a text that is no plain or exponent decimal (blanks around it are fine).
std::optional<ScannedDecimal> scan_decimal(std::string_view text)
{
    auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back()))
        text.remove_suffix(1);

    ScannedDecimal scanned;
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        scanned.negative = text[i] == '-';
        ++i;
    }
    std::string& digits = scanned.digits;
    long long& scale = scanned.scale;
    bool any_digit = false;
    bool seen_point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            any_digit = true;
            if (!(digits.empty() && c == '0'))
                digits.push_back(c);
            if (seen_point)
                ++scale;
        } else if (c == '.' && !seen_point) {
            seen_point = true;
        } else {
            break;
        }
    }
    if (!any_digit)
        return std::nullopt;
    if (i < text.size()) {
        if (text[i] != 'e' && text[i] != 'E')
            return std::nullopt;
        ++i;
        bool exp_negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            exp_negative = text[i] == '-';
            ++i;
        }
        if (i >= text.size())
            return std::nullopt;
        long long exponent = 0;
        for (; i < text.size(); ++i) {
            const char c = text[i];
            if (c < '0' || c > '9')
                return std::nullopt;
            if (exponent < 1'000'000)
                exponent = exponent * 10 + (c - '0');
        }
        scale += exp_negative ? exponent : -exponent;
    }
    return scanned;
}

}  // namespace

std::optional<Decimal> Decimal::from_string(std::string_view text)
{
    std::optional<ScannedDecimal> scanned = scan_decimal(text);
    if (!scanned)
        return std::nullopt;
    const bool negative = scanned->negative;
    std::string& digits = scanned->digits;
    long long scale = scanned->scale;

    if (digits.empty())  // zero keeps its scale within range
        return from_parts(0, static_cast<int>(std::clamp<long long>(scale, 0, MAX_SCALE)));
    if (scale < 0) {
        if (static_cast<long long>(digits.size()) - scale > MAX_DIGITS)
            return std::nullopt;
        digits.append(static_cast<std::size_t>(-scale), '0');
        scale = 0;
    }
    // Too many digits or too fine a scale: drop fraction digits, half-up.
    long long drop = std::max<long long>(static_cast<long long>(digits.size()) - MAX_DIGITS, scale - MAX_SCALE);
    bool round_up = false;
    if (drop > 0) {
        if (drop > scale)
            return std::nullopt;  // the whole part alone is too large
        const long long keep = static_cast<long long>(digits.size()) - drop;
        if (keep >= 0) {
            round_up = digits[static_cast<std::size_t>(keep)] >= '5';
            digits.resize(static_cast<std::size_t>(keep));
        } else {
            digits.clear();  // dropped part starts with zeros: below half a unit
        }
        scale -= drop;
    }
    Int c = 0;
    for (char d : digits)
        c = c * 10 + (d - '0');
    if (round_up) {
        ++c;
        if (c > MAX_COEFFICIENT) {  // 99..9 rounded up to 10^38: one digit fewer, exactly
            if (scale == 0)
                return std::nullopt;
            c /= 10;
            --scale;
        }
    }
    return from_parts(negative ? -c : c, static_cast<int>(scale));
}

std::optional<Decimal> Decimal::from_double(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return from_string(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
}

Decimal Decimal::operator-() const
{
    return from_parts(-coefficient_, scale_);
}

Decimal operator+(const Decimal& a, const Decimal& b)
{
    Int ca, cb;
    int scale;
    align(a, b, ca, cb, scale);
    return Decimal::from_parts(ca + cb, scale);  // |ca|,|cb| < 10^38 each: the sum fits __int128
}

Decimal operator-(const Decimal& a, const Decimal& b)
{
    Int ca, cb;
    int scale;
    align(a, b, ca, cb, scale);
    return Decimal::from_parts(ca - cb, scale);
}

Decimal operator*(const Decimal& a, const Decimal& b)
{
    return Decimal::from_parts(mul_checked(a.coefficient_, b.coefficient_), a.scale_ + b.scale_);
}

Decimal Decimal::divide(const Decimal& divisor, int scale) const
{
    if (divisor.coefficient_ == 0)
        throw std::domain_error("Decimal division by zero");
    if (scale < 0 || scale > MAX_SCALE)
        overflow();
    // (ca / 10^sa) / (cb / 10^sb) * 10^scale = ca * 10^(sb + scale - sa) / cb
    const int e = divisor.scale_ + scale - scale_;
    Int num = coefficient_;
    Int den = divisor.coefficient_;
    if (e >= 0)
        num = mul_checked(num, pow10_checked(e));
    else
        den = mul_checked(den, pow10_checked(-e));
    return from_parts(div_half_up(num, den), scale);
}

Decimal Decimal::quantize(int places) const
{
    if (places < 0 || places > MAX_SCALE)
        overflow();
    if (places >= scale_)
        return from_parts(mul_checked(coefficient_, pow10_checked(places - scale_)), places);
    return from_parts(div_half_up(coefficient_, POW10[static_cast<std::size_t>(scale_ - places)]), places);
}

std::string Decimal::to_string() const
{
    Int c = coefficient_ < 0 ? -coefficient_ : coefficient_;
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(c % 10)));
        c /= 10;
    } while (c != 0);
    if (digits.size() <= static_cast<std::size_t>(scale_))
        digits.insert(0, static_cast<std::size_t>(scale_) - digits.size() + 1, '0');
    if (scale_ > 0)
        digits.insert(digits.size() - static_cast<std::size_t>(scale_), 1, '.');
    if (coefficient_ < 0)
        digits.insert(digits.begin(), '-');
    return digits;
}

double Decimal::to_double() const
{
    const std::string text = to_string();
    double value = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

int Decimal::compare(const Decimal& a, const Decimal& b)
{
    const int sa = (a.coefficient_ > 0) - (a.coefficient_ < 0);
    const int sb = (b.coefficient_ > 0) - (b.coefficient_ < 0);
    if (sa != sb)
        return sa < sb ? -1 : 1;
    if (sa == 0)
        return 0;
    Int ca = a.coefficient_, cb = b.coefficient_;
    if (a.scale_ < b.scale_) {
        if (__builtin_mul_overflow(ca, POW10[static_cast<std::size_t>(b.scale_ - a.scale_)], &ca))
            return sa;  // a's magnitude exceeds anything b can hold
    } else if (b.scale_ < a.scale_) {
        if (__builtin_mul_overflow(cb, POW10[static_cast<std::size_t>(a.scale_ - b.scale_)], &cb))
            return -sa;
    }
    return ca < cb ? -1 : ca > cb ? 1 : 0;
}

double round_binary_half_even(double value, int places)
{
    if (!std::isfinite(value))
        return value;
    // Fixed notation with a precision rounds the exact binary value, exact
    // ties to even, as printf does.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, places);
    if (result.ec != std::errc())
        return value;
    double back = value;
    std::from_chars(buffer, result.ptr, back);
    return back;
}

}  // namespace merovan
