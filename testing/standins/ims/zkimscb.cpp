// ZKIMSCB, the control-block manager, as the IMS modules call it: a stand-in that keeps the
// blocks the calling modules read (one IMSCB-GETI-BLOCK and one work block per thread, one region
// block per process, all in low storage so that their addresses fit the 4-byte cells), hands out
// and takes back blocks through ALLOC and FREE, and holds the thread lock and the enqueues. Every
// call is recorded (imsstandin.h).
//
// Region block (672 bytes): 24 region kind, 25/26/29 switches, all 0; 32 trace-flag block (0: no
// tracing); 48-50 and 628-630 spaces; 640/644/648 the trace hooks, 0 until a test installs them.
// IMSCB-GETI-BLOCK (201 bytes): 84 the region block, 88 the thread's work block, user id
// "ZKUSER  " at 132, group "ZKGROUP " at 140, every other byte 0. Work block: 1,792 zero bytes.
//
// A caller that keeps the three blocks itself (the CICS-side session module) hands them to
// InitGCB, InitLCB and InitICB, which initialise them as above and link them; from InitICB on,
// GETI answers that IMSCB-GETI-BLOCK on every thread, and a second ZKIMSCB call keeps it.
//
// ALLOC writes the address of a zero-filled low block of at least the size into the anchor and
// leaves the size cell as it is (non-zero for a new block); scripted, it answers the scripted
// result and leaves the anchor alone. FREE of an address not handed out, or already freed,
// answers 4 and is recorded with an item "FAULT". FREE_ALL of a chain anchor frees every block
// whose anchor lay inside the block holding the chain anchor, and records the chain ("REGION",
// "GETI", "WORK" or "OTHER") and then each freed block's id as a native halfword. The cancel
// routine of ZKIMSCB is recorded as a call of "CANCEL" (imsstandin.h). The thread lock is recursive: each
// call records the depth after it; an UNLOCK by a thread that does not hold it answers 4 and
// records "FAULT". ENQ and DEQ hold the resource named by the item's address the same way,
// recording the address and the balance after the call.
//
// State: one Manager, guarded by its mutex but for the thread lock's owner (ThreadLock); a thread
// waiting for the lock or a resource waits on its condition, without the mutex held. The blocks
// of a thread live until TERM; the manager never frees them on its own. Every module call starts
// with ZKIMSCB and GETI, so each thread remembers its GETI block until TERM or the caller's own
// blocks change what GETI answers.
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "imsstandin.h"

ZK_KIT_MODULE();

