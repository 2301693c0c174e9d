// The call of "ADIS". See xeadis.h.
#include "rts/loader/xeadis.h"

#include "rts/core/thrareas.h"
#include "rts/loader/ldfindp.h"
#include "rts/loader/xecall.h"

RT_MODULE_VERSION("xeadis");

namespace {
// "ADIS"'s own cache cell: searched once, then reached through the cell.
constinit void* g_adis_cell = nullptr;
}  // namespace

int32_t xe_adis_call(void* parameter, void* data, void* item, void* block, void* user_word) {
  void* target = ld_dyn_cell_resolve("ADIS", &g_adis_cell);
  // Five items by reference; only the block's size is known here.
  struct {
    CallDescriptor head;
    CallArgDescriptor more[4];
  } descriptor{{5, 0, 0, {{0, 0}}}, {{0, 0}, {0, 0}, {sizeof(AdisParameterBlock), 0}, {0, 0}}};
  void* argv[5] = {parameter, data, item, block, user_word};
  ThreadContext* ctx = rt_thread_context();
  return xe_call_c_entry(target, 5, argv, &descriptor.head, xe_call_state(ctx)->chain_head);
}
