// KITPLAIN: a plain shared library, without module information record or entry-name table, that
// exports the entry KITPLAIN.
#include "cobkit.h"

// Adds 1 to the value passed by reference; answers 44.
ZK_KIT_ENTRY int32_t KITPLAIN(int32_t* value) {
  *value += 1;
  return 44;
}
