// The typed-item operations (cobtyped.h): tables by type code of the IS NUMERIC tests, the loads,
// the stores, the operand forms and the integer fetch, and the same-form paths of move, compare
// and add; everything else goes through accumulators B and A.
//
// Every table is indexed only after the code was checked against it; a code without an entry is
// internal error 200. Every operation is reached through its hidden worker (crtnworkers.h and the
// families' own headers), never through an exported entry. Where a same-form path would give
// other bytes than the load and store (a sign before the digits of items of different lengths, a
// negative value into an unsigned binary item), the items take the accumulators. No state, no
// locks, no allocation.
#include "rts/gencode/xenum.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "rts/core/rterror.h"
#include "rts/core/rtexport.h"
#include "rts/core/rttune.h"
#include "rts/gencode/crtn41.h"
#include "rts/gencode/crtn42.h"
#include "rts/gencode/crtna1.h"
#include "rts/gencode/crtna6.h"
#include "rts/gencode/crtnacc.h"
#include "rts/gencode/crtnbinary.h"
#include "rts/gencode/crtndecimal.h"
#include "rts/gencode/crtnfloat.h"
#include "rts/gencode/crtnint32.h"
#include "rts/gencode/crtnstore.h"
#include "rts/gencode/crtnworkers.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/xestate.h"

RT_MODULE_VERSION("xenum");

