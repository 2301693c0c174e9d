// Source reading and statement recognition: the operand parsers primed at every call, the
// source opened and read through DBX42SEQ, continued lines gathered into one statement of at most
// 40 lines, IMSMACOP's parse, the progress step, and the routing to the handlers of the blocks
// that are open. Also the per-format tables set up at the first statement and the operand-list
// rule the field statements use.
#include <cstring>

#include "ims/formatgen/fmtgen.h"

using namespace mfs;

namespace {

constexpr uint16_t kUnit = 1;

void reader(FmtCtx& c, const char* function, void* item, uint32_t size) {
  FmtState& s = c.s;
  std::memset(s.reader_unit, 0, sizeof s.reader_unit);
  put_le16(s.reader_unit, kUnit);
  fmt_move(s.reader_function, sizeof s.reader_function, function);
  std::memset(s.reader_length, 0, sizeof s.reader_length);
  put_le16(s.reader_length, kFmtColumns);
  ims_call(*c.ops.ims, *c.ops.names, kFmtSiteReader,
           {ims_ref(s.reader_unit, 8), ims_ref(s.reader_function, 8),
            ims_ref(s.reader_status, 2), ims_ref(item, size), ims_ref(s.reader_length, 8)});
}

bool status_ok(const FmtState& s) { return s.reader_status[0] == '0' && s.reader_status[1] == '0'; }

int32_t parse(FmtCtx& c, unsigned char* text, uint32_t size) {
  FmtState& s = c.s;
  return ims_call(*c.ops.ims, *c.ops.names, kFmtSiteParser,
                  {ims_ref(text, size), ims_ref(s.statement, kStmtSize),
                   ims_ref(s.text_area, kFmtTextArea), ims_ref(c.call.report, kRepSize)});
}

int32_t split_list(FmtCtx& c, unsigned char* operation, uint32_t operation_size,
                   uint32_t operand) {
  FmtState& s = c.s;
  return ims_call(*c.ops.ims, *c.ops.names, kFmtSiteList,
                  {ims_ref(operation, operation_size), ims_ref(s.statement + operand, kOperandSize),
                   ims_ref(s.statement + operand + kOperandValue, kOperandValueSize),
                   ims_ref(s.sublist, kSubSize), ims_ref(s.text_area, kFmtTextArea),
                   ims_ref(c.call.report, kRepSize)});
}

// The tables of one format, at the first statement of a call.
void format_tables(FmtState& s) {
  s.first_statement = 0;
  s.unread_after_end = 0;
  s.in_message = s.out_message = s.format_open = 0;
  put_le16(s.area2, 1);
  put_le16(s.area1, 1);
  // The placeholder entries: a blank name and zeros in area 1 (so no check reports it), zeros
  // in area 2, as a new input entry starts.
  std::memset(s.area1 + a1_entry(1), 0, kA1Entry);
  std::memset(s.area1 + a1_entry(1) + kA1Name, ' ', 8);
  std::memset(s.area2 + a2_entry(1), 0, kA2Entry);
  std::memset(s.pfk_default, ' ', sizeof s.pfk_default);
  s.long_dfld = 0;
  std::memset(s.sysmsg, ' ', sizeof s.sysmsg);
  s.printer_page = 55;
  s.printer_lit_next = 1;
  s.field_index = 1;
  std::memset(s.pfk, 0xFF, sizeof s.pfk);
  std::memset(s.in_lit, ' ', sizeof s.in_lit);
  std::memset(s.in_def, 0, sizeof s.in_def);
  std::memset(s.out_pool, 0, sizeof s.out_pool);
  s.in_lit_next = s.out_pool_next = s.in_def_next = 1;
  s.area3[kA3PfkWidth] = 0;
  put_le16(s.area3 + kA3PfkDfld, 0);
  // A member without an input or an output message must not take the previous member's
  // segment counts or input message end.
  s.in_segments = s.out_segments = 0;
  s.in_message_end = 0;
  s.syslit_total = 0;
  // FMT restarts the device lists; a member without FMT still ends them inside their buffers.
  fmt_reset_device_lists(s);
}

// Reads the lines of one statement into s.lines: true when it was read whole; false at the end
// of the file, a read error, or a statement the end of file cut off. *read: a read was tried.
bool read_lines(FmtCtx& c, bool* read) {
  FmtState& s = c.s;
  std::memset(s.lines, ' ', sizeof s.lines);
  uint32_t count = 0;
  *read = false;
  while (count <= kFmtLines && status_ok(s)) {
    std::memset(s.reader_line, ' ', sizeof s.reader_line);
    reader(c, "READ", s.reader_line, kFmtReadLine);
    *read = true;
    if (!status_ok(s)) break;
    ++count;
    // A 41st line is read for a statement whose 40th line is continued, and not kept.
    if (count <= kFmtLines) std::memcpy(s.lines + kFmtColumns * (count - 1), s.reader_line, kFmtColumns);
    if (fmt_blank(s.reader_line + kFmtColumns - 1, kFmtReadLine - kFmtColumns + 1)) break;
  }
  return status_ok(s);
}

// Reports a read that failed; only the end of file ends the source quietly. A line longer than
// the reader's line buffer has a message of its own, shown with its line number. False when the
// message aborted the run.
bool read_failure(FmtCtx& c, bool read) {
  FmtState& s = c.s;
  if (read && std::memcmp(s.reader_status, mfs::kSeqTooLong, 2) == 0) {
    char name[60];
    std::memcpy(name, s.source_name, sizeof name);
    return fmt_message(c, "U02", {ims_ref(name, sizeof name)});
  }
  if (read && !(s.reader_status[0] == '1' && s.reader_status[1] == '0')) {
    char status[2];
    std::memcpy(status, s.reader_status, 2);
    return fmt_file_message(c, status);
  }
  return true;
}

// Reads the lines of one statement into s.lines; false at the end of the source (end of file, a
// read error, or a statement the end of file cut off), whose lines are dropped.
bool read_statement(FmtCtx& c) {
  FmtState& s = c.s;
  bool read = false;
  if (read_lines(c, &read)) return true;
  if (!read_failure(c, read)) return false;
  fmt_nxt_check(c);
  s.end_of_source = 1;
  return false;
}

// Whether the statement in s.lines does nothing once the format has ended: a comment ("*" in
// column 1), a blank statement, or END.
bool nothing_after_end(const FmtState& s) {
  const unsigned char* line = s.lines;
  if (line[0] == '*') return true;
  uint32_t i = 0;
  if (line[0] != ' ') {
    while (i < kFmtColumns && line[i] != ' ') ++i;  // the label
  }
  while (i < kFmtColumns && line[i] == ' ') ++i;
  const uint32_t from = i;
  while (i < kFmtColumns && line[i] != ' ') ++i;
  if (i == from) return fmt_blank(s.lines, sizeof s.lines);
  return i - from == 3 && std::memcmp(line + from, "END", 3) == 0;
}

// Statements the module does not expand: read as they stand, so what they repeat or bring in is
// not built.
bool not_expanded(const unsigned char* op) { return fmt_equal(op, 8, "DO") || fmt_equal(op, 8, "COPY"); }

void route(FmtCtx& c) {
  FmtState& s = c.s;
  const unsigned char* op = s.statement + kStmtOperation;
  if (not_expanded(op)) {
    char name[8];
    std::memcpy(name, op, sizeof name);
    fmt_message(c, "W31", {ims_ref(name, sizeof name)});
    return;
  }
  if (fmt_equal(op, 8, "MSG")) {
    fmt_msg(c);
  } else if (fmt_equal(op, 8, "FMT")) {
    fmt_fmt(c);
  } else if (fmt_equal(op, 8, "MSGEND")) {
    fmt_msgend(c);
  } else if (fmt_equal(op, 8, "FMTEND")) {
    fmt_fmtend(c);
  } else {
    // A statement reaches every handler whose block is open, in this order.
    if (s.in_message) fmt_input_statement(c);
    if (s.aborted) return;
    if (s.out_message) fmt_output_statement(c);
    if (s.aborted) return;
    if (s.format_open) fmt_format_statement(c);
  }
}

}  // namespace

