// Binary integers of any byte length, the workers of the binary families 10-15 (big-endian) and
// 16-21 (little-endian): MOVE with extension or truncation, unsigned and signed compares, ADD and
// SUBTRACT modulo 256 to the power of the target's length, and the absolute difference. The byte
// order is a policy (CrtnBigEndian, CrtnLittleEndian) that places the byte of each significance;
// the workers are written once over it, and the entry-making macros at the end expand a family's
// tables (crtn10.h, crtn16.h) into its entries.
//
// An item is n bytes of base-256 digits; a signed item is two's complement with its sign in the
// top bit of its most significant byte. Taken longer, an item gains high-order bytes of its
// extension (0x00, or 0xFF for a negative signed item); taken shorter, it loses high-order bytes.
// Lengths and differences are trusted as the compiler generated them (a length that comes out
// below 1 is an empty item, value 0). The arithmetic is exactly the byte-by-byte walk with carry
// or borrow; it runs eight bytes at a time where that gives the same bytes, that is unless the
// source and target overlap other than at the same place. Owns no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "rts/gencode/crtnbytes.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "a native word is little-endian");

// Places bytes by significance. `low` is an item's low-order end: for big-endian items its end
// (one past its least significant byte), for little-endian items its start.
struct CrtnBigEndian {
  // The low-order end of an n-byte item given by its high-order end (its start).
  template <class P>
  static P low_of_high(P high, size_t n) { return high + n; }
  // The lowest address of the n bytes of significance i .. i + n - 1.
  template <class P>
  static P at(P low, size_t i, size_t n) { return low - i - n; }
  // Eight bytes as read from memory, as a number (and back: the swap is its own inverse).
  static uint64_t word(uint64_t raw) { return __builtin_bswap64(raw); }
};
struct CrtnLittleEndian {
  // The low-order end of an n-byte item given by its high-order end (its end).
  template <class P>
  static P low_of_high(P high, size_t n) { return high - n; }
  template <class P>
  static P at(P low, size_t i, size_t n) { return low + i; }
  static uint64_t word(uint64_t raw) { return raw; }
};

inline constexpr bool kCrtnSigned = true;
inline constexpr bool kCrtnUnsigned = false;

// A length slot plus a difference as a byte count, without overflow: below 1 is an empty item.
inline size_t crtn_bin_length(int32_t length, int32_t difference) {
  const int64_t n = int64_t{length} + difference;
  return n > 0 ? static_cast<size_t>(n) : 0;
}

// The eight bytes of significance i .. i + 7 as a number, and stored back.
template <class O>
inline uint64_t crtn_bin_load(const unsigned char* low, size_t i) {
  uint64_t raw;
  std::memcpy(&raw, O::at(low, i, 8), 8);
  return O::word(raw);
}
template <class O>
inline void crtn_bin_store(unsigned char* low, size_t i, uint64_t value) {
  const uint64_t raw = O::word(value);
  std::memcpy(O::at(low, i, 8), &raw, 8);
}

// The byte an n-byte item is extended with: 0x00, or 0xFF for a negative signed item.
template <class O, bool kSigned>
inline unsigned char crtn_bin_extension(const unsigned char* low, size_t n) {
  return kSigned && n != 0 && (*O::at(low, n - 1, 1) & 0x80) != 0 ? 0xFF : 0x00;
}

// -1, 0 or +1 as the bytes of significance lo .. hi - 1 of x stand to those of y (y null: to
// bytes all equal to fill), the most significant first, bytes unsigned.
template <class O>
inline int crtn_bin_compare_range(const unsigned char* x, const unsigned char* y,
                                  unsigned char fill, size_t lo, size_t hi) {
  const uint64_t fills = 0x0101010101010101ull * fill;
  while (hi - lo >= 8) {
    hi -= 8;
    const uint64_t a = crtn_bin_load<O>(x, hi), b = y ? crtn_bin_load<O>(y, hi) : fills;
    if (a != b) return a < b ? -1 : 1;
  }
  while (hi > lo) {
    --hi;
    const unsigned a = *O::at(x, hi, 1), b = y ? *O::at(y, hi, 1) : fill;
    if (a != b) return a < b ? -1 : 1;
  }
  return 0;
}