namespace {

using Item = TypedItemDescriptor;
using Test = int32_t (*)(const unsigned char*, int32_t);
using DisplayStore = int32_t (*)(unsigned char*, int32_t, int32_t, ProgramFrame*);

[[noreturn]] void bad_type() { rt_internal_error(200, 0, rt_module_version, __FILE__, __LINE__); }

inline uint8_t code_of(const Item* item) {
  return static_cast<uint8_t>(item->type & kTypeCodeMask);
}

// Attribute bits per type code 0-31 (bit 0x20 cleared for EBCDIC display codes).
constexpr std::array<uint8_t, 32> kAttributes = {
    0x05, 0x06, 0x05, 0x06, 0x2B, 0x00, 0x2B, 0x00, 0x00, 0x00, 0x05, 0x2B, 0x64, 0x00, 0x64, 0x64,
    0x40, 0x40, 0x40, 0x00, 0x40, 0x40, 0x00, 0x00, 0x40, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
inline int fetch_form(uint8_t attributes) { return (attributes >> 5) & 3; }

// --- IS NUMERIC ----------------------------------------------------------------------------------

// The tests by code 0-57 for mode 0, mode 1 and mode 1 with all spaces accepted; null: numeric.
struct NumericTests {
  Test mode0, mode1, spaces;
};
constexpr NumericTests kNoTest{nullptr, nullptr, nullptr};
std::array<NumericTests, kTypeEbcdicLast + 1> make_tests() {
  std::array<NumericTests, kTypeEbcdicLast + 1> t{};
  t.fill(kNoTest);
  t[12] = {crtn_class_0301, crtn_class_0305, crtn_class_0305};
  t[14] = {crtn_class_0302, crtn_class_0306, crtn_class_0306};
  t[15] = {crtn_class_0303, crtn_class_0303, crtn_class_0303};
  t[16] = {crtn_class_0103, crtn_class_0103, crtn_class_0109};
  t[17] = {crtn_class_0102, crtn_class_0102, crtn_class_0108};
  t[18] = {crtn_class_0101, crtn_class_0101, crtn_class_0107};
  t[20] = {crtn_class_0203, crtn_class_0203, crtn_class_0209};
  t[21] = {crtn_class_0202, crtn_class_0202, crtn_class_0208};
  t[24] = {crtn_class_0105, crtn_class_0105, crtn_class_0111};
  t[25] = {crtn_class_0104, crtn_class_0104, crtn_class_0110};
  t[48] = {crtn_class_8403, crtn_class_8415, crtn_class_8409};
  t[49] = {crtn_class_8402, crtn_class_8414, crtn_class_8408};
  t[50] = {crtn_class_8401, crtn_class_8413, crtn_class_8407};
  t[56] = {crtn_class_8405, crtn_class_8405, crtn_class_8411};
  t[57] = {crtn_class_8404, crtn_class_8404, crtn_class_8410};
  return t;
}
const std::array<NumericTests, kTypeEbcdicLast + 1> kTests = make_tests();

// The replacement tests under the record's option: the count of bytes that fail.
int32_t packed_f_digits(const Item* item) {
  int32_t bad = 0;
  for (int32_t i = 0; i < item->length; ++i) {
    const uint8_t b = item->first[i];
    const bool last = i == item->length - 1;
    if ((b >> 4) > 9 || (!last && (b & 0x0F) > 9)) ++bad;
  }
  return bad;
}
int32_t low_nibble_digits(const Item* item) {
  int32_t bad = 0;
  for (int32_t i = 0; i < item->length; ++i) bad += (item->first[i] & 0x0F) > 9;
  return bad;
}

// The display digits from the start (types 0x98, 0xB8): 0 when all are digits (or, with the
// option, all are spaces), else the bytes left from the first that is not.
int32_t digits_from_start(const Item* item, uint8_t zone, uint8_t space, bool spaces) {
  const unsigned char* p = item->first;
  if (spaces && std::all_of(p, p + item->length, [&](uint8_t c) { return c == space; })) return 0;
  for (int32_t i = 0; i < item->length; ++i) {
    if (p[i] < zone || p[i] > zone + 9) return item->length - i;
  }
  return 0;
}

// --- Loads ---------------------------------------------------------------------------------------

bool is_binary(uint8_t code) { return code <= 11 && (kAttributes[code] & 0x1C) && code != 5; }
bool binary_little(uint8_t code) { return code == 4 || code == 6 || code == 11; }
bool binary_signed(uint8_t code) { return code == 0 || code == 1 || code == 4; }

// The binary item's value (at most 8 bytes read; longer items give their low 8).
uint64_t binary_value(const Item* item, uint8_t code) {
  const int32_t n = std::min<int32_t>(item->length, 8);
  uint64_t v = 0;
  if (binary_little(code)) {
    for (int32_t i = n - 1; i >= 0; --i) v = v << 8 | item->first[i];
  } else {
    for (int32_t i = item->length - n; i < item->length; ++i) v = v << 8 | item->first[i];
  }
  if (binary_signed(code) && n < 8 && (v >> (8 * n - 1)) & 1) v |= ~uint64_t{0} << (8 * n);
  return v;
}

const ProgramHeader* header_of(const ProgramFrame* frame) { return frame->header; }


void load(const Item* item, ProgramFrame* frame, DecimalAccumulator* acc, bool floating) {
  const uint8_t code = code_of(item);
  const int32_t scale = item->scale;
  if (is_binary(code)) {
    if (floating && item->length <= 8) {
      const uint64_t v = binary_value(item, code);
      crtn_reg_to_acc(static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32), acc, scale,
                      binary_signed(code));
      return;
    }
    if (item->length <= 4) {
      crtn_acc_load_int32(static_cast<uint32_t>(binary_value(item, code)), scale, acc,
                          binary_signed(code) ? kBinarySigned : 0);
    } else {
      const uint32_t mode = (binary_little(code) ? kBinaryLittleEndian : 0) |
                            (binary_signed(code) ? kBinarySigned : 0);
      crtn_acc_load_binary(binary_little(code) ? item->first : item->end, item->length, scale, acc,
                           mode);
    }
  } else {
    const unsigned char* end = item->end;
    const int32_t digits = item->digits;
    switch (code) {
      case 12:
      case 14: crtn_acc_load_packed(end, item->length, scale, acc, false); break;
      case 15: crtn_acc_load_packed(end, item->length, scale + 1, acc, true); break;
      case 16: crtn_acc_load_display(end, digits, scale, acc, end[-1]); break;
      case 17: crtn_acc_load_display(end, digits, scale, acc, end[-digits]); break;
      case 18: crtn_acc_load_display(end, digits, scale, acc, 0); break;
      case 20: crtn_acc_load_sign_letter(end, digits, scale, acc, false); break;
      case 21: crtn_acc_load_sign_letter(end, digits, scale, acc, true); break;
      case 24:
        crtn_acc_load_display(end - 1, digits, scale, acc, static_cast<uint32_t>(end[-1]) << 2);
        break;
      case 25:
        crtn_acc_load_display(end, digits, scale, acc,
                              static_cast<uint32_t>(end[-digits - 1]) << 2);
        break;
      case kTypeComp1: crtn_acc_load_comp1(end, acc, frame); break;
      case kTypeComp2: crtn_acc_load_comp2(end, acc, frame); break;
      case kTypeAccumulator: std::memcpy(acc, item->first, sizeof *acc); break;
      case 0x94:
      case 0x95:
      case 0xB4:
      case 0xB5:
        crtn_deedit_ext_float(item->attribute_data, item->first, item->attribute_word,
                              header_of(frame), acc,
                              (code & kTypeEbcdicBit) ? kEditSymbolsEbcdic : kEditSymbolsAscii);
        break;
      case kTypeDigitsAscii:
      case kTypeDigitsEbcdic: {
        const int32_t n = std::min<int32_t>(item->length, kAccDigits - 1);
        crtn_acc_load_display(item->first + item->length, n, kScaleInteger, acc, 0);
        break;
      }
      default: bad_type();
    }
  }
  if (floating && !crtn_acc_is_float(acc)) crtn_acc_to_double(acc, acc);
}

// --- Stores --------------------------------------------------------------------------------------

DisplayStore display_store(uint8_t code) {
  switch (code) {
    case 16: return crtn_store_3334;
    case 17: return crtn_store_3338;
    case 18: return crtn_store_3332;
    case 20: return crtn_store_3434;
    case 21: return crtn_store_3438;
    case 24: return crtn_store_3336;
    case 25: return crtn_store_3340;
    case 48: return crtn_store_3350;
    case 49: return crtn_store_3354;
    case 50: return crtn_store_3348;
    case 56: return crtn_store_3352;
    case 57: return crtn_store_3356;
    default: return nullptr;
  }
}

int32_t store(Item* item, ProgramFrame* frame) {
  const uint8_t code = code_of(item);
  if (code == kTypeAccumulator) {
    std::memcpy(item->first, work_acc_a(frame), sizeof(DecimalAccumulator));
    return 0;
  }
  if (is_binary(code)) {
    const bool limited = code == 1 || code == 3;
    const bool little = binary_little(code);
    const bool stored_signed = code == 0 || code == 1 || code == 4 || code == 10 || code == 11;
    const uint32_t mode = (little ? kBinaryLittleEndian : 0) | (stored_signed ? kBinarySigned : 0);
    crtn_acc_store_binary(little ? item->first : item->end, item->length,
                          limited ? item->digits : kAccDigits, item->scale, frame, mode);
    return 0;
  }
  switch (code) {
    case 12:
      return crtn_acc_store_packed(item->end, item->digits, item->scale, frame, kPackedSigned);
    case 14:
      crtn_acc_store_packed(item->end, item->digits, item->scale, frame, kPackedSignF);
      return 0;
    case 15:
      crtn_acc_store_packed(item->end, item->digits, item->scale, frame, kPackedNoSign);
      return 0;
    default: break;
  }
  const DisplayStore s = display_store(code);
  if (!s) bad_type();
  return s(item->end, item->digits, item->scale, frame);
}

// The forms' limits, which a descriptor from a C caller may exceed: at most 38 digits, a binary
// item of 1 to 16 bytes, a packed one of 1 to 20. Past them the loads and stores would read or
// shift beyond what they handle, so such an item is refused as a bad type code is.
constexpr int32_t kMaxDigits = 38;
constexpr int32_t kMaxBinaryBytes = 16;
constexpr int32_t kMaxPackedBytes = 20;

void check_limits(const Item* item) {
  const uint8_t code = code_of(item);
  int32_t max_bytes;
  if (is_binary(code)) {
    max_bytes = kMaxBinaryBytes;
  } else if (code == kTypePackedCD || code == kTypePackedF || code == kTypePackedNoSign) {
    max_bytes = kMaxPackedBytes;
  } else if (display_store(code) != nullptr) {
    max_bytes = INT32_MAX;  // bounded by their digits
  } else {
    return;  // floating, accumulator and digit-string items have their own sizes
  }
  if (item->digits < 0 || item->digits > kMaxDigits || item->length < 1 ||
      item->length > max_bytes) {
    bad_type();
  }
}

// --- Same-form paths -----------------------------------------------------------------------------

// The display codes: those with a display store.
bool is_display(uint8_t code) { return display_store(code) != nullptr; }
bool is_packed_signed(uint8_t code) { return code == kTypePackedCD || code == kTypePackedF; }
// Display codes whose sign (if any) lies in or after the last digit: their bytes align at the end.
bool sign_at_end(uint8_t code) {
  switch (code & ~kTypeEbcdicBit) {
    case 16: case 18: case 20: case 24: return true;
    default: return false;
  }
}
// ASCII display codes that write a positive value as its bare digits.
bool bare_positive(uint8_t code) {
  return code == 16 || code == 17 || code == kTypeDisplayUnsigned;
}
uint8_t zone_of(uint8_t code) { return (code & kTypeEbcdicBit) ? kZoneEbcdic : kZoneAscii; }

// Both items have no option 0x400 and the same scale code: the ground of every same-form path.
bool same_scale(const Item* a, const Item* b) {
  return !((a->type | b->type) & kTypeNoFastPath) && a->scale == b->scale;
}

// The display MOVE with zero fill: the source's bytes right-aligned into the target, zone-0 digits
// in front.
void display_move(const Item* source, Item* target, uint8_t zone) {
  const int32_t n = std::min(source->length, target->length);
  std::memmove(target->end - n, source->end - n, static_cast<size_t>(n));
  std::memset(target->first, zone, static_cast<size_t>(target->length - n));
}

// Packed codes 12 and 14: the bytes right-aligned, the sign nibble made the target's.
void packed_move(const Item* source, Item* target, uint8_t target_code, bool same_code) {
  const int32_t n = std::min(source->length, target->length);
  std::memmove(target->end - n, source->end - n, static_cast<size_t>(n));
  std::memset(target->first, 0, static_cast<size_t>(target->length - n));
  if (!same_code) {
    uint8_t& last = target->end[-1];
    last = static_cast<uint8_t>((last & 0xF0) | (target_code == kTypePackedCD ? 0x0C : 0x0F));
  }
  if (target->digits % 2 == 0 && target->digits < source->digits) target->first[0] &= 0x0F;
}

// The binary MOVE by byte order, the source extended by its own signedness.
template <class O>
void binary_move(const Item* source, Item* target, bool source_signed) {
  const unsigned char* s = std::is_same_v<O, CrtnBigEndian> ? source->first : source->end;
  unsigned char* t = std::is_same_v<O, CrtnBigEndian> ? target->first : target->end;
  const int32_t d = target->length - source->length;
  if (source_signed) {
    crtn_bin_move<O, kCrtnSigned>(s, t, source->length, d);
  } else {
    crtn_bin_move<O, kCrtnUnsigned>(s, t, source->length, d);
  }
}
bool binary_negative(const Item* item, uint8_t code) {
  if (!binary_signed(code)) return false;
  return (binary_little(code) ? item->end[-1] : item->first[0]) & 0x80;
}

bool try_fast_move(const Item* s, Item* t) {
  const uint8_t sc = code_of(s), tc = code_of(t);
  if ((s->type | t->type) & kTypeNoFastPath) {
    // Path 4: display digits copied as they are while numeric validation is off.
    const bool digits_code = sc == 0x12 || sc == 0x32;
    if (digits_code && sc == tc && s->length == t->length && s->scale == kScaleInteger &&
        t->scale == kScaleInteger && !(rt_config_block.letter_switches['F' - 'A'] & 1)) {
      std::memmove(t->first, s->first, static_cast<size_t>(s->length));
      if (tc & kTypeEbcdicBit) t->end[-1] |= 0xF0;
      return true;
    }
    return false;
  }
  if (s->scale != t->scale || ((s->type ^ t->type) & 0x130)) return false;
  if (is_display(sc) && is_display(tc)) {
    // A sign before the digits would land among them when the lengths differ: such codes copy
    // only between items of one length.
    const bool same_code = sc == tc && (sign_at_end(sc) || s->length == t->length);
    if (same_code || (sc == kTypeDisplayUnsigned && bare_positive(tc))) {
      display_move(s, t, zone_of(tc));
      return true;
    }
    return false;
  }
  if (is_packed_signed(sc) && is_packed_signed(tc)) {
    packed_move(s, t, tc, sc == tc);
    return true;
  }
  if (is_binary(sc) && is_binary(tc)) {
    // The signed and unsigned codes of one form pair when the target has the digits; a negative
    // signed source takes the load and store, which give an unsigned target its absolute value.
    const bool paired = (sc ^ tc) == 2 && t->digits >= s->digits && !binary_negative(s, sc);
    if (sc != tc && !paired) return false;
    if (binary_little(sc)) {
      binary_move<CrtnLittleEndian>(s, t, binary_signed(sc));
    } else {
      binary_move<CrtnBigEndian>(s, t, binary_signed(sc));
    }
    return true;
  }
  return false;
}

// -1, 0 or +1 of the binary compare by byte order.
template <class O>
int32_t binary_compare(const Item* a, const Item* b, bool is_signed) {
  const unsigned char* x = std::is_same_v<O, CrtnBigEndian> ? a->first : a->end;
  const unsigned char* y = std::is_same_v<O, CrtnBigEndian> ? b->first : b->end;
  return is_signed ? crtn_bin_compare<O, kCrtnSigned>(x, y, a->length, b->length)
                   : crtn_bin_compare<O, kCrtnUnsigned>(x, y, a->length, b->length);
}

bool try_fast_compare(const Item* a, const Item* b, int32_t* answer) {
  const uint8_t ac = code_of(a), bc = code_of(b);
  if (!same_scale(a, b) || ac != bc) return false;
  int32_t r;
  if (is_packed_signed(ac)) {
    r = ((a->type | b->type) & kTypePackedBytes)
            ? crtn_compare_heads(a->first, b->first, static_cast<size_t>(a->length),
                                 static_cast<size_t>(b->length), 0, 0)
            : crtn_decimal_2802(a->first, b->first, a->length, b->length);
  } else if (ac == kTypeDisplayUnsigned || ac == 50) {
    r = ac == 50 ? crtn_decimal_2306(a->first, b->first, a->digits, b->digits)
                 : crtn_decimal_2302(a->first, b->first, a->digits, b->digits);
  } else if (ac == 16 || ac == 48) {
    r = ac == 48 ? crtn_decimal_2406(a->first, b->first, a->digits, b->digits)
                 : crtn_decimal_2402(a->first, b->first, a->digits, b->digits);
  } else if (is_binary(ac)) {
    r = binary_little(ac) ? binary_compare<CrtnLittleEndian>(a, b, binary_signed(ac))
                          : binary_compare<CrtnBigEndian>(a, b, binary_signed(ac));
  } else {
    return false;
  }
  *answer = (r > 0) - (r < 0);
  return true;
}

// The in-place ADD and SUBTRACT of the display and packed forms, by [subtract].
using DecimalOp = void (*)(const unsigned char*, unsigned char*, int32_t, int32_t);
constexpr DecimalOp kDisplayUnsignedAscii[2] = {crtn_decimal_2502, crtn_decimal_2602};
constexpr DecimalOp kDisplayUnsignedEbcdic[2] = {crtn_decimal_2510, crtn_decimal_2610};
constexpr DecimalOp kDisplaySignedAscii[2] = {crtn_decimal_2702, crtn_decimal_2705};
constexpr DecimalOp kDisplaySignedEbcdic[2] = {crtn_decimal_2710, crtn_decimal_2713};
constexpr DecimalOp kPackedSignedOps[2] = {crtn_decimal_2908, crtn_decimal_2911};
constexpr DecimalOp kPackedKeepingSign[2] = {crtn_decimal_2902, crtn_decimal_2905};

const DecimalOp* decimal_ops(uint8_t code) {
  switch (code) {
    case 18: return kDisplayUnsignedAscii;
    case 50: return kDisplayUnsignedEbcdic;
    case 16: return kDisplaySignedAscii;
    case 48: return kDisplaySignedEbcdic;
    case kTypePackedCD: return kPackedSignedOps;
    case kTypePackedF: return kPackedKeepingSign;
    default: return nullptr;
  }
}

template <class O>
void binary_add(const Item* source, Item* target, bool is_signed, bool subtract) {
  const unsigned char* s = std::is_same_v<O, CrtnBigEndian> ? source->end : source->first;
  unsigned char* t = std::is_same_v<O, CrtnBigEndian> ? target->end : target->first;
  const int32_t d = target->length - source->length;
  if (is_signed) {
    subtract ? crtn_bin_add_to<O, kCrtnSigned, true>(s, t, source->length, d)
             : crtn_bin_add_to<O, kCrtnSigned, false>(s, t, source->length, d);
  } else {
    subtract ? crtn_bin_add_to<O, kCrtnUnsigned, true>(s, t, source->length, d)
             : crtn_bin_add_to<O, kCrtnUnsigned, false>(s, t, source->length, d);
  }
}

// second := second + first (or - first) in place, for two items of one code and scale.
bool try_fast_add(const Item* first, Item* second, bool subtract) {
  const uint8_t fc = code_of(first), sc = code_of(second);
  if (!same_scale(first, second) || fc != sc) return false;
  if (const DecimalOp* ops = decimal_ops(fc)) {
    const bool packed = is_packed_signed(fc);
    const int32_t n = packed ? first->length : first->digits;
    const int32_t d = packed ? second->length - first->length : second->digits - first->digits;
    ops[subtract](first->end, second->end, n, d);
    return true;
  }
  if (!is_binary(fc)) return false;
  const bool little = binary_little(fc), is_signed = binary_signed(fc);
  // An unsigned target keeps the absolute value of a negative difference, which the in-place
  // subtraction (modulo 256^n) does not give: such a difference takes the accumulators.
  if (subtract && !is_signed) {
    const int32_t below = little ? binary_compare<CrtnLittleEndian>(first, second, false)
                                 : binary_compare<CrtnBigEndian>(first, second, false);
    if (below < 0) return false;
  }
  if (little) {
    binary_add<CrtnLittleEndian>(first, second, is_signed, subtract);
  } else {
    binary_add<CrtnBigEndian>(first, second, is_signed, subtract);
  }
  return true;
}

// A display item with a sign letter in its last (or first) byte as a 32-bit value: the letter read
// as the zoned digit it stands for, as the sign-letter load reads it.
int32_t sign_letter_to_int32(const unsigned char* end, int32_t digits, bool leading) {
  const unsigned char* first = end - digits;
  const unsigned char* sign = leading ? first : end - 1;
  const uint8_t zoned = crtn_letter_zone(*sign);
  uint32_t value = 0;
  for (const unsigned char* p = first; p < end; ++p) {
    value = value * 10 + ((p == sign ? zoned : *p) & 0x0Fu);
  }
  return crtn_signed_int32(value, crtn_zone_negative(zoned));
}

bool divide_by_zero_fatal(const ProgramFrame* frame) {
  const ProgramRecord* record = frame->record;
  return record && (record->flags & kRecDivideByZeroCheck) &&
         !(rt_config_block.letter_switches['O' - 'A'] & 1);
}

}  // namespace

