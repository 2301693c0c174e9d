/*
 * Lays out operator messages as 64-byte rows in the work block and sends them with a 12-byte
 * request.
 */
#include "ims/common/imswto.h"

#include <cstring>

unsigned char* ims_wto_text(unsigned char* work) {
  unsigned char* text = work + imscb::kWorkWtoText;
  std::memset(text, ' ', imscb::kWtoLine * imscb::kWtoLines);
  return text;
}

size_t ims_wto_put(unsigned char* text, uint32_t line, size_t at, const void* s, size_t n) {
  // A full line answers the column unchanged, so chained puts need no check of their own.
  if (line >= imscb::kWtoLines || at >= imscb::kWtoLine) return at;
  if (n > imscb::kWtoLine - at) n = imscb::kWtoLine - at;
  std::memcpy(text + line * imscb::kWtoLine + at, s, n);
  return at + n;
}

int32_t ims_wto_send(const ImsOps& ops, ImsNames& names, int site, const ImsBlocks& blocks,
                     uint16_t lines) {
  unsigned char* request = blocks.work + imscb::kWorkWtoRequest;
  std::memcpy(request, "WTO ", 4);
  std::memcpy(request + 8, &lines, 2);
  request[11] = 0x40;
  // All 1,280 bytes are passed, whatever lines says.
  return ims_call(ops, names, site,
                  {ims_ref(request, 12),
                   ims_ref(blocks.work + imscb::kWorkWtoText, imscb::kWtoLine * imscb::kWtoLines)});
}
