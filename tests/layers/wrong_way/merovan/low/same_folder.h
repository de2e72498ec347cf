#pragma once

// A header of the same folder, by its name: allowed.
#include "c.h"
