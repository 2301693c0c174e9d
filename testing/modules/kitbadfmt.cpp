// KITBADFMT: a compiled module whose format word has bit 0 set, which the loader must refuse
// (its initialiser list never runs).
#include "cobkit.h"

ZK_KIT_MODULE_EX(kKitFormat | 1, nullptr);

// Adds 1 to the value passed by reference; answers 46.
ZK_KIT_ENTRY int32_t KITBADFMT(int32_t* value) {
  *value += 1;
  return 46;
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(KITBADFMT)
ZK_KIT_ENTRY_NAMES_END;
