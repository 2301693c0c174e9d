// The server-support binding. See svdynind.h.
#include "rts/loader/svdynind.h"

#include <cstddef>
#include <cstring>

#include "cobserver.h"
#include "rts/core/rterror.h"
#include "rts/core/rtinit.h"
#include "rts/core/rtmutex.h"
#include "rts/core/rtswitch.h"
#include "rts/loader/lddynlnk.h"
#include "rts/loader/xefwd.h"

RT_MODULE_VERSION("svdynind");

SvHookCells sv_hooks;

namespace {

constexpr const char* kModule = "cobsvsm";
constexpr uint32_t kBindFlags = 25;   // by program search, run-time directory first, no error
constexpr size_t kSwitchKeepData = 65;  // letter switch R in the switch area

enum : int {
  kSlotLoad = 0,
  kSlotExternalData = 12,
  kSlotDataRegister = 13,
  kSlotExitCheck = 14,
  kSlotEntry = 15,
  kSlotKeepData = 16,
  kSlotTidyFirst = 17,
  kSlotTidyFinal = 18,
  kSlotDataCancelled = 19,
  kSlotTidyNotify1 = 29,
  kSlotTidyNotify2 = 30,
  kSlotEventLog = 32,
};

using GetFuncs = ServerOps* (*)();
using TidyProc = void (*)();

// Guarded by lock: the binding was tried and the bound procedure. table is read without it.
struct State {
  RtMutex lock;
  bool ready = false;  // lock made (init 22) and not deleted yet
  bool tried = false;
  GetFuncs get_funcs = nullptr;
  std::atomic<ServerOps*> table{nullptr};
};
State g;

// The forwarders, in the order of their cells in xefwd.S.
struct Forward {
  const char* name;
  int slot;
  int must_bind;
};
constexpr Forward kForwards[kSvForwardCount] = {
    {"zK_SERVER_LOAD", 0, 0},
    {"CBL_ZK_DEREGISTER_MEM", 1, 1},
    {"CBL_ZK_GET_AMODE", 2, 1},
    {"CBL_ZK_GET_SIZE", 3, 1},
    {"CBL_ZK_ZK_TO_NATIVE", 4, 1},
    {"CBL_ZK_NATIVE_TO_ZK", 5, 1},
    {"CBL_ZK_REGISTER_MEM", 6, 1},
    {"CBL_ZK_SET_AMODE", 7, 1},
    {"ZKPM", 8, 1},
    {"_zKgZKPMgetlinear", 9, 1},
    {"_zKgZKPMgetnative", 10, 1},
    {"zK_xe_ZKPM_register", 11, 1},
    {"zK_xe_ZKPM_info", 21, 1},
    {"MVS_JOB_STEP_EXECUTION_MGR", 22, 1},
    {"MVS_CONSOLE_IO", 23, 1},
    {"MVS_CONTROL_BLOCK_INIT", 26, 1},
    {"MVS_CONTROL_BLOCK_GET", 27, 1},
    {"MVS_CONTROL_BLOCK_TERM", 28, 1},
};

// What an unbound forwarder with must-bind 0 answers, whatever it was called with.
intptr_t answer_unbound() { return -1; }

void* slot_of(const ServerOps* ops, int slot) { return ops ? ops->slot[slot] : nullptr; }

void call_tidy(int slot) {
  if (auto proc = reinterpret_cast<TidyProc>(slot_of(sv_server_ops(), slot))) proc();
}

// Work-area word 0x0C of a frame (an 8-byte slot at W+0x18).
void* work_word(const ProgramFrame* frame) {
  void* word = nullptr;
  if (frame->work_area) std::memcpy(&word, static_cast<const char*>(frame->work_area) + 0x18, 8);
  return word;
}

// --- The hook procedures --------------------------------------------------------------------

void hook_data_cancelled(ProgramHeader* header, void* block) {
  using Proc = void (*)(ProgramHeader*, void*);
  if (auto proc = reinterpret_cast<Proc>(slot_of(sv_server_ops(), kSlotDataCancelled))) {
    proc(header, block);
  }
}

int hook_keep_data(ProgramHeader* header, void* block) {
  if (!zK_rt_switches_addr()[kSwitchKeepData]) return 0;
  using Proc = int (*)(ProgramHeader*, void*);
  auto proc = reinterpret_cast<Proc>(slot_of(sv_server_bind(1), kSlotKeepData));
  return proc ? proc(header, block) : 0;
}

int hook_exit_check(ProgramHeader* header, void* word) {
  using Proc = int (*)(ProgramHeader*, void*);
  auto proc = reinterpret_cast<Proc>(slot_of(sv_server_ops(), kSlotExitCheck));
  return proc ? proc(header, word) : 0;
}

// The hooks that bind: a missing slot is run-time error 164 naming the module.
void* bound_slot(int slot) {
  void* proc = slot_of(sv_server_bind(1), slot);
  if (!proc) zKt_ld_error_name(164, kModule);
  return proc;
}

void hook_entry(ProgramHeader* header, void* word, uint32_t hook_data, int shared) {
  reinterpret_cast<SvEntryHook>(bound_slot(kSlotEntry))(header, word, hook_data, shared);
}

void hook_data_register(ProgramHeader* header, void* data, uint32_t length, int shared,
                        int reserved, int how) {
  reinterpret_cast<SvDataRegisterHook>(bound_slot(kSlotDataRegister))(header, data, length, shared,
                                                                      reserved, how);
}

int32_t hook_external_data(ProgramFrame* frame, void* area, uint32_t size, const char* name) {
  return reinterpret_cast<SvExternalDataHook>(bound_slot(kSlotExternalData))(frame, area, size,
                                                                             name);
}

}  // namespace

