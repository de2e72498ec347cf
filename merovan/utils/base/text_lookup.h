#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace merovan {

// A catalogue text by key in the catalogue's active language (the UI text
// catalogue's get_translation). Models that build user-visible texts take one
// of these, so tests and owners can hand in whatever catalogue they hold.
using TextLookup = std::function<std::string(std::string_view key)>;

}  // namespace merovan
