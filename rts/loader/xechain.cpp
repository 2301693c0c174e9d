// CHAIN. See xechain.h.
//
// Divisions: the chain buffer (layout, building it from the caller's words), the CHAIN routine,
// and the resume routine (the cancel of the other programs, the fresh per-thread state, the call
// of the target).
#include "rts/loader/xechain.h"

#include <cstddef>
#include <cstring>

#include "rts/core/mmkey.h"
#include "rts/core/rterror.h"
#include "rts/core/rtinit.h"
#include "rts/core/rtthred.h"
#include "rts/core/rttrace.h"
#include "rts/core/rtunwind.h"
#include "rts/core/thrareas.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/ldtable.h"
#include "rts/loader/rtsvarea.h"
#include "rts/loader/svarea.h"
#include "rts/loader/xecall.h"
#include "rts/loader/xeprog.h"
#include "rts/loader/xesubsys.h"
#include "rts/loader/xestate.h"

RT_MODULE_VERSION("xechain");

namespace {

constexpr uint16_t kTagChainBuffer = 245;
constexpr int kCancelPhysical = 1;          // the loaders' cancel mode: forced physical cancel
constexpr uint16_t kLoadNotCancelled = 0x0001;  // a load state the CHAIN cancel leaves alone
constexpr size_t kRegisterWords = 6;        // argument words that reach xe_chain in registers

[[noreturn]] void internal_error(unsigned line) {
  rt_internal_error(200, 0, rt_module_version, __FILE__, line);
}

// --- The chain buffer ------------------------------------------------------------------------

// Whether argument i of the call lies by value in the argument words. As in xe_call_word_count,
// only a descriptor that says it has by-value items puts any there.
bool by_value(const CallDescriptor* d, uint32_t i) {
  return (d->flags & kCallHasByValue) && (d->args[i].flags & kArgByValue);
}

// The parts of the buffer for a call: the descriptor copy, the argument words, the contents.
// Every by-value item takes the words xe_value_words gives it; a size-0 item (whose value is at
// most 8 bytes) takes one.
struct ChainLayout {
  size_t descriptor_bytes;
  size_t words;
  size_t data_bytes;
  size_t total() const { return descriptor_bytes + words * sizeof(void*) + data_bytes; }
};

ChainLayout chain_layout(const CallDescriptor* d, uint32_t count) {
  ChainLayout l{offsetof(CallDescriptor, args) + count * sizeof(CallArgDescriptor), 0, 0};
  for (uint32_t i = 0; i < count; ++i) {
    if (by_value(d, i)) {
      l.words += xe_value_words(d->args[i].size);
    } else {
      l.words += 1;
      l.data_bytes += d->args[i].size;
    }
  }
  return l;
}

bool overlaps(const void* p, size_t n, const void* block, size_t size) {
  auto a = reinterpret_cast<uintptr_t>(p);
  auto b = reinterpret_cast<uintptr_t>(block);
  return n != 0 && block && a < b + size && b < a + n;
}

// The caller's argument words: the first six from the spilled registers, the rest from its stack.
class CallerWords {
 public:
  CallerWords(const void* const* registers, const void* const* stack)
      : registers_(registers), stack_(stack) {}
  void* operator[](size_t i) const {
    return const_cast<void*>(i < kRegisterWords ? registers_[i] : stack_[i - kRegisterWords]);
  }

 private:
  const void* const* registers_;
  const void* const* stack_;
};

// Builds the chain buffer of the thread's call state for a call of count arguments described by
// d (null: no arguments) with the caller's words, and records descriptor, vector and count in the
// call state. The kept buffer is reused when it is large enough and nothing the call hands over
// lies inside it; otherwise a new one is made and the kept one freed only once the arguments are
// copied, so that a program passing on an item it received by a CHAIN hands over what it holds.
void chain_buffer_build(ThreadCallState* cs, const CallDescriptor* d, uint32_t count,
                        const CallerWords& words) {
  static constexpr CallDescriptor kNoArguments{};
  if (!d) d = &kNoArguments;
  ChainLayout layout = chain_layout(d, count);
  size_t need = layout.total();

  void* kept = cs->chain_buffer;
  size_t kept_size = cs->chain_buffer_size;
  bool reuse = kept && kept_size >= need && !overlaps(d, layout.descriptor_bytes, kept, kept_size);
  for (uint32_t i = 0, w = 0; reuse && i < count; ++i) {
    if (by_value(d, i)) {
      w += xe_value_words(d->args[i].size);
    } else {
      reuse = !overlaps(words[w++], d->args[i].size, kept, kept_size);
    }
  }
  void* buffer = kept;
  if (!reuse) {
    buffer = mm_alloc(need, nullptr, nullptr, 0, kTagChainBuffer);
    if (!buffer) zKt_execerr(105);
  }

  auto* bytes = static_cast<unsigned char*>(buffer);
  std::memcpy(bytes, d, layout.descriptor_bytes);
  auto** vector = reinterpret_cast<void**>(bytes + layout.descriptor_bytes);
  unsigned char* data = bytes + layout.descriptor_bytes + layout.words * sizeof(void*);
  size_t w = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t size = d->args[i].size;
    if (by_value(d, i)) {
      for (uint32_t n = xe_value_words(size); n > 0; --n, ++w) vector[w] = words[w];
      continue;
    }
    // An omitted item (a null address) stays omitted.
    void* item = words[w];
    if (item && size) std::memcpy(data, item, size);
    vector[w++] = item ? data : nullptr;
    data += size;
  }

