// kitdep: the helper library KITNODEP needs, built where no search of the dynamic loader finds it.
#include "cobkit.h"

ZK_KIT_ENTRY int32_t kitdep_value() { return 45; }
