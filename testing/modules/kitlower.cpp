// KITLOWER: a compiled module that exports its program in lower case, "kitlower".
#include "cobkit.h"

ZK_KIT_MODULE();

// Adds 1 to the value passed by reference; answers 43.
ZK_KIT_ENTRY int32_t kitlower(int32_t* value) {
  *value += 1;
  return 43;
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(kitlower)
ZK_KIT_ENTRY_NAMES_END;
