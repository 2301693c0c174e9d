// The decimal accumulator's primitives, the packed-byte table and the load workers of every
// numeric usage (display with its sign conventions and sign letters, binary of either byte order,
// packed, 32-bit integers).
//
// Every worker builds the item's digits right-aligned in a 160-bit value (digit k in bits 4k to
// 4k + 3, the accumulator's own word view), then shifts them up to digit 39 and sets the exponent
// from the number of significant digits: E = scale code + digits + 32747. The only memory a worker
// writes is the accumulator it is given; items longer than the accumulator holds are cut to their
// low-order digits (crtnacc.h). No state, no locks, no allocation.
#include "rts/gencode/crtnacc.h"
#include "rts/gencode/crtnnib.h"

#include <algorithm>
#include <bit>
#include <cassert>

#include "rts/core/rtexport.h"

RT_MODULE_VERSION("crtnacc");

namespace {

inline constexpr int kBcdPairs = 100;

constexpr std::array<uint8_t, 256> make_bcd_table() {
  std::array<uint8_t, 256> t{};
  for (int hi = 0; hi < 10; ++hi) {
    for (int lo = 0; lo < 10; ++lo) t[hi << 4 | lo] = static_cast<uint8_t>(hi * 10 + lo);
  }
  for (int v = 0; v < kBcdPairs; ++v) t[kBcdFromValue + v] = static_cast<uint8_t>((v / 10) << 4 | v % 10);
  return t;
}

// --- Building the digits ------------------------------------------------------------------------

inline uint64_t load64(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The count (0-8) bytes ending at end as a big-endian number, and the count bytes at start as a
// little-endian one.
inline uint64_t be_bytes(const unsigned char* end, int count) {
  if (count == 8) return __builtin_bswap64(load64(end - 8));
  uint64_t v = 0;
  for (const unsigned char* p = end - count; p < end; ++p) v = v << 8 | *p;
  return v;
}
inline uint64_t le_bytes(const unsigned char* start, int count) {
  if (count == 8) return load64(start);
  uint64_t v = 0;
  for (int i = count - 1; i >= 0; --i) v = v << 8 | start[i];
  return v;
}
// The same for up to 16 bytes.
inline u128 be_bytes128(const unsigned char* end, int count) {
  const u128 low = be_bytes(end, std::min(count, 8));
  return count > 8 ? static_cast<u128>(be_bytes(end - 8, count - 8)) << 64 | low : low;
}
inline u128 le_bytes128(const unsigned char* start, int count) {
  const u128 low = le_bytes(start, std::min(count, 8));
  return count > 8 ? static_cast<u128>(le_bytes(start + 8, count - 8)) << 64 | low : low;
}

// Eight display bytes (first byte most significant, as loaded from memory) to eight digits, the
// last byte's low nibble in bits 0-3.
inline uint32_t display8(uint64_t bytes) {
  uint64_t v = __builtin_bswap64(bytes) & 0x0F0F0F0F0F0F0F0FULL;
  v = (v | v >> 4) & 0x00FF00FF00FF00FFULL;
  v = (v | v >> 8) & 0x0000FFFF0000FFFFULL;
  return static_cast<uint32_t>(v | v >> 16);
}

// The low nibbles of the digits (0-40) bytes ending at end, right-aligned.
Nibbles display_nibbles(const unsigned char* end, int32_t digits) {
  uint32_t w[kAccWords] = {};
  int i = 0;
  for (; digits >= 8; digits -= 8, end -= 8) w[i++] = display8(load64(end - 8));
  if (digits > 0) {
    unsigned char tail[8] = {};  // zero bytes are zero digits
    std::memcpy(tail + 8 - digits, end - digits, static_cast<size_t>(digits));
    w[i] = display8(load64(tail));
  }
  return {static_cast<u128>(w[3]) << 96 | static_cast<u128>(w[2]) << 64 |
              static_cast<u128>(w[1]) << 32 | w[0],
          w[4]};
}

// The bytes (0-20) of packed digits ending at end, every nibble kept, right-aligned.
Nibbles packed_nibbles(const unsigned char* end, int32_t bytes) {
  const u128 low = be_bytes128(end, std::min(bytes, 16));
  return {low, bytes > 16 ? static_cast<uint32_t>(be_bytes(end - 16, bytes - 16)) : 0};
}

// Binary to packed digits through the packed-byte table, four digits at a time.
inline uint32_t bcd4(uint32_t v) {
  return static_cast<uint32_t>(BcdByteTable[kBcdFromValue + v / 100]) << 8 |
         BcdByteTable[kBcdFromValue + v % 100];
}
inline uint32_t bcd8(uint32_t v) { return bcd4(v / 10000) << 16 | bcd4(v % 10000); }
inline uint64_t bcd16(uint64_t v) {
  return static_cast<uint64_t>(bcd8(static_cast<uint32_t>(v / 100000000))) << 32 |
         bcd8(static_cast<uint32_t>(v % 100000000));
}
inline constexpr uint64_t kTen16 = 10000000000000000ULL;

Nibbles digits_of(uint64_t v) {
  return {static_cast<u128>(bcd8(static_cast<uint32_t>(v / kTen16))) << 64 | bcd16(v % kTen16), 0};
}
// Up to 39 digits: 2^128 - 1 < 3.5 x 10^38.
Nibbles digits_of(u128 v) {
  if ((v >> 64) == 0) return digits_of(static_cast<uint64_t>(v));
  const u128 q = v / kTen16;
  const auto low16 = static_cast<uint64_t>(v - q * kTen16);
  const auto top = static_cast<uint64_t>(q / kTen16);  // below 10^7
  const auto mid16 = static_cast<uint64_t>(q - static_cast<u128>(top) * kTen16);
  return {static_cast<u128>(bcd16(mid16)) << 64 | bcd16(low16), bcd8(static_cast<uint32_t>(top))};
}

// Fills acc with the right-aligned digits n in the normal form.
inline void acc_set(DecimalAccumulator* acc, uint8_t form, Nibbles n, int32_t scale) {
  uint16_t exponent = kExpZero;
  if (!nib_zero(n)) {
    const int zeros = nib_leading_zeros(n);
    n = nib_shift_up(n, zeros);
    exponent = static_cast<uint16_t>(scale + (kAccDigits - zeros) + 32747);
  }
  acc->form = form;
  acc->status = 0;
  acc->exponent = exponent;
  nib_write(acc, n);
}

// The sign bit of a display sign code: the zones 7, B and D of an embedded sign, the bytes 0x2D
// and 0x60 of a separate one (each set is a bit of the constant, less 6).
inline uint8_t display_sign(uint32_t sign_code) {
  return static_cast<uint8_t>((0x400A2000u >> ((sign_code >> 4) & 31)) & kFormNegative);
}

// True when the count display bytes at first are all zero digits (the high-order part a load
// drops from an item longer than the accumulator).
[[maybe_unused]] bool display_zeros(const unsigned char* first, int32_t count) {
  return std::all_of(first, first + count, [](unsigned char b) { return (b & 0x0F) == 0; });
}

}  // namespace

constexpr std::array<uint8_t, 256> BcdByteTable = make_bcd_table();
static_assert(BcdByteTable[0x99] == 99 && BcdByteTable[0x9A] == 0 && BcdByteTable[0x1F] == 0 &&
              BcdByteTable[kBcdFromValue + 99] == 0x99 && BcdByteTable[kBcdFromValue] == 0);

// --- Primitives ----------------------------------------------------------------------------------

void crtn_acc_init(DecimalAccumulator* acc, uint32_t first_word) {
  acc->form = static_cast<uint8_t>(first_word);
  acc->status = static_cast<uint8_t>(first_word >> 8);
  acc->exponent = static_cast<uint16_t>(first_word >> 16);
  std::memset(acc->digits, 0, sizeof acc->digits);
}

int crtn_acc_left_justify(DecimalAccumulator* acc) {
  const Nibbles n = nib_read(acc);
  if (nib_zero(n)) return 0;
  const int zeros = nib_leading_zeros(n);
  nib_write(acc, nib_shift_up(n, zeros));
  return 1 + zeros;
}

void crtn_acc_normalise(DecimalAccumulator* acc) {
  const int count = crtn_acc_left_justify(acc);
  // 20 integer digits: E = 32767 + 20 - places shifted.
  acc->exponent = count == 0 ? kExpZero : static_cast<uint16_t>(32788 - count);
  acc->form ^= 1;
}

void crtn_acc_shift_down(const DecimalAccumulator* src, DecimalAccumulator* dst, int n) {
  assert(n >= 0);
  nib_write(dst, n >= kAccDigits ? Nibbles{0, 0} : nib_shift_down(nib_read(src), n));
}

void crtn_acc_shift_up(const DecimalAccumulator* src, DecimalAccumulator* dst, int n) {
  assert(n >= 0);
  nib_write(dst, n >= kAccDigits ? Nibbles{0, 0} : nib_shift_up(nib_read(src), n));
}

int crtn_acc_compare_digits(const DecimalAccumulator* x, const DecimalAccumulator* y) {
  const Nibbles a = nib_read(x), b = nib_read(y);
  if (a.hi != b.hi) return a.hi < b.hi ? 1 : -1;
  if (a.lo != b.lo) return a.lo < b.lo ? 1 : -1;
  return 0;
}

int crtn_acc_digit_extent(const DecimalAccumulator* acc, int limit) {
  const Nibbles n = nib_read(acc);
  if (nib_zero(n)) return 0;
  const int lowest = n.lo ? ctz128(n.lo) / 4 : 32 + std::countr_zero(n.hi) / 4;
  return limit - lowest;
}

// The half-up carry runs word-parallel: every nibble gets a bias of 6, so that a decimal carry out
// of a nibble is a binary one, and the bias is taken back from the nibbles that did not carry.
int crtn_acc_round(const DecimalAccumulator* src, DecimalAccumulator* dst, uint32_t mode,
                   int32_t scale, int32_t limit) {
  const uint32_t flags = mode | (src->form & ((mode & 0x3F) ? 0x80u : 0xBFu));
  int32_t keep = limit;
  if (keep < 0) {
    keep = (flags & kFormRoundStored) ? ((flags & kFormKindMask) == kFormNormal32 ? 31 : 38) : 39;
    if (flags & kFormRounded) {
      const int32_t to_unit = static_cast<int32_t>(src->exponent) - scale - 32747;
      if (to_unit >= 0 && to_unit < keep) keep = to_unit;
    }
  }
  uint32_t words[kAccWords];
  for (int w = 0; w < kAccWords; ++w) words[w] = acc_word(src, w);
  const uint16_t exponent = src->exponent;
  std::memmove(dst, src, offsetof(DecimalAccumulator, digits));
  if (keep >= kAccDigits) return -1;  // nothing is discarded

  const int first = (kAccDigits - 1 - keep) / 8;  // the word of the highest discarded digit
  const int shift = 4 * (keep % 8);               // 28 - 4 x its nibble
  const uint32_t kept = shift == 0 ? 0 : ~0u << (32 - shift);
  bool discarded = (words[first] & ~kept) != 0;
  for (int w = 0; w < first; ++w) {
    discarded |= words[w] != 0;
    acc_word_set(dst, w, 0);
  }
  if (!discarded) return -1;

  int w = first;
  uint32_t sum = words[w] + (0x50000000u >> shift) + 0x66666666u;
  while (sum < 0x60000000u) {  // the word carried out: its kept digits were all 9
    acc_word_set(dst, w, 0);
    if (++w == kAccWords) {
      acc_word_set(dst, kAccWords - 1, 0x10000000u);
      if (exponent >= 32866 && ((flags & kFormRangeMask) == kFormRange99 || exponent >= 65534)) {
        dst->exponent = kExpOverflow;
        dst->status |= kStatusRoundOverflow;
      } else {
        dst->exponent = static_cast<uint16_t>(exponent + 1);
      }
      return 1;
    }
    sum = words[w] + 0x66666667u;
  }
  // A nibble that carried shows in bit 0 of the nibble above in (word XOR sum), the addend's
  // nibble there being even; the top nibble did not carry.
  uint32_t fixed = sum - 3 * ((~(words[w] ^ sum) >> 3) & 0x02222222u) - 0x60000000u;
  if (w == first) fixed &= kept;
  acc_word_set(dst, w, fixed);
  if (src != dst) {
    for (int up = w + 1; up < kAccWords; ++up) acc_word_set(dst, up, words[up]);
  }
  return 0;
}

// --- Loads ------------------------------------------------------------------------------------------

void crtn_acc_load_display(const unsigned char* end, int32_t digits, int32_t scale,
                           DecimalAccumulator* acc, uint32_t sign_code) {
  if (digits > kAccDigits) {
    assert(display_zeros(end - digits, digits - kAccDigits) && "display item beyond 40 digits");
    digits = kAccDigits;
  }
  acc_set(acc, kFormNormal | display_sign(sign_code), display_nibbles(end, digits), scale);
}

void crtn_acc_load_sign_letter(const unsigned char* end, int32_t digits, int32_t scale,
                               DecimalAccumulator* acc, bool leading) {
  const uint8_t zoned = crtn_letter_zone(leading ? end[-digits] : end[-1]);
  int32_t kept = digits;
  if (digits > kAccDigits) {
    kept = kAccDigits;
    assert((!leading || (zoned & 0x0F) == 0) &&
           display_zeros(end - digits + leading, digits - kAccDigits - leading) &&
           "sign-letter item beyond 40 digits");
  }
  Nibbles n = display_nibbles(end, kept);
  // The letter's own low nibble is not its digit: put the translated byte's in its place.
  const int place = leading ? digits - 1 : 0;
  if (place < kAccDigits) {
    const uint32_t digit = zoned & 0x0F;
    if (place < 32) {
      n.lo = (n.lo & ~(static_cast<u128>(0xF) << (4 * place))) | static_cast<u128>(digit) << (4 * place);
    } else {
      n.hi = (n.hi & ~(0xFu << (4 * (place - 32)))) | digit << (4 * (place - 32));
    }
  }
  acc_set(acc, kFormNormal | display_sign(zoned), n, scale);
}

void crtn_acc_load_binary(const unsigned char* address, int32_t bytes, int32_t scale,
                          DecimalAccumulator* acc, uint32_t mode) {
  const bool little = mode & kBinaryLittleEndian;
  const unsigned char top = little ? address[bytes - 1] : address[-bytes];
  const bool negative = (mode & kBinarySigned) && (top & 0x80);
  assert(bytes <= 16 && "binary item beyond 16 bytes");
  const int kept = std::min(bytes, 16);
  u128 v = little ? le_bytes128(address, kept) : be_bytes128(address, kept);
  if (negative) {
    if (kept < 16) v |= ~static_cast<u128>(0) << (8 * kept);
    v = -v;  // two's complement over 128 bits: -2^127 becomes 2^127
  }
  acc_set(acc, kFormNormal | (negative ? kFormNegative : 0), digits_of(v), scale);
}

void crtn_acc_load_packed(const unsigned char* end, int32_t bytes, int32_t scale,
                          DecimalAccumulator* acc, bool no_sign) {
  uint8_t form = kFormNormal;
  if (!no_sign) form |= (0xA0000u >> (end[-1] & 0x0F)) & kFormNegative;  // sign nibbles B and D
  if (bytes > kAccDigitBytes) {
    assert(std::all_of(end - bytes, end - kAccDigitBytes, [](unsigned char b) { return b == 0; }) &&
           "packed item beyond 20 bytes");
    bytes = kAccDigitBytes;
  }
  Nibbles n = packed_nibbles(end, bytes);
  if (no_sign) {
    --scale;  // the caller's scale code counts a sign nibble that is not there
  } else {
    n = nib_shift_down(n, 1);
  }
  acc_set(acc, form, n, scale);
}

void crtn_acc_load_int32(uint32_t value, int32_t scale, DecimalAccumulator* acc,
                         uint32_t signed_flag) {
  uint8_t form = kFormNormal;
  if ((signed_flag & kBinarySigned) && static_cast<int32_t>(value) < 0) {
    value = 0u - value;
    form |= kFormNegative;
  }
  acc_set(acc, form, digits_of(static_cast<uint64_t>(value)), scale);
}
