// FMTGEN's logic, phase 1 of the MFS format generator: one call reads one MFS source member and
// appends one intermediate record (mfslayout.h) to the driver's virtual heap.
//
// The logic reaches everything outside through FmtOps: the support modules and the message and
// status services by name (through the module's call-name table, sites below), their cancels,
// the heap write and the console. The module (fmtgen_module.cpp) fills it from the run time, the
// tests from fakes, the fuzz target from its own stubs.
//
// FmtState is the module's working storage: taken zeroed at the module's first entry, so a
// CANCEL starts it afresh; what is kept across calls (listing flag, echo setting, progress, TYPE
// and OPT of the last MSG) lives in it while the module stays loaded. Calls must not overlap:
// the state is one per process and the module takes no lock.
//
// Files: fmtgen.cpp (main flow, options, page condition offset, reporting, progress, abort),
// fmtread.cpp (priming, open, the statement step, routing, the operand-list rule),
// fmtmsg.cpp (MSG, MSGEND, FMT, FMTEND), fmtfield.cpp (SEG and MFLD of output messages),
// fmtinput.cpp (SEG and MFLD of input messages), fmtdev.cpp (the format statements, DEV and
// DPAGE), fmtdfld.cpp (DFLD), fmtcomplete.cpp (the checks after the last statement),
// fmtwrite.cpp (the record writer).
#pragma once

#include <cstdint>
#include <type_traits>

#include "ims/common/imscommon.h"
#include "ims/common/imsops.h"
#include "ims/formatgen/mfslayout.h"

// Sites of FMTGEN's call-name table (fmt_names(); the module's own start at kImsModuleSites).
enum FmtSite {
  kFmtSiteLit = kImsModuleSites,  // DBX42LIT
  kFmtSiteEcho,                   // DBX42ECO
  kFmtSiteListing,                // IMSPUTLI
  kFmtSiteMessage,                // ZKIMSMSG
  kFmtSiteStatus,                 // ZKIMSSTA
  kFmtSiteReader,                 // DBX42SEQ
  kFmtSiteParser,                 // IMSMACOP
  kFmtSiteList,                   // IMSOPLST
  kFmtSiteNumber,                 // IMSNUM
  kFmtSiteCursor,                 // MFSCURS
  kFmtSitePname,                  // MFSPNAME
};

// The names of the sites above, in order, for the module's ImsNames.
#define FMT_CALL_NAMES \
  "DBX42LIT", "DBX42ECO", "IMSPUTLI", "ZKIMSMSG", "ZKIMSSTA", "DBX42SEQ", "IMSMACOP", "IMSOPLST", \
      "IMSNUM", "MFSCURS", "MFSPNAME"

struct FmtOps {
  const ImsOps* ims;
  ImsNames* names;
  // CBL_WRITE_VFILE: 0 written, else the heap's result.
  int (*heap_write)(uint16_t handle, uint32_t offset, uint32_t length, const void* buffer);
  // The console: text, then a line end when line_end.
  void (*console)(const char* text, uint32_t length, bool line_end);
};

// Sizes of the module's own buffers.
inline constexpr uint32_t kFmtSourceName = mfs::kSeqName;
inline constexpr uint32_t kFmtLitKey = 10;
inline constexpr uint32_t kFmtLitAnswer = 360;
inline constexpr uint32_t kFmtMsgRequest = 124;
inline constexpr uint32_t kFmtTextArea = mfs::kTextArea;  // 10 lines of 60
inline constexpr uint32_t kFmtLine = mfs::kEchoLine;      // display lines of DBX42ECO
inline constexpr uint32_t kFmtReadLine = mfs::kSeqLine;
inline constexpr uint32_t kFmtLines = mfs::kStatementLines;
inline constexpr uint32_t kFmtColumns = mfs::kStatementColumns;
inline constexpr uint32_t kFmtListBuffer = mfs::kDfldBuffer;  // DEVICE-LITERAL-LIST, DFLD-TABLE
inline constexpr uint32_t kFmtPrinterList = 6000;  // the printer literal list

struct FmtState {
  // Kept while the module is loaded.
  uint8_t loaded;         // set at the first call: the defaults below are in place
  uint8_t listing;        // listing flag
  char echo[8];           // echo setting
  int32_t progress_count; // statements since the last progress report (K)
  int32_t progress_span;  // the first span T - R (S), 0 until worked out
  char msg_type[8];       // TYPE and OPT of the last MSG statement
  uint8_t msg_opt;
  int16_t page_offset;    // page condition offset value
  uint16_t page_displacement;
  uint8_t page_has_displacement;

  // Per call.
  int32_t highest;        // highest severity
  uint8_t printer;
  uint8_t aborted;        // the abort ran: the call ends with return code
  int32_t return_code;
  char special_field[8];  // special field name ("00000000" for blank)
  char id_suffix[3];
  unsigned char lit_answer[kFmtLitAnswer];
  unsigned char msg_request[kFmtMsgRequest];
  unsigned char text_area[kFmtTextArea];
  char source_name[kFmtSourceName];

