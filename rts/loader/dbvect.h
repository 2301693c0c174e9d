// The debugger's callback and the words it shares with the run time: the callback cell and its
// critical section, the debugger-present word, the debug-start and debug-init flags, the two
// arguments kept for a debugger that attaches later, and the COBOL-callable debugger routines
// that need no trigger (cobdebug.h).
//
// Notifications are delivered under the callback's section, so the debugger sees them one at a
// time. While no callback is set, db_notify costs one atomic load and takes no lock: every
// program entry and exit passes through it. The section is initialised by the init hook (76) and
// deleted by the tidy hook (49); it is constant-initialised, so a notification before init is
// safe. Lock order: the callback's section is taken last; the callback may call back into the run
// time but must not take it again on another thread while it waits for this one.
#pragma once

#include <atomic>
#include <cstdint>

#include "cobdebug.h"
#include "rts/core/rtexport.h"

struct ThreadContext;
struct ProgramHeader;

// Notification codes.
enum : int32_t {
  kDbNoteBreak = 8,
  kDbNoteInstalled = 10,
  kDbNoteInitialised = 512,
  kDbNoteStopRun = 513,
  kDbNoteEntry = 514,
  kDbNoteExit = 515,
  kDbNoteSignal = 520,
  kDbNoteError = 521,
  kDbNoteEntriesGone = 526,
  kDbNoteThreadArea = 527,
  kDbNoteCallState = 528,
  kDbNoteCancel = 537,
  kDbNoteStop = 546,
  kDbNoteRevive = 547,
  kDbNoteThreadTidy = 548,
  kDbNoteKept = 768,  // CBL_DBG_SENDNOTIF: kept while no callback is set
};

// The callback cell; null while no debugger is bound.
extern std::atomic<db_callback_t> db_callback;
// The debugger-present word (the debugger writes it through the description record).
extern "C" ZK_API std::atomic<int32_t> db_present;
// The screen events the debugger asks for (0x80000002 keys, 0x80000004 display); 0 at load.
extern "C" ZK_API std::atomic<uint32_t> db_event_mask;
// Set by CBL_DEBUG_START with flag 0x02; the debugger reads it through the description record.
extern std::atomic<int32_t> db_start_flag;
// Set by CBL_DBG_INIT.
extern std::atomic<int32_t> db_init_flag;
// The two arguments of the last code 768 sent while no callback was set.
extern intptr_t db_kept_args[2];

// True when a debugger callback is set.
inline bool db_callback_set_now() { return db_callback.load(std::memory_order_acquire) != nullptr; }

// db_notify with the run time's own argument list (0, 255, 0 after the two arguments).
inline int32_t db_tell(ThreadContext* ctx, int32_t code, const void* arg1 = nullptr,
                       const void* arg2 = nullptr) {
  if (!db_callback_set_now()) return -1;
  return db_notify(ctx, code, reinterpret_cast<intptr_t>(arg1), reinterpret_cast<intptr_t>(arg2),
                   0, 255, 0);
}
inline int32_t db_tell_value(ThreadContext* ctx, int32_t code, intptr_t arg1) {
  if (!db_callback_set_now()) return -1;
  return db_notify(ctx, code, arg1, 0, 0, 255, 0);
}

// The program-data procedures offered to the debugger. Allocate: a block of size bytes filled
// with fill on the program record's owner list (tag 289), the record created when missing, under
// the program monitor; null without memory or record. Free: every such block of the program.
void* db_prog_data_alloc(ProgramHeader* header, uint32_t size, uint32_t fill);
void db_prog_data_free(ProgramHeader* header);

// Init hook (76): the callback's section. Tidy hook (49): deletes it and forgets the callback.
void db_vect_init();
void db_vect_tidy(ThreadContext* ctx);
