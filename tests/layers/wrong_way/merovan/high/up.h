#pragma once

// Right way, but by a relative path out of the folder, which no include
// root limits: refused, the path from merovan/ is the form.
#include "../low/c.h"
