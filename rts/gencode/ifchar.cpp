// The character and national intrinsic functions (ifchar.h).
//
// The result item is read from the descriptor's entry 0 and the record's first item word: the
// framework's fetch serves only arguments. National text is UTF-16 in the program's byte order
// (big-endian with compile flag 0x1000); the conversion services take it with their swap flag.
#include "rts/gencode/ifchar.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "cobchar.h"
#include "cobtyped.h"
#include "rts/core/mmkey.h"
#include "rts/core/rterror.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtnbytes.h"
#include "rts/gencode/crtnclassify.h"
#include "rts/gencode/crtnfloat.h"
#include "rts/gencode/ifcall.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/xecodeset.h"

RT_MODULE_VERSION("ifchar");

namespace {

constexpr uint32_t kDomain = uint32_t{0x02} << kCallStatusShift;
constexpr int32_t kCcsidUtf8 = 1208;
// Any CCSID other than UTF-8's selects the host (EBCDIC) code set, which the conversions reach
// through ISO-8859-1.
constexpr int32_t kCcsidHost = 37;
constexpr uint16_t kNationalSpace = 0x0020;
constexpr int kCollatingEntries = 256;
constexpr unsigned char kPairListEnd = 255;
constexpr size_t kCaseChunk = 256;  // bytes of national text cased at a time

struct ResultItem {
  unsigned char* p;
  int32_t length;
};

ResultItem result_of(const IfCallState& s) {
  uint32_t length;
  std::memcpy(&length, s.descriptor + 8, sizeof length);
  return {static_cast<unsigned char*>(s.call->items[0]),
          std::max(static_cast<int32_t>(length), int32_t{0})};
}

bool ebcdic(const IfCallState& s) { return s.compile_flags & kCompileEbcdic; }
int swap_flag(const IfCallState& s) { return (s.compile_flags & kCompileNationalBigEndian) ? 1 : 0; }

// The first 16-bit unit at p in the program's byte order.
uint16_t national_unit(const IfCallState& s, const unsigned char* p) {
  return swap_flag(s) ? static_cast<uint16_t>(p[0] << 8 | p[1])
                      : static_cast<uint16_t>(p[1] << 8 | p[0]);
}

// length bytes at p filled with the national space in the program's byte order; a last odd byte
// takes the unit's first byte.
void fill_national(const IfCallState& s, unsigned char* p, int32_t length) {
  if (length <= 0) return;
  const unsigned char unit[2] = {
      static_cast<unsigned char>(swap_flag(s) ? kNationalSpace >> 8 : kNationalSpace & 0xFF),
      static_cast<unsigned char>(swap_flag(s) ? kNationalSpace & 0xFF : kNationalSpace >> 8)};
  crtn_fill_pattern(p, static_cast<size_t>(length), unit, 2);
}

// Cases national text through an aligned copy: items need not lie on 16-bit boundaries.
void national_case(const IfCallState& s, unsigned char* p, int32_t length, bool upper) {
  alignas(uint16_t) unsigned char chunk[kCaseChunk];
  for (int32_t done = 0; done + 1 < length;) {
    const int32_t n = std::min<int32_t>(kCaseChunk, (length - done) & ~int32_t{1});
    std::memcpy(chunk, p + done, static_cast<size_t>(n));
    rt_ucode_national_case(reinterpret_cast<uint16_t*>(chunk), n, upper ? 1 : 0, swap_flag(s));
    std::memcpy(p + done, chunk, static_cast<size_t>(n));
    done += n;
  }
}

// The EBCDIC letters of one case flipped to the other: UPPER-CASE works on 0x80-0xBF (the lower
// case letters), LOWER-CASE on 0xC0-0xFF.
void ebcdic_case(unsigned char* p, int32_t length, bool upper) {
  const unsigned char low = upper ? 0x80 : 0xC0;
  for (int32_t i = 0; i < length; ++i) {
    if (p[i] >= low && p[i] - low < 0x40) p[i] ^= if_ebcdic_case_table[p[i] & 0x3F];
  }
}

// The CCSID a DISPLAY-OF or NATIONAL-OF argument gives, or the host's when it does not fit.
int32_t ccsid_of(const unsigned char* raw) {
  int64_t v;
  std::memcpy(&v, raw, sizeof v);
  return v >= INT32_MIN && v <= INT32_MAX ? static_cast<int32_t>(v) : kCcsidHost;
}

// The text a conversion takes (argument 1) and the CCSID of its other side: the host's in an
// EBCDIC program, unless argument 2 names one; none in other programs (the locale's code set).
struct Conversion {
  const unsigned char* text;
  int32_t length;
  bool has_ccsid;
  int32_t ccsid = kCcsidHost;
  explicit Conversion(const IfCallState& s)
      : text(s.item.first), length(s.item.length), has_ccsid(s.compile_flags & kCompileEbcdic) {}
  // Argument 2, current: the CCSID fetched as an integer, or its class when it is not numeric.
  uint32_t take_ccsid(IfCallState& s) {
    unsigned char raw[8];
    const uint32_t word = if_int64_fetch(&s, 2, raw);
    if (word & kArgNotNumeric) return word;
    ccsid = ccsid_of(raw);
    has_ccsid = true;
    return 0;
  }
  // Whether the conversion goes to or from the host code set (through ISO-8859-1).
  bool host() const { return has_ccsid && ccsid != kCcsidUtf8; }
};

// An EBCDIC program's character as the ISO-8859-1 character the host conversion stands it for.
char latin1_of(unsigned char host) {
  void* copy = xe_codeset_copy0(&host, 1);
  const char c = *static_cast<char*>(copy);
  mm_free(copy, nullptr, 0);
  return c;
}

// The bytes at the end of p (length bytes) equal to byte.
int32_t trailing(const unsigned char* p, int32_t length, unsigned char byte) {
  int32_t n = 0;
  while (n < length && p[length - 1 - n] == byte) ++n;
  return n;
}

// Begins the call with argument 1 current; false, with the call's answer, when there is none.
bool begin(IfCallState& s, IntrinsicCallRecord* call, uint32_t* answer) {
  if_call_begin(&s, call, 0);
  const uint32_t refused = if_arg_fetch(&s, 1);
  if (refused != 0) *answer = if_call_end(&s, refused);
  return refused == 0;
}

// Ends a call whose result has a varying length: the length written when the call succeeded.
uint32_t end_with_length(IfCallState& s, int32_t length) {
  const uint32_t word = if_call_end(&s, 0);
  return word != 0 ? word : static_cast<uint32_t>(length);
}

}  // namespace

