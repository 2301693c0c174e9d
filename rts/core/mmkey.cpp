// The run-time heap and its checking aids. See mmkey.h.
//
// Divisions: block layout; heap state and the system heaps; the fast-path gate and pauses; index
// tables; damage reports and checks; the freed-block ring; the page allocator; thread caches; the
// entries; strategy and validation; hooks.
#include "rts/core/mmkey.h"
#include "rts/core/rtbytes.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "cobmem.h"
#include "rts/core/owlowmem.h"
#include "rts/core/owsync.h"
#include "rts/core/rterror.h"
#include "rts/core/rtmutex.h"
#include "rts/core/rtthred.h"
#include "rts/core/rttrace.h"
#include "rts/core/rttune.h"
#include "rts/loader/xestate.h"

RT_MODULE_VERSION("mmkey");

// ---- Block layout ---------------------------------------------------------------------------

// Header flags.
enum : uint16_t {
  kHdrListed = 0x0001,
  kHdrCode = 0x0002,
  kHdrDestructor = 0x0004,
  kHdrPageGuarded = 0x2000,
  kHdrResized = 0x4000,
  kHdrGuarded = 0x8000,
};

// Flag-word bits; the low 24 bits hold the block's index-table entry.
enum : uint32_t {
  kFwGuarded = 1u << 31,
  kFwListed = 1u << 30,
  kFwCode = 1u << 29,
  kFwDestructor = 1u << 28,
  kFwPageGuarded = 1u << 24,
  kFwIndexMask = 0x00FFFFFF,
  kNotIndexed = 0x00FFFFFF,
};

struct MemBlockHeader {
  uint16_t flags;
  uint16_t tag;
  uint32_t total;  // everything from the front guard to the end of the back guard
  // For a code block: extra size (uint32_t). For a listed block: prev, next, then the destructor.
};

