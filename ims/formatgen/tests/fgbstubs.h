// FMTGENB's operations that a run in memory needs to do nothing: the environment is empty, the
// date fixed, a created file gets handle 1 and takes no close, rename or delete, no name is
// taken by a file, the indexed-file
// call opens and closes, locks are free, and low storage is the C heap. The fuzz target and the
// tests that run phase 2's logic without the run time take these and supply the rest.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ims/formatgen/fmtgenb.h"

namespace fgbstub {

inline void env(void*, const char*, char*, uint32_t) {}
inline void current_date(void*, char* date) { std::memcpy(date, "2026121623595999+0000", 21); }
inline int create(const char*, const uint8_t*, const uint8_t*, uint8_t*, void* handle) {
  const uint32_t h = 1;
  std::memcpy(handle, &h, 4);
  return 0;
}
inline int close(const void*) { return 0; }
inline int rename(const char*, const char*) { return 0; }
inline int remove(const char*) { return 0; }
// Open (X'01') and close (X'80') answer "00" with the open mode the handler would keep.
inline int32_t extfh(unsigned char* opcode, unsigned char* block) {
  block[0] = block[1] = '0';
  if (opcode[1] == 0x01) block[7] = 1;
  if (opcode[1] == 0x80) block[7] = 0x80;
  return 0;
}
inline int no_lock() { return 0; }
inline void* low_alloc(size_t size) { return std::calloc(1, size); }
inline bool low_free(void* p) {
  std::free(p);
  return true;
}
inline bool addr32_put(void*, const void*) { return true; }
inline int check(const char*, CblFileInfo*) { return 0x3900 + 2; }  // not found

}  // namespace fgbstub
