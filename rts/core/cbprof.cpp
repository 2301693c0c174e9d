// The paragraph profiler. See cbprof.h.
//
// Owns each profiled program's block (header, key, P + 1 counters; heap tag 270 for the
// per-program set, 271 for the per-thread set; hung on the record's profile word from its first
// initialisation until its cancel), every thread's block of a program (its counters, and for the
// per-program set its own stack of open paragraphs) made through the program's key, and each
// thread's shared stack of the per-thread set (tag 272, in the thread's CbThreadArea).
//
// The program block is not on the record's owner list: that list is freed at cancel, and a block
// freed there while threads still hold blocks of its key would leave them merging into freed
// memory (a heap destructor runs under the heap lock and cannot take the key's lock). The cancel
// hook frees it; a program cancelled while that cell is empty keeps its block and goes on
// counting into it.
//
// Invariants: a thread block is on its thread's list (CbThreadArea::prof_blocks) exactly when its
// unlisted flag is clear; a deleted key has no blocks, because the cancel unlinks and frees every
// block before it deletes the key. Counting touches only the calling thread's block, with no lock
// and no allocation once the block exists. Merging adds into the program's counters atomically,
// so it needs no program monitor (a cancel may hold that monitor while it takes the lock below).
//
// Locks: the module lock guards every thread's list and the blocks' links. Order: the cb area
// key's lock (its destroy procedure ends the thread's blocks) before the module lock, the module
// lock before a program key's lock, that before the heap lock.
#include "rts/core/cbprof.h"

#include <time.h>

#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>

#include "cobgen.h"
#include "coboserr.h"
#include "rts/core/cbmem.h"
#include "rts/core/cobenv.h"
#include "rts/core/mmkey.h"
#include "rts/core/owerrno.h"
#include "rts/core/rtbytes.h"
#include "rts/core/rterror.h"
#include "rts/core/rtmutex.h"
#include "rts/core/rtthrlc.h"
#include "rts/core/rttune.h"
#include "rts/core/thrareas.h"
#include "rts/io/rtfname.h"
#include "rts/io/rtfsys.h"
#include "rts/loader/ldmodule.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/xecall.h"

RT_MODULE_VERSION("cbprof");

xe_prof_init_proc xe_prof_init_hook = nullptr;
xe_prof_frame_proc xe_prof_entry_hook = nullptr;
xe_prof_frame_proc xe_prof_exit_hook = nullptr;
ProfCancelProc xe_prof_cancel_hook = nullptr;
ProfEventProc cb_prof_event_proc = nullptr;

namespace {

enum : uint16_t { kTagProgram = 270, kTagProgramThreadSet = 271, kTagSharedStack = 272 };
constexpr uint32_t kStackEntries = 513;
constexpr size_t kRecordSize = 10;
// An existing file is opened without following a link, a missing one created owner-only.
constexpr uint32_t kOpenAppend = kFsWrite | kFsBinary | kFsOpenOrCreate;

struct ProfCounter {
  uint32_t reserved;
  uint32_t count;
  uint32_t ms;
};
static_assert(sizeof(ProfCounter) == 12);

// An open paragraph. The per-program set's stack keeps its time in ms (stamp unused); the
// per-thread set's keeps when its clock last started in stamp and the time before that in ms.
struct StackEntry {
  uint32_t paragraph;
  uint32_t stamp;
  uint32_t ms;
};
static_assert(sizeof(StackEntry) == 12);

struct ProfProgram {
  ProgramHeader* header;
  ThreadKey key;
  uint32_t paragraphs;  // P: the program's own entry counts at index P
  uint32_t mode;        // 0 per-program set, 1 per-thread set
  ProfCounter* counters() { return reinterpret_cast<ProfCounter*>(this + 1); }
};

enum : uint32_t { kBlockUnlisted = 0x1 };

// A thread's block of a program: the header, P + 1 counters, then (per-program set) the stack.
struct alignas(16) ProfThread {
  ProfThread* next;  // the thread's list of profiler blocks
  ProfThread* prev;
  CbThreadArea* area;  // whose list it is on
  ProfProgram* program;
  std::atomic<uint32_t> flags;
  uint32_t depth;      // per-program set: entries on the stack; per-thread set: the shared
                       // stack's depth when the program was last entered
  uint32_t last_tick;  // per-program set
  ProfCounter* counters() { return reinterpret_cast<ProfCounter*>(this + 1); }
  StackEntry* stack() { return reinterpret_cast<StackEntry*>(counters() + program->paragraphs + 1); }
};

uint32_t monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000 +
                               static_cast<uint64_t>(ts.tv_nsec) / 1000000);
}

