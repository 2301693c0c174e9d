// The MFS format generator's shared blocks, byte by byte: the driver's MFS-GEN-BLOCK, the option
// table, the display component's report block, the operand parser's statement and sublist, and
// MFS-VFILE-RECORD, the intermediate record phase 1 appends to the virtual heap and phase 2 reads
// back. Both phases, the fmtgen command and the tests take every offset and capacity from here.
//
// All offsets count from 0 at the start of their block, area or entry. "native" fields are
// little-endian whatever the host, "big-endian" ones big-endian; read and write them only through
// the accessors below (the blocks come from callers and files, so nothing here is cast to a
// struct). The blocks hold no addresses.
#pragma once

#include <cstdint>
#include <cstring>

#include "rts/core/rtbytes.h"
#include "modules/mfs/mfsiface.h"  // the support modules' items; kOperandKeyword, kOperandValue

namespace mfs {

// ---- Accessors ------------------------------------------------------------------------------

inline uint16_t get_le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline void put_le16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline int16_t get_le16s(const uint8_t* p) { return static_cast<int16_t>(get_le16(p)); }
inline uint32_t get_le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline void put_le32(uint8_t* p, uint32_t v) {
  put_le16(p, v);
  put_le16(p + 2, v >> 16);
}
inline uint16_t get_be16(const uint8_t* p) { return rt_get_be16(p); }
inline void put_be16(uint8_t* p, uint32_t v) { rt_put_be16(p, v); }

// ---- MFS-GEN-BLOCK (FMTGEN's second parameter, 213 bytes) ---------------------------------

inline constexpr uint32_t kGenSize = 213;
inline constexpr uint32_t kGenExtAttr = 1;         // 1: "1" when the format uses extended attributes
inline constexpr uint32_t kGenSpecialField = 2;    // 8: special field name; "1PRINTER" = printer mode
inline constexpr uint32_t kGenPageLength = 11;     // 2 native: length of the page condition value
inline constexpr uint32_t kGenPageOffset = 13;     // 8 (up to 18 scanned): number or label[(n)]
inline constexpr uint32_t kGenPageOffsetScan = 18;
inline constexpr uint32_t kGenPageOperator = 31;   // 2 characters
inline constexpr uint32_t kGenPageValue = 33;      // up to 42 characters, length at +11
inline constexpr uint32_t kGenPageValueMax = 42;
inline constexpr uint32_t kGenMember = 75;         // 8: member name
inline constexpr uint32_t kGenArea4Name = 83;      // 8: copied to area 4 +314
inline constexpr uint32_t kGenGraphic = 91;        // 1: copied to area 4 +226
inline constexpr uint32_t kGenModel = 92;          // 1 digit: device model
inline constexpr uint32_t kGenNoRefChecks = 95;    // 1: "Y" skips the reference checks
inline constexpr uint32_t kGenInputWord = 96;      // 2 native: read by the input field statement
inline constexpr uint32_t kGenCode = 116;          // 4 + 1: "NONE" and a code at +120, or a code
inline constexpr uint32_t kGenCodeAfterNone = 120;
inline constexpr uint32_t kGenProgressReached = 122;  // 2 native: percentage reached
inline constexpr uint32_t kGenProgressLimit = 124;    // 2 native: percentage this phase may reach
inline constexpr uint32_t kGenListingName = 126;      // 79: listing file name
inline constexpr uint32_t kGenListingNameSize = 79;
inline constexpr uint32_t kGenHeapHandle = 205;       // 2 native
inline constexpr uint32_t kGenHeapOffset = 207;       // 4 native: offset of the next write
inline constexpr uint32_t kGenRecordCount = 211;      // 2 big-endian: records written
static_assert(kGenRecordCount + 2 == kGenSize);
static_assert(kGenListingName + kGenListingNameSize == kGenHeapHandle);
static_assert(kGenPageValue + kGenPageValueMax == kGenMember);

// ---- MFS-OPTION-TABLE (fourth parameter) ---------------------------------------------------

inline constexpr uint32_t kOptEntrySize = 312;
inline constexpr uint32_t kOptKeyword = 0;  // 12 characters, blank-padded
inline constexpr uint32_t kOptKeywordSize = 12;
inline constexpr uint32_t kOptValue = 12;   // 300 characters
inline constexpr uint32_t kOptValueSize = 300;
inline constexpr uint32_t kOptMaxEntries = 30;
static_assert(kOptValue + kOptValueSize == kOptEntrySize);

// ---- MFS-REPORT-BLOCK (fifth parameter, 24 bytes) -------------------------------------------

inline constexpr uint32_t kRepSize = 24;
inline constexpr uint32_t kRepFunction = 0;   // 4: "PROC", "ERRM", "PCTC", "ENDM"
inline constexpr uint32_t kRepSeverity = 10;  // 2 native
inline constexpr uint32_t kRepMsgId = 12;     // 3: message id without "MFS"
inline constexpr uint32_t kRepStatus = 15;    // 2: file status of a file message
inline constexpr uint32_t kRepQuit = 17;      // 1: "Q" ends the run
inline constexpr uint32_t kRepPercent = 18;   // 1 binary: percentage of "PCTC"
inline constexpr uint32_t kRepWord21 = 21;    // 2 native, 0 at the start
inline constexpr uint32_t kRepByte23 = 23;    // 1, X'00' at the start
static_assert(kRepByte23 + 1 == kRepSize);

// ---- MFS-PARSED-STATEMENT (written by the operand parser) ------------------------------------

inline constexpr uint32_t kStmtLabel = 0;       // 8
inline constexpr uint32_t kStmtOperation = 8;   // 8
inline constexpr uint32_t kStmtCount = 16;      // 2 native: number of operands
inline constexpr uint32_t kStmtOperands = 18;   // operand k at 18 + 1,100 x (k - 1)
inline constexpr uint32_t kOperandSize = 1100;
// kOperandKeyword (8, blank for a positional operand) and kOperandValue (the value as written,
// numbers as 8 digits) come with the support modules' items.
inline constexpr uint32_t kOperandValueSize = kOperandSize - kOperandValue;
inline constexpr uint32_t kStmtMaxOperands = 22;
inline constexpr uint32_t kStmtSize = kStmtOperands + kOperandSize * kStmtMaxOperands;
static_assert(kStmtSize == 24218);

// Offset of operand k (from 1).
constexpr uint32_t stmt_operand(uint32_t k) { return kStmtOperands + kOperandSize * (k - 1); }

// ---- MFS-SUBLIST (written by the list parser) -----------------------------------------------

inline constexpr uint32_t kSubCount = 2;      // 2 native: number of elements
inline constexpr uint32_t kSubElements = 4;   // element j at 4 + 64 x (j - 1)
inline constexpr uint32_t kSubElementSize = 64;
inline constexpr uint32_t kSubMaxElements = 250;
inline constexpr uint32_t kSubSize = kSubElements + kSubElementSize * kSubMaxElements;
static_assert(kSubSize == 16004);
// The support modules' header describes the same blocks.
static_assert(kStmtSize == kParsedStatement && kSubSize == kSublist && kRepSize == kReportSize);

constexpr uint32_t sub_element(uint32_t j) { return kSubElements + kSubElementSize * (j - 1); }

// ---- MFS-VFILE-RECORD -----------------------------------------------------------------------
// An 8-byte header of four big-endian lengths L1-L4, then area 1 (when L1 > 0), area 2 (when
// L2 > 0), area 3 and area 4, each the module's table as it stands.

inline constexpr uint32_t kHeaderSize = 8;

// Area 1, OUTPUT-FIELD-AREA: native count, entries of 18 bytes; entry 1 is a placeholder.
inline constexpr uint32_t kA1Entry = 18;
inline constexpr uint32_t kA1MaxEntries = 1000;
inline constexpr uint32_t kA1Size = 2 + kA1Entry * kA1MaxEntries;
inline constexpr uint32_t kA1Name = 0;       // 8: DFLD name, blanked once the DFLD is met
inline constexpr uint32_t kA1Position = 8;   // 2 native signed: from 1, negative = right-justified
inline constexpr uint32_t kA1Length = 10;    // 2 native
inline constexpr uint32_t kA1Literal = 12;   // 2 native: position in OUTPUT-LITERAL-POOL, 0 none
inline constexpr uint32_t kA1Attr = 14;      // 1: X'40' YES, X'80' extended, low 6 bits = count
inline constexpr uint32_t kA1SysLit = 15;    // 1: system-literal code or X'00'
inline constexpr uint32_t kA1Dfld = 16;      // 2 big-endian: DFLD ordinal, 0 unmapped
static_assert(kA1Size == 18002 && kA1Dfld + 2 == kA1Entry);

// Area 2, INPUT-FIELD-AREA: native count, entries of 22 bytes; entry 1 is a placeholder.
inline constexpr uint32_t kA2Entry = 22;
inline constexpr uint32_t kA2MaxEntries = 1000;
inline constexpr uint32_t kA2Size = 2 + kA2Entry * kA2MaxEntries;
inline constexpr uint32_t kA2Name = 0;       // 8
inline constexpr uint32_t kA2Offset = 8;     // 2 native: from 1, behind the attribute bytes
inline constexpr uint32_t kA2Length = 10;    // 2 native: LTH less the attribute bytes
inline constexpr uint32_t kA2Default = 12;   // 2 native: position in INPUT-DEFAULT-LIST, 0 none
inline constexpr uint32_t kA2Fill = 14;      // 1
inline constexpr uint32_t kA2Just = 15;      // 1: "L", "R" or X'00'
inline constexpr uint32_t kA2Exit1 = 16;     // 1: first EXIT value + 1, 0 none
inline constexpr uint32_t kA2Exit2 = 17;     // 1
inline constexpr uint32_t kA2Attr = 18;      // 1: "1" YES, "0" otherwise, X'00' absent
inline constexpr uint32_t kA2ExtAttr = 19;   // 1: 2 x the extended attributes
inline constexpr uint32_t kA2Dfld = 20;      // 2 big-endian
static_assert(kA2Size == 22002 && kA2Dfld + 2 == kA2Entry);

// Start of entry k (from 1) of area 1 or 2.
constexpr uint32_t a1_entry(uint32_t k) { return 2 + kA1Entry * (k - 1); }
constexpr uint32_t a2_entry(uint32_t k) { return 2 + kA2Entry * (k - 1); }

// Area 3, FIELD-MAP-AREA: an 88-byte header, then entries of 22 bytes (entry 1 a header entry).
inline constexpr uint32_t kA3HeaderSize = 88;
inline constexpr uint32_t kA3Entry = 22;
inline constexpr uint32_t kA3MaxEntries = 2000;
inline constexpr uint32_t kA3MaxEntriesPageValue = 500;  // once the long page value is added
inline constexpr uint32_t kA3Size = kA3HeaderSize + kA3Entry * kA3MaxEntries;
inline constexpr uint32_t kA3Member = 0;         // 8
inline constexpr uint32_t kA3Model = 8;          // 1
inline constexpr uint32_t kA3Pfk = 18;           // 1: "1" when DEV had PFK
inline constexpr uint32_t kA3ConstDE = 19;       // 1: X'DE'
inline constexpr uint32_t kA3NullFill = 20;      // 2: "C" in the first byte for FILL=NULL
inline constexpr uint32_t kA3Model34 = 24;       // 1: "1" for models 3 and 4, else "0"
inline constexpr uint32_t kA3InLitLength = 25;   // 2 native: INPUT-LITERAL-LIST length
inline constexpr uint32_t kA3Printer = 27;       // 1: "1" in printer mode
inline constexpr uint32_t kA3PfkDfld = 28;       // 2 native: ordinal of the PFK field
inline constexpr uint32_t kA3PfkWidth = 30;      // 1: slot width w of PFK-TABLE
inline constexpr uint32_t kA3ConstR = 31;        // 1: "R"
inline constexpr uint32_t kA3EntryCount = 34;    // 2 native
inline constexpr uint32_t kA3OutPoolLength = 36; // 2 native: OUTPUT-LITERAL-POOL length
inline constexpr uint32_t kA3InDefLength = 38;   // 2 native: INPUT-DEFAULT-LIST length
inline constexpr uint32_t kA3Code = 40;          // 1: code 5 stored as X'1A'
inline constexpr uint32_t kA3Dsca = 41;          // 1: hex digit, "8" by default
inline constexpr uint32_t kA3PageInEntries = 42; // 1: 2 when the value is in the last two entries
inline constexpr uint32_t kA3Sca = 43;           // 2 native
inline constexpr uint32_t kA3PageLength = 53;    // 2 native
inline constexpr uint32_t kA3PageValue = 55;     // 8
inline constexpr uint32_t kA3PageOperator = 63;  // 2
inline constexpr uint32_t kA3PageOffset = 65;    // 2 native
inline constexpr uint32_t kA3Opt = 78;           // 1: low 4 bits of the input message's OPT
inline constexpr uint32_t kA3SysMsg = 79;        // 2 native
static_assert(kA3Size == 44088 && kA3SysMsg + 2 <= kA3HeaderSize);

// Area 3 entry 1 (the header entry).
inline constexpr uint32_t kA3HdLeftCount = 0;     // 2 native: left halves in use
inline constexpr uint32_t kA3HdOutTotal = 2;      // 2 native: total of the ordinary output fields
inline constexpr uint32_t kA3HdRightCount = 12;   // 2 native: right halves in use
inline constexpr uint32_t kA3HdInLength = 14;     // 2 native: length of the input message
// Area 3 entries 2 and up: left half (output field) and right half (input field).
inline constexpr uint32_t kA3OutOffset = 0;       // 2 native signed
inline constexpr uint32_t kA3OutLengthLo = 2;
inline constexpr uint32_t kA3OutDfldLengthLo = 3;
inline constexpr uint32_t kA3OutUnmapped = 4;     // 2 native
inline constexpr uint32_t kA3OutAttr = 6;
inline constexpr uint32_t kA3OutSysLit = 7;
inline constexpr uint32_t kA3OutLiteral = 8;      // 2 native
inline constexpr uint32_t kA3OutLengthHi = 10;
inline constexpr uint32_t kA3OutDfldLengthHi = 11;
inline constexpr uint32_t kA3InOffset = 12;       // 2 native signed; X'2000' = continued
inline constexpr uint32_t kA3InLengthLo = 14;
inline constexpr uint32_t kA3InDfldLengthLo = 15;
inline constexpr uint32_t kA3InUnmapped = 16;     // 2 native, OR-ed with the attribute flags
inline constexpr uint32_t kA3InExit1 = 18;
inline constexpr uint32_t kA3InExit2 = 19;        // or the fill character without EXIT
inline constexpr uint32_t kA3InLengthHi = 20;
inline constexpr uint32_t kA3InDfldLengthHi = 21;
inline constexpr uint32_t kA3InContinued = 0x2000;

// Start of entry k (from 1) of area 3.
constexpr uint32_t a3_entry(uint32_t k) { return kA3HeaderSize + kA3Entry * (k - 1); }

// Area 4, FORMAT-AREA: a 336-byte fixed part, then FORMAT-DATA.
inline constexpr uint32_t kA4FixedSize = 336;
inline constexpr uint32_t kA4MaxData = 65530;
inline constexpr uint32_t kA4Size = kA4FixedSize + kA4MaxData;
// The most FORMAT-DATA whose record length L4 still fits a 16-bit field.
inline constexpr uint32_t kA4MaxDataWritten = 0xFFFF - kA4FixedSize;
inline constexpr uint32_t kA4Member = 0;          // 8
inline constexpr uint32_t kA4DevLitLength = 8;    // 2 native
inline constexpr uint32_t kA4DfldLength = 10;     // 2 native
inline constexpr uint32_t kA4DataLength = 16;     // 4 native; the writer uses the low halfword
inline constexpr uint32_t kA4MemberAgain = 20;    // 8
inline constexpr uint32_t kA4DfldCount = 28;      // 2 native: N
inline constexpr uint32_t kA4Model = 30;          // 1: "9", "8" or "0"
inline constexpr uint32_t kA4ConstR = 35;         // 1: "R"
inline constexpr uint32_t kA4Segments = 37;       // 120: the first 12 SEGMENT-TABLE entries
inline constexpr uint32_t kA4InSegments = 157;    // 2 native
inline constexpr uint32_t kA4OutSegments = 159;   // 2 native
inline constexpr uint32_t kA4ConstY = 207;        // 1: "Y"
inline constexpr uint32_t kA4Word220 = 220;       // 2: X'00'
inline constexpr uint32_t kA4ExtAttr = 223;       // 1: "1" or X'00'
inline constexpr uint32_t kA4Graphic = 226;       // 1
inline constexpr uint32_t kA4LongDfld = 227;      // 1: "1" when a DFLD is longer than 255
inline constexpr uint32_t kA4ConstDE = 228;       // 1: X'DE'
inline constexpr uint32_t kA4Word237 = 237;       // 2 native: 0
inline constexpr uint32_t kA4InMsgLabel = 239;    // 8
inline constexpr uint32_t kA4FmtLabel = 296;      // 8
inline constexpr uint32_t kA4DpageLabel = 304;    // 8
inline constexpr uint32_t kA4CodeWas5 = 312;      // 1: "1" or "0"
inline constexpr uint32_t kA4GenName = 314;       // 8
inline constexpr uint32_t kA4SegTablePos = 322;   // 2 big-endian: from 1, in FORMAT-DATA
inline constexpr uint32_t kA4NextMsg = 324;       // 8
inline constexpr uint32_t kA4Page = 332;          // 1
static_assert(kA4Size == 65866 && kA4Page < kA4FixedSize);
static_assert(kA4Segments + 120 == kA4InSegments);

// Lists of FORMAT-DATA and their buffers. Every list length is its next free position (from 1).
inline constexpr uint32_t kDevLitMax = 6000;      // DEVICE-LITERAL-LIST
inline constexpr uint32_t kDevLitFirst = 11;      // positions 1-10 are X'00'
inline constexpr uint32_t kDevLitRecord = 5;      // length, line, column, page, intensity; text
inline constexpr uint32_t kDfldBuffer = 32760;    // DFLD-TABLE
inline constexpr uint32_t kDfldRecord = 19;
inline constexpr uint32_t kDfldFirst = 20;        // positions 1-19 are record 0
inline constexpr uint32_t kPfkSlots = 25;         // PFK-TABLE: 25 slots of w bytes
inline constexpr uint32_t kPfkMaxWidth = 50;
inline constexpr uint32_t kPfkSize = kPfkSlots * kPfkMaxWidth;
inline constexpr uint32_t kInLitMax = 4000;       // INPUT-LITERAL-LIST: offset, length n, text
inline constexpr uint32_t kInLitEntry = 4;
inline constexpr uint32_t kOutPoolMax = 7000;     // OUTPUT-LITERAL-POOL: 8-byte head, text
inline constexpr uint32_t kInDefMax = 6000;       // INPUT-DEFAULT-LIST: 8-byte head, text
inline constexpr uint32_t kPoolEntry = 8;
inline constexpr uint32_t kSegEntry = 10;         // SEGMENT-TABLE
inline constexpr uint32_t kSegMax = 100;
inline constexpr uint32_t kSegTableSize = kSegEntry * kSegMax;
static_assert(kPfkSize == 1250 && kSegTableSize == 1000 && kInDefMax + kOutPoolMax == 13000);

// DFLD-TABLE record fields and kinds.
inline constexpr uint32_t kDfLine = 0;
inline constexpr uint32_t kDfColumn = 1;
inline constexpr uint32_t kDfLength = 2;
inline constexpr uint32_t kDfIntensity = 3;
inline constexpr uint32_t kDfProtect = 4;
inline constexpr uint32_t kDfOutEntry = 5;        // 2 native
inline constexpr uint32_t kDfInEntry = 7;         // 2 native
inline constexpr uint32_t kDfModNum = 10;
inline constexpr uint32_t kDfFill = 11;
inline constexpr uint32_t kDfJust = 12;
inline constexpr uint32_t kDfHighlight = 13;
inline constexpr uint32_t kDfColour = 14;
inline constexpr uint32_t kDfValidation = 15;
inline constexpr uint32_t kDfPage = 16;
inline constexpr uint32_t kDfKind = 17;           // 0 field, 1 cursor, 2 PFK
inline constexpr uint32_t kDfOpctl = 18;
static_assert(kDfOpctl + 1 == kDfldRecord);

// OUTPUT-LITERAL-POOL and INPUT-DEFAULT-LIST entry heads.
inline constexpr uint32_t kPoolPosition = 0;      // 2 native
inline constexpr uint32_t kPoolTextLength = 2;    // 2 native
inline constexpr uint32_t kPoolLine = 4;
inline constexpr uint32_t kPoolByte5 = 5;
inline constexpr uint32_t kPoolColumn = 6;
inline constexpr uint32_t kPoolDfldLengthHi = 7;
inline constexpr uint32_t kPoolText = 8;

// SEGMENT-TABLE entry.
inline constexpr uint32_t kSegInStart = 0;        // 2 native
inline constexpr uint32_t kSegInLength = 2;       // 2 native
inline constexpr uint32_t kSegExit1 = 4;
inline constexpr uint32_t kSegExit2 = 5;
inline constexpr uint32_t kSegOutStart = 6;       // 2 native
inline constexpr uint32_t kSegOutLength = 8;      // 2 native

// The record header's four lengths (algorithm of the writer): area 1 and 2 written only when
// their count is above 1; L4 added in 16 bits.
struct RecordLengths {
  uint16_t l1, l2, l3, l4;
};

constexpr RecordLengths record_lengths(uint32_t a1_count, uint32_t a2_count,
                                       uint32_t a3_entries, uint32_t a4_data) {
  return RecordLengths{
      static_cast<uint16_t>(a1_count > 1 ? kA1Entry * a1_count + 2 : 0),
      static_cast<uint16_t>(a2_count > 1 ? kA2Entry * a2_count + 2 : 0),
      static_cast<uint16_t>(kA3Entry * a3_entries + kA3HeaderSize),
      static_cast<uint16_t>((a4_data & 0xFFFF) + kA4FixedSize)};
}

inline void put_header(uint8_t* h, const RecordLengths& l) {
  put_be16(h, l.l1);
  put_be16(h + 2, l.l2);
  put_be16(h + 4, l.l3);
  put_be16(h + 6, l.l4);
}

inline RecordLengths get_header(const uint8_t* h) {
  return RecordLengths{get_be16(h), get_be16(h + 2), get_be16(h + 4), get_be16(h + 6)};
}

static_assert(record_lengths(1000, 1000, 2000, 0).l1 == kA1Size);
static_assert(record_lengths(1000, 1000, 2000, 0).l2 == kA2Size);
static_assert(record_lengths(1000, 1000, 2000, 0).l3 == kA3Size);
static_assert(record_lengths(2, 1, 2, 51).l4 == 387);

// ---- Device models --------------------------------------------------------------------------

// The screen of each 3270 model that MFS-GEN-BLOCK +92 names ("1" to "8"); other models have none.
struct ModelGeometry {
  unsigned char model;
  uint8_t columns, lines;
};
inline constexpr ModelGeometry kModelGeometry[] = {
    {'1', 80, 12}, {'2', 80, 24}, {'3', 80, 32},  {'4', 80, 43},
    {'5', 40, 12}, {'6', 40, 6},  {'7', 132, 27}, {'8', 160, 62}};

}  // namespace mfs
