// Virtual-heap files and the locked stream routines (declarations public: cobheap.h). A file is a
// heap stream entered in the first handle table (xehandle.h) under a 16-bit number; its opener's
// status byte is written by every later routine on it, and a close procedure posted on the
// opening program's cancel list (of the data context it was opened in) closes it when that
// program is cancelled.
//
// Owns cb_vfile_mutex, made by the init hook and deleted by the tidy hook, and every stream until
// it is closed: open streams are on one list, which the tidy empties. Every routine here, the
// CBL_STREAM_* ones included, holds the mutex while it works, so the streams and the page pool
// they share (rtheap.h) are used by one thread at a time. Each stream has a serial unique for the
// run; a close procedure closes its file only when the handle still stands for that serial.
// Lock order: a program's cancel-list lock (the close procedure runs under it) before
// cb_vfile_mutex, which comes before the handle tables' lock and fh_monitor (the file store's
// reads). No cancel-list lock is taken while the mutex is held: an open posts its close procedure
// with the mutex released, and a close leaves it posted, cleared, for the opener's next file.
#pragma once

#include <cstdint>

#include "cobheap.h"

struct ThreadContext;

// The worker of x"C9" function 3: a file over the byte-stream file number (0: an ordinary file).
// The handle, or 0 with status "9".
uint16_t cb_vfile_open_on_file(uint32_t file, char* status);

// Init hook: makes cb_vfile_mutex. Tidy hook: deletes it.
void cb_vfile_init();
void cb_vfile_tidy(ThreadContext* ctx);
