// The chain of active programs: the entry routines that map a program's parameters and chain its
// frame, the exit test and unchaining, and the tests over the chain.
//
// The chain is the calling thread's own (its call state's chain head, linked through the frames'
// link words); only its thread touches it, so nothing here takes a lock.
#include "rts/loader/xeprog.h"

#include <algorithm>
#include <cstring>


#include "cobgen.h"
#include "rts/core/cbmem.h"
#include "rts/core/cbprof.h"
#include "rts/core/rterror.h"
#include "rts/core/rtexit.h"
#include "rts/core/rtinit.h"
#include "rts/core/rtmbcs.h"
#include "rts/core/rtsymon.h"
#include "rts/core/rtthred.h"
#include "rts/core/rttrace.h"
#include "rts/core/rttune.h"
#include "rts/core/rtunwind.h"
#include "rts/core/thrareas.h"
#include "rts/io/rtcdc.h"
#include "rts/io/rtfname.h"
#include "rts/loader/dbvect.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/ldtable.h"
#include "rts/loader/rtsvarea.h"
#include "rts/loader/svdynind.h"
#include "rts/loader/xebase.h"
#include "rts/loader/xecancel.h"
#include "rts/loader/xeddexp.h"
#include "rts/loader/xenls.h"
#include "rts/loader/xethrst.h"
#include "rts/loader/xesegm.h"

RT_MODULE_VERSION("xeprog");

