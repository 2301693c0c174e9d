// Typed data items: numeric items described at run time by a TypedItemDescriptor (cobtyped.h),
// dispatched by type code through the tables of xenum.cpp to the support operations of the other
// families, with direct paths when both items of a move, compare or add have the same form.
//
// Type codes: bit 0x02 marks the unsigned (or sign F) variant, bit 0x20 the EBCDIC variant of a
// display form. A code without an operation in its table is our caller's error: internal error
// 200 before any table is indexed with it. No state, no locks, no allocation: everything lives in
// the caller's work area.
#pragma once

#include <cstdint>

#include "cobtyped.h"

// Type codes with a name of their own.
inline constexpr uint32_t kTypeCodeMask = 0xFF;
inline constexpr uint32_t kTypeEbcdicBit = 0x20;
inline constexpr uint8_t kTypePackedCD = 12;
inline constexpr uint8_t kTypePackedF = 14;
inline constexpr uint8_t kTypePackedNoSign = 15;
inline constexpr uint8_t kTypeDisplayUnsigned = 18;
inline constexpr uint8_t kTypeEbcdicLast = 57;
inline constexpr uint8_t kTypeComp1 = 0x80;
inline constexpr uint8_t kTypeComp2 = 0x81;
inline constexpr uint8_t kTypeAccumulator = 0x8E;
inline constexpr uint8_t kTypeDigitsAscii = 0x98;
inline constexpr uint8_t kTypeDigitsEbcdic = 0xB8;

// Option bits of the type word.
inline constexpr uint32_t kTypeAcceptSpaces = 0x100;
inline constexpr uint32_t kTypePackedBytes = 0x200;
inline constexpr uint32_t kTypeNoFastPath = 0x400;
