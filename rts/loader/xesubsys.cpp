// Program subsystems. See xesubsys.h.
#include "rts/loader/xesubsys.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "rts/core/mmkey.h"
#include "rts/core/rtarray.h"
#include "rts/core/rterror.h"
#include "rts/core/rtsymon.h"
#include "rts/core/rtthred.h"
#include "rts/core/rttrace.h"
#include "rts/core/thrareas.h"
#include "rts/io/rtfname.h"
#include "rts/loader/ldmodule.h"
#include "rts/loader/ldtable.h"
#include "rts/loader/rtsvarea.h"
#include "rts/loader/svarea.h"
#include "rts/loader/svevent.h"
#include "rts/loader/xecall.h"
#include "rts/loader/xeprog.h"
#include "rts/loader/xestate.h"

// Tags loaded programs with a 16-bit subsystem id and cancels the programs that carry a given id.
// CBL_SUBSYSTEM turns a function byte into a declare, a cancel or a join. A declared id comes from
// allocate_id, goes big-endian into the caller's block, then into the program's header and, in a
// server run, into the run-unit block's array as well. xe_subsys_block_ending reads that array to
// cancel the subsystems still recorded there. The array is made by xe_subsys_block_created, which
// is registered through xe_subsys_init.
RT_MODULE_VERSION("xesubsys");

