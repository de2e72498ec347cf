#pragma once

// A lower area reaching up: the include check must refuse this line.
#include "merovan/high/b.h"