uint32_t if_reverse(IntrinsicCallRecord* call, bool dbcs) {
  IfCallState s;
  uint32_t refused;
  if (!begin(s, call, &refused)) return refused;
  const ResultItem r = result_of(s);
  // Whole units of x only: a last odd byte of a double-byte text is not a character.
  const int32_t unit = dbcs ? 2 : 1;
  const unsigned char* from = s.item.first + s.item.length / unit * unit;
  int32_t out = 0;
  while (from > s.item.first && out < r.length) {
    from -= unit;
    for (int32_t k = 0; k < unit && out < r.length; ++k) r.p[out++] = from[k];
  }
  if_fill(&s, r.p + out, r.length - out, dbcs);
  return if_call_end(&s, 0);
}

uint32_t if_change_case(IntrinsicCallRecord* call, bool upper) {
  IfCallState s;
  uint32_t refused;
  if (!begin(s, call, &refused)) return refused;
  const ResultItem r = result_of(s);
  const int32_t n = std::min(s.item.length, r.length);
  crtn_copy_up(r.p, s.item.first, static_cast<size_t>(n));
  const auto code = static_cast<uint8_t>(s.item.type);
  if (code == 0xE8 || code == 0xEA) {
    // National text is padded with national spaces: single-byte spaces would pair into U+2020.
    fill_national(s, r.p + n, r.length - n);
    national_case(s, r.p, r.length, upper);
  } else if (ebcdic(s)) {
    if_fill(&s, r.p + n, r.length - n, false);
    ebcdic_case(r.p, r.length, upper);
  } else {
    if_fill(&s, r.p + n, r.length - n, false);
    char* text = reinterpret_cast<char*>(r.p);
    upper ? CBL_TOUPPER(text, r.length) : CBL_TOLOWER(text, r.length);
  }
  return if_call_end(&s, 0);
}

