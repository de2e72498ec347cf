/*
 * Folds the hexadecimal digits of a UUID into one 128-bit value, first digit highest, and gives
 * nothing at the first character that does not fit.
 */
#include "merovan/models/document_manager.h"

namespace merovan {

std::optional<BigInt> DocumentManager::guuid_as_int(std::string_view code)
{
    const bool hyphenated = code.size() == 36;
    if (!hyphenated && code.size() != 32)
        return std::nullopt;
    unsigned __int128 value = 0;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        // Hyphens are accepted at these positions alone; elsewhere, or in the bare form, one fails
        // the digit tests below.
        if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
            if (c != '-')
                return std::nullopt;
            continue;
        }
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
        // A "1f" takes value from 1 to 1 * 16 + 15 = 31.
        value = (value << 4) | digit;
    }
    return BigInt::from_uint128(value);
}

}  // namespace merovan
