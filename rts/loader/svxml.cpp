// The XML routines of "cobxpsm": the first call of any of them binds all four (binder flags 31: a
// missing module or routine is run-time error 164), publishing each in its forwarder's cell.
// Also frees server run-unit blocks (svarea.h).
#include <cstddef>

#include "cobserver.h"
#include "rts/core/mmkey.h"
#include "rts/core/owcond.h"
#include "rts/core/owsync.h"
#include "rts/core/rtarray.h"
#include "rts/core/rterror.h"
#include "rts/core/rtmutex.h"
#include "rts/core/rtsymon.h"
#include "rts/loader/lddynlnk.h"
#include "rts/loader/svarea.h"
#include "rts/loader/xefwd.h"

// Fills the XML forwarders' cells on demand and takes apart server run-unit blocks. A resolve call
// goes through the cells in table order and answers the procedure in the caller's own cell.
// Freeing releases what the block points at first and the block itself last.
RT_MODULE_VERSION("svxml");

namespace {

constexpr uint32_t kBindAll = 31;
constexpr const char* kXmlNames[kXmlForwardCount] = {
    "CBL_XMLIO", "CBL_XMLIO_INTERFACE", "CBL_XMLPARSE_INTERFACE", "CBL_XMLPARSE_EXCEPTION"};
// The forwarders' own addresses, handed to the binder so that it does not take a forwarder for the
// module's routine of the same name.
const void* const kXmlSelf[kXmlForwardCount] = {
    reinterpret_cast<const void*>(&CBL_XMLIO), reinterpret_cast<const void*>(&CBL_XMLIO_INTERFACE),
    reinterpret_cast<const void*>(&CBL_XMLPARSE_INTERFACE),
    reinterpret_cast<const void*>(&CBL_XMLPARSE_EXCEPTION)};

}  // namespace

extern "C" void* xml_forward_resolve(void** cell) {
  ptrdiff_t index = cell - xml_forward_cells;
  RT_CHECK(index >= 0 && index < kXmlForwardCount);
  for (int i = 0; i < kXmlForwardCount; ++i) {
    // Cells filled earlier are kept: if binding stopped at index 2, the next call skips 0 and 1
    // and resumes there.
    if (__atomic_load_n(&xml_forward_cells[i], __ATOMIC_ACQUIRE)) continue;
    void* proc = ld_module_bind("cobxpsm", kXmlNames[i], kXmlSelf[i], nullptr, kBindAll);
    if (!proc) zKt_ld_error_name(164, kXmlNames[i]);
    __atomic_store_n(&xml_forward_cells[i], proc, __ATOMIC_RELEASE);
  }
  return __atomic_load_n(cell, __ATOMIC_ACQUIRE);
}

void sv_run_unit_block_free(void* memory) {
  auto* block = static_cast<SvRunUnitBlock*>(memory);
  if (!block) return;
  // Takes the pointer by reference so that the block's own field becomes null. rt_array_free comes
  // first because it works on the array object that mm_free then releases.
  auto free_array = [](GrowArray*& array) {
    if (!array) return;
    rt_array_free(array);
    mm_free(array, nullptr, 0);
    array = nullptr;
  };
  free_array(block->subsystem_ids);
  for (GrowArray*& array : block->owned) free_array(array);
  for (void*& buffer : block->buffers) {
    mm_free(buffer, nullptr, 0);
    buffer = nullptr;
  }
  mm_free(block->error.text, nullptr, 0);
  mm_free(block->error.extra, nullptr, 0);
  if (block->monitor) rt_monitor_destroy(&block->monitor, kMonNoError);
  // The mutex is deleted while its memory still exists; the wait list below follows the same
  // order.
  if (block->lock) {
    rt_mutex_delete(block->lock);
    mm_free(block->lock, nullptr, 0);
  }
  if (block->waiters) {
    ow_wait_list_delete(block->waiters);
    mm_free(block->waiters, nullptr, 0);
  }
  if (block->event) ow_event_close(block->event);
  mm_free(block, nullptr, 0);
}