uint32_t if_char(IntrinsicCallRecord* call, bool pairs) {
  IfCallState s;
  uint32_t refused;
  if (!begin(s, call, &refused)) return refused;
  const uint32_t static_class = if_item_class(&s.item);
  if (static_class & kArgNotNumeric) return if_call_end(&s, static_class);
  unsigned char raw[8];
  const uint32_t value_class = if_int64_fetch(&s, 1, raw);
  // A NaN is no number: refused as every numeric function refuses it.
  if (value_class & kArgNotNumeric) return if_call_end(&s, value_class);
  int64_t n;
  std::memcpy(&n, raw, sizeof n);
  // An integer of 1 to 256: positive, no fraction, of the 1-9 digit class, no status (an
  // infinity has the status bit and the widest magnitude).
  constexpr uint32_t kTested = kClassNegative | kClassFraction | kClassMagnitudeMask |
                               0xFFu << kClassStatusShift;
  int found = -1;
  if ((value_class & kTested) == kClassDigits9 && n >= 1 && n <= kCollatingEntries) {
    const auto weight = static_cast<unsigned>(n - 1);
    const auto* table = static_cast<const unsigned char*>(s.header->collating);
    if (table == nullptr) {
      found = static_cast<int>(weight);
    } else {
      // The pair list is the compiler's static data, ended by its weight 255.
      for (const unsigned char* p = table + kCollatingEntries; pairs && p[0] != kPairListEnd;
           p += 2) {
        if (p[0] == weight) {
          found = p[1];
          break;
        }
      }
      for (int c = 0; found < 0 && c < kCollatingEntries; ++c) {
        if (table[c] == weight) found = c;
      }
    }
  }
  const ResultItem r = result_of(s);
  if (found < 0) {
    if_fill(&s, r.p, std::min(r.length, int32_t{1}), false);
    return if_call_end(&s, kDomain);
  }
  if (r.length > 0) r.p[0] = static_cast<unsigned char>(found);
  return if_call_end(&s, 0);
}

uint32_t if_ord(IntrinsicCallRecord* call) {
  IfCallState s;
  uint32_t refused;
  if (!begin(s, call, &refused)) return refused;
  const unsigned char* first = s.item.first;
  int64_t position = 0;
  if (if_item_class(&s.item) == kArgAlphanumeric) {
    if (s.item.length >= 1) {
      const auto* table = static_cast<const unsigned char*>(s.header->collating);
      position = (table ? table[first[0]] : first[0]) + 1;
    }
  } else if (s.item.length >= 2) {
    position = national_unit(s, first) + 1;
  }
  unsigned char raw[8];
  std::memcpy(raw, &position, sizeof raw);
  if_int64_load(&s, raw);
  DecimalAccumulator* a = work_acc_a(s.frame);
  if ((s.form & kFormFloatMask) == kFormFloat) crtn_acc_to_double(a, a);
  return if_call_end(&s, position == 0 ? kDomain : 0);
}

