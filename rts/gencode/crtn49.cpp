// The alphanumeric edit and the entries of family 49 (rows in crtn49.h). No state, no locks, no
// allocation.
#include "rts/gencode/crtn49.h"

#include "cobgen.h"
#include "rts/core/rtexport.h"

// Runs a run-length edit program: a byte's high nibble picks insertion or copying, its low nibble
// plus one the count, so 0x82 copies three characters. The program alone sets how much is written,
// so the destination must have room for the sum of its runs. The exported entries share this loop
// and differ only in symbol table and repeat flag.
RT_MODULE_VERSION("crtn49");

void crtn_alnum_edit(const unsigned char* source, int32_t source_length,
                     unsigned char* destination, const unsigned char* program,
                     int32_t program_bytes, const EditSymbolTable& symbols, bool repeat) {
  const uint8_t space = symbols.symbol[kSymSpace];
  int32_t next = 0;  // the next source byte
  // An empty source starts exhausted, which keeps repeat from rewinding to a byte that does not
  // exist.
  bool exhausted = source_length <= 0;
  if (program_bytes < 1) program_bytes = 1;
  for (int32_t r = 0; r < program_bytes; ++r) {
    const int op = program[r] >> 4;
    const int n = (program[r] & 0x0F) + 1;
    switch (op) {
      case kEditSpace:
      case kEditZero:
      case kEditSlash:
        // The opcode doubles as the symbol index, so both numberings must agree.
        for (int i = 0; i < n; ++i) *destination++ = symbols.symbol[op];
        break;
      case kEditMinus:
      case kEditDigit:
      case kEditCredit:
        for (int i = 0; i < n; ++i) {
          // Source AB over five positions gives ABABA with repeat, otherwise AB and three spaces.
          if (!exhausted && next == source_length) {
            if (repeat) {
              next = 0;
            } else {
              exhausted = true;
            }
          }
          *destination++ = exhausted ? space : source[next++];
        }
        break;
      default: break;
    }
  }
}

namespace {

using Source = const unsigned char*;
using Target = unsigned char*;

}  // namespace

#define CRTN49_CALL(prefix, n, symbols, repeat)                                                  \
  extern "C" ZK_API void prefix##n(Source a1, Target a2, int32_t l1, int32_t l2, Source v) {     \
    crtn_alnum_edit(a1, l1, a2, v, l2, symbols, repeat);                                         \
  }
#define CRTN49_ENTRY(n, symbols, repeat) CRTN49_CALL(_zK, n, symbols, repeat)
#define CRTN49_TWIN(n, symbols, repeat) CRTN49_CALL(_tMc, n, symbols, repeat)
#define CRTN49_NONE(...)
CRTN49_ROWS(CRTN49_ENTRY, CRTN49_NONE, CRTN49_TWIN)
