// The server-support binding: the operation table of the server-support module "cobsvsm", bound
// on first use, the forwarders of its exported routines, the life-cycle hooks the loader calls for
// programs registered with it, its tidy notifications and the event-log forward.
//
// Owns the bound table and the forwarders' cells (xefwd.S). Lock: one run-time mutex around the
// binding, taken before any loader lock (the binding loads the module) and never held while the
// table's operations run. The table and each cell are published with one release store; readers
// that find them set go straight through.
#pragma once

#include <atomic>
#include <cstdint>

#include "rts/core/rtexport.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/xestate.h"

struct ThreadContext;

inline constexpr int kServerOpsSlots = 33;
// The table zKt_sv_get_funcs answers: slot n is procedure n.
struct ServerOps {
  void* slot[kServerOpsSlots];
};
static_assert(sizeof(ServerOps) == 33 * 8);

// The bound table, binding "cobsvsm" once (under the mutex) and calling its zKt_sv_get_funcs.
// Null when there is none; then with must_bind 1 run-time error 164 naming "cobsvsm".
ServerOps* sv_server_bind(int must_bind);
// The table when bound, else null; never binds.
ServerOps* sv_server_ops();

// The hook procedures, installed by the init hook at 132 and read by the loader.
using SvDataCancelledHook = void (*)(ProgramHeader* header, void* block);
using SvKeepDataHook = int (*)(ProgramHeader* header, void* block);
using SvExitCheckHook = int (*)(ProgramHeader* header, void* word);
using SvEntryHook = void (*)(ProgramHeader* header, void* word, uint32_t hook_data, int shared);
using SvDataRegisterHook = void (*)(ProgramHeader* header, void* data, uint32_t length, int shared,
                                    int reserved, int how);
using SvExternalDataHook = int32_t (*)(ProgramFrame* frame, void* area, uint32_t size,
                                       const char* name);
struct SvHookCells {
  std::atomic<SvDataCancelledHook> data_cancelled;
  std::atomic<SvKeepDataHook> keep_data;
  std::atomic<SvExitCheckHook> exit_check;
  std::atomic<SvEntryHook> entry;
  std::atomic<SvDataRegisterHook> data_register;
  std::atomic<SvExternalDataHook> external_data;
};
extern SvHookCells sv_hooks;

// Whether the hooks follow a program: data registered with the server support, kind 1 or more
// and a hook data word.
inline bool sv_hooked(const ProgramHeader* h) {
  return h && (h->state & kHdrServerData) && h->kind >= 1 && h->hook_data;
}
// The shared-data argument of the hooks: 1 when neither header bit 0x1100 is set.
inline int sv_shared(const ProgramHeader* h) { return (h->state & 0x1100) ? 0 : 1; }

// Call sites of the loader. Each does nothing for a program the hooks do not follow or while its
// cell is empty.
// Entry of a chained frame: the entry hook (header, work-area word 0x0C, hook data, shared).
void sv_hook_program_entry_followed(ProgramFrame* frame);
inline void sv_hook_program_entry(ProgramFrame* frame) {
  if (sv_hooked(frame->header)) sv_hook_program_entry_followed(frame);
}
// Exit of a frame: the exit check (header, work-area word 0x0C). True when it refused (0) while
// the run time is initialised: the caller raises run-time error 205 once the frame is off the
// chain, so that the error's own unwind does not ask again for the same frame.
bool sv_hook_exit_refused_followed(ProgramFrame* frame);
inline bool sv_hook_exit_refused(ProgramFrame* frame) {
  return sv_hooked(frame->header) && sv_hook_exit_refused_followed(frame);
}
// Registration of a program's data (how: 1 its data, 3 a new per-context block).
void sv_hook_data_register(ProgramHeader* header, void* data, uint32_t length, int how);
// A per-context block going at cancel: the data-cancelled hook, then 1 when the server keeps
// the block (it is then not freed).
int sv_hook_block_cancelled(ProgramHeader* header, void* block);
// The exit check at cancel (header, 0); its answer is not used.
void sv_hook_cancel_check(ProgramHeader* header);

// The event-log forward (slot 32): -1 when the server support is not there.
int sv_event_log_forward(const void* record);

// Init hooks: at 22 the binding mutex; at 132 the hook cells. Tidy hooks: at 7 slot 17, at 23
// slots 29 and 30, at 72 slot 18, then the table and the forwarders' cells are forgotten and the
// mutex deleted. Nothing is called when the table was never bound.
void sv_dynind_init();
void sv_dynind_hooks_init();
void sv_dynind_tidy_first(ThreadContext* ctx);
void sv_dynind_tidy_notify(ThreadContext* ctx);
void sv_dynind_tidy_final(ThreadContext* ctx);