namespace {

constexpr size_t kGetiSize = 201, kRegionSize = 672, kWorkSize = 1792;
constexpr int32_t kFault = 4;

struct Owned {
  std::thread::id owner;
  int depth = 0;
};

// The thread lock: recursive, its owner taken and given back without the manager's mutex while
// no other thread waits for it (every IMS module call takes it twice). depth is the owner's
// alone; a waiter counts itself in waiters under the manager's mutex before it tries, so that a
// thread giving the lock back either sees it and wakes it or is seen by its try.
struct ThreadLock {
  std::atomic<std::thread::id> owner{};
  int depth = 0;
  std::atomic<int> waiters{0};
};

struct Block {
  size_t size;
  uint16_t id;
  const unsigned char* owner;  // the block that held the anchor, or null
};

struct Manager {
  std::mutex lock;
  std::condition_variable released;
  unsigned char* region = nullptr;
  std::map<std::thread::id, std::pair<unsigned char*, unsigned char*>> threads;  // GETI, work
  std::map<uintptr_t, Block> blocks;                                             // by address
  ThreadLock thread_lock;
  std::map<uintptr_t, Owned> resources;  // by item address
  // The blocks a caller keeps itself, once it has handed them over (InitGCB, InitLCB, InitICB).
  unsigned char* caller_region = nullptr;
  unsigned char* caller_work = nullptr;
  unsigned char* caller_geti = nullptr;
};

Manager& manager() {
  static Manager m;
  return m;
}

// Bumped under the manager's lock whenever what GETI answers may change for a thread.
std::atomic<uint64_t> g_geti_generation{1};
struct SeenGeti {
  uint64_t generation = 0;
  unsigned char* geti = nullptr;
};
thread_local SeenGeti t_geti;

unsigned char* seen_geti() {
  const SeenGeti& s = t_geti;
  return s.generation == g_geti_generation.load(std::memory_order_acquire) ? s.geti : nullptr;
}

void init_region(unsigned char* r) {
  std::memset(r, 0, kRegionSize);
  std::memset(r + 48, ' ', 3);
  std::memset(r + 628, ' ', 3);
}

void init_geti(unsigned char* g, unsigned char* region, unsigned char* work) {
  std::memset(g, 0, kGetiSize);
  ow_addr32_put(g + 84, region);
  ow_addr32_put(g + 88, work);
  std::memcpy(g + 132, "ZKUSER  ", 8);
  std::memcpy(g + 140, "ZKGROUP ", 8);
}

// The calling thread's IMSCB-GETI-BLOCK, made with its work block (and the region block) at the
// thread's first call. Held: m.lock.
unsigned char* geti_locked(Manager& m) {
  if (m.caller_geti) return m.caller_geti;
  if (!m.region) {
    m.region = static_cast<unsigned char*>(ow_low_alloc(kRegionSize));
    if (!m.region) return nullptr;
    init_region(m.region);
  }
  auto& slot = m.threads[std::this_thread::get_id()];
  if (!slot.first) {
    auto* g = static_cast<unsigned char*>(ow_low_alloc(kGetiSize));
    auto* w = static_cast<unsigned char*>(ow_low_alloc(kWorkSize));
    if (!g || !w) {
      ow_low_free(g);
      ow_low_free(w);
      m.threads.erase(std::this_thread::get_id());
      return nullptr;
    }
    init_geti(g, m.region, w);
    slot = {g, w};
  }
  return slot.first;
}

// The same, remembered by the thread: without the manager's lock while nothing changed.
unsigned char* geti_of_caller(Manager& m) {
  if (unsigned char* seen = seen_geti()) return seen;
  std::lock_guard<std::mutex> hold(m.lock);
  unsigned char* g = geti_locked(m);
  if (g) t_geti = SeenGeti{g_geti_generation.load(std::memory_order_relaxed), g};
  return g;
}

// The manager's block (region, GETI, work or handed out) that holds address p. Held: m.lock.
const unsigned char* holder(Manager& m, const unsigned char* p) {
  auto inside = [p](const unsigned char* b, size_t n) { return b && p >= b && p < b + n; };
  if (inside(m.region, kRegionSize)) return m.region;
  if (inside(m.caller_region, kRegionSize)) return m.caller_region;
  if (inside(m.caller_geti, kGetiSize)) return m.caller_geti;
  if (inside(m.caller_work, kWorkSize)) return m.caller_work;
  for (auto& [id, blocks] : m.threads) {
    if (inside(blocks.first, kGetiSize)) return blocks.first;
    if (inside(blocks.second, kWorkSize)) return blocks.second;
  }
  for (auto& [address, b] : m.blocks) {
    const auto* start = reinterpret_cast<const unsigned char*>(address);
    if (inside(start, b.size)) return start;
  }
  return nullptr;
}

// Takes o for the calling thread, waiting while another thread holds it. Answers the depth.
int take(std::unique_lock<std::mutex>& hold, Owned& o) {
  const auto me = std::this_thread::get_id();
  manager().released.wait(hold, [&] { return o.depth == 0 || o.owner == me; });
  o.owner = me;
  return ++o.depth;
}

// Gives o back once; -1 when the calling thread does not hold it.
int give(Owned& o) {
  if (o.depth == 0 || o.owner != std::this_thread::get_id()) return -1;
  if (--o.depth == 0) manager().released.notify_all();
  return o.depth;
}

// Whether b is a thread's IMSCB-GETI-BLOCK or work block. Held: m.lock.
bool is_geti(Manager& m, const unsigned char* b) {
  for (auto& [id, blocks] : m.threads) {
    if (blocks.first == b) return true;
  }
  return false;
}
bool is_work(Manager& m, const unsigned char* b) {
  for (auto& [id, blocks] : m.threads) {
    if (blocks.second == b) return true;
  }
  return false;
}

uint32_t read32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// --- The entries ------------------------------------------------------------------------------

uint32_t no_items(const ImsCall&, int) { return 0; }
uint32_t cell(const ImsCall&, int) { return 4; }

int32_t start(ImsCall&) { return geti_of_caller(manager()) ? 0 : 8; }

int32_t geti(ImsCall& c) {
  unsigned char* g = geti_of_caller(manager());
  if (!g) return 8;
  if (c.item(0)) ow_addr32_put(c.item(0), g);
  return 0;
}

uint32_t alloc_width(const ImsCall&, int k) { return k == 2 ? kImsByValue | 2 : 4; }

int32_t alloc(ImsCall& c) {
  if (c.scripted) return c.result;
  if (c.seen < 2 || !c.item(0) || !c.item(1)) return 8;
  const uint16_t id =
      c.seen > 2 ? static_cast<uint16_t>(reinterpret_cast<uintptr_t>(c.items[2])) : 0;
  const size_t size = read32(c.item(1));
  auto* block = static_cast<unsigned char*>(ow_low_alloc(size ? size : 1));
  if (!block) return 8;
  Manager& m = manager();
  std::lock_guard<std::mutex> hold(m.lock);
  m.blocks[reinterpret_cast<uintptr_t>(block)] = Block{size ? size : 1, id, holder(m, c.item(0))};
  ow_addr32_put(c.item(0), block);
  return 0;
}

int32_t free_block(ImsCall& c) {
  if (c.scripted) return c.result;
  Manager& m = manager();
  bool freed = false;
  if (c.item(0)) {
    std::lock_guard<std::mutex> hold(m.lock);
    auto found = m.blocks.find(read32(c.item(0)));
    if (found != m.blocks.end()) {
      ow_low_free(reinterpret_cast<void*>(found->first));
      m.blocks.erase(found);
      freed = true;
    }
  }
  if (freed) return 0;
  ims_note(c, "FAULT", 5);
  return kFault;
}

int32_t free_all(ImsCall& c) {
  if (c.scripted) return c.result;
  Manager& m = manager();
  std::lock_guard<std::mutex> hold(m.lock);
  const unsigned char* chain = c.item(0) ? holder(m, c.item(0)) : nullptr;
  const char* name = !chain                     ? "OTHER"
                     : chain == m.region || chain == m.caller_region ? "REGION"
                     : chain == m.caller_geti || is_geti(m, chain)   ? "GETI"
                     : chain == m.caller_work || is_work(m, chain)   ? "WORK"
                                                                     : "OTHER";
  ims_note(c, name, std::strlen(name));
  if (!chain) return 0;
  for (auto it = m.blocks.begin(); it != m.blocks.end();) {
    if (it->second.owner == chain) {
      ims_note(c, &it->second.id, 2);
      ow_low_free(reinterpret_cast<void*>(it->first));
      it = m.blocks.erase(it);
    } else {
      ++it;
    }
  }
  return 0;
}

int32_t term(ImsCall& c) {
  if (c.scripted) return c.result;
  Manager& m = manager();
  std::lock_guard<std::mutex> hold(m.lock);
  for (auto& [address, b] : m.blocks) ow_low_free(reinterpret_cast<void*>(address));
  m.blocks.clear();
  for (auto& [id, blocks] : m.threads) {
    ow_low_free(blocks.first);
    ow_low_free(blocks.second);
  }
  m.threads.clear();
  ow_low_free(m.region);
  m.region = nullptr;
  g_geti_generation.fetch_add(1, std::memory_order_release);
  return 0;
}

int32_t answer_only(ImsCall& c) { return c.scripted ? c.result : 0; }

// The depth or balance after a call, recorded as a native fullword.
int32_t after_hold(ImsCall& c, int depth) {
  const int32_t recorded = depth < 0 ? 0 : depth;
  ims_note(c, &recorded, sizeof recorded);
  if (depth >= 0) return 0;
  ims_note(c, "FAULT", 5);
  return kFault;
}

bool try_own(ThreadLock& l, std::thread::id me) {
  std::thread::id none{};
  return l.owner.compare_exchange_strong(none, me, std::memory_order_seq_cst);
}

int32_t lock(ImsCall& c) {
  Manager& m = manager();
  ThreadLock& l = m.thread_lock;
  const auto me = std::this_thread::get_id();
  if (l.owner.load(std::memory_order_relaxed) == me) return after_hold(c, ++l.depth);
  if (!try_own(l, me)) {
    std::unique_lock<std::mutex> hold(m.lock);
    l.waiters.fetch_add(1, std::memory_order_seq_cst);
    m.released.wait(hold, [&] { return try_own(l, me); });
    l.waiters.fetch_sub(1, std::memory_order_relaxed);
  }
  l.depth = 1;
  return after_hold(c, 1);
}

int32_t unlock(ImsCall& c) {
  Manager& m = manager();
  ThreadLock& l = m.thread_lock;
  if (l.owner.load(std::memory_order_relaxed) != std::this_thread::get_id() || l.depth == 0) {
    return after_hold(c, -1);
  }
  const int depth = --l.depth;  // read before the lock is given back: then it is the next owner's
  if (depth == 0) {
    l.owner.store(std::thread::id{}, std::memory_order_seq_cst);
    if (l.waiters.load(std::memory_order_seq_cst) > 0) {
      std::lock_guard<std::mutex> hold(m.lock);
      m.released.notify_all();
    }
  }
  return after_hold(c, depth);
}

int32_t enqueue(ImsCall& c, bool enq) {
  const auto address = reinterpret_cast<uintptr_t>(c.item(0));
  ims_note(c, &address, sizeof address);
  std::unique_lock<std::mutex> hold(manager().lock);
  Owned& o = manager().resources[address];
  const int depth = enq ? take(hold, o) : give(o);
  if (o.depth == 0) manager().resources.erase(address);
  hold.unlock();
  return after_hold(c, depth);
}

int32_t enq(ImsCall& c) { return enqueue(c, true); }
int32_t deq(ImsCall& c) { return enqueue(c, false); }

// The initialisers of blocks a caller keeps itself (a CICS-side session module).
uint32_t init_width(const ImsCall& c, int k) {
  const std::string& name = c.standin.name;
  if (name == "ZKIMSCB_InitGCB") return kRegionSize;
  if (name == "ZKIMSCB_InitLCB") return kWorkSize;
  return k == 0 ? kGetiSize : k == 1 ? kWorkSize : kRegionSize;
}

int32_t init_gcb(ImsCall& c) {
  if (!c.item(0)) return 8;
  init_region(c.item(0));
  std::lock_guard<std::mutex> hold(manager().lock);
  manager().caller_region = c.item(0);
  return answer_only(c);
}

int32_t init_lcb(ImsCall& c) {
  if (!c.item(0)) return 8;
  std::memset(c.item(0), 0, kWorkSize);
  std::lock_guard<std::mutex> hold(manager().lock);
  manager().caller_work = c.item(0);
  return answer_only(c);
}

// From here on GETI answers the caller's block on every thread.
int32_t init_icb(ImsCall& c) {
  if (c.seen < 3 || !c.item(0) || !c.item(1) || !c.item(2)) return 8;
  init_geti(c.item(0), c.item(2), c.item(1));
  Manager& m = manager();
  std::lock_guard<std::mutex> hold(m.lock);
  m.caller_geti = c.item(0);
  m.caller_work = c.item(1);
  m.caller_region = c.item(2);
  g_geti_generation.fetch_add(1, std::memory_order_release);
  return answer_only(c);
}

constexpr ImsStandin kStart{"ZKIMSCB", 0, no_items, nullptr, start, true};
constexpr ImsStandin kGeti{"ZKIMSCB_GETI", 1, cell, nullptr, geti};
constexpr ImsStandin kAlloc{"ZKIMSCB_ALLOC", 3, alloc_width, nullptr, alloc};
constexpr ImsStandin kFree{"ZKIMSCB_FREE", 1, cell, nullptr, free_block};
constexpr ImsStandin kLock{"ZKIMSCB_THREAD_LOCK", 0, no_items, nullptr, lock};
constexpr ImsStandin kUnlock{"ZKIMSCB_THREAD_UNLOCK", 0, no_items, nullptr, unlock};
constexpr ImsStandin kEnq{"ZKIMSCB_ENQ", 1, no_items, nullptr, enq};
constexpr ImsStandin kDeq{"ZKIMSCB_DEQ", 1, no_items, nullptr, deq};
constexpr ImsStandin kInitGcb{"ZKIMSCB_InitGCB", 1, init_width, nullptr, init_gcb};
constexpr ImsStandin kInitLcb{"ZKIMSCB_InitLCB", 1, init_width, nullptr, init_lcb};
constexpr ImsStandin kInitIcb{"ZKIMSCB_InitICB", 3, init_width, nullptr, init_icb};
constexpr ImsStandin kFreeAll{"ZKIMSCB_FREE_ALL", 1, no_items, nullptr, free_all};
constexpr ImsStandin kTerm{"ZKIMSCB_TERM", 0, no_items, nullptr, term};
constexpr ImsStandin kValidate{"ZKIMSCB_VALIDATE_MEM", 0, no_items, nullptr, answer_only};

}  // namespace

