// The statements of an input message: SEG (the segment table's input half, its EXIT values and
// the GRAPHIC option) and MFLD (one INPUT-FIELD-AREA entry, a literal in INPUT-LITERAL-LIST, or
// a device field reference with its default literal in INPUT-DEFAULT-LIST and, for the special
// field, the PFK table's slot-25 text). The device fields named here are bound later by DFLD.
//
// A segment or field that a table limit refuses is neither stored nor counted, and every list
// copy is checked before it is made, whatever severity the limit's message carries, so no table
// passes its capacity. So is a field whose numbers its entry cannot hold (an LTH below its
// attribute bytes, an end past the last message position, an attribute count whose double
// passes a byte): MFSS06 names the operand, and nothing is cut to fit.
#include <cstring>

#include "ims/formatgen/fmtgen.h"

using namespace mfs;

namespace {

constexpr uint32_t kValueBuffer = 256;
constexpr uint32_t kLiteralScan = 128;  // a literal ends at the last quote in positions 1-128
constexpr uint32_t kDefaultScan = 164;  // a default literal's work area and scan
constexpr unsigned char kNullFill = 0x1A;
constexpr int16_t kPnameDrop = 2;

void input_seg(FmtCtx& c) {
  FmtState& s = c.s;
  if (s.in_segments > kSegMax) {
    fmt_message(c, "L22", {ims_ref("100", 3)});
    return;
  }
  unsigned char* e = s.segments + kSegEntry * (s.in_segments - 1u);
  const uint32_t count = get_le16(s.statement + kStmtCount);
  for (uint32_t k = 1; k <= count && k <= kStmtMaxOperands; ++k) {
    const unsigned char* op = s.statement + stmt_operand(k);
    const unsigned char* v = op + kOperandValue;
    if (fmt_equal(op + kOperandKeyword, 8, "EXIT")) {
      e[kSegExit1] = static_cast<unsigned char>(fmt_zoned(v, 8));
      e[kSegExit2] = static_cast<unsigned char>(fmt_zoned(v + 9, 8));
    } else if (fmt_equal(op + kOperandKeyword, 8, "GRAPHIC") && fmt_equal(v, 8, "YES") &&
               s.in_segments == 1) {
      c.call.gen[kGenGraphic] = '0';
    }
  }
  put_le16(e + kSegInStart, s.msg_position);
  if (s.in_segments > 1) {
    unsigned char* before = e - kSegEntry;
    put_le16(before + kSegInLength, s.msg_position - get_le16(before + kSegInStart));
  }
  ++s.in_segments;
}

// A literal input field: its text in INPUT-LITERAL-LIST, kept to its LTH; the message offset
// moves on by LTH. Refused whole (MFSL21) when the entry would pass the list.
void input_literal(FmtCtx& c, const char* value, uint32_t quote, bool graphic, uint32_t lth) {
  FmtState& s = c.s;
  unsigned char text[kValueBuffer];
  const uint32_t n = fmt_literal_text(value, quote, graphic, kLiteralScan, text);
  if (!fmt_field_fits(c, lth)) return;
  if (s.in_lit_next + kInLitEntry + lth > kInLitMax) {
    fmt_message(c, "L21", {ims_ref("04000", 5)});
    return;
  }
  unsigned char* at = s.in_lit + s.in_lit_next - 1;
  put_le16(at, s.msg_position);
  put_le16(at + 2, lth);
  std::memcpy(at + kInLitEntry, text, n < lth ? n : lth);
  s.in_lit_next = static_cast<uint16_t>(s.in_lit_next + kInLitEntry + lth);
  s.msg_position = static_cast<uint16_t>(s.msg_position + lth);
}

// The default literal of (name,'text'): the text over a work area of fill characters, copied
// for LTH less the attribute bytes (the text alone without LTH, which LTH then takes). Refused
// (MFSL20) when the entry would pass the list; nothing is copied when LTH is below the
// attribute-byte count. False when the field is refused: the LTH the text makes does not fit
// the message.
bool default_literal(FmtCtx& c, unsigned char* entry, const char* value, uint32_t quote,
                     bool graphic, bool special, unsigned char fill, uint32_t a, uint32_t* lth) {
  FmtState& s = c.s;
  unsigned char work[kDefaultScan];
  std::memset(work, fill, sizeof work);
  const uint32_t n = fmt_literal_text(value, quote, graphic, kDefaultScan, work);
  if (special) std::memcpy(s.pfk_default, work, kPfkMaxWidth);
  uint32_t copied;
  if (*lth == 0) {
    if (!fmt_field_fits(c, n + a)) return false;
    copied = n;
    *lth = n + a;
  } else {
    copied = *lth > a ? *lth - a : 0;
  }
  const uint32_t p = s.in_def_next;
  if (p + kPoolEntry + copied > kInDefMax) {
    fmt_message(c, "L20", {ims_ref("06000", 5)});
    return true;
  }
  put_le16(entry + kA2Default, p);
  unsigned char* at = s.in_def + p - 1;
  put_le16(at + kPoolPosition, s.msg_position + a);
  put_le16(at + kPoolTextLength, copied);
  at[kPoolByte5] = static_cast<unsigned char>(a);
  for (uint32_t i = 0; i < copied; ++i) at[kPoolText + i] = i < kDefaultScan ? work[i] : fill;
  s.in_def_next = static_cast<uint16_t>(p + kPoolEntry + copied);
  return true;
}

void input_mfld(FmtCtx& c) {
  FmtState& s = c.s;
  const uint32_t count = get_le16(s.area2) + 1u;
  if (count > kA2MaxEntries) {
    fmt_message(c, "L23", {ims_ref("01000", 5)});
    return;
  }
  put_le16(s.area2, count);
  unsigned char* entry = s.area2 + a2_entry(count);
  std::memset(entry, 0, kA2Entry);
  uint32_t lth = 0;
  unsigned char fill = ' ';
  uint32_t attr_operand = 0;
  char value[kValueBuffer];
  std::memset(value, ' ', sizeof value);
  const uint32_t operands = get_le16(s.statement + kStmtCount);
  for (uint32_t k = 1; k <= operands && k <= kStmtMaxOperands; ++k) {
    const uint32_t at = stmt_operand(k);
    const unsigned char* keyword = s.statement + at + kOperandKeyword;
    const unsigned char* v = s.statement + at + kOperandValue;
    if (k == 1 && fmt_blank(keyword, 8)) {
      std::memcpy(value, v, kValueBuffer);
    } else if (fmt_equal(keyword, 8, "ATTR")) {
      attr_operand = at;
    } else if (fmt_equal(keyword, 8, "LTH")) {
      lth = fmt_zoned(v, 8);
    } else if (fmt_equal(keyword, 8, "JUST")) {
      entry[kA2Just] = v[0];
    } else if (fmt_equal(keyword, 8, "FILL")) {
      fill = std::memcmp(v, "NULL", 4) == 0 ? kNullFill : v[0];
    } else if (fmt_equal(keyword, 8, "EXIT")) {
      entry[kA2Exit1] = static_cast<unsigned char>(fmt_zoned(v, 8) + 1);
      entry[kA2Exit2] = static_cast<unsigned char>(fmt_zoned(v + 9, 8));
    }
  }
  // The attribute bytes: 2 for YES, 2 per extended attribute.
  uint32_t a = 0;
  if (attr_operand) {
    if (!fmt_operand_list(c, attr_operand)) return;
    entry[kA2Attr] = fmt_equal(s.sublist + sub_element(1), kSubElementSize, "YES") ? '1' : '0';
    if (get_le16(s.sublist + kSubCount) >= 2) {
      char digits[8];
      std::memcpy(digits, s.sublist + sub_element(2), 8);
      const uint32_t n = fmt_number(c, digits);
      if (n > 0xFF / 2) {
        // 2 n is kept in one byte.
        put_le16(s.area2, count - 1);
        fmt_value_refused(c, "ATTR", n);
        return;
      }
      entry[kA2ExtAttr] = static_cast<unsigned char>(2 * n);
      a = 2 * n;
    }
    if (entry[kA2Attr] == '1') a += 2;
  }
  // The data's length is LTH less the attribute bytes: an LTH below them has no length word.
  if (lth != 0 && (lth < a || !fmt_field_fits(c, lth))) {
    put_le16(s.area2, count - 1);
    if (lth < a) fmt_value_refused(c, "LTH", lth);
    return;
  }
  // The source: none, a literal, or a device field (with a default literal).
  uint32_t quote = 0;
  bool graphic = false;
  if (fmt_literal_at(value, 0, &quote, &graphic)) {
    put_le16(s.area2, count - 1);
    input_literal(c, value, quote, graphic, lth);
    return;
  }
  if (value[0] != ' ') {
    const bool list = value[0] == '(';
    uint32_t i = list ? 1 : 0;
    std::memset(entry + kA2Name, ' ', 8);
    for (uint32_t n = 0; i < kValueBuffer && (!list || (value[i] != ',' && value[i] != ')'));
         ++i) {
      if (n < 8) entry[kA2Name + n++] = static_cast<unsigned char>(value[i]);
      if (!list && n == 8) break;
    }
    const bool special = std::memcmp(entry + kA2Name, s.special_field, 8) == 0;
    if (special) std::memset(s.pfk_default, fill, sizeof s.pfk_default);
    if (list && i < kValueBuffer && value[i] == ',' &&
        fmt_literal_at(value, i + 1, &quote, &graphic)) {
      const bool kept = default_literal(c, entry, value, quote, graphic, special, fill, a, &lth);
      if (s.aborted) return;
      if (!kept) {
        put_le16(s.area2, count - 1);
        return;
      }
    }
  }
  // A null fill is asked about unless the field is the one named at +2 as it stands.
  const unsigned char* gen = c.call.gen;
  if (gen[kGenNoRefChecks] == 'Y' && fill == kNullFill &&
      std::memcmp(entry + kA2Name, gen + kGenSpecialField, 8) != 0) {
    unsigned char request[kPnameSize] = {};
    std::memcpy(request + kPnameFunction, "GET ", 4);
    std::memcpy(request + kPnameName, entry + kA2Name, 8);
    ims_call(*c.ops.ims, *c.ops.names, kFmtSitePname, {ims_ref(request, kPnameSize)});
    if (get16(request + kPnameStatus) == kPnameDrop) {
      put_le16(s.area2, count - 1);
      return;
    }
    fill = ' ';
    if (get_le16(gen + kGenInputWord) == 1) {
      char name[8];
      std::memcpy(name, entry + kA2Name, 8);
      if (!fmt_message(c, "W13", {ims_ref(name, 8)})) return;
    }
  }
  // The data follows the attribute bytes.
  if (lth == 0) {
    lth = 1;
    if (lth < a || !fmt_field_fits(c, lth)) {
      put_le16(s.area2, count - 1);
      if (lth < a) fmt_value_refused(c, "LTH", lth);
      return;
    }
  }
  put_le16(entry + kA2Offset, s.msg_position + a);
  put_le16(entry + kA2Length, lth - a);
  s.msg_position = static_cast<uint16_t>(s.msg_position + lth);
  if (fill == kNullFill) s.area3[kA3NullFill] = 'C';
  entry[kA2Fill] = fill;
}

}  // namespace

