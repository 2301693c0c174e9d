// The program-library writer: builds a library file (header, a chained directory of member
// entries, the members' bytes) from a Library value or from a small text description, for tests
// and the example. Numbers in the file are big-endian.
//
// A description starts with the statement "library"; one statement a line, "#" starts a comment,
// numbers are decimal or 0x-hex:
//
//   block N                         the block size, the unit of member offsets (default 16)
//   member NAME [OPTIONS] SOURCE    a member; SOURCE is one of
//                                     gnt DESC      a generated-code file written from DESC
//                                     file PATH     a file's bytes
//                                     bytes HH ...  raw bytes
//                                     text WORDS    the words joined by spaces, then a line feed
//   alias NAME [OPTIONS]            an alias of the last member before it (its offset and length)
//   deleted NAME [OPTIONS]          a deleted entry
//     OPTIONS: at OFFSET (the entry's file offset; default right after the previous entry),
//              block B (the member's offset in blocks; default after the directory),
//              time HH:MM:SS, date YYYY-MM-DD (the DOS time and date)
//   count N | names N               the header's member count and name total (default: the live
//                                   entries and their names' bytes)
//   short-directory                 the first entry's offset in the 2-byte field at 148, 150 zero
//   signature TEXT                  the first 25 bytes (default "Veltranique COBOL Library")
// Faults, applied to the finished file in order:
//   next K OFFSET                   entry K's (0-based) next-entry field
//   set file OFFSET WIDTH V         any bytes (big-endian)
//   cut N                           the file ends after N bytes
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lbrw {

struct Entry {
  std::string name;            // as the directory writes it
  std::vector<uint8_t> data;   // the member's bytes (aliases and deleted entries: none)
  uint8_t flags = 0;           // 0x1 alias, 0x2 deleted
  int64_t at = -1;             // the entry's file offset; -1: after the previous entry
  int64_t block = -1;          // the member's offset in blocks; -1: after the directory
  uint16_t dos_time = 0;
  uint16_t dos_date = 0;
};

inline constexpr uint8_t kAlias = 0x1;
inline constexpr uint8_t kDeleted = 0x2;

struct Library {
  uint16_t block_size = 16;
  std::vector<Entry> entries;  // in chain order
  int64_t member_count = -1;   // -1: the live entries
  int64_t name_total = -1;     // -1: the bytes of their names
  bool short_directory = false;
  std::string signature = "Veltranique COBOL Library";
};

// The file of a library value.
std::vector<uint8_t> build(const Library& library);

// Builds the file from description text (base_dir resolves gnt and file sources). False with a
// message naming the line when the description is wrong.
bool write_from_text(const std::string& text, const std::string& base_dir,
                     std::vector<uint8_t>* out, std::string* error);
// The same from a description file.
bool write_from_file(const std::string& path, std::vector<uint8_t>* out, std::string* error);

}  // namespace lbrw
