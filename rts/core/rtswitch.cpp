// Run-time switches. No switch source is read yet, so nothing is ever queued.
#include "rts/core/rtswitch.h"

void rt_switch_apply(int) {}
