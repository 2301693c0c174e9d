// Low storage: every block is a private anonymous mapping asked for with MAP_32BIT (or, below a
// limit under 2 GB, placed in a free region of the process's map), whole pages, kept in a table of
// live blocks so that a 4-byte address read back can be checked. Thunks come in groups of one
// such mapping each (see "Thunks" below), kept in a table of their own.
#include "rts/core/owlowmem.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "rts/core/rtexport.h"

RT_MODULE_VERSION("owlowmem");

namespace {

constexpr uint64_t kLowLimit = uint64_t{1} << 32;
constexpr uint64_t kMap32Limit = uint64_t{1} << 31;  // where MAP_32BIT places its mappings
// Lowest address a placed mapping may take (the system refuses pages below its own minimum).
constexpr uint64_t kPlaceFloor = 0x10000;
// Tries to place a mapping under a low limit before giving up (another thread may take the region
// found between reading the map and mapping it).
constexpr int kPlaceTries = 4;

void* ow_system_map(void* hint, size_t length, int prot, int flags, int fd, long offset) {
  return mmap(hint, length, prot, flags, fd, static_cast<off_t>(offset));
}

// Thunks: a group is one low mapping of two pages. The code page holds one stub per slot, all
// written once when the group is made and then made read-execute for good; the data page, left
// read-write, holds each slot's target. A stub is an indirect jump through its slot's target
// (jmp [rip + disp32]): it touches no register and leaves the stack as its caller built it, so
// every argument, in registers or on the stack, reaches the procedure unchanged. Since giving a
// slot a target never makes the code writable, a thread calling another thunk of the group never
// meets its page without execute rights, and no page is ever writable and executable at once.
constexpr size_t kThunkStride = 8;
constexpr unsigned char kThunkJump[] = {0xFF, 0x25};  // jmp [rip + disp32]
constexpr unsigned char kThunkPad = 0xCC;              // int3 after the jump

struct ThunkGroup {
  std::vector<uint32_t> free;  // free slots, the next to give out last
  std::vector<bool> live;      // per slot
};

// The process-wide state of low storage; lock guards blocks, thunks and map.
struct LowState {
  std::mutex lock;
  std::map<uintptr_t, size_t> blocks;     // start -> mapped length
  std::map<uintptr_t, ThunkGroup> thunks;  // code page -> its group
  OwLowMapProc map = ow_system_map;
};

LowState& low_state() {
  static LowState state;
  return state;
}

// Ownership checks come with every 4-byte address read back, so each thread remembers the blocks
// it found, in a slot chosen by the page of the address it asked about (a call through the IMS
// modules reads addresses in a dozen blocks); a slot answers only for addresses its block holds.
// Where blocks lie is up to the system: two blocks a call reads may fall on one slot, so a block
// a new one puts out of its slot is kept among a few others, which answer when the slot does not
// (and trade places with it). A block that goes bumps the generation, which forgets every
// thread's blocks; new blocks change nothing of what was found.
constinit std::atomic<uint64_t> g_generation{0};
struct SeenBlocks {
  static constexpr unsigned kSlots = 64;
  static constexpr unsigned kOthers = 4;
  static constexpr unsigned kPageShift = 12;
  struct Slot {
    uintptr_t start;
    size_t length;  // 0: an empty slot
  };
  uint64_t generation = ~uint64_t{0};
  Slot slot[kSlots] = {};
  Slot other[kOthers] = {};  // blocks put out of their slots
  unsigned next_other = 0;   // the one the next block put out replaces
};
// The thread's table, and its address, kept at the thread's first find: the address is reached
// through the initial-exec model, without a call, while the table itself is too large for the
// static room left to libraries loaded later. Both go with the thread.
constinit thread_local SeenBlocks t_seen_table;
constinit thread_local SeenBlocks* t_seen [[gnu::tls_model("initial-exec")]] = nullptr;

bool holds(uintptr_t start, size_t length, uintptr_t a, size_t size) {
  return a - start <= length && size <= length - (a - start);
}

SeenBlocks::Slot& slot_of(SeenBlocks& s, uintptr_t a) {
  return s.slot[(a >> SeenBlocks::kPageShift) % SeenBlocks::kSlots];
}

// Whether the thread's table is of the blocks' present generation.
SeenBlocks* seen_now() {
  SeenBlocks* s = t_seen;
  return s && s->generation == g_generation.load(std::memory_order_acquire) ? s : nullptr;
}

bool seen_holds(uintptr_t a, size_t size) {
  SeenBlocks* s = seen_now();
  if (!s) return false;
  const SeenBlocks::Slot& e = slot_of(*s, a);
  return e.length != 0 && holds(e.start, e.length, a, size);
}

// The blocks put out of their slots, for an address its slot does not hold; the one found goes
// back into the slot.
bool other_holds(uintptr_t a, size_t size) {
  SeenBlocks* s = seen_now();
  if (!s) return false;
  for (SeenBlocks::Slot& o : s->other) {
    if (o.length != 0 && holds(o.start, o.length, a, size)) {
      std::swap(o, slot_of(*s, a));
      return true;
    }
  }
  return false;
}

// Remembers the block found live for address a; generation was read under the lock with the find.
void remember(uintptr_t a, uintptr_t start, size_t length, uint64_t generation) {
  SeenBlocks* s = t_seen;
  if (!s) s = t_seen = &t_seen_table;
  if (s->generation != generation) {
    *s = SeenBlocks{};
    s->generation = generation;
  }
  SeenBlocks::Slot& e = slot_of(*s, a);
  if (e.length != 0) {
    s->other[s->next_other] = e;
    s->next_other = (s->next_other + 1) % SeenBlocks::kOthers;
  }
  e = SeenBlocks::Slot{start, length};
}

size_t page_size() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

size_t page_round(size_t size) {
  const size_t page = page_size();
  return (size + page - 1) / page * page;
}

// The live block holding [a, a + size), or blocks.end().
std::map<uintptr_t, size_t>::const_iterator find_block(const LowState& st, uintptr_t a, size_t size) {
  auto it = st.blocks.upper_bound(a);
  if (it == st.blocks.begin()) return st.blocks.end();
  --it;
  if (!holds(it->first, it->second, a, size)) return st.blocks.end();
  return it;
}

// The start of the highest free region of length bytes that ends at or below limit in the
// process's map, or 0 when there is none.
uintptr_t free_region_below(size_t length, uint64_t limit) {
  int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  // Lines are "start-end ..." in ascending order; the gaps between them are free.
  uint64_t free_from = kPlaceFloor;
  uintptr_t best = 0;
  auto consider = [&](uint64_t gap_end) {
    uint64_t end = gap_end < limit ? gap_end : limit;
    if (end > free_from && end - free_from >= length) best = static_cast<uintptr_t>(end - length);
  };
  for (size_t at = 0; at < text.size();) {
    size_t eol = text.find('\n', at);
    if (eol == std::string::npos) eol = text.size();
    char* dash = nullptr;
    uint64_t start = std::strtoull(text.c_str() + at, &dash, 16);
    uint64_t end = dash && *dash == '-' ? std::strtoull(dash + 1, nullptr, 16) : start;
    if (start >= limit) break;
    consider(start);
    if (end > free_from) free_from = end;
    at = eol + 1;
  }
  consider(limit);
  return best;
}

// Maps length bytes below a limit under 2 GB at a free region of the map. MAP_FIXED_NOREPLACE
// never replaces a mapping another thread made meanwhile: the region is then looked for again.
void* map_placed(LowState& st, size_t length, uint64_t limit) {
  for (int i = 0; i < kPlaceTries; ++i) {
    uintptr_t at = free_region_below(length, limit);
    if (at == 0) return nullptr;
    void* p = st.map(reinterpret_cast<void*>(at), length, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (p != MAP_FAILED && p != nullptr) return p;
  }
  return nullptr;
}

// Maps length bytes (whole pages, read-write, zero-filled) lying wholly below limit (at most
// 4 GB), or answers null. The lock is held.
void* map_low(LowState& st, size_t length, uint64_t limit) {
  void* p = limit >= kMap32Limit
                ? st.map(nullptr, length, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0)
                : map_placed(st, length, limit);
  if (p == MAP_FAILED || p == nullptr) return nullptr;
  // The system may ignore the placement asked for (or a replaced procedure may): a block that
  // reaches the limit would not be reachable by what needs it there, so it is given back.
  if (reinterpret_cast<uintptr_t>(p) + length > limit) {
    munmap(p, length);
    return nullptr;
  }
  return p;
}

// The thunk group holding address a, and a's slot in it; group is thunks.end() when a lies in
// no group's code page. The lock is held.
struct ThunkPlace {
  std::map<uintptr_t, ThunkGroup>::iterator group;
  size_t slot;
};
ThunkPlace find_thunk(LowState& st, uintptr_t a) {
  auto it = st.thunks.upper_bound(a);
  if (it == st.thunks.begin()) return {st.thunks.end(), 0};
  --it;
  if (a - it->first >= page_size()) return {st.thunks.end(), 0};
  return {it, (a - it->first) / kThunkStride};
}

// Whether [a, a + size) lies inside one live thunk. The lock is held.
bool thunk_holds(LowState& st, uintptr_t a, size_t size) {
  ThunkPlace at = find_thunk(st, a);
  if (at.group == st.thunks.end() || !at.group->second.live[at.slot]) return false;
  const size_t into = (a - at.group->first) % kThunkStride;
  return size <= kThunkStride - into;
}

#if defined(__x86_64__)
// A new group, every stub written and its code page made read-execute, or thunks.end() when no
// low storage is left. The lock is held.
std::map<uintptr_t, ThunkGroup>::iterator make_thunk_group(LowState& st) {
  const size_t page = page_size();
  auto* code = static_cast<unsigned char*>(map_low(st, 2 * page, kLowLimit));
  if (code == nullptr) return st.thunks.end();
  // Each stub jumps through the word one page above it: the displacement, counted from the end
  // of the 6-byte instruction, is the same for every slot.
  const int32_t disp = static_cast<int32_t>(page - sizeof kThunkJump - sizeof disp);
  for (size_t at = 0; at < page; at += kThunkStride) {
    std::memset(code + at, kThunkPad, kThunkStride);
    std::memcpy(code + at, kThunkJump, sizeof kThunkJump);
    std::memcpy(code + at + sizeof kThunkJump, &disp, sizeof disp);
  }
  if (mprotect(code, page, PROT_READ | PROT_EXEC) != 0) {
    munmap(code, 2 * page);
    return st.thunks.end();
  }
  const size_t slots = page / kThunkStride;
  ThunkGroup group;
  group.live.assign(slots, false);
  for (size_t i = slots; i > 0; --i) group.free.push_back(static_cast<uint32_t>(i - 1));
  return st.thunks.emplace(reinterpret_cast<uintptr_t>(code), std::move(group)).first;
}
#endif

// The word a thunk's stub jumps through.
void** thunk_target(uintptr_t group, size_t slot) {
  return reinterpret_cast<void**>(group + page_size() + slot * kThunkStride);
}

}  // namespace

void* ow_low_alloc_below(size_t size, uint64_t limit) {
  if (limit > kLowLimit) limit = kLowLimit;
  if (size == 0 || size >= limit) return nullptr;
  const size_t length = page_round(size);
  LowState& st = low_state();
  std::lock_guard<std::mutex> hold(st.lock);
  void* p = map_low(st, length, limit);
  if (p == nullptr) return nullptr;
  st.blocks.emplace(reinterpret_cast<uintptr_t>(p), length);
  return p;
}

void* ow_low_alloc(size_t size) { return ow_low_alloc_below(size, kLowLimit); }

bool ow_low_free(void* p) {
  if (p == nullptr) return true;
  LowState& st = low_state();
  std::lock_guard<std::mutex> hold(st.lock);
  auto it = st.blocks.find(reinterpret_cast<uintptr_t>(p));
  if (it == st.blocks.end()) return false;
  g_generation.fetch_add(1, std::memory_order_release);
  munmap(p, it->second);
  st.blocks.erase(it);
  return true;
}

namespace {

// The ownership check for an address its slot does not answer: among the blocks put out of their
// slots, else under the lock.
[[gnu::noinline]] bool owns_unseen(uintptr_t a, size_t size) {
  if (other_holds(a, size)) return true;
  LowState& st = low_state();
  std::lock_guard<std::mutex> hold(st.lock);
  auto it = find_block(st, a, size);
  if (it != st.blocks.end()) {
    remember(a, it->first, it->second, g_generation.load(std::memory_order_relaxed));
    return true;
  }
  return thunk_holds(st, a, size);
}

inline bool owns(uintptr_t a, size_t size) { return seen_holds(a, size) || owns_unseen(a, size); }

}  // namespace

bool ow_low_owns(const void* p, size_t size) { return owns(reinterpret_cast<uintptr_t>(p), size); }

void* ow_low_thunk(void* procedure) {
#if defined(__x86_64__)
  if (procedure == nullptr) return nullptr;
  LowState& st = low_state();
  std::lock_guard<std::mutex> hold(st.lock);
  auto it = st.thunks.begin();
  while (it != st.thunks.end() && it->second.free.empty()) ++it;
  if (it == st.thunks.end()) it = make_thunk_group(st);
  if (it == st.thunks.end()) return nullptr;
  ThunkGroup& group = it->second;
  const size_t slot = group.free.back();
  group.free.pop_back();
  group.live[slot] = true;
  __atomic_store_n(thunk_target(it->first, slot), procedure, __ATOMIC_RELEASE);
  return reinterpret_cast<void*>(it->first + slot * kThunkStride);
#else
  // The stubs are x86-64 machine code: other architectures have no thunks.
  (void)procedure;
  return nullptr;
#endif
}

void ow_low_thunk_free(void* thunk) {
  if (thunk == nullptr) return;
  LowState& st = low_state();
  std::lock_guard<std::mutex> hold(st.lock);
  const uintptr_t a = reinterpret_cast<uintptr_t>(thunk);
  ThunkPlace at = find_thunk(st, a);
  if (at.group == st.thunks.end() || a % kThunkStride != 0) return;
  ThunkGroup& group = at.group->second;
  if (!group.live[at.slot]) return;
  // A call through the freed thunk then faults at once instead of reaching the old procedure.
  __atomic_store_n(thunk_target(at.group->first, at.slot), nullptr, __ATOMIC_RELEASE);
  group.live[at.slot] = false;
  group.free.push_back(static_cast<uint32_t>(at.slot));
  if (group.free.size() == group.live.size()) {
    munmap(reinterpret_cast<void*>(at.group->first), 2 * page_size());
    st.thunks.erase(at.group);
  }
}

bool ow_addr32_put(void* field, const void* p) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(p);
  if (a >= kLowLimit) return false;
  const uint32_t word = static_cast<uint32_t>(a);
  std::memcpy(field, &word, sizeof word);
  return true;
}

void* ow_addr32_get(const void* field) {
  uint32_t word;
  std::memcpy(&word, field, sizeof word);
  if (word == 0 || !owns(word, 1)) return nullptr;
  return reinterpret_cast<void*>(uintptr_t{word});
}

void ow_low_set_map_proc(OwLowMapProc proc) {
  LowState& st = low_state();
  std::lock_guard<std::mutex> hold(st.lock);
  st.map = proc != nullptr ? proc : ow_system_map;
}