void fmt_reset_device_lists(FmtState& s) {
  std::memset(s.dev_lit, 0, sizeof s.dev_lit);
  std::memset(s.dfld, 0, sizeof s.dfld);
  s.dev_lit_next = kDevLitFirst;
  s.dfld_next = kDfldFirst;
  s.out_side = s.in_side = 1;
  s.dfld_count = 0;
  s.out_length_total = 0;
}

void fmt_unread_check(FmtCtx& c) {
  FmtState& s = c.s;
  bool read = false;
  while (read_lines(c, &read)) {
    if (nothing_after_end(s)) continue;
    s.unread_after_end = 1;
    fmt_message(c, "W30", {});
    return;
  }
  // A line that cannot be read is reported wherever it stands.
  read_failure(c, read);
}

void fmt_prime(FmtCtx& c) {
  unsigned char line[kPrimingLine];
  fmt_move(line, sizeof line, "\\USE1024");
  parse(c, line, sizeof line);
  unsigned char second[kPrimingLine];
  fmt_move(second, sizeof second, "\\FMTGEN ");
  parse(c, second, sizeof second);
  split_list(c, line, sizeof line, stmt_operand(1));
}

bool fmt_open_source(FmtCtx& c) {
  FmtState& s = c.s;
  std::memcpy(s.reader_name, s.source_name, kFmtSourceName);
  reader(c, "OPEN", s.reader_name, kFmtSourceName);
  if (status_ok(s)) return true;
  char status[2];
  std::memcpy(status, s.reader_status, 2);
  return fmt_file_message(c, status);
}

void fmt_close_source(FmtCtx& c) {
  FmtState& s = c.s;
  reader(c, "CLOS", s.reader_name, kFmtSourceName);
}

void fmt_statement_step(FmtCtx& c) {
  FmtState& s = c.s;
  if (s.first_statement) format_tables(s);
  if (!read_statement(c)) return;
  std::memset(s.text_area, ' ', kFmtTextArea);
  const int32_t result = parse(c, s.lines, sizeof s.lines);
  if (!fmt_parser_result(c, result, -0x8000)) return;
  fmt_progress(c);
  route(c);
}

bool fmt_operand_list(FmtCtx& c, uint32_t operand) {
  FmtState& s = c.s;
  const unsigned char* value = s.statement + operand + kOperandValue;
  if (value[0] == '(') {
    const int32_t result = split_list(c, s.statement + kStmtOperation, 8, operand);
    return fmt_parser_result(c, result, 3);
  }
  std::memset(s.sublist, ' ', kSubElements + kSubElementSize);
  put_le16(s.sublist + kSubCount, 1);
  std::memcpy(s.sublist + kSubElements, value, 8);
  return true;
}