struct ProfState {
  RtMutex lock;  // constant-initialised: usable before any init hook ran
  std::atomic<ProfTickProc> tick{monotonic_ms};
};
constinit ProfState g{};

struct ModuleLock : RtMutexHold {
  ModuleLock() : RtMutexHold(&g.lock) {}
};

uint32_t now() { return g.tick.load(std::memory_order_relaxed)(); }

void push(CbThreadArea* area, ProfThread* b) {
  RT_CHECK(rt_mutex_held(&g.lock));
  b->area = area;
  b->prev = nullptr;
  b->next = static_cast<ProfThread*>(area->prof_blocks);
  if (b->next) b->next->prev = b;
  area->prof_blocks = b;
}

void unlink(ProfThread* b) {
  RT_CHECK(rt_mutex_held(&g.lock));
  if (b->prev) {
    b->prev->next = b->next;
  } else {
    b->area->prof_blocks = b->next;
  }
  if (b->next) b->next->prev = b->prev;
  b->next = b->prev = nullptr;
  b->area = nullptr;
}

void block_create(ThreadRecord**, void* block, void* argument) {
  auto* p = static_cast<ProfProgram*>(argument);
  auto* b = new (block) ProfThread{};
  b->program = p;
  b->flags.store(kBlockUnlisted, std::memory_order_relaxed);
  if (p->mode == 0) {
    // A thread's stack starts with the program's own entry open.
    b->stack()[0] = {p->paragraphs, 0, 0};
    b->depth = 1;
    b->last_tick = now();
  }
}

// Runs whoever frees the block: its counts go into the program's.
void block_destroy(ThreadRecord**, void* block, void*) {
  auto* b = static_cast<ProfThread*>(block);
  ProfProgram* p = b->program;
  ProfCounter* mine = b->counters();
  ProfCounter* all = p->counters();
  for (uint32_t i = 0; i <= p->paragraphs; ++i) {
    __atomic_fetch_add(&all[i].count, mine[i].count, __ATOMIC_RELAXED);
    __atomic_fetch_add(&all[i].ms, mine[i].ms, __ATOMIC_RELAXED);
    mine[i] = {};
  }
}

ProfProgram* program_of(const ProgramFrame* frame) {
  if (!frame || !frame->header) return nullptr;
  ProgramRecord* r = hdr_record(frame->header);
  return r ? static_cast<ProfProgram*>(__atomic_load_n(&r->profile, __ATOMIC_ACQUIRE)) : nullptr;
}

// The calling thread's block of the frame's program in the given set, made and listed on first
// use; null when the program has no profiler block, or one of the other set.
ProfThread* thread_block(ThreadContext*& ctx, ProgramFrame* frame, uint32_t mode) {
  ProfProgram* p = program_of(frame);
  if (!p || p->mode != mode) return nullptr;
  if (!ctx) ctx = rt_thread_context();
  auto* b = static_cast<ProfThread*>(rt_thread_block_get(&p->key, &ctx->owner, nullptr));
  // Only the owning thread clears the flag, so it cannot change between the test and the push.
  if (b->flags.load(std::memory_order_acquire) & kBlockUnlisted) {
    // The area is made before the module lock: making it takes the area key's lock, which that
    // key's destroy procedure holds when it takes the module lock.
    CbThreadArea* area = cb_area(ctx);
    ModuleLock lock;
    push(area, b);
    b->flags.fetch_and(~kBlockUnlisted, std::memory_order_release);
  }
  return b;
}

void check_type(int32_t type) {
  if (type != kProfTick && type != kProfEnter && type != kProfLeave && type != kProfIgnore &&
      type != kProfEnd) {
    rt_internal_error(200, 0, rt_module_version, __FILE__, __LINE__);
  }
}

void account(ProfCounter* counters, uint32_t paragraphs, uint32_t paragraph, uint32_t ms) {
  if (paragraph > paragraphs) return;
  counters[paragraph].count += 1;
  counters[paragraph].ms += ms;
}

// --- The per-thread set's shared stack -----------------------------------------------------------

