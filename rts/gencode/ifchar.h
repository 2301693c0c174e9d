// The character and national intrinsic functions (cobgen.h): REVERSE and its double-byte form,
// UPPER-CASE and LOWER-CASE, CHAR, CHAR-NATIONAL and the pair-list form of CHAR, ORD, DISPLAY-OF
// and NATIONAL-OF, each a CBL_FN_ routine over one hidden worker below.
//
// These functions write the result item (item 0 of the call) themselves, except ORD, whose
// integer goes to accumulator A. Invariant: nothing is read outside the argument items and
// nothing written outside the result item, whatever their lengths (an odd result length cuts a
// double-byte unit at its end). No state and no locks; only DISPLAY-OF and NATIONAL-OF may
// allocate, inside the conversion services, and they raise the run-time error a conversion
// answers (105 when memory runs out).
#pragma once

#include <cstdint>

#include "cobgen.h"

// Bytes of x reversed into the result (units of two bytes with dbcs), padded with the program's
// space, single- or double-byte.
uint32_t if_reverse(IntrinsicCallRecord* call, bool dbcs);
// x copied into the result (truncated or padded with the space of its kind), then the whole
// result upper- or lower-cased.
uint32_t if_change_case(IntrinsicCallRecord* call, bool upper);
// The character of ordinal position n into the result's first byte; with pairs the program's
// pair list is looked at before its collating table. Status 0x02 and the space for an invalid n.
uint32_t if_char(IntrinsicCallRecord* call, bool pairs);
// The ordinal position of the argument's first character into A; 0 with status 0x02 for an
// argument too short to hold one.
uint32_t if_ord(IntrinsicCallRecord* call);
// National text into alphanumeric, alphanumeric into national: the length written (the fill not
// counted) when the call succeeded, else the answer of if_call_end.
uint32_t if_display_of(IntrinsicCallRecord* call);
uint32_t if_national_of(IntrinsicCallRecord* call);
