// KITDEFLT: a compiled module that exports no entry at all, with a record of defaults whose
// default entry name is empty. Its entry-name table has no records.
#include "cobkit.h"

ZK_KIT_MODULE_EX(kKitFormat, "");

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_ENTRY_NAMES_END;