bool stack_room(CbThreadArea* area) {
  if (area->prof_stack && area->prof_depth < area->prof_capacity) return true;
  uint32_t capacity = area->prof_capacity + kStackEntries;
  void* grown = area->prof_stack
                    ? mm_realloc(area->prof_stack, capacity * sizeof(StackEntry), 0)
                    : mm_alloc(capacity * sizeof(StackEntry), nullptr, nullptr, 0, kTagSharedStack);
  if (!grown) {
    // A stack that cannot grow is dropped: its open paragraphs are no longer counted.
    mm_free(area->prof_stack, nullptr, 1);
    area->prof_stack = nullptr;
    area->prof_depth = area->prof_capacity = 0;
    return false;
  }
  area->prof_stack = grown;
  area->prof_capacity = capacity;
  return true;
}

StackEntry* shared(CbThreadArea* area) { return static_cast<StackEntry*>(area->prof_stack); }

// Opens an entry on the shared stack: the clock of the entry below stops.
void shared_push(CbThreadArea* area, uint32_t paragraph, uint32_t tick) {
  if (!stack_room(area)) return;
  StackEntry* s = shared(area);
  if (area->prof_depth > 0) {
    StackEntry& top = s[area->prof_depth - 1];
    top.ms += tick - top.stamp;
  }
  s[area->prof_depth++] = {paragraph, tick, 0};
}

// Closes the top entry into the program's counters: the clock of the entry below starts again.
void shared_pop(CbThreadArea* area, ProfThread* b, uint32_t tick) {
  StackEntry* s = shared(area);
  StackEntry e = s[--area->prof_depth];
  account(b->counters(), b->program->paragraphs, e.paragraph, e.ms + (tick - e.stamp));
  if (area->prof_depth > 0) s[area->prof_depth - 1].stamp = tick;
}

// --- Program blocks --------------------------------------------------------------------------

int32_t make_program_block(ProgramHeader* header, uint32_t mode) {
  ProgramRecord* r = hdr_record(header);
  if (!r || __atomic_load_n(&r->profile, __ATOMIC_ACQUIRE)) return 0;
  uint32_t paragraphs = header->paragraph_count;
  size_t size = sizeof(ProfProgram) + (paragraphs + 1) * sizeof(ProfCounter);
  void* memory = mm_alloc(size, nullptr, nullptr, 1, mode == 0 ? kTagProgram : kTagProgramThreadSet);
  if (!memory) zKt_execerr(105);
  auto* p = new (memory) ProfProgram{};
  p->header = header;
  p->paragraphs = paragraphs;
  p->mode = mode;
  size_t block = sizeof(ProfThread) + (paragraphs + 1) * sizeof(ProfCounter);
  if (mode == 0) block += kStackEntries * sizeof(StackEntry);
  rt_thread_key_create(&p->key, block, block_create, block_destroy, p);
  __atomic_store_n(&r->profile, p, __ATOMIC_RELEASE);
  return 0;
}

// Every thread's block of the program goes (merging its counts), then the key.
void end_threads(ProfProgram* p) {
  ModuleLock lock;
  if (!rt_thread_key_lock(&p->key)) rt_internal_error(200, 0, rt_module_version, __FILE__, __LINE__);
  // Freeing a block changes the key's list: start again from its first block each time.
  while (void* block = rt_thread_key_next_block(&p->key, nullptr)) {
    auto* b = static_cast<ProfThread*>(block);
    if (!(b->flags.load(std::memory_order_relaxed) & kBlockUnlisted)) unlink(b);
    rt_thread_block_free_locked(&p->key, block, nullptr);
  }
  // With no block left the delete cannot be refused; it ends our hold with the key's lock.
  if (rt_thread_key_delete(&p->key) != 0) {
    rt_internal_error(200, 0, rt_module_version, __FILE__, __LINE__);
  }
}

// The directory of the program's file, from its record or the file it was loaded from; empty
// when neither is known.
std::string program_directory(ThreadContext* ctx, ProgramHeader* header, ProgramRecord* r) {
  if (r->directory && *r->directory) return r->directory;
  EntryRecord* entry = nullptr;
  if (header->kind > 1) {
    auto* module = static_cast<LoadedModule*>(r->load_header);
    if (module && module->ops && module->ops->program_entry) {
      entry = module->ops->program_entry(ctx, module, header);
    }
  } else {
    entry = static_cast<EntryRecord*>(r->load_header);
  }
  char file[kLoadNameSize] = {};
  if (!entry || !entry->ops || !entry->ops->file_name || !entry->ops->file_name(entry, file)) {
    return {};
  }
  std::string path = file;
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string{} : path.substr(0, slash);
}

