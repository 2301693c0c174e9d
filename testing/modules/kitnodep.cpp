// KITNODEP: a compiled module linked against the helper library kitdep, which the dynamic loader
// cannot find: the module file exists but cannot be loaded.
#include "cobkit.h"

extern "C" int32_t kitdep_value();

ZK_KIT_MODULE();

// Adds 1 to the value passed by reference; answers kitdep's value, 45.
ZK_KIT_ENTRY int32_t KITNODEP(int32_t* value) {
  *value += 1;
  return kitdep_value();
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(KITNODEP)
ZK_KIT_ENTRY_NAMES_END;