// target := target + source (kSubtract: target - source), source extended by fill to the
// target's nt bytes or cut to them, modulo 256 to the power nt; both given by their low-order
// ends. Answers the carry (borrow) out of the most significant byte. The walk stops in the
// high-order bytes once nothing is left to add: fill plus carry is 0, or 0x100, which leaves
// each byte as it is and carries on to the top.
template <class O, bool kSubtract>
inline unsigned crtn_bin_add(const unsigned char* source, unsigned char* target, size_t ns,
                             size_t nt, unsigned char fill) {
  const size_t common = ns < nt ? ns : nt;
  const auto s0 = reinterpret_cast<uintptr_t>(O::at(source, 0, ns));
  const auto t0 = reinterpret_cast<uintptr_t>(O::at(target, 0, nt));
  // Whole words read eight source bytes before writing eight target bytes: the byte walk gives
  // the same only when a target byte written is never a source byte read later.
  const bool words = source == target || s0 + ns <= t0 || t0 + nt <= s0;
  unsigned carry = 0;
  size_t i = 0;
  if (words) {
    for (; i + 8 <= common; i += 8) {
      const uint64_t t = crtn_bin_load<O>(target, i), s = crtn_bin_load<O>(source, i);
      uint64_t r;
      bool out;
      if (kSubtract) {
        out = __builtin_sub_overflow(t, s, &r);
        out |= __builtin_sub_overflow(r, uint64_t{carry}, &r);
      } else {
        out = __builtin_add_overflow(t, s, &r);
        out |= __builtin_add_overflow(r, uint64_t{carry}, &r);
      }
      carry = out;
      crtn_bin_store<O>(target, i, r);
    }
  }
  // Bit 8 of the sum, or of the difference taken in unsigned, is the carry or the borrow.
  auto step = [&](size_t at, unsigned operand) {
    unsigned char* t = O::at(target, at, 1);
    const unsigned v = kSubtract ? *t - operand - carry : *t + operand + carry;
    *t = static_cast<unsigned char>(v);
    carry = (v >> 8) & 1;
  };
  for (; i < common; ++i) step(i, *O::at(source, i, 1));
  for (; i < nt && ((fill + carry) & 0xFF) != 0; ++i) step(i, fill);
  return carry;
}

// The n bytes at low replaced by their two's-complement negation.
template <class O>
inline void crtn_bin_negate(unsigned char* low, size_t n) {
  unsigned carry = 1;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const uint64_t r = ~crtn_bin_load<O>(low, i) + carry;
    carry = carry != 0 && r == 0;
    crtn_bin_store<O>(low, i, r);
  }
  for (; i < n; ++i) {
    unsigned char* b = O::at(low, i, 1);
    const unsigned v = (~*b & 0xFFu) + carry;
    *b = static_cast<unsigned char>(v);
    carry = v >> 8;
  }
}

// --- The workers, with the operands of their entries ------------------------------------------

// MOVE: the target (length + difference bytes) gets the source's low-order bytes, then its
// extension above them; both given by their high-order ends. The source is read whole before
// the target is written.
template <class O, bool kSigned>
inline void crtn_bin_move(const unsigned char* source, unsigned char* target, int32_t length,
                          int32_t difference) {
  const size_t ns = crtn_length(length), nt = crtn_bin_length(length, difference);
  const unsigned char* s = O::low_of_high(source, ns);
  unsigned char* t = O::low_of_high(target, nt);
  const size_t common = ns < nt ? ns : nt;
  const unsigned char fill = crtn_bin_extension<O, kSigned>(s, ns);
  std::memmove(O::at(t, 0, common), O::at(s, 0, common), common);
  if (nt > common) std::memset(O::at(t, common, nt - common), fill, nt - common);
}

// -1, 0 or +1 as the item at second stands to the item at first, both given by their high-order
// ends. Signed: of two different signs the negative item is lower; the longer item's extra
// bytes then stand against the extension of the common sign, the common bytes last.
template <class O, bool kSigned>
inline int32_t crtn_bin_compare(const unsigned char* first, const unsigned char* second,
                                int32_t first_length, int32_t second_length) {
  const size_t n1 = crtn_length(first_length), n2 = crtn_length(second_length);
  const unsigned char* a = O::low_of_high(first, n1);
  const unsigned char* b = O::low_of_high(second, n2);
  const unsigned char fill = crtn_bin_extension<O, kSigned>(a, n1);
  if (fill != crtn_bin_extension<O, kSigned>(b, n2)) return fill != 0 ? 1 : -1;
  const size_t common = n1 < n2 ? n1 : n2;
  if (int c = crtn_bin_compare_range<O>(b, nullptr, fill, common, n2); c != 0) return c;
  if (int c = crtn_bin_compare_range<O>(a, nullptr, fill, common, n1); c != 0) return -c;
  return crtn_bin_compare_range<O>(b, a, 0, 0, common);
}

// ADD (kSubtract: SUBTRACT) the source to the target (length + difference bytes), both given by
// their low-order ends; the source unsigned or signed.
template <class O, bool kSigned, bool kSubtract>
inline void crtn_bin_add_to(const unsigned char* source, unsigned char* target, int32_t length,
                            int32_t difference) {
  const size_t ns = crtn_length(length);
  crtn_bin_add<O, kSubtract>(source, target, ns, crtn_bin_length(length, difference),
                             crtn_bin_extension<O, kSigned>(source, ns));
}

// The target (length + difference bytes) := |target - source| modulo 256 to the power of its
// length, both unsigned and given by their low-order ends. A source longer than the target with
// a non-zero byte beyond it is the greater.
template <class O>
inline void crtn_bin_absolute_difference(const unsigned char* source, unsigned char* target,
                                         int32_t length, int32_t difference) {
  const size_t ns = crtn_length(length), nt = crtn_bin_length(length, difference);
  bool negative = ns > nt && crtn_span_of(O::at(source, nt, ns - nt), ns - nt, 0) != ns - nt;
  negative |= crtn_bin_add<O, true>(source, target, ns, nt, 0) != 0;
  if (negative) crtn_bin_negate<O>(target, nt);
}

