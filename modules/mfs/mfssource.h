// The source side's module logic beyond the pure parsers (mfsparse.h): MFSCURS's store of cursor
// positions, and the way IMSMACOP and IMSOPLST show a parse message (through ZKIMSMSG and
// DBX42ECO, as the generator shows its own). No locks: the generator calls from one thread.
#pragma once

#include <cstdint>

#include "ims/common/imsops.h"
#include "mfsparse.h"

namespace mfs {

// --- MFSCURS ---------------------------------------------------------------------------------------

inline constexpr size_t kCursPages = 64;  // pages kept; a new page past them reuses the oldest

struct CursPage {
  char format[6];
  char page[8];
  uint16_t count;
  uint8_t used;
  struct {
    uint8_t line;
    uint8_t column;
    char field[8];
  } pos[kCursPerPage];
};

// MFSCURS's state, in its working storage (zero at the first entry and after a CANCEL).
struct CursState {
  CursPage pages[kCursPages];
  uint32_t next;  // the slot a new page takes when every slot is used
};

// One request (kCursRequest bytes) on the block (kCursBlock bytes): "GET " answers the stored
// position of the block's format, page and number (status 0), else status 4; "CLR " empties the
// page; "PUT " adds the block's position as the page's next number (written into the block),
// status 4 when the page holds kCursPerPage already. Other functions: status 4.
void curs_request(CursState& s, unsigned char* request, unsigned char* block);

// --- Parse messages --------------------------------------------------------------------------------

// The call-name sites a parser module reaches: ZKIMSMSG, DBX42ECO, MFSCURS (IMSMACOP only).
struct ParserSites {
  ImsNames* names;
  int message;
  int echo;
  int cursors;
};

// Shows msg as the generator shows a message: ZKIMSMSG fills the text area (line length 60, 10
// lines, ZKS370.MSG) with the message's variables; the report block gets "ERRM", severity 8 and
// the id; DBX42ECO shows it. Then the severity goes back to 0 and the text area is blanked. A
// missing text area or report block shows nothing.
void show_parse_message(const ImsOps& ops, const ParserSites& sites, const ParseMessage& msg,
                        unsigned char* area, unsigned char* block);

// The cursor positions of a DPAGE statement go to MFSCURS: "CLR " for the format and page, then
// "PUT " for each. False when MFSCURS refuses one (the page is full).
bool store_cursors(const ImsOps& ops, const ParserSites& sites, const char* format,
                   const unsigned char* page, const StatementCursors& cursors);

}  // namespace mfs
