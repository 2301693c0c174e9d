// The DBCS edit and the entries of family 50 (rows in crtn50.h). The double-byte test is the
// one the DBCS moves use (xe_dbcs_is_space), so a source is split into characters the same way.
// No state, no locks, no allocation.
#include "rts/gencode/crtn50.h"

#include <cassert>

#include "cobgen.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtn70.h"
#include "rts/loader/ldrecords.h"

// Edits into double-byte positions, walking a run-length program and the source side by side.
// Insertions and single source bytes are widened through the table that the entries fetch from the
// frame's program record, while double-byte characters are copied unchanged. The entries differ
// only in the mode bits they pass.
RT_MODULE_VERSION("crtn50");

namespace {

// Advances the caller's pointer by two; byte 0x41 takes table offsets 130 and 131.
inline void put_converted(unsigned char*& out, const unsigned char* table, uint8_t single) {
  *out++ = table[2 * single];
  *out++ = table[2 * single + 1];
}

}  // namespace

void crtn_dbcs_edit(const unsigned char* source, int32_t source_length,
                    unsigned char* destination, const unsigned char* program,
                    int32_t program_bytes, const unsigned char* table, uint32_t mode) {
  assert(table && "DBCS editing in a program without a single-to-double-byte table");
  int32_t next = 0;
  for (int32_t r = 0; r < program_bytes; ++r) {
    const int op = program[r] >> 4;
    // The low nibble counts bytes less one, so 3 means four bytes, or two positions.
    const int positions = (program[r] & 0x0F) / 2 + 1;
    for (int i = 0; i < positions; ++i) {
      // Here continue moves on to the next position; only a character position breaks out to the
      // source handling below.
      switch (op) {
        case kEditSpace: put_converted(destination, table, ' '); continue;
        case kEditZero: put_converted(destination, table, '0'); continue;
        case kEditSlash: put_converted(destination, table, '/'); continue;
        case kEditCredit: break;
        default: continue;
      }
      // Without the length test an empty source would rewind to 0 and still have nothing to give;
      // it yields spaces instead.
      if (next >= source_length && (mode & kDbcsEditRepeat) && source_length > 0) next = 0;
      const int32_t left = source_length - next;
      if (left <= 0) {
        put_converted(destination, table, ' ');
      } else if (left == 1) {
        // A lone last byte is widened even in pairs mode, since copying a pair would read past the
        // source.
        put_converted(destination, table, source[next++]);
      } else {
        int32_t converted = 0;
        // A false answer means a single-byte character, so only one byte is consumed and the next
        // position tests again from the following byte.
        if (!(mode & kDbcsEditPairs) && !xe_dbcs_is_space(source + next, left, &converted)) {
          put_converted(destination, table, source[next++]);
        } else if (!(mode & kDbcsEditPairs) && source[next] == ' ' && source[next + 1] == ' ') {
          // Two single-byte spaces fill one position here, whereas a space before another single
          // byte is widened alone.
          put_converted(destination, table, ' ');
          next += 2;
        } else {
          *destination++ = source[next++];
          *destination++ = source[next++];
        }
      }
    }
  }
}

namespace {

using Source = const unsigned char*;
using Target = unsigned char*;

inline const unsigned char* dbcs_table(const ProgramFrame* frame) {
  return static_cast<const unsigned char*>(frame->record->dbcs_table);
}

}  // namespace

#define CRTN50_CALL(prefix, n, mode)                                                             \
  extern "C" ZK_API void prefix##n(Source a1, Target a2, int32_t l1, int32_t l2, Source v,       \
                                   ProgramFrame* frame) {                                        \
    crtn_dbcs_edit(a1, l1, a2, v, l2, dbcs_table(frame), mode);                                  \
  }
#define CRTN50_ENTRY(n, mode) CRTN50_CALL(_zK, n, mode)
#define CRTN50_TWIN(n, mode) CRTN50_CALL(_tMc, n, mode)
#define CRTN50_NONE(...)
CRTN50_ROWS(CRTN50_ENTRY, CRTN50_NONE, CRTN50_TWIN)
