// Family 56 (table in crtn56.h): display items of the five sign positions, ASCII or EBCDIC, to and
// from the 64-bit work registers; and the display workers of the whole group (crtnint64.h), which
// the sign-letter family 57 shares. Reading takes the digits' low nibbles eight at a time and
// recognises the ASCII and the EBCDIC sign codes alike; writing takes the magnitude apart two
// digits at a time. No state, no locks.
#include "rts/gencode/crtn56.h"

#include <array>
#include <bit>
#include <cstring>

#include "cobgen.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtnint64.h"

RT_MODULE_VERSION("crtn56");

namespace {

// The digit values of 0-99 as two display bytes less their zone, tens first in memory.
constexpr std::array<uint16_t, 100> make_digit_pairs() {
  std::array<uint16_t, 100> t{};
  for (int v = 0; v < 100; ++v) t[v] = static_cast<uint16_t>(v / 10 | (v % 10) << 8);
  return t;
}
constexpr std::array<uint16_t, 100> kDigitPairs = make_digit_pairs();
static_assert(std::endian::native == std::endian::little, "pairs are stored tens first");

// The digit values of v (below 10^4, 10^8) in 4 (8) bytes at p.
inline void put_digits4(unsigned char* p, uint32_t v) {
  std::memcpy(p, &kDigitPairs[v / 100], 2);
  std::memcpy(p + 2, &kDigitPairs[v % 100], 2);
}
inline void put_digits8(unsigned char* p, uint32_t v) {
  put_digits4(p, v / 10000);
  put_digits4(p + 4, v % 10000);
}

// The text buffer of a 64-bit magnitude: its 20 digits right-aligned in whole words.
constexpr int32_t kTextBytes = 24;

}  // namespace

uint64_t crtn_display_digits64(uint64_t value, const unsigned char* first, int32_t count) {
  int32_t i = 0;
  for (const int32_t head = count & 7; i < head; ++i) value = value * 10 + (first[i] & 0x0Fu);
  for (; i < count; i += 8) value = value * 100000000u + crtn_display8(first + i);
  return value;
}

uint64_t crtn_display_to_int64(const unsigned char* first, int32_t digits, uint32_t sign_code) {
  // The sign is applied after the digits wrapped: a 20-digit item is its value modulo 2^64,
  // negated.
  return crtn_signed_int64(crtn_display_digits64(0, first, digits),
                           crtn_code_negative(sign_code >> 4));
}

int32_t crtn_int64_to_display(uint64_t value, unsigned char* end, int32_t digits, uint8_t zone,
                              bool signed_flag) {
  const bool negative = value >> 63;
  const uint64_t magnitude = signed_flag && negative ? 0 - value : value;
  // All 20 digits of the magnitude, right-aligned in a local buffer as digit values: three
  // independent chunks of at most 8 digits, each taken apart in 32-bit arithmetic, cost less
  // than a chain of 64-bit divisions by 100.
  alignas(8) unsigned char text[kTextBytes];
  const uint64_t high = magnitude / 100000000;
  std::memset(text, 0, kTextBytes - 20);
  put_digits4(text + kTextBytes - 20, static_cast<uint32_t>(high / 100000000));
  put_digits8(text + kTextBytes - 16, static_cast<uint32_t>(high % 100000000));
  put_digits8(text + kTextBytes - 8, static_cast<uint32_t>(magnitude % 100000000));
  // The positions written: the item's, at most the 20 the magnitude has; the item's first
  // positions beyond them get the zone (digit 0).
  const int32_t kept = digits < 20 ? digits : 20;
  const int32_t from = kTextBytes - kept;
  uint64_t any = 0;
  const uint64_t zones = zone * 0x0101010101010101ull;
  for (int32_t at = 0; at < kTextBytes; at += 8) {
    uint64_t word;
    std::memcpy(&word, text + at, sizeof word);
    if (at + 8 > from) any |= at >= from ? word : word & (~uint64_t{0} << 8 * (from - at));
    word |= zones;
    std::memcpy(text + at, &word, sizeof word);
  }
  std::memset(end - digits, zone, static_cast<size_t>(digits - kept));
  std::memcpy(end - kept, text + from, static_cast<size_t>(kept));
  if (any == 0) return 0;
  return negative ? kStoreNonzero | kStoreNegative : kStoreNonzero;
}

namespace {

// The display item of digits digits ending at end (after the sign byte of a trailing separate
// sign) with the sign of position kAt.
template <DisplaySign kAt>
inline uint64_t read_display(const unsigned char* end, int32_t digits) {
  const unsigned char* first = (kAt == DisplaySign::kTrailingSeparate ? end - 1 : end) - digits;
  uint32_t sign_code = 0;
  switch (kAt) {
    case DisplaySign::kNone: break;
    case DisplaySign::kTrailing: sign_code = end[-1]; break;
    case DisplaySign::kTrailingSeparate: sign_code = uint32_t{end[-1]} << 2; break;
    case DisplaySign::kLeading: sign_code = first[0]; break;
    case DisplaySign::kLeadingSeparate: sign_code = uint32_t{first[-1]} << 2; break;
  }
  return crtn_display_to_int64(first, digits, sign_code);
}

#define CRTN64_READ_WORKER(n, sign)                                                              \
  inline uint64_t w##n(const unsigned char* end, int32_t digits) {                               \
    return read_display<DisplaySign::sign>(end, digits);                                         \
  }
#define CRTN64_WRITE_WORKER(n, sign, zone)                                                       \
  inline int32_t w##n(unsigned char* end, int32_t digits, uint64_t value) {                      \
    return crtn_int64_to_display_at<DisplaySign::sign>(value, end, digits, zone);                \
  }
CRTN56_OWN_ROWS(CRTN64_WORKER, CRTN64_NONE, CRTN64_NONE)

}  // namespace

CRTN56_OWN_ROWS(CRTN64_ENTRY, CRTN64_NONE, CRTN64_NONE)
