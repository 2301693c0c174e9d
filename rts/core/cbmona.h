// Monitor handle blocks: their open and their operations table.
#pragma once

#include "rts/core/cbmon.h"

extern const MonitorHandleOps cb_monitor_ops;
