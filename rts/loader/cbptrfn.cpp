// _PTRFN1 and _PTRFN2 (coblib.h): between a program's 4-byte BLL cell and an 8-byte pointer.
//
// A cell holds the address big-endian, or in native order when the calling program's state says
// so; 0xFF000000 stands for null. Cells stay 4 bytes, so only addresses below 4 GB fit: a larger
// one is refused, never truncated. Owns no state; takes no locks.
#include <cstring>

#include "coblib.h"
#include "rts/core/rtbytes.h"
#include "rts/core/rterror.h"
#include "rts/core/rtexport.h"
#include "rts/core/rttune.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/xecall.h"

RT_MODULE_VERSION("cbptrfn");

namespace {

constexpr uint32_t kNullCell = 0xFF000000u;
constexpr uint32_t kHdrNativeCells = 0x300;
constexpr int kErrBadAddress = 181;

bool native_cells() {
  const ProgramHeader* header = xe_caller_context().header();
  return header && (hdr_state(header) & kHdrNativeCells);
}

// With bll_cell_address_check on, a cell must not hold a negative (top-bit) address.
void check_address(uint32_t value) {
  if (rt_config_block.bll_cell_address_check && (value & 0x80000000u)) zKt_execerr(kErrBadAddress);
}

}  // namespace

int _PTRFN1(const uint8_t* cell, void** pointer) {
  uint32_t value;
  if (native_cells()) {
    std::memcpy(&value, cell, sizeof value);
  } else {
    value = rt_get_be32(cell);
  }
  if (value == kNullCell) {
    *pointer = nullptr;
    return 0;
  }
  check_address(value);
  *pointer = reinterpret_cast<void*>(static_cast<uintptr_t>(value));
  return 0;
}

int _PTRFN2(uint8_t* cell, void* const* pointer) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(*pointer);
  if (address > 0xFFFFFFFFu) zKt_execerr(kErrBadAddress);
  const uint32_t value = address ? static_cast<uint32_t>(address) : kNullCell;
  if (native_cells()) {
    std::memcpy(cell, &value, sizeof value);
  } else {
    if (address) check_address(value);
    rt_put_be32(cell, value);
  }
  return 0;
}
