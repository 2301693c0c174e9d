// The intermediate-code executor's resolver. See ldintdyn.h.
#include "rts/loader/ldintdyn.h"

#include <atomic>

#include "cobinstal.h"
#include "rts/core/rterror.h"
#include "rts/loader/lddynlnk.h"

RT_MODULE_VERSION("ldintdyn");

namespace {

constexpr uint32_t kBindAll = 31;  // program search, errors 164, run-time directory first

using Resolve = intptr_t (*)(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);
constinit std::atomic<Resolve> g_resolve{nullptr};

}  // namespace

intptr_t ld_int_drt_resolve(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e, intptr_t f) {
  Resolve proc = g_resolve.load(std::memory_order_acquire);
  if (!proc) {
    // The forwarder's own address is excluded, so that the run time's symbol is never taken for
    // the executor's.
    proc = reinterpret_cast<Resolve>(ld_module_bind(ow_install_module_path("cobicxm"),
                                                    "zKt_xe_int_drt_resolve",
                                                    reinterpret_cast<const void*>(&ld_int_drt_resolve),
                                                    nullptr, kBindAll));
    if (!proc) zKt_ld_error_name(164, "zKt_xe_int_drt_resolve");
    g_resolve.store(proc, std::memory_order_release);
  }
  return proc(a, b, c, d, e, f);
}

void ld_intdyn_init() { g_resolve.store(nullptr, std::memory_order_release); }
