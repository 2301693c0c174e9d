// The calling ground of the intrinsic functions: the call state each CBL_FN_ routine builds on
// its stack from the call record (cobgen.h), the argument fetch with the expansion of ALL
// subscripts, the numeric fetches into the accumulators, the classification of arguments, the
// helpers the functions share (64-bit fetch and load, truncation, padding, the alphanumeric
// compare of the program's collation) and the routine's answer.
//
// The argument descriptor is the compiler's static data and is trusted: its offsets are asserted,
// not checked. Everything lives in the call state and the caller's work area; nothing here keeps
// state, takes a lock or allocates.
#pragma once

#include <cstdint>

#include "cobgen.h"
#include "cobtyped.h"
#include "rts/gencode/crtnacc.h"

// Class word bits of arguments (the value bits are crtnclassify.h's).
inline constexpr uint32_t kArgAccumulator = 0x01;    // an accumulator, classified by its value
inline constexpr uint32_t kArgDisplay = 0x04;        // a numeric display or packed item
inline constexpr uint32_t kArgBinary = 0x10;         // a binary item
inline constexpr uint32_t kArgBigEndian = 0x20;      // with 0x10: big-endian
inline constexpr uint32_t kArgSigned = 0x40;         // a signed item
inline constexpr uint32_t kArgCharacter = 0x1000;    // a character item other than alphanumeric
inline constexpr uint32_t kArgAlphanumeric = 0x4000;
inline constexpr uint32_t kArgUnusable = 0x8000;     // an unusable type, or no such argument
inline constexpr uint32_t kArgNotNumeric = 0xF000;

// Fetch index bits: bit 31 the next element or argument; numeric fetches also read bit 30
// (re-round A to the call's form) and bit 29 (leave a decimal value decimal).
inline constexpr uint32_t kFetchNext = 0x80000000;
inline constexpr uint32_t kFetchReround = 0x40000000;
inline constexpr uint32_t kFetchKeepDecimal = 0x20000000;
inline constexpr uint32_t kFetchIndexMask = 0x1FFFFFFF;

// Begin mode: bits 0-15 the first argument classified to choose the result form; bit 31 forces
// the floating form.
inline constexpr uint32_t kBeginClassifyMask = 0xFFFF;
inline constexpr uint32_t kBeginFloating = 0x80000000;

// Descriptor flags.
inline constexpr uint32_t kDescTypedCodes = 0x000F;
inline constexpr int kDescFormShift = 4;
inline constexpr uint32_t kDescFormMask = 0x3F;
inline constexpr uint32_t kDescHasAll = 0x4000;
inline constexpr int kDescSizeShift = 16;

// Type word.
inline constexpr uint32_t kTypeDimsMask = 0x1F00;
inline constexpr int kTypeDimsShift = 8;
inline constexpr uint32_t kTypeAttrRecord = 0x2000;

// The compile flags and state bits of the program header the functions read.
inline constexpr uint16_t kCompileNationalBigEndian = 0x1000;
inline constexpr uint16_t kCompileEbcdic = 0x0080;
inline constexpr uint16_t kCompileLocaleCollation = 0x0020;
inline constexpr uint16_t kCompileSpacesNotTested = 0x8000;
inline constexpr uint32_t kStateNumericCheck = 0x0C00;

// Answer bits of if_call_end.
inline constexpr uint32_t kCallFailed = 0x80000000;
inline constexpr int kCallStatusShift = 16;

inline constexpr int kIfMaxDims = 31;

struct IfCallState {
  IntrinsicCallRecord* call;
  const unsigned char* descriptor;  // the descriptor's bytes
  ProgramFrame* frame;
  const ProgramHeader* header;
  DecimalAccumulator* acc_b;        // A follows at acc_b + 1
  int32_t argc;                     // arguments (items less the result)
  int32_t expanded;                 // arguments counting each element of ALL subscripts
  int32_t current;                  // the current item, 0 before the first fetch
  // The current item's ALL dimensions: their count, the position of each counter (from 1) and
  // the item's base address; the element's address is in item.first.
  int32_t dims;
  const unsigned char* dim_list;
  unsigned char* base;
  uint32_t counters[kIfMaxDims];
  TypedItemDescriptor item;         // the current element
  uint8_t form;                     // the call's result form
  uint8_t form_kept;                // the form with 0x20 cleared unless its kind is 0
  uint16_t compile_flags;
  bool typed_codes;
  bool numeric_check;               // set by the functions that test their arguments
};

// Whether a typed-item code is national text.
inline bool if_is_national(uint32_t code) {
  code &= 0xFF;
  return code == 0xE8 || code == 0xEA || code == 0xEB || code == 0xEC;
}

// The static class word of a typed item: by its type code, with the magnitude, fraction and sign
// bits of its digits and scale code; 0x01 for an accumulator (classified by its value).
uint32_t if_item_class(const TypedItemDescriptor* item);

// Fills s from call. mode: kBeginClassifyMask the first argument whose class (and every later
// argument's) chooses the result form when the descriptor gives none (floating when any has
// 0x08, else the normal form 1); kBeginFloating forces the floating form. Answers the classes
// OR-ed (0 when none was classified).
uint32_t if_call_begin(IfCallState* s, IntrinsicCallRecord* call, uint32_t mode);

// Makes argument index (1-based) current, its first element for an item with ALL subscripts;
// with kFetchNext the next element of the current item, else the next argument. An item with an
// ALL dimension of count 0 is passed over. Answers 0, or kArgUnusable when there is none.
uint32_t if_arg_fetch(IfCallState* s, uint32_t index);

// Fetches index (with the option bits above) and loads it into B or A. A non-numeric argument is
// refused with its class (bits 0xF000; kArgUnusable when there is none). The numeric check
// applies first (run-time error 163). Answers the value's class merged with the item's static
// class (magnitude and fraction from the value).
uint32_t if_num_fetch_b(IfCallState* s, uint32_t index);
uint32_t if_num_fetch_a(IfCallState* s, uint32_t index);

// Argument index as a 64-bit little-endian signed integer in out[0..7]: binary items of at most
// 18 digits and no decimal places are copied, others go through A (truncated at the point).
// Answers the value's class (or the refusal, as the numeric fetch; a floating NaN is refused with
// kClassNaN). A floating infinity answers its class from the double (kClassDigitsMore, its sign
// and kClassInfinite) with the nearest 64-bit integer in out.
uint32_t if_int64_fetch(IfCallState* s, uint32_t index, unsigned char* out);

// A := the 64-bit little-endian signed integer at in, at scale 0.
void if_int64_load(IfCallState* s, const unsigned char* in);

// A truncated toward zero; with floor a negative value with a fraction then steps down by 1.
// Either form; an A with a nonzero status is left alone.
void if_truncate(IfCallState* s, bool floor);

// length bytes at p filled with the program's space: single-byte (0x20, EBCDIC 0x40) or, with
// dbcs, the double-byte space of the program's table (a last odd byte gets its first byte).
void if_fill(IfCallState* s, unsigned char* p, int32_t length, bool dbcs);

// The second item against the first by the program's collation: negative, 0 or positive.
int32_t if_alnum_compare(IfCallState* s, const unsigned char* first, int32_t first_length,
                         const unsigned char* second, int32_t second_length);

// Ends the call: bits 16-23 of code into A's status byte; answers them in bits 0-7, with bit 31
// when code has any bit other than bits 18-23.
uint32_t if_call_end(IfCallState* s, uint32_t code);
