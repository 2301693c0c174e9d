// Virtual-heap files and the locked stream routines (declarations public: cobheap.h). A file is a
// heap stream entered in the first handle table (xehandle.h) under a 16-bit number; its opener's
// status byte is written by every later routine on it, and a close procedure posted on the
// opening program's cancel list closes it when that program is cancelled.
//
// Owns cb_vfile_mutex, made by the init hook and deleted by the tidy hook. Every routine here,
// the CBL_STREAM_* ones included, holds it while it works, so the streams and the page pool they
// share (rtheap.h) are used by one thread at a time. Lock order: cb_vfile_mutex before the handle
// tables' lock, fh_monitor (the file store's reads) and a program's cancel-list lock (a close
// detaches its procedure); the close procedure itself takes the mutex inside that list lock, so a
// file must not be closed on one thread while another cancels the program that opened it.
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