int32_t xe_num_test(const TypedItemDescriptor* item, const ProgramHeader* header, int32_t mode) {
  check_limits(item);
  const uint8_t code = code_of(item);
  const bool spaces = mode == 1 && (item->type & kTypeAcceptSpaces);
  if (code == kTypeDigitsAscii) return digits_from_start(item, kZoneAscii, kSpaceAscii, spaces);
  if (code == kTypeDigitsEbcdic) return digits_from_start(item, kZoneEbcdic, kSpaceEbcdic, spaces);
  if (code > kTypeEbcdicLast) bad_type();
  const ProgramRecord* record = header ? hdr_record(header) : nullptr;
  const bool replaced = record && (record->flags & kRecNumericReplaced);
  if (replaced && mode == 1) {
    if (code == kTypePackedF) return packed_f_digits(item);
    if (code == kTypeDisplayUnsigned || code == 50) return low_nibble_digits(item);
  }
  Test test = mode == 1 ? (spaces ? kTests[code].spaces : kTests[code].mode1) : kTests[code].mode0;
  if (replaced && mode == 0) {
    if (code == kTypePackedCD) test = crtn_class_0305;
    if (code == 48) test = crtn_class_8415;
    if (code == 49) test = crtn_class_8414;
  }
  if (!test) return 0;
  return test(item->end, item->digits);
}

