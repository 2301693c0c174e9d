// The request words of ACBTABLE that the EXEC DLI module and the data-capture side send, for the
// ACBTABLE stand-in to hand on when a word is not one of its own: it compiles acbtable_exec.cpp
// with its source and asks these two functions first for any word it does not know.
//
// "PCBA" (176-byte record, 4-byte cell): the cell gets 0 (no PSB block); a script patches in the
// address of the test's REGION-PSB-BLOCK. "GPCB" (record with the PCB number at +12, the cell
// holding the PCB address, a 120-byte answer): the answer becomes spaces; a script patches the
// organisation letters at +12 and +14. "GDCX" (record with the DBD name at +113, the 6,288-byte
// segment-table area, the 13,772-byte segment-exit-table area, the 3,588-byte exit table): the
// two tables are copied from the DBD's settings (imsexec.h), cut to their areas; the exit
// table's count (offset 2) and exit names (8 bytes of each 14-byte entry from offset 4) come
// from the setting "GDCX EXIT", leaving the fields the caller keeps in each entry; the request
// is counted under the DBD's "GDCX COUNT" setting. A DBD without settings gets empty tables.
#pragma once

#include <cstdint>
#include <string_view>

// The width of item k of a request whose first four characters are word; false for another word.
bool acbtable_exec_width(std::string_view word, int k, uint32_t* width);

// The unscripted work of word on the seen items (null where not passed). Sets *result; false
// for another word.
bool acbtable_exec_act(std::string_view word, unsigned char* const* items, int seen,
                       int32_t* result);
