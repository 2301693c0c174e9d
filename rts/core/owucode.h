// Conversions between multi-byte text and UTF-16 over the system's iconv: the code set of a CCSID
// (1208 UTF-8; any other the ANSI or OEM code page of the character-set mode, which on Linux are
// both the process locale's code set), the conversions both ways, case mapping of UTF-16 text,
// and the character-set mode word (0 ANSI, 1 OEM) that the terminal routines select.
//
// Owns only the mode word (an atomic, no lock). UTF-16 text here is in host byte order. Every
// conversion opens its own iconv descriptor, so any thread may convert at any time.
#pragma once

#include <cstddef>
#include <cstdint>

// The character-set mode: 0 ANSI, 1 OEM.
int ow_charset_mode();
void ow_charset_mode_set(int mode);

// Names of code sets for ow_convert.
inline constexpr const char* kOwUtf8 = "UTF-8";
inline constexpr const char* kOwUtf16 = "UTF-16LE";  // host order on this target
inline constexpr const char* kOwLatin1 = "ISO-8859-1";
// The process locale's code set (the ANSI and OEM code pages).
const char* ow_locale_codeset();
// The code set of a CCSID: UTF-8 for 1208, else the locale's.
const char* ow_ccsid_codeset(int32_t ccsid);

// Converts in_length bytes of input from code set from to code set to. With out_size 0 nothing is
// written and *produced is the length the whole conversion needs; otherwise the first out_size
// bytes of the result are written and *produced is still the whole result's length. A character
// the target lacks becomes default_char (default_length bytes in the target code set) when one is
// given and the input is UTF-16. Returns 0; 80 for input that cannot be converted or a code set
// the system does not know.
int ow_convert(const char* from, const char* to, const void* in, size_t in_length, void* out,
               size_t out_size, const char* default_char, size_t default_length, size_t* produced);

// text (length bytes in the code set of ccsid) as UTF-16: *count the 16-bit units of the whole
// text; with target_size 0 nothing else, otherwise min(target_size, 2 x count) bytes written to
// target. 0, or 80.
int ow_mb_to_wide(const char* text, int32_t length, int32_t ccsid, uint16_t* target,
                  int32_t target_size, int32_t* count);
// count units of UTF-16 as text of the code set of ccsid: *length the bytes of the whole text;
// with target_size 0 nothing else, otherwise min(target_size, *length) bytes written. Characters
// the code set lacks become default_char when it is given, except for UTF-8 (which holds every
// character). 0, or 80.
int ow_wide_to_mb(const uint16_t* wide, int32_t count, int32_t ccsid, char* target,
                  int32_t target_size, const char* default_char, int32_t* length);
// Upper-cases (upper non-zero) or lower-cases count units in place, by the process locale;
// surrogates and characters whose other case lies outside 16 bits are left as they are.
void ow_wide_case(uint16_t* wide, int32_t count, int upper);

// Init hook at 119: the mode word starts at 0 (ANSI); nothing else to set up.
void ow_ucode_init();