namespace {

constexpr uint32_t kGuardSize = 4;
// A guarded block keeps 8 bytes in front of its header, so that the header's pointers stay
// aligned; the guard value sits in the 4 bytes right before the header.
constexpr uint32_t kFrontSlot = 8;
constexpr unsigned char kGuard[4] = {0xFA, 0xBC, 0xCB, 0xAF};
constexpr size_t kAlign = 16;
constexpr uint64_t kCodeLowLimit = uint64_t{1} << 31;  // low code blocks end below 2 GB

struct ListedPart {
  MemBlockHeader* prev;  // newer block, null for the list head
  MemBlockHeader* next;  // older block
  MemDestructor destructor;
};

constexpr size_t round_up(size_t n, size_t to) { return (n + to - 1) / to * to; }

// The header area: front slot, header (8 bytes; 12 for a code block; 24 with a list; 32 with a
// list and a destructor) and flag word, rounded up so that data are 16-byte aligned.
constexpr size_t header_area(uint32_t front, bool listed, bool destructor, bool code) {
  size_t base = code ? 12 : listed ? (destructor ? 32 : 24) : 8;
  return round_up(front + base + 4, kAlign);
}

uint32_t* flag_word_of(void* data) { return static_cast<uint32_t*>(data) - 1; }

size_t distance_from_flags(uint32_t fw, size_t* guard) {
  uint32_t front = (fw & kFwGuarded) ? kFrontSlot : 0;
  if (guard) *guard = (fw & kFwGuarded) ? kGuardSize : 0;
  return header_area(front, fw & kFwListed, fw & kFwDestructor, fw & kFwCode) - front;
}

MemBlockHeader* header_of(void* data) {
  return reinterpret_cast<MemBlockHeader*>(static_cast<char*>(data) -
                                           distance_from_flags(*flag_word_of(data), nullptr));
}

ListedPart* listed_of(MemBlockHeader* h) { return reinterpret_cast<ListedPart*>(h + 1); }
uint32_t* code_extra_of(MemBlockHeader* h) { return reinterpret_cast<uint32_t*>(h + 1); }

// Bytes in front of the header, and the back guard's size.
uint32_t front_of(const MemBlockHeader* h) { return (h->flags & kHdrGuarded) ? kFrontSlot : 0; }
uint32_t back_of(const MemBlockHeader* h) { return (h->flags & kHdrGuarded) ? kGuardSize : 0; }
char* block_start(MemBlockHeader* h) { return reinterpret_cast<char*>(h) - front_of(h); }
char* front_guard_of(MemBlockHeader* h) { return reinterpret_cast<char*>(h) - kGuardSize; }

size_t area_of(MemBlockHeader* h) {
  return header_area(front_of(h), h->flags & kHdrListed, h->flags & kHdrDestructor,
                     h->flags & kHdrCode);
}

char* data_of(MemBlockHeader* h) { return block_start(h) + area_of(h); }
uint32_t* header_flag_word(MemBlockHeader* h) { return flag_word_of(data_of(h)); }

// Where the back guard sits: after the data, or after the extra part of a code block.
char* back_guard_of(MemBlockHeader* h) {
  if (h->flags & kHdrCode) return block_start(h) + h->total + *code_extra_of(h) - kGuardSize;
  return block_start(h) + h->total - kGuardSize;
}

size_t user_size(MemBlockHeader* h) { return h->total - area_of(h) - back_of(h); }

bool header_flags_valid(const MemBlockHeader* h) {
  constexpr uint16_t known = kHdrListed | kHdrCode | kHdrDestructor | kHdrPageGuarded |
                             kHdrResized | kHdrGuarded;
  if (h->flags & ~known) return false;
  if ((h->flags & kHdrDestructor) && !(h->flags & kHdrListed)) return false;
  return !((h->flags & kHdrCode) && (h->flags & kHdrListed));
}

// ---- Heap state --------------------------------------------------------------------------

// A block index table: header pointers; a free entry holds the address of the next free entry.
struct IndexTable {
  uintptr_t* entries = nullptr;
  uint32_t capacity = 0;
  uint32_t used = 0;        // entries handed out at least once
  uintptr_t* free_chain = nullptr;
};

struct MemRing {
  MemBlockHeader** slots = nullptr;
  uint32_t cursor = 0;
};

// The system heap classes of the tags, each counting its frees so that it is compacted every
// 5,000 frees.
constexpr int kHeaps = 4;
constexpr uint32_t kCompactEvery = 5000;

struct HeapCache;

struct Heap {
  RtMutex lock;                 // the heap lock
  uint64_t total = 0;           // blocks held on the locked path, plus every cache's quota
  uint64_t limit = 0x7FFFFFFF;  // 0: none
  uint32_t strategy = kMemGuards;
  uint32_t ring_size = 100;
  MemRing ring;
  IndexTable tables[2];         // 0 code blocks, 1 every other block
  size_t page = 4096;
  uint32_t frees[kHeaps] = {};
  bool damage_reported = false; // once per process
  HeapCache* caches = nullptr;  // every thread cache, ended threads' included until adopted
  uint32_t pause_depth = 0;
  bool quiet = true;            // no fast path can be running: the gate was off at the last pause
};

constinit Heap g_heap{};

// The calling thread's calls into the system allocator in progress. A fault inside one may leave
// the allocator's own lock held, which the fault's report must then not wait for (the report asks
// through mm_heap_busy_here). Static TLS, so that the fault handler reads it without allocating.
__attribute__((tls_model("initial-exec"))) thread_local int t_system_calls = 0;

struct SystemCall {
  SystemCall() { ++t_system_calls; }
  ~SystemCall() { --t_system_calls; }
  SystemCall(const SystemCall&) = delete;
  SystemCall& operator=(const SystemCall&) = delete;
};
void* sys_malloc(size_t n) {
  SystemCall call;
  return std::malloc(n);
}
void* sys_calloc(size_t n, size_t size) {
  SystemCall call;
  return std::calloc(n, size);
}
void* sys_realloc(void* p, size_t n) {
  SystemCall call;
  return std::realloc(p, n);
}
void sys_free(void* p) {
  SystemCall call;
  std::free(p);
}

// The fast-path gate: kFastOpen while strategy 0 is in force and the total is within the limit,
// kFastPaused while a lock holder needs the fast paths out of the way.
enum : uint32_t { kFastOpen = 1, kFastPaused = 2 };
constinit std::atomic<uint32_t> g_fast{0};
// Caches of ended threads, waiting for the next lock holder to adopt them.
constinit std::atomic<HeapCache*> g_orphans{nullptr};

void adopt_orphans();
void resume_fast_paths();

// Holds the heap lock for a scope, so that a fatal report unwinding through the heap releases it.
// Fatal errors are raised with the heap lock released: the report takes the error lock, which
// comes before the heap lock, and then needs the heap itself.
void release_heap_lock() {
  if (!rt_mutex_held(&g_heap.lock)) return;
  if (g_heap.pause_depth) {
    g_heap.pause_depth = 1;
    resume_fast_paths();
  }
  while (rt_mutex_held(&g_heap.lock)) rt_mutex_leave(&g_heap.lock);
}

[[noreturn]] void heap_internal_error(int n, unsigned line) {
  release_heap_lock();
  rt_internal_error(n, 0, rt_module_version, __FILE__, line);
}

// Holds the heap lock for a scope; whoever takes it first adopts the caches of ended threads.
struct HeapLock : RtMutexHold {
  HeapLock() : RtMutexHold(&g_heap.lock) {
    if (g_orphans.load(std::memory_order_relaxed)) adopt_orphans();
  }
};

// ---- Fast-path gate and pauses --------------------------------------------------------------
//
// With strategy 0 an unlisted block of up to 4 KiB is allocated and freed without the heap lock,
// through its thread's cache: freed blocks by size class, reserved index entries (holding 0, so
// that they read as free), and a quota of bytes already counted in the total. A cache belongs to
// its thread, which touches it only while its busy flag is set or with the heap lock held; other
// threads touch it only with the heap lock held and the fast paths paused. The busy flag is set
// with a plain store and a compiler barrier; a pause sets kFastPaused and makes every thread pass
// a full barrier (membarrier), so one of the two always sees the other. Without membarrier both
// sides use full fences.

constexpr uint32_t kPlainArea = header_area(0, false, false, false);  // unlisted, unguarded
constexpr uint32_t kCacheMaxTotal = 4096 + kPlainArea;
constexpr uint32_t kCacheBins = kCacheMaxTotal / kAlign + 1;
constexpr uint32_t kIndexKeep = 64;       // reserved entries a cache holds at most
constexpr uint32_t kIndexBatch = 32;      // reserved at a time
constexpr int64_t kQuotaBatch = 64 * 1024;
constexpr int64_t kQuotaKeep = 4 * kQuotaBatch;

// Blocks a bin keeps: about 32 KiB, at least 4 and at most 64.
constexpr auto kBinLimits = [] {
  std::array<uint8_t, kCacheBins> limits{};
  for (uint32_t c = 1; c < kCacheBins; ++c) limits[c] = static_cast<uint8_t>(std::clamp<uint32_t>(32768 / (c * kAlign), 4, 64));
  return limits;
}();

struct alignas(64) HeapCache {
  std::atomic<uint32_t> busy{0};
  std::atomic<int64_t> quota{0};  // bytes counted in the total that no block of ours holds yet
  HeapCache* prev = nullptr;      // the registry, under the heap lock
  HeapCache* next = nullptr;
  HeapCache* next_orphan = nullptr;
  uint32_t reserved_count = 0;
  uint32_t reserved[kIndexKeep] = {};
  uint8_t counts[kCacheBins] = {};
  char* bins[kCacheBins] = {};    // linked through each block's first data word
};

// Keeps every fast path out until the matching resume; nests. Heap lock held.
void pause_fast_paths() {
  if (g_heap.pause_depth++ > 0 || !g_heap.caches || g_heap.quiet) return;
  g_fast.fetch_or(kFastPaused, std::memory_order_relaxed);
  ow_heavy_fence();
  for (HeapCache* c = g_heap.caches; c; c = c->next) {
    while (c->busy.load(std::memory_order_acquire)) ow_yield();
  }
  // Closed and drained: no fast path can start before the gate opens again.
  if (!(g_fast.load(std::memory_order_relaxed) & kFastOpen)) g_heap.quiet = true;
}

void resume_fast_paths() {
  if (--g_heap.pause_depth == 0) g_fast.fetch_and(~kFastPaused, std::memory_order_release);
}

struct PauseHold {
  PauseHold() { pause_fast_paths(); }
  // A fatal report has already resumed them with the lock released.
  ~PauseHold() {
    if (rt_mutex_held(&g_heap.lock) && g_heap.pause_depth) resume_fast_paths();
  }
  PauseHold(const PauseHold&) = delete;
  PauseHold& operator=(const PauseHold&) = delete;
};

// Opens the gate while strategy 0 is in force and the total is within the limit. Heap lock held.
void gate_update() {
  bool open = g_heap.strategy == 0 && (g_heap.limit == 0 || g_heap.total <= g_heap.limit);
  if (((g_fast.load(std::memory_order_relaxed) & kFastOpen) != 0) == open) return;
  if (open) {
    g_heap.quiet = false;
    g_fast.fetch_or(kFastOpen, std::memory_order_relaxed);
  } else {
    g_fast.fetch_and(~kFastOpen, std::memory_order_relaxed);
  }
}

int heap_class(uint16_t tag) {
  if (tag == kTagDefaultHeap) return 0;
  if (tag >= 50 && tag <= 65) {
    if (!(tag & 2)) return 3;
    return (tag & 1) ? 2 : 1;
  }
  return tag >= 0x8000 ? 2 : 1;
}

void count_free(uint16_t tag) {
  uint32_t& n = g_heap.frees[heap_class(tag)];
  if (n >= kCompactEvery) {
    malloc_trim(0);
    n = 0;
  }
  ++n;
}

bool page_guarded_tag(uint16_t tag) {
  uint32_t s = g_heap.strategy;
  if (s & kMemPageGuardAll) return true;
  if ((s & kMemPageGuardProgram) && tag >= 50 && tag <= 65) return true;
  return (s & kMemPageGuardListed) &&
         (tag == 1 || tag == 154 || tag == 164 || tag == 322 || tag == 410 || tag == 411);
}

void drain_quotas();

// The total counts the caches' quotas as held: when that passes the limit, they are taken back
// first, so that only what blocks really hold is measured against it.
bool over_limit(uint64_t more) {
  if (!g_heap.limit || g_heap.total + more <= g_heap.limit) return false;
  drain_quotas();
  return g_heap.total + more > g_heap.limit;
}

void trace_memory(uint32_t event) {
  if ((rt_trace_flags.load(std::memory_order_relaxed) & kTraceClassMemory) && rt_trace_low_level()) {
    rt_trace_event(event, 1, 0, nullptr, nullptr, nullptr);
  }
}

// ---- Index tables --------------------------------------------------------------------------

IndexTable& table_for(const MemBlockHeader* h) { return g_heap.tables[(h->flags & kHdrCode) ? 0 : 1]; }

bool entry_is_free(const IndexTable& t, uintptr_t value) {
  auto lo = reinterpret_cast<uintptr_t>(t.entries);
  return value == 0 || (value >= lo && value < lo + t.capacity * sizeof(uintptr_t));
}

bool grow_table(IndexTable& t) {
  // Fast paths write the entries of their reserved numbers: none may write into the old array.
  pause_fast_paths();
  uint32_t cap = t.capacity == 0 ? 256 : t.capacity < 65536 ? t.capacity * 2 : t.capacity + 65536;
  auto* grown = static_cast<uintptr_t*>(sys_malloc(cap * sizeof(uintptr_t)));
  if (!grown) {
    heap_internal_error(105, t.capacity == 0 ? 365 : 340);
  }
  // Free-chain entries hold addresses inside the table: re-base them.
  auto old_lo = reinterpret_cast<uintptr_t>(t.entries);
  auto new_lo = reinterpret_cast<uintptr_t>(grown);
  for (uint32_t i = 0; i < t.used; ++i) {
    uintptr_t v = t.entries[i];
    grown[i] = (v && entry_is_free(t, v)) ? v - old_lo + new_lo : v;
  }
  // Entries past the count hold nothing, so that no stale header matches a block's number.
  std::fill(grown + t.used, grown + cap, uintptr_t{0});
  if (t.free_chain) {
    t.free_chain = reinterpret_cast<uintptr_t*>(reinterpret_cast<uintptr_t>(t.free_chain) - old_lo + new_lo);
  }
  sys_free(t.entries);
  t.entries = grown;
  t.capacity = cap;
  resume_fast_paths();
  return true;
}

// Takes a free entry: from the chain, else the next unused one, growing the table. Null when the
// flag word could name no more entries.
uintptr_t* index_take(IndexTable& t) {
  if (t.free_chain) {
    uintptr_t* slot = t.free_chain;
    uintptr_t next = *slot;
    t.free_chain = next == 0 ? nullptr : reinterpret_cast<uintptr_t*>(next);
    return slot;
  }
  if (t.used >= kNotIndexed) return nullptr;
  if (t.used == t.capacity) grow_table(t);
  return &t.entries[t.used++];
}

uint32_t index_enter(MemBlockHeader* h) {
  if (g_heap.strategy & kMemNoIndex) return kNotIndexed;
  IndexTable& t = table_for(h);
  uintptr_t* slot = index_take(t);
  if (!slot) return kNotIndexed;
  *slot = reinterpret_cast<uintptr_t>(h);
  return static_cast<uint32_t>(slot - t.entries);
}

// Gives an entry back: the last one shrinks the count, any other joins the free chain.
void index_release(IndexTable& t, uint32_t index) {
  if (index + 1 == t.used) {
    t.entries[index] = 0;
    --t.used;
  } else {
    t.entries[index] = t.free_chain ? reinterpret_cast<uintptr_t>(t.free_chain) : 0;
    t.free_chain = &t.entries[index];
  }
}

void report_damage(void* address, uint16_t tag, int kind);

void index_remove(MemBlockHeader* h) {
  uint32_t index = *header_flag_word(h) & kFwIndexMask;
  if (index == kNotIndexed) return;
  IndexTable& t = table_for(h);
  if (index >= t.used || t.entries[index] != reinterpret_cast<uintptr_t>(h)) {
    report_damage(h, h->tag, kDamageHeader);
    return;
  }
  index_release(t, index);
}

// ---- Damage reports and checks -------------------------------------------------------------

void report_damage(void* address, uint16_t tag, int kind) {
  if (g_heap.damage_reported) return;
  if (rt_trace_low_level() || rt_trace_level.load(std::memory_order_relaxed) <= 3) {
    rt_trace_event(249, 3, 0, nullptr, nullptr, nullptr);
  }
  // A thread that asked to be spared the report is only marked.
  if (ThreadContext* ctx = rt_thread_context_peek()) {
    if (auto* cs = static_cast<ThreadCallState*>(rt_context_slot(ctx, kSlotCallState))) {
      if ((cs->mode_bits & 0x10000000) && (cs->mode_bits & 0x2)) {
        cs->mode_bits |= 0x20000000;
        return;
      }
    }
  }
  g_heap.damage_reported = true;
  release_heap_lock();
  zKt_rt_error_exec_extra(252, nullptr, "(addr=%p, type=%d/%d)", address, tag, kind);
}

// Returns the damage kind found in a block's guards, or -1.
int guard_damage(MemBlockHeader* h) {
  if (!(h->flags & kHdrGuarded)) return -1;
  if (std::memcmp(front_guard_of(h), kGuard, kGuardSize) != 0) return kDamageFrontGuard;
  if (std::memcmp(back_guard_of(h), kGuard, kGuardSize) != 0) return kDamageBackGuard;
  return -1;
}

bool check_guards(MemBlockHeader* h) {
  int kind = guard_damage(h);
  if (kind < 0) return true;
  report_damage(h, h->tag, kind);
  return false;
}

void write_guards(MemBlockHeader* h) {
  std::memcpy(front_guard_of(h), kGuard, kGuardSize);
  std::memcpy(back_guard_of(h), kGuard, kGuardSize);
}

// Finds the block of a data address: its guards must be intact and its index entry must hold it.
MemBlockHeader* locate(void* data) {
  MemBlockHeader* h = header_of(data);
  check_guards(h);
  uint32_t index = *flag_word_of(data) & kFwIndexMask;
  if (index != kNotIndexed) {
    IndexTable& t = table_for(h);
    if (index >= t.used || t.entries[index] != reinterpret_cast<uintptr_t>(h)) {
      report_damage(data, h->tag, kDamageNotFound);
    }
  }
  return h;
}

// The pattern area of a block in the ring: its data.
bool fill_intact(MemBlockHeader* h) {
  const unsigned char* p = reinterpret_cast<unsigned char*>(data_of(h));
  size_t n = user_size(h);
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != kGuard[i % kGuardSize]) return false;
  }
  return true;
}

