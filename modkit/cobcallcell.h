// The address a CALL through a call-name cell reaches, found as generated code finds it: the
// entry record cached in the cell unless there is none or it is callback-style, else the
// resolver's answer (which fills the cell when the caller's table allows). findp_flags are
// _zKfindp's. Tables whose cells start on 8-byte boundaries get the fast road.
#pragma once

#include <cstdint>
#include <cstring>

#include "cobgen.h"

inline void* zk_call_cell_address(unsigned char* cell, uint32_t findp_flags) {
  // The resolver stores into an 8-byte aligned cell atomically, so such a cell is read without
  // the calling program's monitor; another cell is read by the resolver under it.
  if ((reinterpret_cast<uintptr_t>(cell + COB_CALLNAME_CACHE) & 7) == 0) {
    unsigned char* entry = __atomic_load_n(
        reinterpret_cast<unsigned char**>(cell + COB_CALLNAME_CACHE), __ATOMIC_ACQUIRE);
    if (entry &&
        !(__atomic_load_n(entry + COB_ENTRY_CALLBACK_BYTE, __ATOMIC_RELAXED) &
          COB_ENTRY_CALLBACK_BIT)) {
      return __atomic_load_n(reinterpret_cast<void**>(entry + COB_ENTRY_ADDRESS),
                             __ATOMIC_RELAXED);
    }
  }
  return _zKfindp(reinterpret_cast<const char*>(cell + COB_CALLNAME_NAME),
                  cell[COB_CALLNAME_LENGTH], cell, findp_flags);
}
