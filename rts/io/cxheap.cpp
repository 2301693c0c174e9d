// Call-by-number routines of the virtual-heap files: x"C9" opens and closes, x"CF"/x"CE" read and
// write, x"BF"/x"BE" the same at a position of the buffer. Numbers in the parameter fields are
// big-endian; the work is cbheap's, under its lock. Owns no state.
#include <cstring>

#include "cobheap.h"
#include "rts/core/rtbytes.h"
#include "rts/core/rterror.h"
#include "rts/io/cbheap.h"
#include "rts/loader/ldfindp.h"
#include "rts/loader/xecall.h"

RT_MODULE_VERSION("cxheap");

namespace {

constexpr unsigned kRoutineC9 = 0xC9;
constexpr int kErrBadFunction = 106;
constexpr int kErrInternal = 200;

// A failed transfer takes the calling CALL's exception branch.
int32_t flagged(int32_t rc) {
  if (rc != 0) xe_exception_flag_raise(xe_caller_context().ctx);
  return rc;
}

// The data address of position (from 1) in buffer; null for position 0, which names no byte of
// the buffer.
const uint8_t* at_position(const void* buffer, const uint8_t* position) {
  const uint16_t n = rt_get_be16(position);
  return n == 0 ? nullptr : static_cast<const uint8_t*>(buffer) + n - 1;
}

}  // namespace

int32_t _zKiD7C9(uint8_t* handle_field, const uint8_t* function, char* status) {
  uint16_t handle;
  switch (*function) {
    case 1:
      handle = cb_vfile_open_on_file(0, status);
      break;
    case 2:
      return CBL_CLOSE_VFILE(rt_get_be16(handle_field));
    case 3: {
      uint32_t file;
      std::memcpy(&file, handle_field, sizeof file);
      handle = cb_vfile_open_on_file(file, status);
      break;
    }
    case 4:
      rt_error_in_routine(kErrInternal, kRoutineC9);
    default:
      zKt_execerr(kErrBadFunction);
  }
  rt_put_be16(handle_field, handle);
  return handle;
}

int32_t _zKiD7CF(const uint8_t* handle, void* buffer, const uint8_t* offset, const uint8_t* length) {
  return flagged(CBL_READ_VFILE(rt_get_be16(handle), rt_get_be32(offset), rt_get_be32(length), buffer));
}

int32_t _zKiD7CE(const uint8_t* handle, const void* buffer, const uint8_t* offset,
                 const uint8_t* length) {
  return flagged(CBL_WRITE_VFILE(rt_get_be16(handle), rt_get_be32(offset), rt_get_be32(length), buffer));
}

int32_t _zKiD7BF(const uint8_t* handle, void* buffer, const uint8_t* position, const uint8_t* offset,
                 const uint8_t* length) {
  const uint8_t* data = at_position(buffer, position);
  return data ? _zKiD7CF(handle, const_cast<uint8_t*>(data), offset, length) : flagged(1);
}

int32_t _zKiD7BE(const uint8_t* handle, const void* buffer, const uint8_t* position,
                 const uint8_t* offset, const uint8_t* length) {
  const uint8_t* data = at_position(buffer, position);
  return data ? _zKiD7CE(handle, data, offset, length) : flagged(1);
}
