// Entry thunks. See xethunk.h.
#include "rts/loader/xethunk.h"

RT_MODULE_VERSION("xethunk");

bool xe_thunk_alloc(XeThunk*) { return false; }
void xe_thunk_free(const void*) {}
void** xe_thunk_slot(const void*) { return nullptr; }
void xe_thunk_init() {}
void xe_thunk_tidy(ThreadContext*) {}
