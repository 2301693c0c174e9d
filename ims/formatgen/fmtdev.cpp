// The statements of a format: the "SRC " echo of each statement, DEV (printer page length,
// default system control area, program function keys, system message field) and DPAGE (its
// label and the cursor positions MFSCURS keeps for it), with DFLD handed to fmtdfld.cpp. Also
// what the format statements share: DFLD-TABLE's room, the device position check and the
// look-up of message fields by name.
//
// A DFLD-TABLE record is written only when it fits the table's buffer (MFSL26 ends the cursor
// loop otherwise), and a PFK key is stored only inside its table: a key outside 1-24 is refused
// (MFSL25) and with a literal wider than a slot (w above 50, MFSL16 after the last statement)
// no key is stored.
#include <cstdio>
#include <cstring>

#include "ims/formatgen/fmtgen.h"

using namespace mfs;

namespace {

constexpr uint32_t kPfkKeys = 24;
constexpr uint32_t kPfkLiteralScan = 58;  // a key's literal ends at its last quote in 1-58
constexpr uint32_t kPfkEqualScan = 9;     // "n=" with the "=" in positions 1-9
constexpr uint32_t kMaxAddress = 4095;    // 12-bit screen addresses
constexpr uint32_t kMaxCursorNumber = 0x7FFF;

struct Command {
  const char* name;
  unsigned char code;
};
constexpr Command kCommands[] = {{"NEXTPP", 1}, {"NEXTLP", 2}, {"NEXTMSG", 3}, {"NEXTMSGP", 4},
                                 {"ENDMPPI", 5}};

void echo_statement(FmtCtx& c) {
  FmtState& s = c.s;
  for (uint32_t l = 0; l < kFmtLines; ++l) {
    const unsigned char* line = s.lines + kFmtColumns * l;
    if (fmt_blank(line, kFmtColumns)) break;
    fmt_show_line(c, line, kFmtColumns, "SRC ");
  }
}

// Adds a record of the kind given (1 cursor, 2 PFK) at the next DFLD-TABLE position; answers
// it, its number being s.dfld_count. The caller has checked the room.
unsigned char* add_record(FmtState& s, unsigned char kind) {
  unsigned char* r = s.dfld + s.dfld_next - 1;
  std::memset(r, 0, kDfldRecord);
  r[kDfProtect] = ' ';
  r[kDfKind] = kind;
  s.dfld_next = static_cast<uint16_t>(s.dfld_next + kDfldRecord);
  ++s.dfld_count;
  return r;
}

// A literal in a PFK element from its quote at e[quote]: to the last quote in positions 1-58.
// Answers its length as written (a doubled quote counting two) in *raw and the text with each
// doubled quote as one into out (when not null).
uint32_t pfk_literal(const unsigned char* e, uint32_t quote, uint32_t* raw, unsigned char* out) {
  uint32_t end = quote + 1;
  for (uint32_t i = kPfkLiteralScan; i-- > quote + 1;) {
    if (e[i] == '\'') {
      end = i;
      break;
    }
  }
  *raw = end - quote - 1;
  uint32_t n = 0;
  for (uint32_t i = quote + 1; i < end; ++i) {
    if (out) out[n] = e[i];
    ++n;
    if (e[i] == '\'' && i + 1 < end && e[i + 1] == '\'') ++i;
  }
  return n;
}

// Where an element's literal starts: at a leading quote, or behind an "=" in positions 1-9.
bool pfk_quote(const unsigned char* e, uint32_t* quote) {
  if (e[0] == '\'') {
    *quote = 0;
    return true;
  }
  for (uint32_t i = 0; i < kPfkEqualScan; ++i) {
    if (e[i] == '=') {
      if (e[i + 1] != '\'') return false;
      *quote = i + 1;
      return true;
    }
  }
  return false;
}

// One key from element e, its value from e[from]: a literal (blank-padded to w) or a command
// code at the start of the key's slot.
bool pfk_key(FmtCtx& c, uint32_t key, const unsigned char* e, uint32_t from, uint32_t w) {
  FmtState& s = c.s;
  if (key < 1 || key > kPfkKeys) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02u", key % 100);
    return fmt_message(c, "L25", {ims_ref(digits, 2)});
  }
  if (w > kPfkMaxWidth || from >= kSubElementSize) return true;
  unsigned char* slot = s.pfk + (key - 1) * w;
  if (e[from] == '\'') {
    unsigned char text[kSubElementSize];
    uint32_t raw = 0;
    const uint32_t n = pfk_literal(e, from, &raw, text);
    fmt_move(slot, w, text, n);
    return true;
  }
  char word[8];
  std::memset(word, ' ', sizeof word);
  for (uint32_t i = 0; i < 8 && from + i < kSubElementSize && e[from + i] != ' '; ++i) {
    word[i] = static_cast<char>(e[from + i]);
  }
  for (const Command& k : kCommands) {
    if (fmt_equal(word, 8, k.name)) slot[0] = k.code;
  }
  return true;
}

