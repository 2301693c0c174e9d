// Intermediate-code files and the executor binding. See ldint1.h.
#include "rts/loader/ldint1.h"

#include <atomic>
#include <cstddef>

#include "cobgen.h"
#include "cobinstal.h"
#include "cobserver.h"
#include "rts/core/rterror.h"
#include "rts/core/rttune.h"
#include "rts/core/thrareas.h"
#include "rts/loader/lddynlnk.h"
#include "rts/loader/ldgnt.h"
#include "rts/loader/xefwd.h"

// Recognises intermediate-code files for the disk search and leaves running them to the executor
// module, which is bound on first need. Registration empties the cached addresses and then adds
// the formats; ld_int_format_load caches the executor's loader in g_loader. The executor's other
// entries are bound one by one in ld_int_forward_resolve, each cached in its own cell.
RT_MODULE_VERSION("ldint1");

namespace {

constexpr uint32_t kBindAll = 31;   // program search, errors 164, run-time directory first
constexpr uint32_t kBindQuiet = 9;  // program search, run-time directory first, no error
constexpr uint32_t kHeaderVeltrani[2] = {0x56656C74, 0x72616E69};  // "Veltrani"
constexpr uint32_t kHeaderVsCobol[2] = {0x56532043, 0x4F424F4C};   // "VS COBOL"

std::atomic<LoaderLoadProc> g_loader{nullptr};

struct Forward {
  const char* name;
  // Handed to the binder as the address to exclude, so that the run time's symbol of the same name
  // is not taken for the executor's.
  const void* self;
  uint32_t flags;
};
// Rows must keep the order of ld_int_forward_cells, since a cell's position picks its row:
// position 3 binds cob_db_runquery, the one quiet row.
const Forward kForwards[kIntForwardCount] = {
    {"_zKiD7B5", reinterpret_cast<const void*>(&_zKiD7B5), kBindAll},
    {"zK_xe_onecycle", reinterpret_cast<const void*>(&zK_xe_onecycle), kBindAll},
    {"_zKiD790", reinterpret_cast<const void*>(&_zKiD790), kBindAll},
    {"cob_db_runquery", reinterpret_cast<const void*>(&cob_db_runquery), kBindQuiet},
};

const char* executor() { return ow_install_module_path("cobicxm"); }

// What cob_db_runquery answers while the executor cannot be bound.
int32_t answer_no_executor() { return 173; }

}  // namespace

int ld_int_type_check(ThreadContext* ctx, LoadProbe* probe, uint32_t half, uint32_t unused) {
  return ld_gnt_type_check(ctx, probe, half, unused);
}

int ld_int_header_check(ThreadContext*, LoadProbe*, uint32_t header1, uint32_t header2) {
  return (header1 == kHeaderVeltrani[0] && header2 == kHeaderVeltrani[1]) ||
         (header1 == kHeaderVsCobol[0] && header2 == kHeaderVsCobol[1]);
}

int ld_int_format_load(ThreadContext* ctx, LoadProbe* probe, const FsStatInfo* stat) {
  if (LoaderLoadProc loader = g_loader.load(std::memory_order_acquire)) {
    return loader(ctx, probe, stat);
  }
  auto loader = reinterpret_cast<LoaderLoadProc>(ld_module_bind(
      executor(), "zKt_ld_int_load", reinterpret_cast<const void*>(&ld_int_format_load), nullptr,
      kBindAll));
  // g_loader stays null and the probe is left as it was, so the next file tries the bind again.
  if (!loader) return 0;
  g_loader.store(loader, std::memory_order_release);
  probe->status->status = kLoadRetry;
  probe->found = nullptr;
  ld_area(ctx)->retry = reinterpret_cast<void*>(loader);
  return 0;
}

extern "C" void* ld_int_forward_resolve(void** cell) {
  ptrdiff_t index = cell - ld_int_forward_cells;
  RT_CHECK(index >= 0 && index < kIntForwardCount);
  const Forward& f = kForwards[index];
  void* proc = ld_module_bind(executor(), f.name, f.self, nullptr, f.flags);
  // The cell is not written, so this answer is not cached and a later resolve binds afresh.
  if (!proc) return reinterpret_cast<void*>(&answer_no_executor);
  __atomic_store_n(cell, proc, __ATOMIC_RELEASE);
  return proc;
}

namespace {
LdFormatPair g_formats{};
}  // namespace

void ld_int_register_format() {
  // Emptied before the formats are registered, so that a search finding them cannot call a loader
  // address left from an earlier run.
  g_loader.store(nullptr, std::memory_order_release);
  for (void*& cell : ld_int_forward_cells) __atomic_store_n(&cell, nullptr, __ATOMIC_RELEASE);
  ld_format_pair_register(&g_formats, kIntTypeWord, ld_int_type_check, "int", ld_int_header_check,
                          ld_int_format_load);
}

void ld_int_unregister_format() { ld_format_pair_unregister(&g_formats); }
