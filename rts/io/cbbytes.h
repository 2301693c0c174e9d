// Byte-stream files, region locks and semaphores (declarations public: cobbytefile.h). Every
// routine works through the file-system switch: a handle wraps the FsHandle the switch opened,
// and every transfer, seek, lock and close is a call of that handle's driver.
//
// Owns the open handles (CbFileHandle, each on the module's owner list with a destructor that
// closes it) and the list of them. The caller knows a handle only by its number: 0 is never one,
// and a number is never handed out again in the process, so a closed or forged number finds no
// handle and is refused with x"3902" without touching memory.
// Invariants: a handle is on the list from its open until its close starts; a handle whose busy
// count is not 0 is not closed or used by another routine (a caller of it waits).
// Locks: fh_monitor, held for writing from the handle check to the return of every routine. A
// lock call that waits until granted (lock flag 4) runs without it, its handle marked busy, so
// that the holder can free the lock meanwhile through another handle; the module's wait section
// (a leaf) guards only the event count that wakes callers waiting for a busy handle. Callers must
// not hold fh_monitor themselves: a waiting lock could not release it.
#pragma once

#include "cobbytefile.h"

struct FsStatInfo;
struct ThreadContext;

// The driver's information on the open file of a number (info->request says what to fill):
// false when the number is not open or the driver failed. Takes fh_monitor.
bool cb_file_object_info(uint32_t number, FsStatInfo* info);

// Tidy hook: closes every handle still open (under fh_monitor) and frees the owner list.
void cb_bytes_tidy(ThreadContext* ctx);
