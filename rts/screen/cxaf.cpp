// The resolver hooks of intermediate code. See cxaf.h.
#include "rts/screen/cxaf.h"

#include "cobgen.h"
#include "rts/core/rterror.h"
#include "rts/loader/ldintdyn.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/xeprog.h"
#include "rts/loader/xestate.h"

RT_MODULE_VERSION("cxaf");

namespace {

// The last three words of an item look-up; their meaning is the executor's.
constexpr intptr_t kItemLookup[3] = {0, 4, 0};

}  // namespace

void* cx_af_item_resolve(ProgramFrame* frame, uint32_t item) {
  if (!frame) return nullptr;
  ProgramRecord* record = frame->record;
  if (!record && frame->header) record = hdr_record(frame->header);
  if (!record) return nullptr;
  intptr_t address = ld_int_drt_resolve(reinterpret_cast<intptr_t>(record->header),
                                        reinterpret_cast<intptr_t>(record), item, kItemLookup[0],
                                        kItemLookup[1], kItemLookup[2]);
  return reinterpret_cast<void*>(address);
}

void cx_af_init() {
  __atomic_store_n(&xe_item_resolver, &cx_af_item_resolve, __ATOMIC_RELEASE);
  __atomic_store_n(&xe_int_drt_callback, reinterpret_cast<void*>(&ld_int_drt_resolve),
                   __ATOMIC_RELEASE);
}
