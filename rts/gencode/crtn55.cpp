// A 32-bit integer to a numeric-edited item, family 55 (table in crtn55.h): the value's digits
// (high-order ones beyond the count dropped) into a digit string of the call, then the edit
// engine. No state, no locks, no allocation.
#include "rts/gencode/crtn55.h"

#include "cobgen.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtnstore.h"

RT_MODULE_VERSION("crtn55");

namespace {

using Program = const unsigned char*;
using Target = unsigned char*;

void int32_edit(Program program_end, Target destination_end, int32_t lengths, int32_t value,
                ProgramFrame* frame, const EditSymbolTable& symbols) {
  crtn_edit_integer(program_end, destination_end, lengths, frame, symbols,
                    [value](unsigned char* end, int32_t count, uint8_t zero) {
                      return crtn_int_to_display(static_cast<uint32_t>(value), end, count, zero,
                                                 true);
                    });
}

}  // namespace

#define CRTN55_ENTRY(n, shape, symbols)                                                          \
  extern "C" ZK_API void _zK##n(Program a1, Target a2, int32_t l1, int32_t value,                \
                                ProgramFrame* frame) {                                           \
    int32_edit(a1, a2, l1, value, frame, symbols);                                               \
  }
#define CRTN55_NONE(...)
CRTN55_OWN_ROWS(CRTN55_ENTRY, CRTN55_NONE, CRTN55_NONE)
