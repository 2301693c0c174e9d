// The generated-code fix-up's way to the intermediate-code executor: the forwarder installed in
// xe_int_drt_callback (xeprog.h) calls the executor's zKt_xe_int_drt_resolve, bound on first use
// (a missing executor or entry is run-time error 164). The cell is written once with a release
// store; no lock.
#include <atomic>
#include <cstdint>

#include "cobinstal.h"
#include "rts/core/rterror.h"
#include "rts/loader/lddynlnk.h"
#include "rts/loader/ldint1.h"
#include "rts/loader/xeprog.h"

RT_MODULE_VERSION("ldintdyn");

namespace {

using Resolve = intptr_t (*)(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);
std::atomic<Resolve> g_resolve{nullptr};

intptr_t drt_resolve(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e, intptr_t f) {
  Resolve proc = g_resolve.load(std::memory_order_acquire);
  if (!proc) {
    proc = reinterpret_cast<Resolve>(ld_module_bind(ow_install_module_path("cobicxm"),
                                                    "zKt_xe_int_drt_resolve",
                                                    reinterpret_cast<const void*>(&drt_resolve),
                                                    nullptr, 31));
    if (!proc) zKt_ld_error_name(164, "zKt_xe_int_drt_resolve");
    g_resolve.store(proc, std::memory_order_release);
  }
  return proc(a, b, c, d, e, f);
}

}  // namespace

void ld_intdyn_init() { xe_int_drt_callback = reinterpret_cast<void*>(&drt_resolve); }
