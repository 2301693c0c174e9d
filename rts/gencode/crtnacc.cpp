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

inline uint32_t le32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline uint32_t be32(const unsigned char* p) { return __builtin_bswap32(le32(p)); }

// The count (0-8) bytes ending at end as a big-endian number, and the count bytes at start as a
// little-endian one. From four bytes on, two loads that may overlap (an overlapping byte lands on
// the same bits in both); below four, the first, middle and last byte.
inline uint64_t be_bytes(const unsigned char* end, int count) {
  if (count == 8) return __builtin_bswap64(load64(end - 8));
  if (count >= 4) {
    return static_cast<uint64_t>(be32(end - count)) << (8 * (count - 4)) | be32(end - 4);
  }
  if (count == 0) return 0;
  const int middle = count >> 1;
  return static_cast<uint64_t>(end[-count]) << (8 * (count - 1)) |
         static_cast<uint64_t>(end[-1 - middle]) << (8 * middle) | end[-1];
}
inline uint64_t le_bytes(const unsigned char* start, int count) {
  if (count == 8) return load64(start);
  if (count >= 4) {
    return static_cast<uint64_t>(le32(start + count - 4)) << (8 * (count - 4)) | le32(start);
  }
  if (count == 0) return 0;
  const int middle = count >> 1;
  return static_cast<uint64_t>(start[count - 1]) << (8 * (count - 1)) |
         static_cast<uint64_t>(start[middle]) << (8 * middle) | start[0];
}
// The same for up to 16 bytes: from nine bytes on, the first eight and the last eight, which may
// overlap.
inline u128 be_bytes128(const unsigned char* end, int count) {
  if (count <= 8) return be_bytes(end, count);
  const uint64_t high = __builtin_bswap64(load64(end - count)) >> (8 * (16 - count));
  return static_cast<u128>(high) << 64 | __builtin_bswap64(load64(end - 8));
}
inline u128 le_bytes128(const unsigned char* start, int count) {
  if (count <= 8) return le_bytes(start, count);
  const uint64_t high = load64(start + count - 8) >> (8 * (16 - count));
  return static_cast<u128>(high) << 64 | load64(start);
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

// Fills acc with the right-aligned digits n in the normal form.
inline void acc_set(DecimalAccumulator* acc, uint8_t form, Nibbles n, int32_t scale) {
  uint16_t exponent = kExpZero;
  if (!nib_zero(n)) {
    const int zeros = nib_leading_zeros(n);
    n = nib_shift_up(n, zeros);
    exponent = static_cast<uint16_t>(scale + (kAccDigits - zeros) + 32747);
  }
  acc_header_set(acc, form, 0, exponent);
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
  std::memcpy(acc, &first_word, sizeof first_word);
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

int crtn_acc_round(const DecimalAccumulator* src, DecimalAccumulator* dst, uint32_t mode,
                   int32_t scale, int32_t limit) {
  return acc_round(src, dst, mode, scale, limit);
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
  acc_set(acc, kFormNormal | (negative ? kFormNegative : 0), nib_from_binary(v), scale);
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
  if (bytes <= 8) {
    // Within 64 bits (up to 15 digits, most items): justified there, the value's top 32 bits
    // are digits 32-39 and its low 32 bits digits 24-31; the digits below are zero.
    uint64_t raw = be_bytes(end, bytes);
    if (!no_sign) raw &= ~uint64_t{0x0F};
    uint16_t exponent = kExpZero;
    if (raw != 0) {
      const int zeros = std::countl_zero(raw) / 4;
      raw <<= 4 * zeros;
      exponent = static_cast<uint16_t>(scale - 1 + (16 - zeros) + 32747);
    }
    acc_header_set(acc, form, 0, exponent);
    nib_write(acc, {static_cast<u128>(raw) << 96, static_cast<uint32_t>(raw >> 32)});
    return;
  }
  if (bytes <= 16) {
    // Within 128 bits: justified there by one shift, the top 32 bits then make digits 32-39.
    u128 raw = be_bytes128(end, bytes);
    if (!no_sign) raw &= ~static_cast<u128>(0x0F);
    uint16_t exponent = kExpZero;
    if (raw != 0) {
      const int zeros = clz128(raw) / 4;
      raw <<= 4 * zeros;
      exponent = static_cast<uint16_t>(scale - 1 + (32 - zeros) + 32747);
    }
    acc_header_set(acc, form, 0, exponent);
    nib_write(acc, {raw << 32, static_cast<uint32_t>(raw >> 96)});
    return;
  }
  Nibbles n = packed_nibbles(end, bytes);
  // The digits stay one place up, over the sign nibble cleared (or the missing one the caller's
  // scale code counts), so that one shift justifies them.
  if (!no_sign) n.lo &= ~static_cast<u128>(0x0F);
  acc_set(acc, form, n, scale - 1);
}

void crtn_acc_load_int32(uint32_t value, int32_t scale, DecimalAccumulator* acc,
                         uint32_t signed_flag) {
  uint8_t form = kFormNormal;
  if ((signed_flag & kBinarySigned) && static_cast<int32_t>(value) < 0) {
    value = 0u - value;
    form |= kFormNegative;
  }
  acc_set(acc, form, nib_from_binary(static_cast<uint64_t>(value)), scale);
}