namespace {

enum : uint16_t { kTagIdArray = 135 };

constexpr uint16_t kLoadStayLoaded = 0x0001;     // load state: kept by cancels that spare it
// Contains the 0x0002 bit of kLoadNoInheritSubsystem, so a program marked with it is turned away
// at the top of xe_prog_subsys_inherit from then on and is spared by cancel_pass.
constexpr uint16_t kLoadOutsideSubsystems = 0x4002;
constexpr uint32_t kIdArrayCapacity = 8;
constexpr uint32_t kWindow = 256;
constexpr uint32_t kTraceSubsystem = 0x80000032u;

enum : int32_t {
  kResultDone = 0,
  kResultEmpty = 1,
  kResultNotFound = 2,
  kResultNoId = 3,
  kResultInSubsystem = 4,
  kResultNoHeader = 99,
};

// Guarded by the save-area walk.
struct IdAllocator {
  uint16_t counter = 0;
  bool wrapped = false;
};
constinit IdAllocator g_alloc;

uint16_t get_be16(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}
void put_be16(void* p, uint16_t v) {
  auto* b = static_cast<uint8_t*>(p);
  b[0] = static_cast<uint8_t>(v >> 8);
  b[1] = static_cast<uint8_t>(v);
}

// The first free id once the counter has wrapped: windows of 256 ids from the counter, each
// without the ids of active programs; 0 when 256 windows are full. The caller holds the walk.
uint16_t search_windows() {
  uint32_t start = g_alloc.counter;
  for (uint32_t w = 0; w < kWindow; ++w) {
    bool used[kWindow] = {};
    for (ProgramHeader* h = zKt_rt_savarea_step_p(nullptr); h; h = zKt_rt_savarea_step_p(h)) {
      uint32_t id = h->subsystem_id;
      if (id >= start && id < start + kWindow) used[id - start] = true;
    }
    // The upper bound matters when the start lies above 0xFF00: from 0xFF80 only 128 ids still fit
    // in 16 bits. Id 0 is passed over because it means no subsystem.
    for (uint32_t i = 0; i < kWindow && start + i <= 0xFFFF; ++i) {
      if (start + i != 0 && !used[i]) return static_cast<uint16_t>(start + i);
    }
    // Goes back to 0 before a window could run past 16 bits: a start of 0xFDFF moves on to 0xFEFF,
    // while 0xFE00 would give 0xFF00 and becomes 0.
    start = start + kWindow > 0xFEFF ? 0 : start + kWindow;
  }
  return 0;
}

// Counts up without looking at the programs until the counter has reached 0xFFFF; from then on ids
// are reused, so each one has to be searched for. Returns 0 when the search finds none, and then
// leaves the counter where it was.
uint16_t allocate_id() {
  SavareaWalkEnd walk;
  rt_savarea_walk_begin(kWalkActive);
  if (!g_alloc.wrapped) {
    if (g_alloc.counter == 0xFFFF) {
      g_alloc.counter = 1;
      g_alloc.wrapped = true;
    } else {
      ++g_alloc.counter;
    }
    return g_alloc.counter;
  }
  uint16_t id = search_windows();
  if (id) g_alloc.counter = id;
  return id;
}

// Cancels one program through its module's cancel operation, or its entry's when it has no
// module. False when neither has one.
bool cancel_program(ThreadContext* ctx, ProgramHeader* h, int event) {
  if (LoadedModule* m = rt_savarea_module(h); m && m->ops && m->ops->cancel) {
    m->ops->cancel(ctx, m, event);
    return true;
  }
  ProgramRecord* r = hdr_record(h);
  if (!r) return false;
  // The load header is looked up on demand and read again from the record below; it may still be
  // null, which counts as having no cancel operation.
  if (!r->load_header) zKt_rt_savarea_ldhdr_find(h);
  auto* e = static_cast<EntryRecord*>(r->load_header);
  if (!e || !e->ops || !e->ops->cancel) return false;
  e->ops->cancel(ctx, e, event);
  return true;
}

// One pass of a cancel over a list. A cancel can unload a module and with it the records of its
// other programs, the one before the cancelled among them: after each cancel the walk starts
// again from the first program, and the programs handled are remembered.
void cancel_pass(ThreadContext* ctx, int event, int flags, uint16_t id, uint32_t list) {
  const uint16_t spared = kLoadNoInheritSubsystem | ((flags & kSubsysSpareLoaded) ? kLoadStayLoaded : 0);
  std::vector<ProgramHeader*> done;
  for (bool again = true; again;) {
    again = false;
    SavareaWalkEnd walk;
    for (ProgramHeader* h = rt_savarea_walk_begin(list); h; h = zKt_rt_savarea_step_p(h)) {
      if (h->subsystem_id != id || std::find(done.begin(), done.end(), h) != done.end()) continue;
      done.push_back(h);
      // Cleared before the spare and active tests, so a program that stays loaded still leaves the
      // subsystem, and before the cancel, after which the header may be gone.
      if (flags & kSubsysClearId) h->subsystem_id = 0;
      if ((h->load_state & spared) || xe_prog_is_active(ctx, h)) continue;
      // A false result means no cancel code ran, so the list is unchanged and the walk can go on
      // from h. After a real cancel h may no longer exist, and stepping from it would read freed
      // memory.
      if (cancel_program(ctx, h, event)) {
        again = true;
        break;
      }
    }
  }
}

// Writes an event only at trace level 0 and with at least one of the two trace classes on.
// xe_prog_subsys_inherit passes the header as the block and the inherited id as the result.
void trace_call(const void* block, int32_t result, uint32_t function) {
  const uint32_t on = rt_trace_flags.load(std::memory_order_relaxed);
  if (!(on & (kTraceClassContainer | kTraceClassPgmLoad)) ||
      rt_trace_level.load(std::memory_order_relaxed) != 0) {
    return;
  }
  const uint64_t values[3] = {reinterpret_cast<uintptr_t>(block), static_cast<uint32_t>(result),
                              function};
  const uint32_t types[3] = {0, 0, 0};
  const uint32_t lengths[3] = {8, 4, 4};
  rt_trace_event(kTraceSubsystem, 0, 3, types, lengths, values);
}

// New slots must start at zero, because xe_subsys_block_add takes a zero slot as free and
// xe_subsys_block_ending skips it.
int zero_ids(void* items, uint32_t first, uint32_t count) {
  std::memset(static_cast<uint32_t*>(items) + first, 0, size_t{count} * sizeof(uint32_t));
  return 1;
}
const GrowArrayProcs kIdArrayProcs = {zero_ids, nullptr};

// The block holds the id in bytes 0 and 1, the name length in bytes 2 and 3, both big-endian, and
// the name from byte 4. The id is zeroed first, so the caller reads 0 after every failure. Id 258,
// for example, comes back as the bytes 1 and 2.
int32_t declare(ThreadContext* ctx, uint8_t* block) {
  put_be16(block, 0);
  int length = std::min<int>(get_be16(block + 2), kLoadNameSize - 1);
  char name[kLoadNameSize];
  if (length <= 0 || gp_cobol_to_cname(reinterpret_cast<const char*>(block + 4), length, name,
                                       sizeof name, 0) == 0 ||
      !name[0]) {
    return kResultEmpty;
  }
  LoadStatus status{};
  EntryRecord* e = xe_call_resolve(ctx, name, &status);
  if (!e) return kResultNotFound;
  ProgramRecord* r = e->ops && e->ops->program_record ? e->ops->program_record(ctx, e) : nullptr;
  ProgramHeader* h = r ? r->header : nullptr;
  if (!h) return kResultNoHeader;
  // An id is final only once the program's data is initialised; while kHdrInitData is set it may
  // be replaced. Testing before the allocation means a refused declare uses up no id.
  if (h->subsystem_id && !(hdr_state(h) & kHdrInitData)) return kResultInSubsystem;
  uint8_t id[2];
  if (xe_subsys_new_id(id) != 0) return kResultNoId;
  h->subsystem_id = get_be16(id);
  std::memcpy(block, id, 2);
  if (SvRunUnitBlock* b = xe_subsys_run_block(ctx)) xe_subsys_block_add(b, get_be16(id));
  return kResultDone;
}

int32_t cancel(ThreadContext* ctx, const uint8_t* block) {
  uint16_t id = get_be16(block);
  // Id 0 must not reach the cancel: cancel_pass compares ids for equality and would match the
  // programs that are in no subsystem.
  if (id == 0) return kResultEmpty;
  xe_subsys_cancel(ctx, 1, kSubsysClearId | kSubsysSpareLoaded, id);
  // Takes the id off the run unit's record, so the end of the run unit does not cancel it a second
  // time. The result is kResultDone even if no program carried the id.
  if (SvRunUnitBlock* b = xe_subsys_run_block(ctx)) xe_subsys_block_remove(b, id);
  return kResultDone;
}

int32_t join(ThreadContext* ctx, ProgramHeader* h) {
  if (!h) return kResultDone;
  SvRunUnitBlock* b = xe_subsys_run_block(ctx);
  // Overwrites whatever id the program had: it becomes 0 outside a server run or when the program
  // may not inherit.
  h->subsystem_id = b && !(h->load_state & kLoadNoInheritSubsystem) ? b->subsystem_id : 0;
  return kResultDone;
}

}  // namespace

