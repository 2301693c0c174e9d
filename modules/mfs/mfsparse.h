// The source side of the MFS generator's support modules, pure: the reader's line builder
// (DBX42SEQ), the statement parser (IMSMACOP), the list splitter (IMSOPLST) and the number
// normaliser (IMSNUM). Each writes only into the items it is given, within the widths of
// mfsiface.h, whatever bytes it reads; the modules, their tests and the fuzz target drive the same
// code. A fault in the source comes back as a message id (after "MFS") and its variables, which
// the module has shown; nothing here calls out.
//
// Statement syntax: a "*" in column 1 makes a comment. A label starts in column 1 (1-8
// characters: a letter, @, # or $, then also digits); the operation follows after blanks, then
// the operands after blanks, up to the first blank outside quotes. A non-blank column 72
// continues the statement in column 16 of the next line; so does a line that the reader found
// continued past column 72 (the generator then hands the next line in the statement's lines, so
// every line handed after one is a continuation). Operands are split at commas outside
// quotes and parentheses; an operand is keyword=value when it starts with a name (as a label,
// at most 8 characters) and "=", else positional.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mfsiface.h"

namespace mfs {

// --- Messages ------------------------------------------------------------------------------------

// A message of the parsers: id after "MFS" and up to two variables (blank-padded texts).
inline constexpr size_t kMsgVar = 16;
struct ParseMessage {
  char id[4];          // e.g. "S01", NUL-terminated; empty when there is none
  char var1[kMsgVar];  // blank-padded
  char var2[kMsgVar];
};
// The parsers' message ids (ZKS370.MSG).
inline constexpr char kMsgBadLabel[] = "S01";       // var1 the label
inline constexpr char kMsgTooManyLines[] = "S02";   // statement longer than 40 lines
inline constexpr char kMsgTooManyOperands[] = "S03";
inline constexpr char kMsgOpenQuote[] = "S04";
inline constexpr char kMsgLongValue[] = "S05";      // var1 the keyword
inline constexpr char kMsgBadNumber[] = "S06";      // var1 the keyword, var2 the value
inline constexpr char kMsgLongList[] = "S07";       // more than 250 elements
inline constexpr char kMsgLongElement[] = "S08";    // var1 the element's start
inline constexpr char kMsgOpenList[] = "S09";       // a parenthesis not closed
inline constexpr char kMsgTooManyCursors[] = "S10"; // var1 the page
inline constexpr char kMsgBadOperation[] = "S11";   // var1 the operation's start

// --- DBX42SEQ: one source line ----------------------------------------------------------------

// Builds one source line into a kSeqLine buffer byte by byte: tabs expand to the next multiple
// of 8, a CR just before the line end is dropped; columns 1-72 and 81-142 are kept, the sequence
// field (73-80) is blank, and so is everything from column 72 on of a comment line ("*" in
// column 1), which thus never continues; anything but a blank past column 142 marks the line too
// long.
class LineBuilder {
 public:
  void start(unsigned char* line);
  void add(unsigned char c);
  // Ends the line (at a line end or the end of the file); true when it fits 142 columns.
  bool finish();

 private:
  void put(unsigned char c);
  unsigned char* line_ = nullptr;
  uint32_t column_ = 0;  // columns written so far
  bool cr_ = false;      // a CR held back
  bool long_ = false;
};

// Splits bytes into lines as the reader does, handing each to line(context, buffer, fits,
// number); for the fuzz target and tests.
void seq_split(const unsigned char* data, size_t size,
               void (*line)(void* context, const unsigned char* buffer, bool fits, uint32_t number),
               void* context);

// The statement bookkeeping of "LNUM": the first line of the statement the last line read
// belongs to.
struct StatementLines {
  uint32_t read;   // the number of the line last read
  uint32_t first;  // first line of the statement in hand
  uint8_t ended;   // the last line read ended its statement
};
// Line number of the file was read (fits: it read as a line, not a failure); line is its
// kSeqLine buffer. A line whose column 72 or columns 73-142 hold anything continues its
// statement.
void statement_line_read(StatementLines& s, const unsigned char* line, bool fits, uint32_t number);

// --- IMSMACOP -------------------------------------------------------------------------------

// The cursor positions of a DPAGE statement's CURSOR operand.
struct CursorPos {
  uint8_t line;
  uint8_t column;
  char field[8];
};
inline constexpr size_t kMaxCursors = 128;  // more than MFSCURS keeps for a page
struct StatementCursors {
  size_t count;
  CursorPos pos[kMaxCursors];
};

// Parses the statement in text (kStatementText bytes) into parsed (kParsedStatement bytes),
// which it blanks first (the count 0). Answers 0, or 8 with msg filled (the parsed statement
// then blank). cursors, when not null, gets the CURSOR positions of a DPAGE (count 0 otherwise).
int32_t macop_parse(const unsigned char* text, unsigned char* parsed, ParseMessage& msg,
                    StatementCursors* cursors);

// A priming line (kPrimingLine bytes, starting "\"): 0 for "\USE1024" and "\FMTGEN ", else 8.
int32_t macop_priming(const unsigned char* line);

// --- IMSOPLST -------------------------------------------------------------------------------

// Splits value (kOperandValueMax bytes) into sublist (kSublist bytes): a value starting with "("
// at its top-level commas up to the matching ")", else the one element up to its first blank.
// Elements are blank-padded to 64 characters, quotes kept, nested lists whole, empty ones
// blank. Answers 0, or 8 with msg filled for more than 250 elements, an element of more than 64
// characters, or a list or quote not closed; never writes past the table.
int32_t oplst_split(const unsigned char* value, unsigned char* sublist, ParseMessage& msg);

// --- IMSNUM ---------------------------------------------------------------------------------

// Rewrites 8 characters in place: digits followed by blanks become 8 right-justified digits with
// leading zeros; anything else "00000000".
void num_normalise(unsigned char* digits);

}  // namespace mfs
