// _CODESET for tests: the real conversion (modules/codeset/codeconv.h), each call going into the
// stand-ins' recorder: the function, the length, and the buffer before and after.
#include <cstdint>

#include "modules/codeset/codeconv.h"
#include "zkrecord.h"

#define CODESET_API extern "C" __attribute__((visibility("default")))

CODESET_API int32_t _CODESET(const uint8_t* function, const uint8_t* length, char* buffer) {
  const uint32_t n = codeset::length_of(length);
  zk_record_call("_CODESET", 3);
  zk_record_item(function, 1);
  zk_record_item(length, 4);
  zk_record_item(buffer, n);
  const int32_t rc = codeset::convert(*function, n, buffer);
  zk_record_item(buffer, n);
  return rc;
}