uint32_t if_display_of(IntrinsicCallRecord* call) {
  IfCallState s;
  uint32_t refused;
  if (!begin(s, call, &refused)) return refused;
  Conversion from(s);
  const auto* text = reinterpret_cast<const uint16_t*>(from.text);
  bool given = false;
  unsigned char replacement = ebcdic(s) ? kSpaceEbcdic : kSpaceAscii;
  if (if_arg_fetch(&s, 2) == 0 && s.item.length > 0) {
    const uint32_t second = if_item_class(&s.item);
    if (second == kArgAlphanumeric) {
      replacement = s.item.first[0];
      given = true;
    } else if (const uint32_t unusable = from.take_ccsid(s)) {
      return if_call_end(&s, unusable);
    }
  }
  // The host conversion makes ISO-8859-1 first, so a replacement goes in as that character and
  // comes out as the host's; the fill goes in as it stands, the space of the result's code set.
  const bool host = from.host();
  const char fill = static_cast<char>(host ? kSpaceEbcdic : kSpaceAscii);
  char default_char = static_cast<char>(replacement);
  if (host) {
    default_char = !given ? static_cast<char>(kSpaceAscii)
                   : ebcdic(s) ? latin1_of(replacement)
                               : static_cast<char>(replacement);
  }
  const ResultItem r = result_of(s);
  char* target = reinterpret_cast<char*>(r.p);
  auto convert = [&](char with) {
    const int rc = from.has_ccsid
                       ? rt_ucode_to_display_ccsid(text, from.length, from.ccsid, target, r.length,
                                                   default_char, with, swap_flag(s))
                       : rt_ucode_to_display(text, from.length, target, r.length, default_char,
                                             with, swap_flag(s));
    if (rc != 0) zKt_execerr(rc);
  };
  // The conversion reports no length: the converted text ends where its fill begins. Filled with
  // 0x00 and then 0xFF, the fill is the shorter of the two trailing runs, as no text ends in both.
  convert('\0');
  int32_t filled = trailing(r.p, r.length, 0x00);
  if (filled > 0) {
    convert('\xFF');
    filled = std::min(filled, trailing(r.p, r.length, 0xFF));
  }
  const int32_t written = r.length - filled;
  std::memset(r.p + written, static_cast<unsigned char>(fill), static_cast<size_t>(filled));
  return end_with_length(s, written);
}

uint32_t if_national_of(IntrinsicCallRecord* call) {
  IfCallState s;
  uint32_t refused;
  if (!begin(s, call, &refused)) return refused;
  Conversion from(s);
  const auto* text = reinterpret_cast<const char*>(from.text);
  uint16_t fill = kNationalSpace;  // host order: the conversion swaps it with the text
  if (if_arg_fetch(&s, 2) == 0) {
    if (if_is_national(s.item.type)) {
      if (s.item.length >= 2) fill = national_unit(s, s.item.first);
    } else if (const uint32_t second = from.take_ccsid(s)) {
      return if_call_end(&s, second);
    }
  }
  const ResultItem r = result_of(s);
  auto* target = reinterpret_cast<uint16_t*>(r.p);
  int32_t length = r.length;
  const int rc = from.has_ccsid ? rt_ucode_to_national_ccsid(text, from.length, from.ccsid, target,
                                                             &length, fill, swap_flag(s))
                                : rt_ucode_to_national(text, from.length, target, &length, fill,
                                                       swap_flag(s));
  if (rc != 0) zKt_execerr(rc);
  return end_with_length(s, length);
}

uint32_t CBL_FN_REVERSE(IntrinsicCallRecord* call) { return if_reverse(call, false); }
uint32_t CBL_FN_REVERSE_DBCS(IntrinsicCallRecord* call) { return if_reverse(call, true); }
uint32_t CBL_FN_UPPER0CASE(IntrinsicCallRecord* call) { return if_change_case(call, true); }
uint32_t CBL_FN_LOWER0CASE(IntrinsicCallRecord* call) { return if_change_case(call, false); }
uint32_t CBL_FN_CHAR(IntrinsicCallRecord* call) { return if_char(call, false); }
uint32_t CBL_FN_CHAR2(IntrinsicCallRecord* call) { return if_char(call, true); }
uint32_t CBL_FN_CHAR0NATIONAL(IntrinsicCallRecord* call) { return if_char(call, true); }
uint32_t CBL_FN_ORD(IntrinsicCallRecord* call) { return if_ord(call); }
uint32_t CBL_FN_DISPLAY0OF(IntrinsicCallRecord* call) { return if_display_of(call); }
uint32_t CBL_FN_NATIONAL0OF(IntrinsicCallRecord* call) { return if_national_of(call); }