uint32_t fmt_literal_text(const char* value, uint32_t quote, bool graphic, uint32_t scan,
                      unsigned char* out) {
  const uint32_t from = quote + 1 + (graphic ? 1 : 0);
  uint32_t end = from;
  for (uint32_t i = scan; i-- > from;) {
    if (value[i] == '\'') {
      end = i;
      break;
    }
  }
  if (graphic && end > from) --end;
  uint32_t n = 0;
  for (uint32_t i = from; i < end; ++i) {
    out[n++] = static_cast<unsigned char>(value[i]);
    if (value[i] == '\'' && i + 1 < end && value[i + 1] == '\'') ++i;
  }
  return n;
}

bool fmt_literal_at(const char* value, uint32_t i, uint32_t* quote, bool* graphic) {
  if (i < kValueBuffer && value[i] == '\'') {
    *quote = i;
    *graphic = false;
    return true;
  }
  if (i + 1 < kValueBuffer && value[i] == 'G' && value[i + 1] == '\'') {
    *quote = i + 1;
    *graphic = true;
    return true;
  }
  return false;
}

void fmt_input_statement(FmtCtx& c) {
  const unsigned char* op = c.s.statement + kStmtOperation;
  if (fmt_equal(op, 8, "SEG")) {
    input_seg(c);
  } else if (fmt_equal(op, 8, "MFLD")) {
    input_mfld(c);
  }
}