void pfk(FmtCtx& c, uint32_t operand) {
  FmtState& s = c.s;
  if (!fmt_operand_list(c, operand)) return;
  const uint32_t count = get_le16(s.sublist + kSubCount);
  if (count < 2) return;
  const uint32_t elements = count < kSubMaxElements ? count : kSubMaxElements;
  // The slot width: the longest literal, at least 1.
  uint32_t w = 1;
  for (uint32_t j = 2; j <= elements; ++j) {
    const unsigned char* e = s.sublist + sub_element(j);
    uint32_t quote = 0, raw = 0;
    if (!pfk_quote(e, &quote)) continue;
    pfk_literal(e, quote, &raw, nullptr);
    if (raw > w) w = raw;
  }
  if (!fmt_dfld_room(c)) return;
  s.area3[kA3Pfk] = '1';
  s.area3[kA3PfkWidth] = static_cast<unsigned char>(w);
  unsigned char* r = add_record(s, 2);
  put_le16(s.area3 + kA3PfkDfld, s.dfld_count);
  const uint32_t k = fmt_find_input(s, s.sublist + sub_element(1));
  put_le16(r + kDfInEntry, k);
  if (k) put_be16(s.area2 + a2_entry(k) + kA2Dfld, s.dfld_count);
  // The keys: positional and empty elements count on from 0, "n=" names key n.
  uint32_t running = 0;
  for (uint32_t j = 2; j <= elements; ++j) {
    const unsigned char* e = s.sublist + sub_element(j);
    if (e[0] <= ' ') {
      ++running;
      continue;
    }
    if (e[0] < '0' || e[0] > '9') {
      if (!pfk_key(c, ++running, e, 0, w)) return;
      continue;
    }
    char digits[8];
    std::memset(digits, ' ', sizeof digits);
    uint32_t i = 0;
    for (; i < kSubElementSize && e[i] != '=' && e[i] != ' '; ++i) {
      if (i < 8) digits[i] = static_cast<char>(e[i]);
    }
    const uint32_t key = fmt_number(c, digits) % 100;
    const uint32_t from = i < kSubElementSize && e[i] == '=' ? i + 1 : kSubElementSize;
    if (!pfk_key(c, key, e, from, w)) return;
  }
}

void dev(FmtCtx& c) {
  FmtState& s = c.s;
  const uint32_t count = get_le16(s.statement + kStmtCount);
  if (s.printer) {
    s.printer_page = 55;
    for (uint32_t k = 1; k <= count && k <= kStmtMaxOperands; ++k) {
      const unsigned char* op = s.statement + stmt_operand(k);
      if (fmt_equal(op + kOperandKeyword, 8, "PAGE")) {
        s.printer_page = static_cast<int16_t>(fmt_zoned(op + kOperandValue, 8));
      }
    }
    return;
  }
  std::memset(s.sysmsg, ' ', sizeof s.sysmsg);
  for (uint32_t k = 1; k <= count && k <= kStmtMaxOperands; ++k) {
    const uint32_t at = stmt_operand(k);
    const unsigned char* keyword = s.statement + at + kOperandKeyword;
    const unsigned char* v = s.statement + at + kOperandValue;
    if (fmt_equal(keyword, 8, "DSCA")) {
      const unsigned char d = v[4];
      s.area3[kA3Dsca] = (d >= '8' && d <= '9') || (d >= 'A' && d <= 'F') ? d : '8';
    } else if (fmt_equal(keyword, 8, "PFK")) {
      pfk(c, at);
      if (s.aborted) return;
    } else if (fmt_equal(keyword, 8, "SYSMSG")) {
      std::memcpy(s.sysmsg, v, 8);
    }
  }
}

