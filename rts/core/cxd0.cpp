// x"D0" (blocks of memory for a program), x"E1" and x"E2" (moves of bytes inside a buffer).
//
// Owns the table of the blocks x"D0" has handed out and not yet freed, each with the program
// record it went to (null: the process's, for callers without a program). A program's blocks lie
// on its record's owner list and go with it; their destructor takes them out of the table. A
// process block lies on no list and lives until x"D0" frees it.
//
// Invariants: an address is in the table exactly while it is a live block that x"D0" gave; so a
// free only ever reaches a block of the heap, and only the owner that got it can free it.
//
// Locks: the table's mutex is taken alone by the routine, and inside the heap lock by the
// destructor (which runs with it held); the routine never calls the heap while holding the mutex.
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "cobmem.h"
#include "rts/core/cbmem.h"
#include "rts/core/mmkey.h"
#include "rts/core/rtbytes.h"
#include "rts/core/rterror.h"
#include "rts/core/rtexport.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/xecall.h"

RT_MODULE_VERSION("cxd0");

namespace {

constexpr int kBadFunction = 164;
constexpr unsigned kRoutineD0 = 0xD0;
enum : uint16_t { kAllocate = 0, kFree = 1 };

struct CxD0State {
  std::mutex lock;                                      // guards blocks
  std::unordered_map<void*, const ProgramRecord*> blocks;
};
CxD0State& state() {
  static CxD0State s;
  return s;
}

// The destructor of a program's block: its owner's list is being freed.
void forget(void* data) {
  CxD0State& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  s.blocks.erase(data);
}

void* allocate(ProgramRecord* owner, uint32_t size) {
  void* data = owner ? mm_alloc(size, &owner->owned, forget, 0, kTagCobolMemory)
                     : mm_alloc(size, nullptr, nullptr, 0, kTagCobolMemory + 8);
  if (!data) return nullptr;
  std::memset(data, ' ', size);
  CxD0State& s = state();
  bool entered = false;
  try {
    std::lock_guard<std::mutex> hold(s.lock);
    s.blocks[data] = owner;
    entered = true;
  } catch (const std::bad_alloc&) {
  }
  if (!entered) {
    mm_free(data, owner ? &owner->owned : nullptr, 0);
    return nullptr;
  }
  return data;
}

// True when data was given to owner and is still live; it is then out of the table and freed.
bool release(ProgramRecord* owner, void* data) {
  {
    CxD0State& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    auto it = s.blocks.find(data);
    if (it == s.blocks.end() || it->second != owner) return false;
    s.blocks.erase(it);
  }
  mm_free(data, owner ? &owner->owned : nullptr, 0);
  return true;
}

}  // namespace

int32_t _zKiD7D0(void* pointer, uint8_t* size, const uint8_t* function, const uint8_t* subfunction) {
  const uint16_t sub = rt_get_be16(subfunction);
  if (rt_get_be16(function) != 0 || (sub != kAllocate && sub != kFree)) {
    rt_error_in_routine(kBadFunction, kRoutineD0);
  }
  ProgramRecord* owner = xe_caller_context().record();
  void* data = nullptr;
  if (sub == kAllocate) {
    data = allocate(owner, rt_get_be32(size));
    if (!data) rt_put_be32(size, 0);
    std::memcpy(pointer, &data, sizeof data);
    return 0;
  }
  std::memcpy(&data, pointer, sizeof data);
  // Only a block given to this caller frees anything: any other address is left as it is.
  if (data && release(owner, data)) {
    data = nullptr;
    std::memcpy(pointer, &data, sizeof data);
  }
  return 0;
}

int32_t _zKiD7E1(uint8_t* buffer, const uint8_t* from, const uint8_t* to, const uint8_t* count) {
  const uint32_t places = rt_get_be16(count);
  // A move that would start before the buffer starts at its first byte: the bytes that would
  // land in front of it are not moved.
  const uint32_t first = rt_get_be16(from) < places + 1 ? places + 1 : rt_get_be16(from);
  const uint32_t end = rt_get_be16(to);
  if (end <= first) return 0;
  std::memmove(buffer + (first - 1 - places), buffer + (first - 1), end - first);
  return 0;
}

int32_t _zKiD7E2(uint8_t* buffer, const uint8_t* from, const uint8_t* to, const uint8_t* count) {
  const uint32_t places = rt_get_be16(count);
  // Position 0 would be the byte before the buffer.
  const uint32_t first = rt_get_be16(from) < 1 ? 1 : rt_get_be16(from);
  const uint32_t end = rt_get_be16(to);
  if (end <= first) return 0;
  std::memmove(buffer + (first - 1 + places), buffer + (first - 1), end - first);
  return 0;
}
