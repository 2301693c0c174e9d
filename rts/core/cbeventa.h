// Event handle blocks: their open and their operations table (close, post, clear, wait).
#pragma once

#include "rts/core/cbevent.h"

extern const EventOps cb_event_ops;