int32_t xe_num_get_int(const TypedItemDescriptor* item) {
  check_limits(item);
  const uint8_t code = code_of(item);
  if (code > 31) {
    rt_internal_error(200, 0, rt_module_version, __FILE__, __LINE__);
  }
  const uint8_t attributes = kAttributes[code];
  switch (fetch_form(attributes)) {
    case 0:
    case 1:
      if (!is_binary(code)) return 0;
      return static_cast<int32_t>(static_cast<uint32_t>(binary_value(item, code)));
    case 2:
      switch (code) {
        case 16: return crtn_display_to_int32<DisplaySign::kTrailing>(item->end, item->digits);
        case 17: return crtn_display_to_int32<DisplaySign::kLeading>(item->end, item->digits);
        case 20: return sign_letter_to_int32(item->end, item->digits, false);
        case 21: return sign_letter_to_int32(item->end, item->digits, true);
        case 24:
          return crtn_display_to_int32<DisplaySign::kTrailingSeparate>(item->end, item->digits);
        case 25:
          return crtn_display_to_int32<DisplaySign::kLeadingSeparate>(item->end, item->digits);
        default: return crtn_display_to_int32<DisplaySign::kNone>(item->end, item->digits);
      }
    default:
      return code == kTypePackedNoSign ? crtn_packed_digits_to_int32(item->end, item->length)
                                       : crtn_packed_to_int32(item->end, item->length);
  }
}

