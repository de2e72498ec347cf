/*
 * Builds, joins, converts and orders whole numbers held as decimal text. Everything rests on that
 * text being canonical: no leading zeros, no "-0", and "0" for zero. The private string
 * constructor does not check this, so each function here passes it canonical text or goes through
 * from_string.
 */
#include "merovan/utils/base/big_int.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace merovan {

BigInt::BigInt(std::uint64_t value) : digits_(std::to_string(value)) {}

BigInt BigInt::from_uint128(unsigned __int128 value)
{
    // The loop below would leave the text empty for zero.
    if (value == 0)
        return BigInt();
    std::string text;
    while (value != 0) {
        text.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    }
    std::reverse(text.begin(), text.end());
    return BigInt(std::move(text));
}

// The implicit constructor takes an unsigned value and would turn -1 into a huge number, so
// negative values need this way in.
BigInt BigInt::from_int64(std::int64_t value)
{
    return BigInt(std::to_string(value));
}

std::optional<BigInt> BigInt::from_string(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const auto first = text.find_first_not_of('0');
    // Only zeros: the sign is dropped, so zero has a single text.
    if (first == std::string_view::npos)
        return BigInt();
    std::string canonical;
    canonical.reserve(text.size() - first + 1);
    if (negative)
        canonical.push_back('-');
    canonical.append(text.substr(first));
    return BigInt(std::move(canonical));
}

// 12 and 34 give 1234. Going through from_string drops the zero that a leading 0 would leave: 0
// and 5 give "05", read as 5.
BigInt BigInt::concat(const BigInt& a, const BigInt& b)
{
    if (b.is_negative())
        return *from_string(a.digits_ + b.digits_.substr(1));  // a sign inside a number has no meaning
    return *from_string(a.digits_ + b.digits_);
}

std::optional<std::uint64_t> BigInt::to_uint64() const
{
    if (is_negative())
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [ptr, ec] = std::from_chars(digits_.data(), digits_.data() + digits_.size(), value);
    // A value too large for the type sets ec, so it gives nothing rather than a cut-off number.
    if (ec != std::errc() || ptr != digits_.data() + digits_.size())
        return std::nullopt;
    return value;
}

std::optional<std::int64_t> BigInt::to_int64() const
{
    std::int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(digits_.data(), digits_.data() + digits_.size(), value);
    if (ec != std::errc() || ptr != digits_.data() + digits_.size())
        return std::nullopt;
    return value;
}

bool BigInt::fits_uint64() const
{
    return to_uint64().has_value();
}
bool BigInt::fits_int64() const
{
    return to_int64().has_value();
}

std::strong_ordering operator<=>(const BigInt& a, const BigInt& b)
{
    const bool na = a.is_negative();
    const bool nb = b.is_negative();
    if (na != nb)
        return na ? std::strong_ordering::less : std::strong_ordering::greater;
    std::string_view da = a.digits_, db = b.digits_;
    if (na) {
        da.remove_prefix(1);
        db.remove_prefix(1);
    }
    // Without leading zeros the longer text is the larger number, and texts of equal length sort
    // like their values. 9 is below 10 by length; for -9 and -10 the same result is turned round
    // below.
    std::strong_ordering magnitude = da.size() != db.size() ? da.size() <=> db.size() : da.compare(db) <=> 0;
    if (na)
        return 0 <=> magnitude;
    return magnitude;
}

}  // namespace merovan