  if (buffer != kept) {
    mm_free(kept, nullptr, 1);
    cs->chain_buffer = buffer;
    cs->chain_buffer_size = need;
  }
  cs->chain_descriptor = static_cast<const CallDescriptor*>(buffer);
  cs->chain_argv = vector;
  cs->chain_argc = static_cast<int32_t>(count);
}

// The frame down to which a CHAIN unwinds: the base frame of the subsystem or server run the
// thread runs (mode bits 0x03), else none (the whole chain).
ProgramFrame* chain_stop_frame(ThreadContext* ctx, const ThreadCallState* cs) {
  if (!(cs->mode_bits & (kModeSubsystem | kModeServerRun))) return nullptr;
  auto* sv = static_cast<SvThreadArea*>(rt_context_slot(ctx, kSlotSv));
  return sv ? static_cast<ProgramFrame*>(sv->base_frame) : nullptr;
}

// --- The resume routine ----------------------------------------------------------------------

// The call state's CHAIN block: the chained call, the run-unit base and the chain buffer. The
// resume takes it out of the call state while it works, so that the cancel and the fresh state
// see neither a chain in progress nor an armed base, and puts it back before the target runs.
struct ChainBlock {
  const CallDescriptor* descriptor;
  void** argv;
  int32_t argc;
  uint32_t base_armed;
  int32_t (*resume)(ThreadContext*, int);
  void* buffer;
  size_t buffer_size;
  uint32_t resume_flags;
  ProgramHeader* base_program;
};

ChainBlock chain_block_take(ThreadCallState* cs) {
  ChainBlock b{cs->chain_descriptor, cs->chain_argv,   cs->chain_argc,
               cs->base_armed,       cs->resume,       cs->chain_buffer,
               cs->chain_buffer_size, cs->chain_resume_flags, cs->base_program};
  cs->chain_descriptor = nullptr;
  cs->chain_argv = nullptr;
  cs->chain_argc = 0;
  cs->base_armed = 0;
  cs->resume = nullptr;
  cs->chain_buffer = nullptr;
  cs->chain_buffer_size = 0;
  cs->chain_resume_flags = 0;
  cs->base_program = nullptr;
  return b;
}

// Puts the block back with no extra resume flags; also when the resume is left by an unwind, so
// that the buffer stays the call state's and is freed with it.
class ChainBlockRestore {
 public:
  ChainBlockRestore(ThreadCallState* cs, const ChainBlock& b) : cs_(cs), b_(b) {}
  ~ChainBlockRestore() {
    cs_->chain_descriptor = b_.descriptor;
    cs_->chain_argv = b_.argv;
    cs_->chain_argc = b_.argc;
    cs_->base_armed = b_.base_armed;
    cs_->resume = b_.resume;
    cs_->chain_buffer = b_.buffer;
    cs_->chain_buffer_size = b_.buffer_size;
    cs_->chain_resume_flags = 0;
    cs_->base_program = b_.base_program;
  }
  ChainBlockRestore(const ChainBlockRestore&) = delete;
  ChainBlockRestore& operator=(const ChainBlockRestore&) = delete;

 private:
  ThreadCallState* cs_;
  const ChainBlock& b_;
};

// The file an entry's loader loaded it from, or an empty text when its loader cannot say.
void entry_file(EntryRecord* e, char (&buffer)[kLoadNameSize]) {
  buffer[0] = '\0';
  if (e && e->ops && e->ops->file_name && !e->ops->file_name(e, buffer)) buffer[0] = '\0';
}

