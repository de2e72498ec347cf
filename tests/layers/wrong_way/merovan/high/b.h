#pragma once

// A higher area may use a lower one.
#include "merovan/low/c.h"
