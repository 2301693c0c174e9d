// The items the MFS generator passes to its support modules (modules/mfs), byte by byte: the
// report block that DBX42ECO shows, the listing request of IMSPUTLI, the null-fill request of
// MFSPNAME, the reader items of DBX42SEQ, the parsed statement and sub-list of IMSMACOP and
// IMSOPLST, the number buffer of IMSNUM and the cursor request and block of MFSCURS. Every
// module is called by name, its items by reference; "native" numbers are little-endian as this
// machine stores them. The generator and the modules include this header; nothing here holds
// state.
//
// Modules (targets in modules/mfs/CMakeLists.txt, all in ZK_MFS_MODULE_DIR):
//   DBX42ECO(report block [, line or text area])   shows lines and messages on standard output
//   IMSPUTLI(request [, name or line])             appends message lines to the listing
//   MFSPNAME(request)                              the null-fill look-up
//   DBX42SEQ(unit, function, status, name or line, line length)   reads the source
//   IMSMACOP(text, parsed statement, text area, report block)     parses one statement
//   IMSOPLST(operation, operand entry, value, sub-list, text area, report block)
//   IMSNUM(flag, digits, length)                   normalises a number in place
//   MFSCURS(request, cursor block)                 keeps the cursor positions of device pages
// Recording variants of DBX42ECO, IMSPUTLI, DBX42SEQ and IMSMACOP for tests (testing/standins/mfs,
// targets NAME_standin) lie each in a directory of its own under the IMS system stand-ins'
// directory, which a test puts first. Message texts: ZKS370.MSG (ims/formatgen).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace mfs {

// --- MFS-REPORT-BLOCK: DBX42ECO's request, also handed to the operand parsers -----------------
inline constexpr size_t kReportFunction = 0;   // 4 characters, the functions below
inline constexpr size_t kReportSeverity = 10;  // native int16: severity of the message shown
inline constexpr size_t kReportId = 12;        // 3 characters: message id after "MFS"
inline constexpr size_t kReportStatus = 15;    // 2 characters: file status of a file message
inline constexpr size_t kReportQuit = 17;      // "Q": the run is to end
inline constexpr size_t kReportPercent = 18;   // binary byte: percentage of "PCTC"
inline constexpr size_t kReportWord21 = 21;    // native int16, 0 at the start of a run
inline constexpr size_t kReportByte23 = 23;    // binary byte, 0 at the start of a run
inline constexpr size_t kReportSize = 24;

// DBX42ECO functions. "PROC", "SRC " and "ENDM" come with a line of kEchoLine characters; "ERRM"
// with the message text area; "PCTC" with the report block alone.
inline constexpr char kEchoProc[] = "PROC";
inline constexpr char kEchoSource[] = "SRC ";
inline constexpr char kEchoAbort[] = "ENDM";
inline constexpr char kEchoMessage[] = "ERRM";
inline constexpr char kEchoPercent[] = "PCTC";
inline constexpr size_t kEchoLine = 80;

// MSG-TEXT-AREA: 10 lines of 60 characters, as ZKIMSMSG fills them for the generator.
inline constexpr size_t kTextLines = 10;
inline constexpr size_t kTextColumns = 60;
inline constexpr size_t kTextArea = kTextLines * kTextColumns;

// The message file of the generator (ZKIMSMSG's MSG-FILE-NAME, blank-padded to 79).
inline constexpr char kMessageFile[] = "ZKS370.MSG";

// --- IMSPUTLI: the listing ---------------------------------------------------------------------
// Request: function (4 characters) then a 4-byte zero word. "MOD " opens the listing named by
// item 2 (at least kListName characters; blank: no listing) for appending, "LINE" appends item 2
// (kListLine characters, trailing blanks not written) as one line while it is open, "CLOS"
// closes it (item 2 not read).
inline constexpr size_t kListRequest = 8;
inline constexpr char kListOpen[] = "MOD ";
inline constexpr char kListLineFunction[] = "LINE";
inline constexpr char kListClose[] = "CLOS";
inline constexpr size_t kListName = 79;
inline constexpr size_t kListLine = 96;  // the widest line DBX42ECO shows for a message

// --- MFSPNAME: the null-fill look-up ------------------------------------------------------------
inline constexpr size_t kPnameFunction = 0;  // "GET "
inline constexpr size_t kPnameStatus = 4;    // native int16 out: 0 keeps the field, 2 drops it
inline constexpr size_t kPnameName = 8;      // the device field's name, 8 characters
inline constexpr size_t kPnameSize = 18;