// The entry a program was loaded from, or null for a program without a module.
EntryRecord* program_entry(ProgramHeader* h) {
  ProgramRecord* r = hdr_record(h);
  if (!r) return nullptr;
  if (!r->load_header) {
    if (h->kind > 1 && !rt_savarea_module(h)) return nullptr;
    zKt_rt_savarea_ldhdr_find(h);
  }
  return static_cast<EntryRecord*>(r->load_header);
}

// Cancels the run unit's programs physically, once no other thread is in the run unit, except
// the target's own program, the programs of the target's module and the base program: the
// target is called next, its module must stay loaded for that, and the base program's code is
// still running below the base. A program whose load state has bit 0x0001 is left alone. In a
// subsystem run a program of another subsystem stays too, unless its data is to be initialised
// again anyway, and the programs kept take the current subsystem. The walk stops at the first
// program whose loader has no cancel operation.
void cancel_other_programs(ThreadContext* ctx, EntryRecord* target, ProgramHeader* base_program) {
  const SvRunUnitBlock* run_block = xe_subsys_run_block(ctx);
  const uint16_t current = run_block ? run_block->subsystem_id : 0;
  rt_wait_other_threads();
  struct RunUnitHold {
    ~RunUnitHold() { rt_run_unit_unlock(); }
  } run_unit;
  char target_file[kLoadNameSize];
  entry_file(target, target_file);
  // The loaders' cancel operations take the entry table, which comes before the save-area walk.
  LdTableLock table;
  SavareaWalkEnd walk;
  char file[kLoadNameSize];
  for (ProgramHeader* h = rt_savarea_walk_begin(kWalkActive); h;) {
    // Taken before the cancel: a cancelled program leaves the active list, and its record may go.
    ProgramHeader* next = zKt_rt_savarea_step_p(h);
    if (next == h) internal_error(__LINE__);
    EntryRecord* e = (h->load_state & kLoadNotCancelled) ? nullptr : program_entry(h);
    if (e) {
      if (!e->ops || !e->ops->cancel) break;
      bool keep = e == target || h == base_program;
      if (!keep && target_file[0]) {
        entry_file(e, file);
        keep = std::strcmp(file, target_file) == 0;
      }
      if (keep) {
        if (run_block) h->subsystem_id = current;
      } else if (!run_block || h->subsystem_id == current || (hdr_state(h) & kHdrInitData)) {
        e->ops->cancel(ctx, e, kCancelPhysical);
      }
    }
    h = next;
  }
}

// Runs the destroy and create procedures of a context area's key on the area in place, under the
// key's lock as the key itself runs them: the area is made afresh without changing its address.
// The destroy procedure clears the area's slot; it is filled again before the create procedure
// runs, which may already look for it there.
void context_area_renew(ThreadKey* key, ThreadContext* ctx, int slot, size_t size) {
  void* block = rt_context_slot(ctx, slot);
  ThreadKeyRecord* rec = key->record;
  rt_mutex_enter(&rec->lock);
  if (rec->destroy) rec->destroy(&ctx->owner, block, ctx);
  std::memset(block, 0, size);
  rt_context_slot(ctx, slot) = block;
  if (rec->create) rec->create(&ctx->owner, block, ctx);
  rt_mutex_leave(&rec->lock);
}

// Starts the thread's per-thread state afresh: every area of the thread context is destroyed; the
// call state, the loader area and the operating-system area are made again at once, the others
// on first use. The context and its call state keep their addresses (the base that called the
// resume, and the call routines outside it, go on using both), which also keeps the thread's
// records (its ThreadRecord and COBOL thread record) without ending and remaking them. Carried
// over: the call state's words that describe the thread rather than the run unit (the
// thread-program flag of its own base, the run-time-called flag, the frame its base unwinds to,
// the mode bits) and the operating-system area. The current data context lives outside the
// context and is kept as it is.
void thread_state_renew(ThreadContext* ctx) {
  auto* cs = static_cast<ThreadCallState*>(rt_context_slot(ctx, kSlotCallState));
  const uint32_t thread_program = cs->thread_program;
  const uint32_t rt_called = cs->rt_called;
  ProgramFrame* const unwind_to = cs->unwind_to;
  const uint32_t mode_bits = cs->mode_bits;
  OsThreadArea os{};
  auto* old_os = static_cast<OsThreadArea*>(rt_context_slot(ctx, kSlotOs));
  if (old_os) os = *old_os;

  context_area_renew(&xe_area_key, ctx, kSlotCallState, sizeof *cs);
  for (int slot = kSlotCallState + 1; slot < kContextSlots; ++slot) {
    if (void* area = rt_context_slot(ctx, slot)) rt_thread_block_free(area, ctx);
  }

  ld_area(ctx);
  void*& os_slot = rt_context_slot(ctx, kSlotOs);
  if (!os_slot) os_slot = rt_thread_block_get(&os_area_key, &ctx->owner, ctx);
  if (old_os) *static_cast<OsThreadArea*>(os_slot) = os;
  cs->thread_program = thread_program;
  cs->rt_called = rt_called;
  cs->unwind_to = unwind_to;
  cs->mode_bits = mode_bits;
}

