#include "merovan/utils/base/dte_type_code.h"

#include <algorithm>
#include <array>

namespace merovan {

namespace {
constexpr std::array<int, 11> KNOWN = {1, 3, 4, 5, 6, 7, 8, 9, 11, 14, 15};
}

std::optional<DteTypeCode> DteTypeCode::from_int(int value)
{
    if (std::find(KNOWN.begin(), KNOWN.end(), value) == KNOWN.end())
        return std::nullopt;
    return DteTypeCode(value);
}

std::optional<DteTypeCode> DteTypeCode::parse(std::string_view code)
{
    if (code.size() != 2 || code[0] < '0' || code[0] > '9' || code[1] < '0' || code[1] > '9')
        return std::nullopt;
    return from_int((code[0] - '0') * 10 + (code[1] - '0'));
}

const std::vector<DteTypeCode>& DteTypeCode::all()
{
    static const std::vector<DteTypeCode> codes = [] {
        std::vector<DteTypeCode> v;
        for (int k : KNOWN)
            v.push_back(DteTypeCode(k));
        return v;
    }();
    return codes;
}

std::string DteTypeCode::to_string() const
{
    return std::string{static_cast<char>('0' + value_ / 10), static_cast<char>('0' + value_ % 10)};
}

}  // namespace merovan