void fill(MemBlockHeader* h) {
  unsigned char* p = reinterpret_cast<unsigned char*>(data_of(h));
  size_t n = user_size(h);
  for (size_t i = 0; i < n; ++i) p[i] = kGuard[i % kGuardSize];
}

// Checks every indexed block; reports damage when asked. Returns false at the first damage, with
// the record filled when one is given.
bool check_indexed(bool report, MemValidation* result) {
  // The headers read here may belong to blocks a fast path is freeing.
  PauseHold pause;
  for (IndexTable& t : g_heap.tables) {
    for (uint32_t i = 0; i < t.used; ++i) {
      uintptr_t v = t.entries[i];
      if (entry_is_free(t, v)) continue;
      auto* h = reinterpret_cast<MemBlockHeader*>(v);
      int kind = guard_damage(h);
      if (kind >= 0) {
        if (report) report_damage(h, h->tag, kind);
        if (result) *result = MemValidation{result->flags | 0xF, h->tag, h->total, h};
        return false;
      }
      uint32_t index = *header_flag_word(h) & kFwIndexMask;
      if (!header_flags_valid(h) || (index != i && index != kNotIndexed)) return false;
    }
  }
  return true;
}

// ---- Page allocator: pages of their own with an inaccessible page behind them ---------------
//
// The block ends right at the inaccessible page (up to the 16-byte alignment), so an overrun
// faults at once. Data pages are read-write, never executable.

