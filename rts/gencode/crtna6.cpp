// External floating-point items de-edited into a decimal accumulator, family a6 (table in
// crtna6.h), through the de-editor of crtn83. No state, no locks, no allocation.
#include "rts/gencode/crtna6.h"

#include "cobgen.h"
#include "rts/core/rtexport.h"

// Each exported entry fixes an accumulator and a symbol table, then passes its operands to one
// shared worker, which turns start addresses into the end addresses crtn_deedit takes and returns
// its answer unchanged.
RT_MODULE_VERSION("crtna6");

int32_t crtn_deedit_ext_float(const unsigned char* program_start,
                              const unsigned char* item_start, uint32_t flags,
                              const ProgramHeader* header, DecimalAccumulator* acc,
                              const EditSymbolTable& symbols) {
  const auto length = static_cast<int32_t>(flags & kEditLengthMask);
  const int32_t width = crtn_edit_width(program_start, length);
  // Both pointers are one past the last byte: length 5 and width 12 give program_start + 5 and
  // item_start + 12.
  return crtn_deedit(program_start + length, item_start + width, flags | kEditExponent, 0, header,
                     acc, symbols);
}

// Entries take the item first, the worker the program first; both pointers share a type, so the
// compiler would not catch a swap.
#define CRTNA6_CALL(prefix, n, target, symbols)                                                  \
  extern "C" ZK_API int32_t prefix##n(const unsigned char* item, int32_t l1,                     \
                                      const unsigned char* v, ProgramFrame* frame) {             \
    return crtn_deedit_ext_float(v, item, static_cast<uint32_t>(l1), frame->header,              \
                                 target(frame), symbols);                                        \
  }
#define CRTNA6_ENTRY(n, target, symbols) CRTNA6_CALL(_zK, n, target, symbols)
#define CRTNA6_TWIN(n, target, symbols) CRTNA6_CALL(_tMc, n, target, symbols)
#define CRTNA6_NONE(...)
// Only the own rows fit here: family a7's rows carry two arguments, not three.
CRTNA6_OWN_ROWS(CRTNA6_ENTRY, CRTNA6_NONE, CRTNA6_TWIN)
