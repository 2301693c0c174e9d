// Semaphore handle blocks: their open and their operations table (close, acquire, release).
#pragma once

#include "rts/core/cbsema.h"

extern const SemaphoreOps cb_semaphore_ops;
