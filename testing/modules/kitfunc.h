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