size_t page_data_pages(size_t size) { return round_up(round_up(size, kAlign), g_heap.page) / g_heap.page; }

char* page_base(void* block, size_t size) {
  return static_cast<char*>(block) + round_up(size, kAlign) - page_data_pages(size) * g_heap.page;
}

void* page_alloc(size_t size) {
  size_t data = page_data_pages(size) * g_heap.page;
  void* base = mmap(nullptr, data + g_heap.page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  if (mprotect(static_cast<char*>(base) + data, g_heap.page, PROT_NONE) != 0) {
    munmap(base, data + g_heap.page);
    return nullptr;
  }
  return static_cast<char*>(base) + data - round_up(size, kAlign);
}

void page_free(void* block, size_t size) {
  munmap(page_base(block, size), (page_data_pages(size) + 1) * g_heap.page);
}

// ---- Getting and releasing memory ------------------------------------------------------------

// The pages of a code block, with the inaccessible page behind them when it is page-guarded.
size_t code_length(MemBlockHeader* h) {
  size_t length = round_up(h->total + *code_extra_of(h), g_heap.page);
  return (h->flags & kHdrPageGuarded) ? length + g_heap.page : length;
}

void release_for_good(MemBlockHeader* h) {
  if (h->flags & kHdrCode) {
    // A low code block belongs to low storage's table, which unmaps it.
    if (!ow_low_free(block_start(h))) munmap(block_start(h), code_length(h));
  } else if (h->flags & kHdrPageGuarded) {
    page_free(block_start(h), h->total);
  } else {
    count_free(h->tag);
    sys_free(block_start(h));
  }
}

bool take_from_ring(uint16_t tag, uint32_t total, char** out);

// Takes a block out of its ring slot, checks its guards and fill when asked, and releases it for
// good. The slot is emptied first: a damage report ends the run unit, whose tidy releases what is
// still in the ring, and must not meet this block again.
void ring_drop(MemBlockHeader*& slot, bool check) {
  MemBlockHeader* h = slot;
  slot = nullptr;
  if (check && check_guards(h) && !fill_intact(h)) report_damage(data_of(h), h->tag, kDamageFill);
  release_for_good(h);
}

// Gets total bytes for a tag: its pages when page-guarded, a ring block when reuse is on, else
// the system heap.
char* get_bytes(uint16_t tag, uint32_t total, bool page_guarded) {
  if (page_guarded) return static_cast<char*>(page_alloc(total));
  char* block = nullptr;
  if ((g_heap.strategy & kMemRingReuse) && take_from_ring(tag, total, &block)) return block;
  // Whole 16-byte units, so that a thread cache can take the block back for its size class.
  return static_cast<char*>(sys_malloc(round_up(total, kAlign)));
}

// Keeps a freed block in the ring, releasing the oldest one it displaces; returns false when
// there is no ring or the block is page-guarded (release it for good then).
bool keep_in_ring(MemBlockHeader* h) {
  MemRing& r = g_heap.ring;
  if (!r.slots || (h->flags & kHdrPageGuarded)) return false;
  if (r.cursor >= g_heap.ring_size) r.cursor = 0;
  if (r.slots[r.cursor]) ring_drop(r.slots[r.cursor], true);
  fill(h);
  r.slots[r.cursor++] = h;
  return true;
}

bool take_from_ring(uint16_t tag, uint32_t total, char** out) {
  MemRing& r = g_heap.ring;
  if (!r.slots) return false;
  uint32_t n = g_heap.ring_size;
  uint32_t start = r.cursor >= n ? 0 : r.cursor;
  for (uint32_t k = 1; k <= n; ++k) {
    uint32_t i = (start + n - k) % n;
    MemBlockHeader* h = r.slots[i];
    if (!h || guard_damage(h) >= 0 || h->tag != tag || h->total != total) continue;
    if (!fill_intact(h)) {
      report_damage(data_of(h), h->tag, kDamageFill);
      return false;
    }
    r.slots[i] = nullptr;
    *out = block_start(h);
    return true;
  }
  return false;
}

void release(MemBlockHeader* h) {
  if (!keep_in_ring(h)) release_for_good(h);
}

void ring_release_all(bool check) {
  MemRing& r = g_heap.ring;
  if (!r.slots) return;
  for (uint32_t i = 0; i < g_heap.ring_size; ++i) {
    if (r.slots[i]) ring_drop(r.slots[i], check);
  }
  sys_free(r.slots);
  r = MemRing{};
}

bool ring_make() {
  auto* slots = static_cast<MemBlockHeader**>(sys_calloc(g_heap.ring_size, sizeof(MemBlockHeader*)));
  if (!slots) return false;
  g_heap.ring = MemRing{slots, 0};
  return true;
}

void check_before_operation() {
  if (g_heap.strategy & kMemCheckAlways) check_indexed(true, nullptr);
}

// Unlinks a listed block after checking its links against the list; false when they disagree on
// a block that is not indexed (nothing is changed then). Link faults are internal errors at the
// lines given.
bool unlink_checked(MemBlockHeader* h, MemOwnerList* list, unsigned no_prev_line,
                    unsigned prev_line, unsigned next_line) {
  ListedPart* lp = listed_of(h);
  bool indexed = (*header_flag_word(h) & kFwIndexMask) != kNotIndexed;
  bool ok = true;
  unsigned line = 0;
  if (!lp->prev) {
    if (*list != h) ok = false, line = no_prev_line;
  } else if (listed_of(lp->prev)->next != h || *list == h) {
    ok = false, line = prev_line;
  }
  if (ok && lp->next && listed_of(lp->next)->prev != h) ok = false, line = next_line;
  if (!ok) {
    if (!indexed) return false;
    heap_internal_error(200, line);
  }
  if (lp->prev) {
    listed_of(lp->prev)->next = lp->next;
  } else {
    *list = lp->next;
  }
  if (lp->next) listed_of(lp->next)->prev = lp->prev;
  lp->prev = lp->next = nullptr;
  return true;
}

// Sets a property in both places that record it: the header flags and the flag word.
void mark(MemBlockHeader* h, uint32_t& fw, uint16_t header_flag, uint32_t flag_word_bit) {
  h->flags |= header_flag;
  fw |= flag_word_bit;
}

void push_front(MemBlockHeader* h, MemOwnerList* list) {
  ListedPart* lp = listed_of(h);
  lp->prev = nullptr;
  lp->next = *list;
  if (*list) listed_of(*list)->prev = h;
  *list = h;
}

void forget(MemBlockHeader* h) {
  index_remove(h);
  g_heap.total -= (h->flags & kHdrCode) ? h->total + *code_extra_of(h) : h->total;
  release(h);
  gate_update();  // the total may be back within a lowered limit
}

// ---- Thread caches ---------------------------------------------------------------------------

thread_local HeapCache* t_cache = nullptr;
thread_local bool t_cache_closed = false;  // the thread is ending: the locked path only

// A cached block keeps its header and flag word, so that a second free of it is still found by
// the index check; the link takes the first data bytes.
char*& cached_next(char* block) { return *reinterpret_cast<char**>(block + kPlainArea); }
uint32_t class_of(uint32_t total) { return (total + kAlign - 1) / kAlign; }

// An ending thread hands its cache to the heap without taking the heap lock: a killed thread must
// not meet a lock on its way out, and the reset may hold this one while it waits for the end.
struct CacheCloser {
  CacheCloser() = default;
  CacheCloser(const CacheCloser&) = delete;
  CacheCloser& operator=(const CacheCloser&) = delete;
  ~CacheCloser() {
    t_cache_closed = true;
    HeapCache* c = t_cache;
    if (!c) return;
    t_cache = nullptr;
    HeapCache* head = g_orphans.load(std::memory_order_relaxed);
    do {
      c->next_orphan = head;
    } while (!g_orphans.compare_exchange_weak(head, c, std::memory_order_release, std::memory_order_relaxed));
  }
};

// Releases the blocks of one bin down to keep. Heap lock held; the cache is its caller's, or paused.
void bin_release(HeapCache* c, uint32_t cls, uint32_t keep) {
  while (c->counts[cls] > keep) {
    char* block = c->bins[cls];
    c->bins[cls] = cached_next(block);
    --c->counts[cls];
    count_free(reinterpret_cast<MemBlockHeader*>(block)->tag);
    sys_free(block);
  }
}

// Gives back everything a cache holds: blocks, reserved entries and quota. Heap lock held; the
// cache is its caller's, its thread has ended, or the fast paths are paused.
void cache_flush(HeapCache* c) {
  for (uint32_t cls = 1; cls < kCacheBins; ++cls) bin_release(c, cls, 0);
  IndexTable& t = g_heap.tables[1];
  while (c->reserved_count) index_release(t, c->reserved[--c->reserved_count]);
  g_heap.total -= c->quota.load(std::memory_order_relaxed);
  c->quota.store(0, std::memory_order_relaxed);
}

void adopt_orphans() {
  HeapCache* c = g_orphans.exchange(nullptr, std::memory_order_acquire);
  while (c) {
    HeapCache* next = c->next_orphan;
    cache_flush(c);
    if (c->prev) c->prev->next = c->next;
    else g_heap.caches = c->next;
    if (c->next) c->next->prev = c->prev;
    delete c;
    c = next;
  }
}

void drain_quotas() {
  if (!g_heap.caches) return;
  PauseHold pause;
  for (HeapCache* c = g_heap.caches; c; c = c->next) {
    g_heap.total -= c->quota.load(std::memory_order_relaxed);
    c->quota.store(0, std::memory_order_relaxed);
  }
}

// The calling thread's cache, made and registered on first use; null once the thread is ending or
// when there is no memory for it. Heap lock held.
HeapCache* cache_of_thread() {
  if (t_cache || t_cache_closed) return t_cache;
  auto* c = new (std::nothrow) HeapCache();
  if (!c) return nullptr;
  thread_local CacheCloser closer;  // its destructor runs when the thread ends
  c->next = g_heap.caches;
  if (c->next) c->next->prev = c;
  g_heap.caches = c;
  t_cache = c;
  return c;
}

bool fast_gate_open() {
  return (g_fast.load(std::memory_order_relaxed) & kFastOpen) &&
         !(rt_trace_flags.load(std::memory_order_relaxed) & kTraceClassMemory);
}

// After an operation on the locked path: fills the caller's cache with reserved entries and quota
// so that its next operations take the fast path. Heap lock held.
void cache_refill() {
  if (!fast_gate_open()) return;
  HeapCache* c = cache_of_thread();
  if (!c) return;
  IndexTable& t = g_heap.tables[1];
  while (c->reserved_count < kIndexBatch) {
    uintptr_t* slot = index_take(t);
    if (!slot) break;
    *slot = 0;
    c->reserved[c->reserved_count++] = static_cast<uint32_t>(slot - t.entries);
  }
  int64_t quota = c->quota.load(std::memory_order_relaxed);
  uint64_t more = static_cast<uint64_t>(kQuotaBatch - std::min(quota, kQuotaBatch));
  if (more && (!g_heap.limit || g_heap.total + more <= g_heap.limit)) {
    g_heap.total += more;
    c->quota.store(quota + static_cast<int64_t>(more), std::memory_order_relaxed);
  }
}

// After a free on the locked path: brings the caller's cache back under what its fast path takes,
// the bin of the freed block's class cls (0: none) included. Heap lock held.
void cache_trim(uint32_t cls) {
  HeapCache* c = t_cache;
  if (!c) return;
  if (cls && c->counts[cls] >= kBinLimits[cls]) bin_release(c, cls, kBinLimits[cls] / 2);
  IndexTable& t = g_heap.tables[1];
  while (c->reserved_count > kIndexKeep / 2) index_release(t, c->reserved[--c->reserved_count]);
  int64_t quota = c->quota.load(std::memory_order_relaxed);
  if (quota > kQuotaBatch) {
    g_heap.total -= static_cast<uint64_t>(quota - kQuotaBatch);
    c->quota.store(kQuotaBatch, std::memory_order_relaxed);
  }
}

// Sets the busy flag; false, with it cleared, when the gate is closed or paused.
bool fast_enter(HeapCache* c) {
  c->busy.store(1, std::memory_order_relaxed);
  ow_light_fence();
  if (g_fast.load(std::memory_order_acquire) == kFastOpen &&
      !(rt_trace_flags.load(std::memory_order_relaxed) & kTraceClassMemory)) {
    return true;
  }
  c->busy.store(0, std::memory_order_release);
  return false;
}

void fast_leave(HeapCache* c) { c->busy.store(0, std::memory_order_release); }

// Allocates an unlisted block from the calling thread's cache: the same block, header and total
// as the locked path makes with strategy 0. Null when the fast path cannot serve it.
char* fast_alloc(size_t size, int zero, uint16_t tag) {
  HeapCache* c = t_cache;
  if (!c || size > kCacheMaxTotal - kPlainArea) return nullptr;
  auto total = static_cast<uint32_t>(kPlainArea + size);
  uint32_t cls = class_of(total);
  if (!fast_enter(c)) return nullptr;
  int64_t quota = c->quota.load(std::memory_order_relaxed);
  char* block = nullptr;
  if (quota >= total && c->reserved_count) {
    block = c->bins[cls];
    if (block) {
      c->bins[cls] = cached_next(block);
      --c->counts[cls];
    } else {
      block = static_cast<char*>(sys_malloc(cls * kAlign));
    }
  }
  if (block) {
    c->quota.store(quota - total, std::memory_order_relaxed);
    uint32_t index = c->reserved[--c->reserved_count];
    std::memset(block, 0, kPlainArea);
    auto* h = reinterpret_cast<MemBlockHeader*>(block);
    h->tag = tag;
    h->total = total;
    flag_word_of(block + kPlainArea)[0] = index;
    g_heap.tables[1].entries[index] = reinterpret_cast<uintptr_t>(h);
  }
  fast_leave(c);
  if (!block) return nullptr;
  if (zero) std::memset(block + kPlainArea, 0, size);
  return block + kPlainArea;
}

// Frees an unlisted, unguarded, never resized block into the calling thread's cache. False when
// the locked path must do it (it then also finds any damage).
bool fast_free(void* data) {
  HeapCache* c = t_cache;
  // The flag word is read inside the busy window: compaction renumbers live blocks.
  if (!c || !fast_enter(c)) return false;
  uint32_t fw = *flag_word_of(data);
  uint32_t index = fw & kFwIndexMask;
  char* block = static_cast<char*>(data) - kPlainArea;
  auto* h = reinterpret_cast<MemBlockHeader*>(block);
  uint32_t total = h->total;
  uint32_t cls = class_of(total);
  IndexTable& t = g_heap.tables[1];
  int64_t quota = c->quota.load(std::memory_order_relaxed);
  bool ok = !(fw & ~kFwIndexMask) && index < t.capacity && !h->flags && total > kPlainArea &&
            total <= kCacheMaxTotal && t.entries[index] == reinterpret_cast<uintptr_t>(h) &&
            c->reserved_count < kIndexKeep && c->counts[cls] < kBinLimits[cls] &&
            quota + total <= kQuotaKeep;
  if (ok) {
    t.entries[index] = 0;
    c->reserved[c->reserved_count++] = index;
    cached_next(block) = c->bins[cls];
    c->bins[cls] = block;
    ++c->counts[cls];
    c->quota.store(quota + total, std::memory_order_relaxed);
  }
  fast_leave(c);
  return ok;
}

}  // namespace

