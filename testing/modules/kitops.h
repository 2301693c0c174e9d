// What KITOPS's programs (modules/kitops.cpp) share with the tests: what a load request names and
// how a load entry is called for it, so that the module (which reaches the entries through its
// binding stubs) and the tests (which call the library's entries directly) make the same calls;
// and KITALNUM's collating sequence and the layout of its answers.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "cobgen.h"

// Every load entry of the decimal accumulator: display, sign letters, binary both orders, packed,
// 32-bit values, with the default entry before each (3341 has none).
// clang-format off
#define KITOPS_LOADS(X)                                                                          \
  X(3301) X(3302) X(3303) X(3304) X(3305) X(3306) X(3307) X(3308) X(3309) X(3310)               \
  X(3311) X(3312) X(3313) X(3314) X(3315) X(3316) X(3317) X(3318) X(3319) X(3320)               \
  X(3321) X(3322) X(3323) X(3324) X(3325) X(3326) X(3327) X(3328) X(3329) X(3330) X(3341)       \
  X(3403) X(3404) X(3407) X(3408) X(3413) X(3414) X(3417) X(3418) X(3423) X(3424) X(3427)       \
  X(3428)                                                                                        \
  X(3501) X(3502) X(3503) X(3504) X(3511) X(3512) X(3513) X(3514) X(3521) X(3522) X(3523)       \
  X(3524)                                                                                        \
  X(3601) X(3602) X(3603) X(3604) X(3611) X(3612) X(3613) X(3614) X(3621) X(3622) X(3623)       \
  X(3624)                                                                                        \
  X(3701) X(3702) X(3705) X(3706) X(3711) X(3712) X(3715) X(3716) X(3721) X(3722) X(3725)       \
  X(3726)                                                                                        \
  X(3801) X(3802) X(3803) X(3804) X(3811) X(3812) X(3813) X(3814)
// clang-format on

// One load: the entry's number, its length operand (digits or bytes), its scale operand (unused
// by the entries without one) and the size of the item in bytes (the end address is item + size).
struct KitOpsLoad {
  int32_t entry;
  int32_t length;
  int32_t scale;
  int32_t size;
};

