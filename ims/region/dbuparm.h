// The database utility job step's two parsers of outside input, apart from the step so that they
// can be fuzzed alone: the split of the step's parameter text into its fields, and the walk over
// the records the configuration module answers. Neither keeps state or calls out.
#pragma once

#include <cstdint>

// The parameter text: the characters after the 2-byte length of DBUJCL-PARM.
inline constexpr uint32_t kDbuTextOffset = 2;
inline constexpr uint32_t kDbuTextLength = 100;

// The fields of the text, blank-padded.
inline constexpr uint32_t kDbuFunctionWidth = 12;
inline constexpr uint32_t kDbuDbdWidth = 8;
inline constexpr uint32_t kDbuOperandsWidth = 64;
struct DbuFields {
  unsigned char function[kDbuFunctionWidth];
  unsigned char dbd[kDbuDbdWidth];
  unsigned char operands[kDbuOperandsWidth];  // the third field; a later one replaces it
};

// Splits the 100 characters of text at commas into f: the first field to the function, the
// second to the DBD name, every further one to the operands, each padded with blanks or cut at
// its width; fields not present are blank. Blanks stay part of a field; a comma is the only
// separator. Then every binary zero in the three fields becomes a blank. Answers the fields
// (kDbuCut...) whose text went on past their width with a character other than a blank or a
// binary zero: cut, the function or the DBD name could name another one.
inline constexpr uint32_t kDbuCutFunction = 1, kDbuCutDbd = 2;
uint32_t dbu_split(const unsigned char* text, DbuFields& f);

// DBC-BUFFER, the configuration module's answer, and its print lines.
inline constexpr uint32_t kDbcBufferSize = 4096;
inline constexpr uint32_t kDbuLineWidth = 80;

// Walks the records of buffer (kDbcBufferSize bytes) from offset 1 while the offset is below
// used, counted at most up to the buffer's end: a marker byte, a length byte L counting the two
// header bytes, L - 2 characters. For each record of marker 0, print(context, line) gets its text
// cut at 80 characters or padded with blanks. A record whose length byte is below 2 (it would not
// advance), or whose header or text would pass the buffer's end, is not printed and ends the
// walk. Answers the number of lines printed.
uint32_t dbu_config_walk(const unsigned char* buffer, uint32_t used,
                         void (*print)(void* context, const unsigned char* line), void* context);