// --- Entries from a family's tables -----------------------------------------------------------
//
// CRTN_BIN_FAMILY(OPS, COMPARES, SWAPPED) makes the entries of one family's three tables, whose
// rows are ENTRY(nnnn, worker) for a worker above, DEFAULT(nnnn, mmmm) and TWIN(nnnn):
//   OPS       MOVE, ADD, SUBTRACT, absolute difference: _zKnnnn(source, target, length,
//             difference); a default passes difference 0; the twin is the entry
//   COMPARES  _zKnnnn(first, second, first length, second length): twice the worker's value; a
//             default passes second length = first length; the twin answers the value itself
//   SWAPPED   defaults only, given the lengths from the target's side: _zKnnnn(source, target,
//             target length, source length - target length) is _zKmmmm(source, target, source
//             length, target length - source length)
// Every entry calls its worker (w<nnnn>) directly, never another exported name.
#define CRTN_BIN_NONE(...)
#define CRTN_BIN_OP_WORKER(n, ...)                                                              \
  inline void w##n(const unsigned char* s, unsigned char* t, int32_t l1, int32_t l2) {         \
    __VA_ARGS__(s, t, l1, l2);                                                                 \
  }
#define CRTN_BIN_COMPARE_WORKER(n, ...)                                                         \
  inline int32_t w##n(const unsigned char* a, const unsigned char* b, int32_t l1, int32_t l2) { \
    return __VA_ARGS__(a, b, l1, l2);                                                          \
  }
#define CRTN_BIN_OP_CALL(prefix, n)                                                             \
  extern "C" ZK_API void prefix##n(const unsigned char* s, unsigned char* t, int32_t l1,       \
                                   int32_t l2) {                                               \
    w##n(s, t, l1, l2);                                                                        \
  }
#define CRTN_BIN_OP_ENTRY(n, ...) CRTN_BIN_OP_CALL(_zK, n)
#define CRTN_BIN_OP_TWIN(n) CRTN_BIN_OP_CALL(_tMc, n)
#define CRTN_BIN_OP_DEFAULT(n, m)                                                               \
  extern "C" ZK_API void _zK##n(const unsigned char* s, unsigned char* t, int32_t l1) {        \
    w##m(s, t, l1, 0);                                                                         \
  }
#define CRTN_BIN_COMPARE_ENTRY(n, ...)                                                          \
  extern "C" ZK_API int32_t _zK##n(const unsigned char* a, const unsigned char* b, int32_t l1, \
                                   int32_t l2) {                                               \
    return 2 * w##n(a, b, l1, l2);                                                             \
  }
#define CRTN_BIN_COMPARE_TWIN(n)                                                                \
  extern "C" ZK_API int32_t _tMc##n(const unsigned char* a, const unsigned char* b,            \
                                    int32_t l1, int32_t l2) {                                  \
    return w##n(a, b, l1, l2);                                                                 \
  }
#define CRTN_BIN_COMPARE_DEFAULT(n, m)                                                          \
  extern "C" ZK_API int32_t _zK##n(const unsigned char* a, const unsigned char* b,             \
                                   int32_t l1) {                                               \
    return 2 * w##m(a, b, l1, l1);                                                             \
  }
// The swap in unsigned arithmetic: trusted lengths do not overflow, and nothing else traps.
#define CRTN_BIN_SWAPPED_DEFAULT(n, m)                                                          \
  extern "C" ZK_API void _zK##n(const unsigned char* s, unsigned char* t, int32_t l1,          \
                                int32_t l2) {                                                  \
    w##m(s, t, static_cast<int32_t>(static_cast<uint32_t>(l1) + static_cast<uint32_t>(l2)),    \
         static_cast<int32_t>(0u - static_cast<uint32_t>(l2)));                                \
  }
#define CRTN_BIN_FAMILY(OPS, COMPARES, SWAPPED)                                                 \
  namespace {                                                                                   \
  OPS(CRTN_BIN_OP_WORKER, CRTN_BIN_NONE, CRTN_BIN_NONE)                                         \
  COMPARES(CRTN_BIN_COMPARE_WORKER, CRTN_BIN_NONE, CRTN_BIN_NONE)                               \
  }                                                                                             \
  OPS(CRTN_BIN_OP_ENTRY, CRTN_BIN_OP_DEFAULT, CRTN_BIN_OP_TWIN)                                 \
  COMPARES(CRTN_BIN_COMPARE_ENTRY, CRTN_BIN_COMPARE_DEFAULT, CRTN_BIN_COMPARE_TWIN)             \
  SWAPPED(CRTN_BIN_NONE, CRTN_BIN_SWAPPED_DEFAULT, CRTN_BIN_NONE)
