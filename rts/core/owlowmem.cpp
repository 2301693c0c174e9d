// Low storage: every block is a private anonymous mapping asked for with MAP_32BIT, whole pages,
// kept in a table of live blocks so that a 4-byte address read back can be checked.
#include "rts/core/owlowmem.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>

#include "rts/core/rtexport.h"

RT_MODULE_VERSION("owlowmem");

namespace {

constexpr uint64_t kLowLimit = uint64_t{1} << 32;

void* ow_system_map(void* hint, size_t length, int prot, int flags, int fd, long offset) {
  return mmap(hint, length, prot, flags, fd, static_cast<off_t>(offset));
}

// The process-wide state of low storage; lock guards blocks and map.
struct LowState {
  std::mutex lock;
  std::map<uintptr_t, size_t> blocks;  // start -> mapped length
  OwLowMapProc map = ow_system_map;
};

LowState& low_state() {
  static LowState state;
  return state;
}

size_t page_round(size_t size) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return (size + page - 1) / page * page;
}

// The live block holding [a, a + size), or blocks.end().
std::map<uintptr_t, size_t>::const_iterator find_block(const LowState& st, uintptr_t a, size_t size) {
  auto it = st.blocks.upper_bound(a);
  if (it == st.blocks.begin()) return st.blocks.end();
  --it;
  if (a - it->first > it->second || size > it->second - (a - it->first)) return st.blocks.end();
  return it;
}

}  // namespace

void* ow_low_alloc(size_t size) {
  if (size == 0 || size > kLowLimit) return nullptr;
  const size_t length = page_round(size);
  LowState& st = low_state();
  std::lock_guard<std::mutex> hold(st.lock);
  void* p = st.map(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT,
                   -1, 0);
  if (p == MAP_FAILED || p == nullptr) return nullptr;
  // MAP_32BIT is a request the system may not honour (or a replaced procedure may ignore): a block
  // that reaches past 4 GB would be truncated in a 4-byte field, so it is given back.
  if (reinterpret_cast<uintptr_t>(p) + length > kLowLimit) {
    munmap(p, length);
    return nullptr;
  }
  st.blocks.emplace(reinterpret_cast<uintptr_t>(p), length);
  return p;
}

bool ow_low_free(void* p) {
  if (p == nullptr) return true;
  LowState& st = low_state();
  std::lock_guard<std::mutex> hold(st.lock);
  auto it = st.blocks.find(reinterpret_cast<uintptr_t>(p));
  if (it == st.blocks.end()) return false;
  munmap(p, it->second);
  st.blocks.erase(it);
  return true;
}

bool ow_low_owns(const void* p, size_t size) {
  LowState& st = low_state();
  std::lock_guard<std::mutex> hold(st.lock);
  return find_block(st, reinterpret_cast<uintptr_t>(p), size) != st.blocks.end();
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
  if (word == 0 || !ow_low_owns(reinterpret_cast<const void*>(uintptr_t{word}), 1)) return nullptr;
  return reinterpret_cast<void*>(uintptr_t{word});
}

void ow_low_set_map_proc(OwLowMapProc proc) {
  LowState& st = low_state();
  std::lock_guard<std::mutex> hold(st.lock);
  st.map = proc != nullptr ? proc : ow_system_map;
}