  // Reader items.
  unsigned char reader_unit[8];
  char reader_function[8];
  char reader_status[2];
  char reader_name[kFmtSourceName];
  char reader_line[kFmtReadLine];
  unsigned char reader_length[8];

  // Statement state.
  uint8_t first_statement;
  uint8_t end_of_source;
  uint8_t in_message;     // input message open
  uint8_t out_message;    // output message open
  uint8_t format_open;
  uint8_t out_seen;       // an output MSG in this call
  uint8_t unread_after_end;  // statements stood after FMTEND and were not read
  uint16_t msg_position;  // next field position in the current message
  uint16_t field_index;   // output field entry
  uint16_t in_segments;   // input and output segment counters
  uint16_t out_segments;
  uint16_t in_message_end;
  uint16_t syslit_total;
  char saved_input[8];
  char saved_next[8];
  char msg_next[8];
  char msg_page;
  char format_label6[6];
  // Next positions (from 1) of the lists.
  uint16_t in_lit_next;
  uint16_t out_pool_next;
  uint16_t in_def_next;
  uint16_t dev_lit_next;
  uint16_t dfld_next;
  // Entry counters of area 3 (next left and right halves) and the DFLD record count.
  uint16_t out_side;
  uint16_t in_side;
  uint16_t dfld_count;
  uint16_t out_length_total;
  uint8_t long_dfld;            // a device field longer than 255 was met
  // The format statements' counters and position check, 0 at FMT.
  uint16_t out_unmapped;        // lengths of the DFLDs no output field maps to
  uint16_t in_unmapped;         // ... and no input field maps to
  uint16_t pos_line;            // the last POS given (kept for a DFLD without one)
  uint16_t pos_column;
  uint16_t pos_page;
  uint16_t check_page;          // the position check: current page, last line and end column
  int32_t check_line;
  int32_t check_end;
  char sysmsg[8];               // the SYSMSG device field of the last DEV
  int16_t printer_page;         // printer page length
  uint16_t printer_lit_next;    // next position (from 1) of the printer literal list

  unsigned char lines[kFmtLines * kFmtColumns];
  unsigned char statement[mfs::kStmtSize];
  unsigned char sublist[mfs::kSubSize];

  // The record's areas and the lists of FORMAT-DATA.
  unsigned char area1[mfs::kA1Size];
  unsigned char area2[mfs::kA2Size];
  unsigned char area3[mfs::kA3Size];
  unsigned char area4[mfs::kA4Size];
  unsigned char segments[mfs::kSegTableSize];
  unsigned char pfk[mfs::kPfkSize];
  unsigned char pfk_default[mfs::kPfkMaxWidth];  // slot 25's literal, blank when none
  unsigned char in_lit[mfs::kInLitMax];
  unsigned char in_def[mfs::kInDefMax];    // with out_pool: the 13,000 bytes cleared together
  unsigned char out_pool[mfs::kOutPoolMax];
  unsigned char dev_lit[kFmtListBuffer];
  unsigned char dfld[kFmtListBuffer];
  unsigned char printer_lit[kFmtPrinterList];
};
static_assert(std::is_trivially_copyable_v<FmtState>);

// One call of FMTGEN: the six items as the driver passes them (param 3 is never read).
struct FmtCall {
  const char* source_name;          // 79 characters
  unsigned char* gen;               // MFS-GEN-BLOCK
  const unsigned char* options;     // MFS-OPTION-TABLE
  unsigned char* report;            // MFS-REPORT-BLOCK
  const unsigned char* tables;      // the table list (read by the format statements)
};

// Runs one call; answers its return code.
int32_t fmt_run(FmtState& s, const FmtOps& ops, const FmtCall& call);

// --- Shared inside the logic --------------------------------------------------------------------

// What the parts of the logic pass around: state, operations, the call's items.
struct FmtCtx {
  FmtState& s;
  const FmtOps& ops;
  const FmtCall& call;
};

// Reports the message whose id suffix and text area are prepared (reporting algorithm): shows
// it, raises the highest severity and aborts when it is above 7 or the quit flag is set. False
// when the run was aborted.
bool fmt_show_message(FmtCtx& c);
// Reports message MFS<id> with the variables given (each an item of the stated size).
bool fmt_message(FmtCtx& c, const char* id, std::initializer_list<ImsArg> variables);
// Reports MFSU01 for the reader status: the status text through ZKIMSSTA, then the message.
bool fmt_file_message(FmtCtx& c, const char* status);
// The abort: the ENDM line, the listing closed, the reader cancelled; sets s.aborted.
void fmt_abort(FmtCtx& c);
// After a parser or list result: raises the highest severity to result when it is above floor
// (the statement parser: every result; the list parser: above 3) and aborts for a result above 7
// or the quit flag. False when the run was aborted.
bool fmt_parser_result(FmtCtx& c, int32_t result, int32_t floor);
// The progress step after every parsed statement.
void fmt_progress(FmtCtx& c);
// Shows an 80-character line (text blank-padded) through DBX42ECO's function: "PROC", or "SRC "
// for the source echo.
void fmt_show_line(FmtCtx& c, const unsigned char* text, uint32_t length,
                   const char* function = "PROC");
