#pragma once

#include <optional>
#include <string_view>

#include "merovan/utils/base/big_int.h"

namespace merovan {

// What the DTE stores share: the document id of a generation code. Has no
// state of its own.
class DocumentManager {
public:
    // The 128-bit integer of the UUID in the text: 32 hexadecimal digits in
    // either case, bare or in the hyphenated 8-4-4-4-12 form. Nothing for any
    // other text.
    static std::optional<BigInt> guuid_as_int(std::string_view generation_code);

protected:
    DocumentManager() = default;
    ~DocumentManager() = default;
};

}  // namespace merovan