// Calls the target in its calling style with the copied arguments.
int32_t chain_call(ThreadContext* ctx, ThreadCallState* cs, EntryRecord* target,
                   const ChainBlock& b) {
  if (target->flags & kEntryCallback) {
    using Callback = int32_t (*)(ThreadContext*, EntryRecord*, int32_t, void* const*);
    struct Restore {
      ThreadCallState* cs;
      const CallDescriptor* descriptor;
      ~Restore() { cs->call_descriptor = descriptor; }
    } restore{cs, cs->call_descriptor};
    cs->call_descriptor = b.descriptor;
    return reinterpret_cast<Callback>(target->address)(ctx, target, b.argc, b.argv);
  }
  if (target->flags & kEntryDirectCall) {
    return xe_call_c_entry(target->address, b.argc, b.argv, b.descriptor, nullptr);
  }
  internal_error(__LINE__);
}

}  // namespace

// --- The CHAIN routine -----------------------------------------------------------------------

void xe_chain_landing(const void* const* registers, const void* const* stack) {
  ProgramFrame* frame = nullptr;
  const CallDescriptor* descriptor = nullptr;
  if (!xe_caller_frame_get(&frame, &descriptor) || !frame) {
    if (_zKinit.load(std::memory_order_acquire) != kInitAll) rt_process_init(kInitAll);
    internal_error(__LINE__);
  }
  ThreadContext* ctx = frame->ctx ? frame->ctx : rt_thread_context();
  ThreadCallState* cs = xe_call_state(ctx);
  // Only the run-unit base can finish a CHAIN; without one the programs must not be unwound.
  if (!cs->base_armed) internal_error(__LINE__);
  uint32_t count = descriptor ? descriptor->count : 0;
  chain_buffer_build(cs, descriptor, count, CallerWords(registers, stack));
  xe_prog_unwind(ctx, chain_stop_frame(ctx, cs));
  cs->resume = xe_chain_resume;
  rt_unwind_to(RtBase::RunUnit, 1);
}

void* xe_chain_addr() { return reinterpret_cast<void*>(xe_chain); }

void xe_chain_argv(ThreadContext* ctx, const CallDescriptor* d, uint32_t count,
                   void* const* argv) {
  ThreadCallState* cs = xe_call_state(ctx);
  if (!cs->base_armed) internal_error(__LINE__);
  // The vector stands in for the spilled registers and the stack words that follow them.
  const void* const* words = const_cast<const void* const*>(argv);
  chain_buffer_build(cs, d, count, CallerWords(words, words + kRegisterWords));
  xe_prog_unwind(ctx, chain_stop_frame(ctx, cs));
  cs->resume = xe_chain_resume;
  rt_unwind_to(RtBase::RunUnit, 1);
}

// --- The resume routine ----------------------------------------------------------------------

int32_t xe_chain_resume(ThreadContext* ctx, int flags) {
  if (!ctx || !rt_context_slot(ctx, kSlotCallState) || !rt_context_slot(ctx, kSlotLd)) {
    internal_error(__LINE__);
  }
  ThreadCallState* cs = xe_call_state(ctx);
  const ChainBlock block = chain_block_take(cs);
  EntryRecord* target = ld_area(ctx)->pending_entry;
  {
    ChainBlockRestore restore(cs, block);
    if (!target) internal_error(__LINE__);
    flags |= static_cast<int>(block.resume_flags);
    if (!(flags & kChainNeither)) {
      if (flags & kChainCancelOthers) cancel_other_programs(ctx, target, block.base_program);
      if (flags & kChainFreshThread) thread_state_renew(ctx);
    }
  }
  ProgramRecord* r = target->ops && target->ops->program_record
                         ? target->ops->program_record(ctx, target)
                         : nullptr;
  rt_trace_loader_event(8, target->name, r && r->header ? r->header->state : 0, false, nullptr,
                        target->address);
  return chain_call(ctx, cs, target, block);
}
