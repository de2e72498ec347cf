#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace merovan {

// A known two-digit DTE type code of the tax authority ("01", "03", ... "15").
// Type folders, table keys and totals ids are built only from this type.
class DteTypeCode {
public:
    // Exactly two digits naming a known type ("03"; "3" and "02" are refused).
    static std::optional<DteTypeCode> parse(std::string_view code);
    // The integer form used as a document id (3 -> "03").
    static std::optional<DteTypeCode> from_int(int value);
    // Every known code, in the table order of the DTE types.
    static const std::vector<DteTypeCode>& all();

    std::string to_string() const;  // "03"
    int to_int() const { return value_; }

    friend auto operator<=>(const DteTypeCode&, const DteTypeCode&) = default;

private:
    explicit DteTypeCode(int value) : value_(value) {}
    int value_;
};

}  // namespace merovan

template <>
struct std::hash<merovan::DteTypeCode> {
    std::size_t operator()(const merovan::DteTypeCode& c) const noexcept { return std::hash<int>{}(c.to_int()); }
};
