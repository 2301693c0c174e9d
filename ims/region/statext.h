// The status-text service's answers: a two-character file status in the form shown to people
// and a 40-character explanation, from the three constant tables of the module (run-time error
// codes "9" and a byte, file-status keys, internal codes "I" and a byte). No state; safe from any
// number of threads.
#pragma once

#include <cstdint>

#include "ims/common/imsops.h"

inline constexpr uint32_t kStaShown = 5;
inline constexpr uint32_t kStaText = 40;

// How many bytes of a status that came in EBCDIC the converter must turn to ASCII: 2 for an
// EBCDIC digit X'F0'-X'F8' first, 1 for X'F9' or X'C9' (the second byte is then binary), 0 for
// a status that is not EBCDIC.
uint32_t sta_ebcdic_length(const unsigned char* status);

// The shown form of a status that carries a binary byte: its first character, "/" and the byte
// as three digits (5 characters).
void sta_shown_number(const unsigned char* status, char* shown);

// Writes the shown status (5 characters) and the text (40 characters, blank-padded) of an ASCII
// status. Every status gets both: a status without a row gets its table's default text.
void sta_explain(const unsigned char* status, char* shown, char* text);

// One call of ZKIMSSTA: the status is copied to a work status, converted through _CODESET (the
// program at site of names: direction X'00', the length big-endian, the bytes) when it came in
// EBCDIC, and explained into shown and text. Answers 0, or the converter's result when it was
// called. The caller's status is left as it was.
int32_t sta_request(const ImsOps& ops, ImsNames& names, int site, const unsigned char* status,
                    char* shown, char* text);
