// Multi-byte and double-byte character classification. Owns the locale's double-byte kind, the
// exported double-byte type word and the table that maps each single-byte character to its
// double-byte (full-width) form, with the live copy of that table that carries the locale's
// double-byte space.
//
// A double-byte code page is a process locale whose largest character is longer than one byte
// and whose code set is not UTF-8; a UTF-8 or single-byte locale keeps every double-byte path
// off. Characters are decoded with the standard library in the process locale (set by the
// locale module before the init hook here runs), the decoder's shift state reset on every call.
//
// Invariants: the kind, the type word and the tables are written once, by the init hook, before
// any program runs, and only read afterwards; so no lock guards them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cobchar.h"

// The locale's double-byte kind: 0 none, 1 Shift-JIS style, 2 EUC style, 3 Big5 style, 5 (country
// 86), 6 (country 82), 8 EUC with four-byte sequences.
extern int rt_dbcs_kind;

// The probe's answers: kind (-1 for a double-byte locale of unknown kind) and, when found, the
// locale's double-byte space (space_length bytes, 0 when none).
struct MbcsProbe {
  int kind;
  unsigned char space[8];
  size_t space_length;
};
// Detects the double-byte kind of the process locale. country is the user's country code, which
// tells the EUC-style kinds apart.
MbcsProbe ox_mbcs_kind_probe(int country);

// True when the process locale is a double-byte code page.
bool rt_mbcs_double_byte();

// Init hook at 118: on a double-byte code page stores the kind, sets rt_dbcs_type 1 for kind 1,
// loads the kind's full-width rows into rt_sbcs_to_dbcs_table and, when the locale has a
// double-byte space, makes the live copy (every entry still two single-byte spaces gets the
// double-byte space). No memory for the copy is run-time error 105.
void rt_mbcs_init();

// The full-width table programs use: the live copy when one was made, else rt_sbcs_to_dbcs_table.
const unsigned char* rt_mbcs_dbcs_table();

// The byte length of the character at text, read from at most max_length bytes: negative when
// the bytes are not a valid (or complete) character, 0 for a NUL. *width (when width is not
// null): 1 for a printable single byte, -1 for another single byte; a multi-byte character's byte
// length, except with rt_dbcs_type 2 for one that starts with 0x8E or 0x8F (length 2: 1 with
// 0x8E, -1 with 0x8F; length 3: 2 with 0x8F, -1 with 0x8E; length 4: 2 with 0x8E, 1 with 0x8F;
// other lengths -1).
int rt_mbcs_char_len(const unsigned char* text, size_t max_length, int* width);
// The width alone (as above; the result for an invalid character is its width word, -1).
int rt_mbcs_char_width(const unsigned char* text, size_t max_length);
// 1 when byte followed by 0xA1 decodes as a two-byte character of width 2, else 0.
int rt_mbcs_is_lead_byte(unsigned char byte);
