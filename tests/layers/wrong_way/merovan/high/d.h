#pragma once

// A higher area may use a lower one by an angle-bracket path too.
#include <merovan/low/c.h>
