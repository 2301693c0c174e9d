// The national (UTF-16) items of family b2 (table in crtnb2.h): moves, conversions from
// alphanumeric text, compares and class tests.
//
// A program's national data is big-endian when its header's compile flag 0x1000 is set, else
// little-endian; literals are always big-endian ("canonical"). A little-endian operand reads as
// canonical with the bytes of every 16-bit unit exchanged (an odd last byte stays where it is).
// Compares work on the canonical bytes of both sides, read through that exchange in place, so
// they allocate nothing and a little-endian program orders its items as a big-endian one does;
// the answer is how the second operand stands to the first (-1, 0, +1; entries twice that).
// Conversions raise the run-time error the conversion service answers (105 when its buffer cannot
// be had, 80 for text it cannot convert). Every target is written in ascending order; lengths are
// in bytes and a negative one counts as 0. No state, no locks.
#include "rts/gencode/crtnb2.h"

#include <cstring>

#include "cobchar.h"
#include "cobgen.h"
#include "rts/core/mmkey.h"
#include "rts/core/rterror.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtnbytes.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/xestate.h"

RT_MODULE_VERSION("crtnb2");

namespace {

using Source = const unsigned char*;
using Target = unsigned char*;

// Compile flag of the program header: national data is big-endian.
constexpr uint16_t kCompileNationalBigEndian = 0x1000;
// The national space U+0020 and the CCSID the host-code-set conversions name (any but UTF-8's
// 1208 selects the host code set).
constexpr uint16_t kNationalSpace = 0x0020;
constexpr int32_t kCcsidHost = 0;

inline bool big_endian(const ProgramFrame* f) {
  return (f->header->compile_flags & kCompileNationalBigEndian) != 0;
}

// units national spaces in the given byte order.
inline void put_spaces(Target target, size_t units, bool big) {
  const unsigned char first = big ? 0x00 : 0x20, second = big ? 0x20 : 0x00;
  for (size_t i = 0; i < units; ++i) {
    target[2 * i] = first;
    target[2 * i + 1] = second;
  }
}

inline void swap_units(Target p, size_t n) {
  for (size_t i = 0; i + 1 < n; i += 2) {
    const unsigned char b = p[i];
    p[i] = p[i + 1];
    p[i + 1] = b;
  }
}

// An operand as canonical bytes: as it stands, or with the bytes of each unit exchanged.
struct Canonical {
  Source p;
  size_t n;
  bool swapped;
  Canonical(Source bytes, int32_t length, bool exchange)
      : p(bytes), n(crtn_length(length)), swapped(exchange) {}
  unsigned char at(size_t i) const {
    if (!swapped) return p[i];
    const size_t j = i ^ 1;
    return j < n ? p[j] : p[i];
  }
};

// --- Moves ---------------------------------------------------------------------------------------

// The first min(L1, L2) bytes, then national spaces to the target's end.
inline void padded(Source source, Target target, int32_t l1, int32_t l2, const ProgramFrame* f) {
  const size_t n = crtn_length(l1), size = crtn_length(l2);
  const size_t copied = n < size ? n : size;
  crtn_copy_up(target, source, copied);
  put_spaces(target + copied, (size - copied) / 2, big_endian(f));
}

// The last L2 bytes, or national spaces first and the whole source after them.
inline void justified(Source source, Target target, int32_t l1, int32_t l2, const ProgramFrame* f) {
  const size_t n = crtn_length(l1), size = crtn_length(l2);
  if (n > size) {
    crtn_copy_up(target, source + (n - size), size);
    return;
  }
  put_spaces(target, (size - n) / 2, big_endian(f));  // before the copy, which may read them back
  crtn_copy_up(target + (size - n), source, n);
}

// The same from a canonical source: the copied bytes are then exchanged in a little-endian
// program (the padding is already in its order).
inline void padded_from_canonical(Source source, Target target, int32_t l1, int32_t l2,
                                  const ProgramFrame* f) {
  padded(source, target, l1, l2, f);
  if (!big_endian(f)) {
    const size_t n = crtn_length(l1), size = crtn_length(l2);
    swap_units(target, n < size ? n : size);
  }
}
inline void justified_from_canonical(Source source, Target target, int32_t l1, int32_t l2,
                                     const ProgramFrame* f) {
  justified(source, target, l1, l2, f);
  if (!big_endian(f)) {
    const size_t n = crtn_length(l1), size = crtn_length(l2);
    if (n > size) {
      swap_units(target, size);
    } else {
      swap_units(target + (size - n), n);
    }
  }
}

// The canonical pattern (L1 bytes; an empty one writes nothing) in the program's order, repeated
// over L2 bytes. A little-endian program writes the first repetition exchanged, then repeats it.
inline void all_pattern(Source pattern, Target target, int32_t l1, int32_t l2,
                        const ProgramFrame* f) {
  const size_t length = crtn_length(l1), size = crtn_length(l2);
  if (length == 0) return;
  if (big_endian(f)) {
    crtn_fill_pattern(target, size, pattern, length);
    return;
  }
  const Canonical program(pattern, l1, true);
  const size_t first = length < size ? length : size;
  for (size_t i = 0; i < first; ++i) target[i] = program.at(i);
  if (size > first) crtn_fill_pattern(target + first, size - first, target, length);
}

// --- Conversions from alphanumeric text ------------------------------------------------------------

// A block the conversion service made, freed when the move is done (or unwound).
struct ConvertedBlock {
  uint16_t* data = nullptr;
  int32_t length = 0;
  ~ConvertedBlock() { mm_free(data, nullptr, 0); }
};

inline void raise_if(int status) {
  if (status != 0) zKt_execerr(status);
}

// The conversions through the locale's code set and through the host code set.
struct LocaleSet {
  static int into(Source s, int32_t n, Target t, int32_t* size, int swap) {
    return rt_ucode_to_national(reinterpret_cast<const char*>(s), n, reinterpret_cast<uint16_t*>(t),
                                size, kNationalSpace, swap);
  }
  static int fresh(Source s, int32_t n, ConvertedBlock& block, int swap) {
    return rt_ucode_to_national_new(reinterpret_cast<const char*>(s), n, &block.data,
                                    &block.length, swap);
  }
};
struct HostSet {
  static int into(Source s, int32_t n, Target t, int32_t* size, int swap) {
    return rt_ucode_to_national_ccsid(reinterpret_cast<const char*>(s), n, kCcsidHost,
                                      reinterpret_cast<uint16_t*>(t), size, kNationalSpace, swap);
  }
  static int fresh(Source s, int32_t n, ConvertedBlock& block, int swap) {
    return rt_ucode_to_national_new_ccsid(reinterpret_cast<const char*>(s), n, kCcsidHost,
                                          &block.data, &block.length, swap);
  }
};

// Each character of the source into the target in the program's order, national spaces after.
template <class Set>
inline void into_national(Source source, Target target, int32_t l1, int32_t l2,
                          const ProgramFrame* f) {
  int32_t size = static_cast<int32_t>(crtn_length(l2));
  raise_if(Set::into(source, static_cast<int32_t>(crtn_length(l1)), target, &size,
                     big_endian(f) ? 1 : 0));
}

// The source converted to canonical national text, then repeated over the target as an ALL
// pattern.
template <class Set>
inline void all_national(Source source, Target target, int32_t l1, int32_t l2,
                         const ProgramFrame* f) {
  ConvertedBlock block;
  raise_if(Set::fresh(source, static_cast<int32_t>(crtn_length(l1)), block, 1));
  all_pattern(reinterpret_cast<Source>(block.data), target, block.length, l2, f);
}

// The source converted in the program's order, then moved JUSTIFIED RIGHT.
template <class Set>
inline void justified_national(Source source, Target target, int32_t l1, int32_t l2,
                               const ProgramFrame* f) {
  ConvertedBlock block;
  raise_if(Set::fresh(source, static_cast<int32_t>(crtn_length(l1)), block, big_endian(f) ? 1 : 0));
  justified(reinterpret_cast<Source>(block.data), target, block.length, l2, f);
}

constexpr auto converted = into_national<LocaleSet>;
constexpr auto all_converted = all_national<LocaleSet>;
constexpr auto justified_converted = justified_national<LocaleSet>;
constexpr auto host_converted = into_national<HostSet>;
constexpr auto host_all_converted = all_national<HostSet>;
constexpr auto host_justified_converted = justified_national<HostSet>;

// --- Compares ----------------------------------------------------------------------------------

inline int32_t order(unsigned char second, unsigned char first) { return second < first ? -1 : 1; }

// How the second operand, padded with canonical spaces (00 20), stands to the first, likewise
// padded.
inline int32_t compare_padded(const Canonical& first, const Canonical& second) {
  const size_t common = first.n < second.n ? first.n : second.n;
  if (!first.swapped && !second.swapped) {
    const size_t at = crtn_mismatch(first.p, second.p, common);
    if (at < common) return order(second.p[at], first.p[at]);
  } else {
    for (size_t i = 0; i < common; ++i) {
      const unsigned char a = first.at(i), b = second.at(i);
      if (a != b) return order(b, a);
    }
  }
  for (size_t i = common; i < second.n; ++i) {
    const unsigned char space = (i & 1) ? 0x20 : 0x00, b = second.at(i);
    if (b != space) return order(b, space);
  }
  for (size_t i = common; i < first.n; ++i) {
    const unsigned char space = (i & 1) ? 0x20 : 0x00, a = first.at(i);
    if (a != space) return order(space, a);
  }
  return 0;
}

// How the item stands to the pattern repeated over it; an empty pattern is equal.
inline int32_t compare_pattern(const Canonical& item, const Canonical& pattern) {
  if (pattern.n == 0) return 0;
  if (!item.swapped && !pattern.swapped) {
    return crtn_compare_pattern(item.p, item.n, pattern.p, pattern.n);
  }
  for (size_t i = 0; i < item.n; ++i) {
    const unsigned char a = item.at(i), b = pattern.at(i % pattern.n);
    if (a != b) return order(a, b);
  }
  return 0;
}

enum Side : bool { kCanonical = false, kProgram = true };

// Two operands, each in the program's order or canonical.
template <Side First, Side Second>
inline int32_t compare(Source a1, Source a2, int32_t l1, int32_t l2, const ProgramFrame* f) {
  const bool little = !big_endian(f);
  return compare_padded(Canonical(a1, l1, First == kProgram && little),
                        Canonical(a2, l2, Second == kProgram && little));
}

constexpr auto program_program = compare<kProgram, kProgram>;
constexpr auto canonical_program = compare<kCanonical, kProgram>;
constexpr auto program_canonical = compare<kProgram, kCanonical>;
constexpr auto canonical_canonical = compare<kCanonical, kCanonical>;

// The item at A2 (program order) against the canonical pattern at A1 repeated over it.
inline int32_t item_to_pattern(Source a1, Source a2, int32_t l1, int32_t l2,
                               const ProgramFrame* f) {
  return compare_pattern(Canonical(a2, l2, !big_endian(f)), Canonical(a1, l1, false));
}
// The canonical pattern at A2 repeated over the item at A1 (program order), against the item.
inline int32_t pattern_to_item(Source a1, Source a2, int32_t l1, int32_t l2,
                               const ProgramFrame* f) {
  return -compare_pattern(Canonical(a1, l1, !big_endian(f)), Canonical(a2, l2, false));
}

// --- Class tests ---------------------------------------------------------------------------------

// 0 when every character (whole unit, in the program's order) is in one of the ranges, else 1;
// an empty item is in the class.
template <uint16_t Low1, uint16_t High1, uint16_t Low2 = 1, uint16_t High2 = 0>
inline int32_t in_ranges(Source item, int32_t length, const ProgramFrame* f) {
  const size_t units = crtn_length(length) / 2;
  const bool big = big_endian(f);
  for (size_t i = 0; i < units; ++i) {
    const unsigned hi = item[2 * i + (big ? 0 : 1)], lo = item[2 * i + (big ? 1 : 0)];
    const unsigned c = hi << 8 | lo;
    if (!((c >= Low1 && c <= High1) || (c >= Low2 && c <= High2))) return 1;
  }
  return 0;
}

constexpr auto digits = in_ranges<0x30, 0x39>;
constexpr auto letters = in_ranges<0x41, 0x5A, 0x61, 0x7A>;
constexpr auto lower = in_ranges<0x61, 0x7A>;
constexpr auto upper = in_ranges<0x41, 0x5A>;

}  // namespace

