// A 64-bit integer to a numeric-edited item, family 59 (rows in crtn55.h): the value from the
// work register R3 (the pair entries first store it into R2 and copy it there), its digits into a
// digit string of the call, then the edit engine. No state, no locks, no allocation.
#include "cobgen.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtn55.h"
#include "rts/gencode/crtn60.h"
#include "rts/gencode/crtnint64.h"

RT_MODULE_VERSION("crtn59");

namespace {

using Program = const unsigned char*;
using Target = unsigned char*;

void int64_edit(Program program_end, Target destination_end, int32_t lengths,
                ProgramFrame* frame, const EditSymbolTable& symbols) {
  const uint64_t value = crtn_reg(frame, kWorkR3);
  crtn_edit_integer(program_end, destination_end, lengths, frame, symbols,
                    [value](unsigned char* end, int32_t count, uint8_t zero) {
                      return crtn_int64_to_display(value, end, count, zero, true);
                    });
}

}  // namespace

#define CRTN59_ENTRY_PAIR(n, symbols)                                                            \
  extern "C" ZK_API void _zK##n(Program a1, Target a2, int32_t l1, int32_t l2, int32_t s,        \
                                ProgramFrame* frame) {                                           \
    const uint64_t value = crtn_pair(l2, s);                                                     \
    crtn_reg_set(frame, kWorkR2, value);                                                         \
    crtn_reg_set(frame, kWorkR3, value);                                                         \
    int64_edit(a1, a2, l1, frame, symbols);                                                      \
  }
#define CRTN59_ENTRY_REGISTER(n, symbols)                                                        \
  extern "C" ZK_API void _zK##n(Program a1, Target a2, int32_t l1, ProgramFrame* frame) {        \
    int64_edit(a1, a2, l1, frame, symbols);                                                      \
  }
#define CRTN59_ENTRY(n, shape, symbols) CRTN59_ENTRY_##shape(n, symbols)
#define CRTN59_NONE(...)
CRTN59_ROWS(CRTN59_ENTRY, CRTN59_NONE, CRTN59_NONE)
