// The 64-bit binary work registers' loads and stores (family 60): binary items of at most 8 bytes,
// big- or little-endian, unsigned or signed, into R1 or R2, and R2 back into an item; the three
// exported as ordinary-call twins, the others reached through the typed-item tables and the binary
// store. Also the registers' shared constant, the powers of ten that fit an unsigned 64-bit word,
// which the size tests and the exponent digits of the display store read too. The routines work
// on the calling program's registers only: no state, no locks.
#include "rts/gencode/crtn60.h"

#include <array>
#include <cassert>
#include <cstdint>

#include "cobgen.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtnacc.h"

RT_MODULE_VERSION("crtn60");

namespace {

constexpr std::array<uint64_t, 20> make_powers_of_ten() {
  std::array<uint64_t, 20> t{};
  uint64_t p = 1;
  for (uint64_t& entry : t) {
    entry = p;
    p *= 10;  // wraps once, after the last entry is taken
  }
  return t;
}

constexpr int kRegisterBytes = 8;

// The number of bytes copied: the item's, at most a register's.
inline int copied(int32_t bytes) {
  assert(bytes >= 1);
  return bytes < kRegisterBytes ? bytes : kRegisterBytes;
}

// The register's value before the item's bytes are shifted in: all ones for a signed item whose
// most significant byte has its top bit set, else zero.
inline uint64_t fill(uint8_t most_significant, bool is_signed) {
  return is_signed && (most_significant & 0x80) ? ~uint64_t{0} : 0;
}

inline uint64_t value_be(const unsigned char* end, int32_t bytes, bool is_signed) {
  const int n = copied(bytes);
  uint64_t v = fill(end[-n], is_signed);
  for (const unsigned char* p = end - n; p < end; ++p) v = v << 8 | *p;
  return v;
}

inline uint64_t value_le(const unsigned char* start, int32_t bytes, bool is_signed) {
  const int n = copied(bytes);
  uint64_t v = fill(start[n - 1], is_signed);
  for (int i = n - 1; i >= 0; --i) v = v << 8 | start[i];
  return v;
}

}  // namespace

constexpr std::array<uint64_t, 20> PowersOfTenInt64 = make_powers_of_ten();
static_assert(PowersOfTenInt64[0] == 1 && PowersOfTenInt64[19] == 10000000000000000000ULL);

// The load routines: register, byte order (value_be by the item's end, value_le by its start),
// signedness.
#define CRTN60_LOAD(name, reg, value_of, is_signed)                                              \
  void name(const unsigned char* item, int32_t bytes, ProgramFrame* frame) {                     \
    crtn_reg_set(frame, reg, value_of(item, bytes, is_signed));                                  \
  }
CRTN60_LOAD(crtn_r1_load_be, kWorkR1, value_be, false)
CRTN60_LOAD(crtn_r1_load_be_signed, kWorkR1, value_be, true)
CRTN60_LOAD(crtn_r2_load_be, kWorkR2, value_be, false)
CRTN60_LOAD(crtn_r2_load_be_signed, kWorkR2, value_be, true)
CRTN60_LOAD(crtn_r1_load_le, kWorkR1, value_le, false)
CRTN60_LOAD(crtn_r1_load_le_signed, kWorkR1, value_le, true)
CRTN60_LOAD(crtn_r2_load_le, kWorkR2, value_le, false)
CRTN60_LOAD(crtn_r2_load_le_signed, kWorkR2, value_le, true)

void crtn_r2_store_be(unsigned char* end, int32_t bytes, ProgramFrame* frame) {
  uint64_t v = crtn_reg(frame, kWorkR2);
  for (int i = 1, n = copied(bytes); i <= n; ++i, v >>= 8) end[-i] = static_cast<uint8_t>(v);
}
void crtn_r2_store_le(unsigned char* start, int32_t bytes, ProgramFrame* frame) {
  uint64_t v = crtn_reg(frame, kWorkR2);
  for (int i = 0, n = copied(bytes); i < n; ++i, v >>= 8) start[i] = static_cast<uint8_t>(v);
}

// The twins call their routine directly.
#define CRTN60_TWIN_LOAD(n, routine)                                                             \
  extern "C" ZK_API void _tMc##n(const unsigned char* end, int32_t bytes, ProgramFrame* frame) { \
    routine(end, bytes, frame);                                                                  \
  }
#define CRTN60_TWIN_STORE(n, routine)                                                            \
  extern "C" ZK_API void _tMc##n(unsigned char* end, int32_t bytes, ProgramFrame* frame) {       \
    routine(end, bytes, frame);                                                                  \
  }
#define CRTN60_TWIN(n, kind, routine) CRTN60_TWIN_##kind(n, routine)
#define CRTN60_NONE(...)

CRTN60_MOVE_ROWS(CRTN60_NONE, CRTN60_NONE, CRTN60_TWIN)
