#pragma once

#include "merovan/utils/base/build_info.h"

namespace merovan {

// The running program's version (dotted whole numbers).
inline constexpr const char* APP_VERSION = MEROVAN_APP_VERSION;

// The release channel of this installation, sent with every release query.
inline constexpr const char* RELEASE_CHANNEL = "merovan-desktop";

}  // namespace merovan