namespace {

enum : uint16_t { kTagContextData = 411 };

enum : uint8_t {
  kMapConsecutive = 0x02,   // with per-parameter items; alone: one first slot
  kMapByValue = 0x04,       // the reverse forms honour by-value parameters
  kMapReverse = 0x08,
  kMapForm = 0x0E,
};

uint16_t get16(const unsigned char* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
uint32_t get32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Frames are counted on their program's record, so that a cancel on any thread can tell the
// program is running. The thread that first counts a frame of the program owns the record's
// owner count and moves it with plain stores, being its only writer (a locked add on every entry
// and exit costs more than the rest of the chaining); other threads count in the shared one.
// The owner is named by its thread context, one per live thread; a later thread given the same
// context inherits the count, as a thread ending with frames counted leaves them counted in
// either. A reader adds the two counts as it finds them: like the check against an entry that
// follows it, that is a look at the moment, not a hold on the program.

// The owner's count moved by delta: its owner is its only writer.
void owner_count_add(ProgramRecord* r, int delta) {
  const uint32_t now = __atomic_load_n(&r->owner_frames, __ATOMIC_RELAXED);
  __atomic_store_n(&r->owner_frames, now + static_cast<uint32_t>(delta), __ATOMIC_RELEASE);
}

void enter_count(ProgramFrame* frame, ProgramRecord* r) {
  ThreadContext* owner = __atomic_load_n(&r->frame_owner, __ATOMIC_ACQUIRE);
  if (!owner) {
    __atomic_compare_exchange_n(&r->frame_owner, &owner, frame->ctx, false, __ATOMIC_ACQ_REL,
                                __ATOMIC_ACQUIRE);
    if (!owner) owner = frame->ctx;
  }
  if (owner == frame->ctx) {
    owner_count_add(r, 1);
    frame->frame_flags |= kFrameCounted | kFrameOwnerCount;
  } else {
    __atomic_add_fetch(&r->active_frames, 1, __ATOMIC_ACQ_REL);
    frame->frame_flags = (frame->frame_flags & ~kFrameOwnerCount) | kFrameCounted;
  }
}

// A frame leaves the chain: its program has one active frame fewer, and its thread one frame
// fewer in the data context of its block.
void leave_count(ProgramFrame* frame) {
  if (frame->frame_flags & kFrameInContext) rt_cdc_frame_leave(frame);
  const uint16_t flags = frame->frame_flags;
  if (!(flags & kFrameCounted)) return;
  frame->frame_flags = flags & ~(kFrameCounted | kFrameOwnerCount);
  ProgramRecord* r = frame->record;
  if (flags & kFrameOwnerCount) {
    owner_count_add(r, -1);
  } else {
    __atomic_sub_fetch(&r->active_frames, 1, __ATOMIC_ACQ_REL);
  }
}

[[gnu::noinline]] void trace_event(uint32_t type, const ProgramFrame* frame) {
  const ProgramHeader* h = frame->header;
  rt_trace_loader_event(type, h ? h->names : nullptr, h ? h->state : 0, false, nullptr, frame);
}
inline void trace(uint32_t type, const ProgramFrame* frame) {
  if (!(rt_trace_flags.load(std::memory_order_relaxed) & kTraceClassPgm)) return;  // the usual case
  trace_event(type, frame);
}

bool profiled(const ProgramHeader* h) { return h && (h->hook_flags & kHookProfiling); }

// A profiled program's frame leaves: the profiler's exit hook, when one is installed.
inline void prof_exit(ThreadContext* ctx, ProgramFrame* frame) {
  if (!profiled(frame->header)) return;
  if (xe_prof_frame_proc hook = prof_cell(xe_prof_exit_hook)) hook(ctx, frame);
}

}  // namespace

namespace {

// The mapping of the forms with sizes or in reverse order (by-value parameters take their value's
// words); kept apart so that the common form's path saves no registers.
[[gnu::noinline]] void map_general(void** table, void* const* arguments, uint8_t flags,
                                   const unsigned char* items, uint32_t declared, uint32_t count) {
  const uint8_t form = flags & kMapForm;
  const bool consecutive = form == kMapConsecutive || (form & kMapConsecutive);
  const bool sized = form != 0 && form != kMapConsecutive;
  const bool reverse = flags & kMapReverse;
  // The slot of parameter i, and its size and flags when the descriptor gives them.
  const unsigned char* sizes = items + (consecutive ? 2 : 2 * declared);
  auto slot_of = [&](uint32_t i) { return consecutive ? get16(items) + i : get16(items + 2 * i); };
  auto by_value = [&](uint32_t i) {
    if (!sized || !(get32(sizes + 8 * i + 4) & kArgByValue)) return false;
    return !reverse || (flags & kMapByValue);
  };
  auto words = [&](uint32_t i) { return by_value(i) ? xe_value_words(get32(sizes + 8 * i)) : 1u; };

  size_t at = 0;
  if (reverse) {
    for (uint32_t i = 0; i < count; ++i) at += words(i);
  }
  for (uint32_t i = 0; i < count; ++i) {
    size_t n = words(i);
    if (reverse) at -= n;
    void* const* word = arguments + at;
    table[slot_of(i)] = by_value(i) ? const_cast<void**>(word) : *word;
    if (!reverse) at += n;
  }
}

}  // namespace

// Maps the passed arguments into the linkage table as the entry descriptor says. The number
// mapped is the smaller of the declared count and the count passed (the call descriptor's; the
// declared one without a descriptor); other slots keep what the entry code stored.
extern "C" ZK_API void _zKgtypecheck(ProgramFrame* frame, void** table, void* const* arguments,
                                     const CallDescriptor* call, const unsigned char* entry) {
  if (!entry) return;
  const bool wide = frame->frame_flags & kFrame16BitCounts;
  const uint32_t declared = wide ? get16(entry) : entry[1];
  const uint8_t flags = wide ? entry[2] : entry[0];
  const unsigned char* items = entry + (wide ? 4 : 2);
  const uint32_t count = call ? std::min<uint32_t>(declared, call->count) : declared;
  if (wide) {
    frame->argc16 = static_cast<uint16_t>(count);
  } else {
    frame->argc8 = static_cast<uint8_t>(count);
  }
  // Every parameter by reference, one word each in order: the common entry.
  const uint8_t form = flags & kMapForm;
  if (form == kMapConsecutive) {
    if (count > 0) {
      const uint32_t first = get16(items);
      for (uint32_t i = 0; i < count; ++i) table[first + i] = arguments[i];
    }
    return;
  }
  if (form == 0) {
    for (uint32_t i = 0; i < count; ++i) table[get16(items + 2 * i)] = arguments[i];
    return;
  }
  map_general(table, arguments, flags, items, declared, count);
}

// Pushes the frame on the thread's chain. A frame whose caller's frame is known inherits the
// caller's thread context. The entry code has read its call's caller and descriptor by now: from
// here on a call the program makes is described by its own frame, so the call state's record of
// the call is cleared (the call routine that set it puts the outer one back on return).
extern "C" ZK_API void _zKgprogchain(ProgramFrame* frame) {
  if (!frame->link || !frame->ctx) frame->ctx = rt_thread_context();
  ThreadCallState* cs = xe_call_state(frame->ctx);
  cs->caller_frame = nullptr;
  cs->call_descriptor = nullptr;
  cs->caller_generated = 0;
  // Counted on the record, so that a cancel on any thread can tell the program is running.
  if (!frame->record && frame->header) frame->record = hdr_record(frame->header);
  if (frame->record && !(frame->frame_flags & kFrameCounted)) enter_count(frame, frame->record);
  frame->link = cs->chain_head;
  cs->chain_head = frame;
  sv_hook_program_entry(frame);
  if (profiled(frame->header)) {
    if (xe_prof_frame_proc hook = prof_cell(xe_prof_entry_hook)) {
      cb_area(frame->ctx);  // the profiler keeps the thread's paragraph stack there
      hook(frame->ctx, frame);
    }
  }
  trace(6, frame);
  db_tell(frame->ctx, kDbNoteEntry, frame->header, frame);
}

// Pops the frame off the thread's chain; a server that refuses the exit gets error 205 once the
// frame is off.
extern "C" ZK_API void _zKgprogunchain(ProgramFrame* frame) {
  db_tell(frame->ctx, kDbNoteExit, frame->header, frame);
  ThreadContext* ctx = frame->ctx ? frame->ctx : rt_thread_context();
  prof_exit(ctx, frame);
  bool refused = sv_hook_exit_refused(frame);
  ThreadCallState* cs = xe_call_state(ctx);
  if (cs->chain_head == frame) cs->chain_head = frame->link;
  frame->link = nullptr;
  leave_count(frame);
  trace(7, frame);
  if (refused) zKt_execerr(205);
}

// 1 when the program returns to its caller, 0 when it is the run unit's outermost program.
extern "C" ZK_API int _zKgprogcheckexit(ProgramFrame* frame) {
  ThreadContext* ctx = frame->ctx ? frame->ctx : rt_thread_context();
  ThreadCallState* cs = xe_call_state(ctx);
  if (frame->link) return 1;
  if (cs->thread_program || cs->terminating || cs->rt_called) return 1;
  return 0;
}

int xe_prog_is_active(ThreadContext* ctx, ProgramHeader* header) {
  if (!ctx) ctx = rt_thread_context();
  // The data-context array grows and moves under its monitor while other threads enter the program.
  MonitorHold hold(rt_cdc_monitor, false);
  for (ProgramFrame* f = xe_call_state(ctx)->chain_head; f; f = f->link) {
    if (f->header != header) continue;
    if (!(hdr_state(header) & kHdrPerContext)) return 1;
    const ProgramRecord* r = hdr_record(header);
    if (r && rt_cdc_index_check(r->cdc_data, f->data_block, rt_cdc_current_index(ctx)) == 0) {
      return 1;
    }
  }
  return 0;
}

int xe_prog_is_recursive(ProgramFrame* frame) {
  for (ProgramFrame* f = frame->link; f; f = f->link) {
    if (f->header == frame->header) return 1;
  }
  return 0;
}

// Run-time error 166 when the frame's program is already active below it.
extern "C" ZK_API int _zKgprogrecurse(ProgramFrame* frame) {
  if (xe_prog_is_recursive(frame)) zKt_execerr(166);
  return 0;
}

ProgramHeader* xe_prog_innermost(ThreadContext* ctx) {
  if (!xe_call_state_usable()) return nullptr;
  ProgramFrame* f = xe_call_state(ctx ? ctx : rt_thread_context())->chain_head;
  return f ? f->header : nullptr;
}

namespace {

constexpr int32_t kCancelEntryMask = 0x468;

// A program's own cancel code, posted on its cancel list: called with its header.
void run_cancel_entry(ThreadContext*, void* subject, int32_t, void*) {
  auto* header = static_cast<ProgramHeader*>(subject);
  reinterpret_cast<void (*)(ProgramHeader*)>(header->cancel_entry)(header);
}

}  // namespace

// First-entry (or after-cancel) initialisation of a program's data: exclusive per process by the
// save-area walk and per program by its monitor, so a second thread waits and then finds the data
// initialised. The entry table is held around it (it comes before the save-area monitor): a
// program without a record is looked up in it, and a cancel holds it too.
extern "C" ZK_API int _zKginitdat_dll(ProgramHeader* header, unsigned char* data, uint32_t length,
                                      uint32_t base_offset, const unsigned char* image, int fill,
                                      void* code_base) {
  if (_zKinit.load(std::memory_order_acquire) != kInitAll) rt_process_init(kInitAll);
  ProgramRecord* r = hdr_record(header);
  // After _zKgallocdata made a new block the walk and the monitor are held already; this call
  // finishes the section either way.
  // Otherwise the section takes the entry table first (the first lock of the order; a cancel on
  // another thread holds it too), then the walk and the program monitor.
  bool locked = !(r && (__atomic_load_n(&r->flags, __ATOMIC_RELAXED) & kRecNewContextData));
  auto release = [&] {
    op_monitor_unwrite(header->monitor);
    rt_savarea_walk_end();
    if (locked) zKt_ld_tab_atomic_end();
  };
  if (!locked) {
    r->flags &= ~kRecNewContextData;
  } else {
    zKt_ld_tab_atomic_start();
    rt_savarea_walk_begin(kWalkActive | kWalkCancelled);
    rt_monitor_create(&header->monitor, kMonNoError);
    op_monitor_write(header->monitor);
    if (!(header->state & kHdrInitData)) {
      release();
      return 0;
    }
  }
  if (header->state & kHdrProgramLock) rt_monitor_create(&header->program_lock, kMonNoError);
  if (!header->record) {
    r = rt_savarea_record_create(header);
    rt_savarea_link_active(header);
  } else if (header->state & kHdrCancelled) {
    r = header->record;
    rt_savarea_reactivate(header);
  }
  r = header->record;
  if (header->state & kHdrAnnounce) {
    r->code_base = code_base;
    db_tell(nullptr, kDbNoteInitialised, header);
    rt_trace_loader_event(19, header->names, header->state, false, nullptr, header);
  }
  bool placeholder = header->kind <= 1 && r->load_header &&
                     (static_cast<EntryRecord*>(r->load_header)->flags & kEntryPlaceholder);
  if ((header->load_state & kLoadCannotRun) || placeholder) {
    release();
    rt_error_in_name(198, header->names);
  }
  if (header->cancel_entry &&
      !rt_savarea_proc_add(header, kCancelEntryMask, run_cancel_entry, nullptr, 0)) {
    release();
    rt_error_in_name(105, header->names);
  }
  if (!(header->state & kHdrPerContext)) sv_hook_data_register(header, data, length, 1);
  std::memset(data, fill, length);
  xe_ddexpand_bounded(data - base_offset, image, data, data + length);
  r->data = data;
  r->data_length = length;
  r->fill = static_cast<uint8_t>(fill);
  r->data_base_offset = base_offset;
  r->initialised = 1;
  if (header->compile_flags & kCompileNls) {
    // The error ends the run unit: the section is released first, as for error 198.
    if (xe_nls_locale_failure_take()) {
      release();
      rt_error_in_name(40, header->names);
    }
    xe_nls_conventions_load(header);
  }
  r->dbcs_table = rt_mbcs_dbcs_table();
  xe_prog_subsys_inherit(nullptr, header);
  if (profiled(header)) {
    if (xe_prof_init_proc hook = prof_cell(xe_prof_init_hook)) hook(header);
  }
  hdr_state_clear(header, kHdrInitData);
  release();
  return 0;
}

// STOP RUN.
extern "C" ZK_API void _zKgAE(int32_t rc) { rt_program_exit(rc); }

// Takes and releases the program lock of a program that has one.
extern "C" ZK_API void _zKgproglock(ProgramFrame* frame) {
  if (Monitor* m = frame->header->program_lock) op_monitor_write(m);
}
extern "C" ZK_API void _zKgprogunlock(ProgramFrame* frame) {
  if (Monitor* m = frame->header->program_lock) op_monitor_unwrite(m);
}

// Unwinds the thread's chain down to stop (null: the whole chain): each frame leaves the chain,
// an activation's blocks are freed and a program lock the thread holds is released.
void xe_prog_unwind(ThreadContext* ctx, void* stop) {
  if (!xe_call_state_usable()) return;
  if (!ctx) ctx = rt_thread_context();
  ThreadCallState* cs = xe_call_state(ctx);
  auto* until = static_cast<ProgramFrame*>(stop);
  ProgramFrame* old_head = cs->chain_head;
  bool refused = false;  // error 205 waits until the chain is consistent
  for (ProgramFrame* f = cs->chain_head; f && f != until;) {
    ProgramFrame* next = f->link;
    prof_exit(ctx, f);
    f->link = nullptr;
    leave_count(f);
    ProgramHeader* h = f->header;
    if (h && !(h->state & kHdrExceptionByWorkArea) && f->activation) {
      auto* owned = reinterpret_cast<MemOwnerList*>(static_cast<unsigned char*>(f->activation) +
                                                    kActivationOwnerList);
      mm_free_list(owned, 1);
    }
    if (sv_hook_exit_refused(f)) refused = true;
    if (h && h->program_lock && op_monitor_write_held(h->program_lock)) {
      op_monitor_unwrite(h->program_lock);
    }
    // The program's resident segment is brought back once its frame has left the chain, so that
    // an error the loader raises finds a consistent chain.
    ProgramRecord* r = h && !(h->state & kHdrExceptionByWorkArea) ? hdr_record(h) : nullptr;
    if (r && f->segment != r->jump_state) {
      cs->chain_head = next;
      ld_overlay_call(ctx, f, r->jump_state);
    }
    f = next;
  }
  if (old_head && old_head != until && db_callback_set_now()) {
    old_head->link = until;
    cs->chain_head = old_head;
    db_tell(ctx, kDbNoteExit, old_head->header, old_head);
    old_head->link = nullptr;
  }
  cs->chain_head = until;
  if (refused) zKt_execerr(205);
}

// Whether a frame on the chain belongs to a program loaded from module.
int xe_prog_module_active(ThreadContext* ctx, const void* module) {
  if (!ctx) ctx = rt_thread_context();
  for (ProgramFrame* f = xe_call_state(ctx)->chain_head; f; f = f->link) {
    ProgramRecord* r = f->header ? f->header->record : nullptr;
    if (!r) continue;
    if (!r->load_header) zKt_rt_savarea_ldhdr_find(f->header);
    if (r->load_header == module) return 1;
  }
  return 0;
}

// The data block of a per-context program for the thread's current data context: 1 for a new
// block, which the caller initialises next through _zKginitdat_dll (the walk and the program
// monitor stay held until then), 0 for the existing one, -1 after error 211 for a program without
// per-context data.
extern "C" ZK_API int _zKgallocdata(ProgramHeader* header, void** data, uint32_t length) {
  if (!(header->state & kHdrPerContext)) {
    zKt_execerr(211);
  }
  if (_zKinit.load(std::memory_order_acquire) != kInitAll) rt_process_init(kInitAll);
  ThreadContext* ctx = rt_thread_context();
  bool table = !header->record;
  if (table) zKt_ld_tab_atomic_start();
  rt_savarea_walk_begin(kWalkActive | kWalkCancelled);
  rt_monitor_create(&header->monitor, kMonNoError);
  op_monitor_write(header->monitor);
  auto release = [&] {
    op_monitor_unwrite(header->monitor);
    rt_savarea_walk_end();
    if (table) zKt_ld_tab_atomic_end();
  };
  if (!header->record) {
    rt_savarea_record_create(header);
    rt_savarea_link_active(header);
  } else if (header->state & kHdrCancelled) {
    rt_savarea_reactivate(header);
  }
  ProgramRecord* r = header->record;
  int rc = rt_cdc_program_data(ctx, &r->cdc_data, data, kTagContextData, length, &r->cdc_owner);
  if (rc == kCdcNoMemory) {
    release();
    rt_error_in_name(105, header->names);
  }
  // The activation's frame (the innermost, chained on entry) runs in this context until it leaves.
  if (ProgramFrame* f = xe_call_state(ctx)->chain_head; f && f->header == header) {
    rt_cdc_frame_enter(ctx, f, *data);
  }
  if (rc == kCdcExists) {
    release();
    return 0;
  }
  // A new block: the data must be initialised, and the section stays held for it.
  r->flags |= kRecNewContextData;
  sv_hook_data_register(header, *data, length, 3);
  if (table) zKt_ld_tab_atomic_end();
  return 1;
}

// Links the frame to the chain head without pushing it.
extern "C" ZK_API void _zKgproglink(ProgramFrame* frame) {
  frame->ctx = rt_thread_context();
  frame->link = xe_call_state(frame->ctx)->chain_head;
  trace(18, frame);
}

namespace {

// The program's data base as its work area records it: the local-storage base of a program
// with kHdrSwitchSecondBase, else its data base.
unsigned char* work_data_base(const ProgramFrame* frame) {
  size_t slot = (frame->header->state & kHdrSwitchSecondBase) ? kWorkLocalBase : kWorkDataBase;
  unsigned char* base;
  std::memcpy(&base, static_cast<const unsigned char*>(frame->work_area) + slot, sizeof base);
  return base;
}

// The COBOL switches copied into programs (at most the 64 there are) and the debugging bit:
// level 0 of letter switch D, the fourth of the letter switches.
void copy_switches(unsigned char* destination, uint32_t length) {
  length = std::min<uint32_t>(length, sizeof rt_config_block.cobol_switch);
  std::memcpy(destination, rt_config_block.cobol_switch, length);
}
uint8_t debug_bit() { return rt_config_block.letter_switches[3] & 1; }

}  // namespace

// Copies the COBOL switches into the program's data (at the header's switch offset, the header's
// switch length) and stores the debugging bit in the data's first byte; answers the data base.
extern "C" ZK_API void* _zKgprogswitch(ProgramFrame* frame) {
  unsigned char* base = work_data_base(frame);
  copy_switches(base + frame->header->switch_offset, frame->header->switch_length);
  base[0] = debug_bit();
  return base;
}

// Copies length bytes of the COBOL switches to destination; answers the debugging bit.
extern "C" ZK_API int _zKg2progswitch(void* destination, uint32_t length) {
  copy_switches(static_cast<unsigned char*>(destination), length);
  return debug_bit();
}

// Runs target(argument) under the thread's run-unit base when no outer call armed it yet. A
// leave to the base comes back here: the thread's resume routine then runs, still under the base
// (so a further leave returns here again), and its answer is the result. The base is disarmed
// when this call returns.
extern "C" ZK_API int32_t _zKg2fullentry(int32_t (*target)(void*), void* argument,
                                         ProgramHeader* base_program, void* /*saved_context*/) {
  return xe_park_base([&] {
    return xe_run_unit_base(rt_thread_context(), base_program, [&] { return target(argument); });
  });
}

// The intermediate-code executor's fix-up of a program: the cell the header names and value go
// into the activation data, the executor's callback into the record. The callback is installed by
// cxaf's init hook; the other executor entries have nothing to do.
void* xe_int_drt_callback = nullptr;

extern "C" ZK_API void _zKgkdrtfix(ProgramFrame* frame, void* value) {
  auto* activation = static_cast<unsigned char*>(frame->activation);
  ProgramHeader* h = frame->header;
  void* cell = h->executor_cell ? *h->executor_cell : nullptr;
  std::memcpy(activation + kActivationExceptionByte, &cell, sizeof cell);
  std::memcpy(activation + kActivationFixValue, &value, sizeof value);
  if (h->record) {
    h->record->executor_callback = __atomic_load_n(&xe_int_drt_callback, __ATOMIC_ACQUIRE);
  }
}
extern "C" ZK_API void _zKgkdrtinit() {}
extern "C" ZK_API void _zKgkdrtunfix() {}
extern "C" ZK_API void _zKgprogregister() {}

// The calling thread's copy of the program's thread-local data: the program's key is made on
// first use under its monitor; a new block is filled and the image expanded into it.
extern "C" ZK_API void* _zKgprogthreaddata(ProgramFrame* frame, uint32_t length,
                                           const unsigned char* image, int fill) {
  ProgramHeader* h = frame->header;
  ProgramRecord* r = h->record;
  if (!r) rt_internal_error(200, 0, rt_module_version, __FILE__, __LINE__);
  if (!r->tls_key) {
    rt_monitor_create(&h->monitor, kMonNoError);
    MonitorHold hold(h->monitor, true);
    if (!r->tls_key) xe_prog_tls_key_create(h, length);
  }
  int is_new = 0;
  auto* data = static_cast<unsigned char*>(xe_prog_tls_get(frame->ctx, h, &is_new));
  if (is_new) {
    std::memset(data, fill, length);
    xe_ddexpand_bounded(data, image, data, data + length);
  }
  return data;
}

// The CANCEL statement: a COBOL name of length bytes.
extern "C" ZK_API void _zKgCE(const char* name, int32_t length) {
  char cname[kLoadNameSize];
  cname[0] = '\0';
  gp_cobol_to_cname(name, length, cname, sizeof cname, 0);
  cobcancel(cname);
}