// ---- Entries --------------------------------------------------------------------------------

bool mm_heap_busy_here() { return t_system_calls > 0 || rt_mutex_held(&g_heap.lock); }

void* mm_alloc(size_t size, MemOwnerList* owner, MemDestructor destructor, int zero, uint16_t tag) {
  if (size == 0 || size > 0x7FFFFFFF) return nullptr;
  if (!owner) {
    if (char* data = fast_alloc(size, zero, tag)) return data;
  }
  HeapLock hold;
  check_before_operation();
  bool guarded = g_heap.strategy & kMemGuards;
  uint32_t front = guarded ? kFrontSlot : 0;
  uint32_t back = guarded ? kGuardSize : 0;
  bool listed = owner != nullptr;
  bool with_destructor = listed && destructor;
  size_t area = header_area(front, listed, with_destructor, false);
  auto total = static_cast<uint32_t>(area + size + back);
  bool paged = page_guarded_tag(tag);

  char* block = nullptr;
  for (int attempt = 0; attempt < 2 && !block; ++attempt) {
    if (over_limit(total)) break;
    block = get_bytes(tag, total, paged);
  }
  if (!block) {
    if (rt_trace_level.load(std::memory_order_relaxed) <= 3) trace_memory(248);
    return nullptr;
  }
  g_heap.total += total;
  std::memset(block, 0, area);
  auto* h = reinterpret_cast<MemBlockHeader*>(block + front);
  h->tag = tag;
  h->total = total;
  uint32_t fw = 0;
  if (guarded) mark(h, fw, kHdrGuarded, kFwGuarded);
  if (paged) mark(h, fw, kHdrPageGuarded, kFwPageGuarded);
  if (listed) {
    mark(h, fw, kHdrListed, kFwListed);
    if (with_destructor) {
      mark(h, fw, kHdrDestructor, kFwDestructor);
      listed_of(h)->destructor = destructor;
    }
    push_front(h, owner);
  }
  char* data = block + area;
  flag_word_of(data)[0] = fw | kNotIndexed;
  if (guarded) write_guards(h);
  flag_word_of(data)[0] = fw | index_enter(h);
  if (zero) std::memset(data, 0, size);
  trace_memory(13);
  if (!owner) cache_refill();
  return data;
}

