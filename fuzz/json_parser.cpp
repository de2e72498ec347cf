// Any bytes as a JSON document: DTE files come from e-mail and from disk.
// What parses must write out and read back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "merovan/utils/base/json_utils.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto doc = merovan::JsonUtils::parse(text);
    if (!doc)
        return 0;
    const std::string once = merovan::JsonUtils::dump(*doc, merovan::JsonUtils::Form::Store);
    const auto again = merovan::JsonUtils::parse(once);
    if (!again || merovan::JsonUtils::dump(*again, merovan::JsonUtils::Form::Store) != once)
        std::abort();
    return 0;
}
