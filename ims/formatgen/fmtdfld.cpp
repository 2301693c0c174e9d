// The device field statement DFLD: its operands (position, length, attributes, extended
// attributes, operator-control table, literal text), the position check against the field
// before it, the binding of the message fields that name it (the left and right halves of
// FIELD-MAP-AREA, the literal entries' position bytes), and its record: a DFLD-TABLE record for
// a positioned field, a DEVICE-LITERAL-LIST record for a literal, or in printer mode a printer
// literal.
//
// A field's ordinal is the number of its DFLD-TABLE record, as phase 2 reads it: a DFLD that
// writes a record binds its message fields with that number, one that writes none with 0. Every
// limit is checked before anything is written: a device position the model cannot show
// (MFSL27), a full DFLD-TABLE (MFSL26), a full list (MFSL18, MFSL24) and a map half past entry
// 2,000 (MFSL01) leave their table as it was.
#include <cstdio>
#include <cstring>

#include "ims/formatgen/fmtgen.h"

using namespace mfs;

namespace {

constexpr uint32_t kValueBuffer = 256;
constexpr uint32_t kLiteralScan = 160;  // a literal ends at its last non-blank in 1-160
constexpr uint32_t kLiteralMax = 133;   // and keeps at most 133 characters
constexpr uint32_t kMaxLiteralRecord = 255;
constexpr uint32_t kPrinterItem = 6;    // length, line and column as native halfwords
constexpr uint32_t kOpctlTable = 443;   // entries of the table list, a name in the first 8

enum Group { kHighlight, kColour, kValidation, kGroups };

// EATTR values with a code; rank orders the values of a group (the highest given wins).
struct Eattr {
  const char* name;
  Group group;
  uint8_t code;
  uint8_t rank;
};
constexpr Eattr kEattrs[] = {
    {"HD", kHighlight, 0, 0},    {"HBLINK", kHighlight, 1, 1}, {"HREV", kHighlight, 2, 2},
    {"HUL", kHighlight, 3, 3},   {"CD", kColour, 0, 0},        {"BLUE", kColour, 1, 1},
    {"RED", kColour, 4, 2},      {"PINK", kColour, 5, 3},      {"GREEN", kColour, 2, 4},
    {"TURQ", kColour, 3, 5},     {"YELLOW", kColour, 6, 6},    {"NEUTRAL", kColour, 7, 7},
    {"VDFLD", kValidation, 0, 0}, {"DMFILL", kValidation, 3, 1}, {"VMFILL", kValidation, 1, 2},
    {"VMFLD", kValidation, 2, 3},
};

struct Outline {
  const char* name;
  uint8_t bits;
};
constexpr uint8_t kLeft = 0x80, kRight = 0x40, kOver = 0x20, kUnder = 0x10, kEgcs = 0x08;
constexpr Outline kOutlines[] = {{"BOX", kLeft | kRight | kOver | kUnder}, {"LEFT", kLeft},
                                 {"RIGHT", kRight}, {"OVER", kOver}, {"UNDER", kUnder},
                                 {"EGCS", kEgcs}};

// The statement's working values.
struct Field {
  bool literal = false;
  bool has_pos = false;
  bool has_lth = false;
  bool extended = false;  // an EATTR value was accepted, or the literal is graphic
  uint32_t line = 0, column = 0, page = 0, length = 0;
  bool prot = false, nodisp = false, hi = false, num = false, mod = false;
  int rank[kGroups] = {-1, -1, -1};
  uint8_t code[kGroups] = {};
  uint8_t outline = 0;
  char opctl[8];
  unsigned char text[kLiteralMax];
  uint32_t text_length = 0;
  uint32_t out = 0, in = 0;          // the message fields that name it (entry numbers)
  uint32_t out_half = 0, in_half = 0;  // their map halves, 0 when none was written
  unsigned char fill = 0, just = 0;
};

// The text of a literal DFLD: after the quote (a graphic literal's after G, the quote and the
// shift-out) up to the last non-blank in positions 1-160 less its closing quote (and the
// shift-in), two quotes standing for one, kept to 133 characters.
void literal_text(FmtCtx& c, Field& f, const char* value) {
  const bool graphic = value[0] == 'G' && value[1] == '\'';
  const uint32_t from = graphic ? 3 : 1;
  uint32_t end = 0;
  for (uint32_t i = 0; i < kLiteralScan; ++i) {
    if (value[i] != ' ') end = i;
  }
  if (graphic && end > 0) --end;
  for (uint32_t i = from; i < end && f.text_length < kLiteralMax; ++i) {
    f.text[f.text_length++] = static_cast<unsigned char>(value[i]);
    if (value[i] == '\'' && i + 1 < end && value[i + 1] == '\'') ++i;
  }
  if (graphic) {
    f.outline |= kEgcs;
    f.extended = true;
    c.call.gen[kGenExtAttr] = '1';
  }
}

bool attributes(FmtCtx& c, Field& f, uint32_t operand) {
  FmtState& s = c.s;
  if (!fmt_operand_list(c, operand)) return false;
  const uint32_t count = get_le16(s.sublist + kSubCount);
  for (uint32_t j = 1; j <= count && j <= kSubMaxElements; ++j) {
    const unsigned char* e = s.sublist + sub_element(j);
    if (fmt_equal(e, kSubElementSize, "PROT")) f.prot = true;
    if (fmt_equal(e, kSubElementSize, "NOMOD")) f.mod = false;
    if (fmt_equal(e, kSubElementSize, "MOD")) f.mod = true;
    if (fmt_equal(e, kSubElementSize, "NODISP")) f.nodisp = true;
    if (fmt_equal(e, kSubElementSize, "HI")) f.hi = true;
    if (fmt_equal(e, kSubElementSize, "NUM")) f.num = true;
  }
  return true;
}

uint8_t hex_digit(unsigned char h) {
  if (h >= '1' && h <= '9') return static_cast<uint8_t>(h - '0');
  if (h >= 'A' && h <= 'F') return static_cast<uint8_t>(h - 'A' + 10);
  return 0;
}

bool extended_attributes(FmtCtx& c, Field& f, uint32_t operand) {
  FmtState& s = c.s;
  if (!fmt_operand_list(c, operand)) return false;
  const uint32_t count = get_le16(s.sublist + kSubCount);
  for (uint32_t j = 1; j <= count && j <= kSubMaxElements; ++j) {
    const unsigned char* e = s.sublist + sub_element(j);
    for (const Eattr& a : kEattrs) {
      if (!fmt_equal(e, 8, a.name)) continue;
      f.extended = true;
      if (a.rank > f.rank[a.group]) {
        f.rank[a.group] = a.rank;
        f.code[a.group] = a.code;
      }
    }
    for (const Outline& o : kOutlines) {
      if (!fmt_equal(e, 8, o.name)) continue;
      f.extended = true;
      f.outline |= o.bits;
    }
    if (std::memcmp(e, "OUTL'0", 6) == 0 && hex_digit(e[6])) {
      const uint8_t h = hex_digit(e[6]);
      f.extended = true;
      if (h & 1) f.outline |= kUnder;
      if (h & 2) f.outline |= kRight;
      if (h & 4) f.outline |= kOver;
      if (h & 8) f.outline |= kLeft;
    }
  }
  return true;
}

// The operands in the order given, then the literal's text and the attribute lists. False
// when the run was aborted.
bool operands(FmtCtx& c, Field& f, bool labelled) {
  FmtState& s = c.s;
  uint32_t attr = 0, eattr = 0;
  char value[kValueBuffer];
  std::memset(f.opctl, ' ', sizeof f.opctl);
  const uint32_t count = get_le16(s.statement + kStmtCount);
  for (uint32_t k = 1; k <= count && k <= kStmtMaxOperands; ++k) {
    const uint32_t at = stmt_operand(k);
    const unsigned char* keyword = s.statement + at + kOperandKeyword;
    const unsigned char* v = s.statement + at + kOperandValue;
    if (k == 1 && fmt_blank(keyword, 8) && !labelled) {
      f.literal = true;
      std::memcpy(value, v, kValueBuffer);
    } else if (fmt_equal(keyword, 8, "POS")) {
      s.pos_line = static_cast<uint16_t>(fmt_zoned(v + 5, 3));
      s.pos_column = static_cast<uint16_t>(fmt_zoned(v + 14, 3));
      s.pos_page = static_cast<uint16_t>(fmt_zoned(v + 18, 8) == 0 ? 1 : fmt_zoned(v + 23, 3));
      f.has_pos = true;
    } else if (fmt_equal(keyword, 8, "ATTR")) {
      attr = at;
    } else if (fmt_equal(keyword, 8, "EATTR")) {
      eattr = at;
      c.call.gen[kGenExtAttr] = '1';
    } else if (fmt_equal(keyword, 8, "LTH")) {
      f.length = fmt_zoned(v, 8) & 0xFFFF;  // a native halfword
      f.has_lth = true;
    } else if (fmt_equal(keyword, 8, "OPCTL")) {
      std::memcpy(f.opctl, v, 8);
    }
  }
  f.line = s.pos_line;
  f.column = s.pos_column;
  f.page = s.pos_page;
  if (f.literal) {
    literal_text(c, f, value);
    if (!f.has_lth) f.length = f.text_length;
  }
  if (attr && !attributes(c, f, attr)) return false;
  if (eattr && !extended_attributes(c, f, eattr)) return false;
  if (f.has_lth) {
    if (!f.out) s.out_unmapped = static_cast<uint16_t>(s.out_unmapped + f.length);
    if (!f.in) s.in_unmapped = static_cast<uint16_t>(s.in_unmapped + f.length);
  }
  return true;
}

// MFS834 or MFS835 with the line's last two digits and the column.
bool position_message(FmtCtx& c, const char* id, const Field& f) {
  char line[3], column[4];
  std::snprintf(line, sizeof line, "%02u", f.line % 100);
  std::snprintf(column, sizeof column, "%03u", f.column % 1000);
  return fmt_message(c, id, {ims_ref(line, 2), ims_ref(column, 3)});
}

// The field against the one before it on the page; the last end column wraps at the line width
// (132 when the model byte is "5", else 80).
bool position_check(FmtCtx& c, const Field& f) {
  FmtState& s = c.s;
  if (f.page != s.check_page) {
    s.check_page = static_cast<uint16_t>(f.page);
    s.check_line = s.check_end = 0;
  }
  const int32_t line = static_cast<int32_t>(f.line);
  const int32_t column = static_cast<int32_t>(f.column);
  if (line == s.check_line) {
    if (column == s.check_end && !s.printer) {
      if (!position_message(c, "834", f)) return false;
    } else if (column < s.check_end) {
      if (!position_message(c, "835", f)) return false;
    }
  } else if (line < s.check_line) {
    if (!position_message(c, "835", f)) return false;
  }
  s.check_line = line;
  s.check_end = column + static_cast<int32_t>(f.length);
  if (!s.printer) {
    const int32_t width = c.call.gen[kGenModel] == '5' ? 132 : 80;
    while (s.check_end > width) {
      ++s.check_line;
      s.check_end -= width;
    }
  }
  return true;
}

// The 1-based index of the OPCTL table in the table list; 0 and MFSW12 when it is not there.
uint8_t opctl_table(FmtCtx& c, const Field& f) {
  if (fmt_blank(f.opctl, 8)) return 0;
  const unsigned char* tables = c.call.tables;
  const uint32_t count = tables ? tables[0] : 0;
  for (uint32_t k = 1; k <= count; ++k) {
    if (std::memcmp(tables + 1 + kOpctlTable * (k - 1), f.opctl, 8) == 0) {
      return static_cast<uint8_t>(k);
    }
  }
  fmt_message(c, "W12", {ims_ref("TABLE   ", 8)});
  return 0;
}

// The next left or right half of FIELD-MAP-AREA; 0 and MFSL01 when it would pass entry 2,000.
uint32_t next_half(FmtCtx& c, uint16_t* side) {
  if (*side + 1u > kA3MaxEntries) {
    fmt_message(c, "L01", {ims_ref("2000", 4)});
    return 0;
  }
  return ++*side;
}

bool is_counted(unsigned char code) {
  return !((code >= '0' && code <= '9') || (code >= 'B' && code <= 'E'));
}

// The output field that names the DFLD: its ordinal, its name blanked, and a left half.
void bind_output(FmtCtx& c, Field& f, uint32_t ordinal) {
  FmtState& s = c.s;
  unsigned char* e = s.area1 + a1_entry(f.out);
  if (std::memcmp(s.statement + kStmtLabel, s.sysmsg, 8) == 0) {
    std::memcpy(s.area3 + kA3SysMsg, e + kA1Position, 2);
  }
  std::memset(e + kA1Name, ' ', 8);
  put_be16(e + kA1Dfld, ordinal);
  f.out_half = next_half(c, &s.out_side);
  if (!f.out_half) return;
  unsigned char* h = s.area3 + a3_entry(f.out_half);
  const uint32_t literal = get_le16(e + kA1Literal);
  if (literal) put_le16(h + kA3OutLiteral, literal);
  h[kA3OutAttr] = e[kA1Attr];
  h[kA3OutSysLit] = e[kA1SysLit];
  std::memcpy(h + kA3OutOffset, e + kA1Position, 2);
  const uint32_t length = get_le16(e + kA1Length);
  h[kA3OutLengthLo] = static_cast<unsigned char>(length);
  h[kA3OutLengthHi] = static_cast<unsigned char>(length >> 8);
  put_le16(h + kA3OutUnmapped, s.out_unmapped);
  if (is_counted(e[kA1SysLit])) {
    s.out_length_total = static_cast<uint16_t>(s.out_length_total + length);
  }
}

// A right half for input field k: its exit bytes or fill character, offset (negated for JUST
// "R"), length, the DFLD's length, and the running total with its attribute flags. Answers the
// half's number, 0 when refused.
uint32_t input_half(FmtCtx& c, const Field& f, uint32_t k) {
  FmtState& s = c.s;
  const unsigned char* e = s.area2 + a2_entry(k);
  const uint32_t half = next_half(c, &s.in_side);
  if (!half) return 0;
  unsigned char* h = s.area3 + a3_entry(half);
  if (e[kA2Exit1] > 0) {
    h[kA3InExit1] = e[kA2Exit1];
    h[kA3InExit2] = e[kA2Exit2];
  } else {
    h[kA3InExit2] = e[kA2Fill];
  }
  int32_t offset = get_le16(e + kA2Offset);
  if (e[kA2Just] == 'R') offset = -offset;
  put_le16(h + kA3InOffset, static_cast<uint32_t>(offset));
  const uint32_t length = get_le16(e + kA2Length);
  h[kA3InLengthLo] = static_cast<unsigned char>(length);
  h[kA3InLengthHi] = static_cast<unsigned char>(length >> 8);
  h[kA3InDfldLengthLo] = static_cast<unsigned char>(f.length);
  h[kA3InDfldLengthHi] = static_cast<unsigned char>(f.length >> 8);
  uint32_t flags = s.in_unmapped;
  if (e[kA2Attr] == '1') flags |= 0x80;
  if (e[kA2ExtAttr] == 6) flags |= 0x60;
  if (e[kA2ExtAttr] == 4) flags |= 0x40;
  if (e[kA2ExtAttr] == 2) flags |= 0x20;
  put_le16(h + kA3InUnmapped, flags);
  return half;
}

// The input field that names the DFLD, then every later input field of the same name, each on
// a right half of its own; a half continued by the next one has X'2000' added to its offset.
void bind_inputs(FmtCtx& c, Field& f, uint32_t ordinal) {
  FmtState& s = c.s;
  unsigned char* e = s.area2 + a2_entry(f.in);
  put_be16(e + kA2Dfld, ordinal);
  f.fill = e[kA2Fill];
  f.just = e[kA2Just];
  f.in_half = input_half(c, f, f.in);
  std::memset(e + kA2Name, ' ', 8);
  const uint32_t defaults = get_le16(e + kA2Default);
  if (defaults && defaults - 1 + kPoolEntry <= kInDefMax) {
    unsigned char* d = s.in_def + defaults - 1;
    d[kPoolLine] = static_cast<unsigned char>(f.line);
    d[kPoolColumn] = static_cast<unsigned char>(f.column);
    d[kPoolDfldLengthHi] = static_cast<unsigned char>(f.length >> 8);
  }
  if (!f.in_half || s.aborted) return;
  const unsigned char* label = s.statement + kStmtLabel;
  const uint32_t count = get_le16(s.area2);
  uint32_t half = f.in_half;
  bool right = f.just == 'R';
  for (uint32_t k = f.in + 1; k <= count && k <= kA2MaxEntries; ++k) {
    unsigned char* later = s.area2 + a2_entry(k);
    if (std::memcmp(later + kA2Name, label, 8) != 0) continue;
    put_be16(later + kA2Dfld, ordinal);
    const uint32_t next = input_half(c, f, k);
    if (!next) return;
    // The current half of a right-justified field is negated once more before it is marked
    // continued, as phase 1 always has; phase 2 reads no map entry.
    unsigned char* h = s.area3 + a3_entry(half);
    int32_t offset = get_le16s(h + kA3InOffset);
    if (right) offset = -offset;
    put_le16(h + kA3InOffset, static_cast<uint32_t>(offset + kA3InContinued));
    half = next;
    right = later[kA2Just] == 'R';
  }
}

// The map entry's lengths and the literal entries' position bytes.
void map_entry(FmtCtx& c, Field& f) {
  FmtState& s = c.s;
  if (!f.out && f.in) f.out_half = next_half(c, &s.out_side);
  if (f.out_half) {
    unsigned char* h = s.area3 + a3_entry(f.out_half);
    h[kA3OutDfldLengthLo] = static_cast<unsigned char>(f.length);
    h[kA3OutDfldLengthHi] = static_cast<unsigned char>(f.length >> 8);
  }
  if (f.out) {
    const unsigned char* e = s.area1 + a1_entry(f.out);
    const uint32_t literal = get_le16(e + kA1Literal);
    if (literal && literal - 1 + kPoolEntry <= kOutPoolMax) {
      unsigned char* p = s.out_pool + literal - 1;
      p[kPoolLine] = static_cast<unsigned char>(f.line);
      p[kPoolByte5] = static_cast<unsigned char>(s.out_unmapped);
      p[kPoolColumn] = static_cast<unsigned char>(f.column);
      p[kPoolDfldLengthHi] = static_cast<unsigned char>(f.length >> 8);
    }
  }
}

void literal_record(FmtCtx& c, const Field& f) {
  FmtState& s = c.s;
  unsigned char* r = s.dev_lit + s.dev_lit_next - 1;
  r[0] = static_cast<unsigned char>(f.length);
  const bool extended = c.call.gen[kGenExtAttr] == '1' && f.extended;
  r[1] = static_cast<unsigned char>(f.line + (extended ? 50 : 0));
  r[2] = static_cast<unsigned char>(f.column);
  r[3] = static_cast<unsigned char>(f.page);
  r[4] = f.hi ? 10 : f.nodisp ? 8 : 2;
  fmt_move(r + kDevLitRecord, f.length, f.text, f.text_length);
  uint32_t size = kDevLitRecord + f.length;
  if (f.extended) {
    r[size] = 0;
    r[size + 1] = static_cast<unsigned char>(f.code[kHighlight] | 0x80);
    r[size + 2] = static_cast<unsigned char>(f.code[kColour] | f.outline);
    size += 3;
  }
  s.dev_lit_next = static_cast<uint16_t>(s.dev_lit_next + size);
}

void field_record(FmtCtx& c, const Field& f, uint8_t table) {
  FmtState& s = c.s;
  unsigned char* r = s.dfld + s.dfld_next - 1;
  std::memset(r, 0, kDfldRecord);
  r[kDfLine] = static_cast<unsigned char>(f.line);
  r[kDfColumn] = static_cast<unsigned char>(f.column);
  r[kDfLength] = static_cast<unsigned char>(f.length);
  r[kDfIntensity] = f.nodisp ? 8 : f.hi ? 10 : 2;
  r[kDfProtect] = f.prot ? 'X' : ' ';
  put_le16(r + kDfOutEntry, f.out);
  put_le16(r + kDfInEntry, f.in);
  r[kDfModNum] = static_cast<unsigned char>((f.mod ? '1' : 0) + (f.num ? 2 : 0));
  r[kDfFill] = f.fill;
  r[kDfJust] = f.just;
  r[kDfHighlight] = static_cast<unsigned char>(f.code[kHighlight] | (f.extended ? 0x80 : 0));
  r[kDfColour] = static_cast<unsigned char>(f.code[kColour] | f.outline);
  uint32_t validation = f.code[kValidation];
  if (f.out && s.area1[a1_entry(f.out) + kA1Attr] != 0) validation += 10;
  if (f.length > kMaxLiteralRecord) {
    validation |= ((f.length >> 8) & 0x0F) << 4;
    s.long_dfld = 1;
  }
  r[kDfValidation] = static_cast<unsigned char>(validation);
  r[kDfPage] = static_cast<unsigned char>(f.page);
  r[kDfKind] = 0;
  r[kDfOpctl] = table;
  s.dfld_next = static_cast<uint16_t>(s.dfld_next + kDfldRecord);
  ++s.dfld_count;
}

// Printer mode: a literal goes into the printer literal list (MFSL24 when it would pass it); a
// labelled field's left half takes its line and column.
void printer_field(FmtCtx& c, Field& f) {
  FmtState& s = c.s;
  if (f.out) bind_output(c, f, 0);
  if (s.aborted) return;
  if (f.in) bind_inputs(c, f, 0);
  if (s.aborted) return;
  if (f.out_half) {
    unsigned char* h = s.area3 + a3_entry(f.out_half);
    put_le16(h + kA3OutUnmapped, f.line);
    h[kA3OutAttr] = static_cast<unsigned char>(f.column);
  }
  if (!f.literal) return;
  if (s.printer_lit_next + kPrinterItem + f.length > kFmtPrinterList) {
    fmt_message(c, "L24", {ims_ref("06000", 5)});
    return;
  }
  unsigned char* at = s.printer_lit + s.printer_lit_next - 1;
  put_le16(at, f.length);
  put_le16(at + 2, f.line);
  put_le16(at + 4, f.column);
  fmt_move(at + kPrinterItem, f.length, f.text, f.text_length);
  s.printer_lit_next = static_cast<uint16_t>(s.printer_lit_next + kPrinterItem + f.length);
}

// Whether the field's record may be written: a position the model shows, a literal of at most
// 255 characters, and room in its table.
bool record_fits(FmtCtx& c, const Field& f) {
  FmtState& s = c.s;
  if (!fmt_device_position(c, f.line, f.column, true)) return false;
  if (f.literal) {
    if (f.length > kMaxLiteralRecord) {
      fmt_position_refused(c, f.line, f.column);
      return false;
    }
    const uint32_t size = kDevLitRecord + f.length + (f.extended ? 3 : 0);
    if (s.dev_lit_next + size > kDevLitMax) {
      fmt_message(c, "L18", {ims_ref("06000", 5)});
      return false;
    }
    return true;
  }
  return fmt_dfld_room(c);
}

}  // namespace

void fmt_dfld(FmtCtx& c) {
  FmtState& s = c.s;
  const unsigned char* label = s.statement + kStmtLabel;
  const bool labelled = !fmt_blank(label, 8);
  Field f;
  if (labelled) {
    f.out = fmt_find_output(s, label);
    f.in = fmt_find_input(s, label);
  }
  if (!operands(c, f, labelled)) return;
  if (!position_check(c, f)) return;
  if (s.printer) {
    printer_field(c, f);
    return;
  }
  const bool record = f.literal || f.has_pos;
  const bool fits = record && record_fits(c, f);
  if (s.aborted) return;
  const uint8_t table = opctl_table(c, f);
  if (s.aborted) return;
  const uint32_t ordinal = fits && !f.literal ? s.dfld_count + 1u : 0;
  if (f.out) bind_output(c, f, ordinal);
  if (s.aborted) return;
  if (f.in) bind_inputs(c, f, ordinal);
  if (s.aborted) return;
  map_entry(c, f);
  if (s.aborted || !fits) return;
  if (f.literal) {
    literal_record(c, f);
  } else {
    field_record(c, f, table);
  }
}