void mm_free(void* data, MemOwnerList* owner, int call_destructor) {
  if (!data) return;
  if (!owner && fast_free(data)) return;
  OwNoUnwind release_path;
  HeapLock hold;
  check_before_operation();
  MemBlockHeader* h = locate(data);
  if (owner) {
    if (!unlink_checked(h, owner, 2445, 2432, 2459)) return;
    if (call_destructor && (h->flags & kHdrDestructor)) listed_of(h)->destructor(data);
  } else if (h->flags & (kHdrListed | kHdrCode)) {
    heap_internal_error(200, 2396);
  }
  trace_memory((h->flags & kHdrResized) ? 16 : 14);
  uint32_t cls = h->flags || h->total > kCacheMaxTotal ? 0 : class_of(h->total);
  forget(h);
  if (!owner) cache_trim(cls);
}

void mm_free_list(MemOwnerList* owner, int call_destructors) {
  OwNoUnwind release_path;
  HeapLock hold;
  check_before_operation();
  bool called = false;
  for (MemBlockHeader* h = *owner; h;) {
    MemBlockHeader* next = listed_of(h)->next;
    if (!(h->flags & kHdrListed)) heap_internal_error(200, 2566);
    check_guards(h);
    if (call_destructors && (h->flags & kHdrDestructor)) {
      listed_of(h)->destructor(data_of(h));
      called = true;
    }
    h = next;
  }
  MemBlockHeader* h = *owner;
  if (!h) {
    if (called) heap_internal_error(200, 2598);
    return;
  }
  *owner = nullptr;
  while (h) {
    MemBlockHeader* next = listed_of(h)->next;
    forget(h);
    h = next;
  }
}

