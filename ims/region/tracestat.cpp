// ZKIMSTR's STAT and TIME requests: call statistics and the timing of one call as text lines.
#include "ims/region/trace.h"

void tr_stat(TrRun&) {}

void tr_time(TrRun&) {}
