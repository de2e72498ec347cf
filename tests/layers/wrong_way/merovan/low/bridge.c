/* A C source of a lower area reaching up: refused. */
#include "merovan/high/b.h"