void* mm_realloc(void* data, size_t size, int zero_growth) {
  HeapLock hold;
  check_before_operation();
  MemBlockHeader* h = locate(data);
  if (h->flags & (kHdrListed | kHdrCode)) heap_internal_error(200, 2840);
  uint32_t front = front_of(h);
  uint32_t back = back_of(h);
  if (size > 0x7FFFFFFF) return nullptr;
  size_t n = area_of(h) + size + back;
  if (h->total >= n) return data;  // blocks never shrink

  size_t old_total = h->total;
  size_t old_size = user_size(h);
  uintptr_t old_h = reinterpret_cast<uintptr_t>(h);
  bool paged = h->flags & kHdrPageGuarded;
  char* block = nullptr;
  for (int attempt = 0; attempt < 2 && !block; ++attempt) {
    if (over_limit(n - old_total)) break;
    if (paged) {
      block = static_cast<char*>(page_alloc(n));
      if (block) {
        std::memcpy(block, block_start(h), old_total);
        page_free(block_start(h), old_total);
      }
    } else {
      block = static_cast<char*>(sys_realloc(block_start(h), n));
    }
  }
  if (!block) return nullptr;
  g_heap.total += n - old_total;
  h = reinterpret_cast<MemBlockHeader*>(block + front);
  h->total = static_cast<uint32_t>(n);
  h->flags |= kHdrResized;
  if (back) std::memcpy(back_guard_of(h), kGuard, kGuardSize);
  uint32_t index = *header_flag_word(h) & kFwIndexMask;
  if (index != kNotIndexed) {
    IndexTable& t = table_for(h);
    if (index >= t.used || t.entries[index] != old_h) {
      heap_internal_error(200, 1878);
    }
    t.entries[index] = reinterpret_cast<uintptr_t>(h);
  }
  char* new_data = data_of(h);
  if (zero_growth) std::memset(new_data + old_size, 0, size - old_size);
  trace_memory(15);
  return new_data;
}

void mm_move_block(void* data, MemOwnerList* from, MemOwnerList* to) {
  HeapLock hold;
  if (!from || !to) heap_internal_error(200, 2660);
  MemBlockHeader* h = locate(data);
  if (!(h->flags & kHdrListed)) heap_internal_error(200, 2671);
  if (!unlink_checked(h, from, 2682, 2689, 2697)) return;
  push_front(h, to);
}

void* mm_alloc_code(size_t* size, size_t extra, bool low) {
  HeapLock hold;
  check_before_operation();
  bool guarded = g_heap.strategy & kMemGuards;
  uint32_t front = guarded ? kFrontSlot : 0;
  uint32_t back = guarded ? kGuardSize : 0;
  size_t area = header_area(front, false, false, true);
  size_t pages = round_up(*size + area, g_heap.page);
  size_t length = round_up(pages + extra + back, g_heap.page);
  if (pages > 0x7FFFFFFF || extra > 0x7FFFFFFF || over_limit(pages + extra + back)) return nullptr;
  bool paged = page_guarded_tag(kTagCode);
  size_t mapped = paged ? length + g_heap.page : length;
  void* block = low ? ow_low_alloc_below(mapped, kCodeLowLimit)
                    : mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED || block == nullptr) return nullptr;
  if (paged && mprotect(static_cast<char*>(block) + length, g_heap.page, PROT_NONE) != 0) {
    if (!ow_low_free(block)) munmap(block, mapped);
    return nullptr;
  }
  *size = pages - area;
  auto* h = reinterpret_cast<MemBlockHeader*>(static_cast<char*>(block) + front);
  h->tag = kTagCode;
  h->flags = kHdrCode;
  h->total = static_cast<uint32_t>(pages);
  *code_extra_of(h) = static_cast<uint32_t>(extra + back);
  uint32_t fw = kFwCode;
  if (guarded) mark(h, fw, kHdrGuarded, kFwGuarded);
  if (paged) mark(h, fw, kHdrPageGuarded, kFwPageGuarded);
  char* data = static_cast<char*>(block) + area;
  flag_word_of(data)[0] = fw | kNotIndexed;
  if (guarded) write_guards(h);
  flag_word_of(data)[0] = fw | index_enter(h);
  g_heap.total += pages + extra + back;
  return data;
}

size_t mm_protect_code(void* data) {
  HeapLock hold;
  MemBlockHeader* h = locate(data);
  if (!(h->flags & kHdrCode)) heap_internal_error(200, 3430);
  if (mprotect(block_start(h), h->total, PROT_READ | PROT_EXEC) != 0) return 0;
  return h->total;
}

void mm_free_code(void* data) {
  if (!data) return;
  OwNoUnwind release_path;
  HeapLock hold;
  check_before_operation();
  MemBlockHeader* h = header_of(data);
  if (!(*flag_word_of(data) & kFwCode)) heap_internal_error(200, 3367);
  mprotect(block_start(h), h->total, PROT_READ | PROT_WRITE);
  locate(data);
  index_remove(h);
  g_heap.total -= h->total + *code_extra_of(h);
  release_for_good(h);
}

size_t mm_block_user_size(void* data) {
  HeapLock hold;
  return user_size(header_of(data));
}

size_t mm_block_overhead(MemBlockHeader* header) {
  HeapLock hold;
  return area_of(header) - front_of(header);
}

size_t mm_header_size_of(const uint32_t* flag_word, size_t* guard) {
  return distance_from_flags(*flag_word, guard);
}

int mm_strategy(int function, uint32_t* value) {
  HeapLock hold;
  switch (function) {
    case 0:
      *value = g_heap.strategy;
      return kMemOk;
    case 1: {
      uint32_t s = *value;
      if (s & kMemRefused) return kMemBadRequest;
      if (s & kMemNoIndex) s &= kMemNoIndex | kMemCheckAlways;
      g_heap.strategy = s;
      gate_update();
      if (!(s & kMemRing)) {
        ring_release_all(true);
      } else if (!g_heap.ring.slots && !ring_make()) {
        return kMemNoMemory;
      }
      return kMemOk;
    }
    case 2:
      *value = g_heap.ring_size;
      return kMemOk;
    case 3: {
      uint32_t n = *value;
      if (n == 0) return kMemBadRequest;
      MemRing& r = g_heap.ring;
      if (r.slots && n != g_heap.ring_size) {
        auto* slots = static_cast<MemBlockHeader**>(sys_calloc(n, sizeof(MemBlockHeader*)));
        if (!slots) return kMemNoMemory;
        // Oldest first: the slot at the cursor is the oldest of a full ring.
        uint32_t old_n = g_heap.ring_size;
        uint32_t start = r.cursor >= old_n ? 0 : r.cursor;
        uint32_t held = 0;
        for (uint32_t k = 0; k < old_n; ++k) held += r.slots[(start + k) % old_n] != nullptr;
        uint32_t skip = held > n ? held - n : 0;
        uint32_t put = 0;
        for (uint32_t k = 0; k < old_n; ++k) {
          MemBlockHeader*& slot = r.slots[(start + k) % old_n];
          if (!slot) continue;
          if (skip) {
            --skip;
            ring_drop(slot, true);
          } else {
            slots[put++] = slot;
          }
        }
        sys_free(r.slots);
        r.slots = slots;
        r.cursor = n;
      }
      g_heap.ring_size = n;
      return kMemOk;
    }
    default:
      return kMemBadRequest;
  }
}

