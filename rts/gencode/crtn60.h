// The 64-bit binary work registers of the program work area: R1 (W-24), R2 (W-16, the hand-over
// register: low word at W-16, high word at W-12) and R3 (W-8), each a little-endian 64-bit
// two's-complement value kept between calls. This header owns their access, the loads and
// stores between binary items and registers (family 60, crtn60.cpp), the entry shapes the
// power-of-ten families 62 and 63 share, and the family table of the register families 60, 62,
// 63, 65, 66 and 68 as one group.
//
// Register arithmetic works in uint64_t and wraps modulo 2^64; it never traps. A pair entry takes
// a 64-bit value as its second length (low word) and scale word (high word), stores it into R2,
// works on R2 and answers R2 as the new pair. Nothing here keeps state, takes a lock or
// allocates: the registers are the calling program's.
//
//   TWIN(nnnn, kind, routine)  _tMcnnnn(item, bytes, frame): routine below; kind LOAD fills
//                              R1 or R2 from the unsigned big-endian item ending at item, kind
//                              STORE stores the low bytes of R2 as a big-endian item ending there
//
// The other families' rows are in crtn62.h, crtn63.h, crtn65.h, crtn66.h and crtn68.h;
// CRTN60_ROWS is the group's whole table.
#pragma once

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "rts/core/rtexport.h"
#include "rts/gencode/crtn62.h"
#include "rts/gencode/crtn63.h"
#include "rts/gencode/crtn65.h"
#include "rts/gencode/crtn66.h"
#include "rts/gencode/crtn68.h"
#include "rts/gencode/crtnacc.h"

// clang-format off
#define CRTN60_MOVE_ROWS(ENTRY, DEFAULT, TWIN)                                                   \
  TWIN(6001, LOAD, crtn_r1_load_be)                                                               \
  TWIN(6009, LOAD, crtn_r2_load_be)                                                               \
  TWIN(6013, STORE, crtn_r2_store_be)

#define CRTN60_ROWS(ENTRY, DEFAULT, TWIN)                                                        \
  CRTN60_MOVE_ROWS(ENTRY, DEFAULT, TWIN) CRTN62_ROWS(ENTRY, DEFAULT, TWIN)                        \
  CRTN63_ROWS(ENTRY, DEFAULT, TWIN) CRTN65_ROWS(ENTRY, DEFAULT, TWIN)                             \
  CRTN66_ROWS(ENTRY, DEFAULT, TWIN) CRTN68_ROWS(ENTRY, DEFAULT, TWIN)
// clang-format on

static_assert(std::endian::native == std::endian::little,
              "the registers are little-endian words read and written natively");

// --- Register access -------------------------------------------------------------------------

// The register at offset reg (kWorkR1, kWorkR2, kWorkR3) of the frame's work area.
inline uint64_t crtn_reg(const ProgramFrame* frame, ptrdiff_t reg) {
  uint64_t v;
  std::memcpy(&v, work_base(frame) + reg, sizeof v);
  return v;
}
inline void crtn_reg_set(const ProgramFrame* frame, ptrdiff_t reg, uint64_t v) {
  std::memcpy(work_base(frame) + reg, &v, sizeof v);
}
// The 64-bit value of a slot pair: low word the second length, high word the scale word.
inline uint64_t crtn_pair(int32_t low, int32_t high) {
  return static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32 | static_cast<uint32_t>(low);
}

// --- Loads and stores between binary items and registers ---------------------------------------

// Every routine takes (item, bytes, frame). A load fills the whole register with zeros, or for a
// signed item with copies of the sign bit of its most significant byte, then copies the item's
// low-order bytes, at most 8. Big-endian items are given by their end (one past the least
// significant byte), little-endian ones by their start. A store writes the low bytes of R2, at
// most 8, into the item; bytes beyond 8 are not written (the compiler keeps register items within
// 8 bytes). bytes is at least 1 (asserted).
using CrtnRegLoad = void (*)(const unsigned char* item, int32_t bytes, ProgramFrame* frame);
using CrtnRegStore = void (*)(unsigned char* item, int32_t bytes, ProgramFrame* frame);

void crtn_r1_load_be(const unsigned char* end, int32_t bytes, ProgramFrame* frame);
void crtn_r1_load_be_signed(const unsigned char* end, int32_t bytes, ProgramFrame* frame);
void crtn_r2_load_be(const unsigned char* end, int32_t bytes, ProgramFrame* frame);
void crtn_r2_load_be_signed(const unsigned char* end, int32_t bytes, ProgramFrame* frame);
void crtn_r1_load_le(const unsigned char* start, int32_t bytes, ProgramFrame* frame);
void crtn_r1_load_le_signed(const unsigned char* start, int32_t bytes, ProgramFrame* frame);
void crtn_r2_load_le(const unsigned char* start, int32_t bytes, ProgramFrame* frame);
void crtn_r2_load_le_signed(const unsigned char* start, int32_t bytes, ProgramFrame* frame);
void crtn_r2_store_be(unsigned char* end, int32_t bytes, ProgramFrame* frame);
void crtn_r2_store_le(unsigned char* start, int32_t bytes, ProgramFrame* frame);

// --- Entries that scale a register by a power of ten (families 62 and 63) -----------------------

// 10^power, power from 0 to 19: compiler input, trusted and asserted, so that the table is never
// read past its end.
inline uint64_t crtn_power_of_ten(int32_t power) {
  assert(power >= 0 && power < static_cast<int32_t>(PowersOfTenInt64.size()));
  return PowersOfTenInt64[static_cast<size_t>(power)];
}

// op(value, power) on R1 or R3 (the scale word kept, nothing answered), or on the pair through R2
// (R2 answered as the new pair).
using CrtnPowerOp = uint64_t (*)(uint64_t value, int32_t power);
template <CrtnPowerOp op>
inline void crtn_reg_power(ProgramFrame* frame, ptrdiff_t reg, int32_t power) {
  crtn_reg_set(frame, reg, op(crtn_reg(frame, reg), power));
}
template <CrtnPowerOp op>
inline int64_t crtn_pair_power(ProgramFrame* frame, int32_t power, int32_t low, int32_t high) {
  const uint64_t v = op(crtn_pair(low, high), power);
  crtn_reg_set(frame, kWorkR2, v);
  return static_cast<int64_t>(v);
}

// The entries of a power-of-ten row ENTRY(nnnn, shape, op): shape R1 and R3 take (power, frame),
// PAIR takes (power, low, high, frame) and answers the new pair.
#define CRTN_POWER_ENTRY_R1(n, op)                                                               \
  extern "C" ZK_API void _zK##n(int32_t power, ProgramFrame* frame) {                            \
    crtn_reg_power<op>(frame, kWorkR1, power);                                                   \
  }
#define CRTN_POWER_ENTRY_R3(n, op)                                                               \
  extern "C" ZK_API void _zK##n(int32_t power, ProgramFrame* frame) {                            \
    crtn_reg_power<op>(frame, kWorkR3, power);                                                   \
  }
#define CRTN_POWER_ENTRY_PAIR(n, op)                                                             \
  extern "C" ZK_API int64_t _zK##n(int32_t power, int32_t low, int32_t high,                     \
                                   ProgramFrame* frame) {                                        \
    return crtn_pair_power<op>(frame, power, low, high);                                         \
  }
#define CRTN_POWER_ENTRY(n, shape, op) CRTN_POWER_ENTRY_##shape(n, op)
#define CRTN_POWER_NONE(...)
