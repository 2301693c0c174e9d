// Cancelling programs by name: the program's entry is found in the entry table (a program that
// was never loaded is not loaded for it) and its loader's cancel operation runs.
#include <cstring>

#include "rts/loader/xecancel.h"
#include "rts/core/rtthred.h"
#include "rts/core/thrareas.h"
#include "rts/core/rttune.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/ldtable.h"
#include "rts/loader/xestate.h"

namespace {

constexpr uint32_t kModeCancelSuppressed = 0x400;

void cancel_by_name(ThreadContext* ctx, const char* name, int mode) {
  if (xe_call_state(ctx)->mode_bits & kModeCancelSuppressed) return;
  zKt_ld_tab_atomic_start();
  EntryRecord* entry = ld_table_find_only(ctx, name, kEntryProgram);
  if (entry && !(entry->flags & kEntryPlaceholder) && entry->ops && entry->ops->cancel) {
    entry->ops->cancel(ctx, entry, mode);
  }
  zKt_ld_tab_atomic_end();
}

}  // namespace

// Logical cancel (mode 2) under the default cancel mode 1, else mode 0.
extern "C" ZK_API void cobcancel(const char* name) {
  ThreadContext* ctx = rt_thread_context();
  cancel_by_name(ctx, name, rt_config_block.default_cancel_mode == 1 ? 2 : 0);
}