ZK_IMS_ENTRY(ZKIMSCB, kStart);
ZK_IMS_ENTRY(ZKIMSCB_GETI, kGeti);
ZK_IMS_ENTRY(ZKIMSCB_ALLOC, kAlloc);
ZK_IMS_ENTRY(ZKIMSCB_FREE, kFree);
ZK_IMS_ENTRY(ZKIMSCB_THREAD_LOCK, kLock);
ZK_IMS_ENTRY(ZKIMSCB_THREAD_UNLOCK, kUnlock);
ZK_IMS_ENTRY(ZKIMSCB_ENQ, kEnq);
ZK_IMS_ENTRY(ZKIMSCB_DEQ, kDeq);
ZK_IMS_ENTRY(ZKIMSCB_InitGCB, kInitGcb);
ZK_IMS_ENTRY(ZKIMSCB_InitLCB, kInitLcb);
ZK_IMS_ENTRY(ZKIMSCB_InitICB, kInitIcb);
ZK_IMS_ENTRY(ZKIMSCB_FREE_ALL, kFreeAll);
ZK_IMS_ENTRY(ZKIMSCB_TERM, kTerm);
ZK_IMS_ENTRY(ZKIMSCB_VALIDATE_MEM, kValidate);

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(ZKIMSCB)
ZK_KIT_NAME(ZKIMSCB_GETI)
ZK_KIT_NAME(ZKIMSCB_ALLOC)
ZK_KIT_NAME(ZKIMSCB_FREE)
ZK_KIT_NAME(ZKIMSCB_THREAD_LOCK)
ZK_KIT_NAME(ZKIMSCB_THREAD_UNLOCK)
ZK_KIT_NAME(ZKIMSCB_ENQ)
ZK_KIT_NAME(ZKIMSCB_DEQ)
ZK_KIT_NAME(ZKIMSCB_InitGCB)
ZK_KIT_NAME(ZKIMSCB_InitLCB)
ZK_KIT_NAME(ZKIMSCB_InitICB)
ZK_KIT_NAME(ZKIMSCB_FREE_ALL)
ZK_KIT_NAME(ZKIMSCB_TERM)
ZK_KIT_NAME(ZKIMSCB_VALIDATE_MEM)
ZK_KIT_ENTRY_NAMES_END;