// IMSNUM over an 8-character digit buffer, then its value as an unsigned 8-digit number.
uint32_t fmt_number(FmtCtx& c, char digits[8]);
// An operand's number that the record's field cannot hold: MFSS06 (the keyword and the value),
// the message of a number that is not valid, so that it is refused, never cut to its field.
// Answers false.
bool fmt_value_refused(FmtCtx& c, const char* keyword, uint32_t value);
// Message positions are signed halfwords in the record (a right-justified field's is negated):
// a field must end before this position.
inline constexpr uint32_t kFmtPositionEnd = 32768;
// Whether a field of length lth starting at the message position fits the message: MFSS06 for
// LTH when it does not. False when refused.
bool fmt_field_fits(FmtCtx& c, uint32_t lth);

// Reader (fmtread.cpp).
void fmt_prime(FmtCtx& c);
bool fmt_open_source(FmtCtx& c);
void fmt_close_source(FmtCtx& c);
void fmt_statement_step(FmtCtx& c);
// After FMTEND, which ends the source: the statements left are not read. MFSW30 for the first
// that is not a comment, a blank statement or END (the display names its line), and
// s.unread_after_end set; a line that cannot be read before it is reported as in the source.
void fmt_unread_check(FmtCtx& c);
// Empties DEVICE-LITERAL-LIST and DFLD-TABLE and restarts their counts and the binding sides.
void fmt_reset_device_lists(FmtState& s);
// The operand-list rule: the value of the operand entry at offset (in s.statement) split into
// s.sublist. False when the run was aborted.
bool fmt_operand_list(FmtCtx& c, uint32_t operand);

// Statements: the block statements (fmtmsg.cpp) and the handlers the statement step routes the
// others to (output messages in fmtfield.cpp, input messages in fmtinput.cpp, format statements
// in fmtdev.cpp, which hands DFLD to fmt_dfld in fmtdfld.cpp).
void fmt_msg(FmtCtx& c);
void fmt_msgend(FmtCtx& c);
void fmt_fmt(FmtCtx& c);
void fmt_fmtend(FmtCtx& c);
void fmt_nxt_check(FmtCtx& c);
void fmt_input_statement(FmtCtx& c);
void fmt_output_statement(FmtCtx& c);
void fmt_format_statement(FmtCtx& c);
void fmt_dfld(FmtCtx& c);

// Shared by the format statements (fmtdev.cpp).
// The value of n zoned digits (a non-digit counts as 0).
uint32_t fmt_zoned(const unsigned char* digits, uint32_t n);
// Room for one more DFLD-TABLE record; MFSL26 when it would pass the buffer. False when refused.
bool fmt_dfld_room(FmtCtx& c);
// A position recorded for the device (a DFLD or a cursor): MFSL27 (line, column) when it lies
// outside the model's screen (models 1-8), above the 12-bit addresses, or at line 1 column 1 for
// a field, whose attribute byte would precede the screen. False when refused.
bool fmt_device_position(FmtCtx& c, uint32_t line, uint32_t column, bool field);
// A literal's text: after the quote at value[quote] (a graphic literal's also after the shift-out
// behind it) up to the last quote in positions 1-scan (a graphic's one earlier), two quotes in a
// row standing for one. Answers the text's length in out (at most scan bytes).
uint32_t fmt_literal_text(const char* value, uint32_t quote, bool graphic, uint32_t scan,
                          unsigned char* out);
// Where a literal starts in the 256-byte operand value at i: the quote's index, and whether it
// is graphic (G').
bool fmt_literal_at(const char* value, uint32_t i, uint32_t* quote, bool* graphic);
// MFSL27 for the position (line, column), each shown as three digits.
void fmt_position_refused(FmtCtx& c, uint32_t line, uint32_t column);
// The first entry (from 2) of area 1 or 2 whose name equals name; 0 when none or when the name
// is blank (bound fields have blank names).
uint32_t fmt_find_output(const FmtState& s, const void* name);
uint32_t fmt_find_input(const FmtState& s, const void* name);

// After the last statement (fmtcomplete.cpp): the checks and area 3's fields, then, outside
// printer mode, area 4 and the write.
void fmt_checks(FmtCtx& c);
void fmt_complete(FmtCtx& c);

// The record writer (fmtwrite.cpp): appends the record at MFS-GEN-BLOCK +207. On a failed
// piece: the console line, return code 12, and +207 back at the record's start.
void fmt_write_record(FmtCtx& c);

// Blank-padded copies and compares over fixed-width fields.
void fmt_move(void* target, uint32_t target_size, const void* source, uint32_t source_size);
void fmt_move(void* target, uint32_t target_size, const char* text);
bool fmt_blank(const void* field, uint32_t size);
bool fmt_equal(const void* field, uint32_t size, const char* text);
