// Compiled with the platform layer's include root, which holds the bottom
// layer it links: this compiles.
#include "merovan/utils/base/utf8_utils.h"
