// The generated-code file writer: builds a generated-code file (a COFF object carrying the run
// time's machine marker and a marked program-header section) from a small text description, so
// that tests and the example keep readable descriptions instead of byte arrays.
//
// A description is one statement a line; "#" starts a comment; numbers are decimal or 0x-hex.
//
//   machine V                      file-header machine word (default 0x0329)
//   optional N                     an optional header of N zero bytes (default none)
//   section NAME CHR bytes HH ...  a section with these raw bytes and characteristics CHR
//   section NAME CHR size N        a section of N zero-filled bytes (raw-data offset 0)
//   section NAME 0x40 header       the program-header section (at most one): a 4-byte word that
//                                  a DIR32 points at the program header, the marker at bytes
//                                  4-11, the 0x78-byte header at 16, the name list after it
//   marker TEXT | none             the header section's marker (default "_ZK_GNT_")
//   program NAME ...               the header's name list, program name first
//   field OFFSET WIDTH V           a header field (little-endian), offset within the header
//   symbol NAME SECTION VALUE [type T]    an external symbol defined in section SECTION (1-based)
//   symbol NAME undefined          an external symbol no section defines
//   symbol NAME common SIZE        a common data item of SIZE bytes
//   static NAME SECTION VALUE      a symbol that is not external
//   reloc SECTION PLACE SYMBOL TYPE       a relocation of the section's PLACE; SYMBOL is a name
//                                  or #INDEX (a raw symbol-table index)
//   include FILE                   the statements of another description (relative to this one)
//
// Names longer than 8 bytes go to the string table. The header section gets the static symbol
// ".header" and its two relocations itself. Faults, applied to the finished file in order:
//
//   set file OFFSET WIDTH V                     any bytes of the file
//   set header OFFSET WIDTH V                   a file-header field
//   set section N OFFSET WIDTH V                a word of section header N
//   set reloc N K OFFSET WIDTH V                a word of relocation K (0-based) of section N
//   set symbol K OFFSET WIDTH V                 a word of symbol-table record K
//   set strtab OFFSET WIDTH V                   a word of the string table (0: its size)
//   cut N                                       the file ends after N bytes
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gntw {

// Builds the file from description text (base_dir resolves includes). False with a message naming
// the line when the description is wrong.
bool write_from_text(const std::string& text, const std::string& base_dir,
                     std::vector<uint8_t>* out, std::string* error);
// The same from a description file.
bool write_from_file(const std::string& path, std::vector<uint8_t>* out, std::string* error);

}  // namespace gntw