// The run-time error number of a failed file operation: the error the driver noted, else
// otherwise (a short write notes none).
int32_t failure(const FsHandle* h, int32_t otherwise) {
  return op_errno_code(h->last_error != kOsOk ? h->last_error : otherwise);
}

// Appends the P + 1 records of the program's counters to its file; nothing when the file can be
// neither opened nor created, or its name is a link (another file would be written through it).
// Answers 0, or the run-time error number of a seek, write or close that failed. A write that
// fails part-way is cut back to where it began: a partial record would misalign every record that
// later cancels append.
int32_t append_records(ThreadContext* ctx, ProgramRecord* r, ProfProgram* p) {
  const char* from_env = cob_env_get("COBPRFDIR", 0);
  std::string directory = from_env && *from_env ? from_env : program_directory(ctx, p->header, r);
  std::string name = directory.empty() ? std::string{} : directory + "/";
  name += std::string(r->base_name ? r->base_name : p->header->names) + ".ipf";
  int error = 0;
  FileNameRecord* record = rt_fname_parse(name.c_str(), -1, &error, kParseCopy);
  if (!record) return 0;
  FsHandle* h = rt_fsys_open(ctx, record, kOpenAppend, nullptr);
  rt_fname_free(record);
  if (!h) return 0;
  uint64_t position = 0;
  h->last_error = kOsOk;
  h->ops->seek(h, 0, 0, &position, 2);
  if (position == ~uint64_t{0} || h->last_error != kOsOk) {
    const int32_t n = failure(h, kOsIoError);
    h->ops->close(h);
    return n;
  }
  std::string bytes((p->paragraphs + 1) * kRecordSize, '\0');
  auto* out = reinterpret_cast<uint8_t*>(bytes.data());
  for (uint32_t i = 0; i <= p->paragraphs; ++i, out += kRecordSize) {
    out[0] = static_cast<uint8_t>(i >> 8);
    out[1] = static_cast<uint8_t>(i);
    rt_put_be32(out + 2, p->counters()[i].count);
    rt_put_be32(out + 6, p->counters()[i].ms);
  }
  h->last_error = kOsOk;
  const int32_t put = h->ops->write(h, bytes.data(), static_cast<uint32_t>(bytes.size()));
  if (put != static_cast<int32_t>(bytes.size())) {
    const int32_t n = failure(h, kOsDiskFull);
    h->ops->set_size(h, fs_low(position), fs_high(position));
    h->ops->close(h);
    return n;
  }
  const int closed = h->ops->close(h);
  return closed == kOsOk ? 0 : op_errno_code(closed);
}

}  // namespace

// --- Hooks ---------------------------------------------------------------------------------------

int32_t cb_prof_prog_init(ProgramHeader* header) { return make_program_block(header, 0); }

int32_t cb_prof_prog_init2(ProgramHeader* header) {
  make_program_block(header, 1);
  stack_room(cb_area(rt_thread_context()));
  return 0;
}

int32_t cb_prof_prog_enter(ThreadContext* ctx, ProgramFrame* frame) {
  ProfThread* b = thread_block(ctx, frame, 1);
  if (!b) return 0;
  CbThreadArea* area = cb_area(ctx);
  b->depth = area->prof_depth;
  shared_push(area, b->program->paragraphs, now());
  return 0;
}

int32_t cb_prof_prog_exit(ThreadContext* ctx, ProgramFrame* frame) {
  return cb_prof_event_proc(ctx, frame, now(), kProfEnd, 0);
}

int32_t cb_prof_write(ThreadContext* ctx, ProgramHeader* header) {
  ProgramRecord* r = hdr_record(header);
  if (!r) return 0;
  auto* p = static_cast<ProfProgram*>(__atomic_exchange_n(&r->profile, nullptr, __ATOMIC_ACQ_REL));
  if (!p) return 0;
  end_threads(p);
  const int32_t failed = append_records(ctx, r, p);
  p->~ProfProgram();
  mm_free(p, nullptr, 1);
  // Reported as the profiler's other failures are, once the block is gone.
  if (failed) zKt_execerr(failed);
  return 0;
}

// --- Events --------------------------------------------------------------------------------------