bool xe_subsys_server_run(ThreadContext* ctx) {
  if (!ctx || !xe_call_state_usable()) return false;
  return (xe_call_state(ctx)->mode_bits & (kModeSubsystem | kModeServerRun)) != 0;
}

SvRunUnitBlock* xe_subsys_run_block(ThreadContext* ctx) {
  if (!xe_subsys_server_run(ctx)) return nullptr;
  // xe_prog_subsys_inherit relies on this order: a block that is not null proves the thread's
  // server area exists, so it uses the area without testing it.
  auto* sv = static_cast<SvThreadArea*>(rt_context_slot(ctx, kSlotSv));
  return sv ? sv->run_unit_block : nullptr;
}

int32_t CBL_SUBSYSTEM(const uint8_t* function, void* block) {
  CallerContext caller = xe_caller_context();
  int32_t result;
  switch (*function) {
    case 0:
      result = declare(caller.ctx, static_cast<uint8_t*>(block));
      break;
    case 1:
      result = cancel(caller.ctx, static_cast<const uint8_t*>(block));
      break;
    case 2: {
      ProgramFrame* f = xe_call_state(caller.ctx)->chain_head;
      result = join(caller.ctx, f ? f->header : nullptr);
      break;
    }
    default:
      rt_error_in_name(164, "CBL_SUBSYSTEM");
  }
  trace_call(block, result, *function);
  return result;
}

int32_t PC_SUBSYSTEM(const uint8_t* function, void* block) { return CBL_SUBSYSTEM(function, block); }

// The buffer is written in either case and holds 0 when no id is free.
int32_t xe_subsys_new_id(uint8_t* buffer) {
  uint16_t id = allocate_id();
  put_be16(buffer, id);
  return id ? 0 : kResultNoId;
}

int32_t xe_subsys_set_id(ProgramHeader* header, const uint8_t* buffer) {
  if (!header) return 0;
  if (header->subsystem_id && !(hdr_state(header) & kHdrInitData)) return kResultInSubsystem;
  header->subsystem_id = get_be16(buffer);
  return 0;
}

void xe_subsys_cancel(ThreadContext* ctx, int event, int flags, int id) {
  if (!ctx) ctx = rt_thread_context();
  rt_trace_api_mark(kTraceApiEntry, 2118);
  {
    // The loaders' cancel operations take the entry table, which comes before the walk.
    LdTableLock table;
    const auto sid = static_cast<uint16_t>(id);
    cancel_pass(ctx, event, flags, sid, (flags & kSubsysCancelled) ? kWalkCancelled : kWalkActive);
    // When kSubsysClearId is set, programs handled in the first pass now have id 0 and no longer
    // match here.
    if (flags & kSubsysBothLists) cancel_pass(ctx, event, flags & ~kSubsysBothLists, sid, kWalkCancelled);
  }
  rt_trace_api_mark(kTraceApiExit, 2118);
}

