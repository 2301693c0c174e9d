// CBL_GET_OS_INFO: the facts of the system, the locale and the caller's run mode, in the block of
// cobos.h. Owns no state; takes no locks.
#pragma once

#include <cstdint>

#include "cobos.h"

// The caller's run-mode bits as the block's call-mode word gives them: 3, plus 16 when mode has
// its top bit set, plus 8 more when it also has one of bits 0-1.
uint32_t ow_os_call_mode(uint32_t mode);
