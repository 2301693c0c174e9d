// Byte-string primitives of the alphanumeric and double-byte moves and compares (families 06 to
// 09 and 82): ascending copies and pattern fills, and word-wide scans for the first difference.
//
// Every copy and fill here gives the bytes a loop writing the target one byte at a time, in
// ascending address order, gives: where the target overlaps the source above it, bytes already
// written are read again as source (so a copy to one byte above its source repeats that byte).
// The word-wide paths run only where the operands do not overlap in that way, where they give the
// same bytes. Scans read only the bytes they are given. Owns no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the scans take the lowest byte first");

// The space that pads alphanumeric items: ASCII and EBCDIC.
inline constexpr unsigned char kSpaceAscii = 0x20;
inline constexpr unsigned char kSpaceEbcdic = 0x40;

// Zones 0x30 (ASCII) and 0xF0 (EBCDIC) of unsigned display digits.
inline constexpr unsigned char kZoneAscii = 0x30;
inline constexpr unsigned char kZoneEbcdic = 0xF0;

// n bytes from source to target, ascending. A target that starts after the source and inside it
// repeats the first (target - source) bytes, as the byte loop does.
inline void crtn_copy_up(unsigned char* target, const unsigned char* source, size_t n) {
  if (target <= source || target >= source + n) {
    std::memmove(target, source, n);  // a target below the source reads it before it is written
    return;
  }
  for (size_t i = 0; i < n; ++i) target[i] = source[i];
}

// Fills n target bytes with the pattern (length bytes, at least 1) repeated from its first byte,
// the last repetition cut at the end; ascending, the pattern read as the byte loop reads it.
inline void crtn_fill_pattern(unsigned char* target, size_t n, const unsigned char* pattern,
                              size_t length) {
  if (length == 1) {
    if (n != 0) std::memset(target, pattern[0], n);  // one read, as every byte takes the first
    return;
  }
  if (pattern + length <= target || pattern >= target + n) {
    // The target doubles what it already holds: every piece starts on a whole repetition.
    size_t done = length < n ? length : n;
    std::memcpy(target, pattern, done);
    while (done < n) {
      const size_t piece = done < n - done ? done : n - done;
      std::memcpy(target + done, target, piece);
      done += piece;
    }
    return;
  }
  for (size_t i = 0; i < n; ++i) target[i] = pattern[i % length];
}

// The index of the first byte in which a and b (n bytes each) differ, n when none does.
inline size_t crtn_mismatch(const unsigned char* a, const unsigned char* b, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) return i + (static_cast<size_t>(__builtin_ctzll(x ^ y)) >> 3);
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// The index of the first of n bytes that is not byte, n when all are.
inline size_t crtn_span_of(const unsigned char* p, size_t n, unsigned char byte) {
  const uint64_t all = 0x0101010101010101ull * byte;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x;
    std::memcpy(&x, p + i, 8);
    if (x != all) return i + (static_cast<size_t>(__builtin_ctzll(x ^ all)) >> 3);
  }
  while (i < n && p[i] == byte) ++i;
  return i;
}

// -1, 0 or +1 as the n item bytes stand to the pattern (length bytes, at least 1) laid over them
// again and again from its first byte; bytes compare unsigned.
inline int crtn_compare_pattern(const unsigned char* item, size_t n, const unsigned char* pattern,
                                size_t length) {
  if (length == 1) {
    const size_t at = crtn_span_of(item, n, pattern[0]);
    return at == n ? 0 : (item[at] < pattern[0] ? -1 : 1);
  }
  for (size_t at = 0; at < n; at += length) {
    const int c = std::memcmp(item + at, pattern, length < n - at ? length : n - at);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  return 0;
}

// A length slot as a byte count: a negative length is an empty item.
inline size_t crtn_length(int32_t length) { return length > 0 ? static_cast<size_t>(length) : 0; }

// The entries of a family of compares that read the calling program's frame, from its table:
// CRTN_FRAME_COMPARE_WORKER (inside the module's unnamed namespace) makes w<n> calling the row's
// compare; CRTN_FRAME_COMPARE_ENTRY the entry _zK<n> answering twice its value,
// CRTN_FRAME_COMPARE_TWIN the twin _tMc<n> answering it plainly. CRTN_ROW_NONE skips a row kind.
#define CRTN_ROW_NONE(...)
#define CRTN_FRAME_COMPARE_WORKER(n, compare)                                                    \
  inline int32_t w##n(const unsigned char* a1, const unsigned char* a2, int32_t l1, int32_t l2,  \
                      const ProgramFrame* f) {                                                   \
    return compare(a1, a2, l1, l2, f);                                                           \
  }
#define CRTN_FRAME_COMPARE_ENTRY(n, compare)                                                     \
  extern "C" ZK_API int32_t _zK##n(const unsigned char* a1, const unsigned char* a2, int32_t l1, \
                                   int32_t l2, ProgramFrame* f) {                                \
    return 2 * w##n(a1, a2, l1, l2, f);                                                          \
  }
#define CRTN_FRAME_COMPARE_TWIN(n)                                                               \
  extern "C" ZK_API int32_t _tMc##n(const unsigned char* a1, const unsigned char* a2,            \
                                    int32_t l1, int32_t l2, ProgramFrame* f) {                   \
    return w##n(a1, a2, l1, l2, f);                                                              \
  }
