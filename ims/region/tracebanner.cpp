// ZKIMSTR's start-up banner: the region's settings and environment, written on the first request
// when the region's trace options ask for it.
#include "ims/region/trace.h"

void tr_banner(TrRun&) {}
