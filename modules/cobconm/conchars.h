// cobconm's characters: the code page 437 glyphs of the screen bytes, the typed-character mapping
// back to bytes, the line-drawing and graphics tables the run time asks the console for, and the
// alternate-character-set letters of a terminal without Unicode.
//
// Constant tables only; safe from any thread and from signal handlers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace conm {

// The Unicode character a screen byte shows (byte 0 shows as a space).
uint32_t cp437_unicode(uint8_t byte);
// The byte whose glyph is the character, or -1 when the code page has none. ASCII maps to itself.
int cp437_byte(uint32_t unicode);
// Writes the character as UTF-8 (at most 4 bytes) and answers the length.
size_t utf8_put(uint32_t unicode, char* out);

// The alternate-character-set letter (as the VT100 names it, which acsc maps) that draws a box or
// block byte, or 0 when the byte has none. Double lines draw as single ones.
char acs_letter(uint8_t byte);

// The tables of console slots 0-4.
const uint8_t* line_draw_table();   // 256 bytes: line index to box character
const uint8_t* line_pair_table();   // 512 bytes: the same as (character, 0) pairs
const uint8_t* graphics_table();    // 30 bytes: single box, double box, shades and blocks
const uint8_t* graphics2_table();   // 30 bytes: the mixed single/double boxes, shades and blocks
const uint8_t* draw_chars(int32_t* count);  // B0-DF, count 48

}  // namespace conm