void xe_num_load_b(const TypedItemDescriptor* item, ProgramFrame* frame, int32_t flags) {
  check_limits(item);
  load(item, frame, work_acc_b(frame), flags & 1);
}

void xe_num_load_a(const TypedItemDescriptor* item, ProgramFrame* frame, int32_t flags) {
  check_limits(item);
  load(item, frame, work_acc_a(frame), flags & 1);
}

int32_t xe_num_store(TypedItemDescriptor* item, ProgramFrame* frame) {
  check_limits(item);
  return store(item, frame);
}

void xe_num_move(const TypedItemDescriptor* source, TypedItemDescriptor* target,
                 ProgramFrame* frame) {
  check_limits(source);
  check_limits(target);
  if (try_fast_move(source, target)) return;
  load(source, frame, work_acc_a(frame), false);
  store(target, frame);
}

int32_t xe_num_compare(const TypedItemDescriptor* first, const TypedItemDescriptor* second,
                       ProgramFrame* frame) {
  check_limits(first);
  check_limits(second);
  int32_t answer;
  if (try_fast_compare(first, second, &answer)) return answer;
  load(first, frame, work_acc_b(frame), false);
  load(second, frame, work_acc_a(frame), false);
  return crtn_acc_compare(frame, kArithAdd);
}

