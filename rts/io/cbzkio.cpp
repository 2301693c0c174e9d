// CBL_ZKIO (cobgetput.h): kept for older callers, takes no arguments and answers -1. Owns no state.
#include "cobgetput.h"
#include "rts/core/rtexport.h"

RT_MODULE_VERSION("cbzkio");

int CBL_ZKIO(void) { return -1; }