// The cursor positions MFSCURS keeps for the page, each a kind-1 record bound to the message
// fields of its field name.
void cursors(FmtCtx& c) {
  FmtState& s = c.s;
  const unsigned char* label = s.statement + kStmtLabel;
  for (uint32_t number = 1; number <= kMaxCursorNumber; ++number) {
    unsigned char request[kCursRequest] = {};
    unsigned char block[kCursBlock] = {};
    std::memcpy(request + kCursFunction, "GET ", 4);
    std::memcpy(block + kCursFormat, s.format_label6, 6);
    std::memcpy(block + kCursPage, label, 8);
    put_le16(block + kCursNumber, number);
    ims_call(*c.ops.ims, *c.ops.names, kFmtSiteCursor,
             {ims_ref(request, kCursRequest), ims_ref(block, kCursBlock)});
    if (get16(request + kCursStatus) != 0) return;
    const uint32_t line = block[kCursLine];
    const uint32_t column = block[kCursColumn];
    if (!fmt_device_position(c, line, column, false)) {
      if (s.aborted) return;
      continue;
    }
    if (!fmt_dfld_room(c)) return;
    unsigned char* r = add_record(s, 1);
    r[kDfLine] = static_cast<unsigned char>(line);
    r[kDfColumn] = static_cast<unsigned char>(column);
    r[kDfPage] = static_cast<unsigned char>(number);
    const unsigned char* field = block + kCursField;
    if (fmt_blank(field, 8)) continue;
    const uint32_t out = fmt_find_output(s, field);
    const uint32_t in = fmt_find_input(s, field);
    put_le16(r + kDfOutEntry, out);
    put_le16(r + kDfInEntry, in);
    if (out) put_be16(s.area1 + a1_entry(out) + kA1Dfld, s.dfld_count);
    if (in) put_be16(s.area2 + a2_entry(in) + kA2Dfld, s.dfld_count);
  }
}

void dpage(FmtCtx& c) {
  FmtState& s = c.s;
  if (!s.printer) {
    std::memcpy(s.area4 + kA4DpageLabel, s.statement + kStmtLabel, 8);
    cursors(c);
  }
  s.check_page = 0;
  s.check_line = s.check_end = 0;
}

}  // namespace

uint32_t fmt_zoned(const unsigned char* digits, uint32_t n) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < n; ++i) {
    v = v * 10 + (digits[i] >= '0' && digits[i] <= '9' ? digits[i] - '0' : 0);
  }
  return v;
}

bool fmt_dfld_room(FmtCtx& c) {
  // The record and the table's closing X'FF' and X'00' stay inside the buffer.
  if (c.s.dfld_next + kDfldRecord + 1u <= kFmtListBuffer) return true;
  fmt_message(c, "L26", {ims_ref("32760", 5)});
  return false;
}

bool fmt_device_position(FmtCtx& c, uint32_t line, uint32_t column, bool field) {
  bool fits = !(field && line == 1 && column == 1) && line >= 1 && column >= 1;
  for (const ModelGeometry& g : kModelGeometry) {
    if (g.model != c.call.gen[kGenModel]) continue;
    fits = fits && line <= g.lines && column <= g.columns &&
           (line - 1) * g.columns + (column - 1) <= kMaxAddress;
  }
  if (fits) return true;
  fmt_position_refused(c, line, column);
  return false;
}

void fmt_position_refused(FmtCtx& c, uint32_t line, uint32_t column) {
  char l[4], k[4];
  std::snprintf(l, sizeof l, "%03u", line % 1000);
  std::snprintf(k, sizeof k, "%03u", column % 1000);
  fmt_message(c, "L27", {ims_ref(l, 3), ims_ref(k, 3)});
}

uint32_t fmt_find_output(const FmtState& s, const void* name) {
  // Bound fields have blank names: a blank name names none.
  if (fmt_blank(name, 8)) return 0;
  const uint32_t count = get_le16(s.area1);
  for (uint32_t k = 2; k <= count && k <= kA1MaxEntries; ++k) {
    if (std::memcmp(s.area1 + a1_entry(k) + kA1Name, name, 8) == 0) return k;
  }
  return 0;
}

uint32_t fmt_find_input(const FmtState& s, const void* name) {
  if (fmt_blank(name, 8)) return 0;
  const uint32_t count = get_le16(s.area2);
  for (uint32_t k = 2; k <= count && k <= kA2MaxEntries; ++k) {
    if (std::memcmp(s.area2 + a2_entry(k) + kA2Name, name, 8) == 0) return k;
  }
  return 0;
}

void fmt_format_statement(FmtCtx& c) {
  FmtState& s = c.s;
  if (fmt_equal(s.echo, 8, "ALL")) echo_statement(c);
  const unsigned char* op = s.statement + kStmtOperation;
  if (fmt_equal(op, 8, "DFLD")) {
    fmt_dfld(c);
  } else if (fmt_equal(op, 8, "DEV")) {
    dev(c);
  } else if (fmt_equal(op, 8, "DPAGE")) {
    dpage(c);
  }
}
