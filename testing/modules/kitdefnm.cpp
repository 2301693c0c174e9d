// KITDEFNM: a compiled module that does not export its own name; its record of defaults names
// the entry KITREAL, which it exports.
#include "cobkit.h"

ZK_KIT_MODULE_EX(kKitFormat, "KITREAL");

// Adds 1 to the value passed by reference; answers 42.
ZK_KIT_ENTRY int32_t KITREAL(int32_t* value) {
  *value += 1;
  return 42;
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(KITREAL)
ZK_KIT_ENTRY_NAMES_END;
