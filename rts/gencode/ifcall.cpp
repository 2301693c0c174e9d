// The intrinsic functions' calling ground (ifcall.h).
//
// The descriptor is read through little-endian accessors over its bytes: it is static data of
// the calling module, laid out by the compiler, not a structure of ours. The element address of
// an item with ALL subscripts is recomputed from its counters at every step, so that a dimension
// that wraps never leaves a stride behind.
#include "rts/gencode/ifcall.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

#include "rts/core/rterror.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtn07.h"
#include "rts/gencode/crtn08.h"
#include "rts/gencode/crtn09.h"
#include "rts/gencode/crtn42.h"
#include "rts/gencode/crtn77.h"
#include "rts/gencode/crtnbytes.h"
#include "rts/gencode/crtnclassify.h"
#include "rts/gencode/crtnfloat.h"
#include "rts/gencode/crtnstore.h"
#include "rts/gencode/xenum.h"
#include "rts/loader/ldrecords.h"

RT_MODULE_VERSION("ifcall");

namespace {

constexpr int kEntryBytes = 8;
constexpr int kEntryBase = 8;
constexpr int kDimBytes = 8;
constexpr int kAttrHead = 4;
constexpr int32_t kScaleCodeWrap = 235;  // scale codes above read as negative
constexpr int kError163 = 163;
constexpr int kInt64Digits = 18;

uint32_t le32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
uint16_t le16(const unsigned char* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

uint32_t desc_flags(const IfCallState* s) { return le32(s->descriptor + 4); }
[[maybe_unused]] uint32_t desc_size(const IfCallState* s) { return desc_flags(s) >> kDescSizeShift; }
const unsigned char* entry_of(const IfCallState* s, int32_t i) {
  return s->descriptor + kEntryBase + kEntryBytes * i;
}
uint8_t code_of(const IfCallState* s, uint32_t type) {
  const uint32_t code = type & 0xFF;
  return static_cast<uint8_t>(s->typed_codes ? code : xe_type_class(code));
}

// --- Static classes by type code -------------------------------------------------------------

bool is_binary(uint8_t c) { return c <= 11 && c != 5 && c != 7 && c != 8 && c != 9; }
bool binary_big_endian(uint8_t c) { return c <= 3 || c == 10; }
bool binary_signed(uint8_t c) { return c == 0 || c == 1 || c == 4; }
bool is_packed(uint8_t c) { return c == 12 || c == 14 || c == 15; }
bool is_display(uint8_t c) {
  const uint8_t base = c & static_cast<uint8_t>(~kTypeEbcdicBit);
  return (c < 64) && (base == 16 || base == 17 || base == 18 || base == 20 || base == 21 ||
                      base == 24 || base == 25) &&
         !((c & kTypeEbcdicBit) && (base == 20 || base == 21));
}
bool display_signed(uint8_t c) { return (c & static_cast<uint8_t>(~kTypeEbcdicBit)) != 18; }
bool is_ext_float(uint8_t c) { return c == 0x94 || c == 0x95 || c == 0xB4 || c == 0xB5; }
// Alphanumeric codes: bit 0x10 with (code & 0xCC) == 0x88 or (code & 0xCF) == 0x8C.
bool is_alphanumeric(uint8_t c) {
  return (c & 0x10) && ((c & 0xCC) == 0x88 || (c & 0xCF) == 0x8C);
}

// The digit count an item carries when its descriptor gives none (a table without an
// attribute record): what its bytes hold.
int32_t digits_of_length(uint8_t c, int32_t length) {
  if (is_packed(c)) return c == kTypePackedNoSign ? 2 * length : 2 * length - 1;
  const uint8_t base = c & static_cast<uint8_t>(~kTypeEbcdicBit);
  if (is_display(c)) return base == 24 || base == 25 ? length - 1 : length;
  return 0;
}

// The digits a binary item of length bytes can hold, for items whose digit count is 0.
int32_t binary_digits(int32_t length) {
  constexpr int32_t kDigits[] = {0, 3, 5, 8, 10, 13, 15, 17, 20};
  return length >= 8 ? kDigits[8] + 3 * (length - 8) : kDigits[std::max(length, 0)];
}

// --- Fetch -----------------------------------------------------------------------------------

// The element the counters of the current item point at.
void place_element(IfCallState* s) {
  ptrdiff_t offset = 0;
  for (int32_t d = 0; d < s->dims; ++d) {
    const uint32_t stride = le32(s->dim_list + kDimBytes * d + 4);
    offset += static_cast<ptrdiff_t>(s->counters[d] - 1) * stride;
  }
  s->item.first = s->base + offset;
  s->item.end = s->item.first + s->item.length;
}

// Makes item i current at its first element: false when it has none (an ALL count of 0).
bool open_item(IfCallState* s, int32_t i) {
  const unsigned char* entry = entry_of(s, i);
  const int32_t length = static_cast<int32_t>(le32(entry));
  const uint32_t type = le32(entry + 4);
  TypedItemDescriptor& item = s->item;
  item = TypedItemDescriptor{};
  item.length = length;
  item.type = code_of(s, type);
  s->current = i;
  s->dims = 0;
  s->base = static_cast<unsigned char*>(s->call->items[i]);
  if ((type & (kTypeDimsMask | kTypeAttrRecord)) == 0) {
    item.digits = static_cast<int32_t>((type >> 16) & 0xFF);
    const int32_t code = static_cast<int32_t>(type >> 24);
    item.scale = code > kScaleCodeWrap ? code - 256 : code;
  } else {
    const uint32_t offset = type >> 16;
    s->dims = static_cast<int32_t>((type & kTypeDimsMask) >> kTypeDimsShift);
    assert(s->dims <= kIfMaxDims);
    s->dim_list = s->descriptor + offset;
    const uint32_t attr = offset + kDimBytes * static_cast<uint32_t>(s->dims);
    assert(attr + ((type & kTypeAttrRecord) ? kAttrHead : 0) <= desc_size(s));
    if (type & kTypeAttrRecord) {
      const unsigned char* record = s->descriptor + attr;
      item.attribute_word = le16(record);
      item.digits = record[2];
      item.scale = record[3] > kScaleCodeWrap ? record[3] - 256 : record[3];
      item.attribute_data = record + kAttrHead;
    } else {
      item.digits = digits_of_length(static_cast<uint8_t>(item.type), length);
      item.scale = kScaleInteger;
    }
    for (int32_t d = 0; d < s->dims; ++d) {
      if (le32(s->dim_list + kDimBytes * d) == 0) return false;
      s->counters[d] = 1;
    }
  }
  place_element(s);
  return true;
}

// Steps the current item's odometer, the first dimension fastest: false when every dimension
// wrapped (the item is finished).
bool step_element(IfCallState* s) {
  for (int32_t d = 0; d < s->dims; ++d) {
    if (s->counters[d] < le32(s->dim_list + kDimBytes * d)) {
      ++s->counters[d];
      place_element(s);
      return true;
    }
    s->counters[d] = 1;
  }
  return false;
}

// Opens item i or the first after it that has an element.
uint32_t open_from(IfCallState* s, int32_t i) {
  for (; i >= 1 && i <= s->argc; ++i) {
    if (open_item(s, i)) return 0;
  }
  s->current = s->argc + 1;
  return kArgUnusable;
}

// --- Numeric fetch ---------------------------------------------------------------------------

bool all_bytes(const TypedItemDescriptor& item, unsigned char byte) {
  return std::all_of(item.first, item.first + item.length,
                     [byte](unsigned char c) { return c == byte; });
}

// Run-time error 163 when the check is on and the item fails its IS NUMERIC test.
void numeric_check(const IfCallState* s) {
  if (!s->numeric_check || !(hdr_state(s->header) & kStateNumericCheck)) return;
  const TypedItemDescriptor& item = s->item;
  const auto code = static_cast<uint8_t>(item.type);
  if (code > kTypeEbcdicLast) return;  // floating and accumulator items have no test
  if (s->compile_flags & kCompileSpacesNotTested) {
    const unsigned char space = (s->compile_flags & kCompileEbcdic) ? kSpaceEbcdic : kSpaceAscii;
    if (code == kTypePackedF && all_bytes(item, space)) return;
    if ((code == kTypeDisplayUnsigned || code == 0x32) &&
        (all_bytes(item, space) || all_bytes(item, 0))) {
      return;
    }
  }
  if (xe_num_test(&item, s->header, 0) != 0) zKt_execerr(kError163);
}

uint32_t num_fetch(IfCallState* s, uint32_t index, DecimalAccumulator* acc) {
  if (if_arg_fetch(s, index) != 0) return kArgUnusable;
  const uint32_t static_class = if_item_class(&s->item);
  if (static_class & kArgNotNumeric) return static_class;
  numeric_check(s);
  const bool floating = (s->form & kFormFloatMask) == kFormFloat && !(index & kFetchKeepDecimal);
  if (acc == s->acc_b) {
    xe_num_load_b(&s->item, s->frame, floating ? 1 : 0);
  } else {
    xe_num_load_a(&s->item, s->frame, floating ? 1 : 0);
    if ((index & kFetchReround) && !floating && !crtn_acc_is_float(acc) &&
        (acc->form & kFormKindMask) != (s->form_kept & kFormKindMask)) {
      acc->form = static_cast<uint8_t>((acc->form & kFormNegative) | s->form_kept);
    }
  }
  const uint32_t value = crtn_acc_classify(acc);
  return (static_class & ~(kClassMagnitudeMask | kClassFraction | kClassValue)) | value;
}

// The class of a 64-bit integer value.
uint32_t int64_class(int64_t v) {
  const uint64_t m = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  uint32_t word = kClassValue | (v < 0 ? kClassNegative : 0);
  if (m >= 1000000000000000000ull) {
    word |= kClassDigits38;
  } else if (m >= 1000000000ull) {
    word |= kClassDigits18;
  } else if (m >= 1) {
    word |= kClassDigits9;
  }
  if (m & 1) word |= m == 1 ? kClassOne : kClassOdd;
  return word;
}

}  // namespace

uint32_t if_item_class(const TypedItemDescriptor* item) {
  const auto c = static_cast<uint8_t>(item->type);
  if (c == kTypeAccumulator) return kArgAccumulator;
  if (c == kTypeComp1 || c == kTypeComp2) {
    return kClassFloating | kArgSigned | kClassFraction | kClassDigitsMore;
  }
  if (is_ext_float(c)) {
    return kArgDisplay | kClassFloating | kArgSigned | kClassFraction | kClassDigitsMore;
  }
  uint32_t word;
  int32_t digits = item->digits;
  if (is_binary(c)) {
    word = kArgBinary | (binary_big_endian(c) ? kArgBigEndian : 0) |
           (binary_signed(c) ? kArgSigned : 0);
    if (digits == 0) digits = binary_digits(item->length);
  } else if (is_packed(c)) {
    word = kArgDisplay | (c == kTypePackedCD ? kArgSigned : 0);
  } else if (is_display(c)) {
    word = kArgDisplay | (display_signed(c) ? kArgSigned : 0);
  } else if (is_alphanumeric(c)) {
    return kArgAlphanumeric;
  } else if (if_is_national(c) || c >= 0x90) {
    return kArgCharacter;
  } else {
    return kArgUnusable;
  }
  const int32_t places = kScaleInteger - item->scale;
  if (places > 0) word |= kClassFraction;
  return word | crtn_class_magnitude(digits - places);
}

uint32_t if_call_begin(IfCallState* s, IntrinsicCallRecord* call, uint32_t mode) {
  s->call = call;
  s->descriptor = reinterpret_cast<const unsigned char*>(call->descriptor);
  s->frame = call->frame;
  s->header = s->frame->header;
  s->acc_b = work_acc_b(s->frame);
  s->argc = le16(s->descriptor) - 1;
  s->expanded = s->argc;
  s->current = 0;
  s->dims = 0;
  s->compile_flags = s->header->compile_flags;
  s->numeric_check = false;
  const uint32_t flags = desc_flags(s);
  s->typed_codes = (flags & kDescTypedCodes) != 0;
  if (flags & kDescHasAll) {
    for (int32_t i = 1; i <= s->argc; ++i) {
      const uint32_t type = le32(entry_of(s, i) + 4);
      const int32_t dims = static_cast<int32_t>((type & kTypeDimsMask) >> kTypeDimsShift);
      if (dims == 0) continue;
      const unsigned char* list = s->descriptor + (type >> 16);
      int64_t product = 1;
      for (int32_t d = 0; d < dims; ++d) product *= le32(list + kDimBytes * d);
      s->expanded += static_cast<int32_t>(product - 1);
    }
  }
  uint32_t classes = 0;
  const int32_t first = static_cast<int32_t>(mode & kBeginClassifyMask);
  if (first != 0) {
    for (int32_t i = first; i <= s->argc; ++i) {
      if (open_item(s, i)) classes |= if_item_class(&s->item);
    }
    s->current = 0;
    s->dims = 0;
  }
  uint8_t form = static_cast<uint8_t>((flags >> kDescFormShift) & kDescFormMask);
  if ((mode & kBeginFloating) || (form == 0 && (classes & kClassFloating))) {
    form = kFormFloat;
  } else if (form == 0) {
    form = kFormNormal;
  }
  s->form = form;
  s->form_kept = (form & kFormKindMask) != 0 ? static_cast<uint8_t>(form & ~kFormRoundStored) : form;
  return classes;
}

uint32_t if_arg_fetch(IfCallState* s, uint32_t index) {
  if (index & kFetchNext) {
    if (s->current >= 1 && s->current <= s->argc && step_element(s)) return 0;
    return open_from(s, s->current + 1);
  }
  const auto i = static_cast<int32_t>(index & kFetchIndexMask);
  if (i < 1 || i > s->argc) return kArgUnusable;
  return open_from(s, i);
}

uint32_t if_num_fetch_b(IfCallState* s, uint32_t index) { return num_fetch(s, index, s->acc_b); }
uint32_t if_num_fetch_a(IfCallState* s, uint32_t index) {
  return num_fetch(s, index, work_acc_a(s->frame));
}

uint32_t if_int64_fetch(IfCallState* s, uint32_t index, unsigned char* out) {
  if (if_arg_fetch(s, index) != 0) return kArgUnusable;
  const TypedItemDescriptor& item = s->item;
  const uint32_t static_class = if_item_class(&item);
  if (static_class & kArgNotNumeric) return static_class;
  const auto c = static_cast<uint8_t>(item.type);
  const int32_t digits = item.digits != 0 ? item.digits : binary_digits(item.length);
  if (is_binary(c) && item.scale == kScaleInteger && digits <= kInt64Digits && item.length <= 8) {
    uint64_t v = 0;
    for (int32_t k = 0; k < item.length; ++k) {
      const unsigned char byte = binary_big_endian(c) ? item.first[k] : item.first[item.length - 1 - k];
      v = v << 8 | byte;
    }
    if (binary_signed(c) && item.length < 8 && ((v >> (8 * item.length - 1)) & 1)) {
      v |= ~uint64_t{0} << (8 * item.length);
    }
    std::memcpy(out, &v, sizeof v);
    return int64_class(static_cast<int64_t>(v));
  }
  numeric_check(s);
  DecimalAccumulator* a = work_acc_a(s->frame);
  xe_num_load_a(&item, s->frame, 0);
  // A floating item loads as a double: the store below takes decimal digits. A NaN is no number
  // and is refused, as the other fetches refuse it. An infinity has no digits to store: it is
  // classified from the double (more than 38 digits, its sign, the infinite bit in the status
  // bits), so that a function answers it as it answers a magnitude too large or a negative value,
  // and the integer stored is the 64-bit one nearest it.
  if (crtn_acc_is_float(a)) {
    const uint32_t floating = crtn_acc_classify(a);
    if (floating & kClassNaN) return floating;
    if (floating & kClassInfinite) {
      const int64_t nearest = (floating & kClassNegative) ? INT64_MIN : INT64_MAX;
      std::memcpy(out, &nearest, sizeof nearest);
      return floating;
    }
    crtn_double_to_decimal(a, a, 0);
  }
  const uint32_t value = crtn_acc_classify(a);
  crtn_acc_store_binary(out, 8, kAccDigits, kScaleInteger, s->frame,
                        kBinaryLittleEndian | kBinarySigned);
  return value;
}

void if_int64_load(IfCallState* s, const unsigned char* in) {
  crtn_acc_load_binary(in, 8, kScaleInteger, work_acc_a(s->frame),
                       kBinaryLittleEndian | kBinarySigned);
}

void if_truncate(IfCallState* s, bool floor) {
  DecimalAccumulator* a = work_acc_a(s->frame);
  if (a->status != 0) return;
  if (crtn_acc_is_float(a)) {
    unsigned char* slot = reinterpret_cast<unsigned char*>(a) + (kWorkAccADouble - kWorkAccA);
    double x;
    std::memcpy(&x, slot, sizeof x);
    x = floor ? std::floor(x) : std::trunc(x);
    if (x == 0) x = 0.0;  // no negative zero out of -0.5
    std::memcpy(slot, &x, sizeof x);
    return;
  }
  if (crtn_acc_is_fixed(a)) crtn_acc_normalise(a);
  if (a->exponent == kExpZero) return;
  const int e = int{a->exponent} - kExpBias;  // integer digits
  if (e >= kAccDigits) return;
  const int below = kAccDigits - std::max(e, 0);  // digits right of the point
  if (crtn_acc_digit_extent(a, kAccDigits) <= std::max(e, 0)) return;  // no fraction
  const bool step = floor && (a->form & kFormNegative);
  if (e <= 0) {
    std::memset(a->digits, 0, kAccDigitBytes);
    if (!step) {
      a->exponent = kExpZero;
      a->form = static_cast<uint8_t>(a->form & ~kFormNegative);
      return;
    }
    a->digits[kAccDigitBytes - 1] = 0x10;  // -1: 0.1 x 10^1
    a->exponent = kExpBias + 1;
    return;
  }
  crtn_digits_clear_low(a, below);
  if (!step) return;
  // Magnitude + 1 at the units digit, carrying upward.
  for (int pos = below; pos < kAccDigits; ++pos) {
    unsigned char& byte = a->digits[pos / 2];
    const int shift = pos % 2 ? 4 : 0;
    const int digit = (byte >> shift) & 0x0F;
    if (digit < 9) {
      byte = static_cast<unsigned char>((byte & ~(0x0F << shift)) | ((digit + 1) << shift));
      return;
    }
    byte = static_cast<unsigned char>(byte & ~(0x0F << shift));
  }
  // Every integer digit was 9: the value is 1 followed by zeros, one digit longer.
  a->digits[kAccDigitBytes - 1] = 0x10;
  a->exponent = static_cast<uint16_t>(a->exponent + 1);
}

void if_fill(IfCallState* s, unsigned char* p, int32_t length, bool dbcs) {
  if (length <= 0) return;
  if (!dbcs) {
    std::memset(p, (s->compile_flags & kCompileEbcdic) ? kSpaceEbcdic : kSpaceAscii,
                static_cast<size_t>(length));
    return;
  }
  const unsigned char* space = crtn_dbcs_table(s->frame) + kDbcsSpaceEntry;
  for (int32_t i = 0; i < length; ++i) p[i] = space[i % 2];
}

int32_t if_alnum_compare(IfCallState* s, const unsigned char* first, int32_t first_length,
                         const unsigned char* second, int32_t second_length) {
  const bool ebcdic = s->compile_flags & kCompileEbcdic;
  if ((s->compile_flags & kCompileLocaleCollation) && !ebcdic) {
    return crtn_locale_compare(first, second, first_length, second_length);
  }
  if (s->header->collating != nullptr) {
    return crtn_collate_padded(first, second, first_length, second_length, s->frame, ebcdic);
  }
  return crtn_compare_padded(first, second, first_length, second_length, ebcdic);
}

uint32_t if_call_end(IfCallState* s, uint32_t code) {
  const auto status = static_cast<uint8_t>(code >> kCallStatusShift);
  work_acc_a(s->frame)->status = status;
  return status | ((code & ~0x00FC0000u) ? kCallFailed : 0);
}