namespace {

// Renumbers the live entries from 0. The caches' reserved entries read as free and go too.
void compact_table(IndexTable& t) {
  PauseHold pause;
  for (HeapCache* c = g_heap.caches; c; c = c->next) c->reserved_count = 0;
  uint32_t old_used = t.used;
  uint32_t to = 0;
  for (uint32_t i = 0; i < t.used; ++i) {
    uintptr_t v = t.entries[i];
    if (entry_is_free(t, v)) continue;
    auto* h = reinterpret_cast<MemBlockHeader*>(v);
    uint32_t* fw = header_flag_word(h);
    if ((*fw & kFwIndexMask) != i) report_damage(h, h->tag, kDamageHeader);
    *fw = (*fw & ~kFwIndexMask) | to;
    t.entries[to++] = v;
  }
  std::fill(t.entries + to, t.entries + old_used, uintptr_t{0});
  t.used = to;
  t.free_chain = nullptr;
  if (t.capacity > 256 && to < t.capacity / 2) {
    uint32_t cap = std::max<uint32_t>(256, to + to / 2);
    auto* shrunk = static_cast<uintptr_t*>(sys_realloc(t.entries, cap * sizeof(uintptr_t)));
    if (!shrunk) heap_internal_error(105, 728);
    t.entries = shrunk;
    t.capacity = cap;
  }
}

}  // namespace

int mm_validate(uint32_t what, MemValidation* result) {
  if (what == 0 || (what & ~(0x1u | 0x2u | 0x80000000u))) return kMemBadRequest;
  HeapLock hold;
  PauseHold pause;  // the ring aside, everything read here may be a fast path's
  *result = MemValidation{};
  if ((what & 0x1) && !check_indexed(false, result)) return kMemNoMemory;
  if ((what & 0x2) && g_heap.ring.slots) {
    for (uint32_t i = 0; i < g_heap.ring_size; ++i) {
      MemBlockHeader* h = g_heap.ring.slots[i];
      if (!h) continue;
      if (guard_damage(h) >= 0) {
        *result = MemValidation{0xF, h->tag, h->total, h};
        return kMemNoMemory;
      }
      if (!fill_intact(h)) {
        *result = MemValidation{0x1D, h->tag, user_size(h) / kGuardSize, data_of(h)};
        return kMemNoMemory;
      }
    }
  }
  if (what & 0x80000000) {
    // Only the table of ordinary blocks is compacted: renumbering a code block would write its
    // flag word, which lies in pages that may be read-execute and running on another thread.
    compact_table(g_heap.tables[1]);
    malloc_trim(0);
  }
  return kMemOk;
}

void mm_set_limit(uint64_t limit) {
  HeapLock hold;
  drain_quotas();
  g_heap.limit = limit;
  gate_update();
  // Without a limit, programs are cancelled in the mode that keeps nothing back.
  if (limit == 0) rt_config_block.default_cancel_mode = 0;
}

uint64_t mm_total() {
  HeapLock hold;
  uint64_t total = g_heap.total;
  for (HeapCache* c = g_heap.caches; c; c = c->next) total -= c->quota.load(std::memory_order_relaxed);
  return total;
}

void* cobmemalloc(size_t size, int flags, uint32_t tag, int* status) {
  int rc = kMemOk;
  void* data = nullptr;
  if (flags < 0 || flags > 1 || (tag >= 1 && tag <= 0x7FFF) || tag > 0xFFFF) {
    rc = kMemBadRequest;
  } else {
    data = mm_alloc(size, nullptr, nullptr, flags & 1, static_cast<uint16_t>(tag));
    if (!data) rc = kMemNoMemory;
  }
  if (status) *status = rc;
  return data;
}

void* cobmemrealloc(void* data, size_t size, int flags, int* status) {
  int rc = kMemOk;
  void* out = nullptr;
  if (flags < 0 || flags > 1) {
    rc = kMemBadRequest;
  } else {
    out = mm_realloc(data, size, flags & 1);
    if (!out) rc = kMemNoMemory;
  }
  if (status) *status = rc;
  return out;
}

void cobmemfree(void* data) { mm_free(data, nullptr, 1); }

void* ZKregetblk(void* data, size_t size) { return mm_realloc(data, size, 0); }

int zK_get_dynmem(unsigned char* area) {
  uint64_t total = mm_total();
  uint32_t v = total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(total);
  rt_put_be32(area, v);
  return 0;
}

void mm_lock() { rt_mutex_enter(&g_heap.lock); }
void mm_unlock() { rt_mutex_leave(&g_heap.lock); }

// ---- Hooks ----------------------------------------------------------------------------------

// The system heap needs no set-up: blocks come from the C allocator.
void mm_module_init_heaps() {}

void mm_module_init() {
  long page = sysconf(_SC_PAGESIZE);
  g_heap.page = page > 0 ? static_cast<size_t>(page) : 4096;
  rt_mutex_init(&g_heap.lock);
  g_heap.strategy = kMemGuards;
}

// The strategy and ring size settings, as far as the strategy may take them.
void mm_module_init_strategy() {
  uint32_t strategy = static_cast<uint32_t>(rt_config_block.memory_strategy) & 0xC0E00007;
  uint32_t ring = static_cast<uint32_t>(rt_config_block.memory_free_check_size);
  mm_strategy(1, &strategy);
  mm_strategy(3, &ring);
}

// The heap lock leaves the list of run-time mutexes but stays usable: memory is still freed after
// tidy. Blocks still held stay valid.
void mm_module_tidy(ThreadContext*) {
  HeapLock hold;
  PauseHold pause;
  for (HeapCache* c = g_heap.caches; c; c = c->next) cache_flush(c);
  rt_mutex_unlink(&g_heap.lock);
  ring_release_all(false);
  for (IndexTable& t : g_heap.tables) {
    for (uint32_t i = 0; i < t.used; ++i) {
      if (!entry_is_free(t, t.entries[i])) trace_memory(17);
    }
  }
  g_heap.ring_size = 100;
  g_heap.strategy = kMemGuards;
  gate_update();
  if (g_heap.total == 0) {
    for (IndexTable& t : g_heap.tables) {
      sys_free(t.entries);
      t = IndexTable{};
    }
  }
}
