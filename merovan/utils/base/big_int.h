#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace merovan {

// A whole number of unlimited length, kept as its canonical decimal text.
// Ids derived from UUIDs reach 39 digits and link ids (two ids written one
// after the other) 50 and more, so no fixed-width type can hold them. The
// program only builds, compares, prints and concatenates such ids; it never
// does arithmetic on them.
class BigInt {
public:
    BigInt() = default;           // zero
    BigInt(std::uint64_t value);  // NOLINT: implicit on purpose, ids often start small
    static BigInt from_uint128(unsigned __int128 value);
    static BigInt from_int64(std::int64_t value);

    // Accepts an optional "-" followed by decimal digits; leading zeros are
    // dropped ("007" reads as 7, "-0" as 0). Anything else gives nothing.
    static std::optional<BigInt> from_string(std::string_view text);

    // The decimal texts of a and b written one after the other, read as one number.
    static BigInt concat(const BigInt& a, const BigInt& b);

    const std::string& to_string() const { return digits_; }
    bool is_negative() const { return !digits_.empty() && digits_[0] == '-'; }
    bool fits_uint64() const;
    bool fits_int64() const;
    std::optional<std::uint64_t> to_uint64() const;
    std::optional<std::int64_t> to_int64() const;

    friend bool operator==(const BigInt&, const BigInt&) = default;
    friend std::strong_ordering operator<=>(const BigInt& a, const BigInt& b);

private:
    explicit BigInt(std::string canonical) : digits_(std::move(canonical)) {}
    std::string digits_ = "0";
};

struct BigIntHash {
    std::size_t operator()(const BigInt& v) const noexcept { return std::hash<std::string>{}(v.to_string()); }
};

}  // namespace merovan
