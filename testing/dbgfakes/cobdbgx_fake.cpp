// The debugger support module: CBL_DBG_INIT2 records its call and answers the script.
#include <cstdint>

#include "zkrecord.h"

extern "C" __attribute__((visibility("default"))) int32_t CBL_DBG_INIT2(void* argument) {
  zk_record_call("CBL_DBG_INIT2", 1);
  zk_record_item(&argument, sizeof argument);
  return zk_record_answer("CBL_DBG_INIT2");
}