// The per-program set: the frame's program's own stack on this thread. The top entry is charged
// the time since the last event; a paragraph above P is ignored and an empty stack is never
// popped.
int32_t cb_prof_event(ThreadContext* ctx, ProgramFrame* frame, uint32_t tick, int32_t type,
                      uint32_t paragraph) {
  check_type(type);
  if (type == kProfIgnore) return 0;
  ProfThread* b = thread_block(ctx, frame, 0);
  if (!b) return 0;
  const uint32_t paragraphs = b->program->paragraphs;
  StackEntry* s = b->stack();
  ProfCounter* c = b->counters();
  switch (type) {
    case kProfEnter:
      if (paragraph > paragraphs) return 0;  // not the program's: nothing counted, no tick taken
      if (b->depth == 0) {
        // The program's activity ended: it starts again with its own entry.
        s[0] = {paragraphs, 0, 0};
        b->depth = 1;
        b->last_tick = tick;
      }
      if (b->depth == kStackEntries) zKt_execerr(154);
      s[b->depth - 1].ms += tick - b->last_tick;
      s[b->depth++] = {paragraph, 0, 0};
      break;
    case kProfLeave:
    case kProfEnd:
      if (b->depth == 0) return 0;
      --b->depth;
      account(c, paragraphs, s[b->depth].paragraph, s[b->depth].ms + (tick - b->last_tick));
      if (type == kProfEnd) {
        while (b->depth > 0) {
          --b->depth;
          account(c, paragraphs, s[b->depth].paragraph, s[b->depth].ms);
        }
      }
      break;
    default:
      break;
  }
  b->last_tick = tick;
  return 0;
}

// The per-thread set: one stack shared by the thread's programs; the program's end closes only
// what it opened above the depth recorded at its entry.
int32_t cb_prof_event2(ThreadContext* ctx, ProgramFrame* frame, uint32_t tick, int32_t type,
                       uint32_t paragraph) {
  check_type(type);
  if (type == kProfIgnore || type == kProfTick) return 0;
  ProfThread* b = thread_block(ctx, frame, 1);
  if (!b) return 0;
  CbThreadArea* area = cb_area(ctx);
  switch (type) {
    case kProfEnter:
      if (paragraph <= b->program->paragraphs) shared_push(area, paragraph, tick);
      break;
    case kProfLeave:
      if (area->prof_depth > b->depth) shared_pop(area, b, tick);
      break;
    case kProfEnd:
      while (area->prof_depth > b->depth) shared_pop(area, b, tick);
      break;
    default:
      break;
  }
  return 0;
}

// --- Entries ---------------------------------------------------------------------------------------

int32_t CBL_PROF(const uint8_t* function, const uint8_t* paragraph) {
  CallerContext cc = xe_caller_context();
  uint32_t number = (uint32_t{paragraph[0]} << 8) | paragraph[1];
  return cb_prof_event_proc(cc.ctx, cc.frame, now(), function[0], number);
}

int32_t _zKiD7A2(const uint8_t* function, const uint8_t* paragraph) {
  return CBL_PROF(function, paragraph);
}

void cb_prof_thread_end(CbThreadArea* area) {
  {
    ModuleLock lock;
    while (auto* b = static_cast<ProfThread*>(area->prof_blocks)) {
      unlink(b);
      rt_thread_block_free(b, nullptr);
    }
  }
  mm_free(area->prof_stack, nullptr, 1);
  area->prof_stack = nullptr;
  area->prof_depth = area->prof_capacity = 0;
}

void cb_prof_tick_source(ProfTickProc proc) {
  g.tick.store(proc ? proc : monotonic_ms, std::memory_order_relaxed);
}

namespace {
template <class T>
void set_cell(T& cell, std::type_identity_t<T> value) {
  __atomic_store_n(&cell, value, __ATOMIC_RELEASE);
}
}  // namespace

void cb_prof_init() {
  bool per_program = rt_config_block.profile_behavior == 0;
  set_cell(xe_prof_init_hook, per_program ? cb_prof_prog_init : cb_prof_prog_init2);
  // The per-thread entry procedure does not fit the per-program set's blocks: a start-up that
  // installs that set empties the cell, whatever an earlier start-up left in it.
  set_cell(xe_prof_entry_hook, per_program ? nullptr : cb_prof_prog_enter);
  set_cell(cb_prof_event_proc, per_program ? cb_prof_event : cb_prof_event2);
  set_cell(xe_prof_exit_hook, cb_prof_prog_exit);
  set_cell(xe_prof_cancel_hook, cb_prof_write);
}
