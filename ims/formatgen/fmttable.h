// The operator-control table list of a format set, built from the TABLE, IF and ENDTAB statements
// of its sources. FMTGEN passes those statements over; the fmtgen command reads every source
// before phase 1, hands each statement, as IMSMACOP parsed it (mfslayout.h), to tbl_statement,
// and gives the list it ends with to every call of both phases (FMTGEN's sixth parameter, the
// DIF builder's OPCTL tables).
//
//   name     TABLE
//            IF    DATA,op,'literal',function      op: =  ^=  <  >  <=  >=
//            IF    LENGTH,op,number,function
//            ENDTAB
//
// The list: a count byte, then one 443-byte table per TABLE in source order: the name blank-padded
// in the first 12 bytes, the condition count byte, then 10 condition entries of 43 bytes (kind
// "L" or "D", operator, 2-byte big-endian number, compare value 30, function 8); entries past the
// count stay blank. Every write is bounded by the table's 443 bytes and the list's 255 tables; a
// statement the list cannot take leaves a message and false, and the list is then not to be used.
// Nothing here reaches outside the converter's own state.
#pragma once

#include <cstdint>

namespace mfs {

inline constexpr uint32_t kTblSize = 443;
inline constexpr uint32_t kTblName = 0;        // 12: the name in the first 8, blanks
inline constexpr uint32_t kTblCount = 12;      // 1: number of conditions
inline constexpr uint32_t kTblConditions = 13;  // condition k (from 1) at 13 + 43 x (k - 1)
inline constexpr uint32_t kTblCondSize = 43;
inline constexpr uint32_t kTblMaxConditions = 10;
inline constexpr uint32_t kTblMax = 255;
inline constexpr uint32_t kTblListSize = 1 + kTblSize * kTblMax;
// A condition entry.
inline constexpr uint32_t kCondKind = 0;       // "L" length, "D" data
inline constexpr uint32_t kCondOperator = 1;   // 2: "= ", "^ ", "< ", "> ", "<=", ">="
inline constexpr uint32_t kCondNumber = 3;     // 2 big-endian: the length, or the value's length
inline constexpr uint32_t kCondValue = 5;      // 30: the compare value, blank-padded
inline constexpr uint32_t kCondValueSize = 30;
inline constexpr uint32_t kCondFunction = 35;  // 8: the function, blank-padded
static_assert(kTblConditions + kTblCondSize * kTblMaxConditions == kTblSize);
static_assert(kCondFunction + 8 == kTblCondSize);

struct TableConv {
  unsigned char list[kTblListSize];  // count byte, then the tables
  uint32_t open;                     // 1-based table number of the TABLE being read, 0 none
  char message[96];                  // why the last statement was refused ("" when none)
};

// Starts an empty list.
void tbl_start(TableConv& t);
// One parsed statement (kStmtSize bytes). TABLE, IF and ENDTAB change the list; other statements
// are passed over. False, with t.message set, for a table past the 255th, a name used twice, a
// TABLE without a name or inside another, an eleventh IF, a malformed IF, an IF or ENDTAB outside
// a table.
bool tbl_statement(TableConv& t, const unsigned char* statement);
// The end of a source: false, with t.message set, when a TABLE is still open.
bool tbl_end_source(TableConv& t);

}  // namespace mfs
