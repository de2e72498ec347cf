// Compiled with the bottom layer's include root: a header of the views is not
// there, so this does not compile.
#include "merovan/views/widgets/icon_utils.h"