#define CRTNB2_MOVE(prefix, n, worker)                                                             \
  extern "C" ZK_API void prefix##n(Source a1, Target a2, int32_t l1, int32_t l2, ProgramFrame* f) { \
    worker(a1, a2, l1, l2, f);                                                                     \
  }
#define CRTNB2_COMPARE(prefix, n, worker, times)                                                 \
  extern "C" ZK_API int32_t prefix##n(Source a1, Source a2, int32_t l1, int32_t l2,              \
                                      ProgramFrame* f) {                                         \
    return times * worker(a1, a2, l1, l2, f);                                                    \
  }
#define CRTNB2_CLASS(prefix, n, worker)                                                          \
  extern "C" ZK_API int32_t prefix##n(Source a1, int32_t l1, ProgramFrame* f) {                  \
    return worker(a1, l1, f);                                                                    \
  }
#define CRTNB2_ENTRY_MOVE(n, worker) CRTNB2_MOVE(_zK, n, worker)
#define CRTNB2_ENTRY_COMPARE(n, worker) CRTNB2_COMPARE(_zK, n, worker, 2)
#define CRTNB2_ENTRY_CLASS(n, worker) CRTNB2_CLASS(_zK, n, worker)
#define CRTNB2_TWIN_MOVE(n, worker) CRTNB2_MOVE(_tMc, n, worker)
#define CRTNB2_TWIN_COMPARE(n, worker) CRTNB2_COMPARE(_tMc, n, worker, 1)
#define CRTNB2_TWIN_CLASS(n, worker) CRTNB2_CLASS(_tMc, n, worker)
#define CRTNB2_ENTRY(n, shape, worker) CRTNB2_ENTRY_##shape(n, worker)
#define CRTNB2_TWIN(n, shape, worker) CRTNB2_TWIN_##shape(n, worker)

CRTNB2_ROWS(CRTNB2_ENTRY, CRTN_ROW_NONE, CRTNB2_TWIN)
