// Calls by name. See xecall.h.
#include "rts/loader/xecall.h"

RT_MODULE_VERSION("xecall");
