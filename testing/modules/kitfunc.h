// What KITFUNC's programs (modules/kitfunc.cpp) share with their tests: the intrinsic call as
// compiled code lays it out (the argument descriptor as static data, the call record on the
// stack) and each program's items and answers.
//
// Adding a program: its items and answers here, its entry and name in kitfunc.cpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "cobgen.h"

// Type words of the kit's items: an accumulator result, alphanumeric and national text.
inline constexpr uint32_t kKitFnAccumulator = 0x8E;
inline constexpr uint32_t kKitFnAlphanumeric = 0x9C;
inline constexpr uint32_t kKitFnNational = 0xE8;
// Descriptor flags: typed-item codes, the result form in bits 4-9, the size in bits 16-31.
inline constexpr uint32_t kKitFnTyped = 0x1;

// The descriptor of N items, each without dimensions or attribute record.
template <size_t N>
struct KitFnDescriptor {
  alignas(8) std::array<unsigned char, 8 + 8 * N> bytes{};
  const IntrinsicDescriptor* get() const {
    return reinterpret_cast<const IntrinsicDescriptor*>(bytes.data());
  }
};
inline void kitfn_put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
template <size_t N>
KitFnDescriptor<N> kitfn_descriptor(uint8_t form,
                                    std::initializer_list<std::array<uint32_t, 2>> items) {
  KitFnDescriptor<N> d;
  d.bytes[0] = static_cast<unsigned char>(N);
  kitfn_put32(d.bytes.data() + 4, kKitFnTyped | uint32_t{form} << 4 | uint32_t{8 + 8 * N} << 16);
  size_t i = 0;
  for (const auto& item : items) {
    kitfn_put32(d.bytes.data() + 8 + 8 * i, item[0]);
    kitfn_put32(d.bytes.data() + 12 + 8 * i, item[1]);
    ++i;
  }
  return d;
}

// A call record of N items, as generated code builds it on its stack.
template <size_t N>
struct KitFnCall {
  const IntrinsicDescriptor* descriptor;
  ProgramFrame* frame;
  void* items[N];
  IntrinsicCallRecord* record() { return reinterpret_cast<IntrinsicCallRecord*>(this); }
};
static_assert(offsetof(KitFnCall<3>, items) == offsetof(IntrinsicCallRecord, items));

// --- KITNUMV(text, currency, value, answers) ---------------------------------------------------
// NUMVAL-C(text, currency) and TEST-NUMVAL(text) on its linkage texts, each result stored with
// _zK3734 into value, an S9(9)V9(4) COMP-3 item, the first into value, the second into
// answers->test_value.
inline constexpr int32_t kKitNumvText = 12;
inline constexpr int32_t kKitNumvCurrency = 5;
inline constexpr int32_t kKitNumvValue = 7;  // 13 digits, scale code 16
inline constexpr int32_t kKitNumvScale = 16;
struct KitNumvAnswers {
  uint32_t numval_c;   // CBL_FN_NUMVAL0C's answer
  uint32_t test;       // CBL_FN_TEST0NUMVAL's answer
  unsigned char test_value[kKitNumvValue];
};

// --- KITDATE(date, text, answers) --------------------------------------------------------------
// INTEGER-OF-DATE(date), date a PIC 9(8) display item, into answers->integer; DATE-OF-INTEGER of
// that, a PIC S9(9) COMP-5 item, into answers->date (both stored from A with _zK3633);
// CURRENT-DATE into answers->now and UPPER-CASE(text) into answers->upper; each routine's answer
// in answers->answer, in that order.
inline constexpr int32_t kKitDateDigits = 8;
inline constexpr int32_t kKitDateText = 12;
inline constexpr int32_t kKitDateNow = 21;
struct KitDateAnswers {
  int32_t integer;
  int32_t date;
  uint32_t answer[4];
  char now[kKitDateNow];
  char upper[kKitDateText];
};

// --- KITUPPR(text, national, answers) ----------------------------------------------------------
// UPPER-CASE(text), an alphanumeric item, into answers->text and UPPER-CASE(national), a national
// item in the program's (little-endian) order, into answers->national; each routine's answer in
// answers->answer, in that order.
inline constexpr int32_t kKitUpprText = 12;
inline constexpr int32_t kKitUpprNational = 8;
struct KitUpprAnswers {
  uint32_t answer[2];
  unsigned char text[kKitUpprText];
  unsigned char national[kKitUpprNational];
};

// --- KITNUMF(first, second, third, answers) ----------------------------------------------------
// FUNCTION SUM(T(ALL, ALL)) over a 3 x 2 table of PIC S9(9) COMP-5 in its working storage
// (kKitNumfTable, first subscript fastest), stored with _zK3734 as S9(9)V9(4) COMP-3 into
// answers->sum; FUNCTION MAX(first, second, third) of three alphanumeric items into answers->max;
// FUNCTION RANDOM twice, each double read from A into answers->random.
inline constexpr int32_t kKitNumfText = 6;
inline constexpr int32_t kKitNumfTable[6] = {11, -22, 33, 44, 55, 66};
struct KitNumfAnswers {
  uint32_t answer[4];  // SUM, MAX, RANDOM, RANDOM
  unsigned char sum[kKitNumvValue];
  unsigned char max[kKitNumfText];
  double random[2];
};
// SUM's descriptor: the result, then the table with two ALL dimensions (counts 3 and 2, strides
// 4 and 12) and an attribute record of 9 digits at scale code 20.
inline constexpr size_t kKitNumfSumSize = 8 + 2 * 8 + 2 * 8 + 4;
inline std::array<unsigned char, kKitNumfSumSize> kitnumf_sum_descriptor() {
  std::array<unsigned char, kKitNumfSumSize> d{};
  d[0] = 2;
  kitfn_put32(d.data() + 4, kKitFnTyped | 1u << 4 | 0x4000 | uint32_t{kKitNumfSumSize} << 16);
  kitfn_put32(d.data() + 8, 24);
  kitfn_put32(d.data() + 12, kKitFnAccumulator);
  kitfn_put32(d.data() + 16, 4);
  kitfn_put32(d.data() + 20, 4 | 0x200 | 0x2000 | 24u << 16);
  kitfn_put32(d.data() + 24, 3);
  kitfn_put32(d.data() + 28, 4);
  kitfn_put32(d.data() + 32, 2);
  kitfn_put32(d.data() + 36, 12);
  d[40 + 2] = 9;
  d[40 + 3] = 20;
  return d;
}
