// The record writer: the header of four lengths, then area 1 and area 2 when they hold a field,
// area 3 and area 4, each one heap write at MFS-GEN-BLOCK +207, the offset advanced behind every
// piece and the record count at +211 raised once the last piece is in.
//
// A piece that fails leaves the offset at the record's start, not behind the pieces written:
// the next record then overwrites the broken one, and phase 2, which reads up to the end offset,
// never takes a half record for data.
#include <cstdio>
#include <cstring>

#include "ims/formatgen/fmtgen.h"

using namespace mfs;

void fmt_write_record(FmtCtx& c) {
  FmtState& s = c.s;
  unsigned char* gen = c.call.gen;
  const RecordLengths l = record_lengths(get_le16(s.area1), get_le16(s.area2),
                                         get_le16(s.area3 + kA3EntryCount),
                                         get_le32(s.area4 + kA4DataLength));
  unsigned char header[kHeaderSize] = {};
  put_header(header, l);
  struct Piece {
    const unsigned char* bytes;
    uint32_t length;
  };
  const Piece pieces[] = {{header, kHeaderSize}, {s.area1, l.l1}, {s.area2, l.l2},
                          {s.area3, l.l3},       {s.area4, l.l4}};
  const uint16_t handle = get_le16(gen + kGenHeapHandle);
  const uint32_t start = get_le32(gen + kGenHeapOffset);
  for (const Piece& p : pieces) {
    if (p.length == 0) continue;
    const uint32_t offset = get_le32(gen + kGenHeapOffset);
    const int result = c.ops.heap_write(handle, offset, p.length, p.bytes);
    if (result != 0) {
      char text[16];
      std::snprintf(text, sizeof text, "%c%09u", result < 0 ? '-' : '+',
                    static_cast<unsigned>(result < 0 ? -static_cast<int64_t>(result) : result) %
                        1000000000u);
      static const char kHead[] = "Vfile write error: ";
      static const char kTail[] = " - FMTGEN abandoned.";
      c.ops.console(kHead, sizeof kHead - 1, false);
      c.ops.console(text, 10, false);
      c.ops.console(kTail, sizeof kTail - 1, true);
      put_le32(gen + kGenHeapOffset, start);
      s.aborted = 1;
      s.return_code = 12;
      return;
    }
    put_le32(gen + kGenHeapOffset, offset + p.length);
  }
  put_be16(gen + kGenRecordCount, get_be16(gen + kGenRecordCount) + 1u);
}
