// Program and exit information. See cbexinf.h.
//
// Divisions: the handle list; names and attributes; the functions of CBL_GET_PROGRAM_INFO; exit
// information; hooks.
#include "rts/loader/cbexinf.h"

#include <strings.h>

#include <atomic>
#include <cctype>
#include <cstring>

#include "cobproginf.h"
#include "rts/core/mmkey.h"
#include "rts/core/rtexport.h"
#include "rts/core/rtinit.h"
#include "rts/core/rtsymon.h"
#include "rts/core/rtthred.h"
#include "rts/core/rttune.h"
#include "rts/core/thrareas.h"
#include "rts/io/rtfname.h"
#include "rts/loader/dbvect.h"
#include "rts/loader/ldhdrfind.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/ldtable.h"
#include "rts/loader/rtsvarea.h"
#include "rts/loader/xecall.h"
#include "rts/loader/xestate.h"

RT_MODULE_VERSION("cbexinf");

namespace {

enum : int {
  kDone = 0,
  kNoMore = 500,
  kNoMemory = 1000,
  kBadHandle = 1001,
  kNotActive = 1006,
  kBadBlock = 1009,
  kNotFound = 1011,
  kNoFit = 1013,
};

constexpr uint16_t kTagInfoHandle = 174;
constexpr uint32_t kFlagLimit = 32;
constexpr uint32_t kFindProgram = kFindAcceptPlaceholder | kEntryProgram;
constexpr size_t kNameMax = kLoadNameSize - 1;

// Attribute words.
constexpr uint32_t kAttrFoundUninitialised = 0x40000000;
constexpr uint32_t kAttrFoundInitialised = 0x20000000;
constexpr uint32_t kAttrUnknownProgram = 0x80000000u;

// Exit information.
constexpr uint32_t kExitInfoSize = 16;
constexpr uint32_t kExitStopRun = 0x04;
constexpr uint32_t kExitDebugger = 0x01;
constexpr uint32_t kExitDebuggerRunning = 0x03;

// ---- The handle list ------------------------------------------------------------------------

enum : uint32_t {
  kHandleSubsystemReached = 0x01,  // the walk reached a program that runs in a subsystem
  kHandleBusy = 0x02,
  kHandleSkipSubsystems = 0x04,
};

struct ProgramInfoHandle {
  ProgramInfoHandle* next;
  ProgramInfoHandle* prev;
  ProgramFrame* frame;       // the walk's current frame; null for a program found by name only
  ProgramFrame* expected;    // the frame that followed it when it was reached
  ProgramHeader* header;     // the program
  const char* names;         // its name list (the owned copy for a program found by name)
  const char* name_cursor;   // the entry-name walk's next name; null before the first
  char* owned;               // copy of the name list of a program found by name, or null
  char* path;                // the program file's path, built on first use, or null
  uint32_t flags;
};

// Handles come and go with every classification of a caller (function 0, then 3), so they are
// taken from a fixed pool, each slot marked free, busy or live by one atomic word: a thread takes
// a free slot with one compare-and-exchange and marks it live once filled; to free a handle it
// takes the slot from live the same way (so that only one thread frees it) and marks it free once
// emptied. A handle is known live by its slot alone, without the monitor. A handle made while
// every slot is in use is allocated and kept on a list under the monitor; freed ones of those are
// kept for the next, up to kSpareHandles.
constexpr int kPoolHandles = 64;
constexpr int kSpareHandles = 8;

struct ProgramInfoState {
  Monitor* monitor = nullptr;           // the program-info monitor
  ProgramInfoHandle* handles = nullptr;  // every live handle; under the monitor
  ProgramInfoHandle* spare = nullptr;    // freed handles, linked through next; under the monitor
  int spares = 0;
};

constinit ProgramInfoState g_pinfo{};

// A slot is busy while a thread fills it for a new handle or frees its handle.
enum : uint32_t { kSlotFree = 0, kSlotLive = 1, kSlotBusy = 2 };
ProgramInfoHandle g_pool[kPoolHandles];
constinit std::atomic<uint32_t> g_pool_state[kPoolHandles] = {};

// The pool slot at address, or -1 when address is not the start of one.
int pool_slot(const void* address) {
  const auto a = reinterpret_cast<uintptr_t>(address);
  const auto first = reinterpret_cast<uintptr_t>(&g_pool[0]);
  if (a < first || a - first >= sizeof g_pool || (a - first) % sizeof(ProgramInfoHandle) != 0) {
    return -1;
  }
  return static_cast<int>((a - first) / sizeof(ProgramInfoHandle));
}

// The live pool handle at address, or null.
ProgramInfoHandle* pool_find(const void* address) {
  const int slot = pool_slot(address);
  if (slot < 0 || g_pool_state[slot].load(std::memory_order_acquire) != kSlotLive) return nullptr;
  return &g_pool[slot];
}

// A free pool slot taken (busy) for a new handle, or null when all are in use.
ProgramInfoHandle* pool_take() {
  for (int i = 0; i < kPoolHandles; ++i) {
    uint32_t state = kSlotFree;
    if (g_pool_state[i].load(std::memory_order_relaxed) == kSlotFree &&
        g_pool_state[i].compare_exchange_strong(state, kSlotBusy, std::memory_order_acquire,
                                                std::memory_order_relaxed)) {
      return &g_pool[i];
    }
  }
  return nullptr;
}

class Hold {
 public:
  Hold(bool write) : write_(write) {
    write_ ? op_monitor_write(g_pinfo.monitor) : op_monitor_read(g_pinfo.monitor);
  }
  ~Hold() { write_ ? op_monitor_unwrite(g_pinfo.monitor) : op_monitor_unread(g_pinfo.monitor); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  bool write_;
};

// The live handle of the list at address, or null. The caller holds the monitor.
ProgramInfoHandle* handle_find(const void* address) {
  for (ProgramInfoHandle* h = g_pinfo.handles; h; h = h->next) {
    if (h == address) return h;
  }
  return nullptr;
}

// Frees h: a pool handle without the monitor, another with it held. False when a pool handle
// was freed meanwhile by another thread: only the one that takes it from live frees it.
bool handle_free(ProgramInfoHandle* h) {
  const int slot = pool_slot(h);
  if (slot >= 0) {
    uint32_t state = kSlotLive;
    if (!g_pool_state[slot].compare_exchange_strong(state, kSlotBusy,
                                                    std::memory_order_acquire,
                                                    std::memory_order_relaxed)) {
      return false;
    }
    mm_free(h->owned, nullptr, 0);
    mm_free(h->path, nullptr, 0);
    h->owned = h->path = nullptr;
    g_pool_state[slot].store(kSlotFree, std::memory_order_release);
    return true;
  }
  if (h->prev) {
    h->prev->next = h->next;
  } else {
    g_pinfo.handles = h->next;
  }
  if (h->next) h->next->prev = h->prev;
  mm_free(h->owned, nullptr, 0);
  mm_free(h->path, nullptr, 0);
  if (g_pinfo.spares < kSpareHandles) {
    h->next = g_pinfo.spare;
    g_pinfo.spare = h;
    ++g_pinfo.spares;
  } else {
    mm_free(h, nullptr, 0);
  }
  return true;
}

// Frees the kept handles. The caller holds the monitor or is the only thread left.
void spares_free() {
  while (ProgramInfoHandle* h = g_pinfo.spare) {
    g_pinfo.spare = h->next;
    mm_free(h, nullptr, 0);
  }
  g_pinfo.spares = 0;
}

// Positions h on frame (null: a program found by name that is not active) and program header.
void handle_position(ProgramInfoHandle* h, ProgramFrame* frame, ProgramHeader* header) {
  h->frame = frame;
  h->expected = frame ? frame->link : nullptr;
  h->header = header;
  h->names = h->owned ? h->owned : header ? header->names : nullptr;
  h->name_cursor = nullptr;
  mm_free(h->path, nullptr, 0);
  h->path = nullptr;
}

// Starts h afresh on frame and header with its own name copy and path (or nulls).
void handle_start(ProgramInfoHandle* h, ProgramFrame* frame, ProgramHeader* header, char* owned,
                  char* path) {
  *h = ProgramInfoHandle{};
  h->owned = owned;
  handle_position(h, frame, header);
  h->path = path;
}

// The bytes of a name list up to and including its empty name.
size_t names_size(const char* names) {
  const char* p = names;
  while (*p) p += std::strlen(p) + 1;
  return static_cast<size_t>(p - names) + 1;
}

// Makes a handle on frame and header and links it; with copy, the handle keeps its own copy of
// the name list and the path. Null when there is no memory.
ProgramInfoHandle* handle_make(ProgramFrame* frame, ProgramHeader* header, bool copy) {
  char* owned = nullptr;
  if (copy && header && header->names) {
    const size_t size = names_size(header->names);
    owned = static_cast<char*>(mm_alloc(size, nullptr, nullptr, 0, kTagInfoHandle));
    if (!owned) return nullptr;
    std::memcpy(owned, header->names, size);
  }
  char* path = copy && header && hdr_record(header) ? rt_savarea_path_build(header, nullptr)
                                                    : nullptr;
  if (ProgramInfoHandle* h = pool_take()) {
    handle_start(h, frame, header, owned, path);
    g_pool_state[pool_slot(h)].store(kSlotLive, std::memory_order_release);
    return h;
  }
  Hold hold(true);
  ProgramInfoHandle* h = g_pinfo.spare;
  if (h) {
    g_pinfo.spare = h->next;
    --g_pinfo.spares;
  } else {
    h = static_cast<ProgramInfoHandle*>(
        mm_alloc(sizeof(ProgramInfoHandle), nullptr, nullptr, 0, kTagInfoHandle));
    if (!h) {
      mm_free(owned, nullptr, 0);
      mm_free(path, nullptr, 0);
      return nullptr;
    }
  }
  handle_start(h, frame, header, owned, path);
  h->next = g_pinfo.handles;
  if (h->next) h->next->prev = h;
  g_pinfo.handles = h;
  return h;
}

// ---- Names and attributes ---------------------------------------------------------------------

bool case_sensitive() { return rt_config_block.case_sensitivity != 0; }

bool same_name(const char* a, const char* b) {
  return case_sensitive() ? std::strcmp(a, b) == 0 : strcasecmp(a, b) == 0;
}

bool has_name(const ProgramHeader* header, const char* name) {
  if (!header || !header->names) return false;
  for (const char* p = header->names; *p; p += std::strlen(p) + 1) {
    if (std::strcmp(p, name) == 0) return true;
  }
  return false;
}

// Returns name into buffer (*length bytes): with kNulNames NUL-terminated, else as a COBOL field
// (quoted when it holds blanks, a blank after it when room is left). *length gets its length.
int name_return(const char* name, uint32_t flags, char* buffer, uint32_t* length) {
  const size_t n = std::strlen(name);
  const uint32_t size = *length;
  if (flags & COB_PINFO_NUL_NAMES) {
    if (n >= size) return kNoFit;
    std::memcpy(buffer, name, n + 1);
    *length = static_cast<uint32_t>(n);
    return kDone;
  }
  if (size == 0) return kNoFit;
  const int written = gp_cname_to_cobol(name, -1, buffer, size > kNameMax ? -1 : static_cast<int>(size));
  if (written < 0) return kNoFit;
  *length = static_cast<uint32_t>(written);
  return kDone;
}

// The attribute word of a program; found_by_name: found in the entry table, not on the chain.
uint32_t attribute_word(const ProgramHeader* h, bool found_by_name) {
  const uint32_t state = hdr_state(h);
  struct Bit {
    bool set;
    uint32_t value;
  };
  const Bit bits[] = {
      {(state & 0x100) != 0, 0x01},
      {(state & 0x200) != 0, 0x02},
      {(h->compile_flags & 0x80) != 0, 0x04},
      {(h->attributes & 0x04) != 0, 0x08},
      {(h->attributes & 0x02) != 0, 0x10},
      {(h->attributes & 0x01) != 0, 0x20},
      {(state & 0x1000) != 0, 0x40},
      {(state & 0x2000) != 0, 0x80},
      {(h->load_state & 0x2000) != 0, 0x02000000},
      {(h->load_state & 0x4000) != 0, 0x04000000},
      {h->subsystem_id != 0, 0x10000000},
  };
  uint32_t word = 0;
  for (const Bit& b : bits) {
    if (b.set) word |= b.value;
  }
  if (found_by_name) word |= (state & kHdrInitData) ? kAttrFoundUninitialised : kAttrFoundInitialised;
  return word;
}

// Fills the block for a program: frame (null when found by name only) and its header (null for a
// frame whose program is not known).
int block_fill(ProgramInfoParams* block, ProgramFrame* frame, ProgramHeader* header, char* name,
               uint32_t* length) {
  block->program = frame ? static_cast<void*>(frame) : static_cast<void*>(header);
  if (block->flags & COB_PINFO_ATTRIBUTES) {
    block->attributes = header ? attribute_word(header, !frame)
                               : kAttrUnknownProgram | ((frame->frame_flags >> 13) & 0x3);
  }
  if (block->flags & COB_PINFO_NAME) {
    return name_return(header && header->names ? header->names : "", block->flags, name, length);
  }
  return kDone;
}

bool on_chain(ThreadContext* ctx, const ProgramFrame* frame) {
  for (const ProgramFrame* f = xe_call_state(ctx)->chain_head; f; f = f->link) {
    if (f == frame) return true;
  }
  return false;
}

// ---- The functions -----------------------------------------------------------------------------

// Fills the block and, with COB_PINFO_HANDLE, makes a handle there.
int found(ProgramInfoParams* block, ProgramFrame* frame, ProgramHeader* header, char* name,
          uint32_t* length) {
  const int rc = block_fill(block, frame, header, name, length);
  if (rc != kDone || !(block->flags & COB_PINFO_HANDLE)) return rc;
  ProgramInfoHandle* h = handle_make(frame, header, !frame);
  if (!h) return kNoMemory;
  block->handle = h;
  return kDone;
}

// A loaded entry that has no program header: written in another language. Callers tell such
// entries apart by the attribute word's bit 31; the handle has no names, no path and no walk, so
// its entry browse answers 500 at once.
int foreign(ProgramInfoParams* block, const char* wanted, char* name, uint32_t* length) {
  block->program = nullptr;
  if (block->flags & COB_PINFO_ATTRIBUTES) block->attributes = kAttrUnknownProgram;
  if (block->flags & COB_PINFO_NAME) {
    const int rc = name_return(wanted, block->flags, name, length);
    if (rc != kDone) return rc;
  }
  if (!(block->flags & COB_PINFO_HANDLE)) return kDone;
  ProgramInfoHandle* h = handle_make(nullptr, nullptr, false);
  if (!h) return kNoMemory;
  block->handle = h;
  return kDone;
}

// The name argument of function 1 as a C name, upper-cased unless names are case-sensitive.
// False when it cannot name a program.
bool wanted_name(const char* name, uint32_t flags, uint32_t size, char* out) {
  if (flags & COB_PINFO_NUL_NAMES) {
    const size_t n = strnlen(name, kNameMax + 1);
    if (n == 0 || n > kNameMax) return false;
    std::memcpy(out, name, n + 1);
  } else {
    const int source = static_cast<int>(size < kNameMax ? size : kNameMax);
    if (source == 0 || gp_cobol_to_cname(name, source, out, kLoadNameSize, 0) == 0 || !*out) {
      return false;
    }
  }
  if (!case_sensitive()) {
    for (char* p = out; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  }
  return true;
}

int by_name(ThreadContext* ctx, ProgramInfoParams* block, char* name, uint32_t* length) {
  char wanted[kLoadNameSize];
  if (!wanted_name(name, block->flags, *length, wanted)) return kNotFound;
  for (ProgramFrame* f = xe_call_state(ctx)->chain_head; f; f = f->link) {
    if (has_name(f->header, wanted)) return found(block, f, f->header, name, length);
  }
  EntryRecord* entry = ld_table_find(ctx, wanted, nullptr, kFindProgram);
  if (!entry) return kNotFound;
  ProgramRecord* record = entry->ops && entry->ops->program_record
                              ? entry->ops->program_record(ctx, entry)
                              : nullptr;
  if (record && record->header) return found(block, nullptr, record->header, name, length);
  // A program loaded but not yet entered has no record: its module's header still says what it
  // is, so its first caller learns the same as every later one.
  if (ProgramHeader* header = ld_unentered_header(entry, wanted)) {
    return found(block, nullptr, header, name, length);
  }
  return foreign(block, wanted, name, length);
}

// The program after the handle's current one on the thread's chain, while the chain still holds
// the frame that followed it; programs of a subsystem are skipped when the handle asks so.
int walk_next(ThreadContext* ctx, ProgramInfoHandle* h, ProgramInfoParams* block, char* name,
              uint32_t* length) {
  if (block->flags & COB_PINFO_SKIP_SUBSYSTEMS) h->flags |= kHandleSkipSubsystems;
  ProgramFrame* next = h->frame && h->expected && on_chain(ctx, h->expected) ? h->expected : nullptr;
  for (; next && next->header && next->header->subsystem_id; next = next->link) {
    if (!(h->flags & kHandleSkipSubsystems)) {
      h->flags |= kHandleSubsystemReached;
      break;
    }
  }
  if (!next) return kNoMore;
  const int rc = block_fill(block, next, next->header, name, length);
  if (rc != kDone) return rc;
  handle_position(h, next, next->header);
  return kDone;
}

// The next of the program's entry names other than its own name.
int entry_name(ProgramInfoHandle* h, bool first, uint32_t flags, char* name, uint32_t* length) {
  if ((h->flags & kHandleSubsystemReached) || !h->names) return kNoMore;
  const char* own = h->names;
  const char* p = first || !h->name_cursor ? own : h->name_cursor;
  for (; *p; p += std::strlen(p) + 1) {
    if (same_name(p, own)) continue;
    h->name_cursor = p + std::strlen(p) + 1;
    return name_return(p, flags, name, length);
  }
  h->name_cursor = p;
  return kNoMore;
}

int path(ProgramInfoHandle* h, uint32_t flags, char* name, uint32_t* length) {
  if (!h->path) {
    if (!h->header || !hdr_record(h->header)) return kNotFound;
    h->path = rt_savarea_path_build(h->header, nullptr);
  }
  return name_return(h->path, flags, name, length);
}

int parameter_count(ThreadContext* ctx, ProgramInfoHandle* h, char* name) {
  if (!h->frame || !on_chain(ctx, h->frame)) return kNotActive;
  ProgramInfoArgs args;
  std::memcpy(&args, name, sizeof args);
  if (args.size != sizeof args) return kBadBlock;
  args.count = (h->frame->frame_flags & kFrame16BitCounts) ? h->frame->argc16 : h->frame->argc8;
  args.reserved[0] = args.reserved[1] = 0;
  std::memcpy(name, &args, sizeof args);
  return kDone;
}

// The functions that work on an existing handle, h (live).
int with_found_handle(ThreadContext* ctx, ProgramInfoHandle* h, int32_t function,
                      ProgramInfoParams* block, char* name, uint32_t* length) {
  switch (function) {
    case 2: return walk_next(ctx, h, block, name, length);
    case 3:
      if (!handle_free(h)) return kBadHandle;
      block->handle = nullptr;
      return kDone;
    case 4: return entry_name(h, true, block->flags, name, length);
    case 5: return entry_name(h, false, block->flags, name, length);
    case 6: h->name_cursor = nullptr; return kDone;
    case 7: return path(h, block->flags, name, length);
    default: return parameter_count(ctx, h, name);
  }
}

// The functions that work on an existing handle: a pool handle without the monitor, another
// under it (held for writing to free one).
int with_handle(ThreadContext* ctx, int32_t function, ProgramInfoParams* block, char* name,
                uint32_t* length) {
  if (ProgramInfoHandle* h = pool_find(block->handle)) {
    return with_found_handle(ctx, h, function, block, name, length);
  }
  Hold hold(function == 3);
  ProgramInfoHandle* h = handle_find(block->handle);
  if (!h) return kBadHandle;
  return with_found_handle(ctx, h, function, block, name, length);
}

}  // namespace

int CBL_GET_PROGRAM_INFO(int32_t function, ProgramInfoParams* block, char* name, uint32_t* length) {
  if (block->size != sizeof(ProgramInfoParams) || block->flags >= kFlagLimit) return kBadBlock;
  switch (function) {
    case 0: {
      const CallerContext caller = xe_caller_context();
      if (!caller.frame) return kNotFound;
      return found(block, caller.frame, caller.frame->header, name, length);
    }
    case 1: return by_name(xe_caller_context().ctx, block, name, length);
    // Freeing a handle and reading its names and path do not look at the caller's thread.
    case 3: case 4: case 5: case 6: case 7:
      if (_zKinit.load(std::memory_order_acquire) != kInitAll) rt_process_init(kInitAll);
      return with_handle(nullptr, function, block, name, length);
    case 2: case 8: return with_handle(xe_caller_context().ctx, function, block, name, length);
    default: return kBadBlock;
  }
}

// ---- Exit information ----------------------------------------------------------------------------

void cb_exit_info_clear(ThreadContext* ctx) {
  if (!xe_call_state_usable()) return;
  ThreadCallState* cs = xe_call_state(ctx ? ctx : rt_thread_context());
  cs->exit_value = 0;
  cs->exit_value2 = 0;
  cs->exit_flags = 0;
}

int CBL_GET_EXIT_INFO(ExitInfo* block) {
  const ThreadCallState* cs = xe_call_state(xe_caller_context().ctx);
  if (!(cs->mode_bits & kModeServerRun)) return kNotActive;
  if (block->size < kExitInfoSize) return kBadBlock;
  uint32_t flags = cs->exit_flags;
  if (db_present.load(std::memory_order_acquire)) {
    flags |= (flags & kExitStopRun) ? kExitDebugger : kExitDebuggerRunning;
  }
  block->exit_value = cs->exit_value;
  block->exit_value2 = cs->exit_value2;
  block->exit_flags = flags;
  return kDone;
}

// ---- Hooks ---------------------------------------------------------------------------------------

void cb_proginfo_init() { rt_monitor_create(&g_pinfo.monitor, kMonNoError); }

void cb_exit_info_init() { cb_exit_info_clear(nullptr); }

void cb_exit_info_tidy(ThreadContext* ctx) {
  if (xe_call_state_usable()) xe_call_state(ctx ? ctx : rt_thread_context());
}

void cb_proginfo_tidy(ThreadContext*) {
  for (ProgramInfoHandle& h : g_pool) handle_free(&h);
  while (g_pinfo.handles) handle_free(g_pinfo.handles);
  spares_free();
  rt_monitor_destroy(&g_pinfo.monitor, kMonNoError);
}
