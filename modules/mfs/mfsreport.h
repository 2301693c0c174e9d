// The reporting side of the MFS generator's support modules, apart from the run time: DBX42ECO's
// display of lines and messages (echo_*) and IMSPUTLI's listing (list_*). Each reaches the
// outside only through its operations table, filled by its module from the binding layer and by
// the tests with fakes. Neither takes a lock: the generator calls them from one thread.
//
// A message ("ERRM") is shown as the non-blank lines of its text area (10 lines of 60): the first
// as "MFS", the id, a blank, "line n: " while the reader knows the statement's first line, and
// the line's text; the others indented to the text of a header without the line number. Trailing
// blanks are not shown.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mfsiface.h"

namespace mfs {

// --- DBX42ECO ----------------------------------------------------------------------------------

struct EchoOps {
  void* context;
  // Shows one line on standard output (DISPLAY with a line end).
  void (*display)(void* context, const char* line, size_t length);
  // Whether standard output is a terminal.
  bool (*is_terminal)(void* context);
  // The number of the first line of the statement in hand, 0 when no source is being read.
  uint32_t (*statement_line)(void* context);
  // Hands one shown message line (kListLine characters, blank-padded) to the listing.
  void (*list_line)(void* context, const unsigned char* line);
};

// The severity DBX42ECO gives a message of id (3 characters after "MFS") whose severity is 0:
// W.., 834 and 835 4; L.. and U.. 12; any other 8.
int16_t echo_severity(const unsigned char* id);

// One request of DBX42ECO: block is the report block (kReportSize bytes), item the line or text
// area, null when not passed. Unknown functions show nothing. Answers 0.
int32_t echo_request(const EchoOps& ops, unsigned char* block, const unsigned char* item);

// --- IMSPUTLI ----------------------------------------------------------------------------------

// The listing's state, in the module's working storage (all zero at the first entry and after a
// CANCEL).
struct ListState {
  uint32_t handle;  // the byte-stream file's handle while open
  uint8_t open;     // 1 while the listing is open
};

struct ListOps {
  // Opens the file of the NUL-terminated name for writing, or creates it; 0 and the handle, or a
  // byte-stream status.
  int (*open)(const char* name, uint32_t* handle);
  // The file's size; 0 or a status.
  int (*size)(uint32_t handle, uint64_t* size);
  // Writes count bytes at offset; 0 or a status.
  int (*write)(uint32_t handle, uint64_t offset, const void* data, uint32_t count);
  int (*close)(uint32_t handle);
};

// One request of IMSPUTLI (kListRequest bytes); item is the name or line, null when not passed.
// A listing that fails to open stays closed and its lines are dropped. Answers 0.
int32_t list_request(ListState& s, const ListOps& ops, const unsigned char* request,
                     const unsigned char* item);

// The cancel routine's work: closes an open listing.
void list_cancel(ListState& s, const ListOps& ops);

}  // namespace mfs
