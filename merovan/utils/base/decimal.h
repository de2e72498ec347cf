#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace merovan {

// An exact decimal number for money: a whole coefficient with a count of
// fraction digits (the scale), value = coefficient / 10^scale. The scale is
// kept as given, so "10.00" prints back as "10.00" while comparing equal to
// "10". Coefficients hold up to 38 digits; an operation whose exact result
// does not fit throws std::overflow_error.
class Decimal {
public:
    using Coefficient = __int128;
    static constexpr int MAX_DIGITS = 38;
    static constexpr int MAX_SCALE = 38;

    constexpr Decimal() = default;  // 0
    explicit Decimal(std::int64_t value) : coefficient_(value) {}

    // coefficient / 10^scale; throws std::overflow_error when out of range.
    static Decimal from_parts(Coefficient coefficient, int scale);
    static Decimal from_int(std::int64_t value) { return Decimal(value); }
    // For constants: coefficient / 10^scale, 0 <= scale <= 18 (always in range).
    static constexpr Decimal literal(std::int64_t coefficient, int scale)
    {
        Decimal d;
        d.coefficient_ = coefficient;
        d.scale_ = scale;
        return d;
    }

    // Decimal text: optional blanks around, optional sign, digits with an
    // optional point (".5" and "5." too), optional exponent ("1e-05"). No
    // infinities or NaN. More than 38 significant digits are rounded half-up
    // in the fraction; a value too large to hold gives nothing.
    static std::optional<Decimal> from_string(std::string_view text);

    // The shortest text that reads back as the same double, read as decimal
    // text: 2.675 becomes exactly 2.675, not its binary approximation.
    // Non-finite values give nothing.
    static std::optional<Decimal> from_double(double value);

    Coefficient coefficient() const { return coefficient_; }
    int scale() const { return scale_; }
    bool is_zero() const { return coefficient_ == 0; }
    bool is_negative() const { return coefficient_ < 0; }

    Decimal operator-() const;
    friend Decimal operator+(const Decimal& a, const Decimal& b);
    friend Decimal operator-(const Decimal& a, const Decimal& b);
    friend Decimal operator*(const Decimal& a, const Decimal& b);  // exact; scale = sum of scales
    Decimal& operator+=(const Decimal& other) { return *this = *this + other; }
    Decimal& operator-=(const Decimal& other) { return *this = *this - other; }

    // this / divisor with `scale` fraction digits, rounded half-up (ties away
    // from zero). Throws std::domain_error on a zero divisor.
    Decimal divide(const Decimal& divisor, int scale) const;

    // Rounded (half-up, ties away from zero) or extended to `places` fraction
    // digits: 2.675 -> 2.68, -2.675 -> -2.68, 10 -> 10.00.
    Decimal quantize(int places) const;
    Decimal round2() const { return quantize(2); }

    // Plain notation with exactly scale() fraction digits: "10.00", "-0.50".
    std::string to_string() const;
    double to_double() const;

    // Numeric comparison: 1.0 == 1.00.
    friend bool operator==(const Decimal& a, const Decimal& b) { return compare(a, b) == 0; }
    friend std::weak_ordering operator<=>(const Decimal& a, const Decimal& b)
    {
        const int c = compare(a, b);
        return c < 0 ? std::weak_ordering::less : c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent;
    }

private:
    static int compare(const Decimal& a, const Decimal& b);
    Coefficient coefficient_ = 0;
    int scale_ = 0;
};

// Rounds a binary double to `places` fraction digits the way the running
// totals of the store have always been rounded: the exact binary value is
// rounded, exact ties go to even (2.675 -> 2.67 because its binary value lies
// below 2.675; 0.125 -> 0.12; 0.375 -> 0.38). Only for those totals; money
// everywhere else is Decimal. Non-finite values come back unchanged.
double round_binary_half_even(double value, int places = 2);

}  // namespace merovan
