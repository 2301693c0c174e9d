// Internal error codes to run-time error numbers and file statuses. See operrno.h.
#include "rts/core/operrno.h"

#include <cassert>

#include "rts/core/owerrno.h"

RT_MODULE_VERSION("operrno");

const uint8_t op_errno_table[33] = {
    0,   190, 37,  11,  34,  20,  36,  114, 194, 65,  188,  // codes 0-10
    4,   115, 181, 33,  21,  213, 14,  27,  13,  105, 9,    // codes 11-21
    28,  31,  42,  86,  30,  148, 7,   200, 5,   209, 199,  // codes 22-32
};

int32_t op_errno_code(int32_t code) {
  assert(code >= kOsOk && code <= kOsUnmapped);
  // Never read past the table, even for a code no driver should report.
  if (code < kOsOk || code > kOsUnmapped) code = kOsUnmapped;
  return op_errno_table[code];
}

int32_t op_errno_file_status(int32_t code) { return 0x3900 + op_errno_code(code); }

int32_t op_oserr_file_status(int error) { return op_errno_file_status(ow_oserr_map(error)); }

int32_t op_oserr_map_or(int error, int32_t alternative) {
  const int32_t code = ow_oserr_map(error);
  if (code == kOsUnmapped && alternative != 0) return alternative;
  return op_errno_code(code);
}
