// MFSCURS's store and the parsers' messages (mfssource.h).
#include "mfssource.h"

#include <cstring>

namespace mfs {

namespace {

// Scans the slots in use and compares the block's 6 format bytes and 8 page bytes as they stand,
// so blank padding counts as part of the key. Null means the page was never made or its slot has
// since been taken by another.
CursPage* find_page(CursState& s, const unsigned char* block) {
  for (CursPage& p : s.pages) {
    if (p.used && std::memcmp(p.format, block + kCursFormat, 6) == 0 &&
        std::memcmp(p.page, block + kCursPage, 8) == 0) {
      return &p;
    }
  }
  return nullptr;
}

// Call this only after find_page has answered null, or one page would sit in two slots. Slots are
// not freed again, so they fill from 0 to 63 and next then goes round them: the 65th page replaces
// slot 0, the 66th slot 1.
CursPage& new_page(CursState& s, const unsigned char* block) {
  CursPage* slot = nullptr;
  for (CursPage& p : s.pages) {
    if (!p.used) {
      slot = &p;
      break;
    }
  }
  if (!slot) slot = &s.pages[s.next++ % kCursPages];
  std::memcpy(slot->format, block + kCursFormat, 6);
  std::memcpy(slot->page, block + kCursPage, 8);
  // The old positions stay in the slot, but GET checks against count and so cannot reach them.
  slot->count = 0;
  slot->used = 1;
  return *slot;
}

}  // namespace

void curs_request(CursState& s, unsigned char* request, unsigned char* block) {
  // Each path that does not succeed, an unknown function included, keeps this 4.
  int16_t status = 4;
  CursPage* p = find_page(s, block);
  if (std::memcmp(request, kCursGet, 4) == 0) {
    const int16_t n = get16(block + kCursNumber);
    // Numbers count from 1. Zero, a negative number or one above count is refused before it can
    // index pos, and the block stays as it came.
    if (p && n >= 1 && n <= p->count) {
      const auto& c = p->pos[n - 1];
      block[kCursLine] = c.line;
      block[kCursColumn] = c.column;
      std::memcpy(block + kCursField, c.field, 8);
      status = 0;
    }
  } else if (std::memcmp(request, kCursClear, 4) == 0) {
    (p ? *p : new_page(s, block)).count = 0;
    // Clearing an unknown page creates it, so this cannot fail, but with all slots in use it drops
    // the oldest page's positions.
    status = 0;
  } else if (std::memcmp(request, kCursPut, 4) == 0) {
    CursPage& page = p ? *p : new_page(s, block);
    if (page.count < kCursPerPage) {
      auto& c = page.pos[page.count++];
      c.line = block[kCursLine];
      c.column = block[kCursColumn];
      std::memcpy(c.field, block + kCursField, 8);
      // Written after the count has gone up, so the first PUT answers 1, the number GET takes for
      // it.
      put16(block + kCursNumber, static_cast<int16_t>(page.count));
      status = 0;
    }
  }
  put16(request + kCursStatus, status);
}

void show_parse_message(const ImsOps& ops, const ParserSites& sites, const ParseMessage& msg,
                        unsigned char* area, unsigned char* block) {
  if (!area || !block || !msg.id[0]) return;
  unsigned char request[124];
  std::memset(request, ' ', sizeof request);
  std::memcpy(request, "CALL", 4);
  put16(request + 4, static_cast<int16_t>(kTextColumns));
  put16(request + 6, static_cast<int16_t>(kTextLines));
  std::memcpy(request + 8, kMessageFile, std::strlen(kMessageFile));
  std::memcpy(request + 88, "MFS", 3);
  std::memcpy(request + 91, msg.id, 3);
  // msg is const, so the call gets copies of its variables.
  char var1[kMsgVar], var2[kMsgVar];
  std::memcpy(var1, msg.var1, kMsgVar);
  std::memcpy(var2, msg.var2, kMsgVar);
  std::memset(area, ' ', kTextArea);
  ims_call(ops, *sites.names, sites.message,
           {ims_ref(request, sizeof request), ims_ref(area, kTextArea), ims_ref(var1, kMsgVar),
            ims_ref(var2, kMsgVar)});
  std::memcpy(block + kReportFunction, kEchoMessage, 4);
  // A severity other than 0 keeps DBX42ECO from deriving one from the id, which would give a W
  // message 4.
  put16(block + kReportSeverity, 8);
  std::memcpy(block + kReportId, msg.id, 3);
  ims_call(ops, *sites.names, sites.echo, {ims_ref(block, kReportSize), ims_ref(area, kTextArea)});
  put16(block + kReportSeverity, 0);
  std::memset(area, ' ', kTextArea);
}

bool store_cursors(const ImsOps& ops, const ParserSites& sites, const char* format,
                   const unsigned char* page, const StatementCursors& cursors) {
  unsigned char request[kCursRequest] = {};
  unsigned char block[kCursBlock];
  std::memset(block, ' ', sizeof block);
  std::memcpy(block + kCursFormat, format, 6);
  std::memcpy(block + kCursPage, page, 8);
  put16(block + kCursNumber, 0);
  std::memcpy(request, kCursClear, 4);
  auto call = [&]() {
    ims_call(ops, *sites.names, sites.cursors,
             {ims_ref(request, kCursRequest), ims_ref(block, kCursBlock)});
    return get16(request + kCursStatus) == 0;
  };
  // The answer is not needed: curs_request always gives status 0 to a clear.
  call();
  for (size_t i = 0; i < cursors.count; ++i) {
    std::memcpy(request, kCursPut, 4);
    block[kCursLine] = cursors.pos[i].line;
    // Line and column take two bytes each in the block, of which MFSCURS reads the first; this
    // clears the blank left in the second.
    block[kCursLine + 1] = 0;
    block[kCursColumn] = cursors.pos[i].column;
    block[kCursColumn + 1] = 0;
    std::memcpy(block + kCursField, cursors.pos[i].field, 8);
    // Stops at the first refusal; the positions sent before it stay stored.
    if (!call()) return false;
  }
  return true;
}

}  // namespace mfs