ServerOps* sv_server_ops() { return g.table.load(std::memory_order_acquire); }

ServerOps* sv_server_bind(int must_bind) {
  ServerOps* ops = sv_server_ops();
  if (!ops && g.ready) {
    rt_mutex_enter(&g.lock);
    if (!g.tried) {
      // The binder must not take this very routine for the module's entry.
      g.get_funcs = reinterpret_cast<GetFuncs>(ld_module_bind(
          kModule, "zKt_sv_get_funcs", reinterpret_cast<const void*>(&sv_server_bind), nullptr,
          kBindFlags));
      // A search during start-up may come before the program finders are in place: a miss is
      // final only once the run time is initialised.
      g.tried = g.get_funcs || _zKinit.load(std::memory_order_acquire) == kInitAll;
    }
    ops = g.table.load(std::memory_order_relaxed);
    if (!ops && g.get_funcs) {
      ops = g.get_funcs();
      g.table.store(ops, std::memory_order_release);
    }
    rt_mutex_leave(&g.lock);
  }
  if (!ops && must_bind) zKt_ld_error_name(164, kModule);
  return ops;
}

// Called by a forwarder's first call with its cell: binds and answers the slot's procedure, which
// the cell keeps from then on. A must-bind forwarder without its slot is run-time error 164
// naming the routine; the others answer -1 until the table is there.
extern "C" void* sv_forward_resolve(void** cell) {
  ptrdiff_t index = cell - sv_forward_cells;
  RT_CHECK(index >= 0 && index < kSvForwardCount);
  const Forward& f = kForwards[index];
  void* proc = slot_of(sv_server_bind(f.must_bind), f.slot);
  if (!proc) {
    if (!f.must_bind) return reinterpret_cast<void*>(&answer_unbound);
    zKt_ld_error_name(164, f.name);
  }
  __atomic_store_n(cell, proc, __ATOMIC_RELEASE);
  return proc;
}

int sv_event_log_forward(const void* record) {
  using Proc = int (*)(const void*);
  auto proc = reinterpret_cast<Proc>(slot_of(sv_server_bind(0), kSlotEventLog));
  return proc ? proc(record) : -1;
}

// --- Call sites -------------------------------------------------------------------------------

// The two below run for a program the hooks follow (the inline call sites test it).
void sv_hook_program_entry_followed(ProgramFrame* frame) {
  ProgramHeader* h = frame->header;
  if (SvEntryHook hook = sv_hooks.entry.load(std::memory_order_acquire)) {
    hook(h, work_word(frame), h->hook_data, sv_shared(h));
  }
}

bool sv_hook_exit_refused_followed(ProgramFrame* frame) {
  ProgramHeader* h = frame->header;
  SvExitCheckHook hook = sv_hooks.exit_check.load(std::memory_order_acquire);
  return hook && hook(h, work_word(frame)) == 0 &&
         _zKinit.load(std::memory_order_acquire) == kInitAll;
}

void sv_hook_data_register(ProgramHeader* header, void* data, uint32_t length, int how) {
  if (!sv_hooked(header)) return;
  if (SvDataRegisterHook hook = sv_hooks.data_register.load(std::memory_order_acquire)) {
    hook(header, data, length, sv_shared(header), 0, how);
  }
}

int sv_hook_block_cancelled(ProgramHeader* header, void* block) {
  if (!sv_hooked(header)) return 0;
  if (auto hook = sv_hooks.data_cancelled.load(std::memory_order_acquire)) hook(header, block);
  auto keep = sv_hooks.keep_data.load(std::memory_order_acquire);
  return keep ? keep(header, block) : 0;
}

void sv_hook_cancel_check(ProgramHeader* header) {
  if (!sv_hooked(header)) return;
  if (auto hook = sv_hooks.exit_check.load(std::memory_order_acquire)) hook(header, nullptr);
}

// --- Init and tidy ----------------------------------------------------------------------------

void sv_dynind_init() {
  rt_mutex_init(&g.lock);
  g.ready = true;
}

void sv_dynind_hooks_init() {
  sv_hooks.data_cancelled.store(hook_data_cancelled, std::memory_order_release);
  sv_hooks.keep_data.store(hook_keep_data, std::memory_order_release);
  sv_hooks.exit_check.store(hook_exit_check, std::memory_order_release);
  sv_hooks.entry.store(hook_entry, std::memory_order_release);
  sv_hooks.data_register.store(hook_data_register, std::memory_order_release);
  sv_hooks.external_data.store(hook_external_data, std::memory_order_release);
}

void sv_dynind_tidy_first(ThreadContext*) { call_tidy(kSlotTidyFirst); }

void sv_dynind_tidy_notify(ThreadContext*) {
  call_tidy(kSlotTidyNotify1);
  call_tidy(kSlotTidyNotify2);
}

void sv_dynind_tidy_final(ThreadContext*) {
  call_tidy(kSlotTidyFinal);
  g.table.store(nullptr, std::memory_order_release);
  // Tidy unloads the modules the forwarders reached, the XML module's (svxml.cpp) among them: a run
  // time started again binds them afresh.
  for (void*& cell : sv_forward_cells) __atomic_store_n(&cell, nullptr, __ATOMIC_RELEASE);
  for (void*& cell : xml_forward_cells) __atomic_store_n(&cell, nullptr, __ATOMIC_RELEASE);
  if (g.ready) {
    g.ready = false;
    rt_mutex_delete(&g.lock);
  }
  g.tried = false;
  g.get_funcs = nullptr;
}
