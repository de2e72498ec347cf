#pragma once

// A lower area reaching up by a path relative to its folder, which the
// compiler finds without the include root: refused.
#include "../high/b.h"
