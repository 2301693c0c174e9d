// Call-by-number x"DC" and x"DD": one 4-byte value to or from the external file handler through
// an open block's relative_record field, whose own value is restored afterwards.
//
// Owns no state. Each call runs under fh_monitor held for writing (the byte-stream handles' lock),
// released by a guard also when the handler's call unwinds, so it never overlaps a byte-stream
// routine or another x"DC" or x"DD" call.
#include <cstring>

#include "cobextfh.h"
#include "rts/core/rtsymon.h"
#include "rts/io/fhbridge.h"
#include "rts/loader/xecall.h"

RT_MODULE_VERSION("fhdcdd");

namespace {

// Sends the operation with the block; x"DD" (value_in) first stores the value, x"DC" copies the
// answer out. The relative_record field is saved and put back around the whole call.
int32_t value_call(unsigned char* status, unsigned char* block, unsigned char* value,
                   uint16_t operation, bool value_in) {
  FhThreadArea* fh = fh_area(xe_caller_context().ctx);
  bool long_layout = block[FCD_LAYOUT] != 0;
  unsigned char* field = block + (long_layout ? FCDL_RELATIVE_RECORD : FCD_RELATIVE_RECORD);
  size_t width = long_layout ? 8 : 4;
  unsigned char* low = field + width - 4;
  struct Saved {
    unsigned char* field;
    size_t width;
    unsigned char bytes[8];
    ~Saved() { std::memcpy(field, bytes, width); }
  };
  fh->error_index = 0;
  *status = '0';
  MonitorHold hold(fh_monitor, true);
  Saved saved{field, width, {}};
  std::memcpy(saved.bytes, field, width);
  if (value_in) {
    std::memset(field, 0, width);
    std::memcpy(low, value, 4);
  }
  unsigned char opcode[2] = {static_cast<unsigned char>(operation >> 8),
                             static_cast<unsigned char>(operation)};
  EXTFH(opcode, block);
  if (fh->error_index != 0) {
    *status = '9';
  } else if (!value_in) {
    std::memcpy(value, low, 4);
  }
  return 0;
}

}  // namespace

int32_t _zKiD7DC(unsigned char* status, unsigned char* block, unsigned char* value) {
  return value_call(status, block, value, FH_OP_DC_VALUE, false);
}

int32_t _zKiD7DD(unsigned char* status, unsigned char* block, unsigned char* value) {
  return value_call(status, block, value, FH_OP_DD_VALUE, true);
}