// The entry of a number, or null.
inline void* kitops_entry(int32_t number) {
  switch (number) {
#define KITOPS_CASE(n) \
  case n:              \
    return reinterpret_cast<void*>(&_zK##n);
    KITOPS_LOADS(KITOPS_CASE)
#undef KITOPS_CASE
  }
  return nullptr;
}

// Calls the load of request on item as generated code does: the binary little-endian items and
// 3341 by their start, the 32-bit values by value (the item holds the native word), every other
// item by its end; the default entries and 3341 (the odd numbers) without the scale. False for
// a number that is no load.
inline bool kitops_load(const KitOpsLoad& request, const unsigned char* item,
                        ProgramFrame* frame) {
  void* entry = kitops_entry(request.entry);
  if (!entry) return false;
  int32_t family = request.entry / 100;
  bool without_scale = request.entry % 2 == 1;  // the default entries and 3341
  if (family == 38) {
    int32_t value;
    std::memcpy(&value, item, sizeof value);
    if (without_scale) {
      reinterpret_cast<void (*)(int32_t, ProgramFrame*)>(entry)(value, frame);
    } else {
      reinterpret_cast<void (*)(int32_t, int32_t, ProgramFrame*)>(entry)(request.scale, value,
                                                                         frame);
    }
    return true;
  }
  const unsigned char* operand =
      family == 36 || request.entry == 3341 ? item : item + request.size;
  if (without_scale) {
    reinterpret_cast<void (*)(const unsigned char*, int32_t, ProgramFrame*)>(entry)(
        operand, request.length, frame);
  } else {
    reinterpret_cast<void (*)(const unsigned char*, int32_t, int32_t, ProgramFrame*)>(entry)(
        operand, request.length, request.scale, frame);
  }
  return true;
}

// KITALNUM's collating sequence (256 weights indexed by byte value): a lower-case letter weighs
// as its upper-case letter, and the digits weigh above every letter; every other byte weighs its
// own value.
inline constexpr std::array<unsigned char, 256> kKitAlnumCollating = [] {
  std::array<unsigned char, 256> w{};
  for (int b = 0; b < 256; ++b) w[b] = static_cast<unsigned char>(b);
  for (int b = 'a'; b <= 'z'; ++b) w[b] = static_cast<unsigned char>(b - 'a' + 'A');
  for (int b = '0'; b <= '9'; ++b) w[b] = static_cast<unsigned char>(b - '0' + 'Z' + 1);
  return w;
}();

// The lengths of KITALNUM's items, fixed as a compiled program's are.
inline constexpr int32_t kKitAlnumTested = 4;     // PIC X(4), IF ... NUMERIC
inline constexpr int32_t kKitAlnumSource = 4;     // PIC X(4), MOVEd to both JUSTIFIED items
inline constexpr int32_t kKitAlnumFirstKey = 3;   // PIC X(3), compared ...
inline constexpr int32_t kKitAlnumSecondKey = 5;  // PIC X(5), ... with this one

// KITALNUM's answers, a group of PIC X items: "Y" or "N" for the class test, the source MOVEd to
// a PIC X(6) and a PIC X(2) item JUSTIFIED RIGHT, "<", "=" or ">" as the second key stands to
// the first in the program's collating sequence, and "Y" or "N" for a double-byte table in the
// program's record.
struct KitAlnumAnswers {
  char numeric;
  unsigned char justified6[6];
  unsigned char justified2[2];
  char order;
  char dbcs_table;
};

// KITPACK's items, fixed as a compiled program's are: two S9(18) COMP-3 items (10 bytes), a
// 4-byte big-endian binary item added into an 8-byte one, and an S9(9) COMP-3 item (5 bytes)
// converted to a 32-bit integer.
inline constexpr int32_t kKitPackDecimal = 10;
inline constexpr int32_t kKitPackBinarySource = 4;
inline constexpr int32_t kKitPackBinaryTarget = 8;
inline constexpr int32_t kKitPackConverted = 5;

// KITPACK's answers: how the second S9(18) item stood to the first before the ADD (the compare
// entry's answer, twice -1, 0 or +1), and the value of the S9(9) item.
struct KitPackAnswers {
  int32_t order;
  int32_t value;
};

// KITINT32's items, fixed as a compiled program's are: an S9(9) DISPLAY item with a trailing sign
// converted to a 32-bit integer and written back into a second one and into an S9(9) COMP-3 item
// (5 bytes); two S9(8) DISPLAY items (trailing sign) added through the work registers, the
// second receiving the sum.
inline constexpr int32_t kKitIntDisplay = 9;
inline constexpr int32_t kKitIntPacked = 5;
inline constexpr int32_t kKitIntAddend = 8;

// KITINT32's answers: the integer read, the status word of the display write and the answer of
// the packed write.
struct KitIntAnswers {
  int32_t value;
  int32_t display_status;
  int32_t packed_answer;
};

// An 8-digit display item as the 64-bit value the register operations take: its bytes as one
// big-endian number, the last byte lowest.
inline uint64_t kitops_word64(const unsigned char* item) {
  uint64_t v;
  std::memcpy(&v, item, sizeof v);
  return __builtin_bswap64(v);
}
inline void kitops_store_word64(unsigned char* item, uint64_t v) {
  v = __builtin_bswap64(v);
  std::memcpy(item, &v, sizeof v);
}

// KITNATNL's items, fixed as a compiled program's are (national data little-endian): a 2-byte
// alphanumeric item moved into a 4-character national item, the national literal N"AB" (canonical,
// big-endian) it is compared with, and the alphanumeric key compared by the locale's collation.
inline constexpr int32_t kKitNatSource = 2;
inline constexpr int32_t kKitNatTarget = 8;
inline constexpr unsigned char kKitNatLiteral[4] = {0x00, 0x41, 0x00, 0x42};
inline constexpr unsigned char kKitNatKey[2] = {'A', 'C'};

// KITNATNL's answers: the national compare's answer (target against the literal), the IS
// ALPHABETIC test of the target, and the locale compare's answer (source against the key).
struct KitNatAnswers {
  int32_t national_order;
  int32_t alphabetic;
  int32_t locale_order;
};
