// The per-thread module areas: each module below owns one thread key whose block hangs, on first
// use, in a fixed slot of the calling thread's ThreadContext.
//
// Each module's init hook creates its key (and, where it has one, its monitor first); its tidy
// hook deletes the key (running the destroy procedure for the calling thread's block) and then
// destroys the monitor. Each destroy procedure clears its slot in the context it is given, or in
// the calling thread's context when given none.
#pragma once

#include <cstdint>

#include "cobterm.h"
#include "rts/core/mmkey.h"
#include "rts/core/owsignal.h"
#include "rts/core/rtexport.h"
#include "rts/core/rtthrlc.h"
#include "rts/core/rtthred.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/svarea.h"
#include "rts/loader/xestate.h"

struct Monitor;

// Areas whose content belongs to modules not described here keep room for it.
struct GpThreadArea { unsigned char data[256]; };
// The ADIS bridge's per-thread block (cxadis.h): threads with different lock records each fill
// their own, so none sees another's cursor or status bytes.
struct CxThreadArea {
  AdisParameterBlock adis;
  // The program whose cursor position waits in adis bytes 14-19 for its next request, null when
  // none waits: the position reaches no other program's request and no other thread's.
  ProgramRecord* cursor_for;
  unsigned char reserved[256 - sizeof(AdisParameterBlock) - sizeof(ProgramRecord*)];
};
static_assert(offsetof(CxThreadArea, adis) == 0 && sizeof(CxThreadArea) == 256);
struct OsThreadArea {
  unsigned char data[64];
  OwSigThreadTable signals;  // the thread's signal table (owsignal.h)
};
// The file handler bridge's per-thread state (fhbridge.h).
struct FhThreadArea {
  int32_t error_index;  // the handler's error index for the current operation
  int32_t os_error;     // the OsErrorCode behind error index 28
  int32_t last_error;   // the last extended file error recorded
};

struct CbPerThreadBlock {
  CbPerThreadBlock* next;
};

struct CbThreadArea {
  MemOwnerList memory;           // the thread's memory, freed with the area
  CbPerThreadBlock* blocks;      // per-thread blocks of the library routines
  char* env_copy;                // the last environment value handed out
  uint32_t thread_flags;         // CBL_THREAD_SETC's flag word, 0 when the thread starts
  void* tstore_blocks;           // the thread's blocks of thread stores (cbtstor.h)
  void* tstore_anchor;           // cbtstor's block on memory, which detaches them as the area goes
  void* prof_blocks;             // the profiler's blocks of this thread, one per program (cbprof.h)
  void* prof_stack;              // the per-thread profiler set's paragraph stack, or null
  uint32_t prof_depth;           // its entries in use
  uint32_t prof_capacity;        // its entries allocated
  uint64_t random_seed;          // FUNCTION RANDOM's seed (ifnum.h), valid with random_set
  uint32_t random_set;           // 1 once RANDOM has set its seed on this thread
};

struct RtThreadArea {
  void* buffer;
  void* array;             // the thread's data-context attach counts (rtcdc.h), or null
  void* chain;
  int32_t critical_depth;  // nesting of critical run-time sections on this thread
  int32_t program_sections; // those of them x"B0" entered for a program and has not left
  int32_t os_error;        // the last run-time error number of the thread
  int32_t map_depth;       // nesting of mapped-name expansions on this thread
  void* map_names;         // the names being expanded (rtmapfs), freed when map_depth is 0
  int32_t deferred_signal; // a terminating signal met inside a critical section, 0 none
  uint32_t critical_locks; // the locks the outermost critical section took (rtsig.cpp)
  int32_t main_body;       // 1 while the thread runs the main program's body (crash report)
  int32_t cdc_current;     // the index of the thread's current data context (rtcdc.h)
};

// The debugger's block of a thread: seven words the debugger reads and writes.
struct DbThreadArea {
  intptr_t word0, word1, word2, word3;
  intptr_t frame;  // word 4: -1 at creation
  intptr_t word5;
  intptr_t state;  // word 6: 0 at creation
};
static_assert(sizeof(DbThreadArea) == 7 * sizeof(intptr_t));

struct OoThreadArea {
  void (*cleanup)(void* argument);
  void* argument;
};


extern "C" ZK_API ThreadKey xe_area_key;
extern "C" ZK_API ThreadKey ld_area_key;
extern "C" ZK_API ThreadKey gp_area_key;
extern ThreadKey cx_area_key;
extern "C" ZK_API ThreadKey cb_area_key;
extern "C" ZK_API ThreadKey sh_area_key;
extern "C" ZK_API ThreadKey rt_area_key;
extern "C" ZK_API ThreadKey fh_area_key;
extern "C" ZK_API ThreadKey os_area_key;
extern "C" ZK_API ThreadKey db_area_key;
extern "C" ZK_API ThreadKey oo_area_key;
extern "C" ZK_API ThreadKey sv_area_key;

// The monitors made with the areas.
extern Monitor* rt_area_monitor;
extern "C" ZK_API Monitor* fh_monitor;
extern Monitor* sv_monitor;  // the service monitor: guards the run-time event lists

// A context's call state made, when the context has none yet.
ThreadCallState* xe_call_state_make(ThreadContext* ctx);
// A context's call state, made on first use.
inline ThreadCallState* xe_call_state(ThreadContext* ctx) {
  if (void* slot = rt_context_slot(ctx, kSlotCallState)) return static_cast<ThreadCallState*>(slot);
  return xe_call_state_make(ctx);
}
// True when the calling thread's call state can be had without raising an error.
inline bool xe_call_state_usable() {
  return rt_thread_context_usable() && xe_area_key.record &&
         xe_area_key.state.load(std::memory_order_acquire) != kKeyDeleted;
}
// The calling thread's call state, or null when it cannot be had (before the areas exist or
// after they went); kept in the context cache, so that the call routines' look-up of their caller
// is a load or two.
ThreadCallState* xe_own_call_state_find();
inline ThreadCallState* xe_own_call_state() {
  if (const RtContextCache* c = rt_context_cache_good(); c && c->call_state) return c->call_state;
  return xe_own_call_state_find();
}

// Init and tidy hooks of the area modules, by module name.
#define ZK_AREA_HOOKS(mod) \
  void mod##_init();       \
  void mod##_tidy(ThreadContext*);
ZK_AREA_HOOKS(xeglobal)
ZK_AREA_HOOKS(ldglobal)
ZK_AREA_HOOKS(gpglobal)
ZK_AREA_HOOKS(cxglobal)
ZK_AREA_HOOKS(cbglobal)
ZK_AREA_HOOKS(shglobal)
ZK_AREA_HOOKS(rtglobal)
ZK_AREA_HOOKS(fhglobal)
ZK_AREA_HOOKS(osglobal)
ZK_AREA_HOOKS(dbglobal)
ZK_AREA_HOOKS(ooglobal)
ZK_AREA_HOOKS(svglobal)
#undef ZK_AREA_HOOKS
