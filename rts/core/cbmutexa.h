// Mutex handle blocks: their open and their operations table (close, acquire, release).
#pragma once

#include "rts/core/cbmutex.h"

extern const MutexOps cb_mutex_ops;