// --- DBX42SEQ: the source reader ----------------------------------------------------------------
// Items: unit (8: native int16 then six zero bytes), function (8: "OPEN", "READ", "CLOS",
// "LNUM" or "PLAN", blank-padded), status (2 characters), name (kSeqName) or line (kSeqLine), line length
// (8: native int16 72, then six zero bytes). "LNUM" answers in item 4 the number of the first
// line of the statement last read on the unit, as kSeqLineNumber digits: the line's number in
// the file, whatever order a plan reads the lines in.
//
// A line is read into the kSeqLine columns of item 4: columns 1-72 as written, columns 73-80 (the
// sequence field) blank, columns 81-142 as written, except on a comment line ("*" in column 1),
// where everything from column 72 on is blank: a comment never continues. A line with anything but blanks past column 142 is
// refused with kSeqTooLong; the reading goes on at the next line.
//
// "PLAN" (item 4: kSeqPlan bytes) sets the order in which the unit's next "OPEN" hands the file's
// lines: lines 1 to at - 1, then each moved range in the plan's order, then the lines from `at`
// on in file order without the moved ranges. Ranges are whole lines, from `at` on, ascending and
// apart. A plan that the file does not match (a line it names is missing) is dropped at the
// open, which then reads in file order; "CLOS", another "PLAN" with no range and a CANCEL drop it
// too.
inline constexpr size_t kSeqUnit = 8;
inline constexpr size_t kSeqFunction = 8;
inline constexpr size_t kSeqName = 79;
inline constexpr size_t kSeqLine = 142;
inline constexpr size_t kSeqLineNumber = 8;
inline constexpr size_t kSeqLineLength = 8;
inline constexpr uint16_t kSeqColumns = 72;
inline constexpr char kSeqOpen[] = "OPEN    ";
inline constexpr char kSeqRead[] = "READ    ";
inline constexpr char kSeqClose[] = "CLOS    ";
inline constexpr char kSeqLnum[] = "LNUM    ";
inline constexpr char kSeqPlanFunction[] = "PLAN    ";
inline constexpr size_t kSeqStatementArea = 72;  // columns 1-72: the statement
inline constexpr size_t kSeqSequenceEnd = 80;    // columns 73-80: the sequence field
// The plan: native int32 `at`, native int16 range count, then the ranges, each two native int32,
// its first and its last line.
inline constexpr size_t kSeqPlanAt = 0;
inline constexpr size_t kSeqPlanCount = 4;
inline constexpr size_t kSeqPlanRanges = 6;
inline constexpr size_t kSeqPlanRange = 8;
inline constexpr size_t kSeqPlanMax = 64;
inline constexpr size_t kSeqPlan = kSeqPlanRanges + kSeqPlanMax * kSeqPlanRange;
// Statuses.
inline constexpr char kSeqOk[] = "00";
inline constexpr char kSeqEnd[] = "10";
inline constexpr char kSeqOtherFailure[] = "30";
inline constexpr char kSeqTooLong[] = "34";  // a line longer than kSeqLine columns
inline constexpr char kSeqNotFound[] = "35";
inline constexpr char kSeqNotPermitted[] = "37";

// --- IMSMACOP: MFS-STATEMENT-LINES and MFS-PARSED-STATEMENT --------------------------------------
inline constexpr size_t kStatementLines = 40;
inline constexpr size_t kStatementColumns = 72;
inline constexpr size_t kStatementText = kStatementLines * kStatementColumns;
inline constexpr size_t kPrimingLine = 80;  // a priming line: "\" then a setting
inline constexpr size_t kParsedLabel = 0;      // 8 characters, blank when none
inline constexpr size_t kParsedOperation = 8;  // 8 characters
inline constexpr size_t kParsedCount = 16;     // native int16: number of operands
inline constexpr size_t kParsedOperands = 18;  // operand k (from 1) at 18 + 1100 * (k - 1)
inline constexpr size_t kOperandEntry = 1100;
inline constexpr size_t kOperandKeyword = 0;  // 8 characters, blank for a positional operand
inline constexpr size_t kOperandValue = 8;    // kOperandValueMax characters, blank-padded
inline constexpr size_t kOperandValueMax = kOperandEntry - kOperandValue;
inline constexpr size_t kMaxOperands = 22;
inline constexpr size_t kParsedStatement = kParsedOperands + kMaxOperands * kOperandEntry;
// Positions (from 1) of the numbers in a POS value: line, column, page (8 digits each).
inline constexpr size_t kPosLine = 1;
inline constexpr size_t kPosColumn = 10;
inline constexpr size_t kPosPage = 19;

inline constexpr size_t operand_at(size_t k) { return kParsedOperands + kOperandEntry * (k - 1); }

// --- IMSOPLST: MFS-SUBLIST ------------------------------------------------------------------------
inline constexpr size_t kSublistCount = 2;     // native int16: number of elements
inline constexpr size_t kSublistElements = 4;  // element j (from 1) at 4 + 64 * (j - 1)
inline constexpr size_t kSublistElement = 64;
inline constexpr size_t kSublistMax = 250;
inline constexpr size_t kSublist = kSublistElements + kSublistMax * kSublistElement;
inline constexpr size_t kOperation = 8;  // IMSOPLST's first item

// --- IMSNUM ---------------------------------------------------------------------------------------
// Items: a flag (never read nor written), 8 characters rewritten in place, length (native int32 8).
inline constexpr size_t kNumDigits = 8;

// --- MFSCURS: cursor positions of device pages ------------------------------------------------
// Request: function (4 characters: "GET ", "CLR ", "PUT ") and a native int16 status at +4
// (0 done; 4 nothing stored for "GET ", the page full for "PUT "). The block: format name (the
// FMT label's first 6 characters), DPAGE label (8), cursor number (native int16, from 1), line
// (byte at +16), column (byte at +18), device field name (8 at +20).
inline constexpr size_t kCursFunction = 0;
inline constexpr size_t kCursStatus = 4;
inline constexpr size_t kCursRequest = 6;
inline constexpr size_t kCursFormat = 0;
inline constexpr size_t kCursPage = 6;
inline constexpr size_t kCursNumber = 14;
inline constexpr size_t kCursLine = 16;
inline constexpr size_t kCursColumn = 18;
inline constexpr size_t kCursField = 20;
inline constexpr size_t kCursBlock = 28;
inline constexpr size_t kCursPerPage = 64;
inline constexpr char kCursGet[] = "GET ";
inline constexpr char kCursClear[] = "CLR ";
inline constexpr char kCursPut[] = "PUT ";

// --- Native fields ---------------------------------------------------------------------------------
inline int16_t get16(const unsigned char* p) {
  int16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void put16(unsigned char* p, int16_t v) { std::memcpy(p, &v, 2); }
inline int32_t get32(const unsigned char* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void put32(unsigned char* p, int32_t v) { std::memcpy(p, &v, 4); }

}  // namespace mfs