int32_t xe_num_add(int32_t operation, const TypedItemDescriptor* first,
                   TypedItemDescriptor* second, ProgramFrame* frame, int32_t size_test) {
  check_limits(first);
  check_limits(second);
  if ((operation & 2) == 0 && !size_test && try_fast_add(first, second, operation & 1)) return 0;
  load(first, frame, work_acc_b(frame), false);
  load(second, frame, work_acc_a(frame), false);
  switch (operation & 3) {
    case 0: crtn_acc_arith(frame, kArithAdd); break;
    case 1: crtn_acc_arith(frame, kArithSubtract); break;
    case 2: crtn_acc_multiply(frame, kArithDecimal39); break;
    default: {
      const bool integers = first->scale >= kScaleInteger && second->scale >= kScaleInteger;
      if (crtn_acc_divide(frame, kArithDecimal39, integers ? 0 : 39, kScaleInteger) != 0) {
        if (divide_by_zero_fatal(frame)) zKt_execerr(48);
        // The quotient is undefined: the item keeps its value.
        if (!size_test) return 0;
        work_base(frame)[kWorkSizeError] |= kSizeErrorBit;
        return 1;
      }
      break;
    }
  }
  if (size_test) {
    const int32_t code = 38 - second->digits - second->scale;
    if (crtn_acc_size_test(code, second->scale, frame) != 0) return 1;
  }
  store(second, frame);
  return 0;
}
