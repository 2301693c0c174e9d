// Family 58 (table in crtn58.h): packed items with and without a sign nibble to and from the
// 64-bit work registers, and the packed workers of the group (crtnint64.h). Reading counts every
// nibble by its own value, so a nibble above 9 (the D of a field read without a sign nibble)
// counts as that many units; writing takes the magnitude apart two digits at a time. No state,
// no locks.
#include "rts/gencode/crtn58.h"

#include <array>
#include <cstring>

#include "cobgen.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtnint64.h"

RT_MODULE_VERSION("crtn58");

namespace {

// A packed byte as its high nibble times 10 plus its low nibble, whatever the nibbles.
constexpr std::array<uint8_t, 256> make_nibble_pairs() {
  std::array<uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) t[b] = static_cast<uint8_t>((b >> 4) * 10 + (b & 15));
  return t;
}
constexpr std::array<uint8_t, 256> kNibblePairs = make_nibble_pairs();

}  // namespace

uint64_t crtn_packed_to_int64(const unsigned char* end, int32_t bytes, bool no_sign) {
  // Leading zero bytes add nothing, so they need no skipping.
  const unsigned char* const digits_end = no_sign ? end : end - 1;
  uint64_t value = 0;
  for (const unsigned char* p = end - bytes; p < digits_end; ++p) {
    value = value * 100 + kNibblePairs[*p];
  }
  if (no_sign) return value;
  return crtn_signed_int64(value * 10 + (end[-1] >> 4), crtn_nibble_negative(end[-1]));
}

void crtn_int64_to_packed(uint64_t value, unsigned char* end, int32_t digits, uint32_t mode) {
  const bool negative = value >> 63;
  uint64_t magnitude = mode != kPackedSignF && negative ? 0 - value : value;
  unsigned char* p = end;
  int32_t left = digits;  // digit positions not yet written
  uint64_t any = 0;
  uint8_t units = 0;
  if (mode != kPackedNoSign) {
    units = static_cast<uint8_t>(magnitude % 10);
    magnitude /= 10;
    any = units;
    --p;
    --left;
  }
  for (; left >= 2 && magnitude != 0; left -= 2) {
    const uint64_t rest = magnitude / 100;
    const uint64_t pair = magnitude - rest * 100;
    *--p = BcdByteTable[kBcdFromValue + pair];
    any |= pair;
    magnitude = rest;
  }
  if (left == 1 && magnitude != 0) {
    const uint64_t digit = magnitude % 10;
    *--p = static_cast<unsigned char>(digit);
    any |= digit;
    left = 0;
  }
  const int32_t zero_bytes = (left + 1) / 2;
  std::memset(p - zero_bytes, 0, static_cast<size_t>(zero_bytes));
  if (mode == kPackedNoSign) return;
  const uint8_t sign = mode == kPackedSignF ? 0x0F : negative && any != 0 ? 0x0D : 0x0C;
  end[-1] = static_cast<unsigned char>(units << 4 | sign);
}

namespace {

#define CRTN64_READ_WORKER(n, no_sign)                                                           \
  inline uint64_t w##n(const unsigned char* end, int32_t bytes) {                                \
    return crtn_packed_to_int64(end, bytes, no_sign);                                            \
  }
#define CRTN64_WRITE_WORKER(n, mode)                                                             \
  inline void w##n(unsigned char* end, int32_t digits, uint64_t value) {                         \
    crtn_int64_to_packed(value, end, digits, mode);                                              \
  }
CRTN58_ROWS(CRTN64_WORKER, CRTN64_NONE, CRTN64_NONE)

}  // namespace

CRTN58_ROWS(CRTN64_ENTRY, CRTN64_NONE, CRTN64_NONE)
