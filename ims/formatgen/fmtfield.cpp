// The statements of an output message: SEG (the segment table's output half) and MFLD (one
// OUTPUT-FIELD-AREA entry, with its literal or system literal in OUTPUT-LITERAL-POOL). A segment
// or field that a table limit refuses is neither stored nor counted, whatever severity its
// message carries, so no table passes its capacity; so is a field whose LTH would end it past the
// last message position (MFSS06).
#include <cstring>

#include "ims/formatgen/fmtgen.h"

using namespace mfs;

namespace {

constexpr uint32_t kValueBuffer = 256;
constexpr uint32_t kLiteralScan = 160;  // a literal ends at the last quote in positions 1-160

struct SysLit {
  const char* name;
  char code;
};
constexpr SysLit kSysLits[] = {
    {"LTNAME", '1'},   {"TIME", '2'},     {"DATE1", '3'},    {"YYDDD", '3'},   {"DATE2", '4'},
    {"MMDDYY", '4'},   {"DATE3", '5'},    {"DDMMYY", '5'},   {"DATE4", '6'},   {"YYMMDD", '6'},
    {"SCA", '7'},      {"LTSEQ", '8'},    {"LPAGENO", '9'},  {"LTMSG", 'A'},   {"DATE1Y4", 'B'},
    {"YYYYDDD", 'B'},  {"DATEJUL", 'B'},  {"DATE2Y4", 'C'},  {"MMDDYYYY", 'C'}, {"DATEUSA", 'C'},
    {"DATE3Y4", 'D'},  {"DDMMYYYY", 'D'}, {"DATEEUR", 'D'},  {"DATE4Y4", 'E'}, {"YYYYMMDD", 'E'},
    {"DATEISO", 'E'},
};

char syslit_code(const char name[8]) {
  for (const SysLit& l : kSysLits) {
    if (fmt_equal(name, 8, l.name)) return l.code;
  }
  return 0;
}

// Room in OUTPUT-LITERAL-POOL for an item of size bytes at the next position; MFSL19 when its
// next position would pass the pool. False when refused (or the run aborted).
bool pool_room(FmtCtx& c, uint32_t size) {
  if (c.s.out_pool_next + size <= kOutPoolMax) return true;
  fmt_message(c, "L19", {ims_ref("07000", 5)});
  return false;
}

// A literal: the text after the opening quote (a graphic literal's also after its shift-out)
// up to the last quote in positions 1-160 (a graphic's before the shift-in in front of it), two
// quotes in a row standing for one.
void literal(FmtCtx& c, unsigned char* entry, const char* value, uint32_t start, bool graphic,
             bool has_lth) {
  FmtState& s = c.s;
  unsigned char text[kValueBuffer];
  const uint32_t n = fmt_literal_text(value, start, graphic, kLiteralScan, text);
  if (!pool_room(c, kPoolEntry + n)) return;
  const uint16_t p = s.out_pool_next;
  put_le16(entry + kA1Literal, p);
  if (!has_lth) put_le16(entry + kA1Position, n);
  unsigned char* item = s.out_pool + p - 1;
  std::memcpy(item + kPoolPosition, entry + kA1Position, 2);
  put_le16(item + kPoolTextLength, n);
  std::memcpy(item + kPoolText, text, n);
  s.out_pool_next = static_cast<uint16_t>(p + kPoolEntry + n);
}

// (name,second): the device field's name, then a literal or a system literal.
void parenthesised(FmtCtx& c, unsigned char* entry, const char* value, bool has_lth) {
  FmtState& s = c.s;
  uint32_t i = 1, n = 0;
  while (i < kValueBuffer && value[i] != ',' && value[i] != ')') {
    if (n < 8) entry[kA1Name + n++] = static_cast<unsigned char>(value[i]);
    ++i;
  }
  if (i >= kValueBuffer || value[i] != ',') return;
  ++i;
  uint32_t quote;
  bool graphic;
  if (fmt_literal_at(value, i, &quote, &graphic)) {
    literal(c, entry, value, quote, graphic, has_lth);
    return;
  }
  char name[8];
  std::memset(name, ' ', sizeof name);
  for (n = 0; n < 8 && i < kValueBuffer && value[i] != ')' && value[i] != ' '; ++n, ++i) {
    name[n] = value[i];
  }
  const char code = syslit_code(name);
  if (!code) return;
  entry[kA1SysLit] = static_cast<unsigned char>(code);
  const int32_t position = get_le16s(entry + kA1Position);
  if (code == '7') {
    put_le16(s.area3 + kA3Sca, static_cast<uint32_t>(position - s.syslit_total + 4));
    return;
  }
  s.syslit_total = static_cast<uint16_t>(s.syslit_total + get_le16(entry + kA1Length));
  if (!pool_room(c, kPoolEntry + 1)) return;
  const uint16_t p = s.out_pool_next;
  put_le16(entry + kA1Literal, p);
  unsigned char* item = s.out_pool + p - 1;
  put_le16(item + kPoolTextLength, 1);
  item[kPoolText] = static_cast<unsigned char>(code);
  s.out_pool_next = static_cast<uint16_t>(p + kPoolEntry + 1);
}

// The attribute byte of ATTR=value: X'42' (X'00' for NO), or with a count n of extended
// attributes the attribute bytes' count, X'80', and X'40' for the pair.
bool attribute(FmtCtx& c, uint32_t operand, unsigned char* entry) {
  FmtState& s = c.s;
  if (!fmt_operand_list(c, operand)) return false;
  const uint32_t count = get_le16(s.sublist + kSubCount);
  const bool no = fmt_equal(s.sublist + sub_element(1), 8, "NO");
  unsigned char attr = no ? 0x00 : 0x42;
  if (count >= 2) {
    char digits[8];
    std::memcpy(digits, s.sublist + sub_element(2), 8);
    const uint32_t n = fmt_number(c, digits);
    if (n > 0) {
      attr = static_cast<unsigned char>((no ? 2 * n : 2 * n + 2) & 0xFF);
      attr |= 0x80;
      if (!no) attr |= 0x40;
    }
  }
  entry[kA1Attr] = attr;
  return true;
}

void output_seg(FmtCtx& c) {
  FmtState& s = c.s;
  if (s.out_segments > kSegMax) {
    fmt_message(c, "L22", {ims_ref("100", 3)});
    return;
  }
  unsigned char* e = s.segments + kSegEntry * (s.out_segments - 1u);
  put_le16(e + kSegOutStart, s.msg_position);
  if (s.out_segments > 1) {
    unsigned char* before = e - kSegEntry;
    put_le16(before + kSegOutLength, s.msg_position - get_le16(before + kSegOutStart));
  }
  ++s.out_segments;
}

void output_mfld(FmtCtx& c) {
  FmtState& s = c.s;
  const uint32_t count = get_le16(s.area1) + 1u;
  if (count > kA1MaxEntries || s.field_index + 1u > kA1MaxEntries) {
    fmt_message(c, "L23", {ims_ref("01000", 5)});
    return;
  }
  put_le16(s.area1, count);
  ++s.field_index;
  unsigned char* entry = s.area1 + a1_entry(s.field_index);
  // A field keeps only what its operands give it.
  put_le16(entry + kA1Position, 0);
  put_le16(entry + kA1Length, 0);
  put_le16(entry + kA1Literal, 0);
  put_be16(entry + kA1Dfld, 0);
  entry[kA1SysLit] = 0;
  bool has_lth = false;
  char just = ' ';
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
      has_lth = true;
      const uint32_t n = fmt_zoned(v, 8);
      if (!fmt_field_fits(c, n)) {
        // Refused: neither stored nor counted.
        put_le16(s.area1, count - 1);
        --s.field_index;
        return;
      }
      put_le16(entry + kA1Length, n);
      put_le16(entry + kA1Position, s.msg_position);
      s.msg_position = static_cast<uint16_t>(s.msg_position + n);
    } else if (fmt_equal(keyword, 8, "JUST")) {
      just = static_cast<char>(v[0]);
    }
  }
  entry[kA1Attr] = 0;
  if (attr_operand && !attribute(c, attr_operand, entry)) return;
  const unsigned char* page = c.call.gen + kGenPageOffset;
  if (!fmt_blank(page, 8) && std::memcmp(page, s.statement + kStmtLabel, 8) == 0) {
    int32_t offset = get_le16s(entry + kA1Position) - s.syslit_total;
    if (s.page_has_displacement) offset += s.page_displacement - 1;
    s.page_offset = static_cast<int16_t>(offset);
  }
  std::memset(entry + kA1Name, ' ', 8);
  if (value[0] == '(') {
    parenthesised(c, entry, value, has_lth);
    if (s.aborted) return;
  } else if (value[0] != ' ' && value[0] != '\'') {
    std::memcpy(entry + kA1Name, value, 8);
  }
  if (just == 'R') put_le16(entry + kA1Position, static_cast<uint32_t>(-get_le16s(entry + kA1Position)));
}

}  // namespace

void fmt_output_statement(FmtCtx& c) {
  const unsigned char* op = c.s.statement + kStmtOperation;
  if (fmt_equal(op, 8, "SEG")) {
    output_seg(c);
  } else if (fmt_equal(op, 8, "MFLD")) {
    output_mfld(c);
  }
}
