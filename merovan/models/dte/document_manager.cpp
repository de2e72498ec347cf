/*
 * Reads a UUID text into a 128-bit integer by length check, hyphen check and a shift of four bits
 * per digit, with the digits decoded by Utf8Utils.
 */
#include "merovan/models/dte/document_manager.h"

#include "merovan/utils/base/utf8_utils.h"

namespace merovan {

std::optional<BigInt> DocumentManager::guuid_as_int(std::string_view code)
{
    const bool hyphenated = code.size() == 36;
    if (!hyphenated && code.size() != 32)
        return std::nullopt;
    unsigned __int128 value = 0;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
            if (c != '-')
                return std::nullopt;
            continue;
        }
        const int digit = Utf8Utils::hex_digit_value(c);
        if (digit < 0)
            return std::nullopt;
        // The negative result must be ruled out before this cast, since as an unsigned number it
        // would overwrite the higher bits.
        value = (value << 4) | static_cast<unsigned>(digit);
    }
    return BigInt::from_uint128(value);
}

}  // namespace merovan