void xe_prog_subsys_inherit(ThreadContext* ctx, ProgramHeader* header) {
  if (!header || header->subsystem_id || (header->load_state & kLoadNoInheritSubsystem)) return;
  if (!ctx) ctx = rt_thread_context();
  ThreadCallState* cs = xe_call_state(ctx);
  ProgramFrame* caller = cs->chain_head;
  // The program may already be at the head of the call chain; its caller is then the next frame,
  // and without this step it would inherit from itself.
  if (caller && caller->header == header) caller = caller->link;
  uint16_t id = 0;
  if (xe_subsys_server_run(ctx)) {
    if (header->load_state & kLoadServerNoSubsystem) return;
    SvRunUnitBlock* b = xe_subsys_run_block(ctx);
    if (!b) return;
    if (b->outside_check) {
      char path[kLoadNameSize * 3];
      rt_savarea_path_build(header, path);
      if (b->outside_check(path, 1) != 0) {
        header->load_state |= kLoadOutsideSubsystems;
        return;
      }
    }
    id = b->subsystem_id;
    auto* sv = static_cast<SvThreadArea*>(rt_context_slot(ctx, kSlotSv));
    // The caller's id wins only if it is not below the block's own: with block id 3, a caller in 5
    // gives 5, while a caller in 0 gives 3. The base frame's id is not considered.
    if (caller && caller->header && caller != sv->base_frame && caller->header->subsystem_id >= id) {
      id = caller->header->subsystem_id;
    }
  } else if (caller && caller->header) {
    id = caller->header->subsystem_id;
  }
  header->subsystem_id = id;
  trace_call(header, id, 0);
}

void xe_subsys_alloc_preset(uint16_t counter, bool wrapped) {
  g_alloc.counter = counter;
  g_alloc.wrapped = wrapped;
}

void xe_subsys_block_add(SvRunUnitBlock* block, uint16_t id) {
  bool failed = false;
  {
    ServiceHold hold;
    GrowArray* a = block->subsystem_ids;
    if (!a) {
      failed = true;
    } else {
      auto* ids = static_cast<uint32_t*>(a->items);
      uint32_t slot = 0;
      while (ids && slot < a->count && ids[slot] != 0) ++slot;
      if (!ids || slot == a->count) failed = !rt_array_grow(a, a->count + 1);
      // The items pointer is read again because growing can move the array. With all 8 slots
      // taken, slot is 8, the array grows to 9 and the id goes into the last one.
      if (!failed) static_cast<uint32_t*>(a->items)[slot] = id;
    }
  }
  // Raised only after the inner scope has ended, so the service monitor is not held while the
  // error is handled.
  if (failed) rt_error_in_name(105, "xesubsys");
}

// Zeroes each matching slot and leaves the count alone; a later add fills the gap before it grows
// the array.
void xe_subsys_block_remove(SvRunUnitBlock* block, uint16_t id) {
  ServiceHold hold;
  GrowArray* a = block->subsystem_ids;
  if (!a || !a->items) return;
  auto* ids = static_cast<uint32_t*>(a->items);
  for (uint32_t i = 0; i < a->count; ++i) {
    if (ids[i] == id) ids[i] = 0;
  }
}

namespace {

// Runs from event list 0, so the two block procedures are not on their lists until that list has
// been run.
int subsys_event_hook(ThreadContext*, void*) {
  sv_event_register(xe_subsys_block_created, 1, 0, 53);
  sv_event_register(xe_subsys_block_ending, 3, 255, 54);
  return 0;
}

}  // namespace

void xe_subsys_init() { sv_event_register(subsys_event_hook, 0, 0, 55); }

int xe_subsys_block_created(ThreadContext* ctx, void* argument) {
  auto* block = static_cast<SvRunUnitBlock*>(argument);
  if (!block) return 0;
  auto* a = static_cast<GrowArray*>(mm_alloc(sizeof(GrowArray), nullptr, nullptr, 1, kTagIdArray));
  if (a) {
    a->procs = &kIdArrayProcs;
    // The count covers all slots, free ones included, so add, remove and the block's end scan all
    // 8 from the start.
    a->count = kIdArrayCapacity;
    a->element_size = sizeof(uint32_t);
    if (!rt_array_create(a)) {
      mm_free(a, nullptr, 0);
      a = nullptr;
    }
  }
  if (!a) {
    if (!ctx) ctx = rt_thread_context();
    // The failure is reported through the mode bits, not the return value, which is 0 on every
    // path.
    xe_call_state(ctx)->mode_bits |= kModeRunFailed;
    return 0;
  }
  block->subsystem_ids = a;
  return 0;
}

int xe_subsys_block_ending(ThreadContext* ctx, void* argument) {
  auto* block = static_cast<SvRunUnitBlock*>(argument);
  if (!block || (block->flags & kSvBlockKeepSubsystems) || !block->subsystem_ids) return 0;
  GrowArray* a = block->subsystem_ids;
  // The ids are taken out first: the cancels run programs' cancel code, which may change them.
  std::vector<uint32_t> ids;
  if (a->items) {
    ids.assign(static_cast<uint32_t*>(a->items), static_cast<uint32_t*>(a->items) + a->count);
  }
  rt_array_free(a);
  for (uint32_t id : ids) {
    // Without kSubsysSpareLoaded this also cancels programs marked to stay loaded, which
    // CBL_SUBSYSTEM's own cancel leaves in place.
    if (id) xe_subsys_cancel(ctx, 1, kSubsysClearId | kSubsysBothLists, static_cast<int>(id));
  }
  return 0;
}
