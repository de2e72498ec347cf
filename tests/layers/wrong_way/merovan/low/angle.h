#pragma once

// A lower area reaching up by an angle-bracket path: refused.
#include <merovan/high/b.h>
