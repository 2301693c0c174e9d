// The per-thread module areas. See thrareas.h.
#include "rts/core/thrareas.h"

#include "rts/core/cbprof.h"
#include "rts/core/rtexit.h"
#include "rts/core/rtsymon.h"
#include "rts/io/rtcdc.h"
#include "rts/loader/dbvect.h"
#include "rts/loader/xethrst.h"
#include "rts/screen/cbscrcxt.h"
#include "rts/screen/shinit.h"

RT_MODULE_VERSION("thrareas");

constinit ThreadKey xe_area_key{};
constinit ThreadKey ld_area_key{};
constinit ThreadKey gp_area_key{};
constinit ThreadKey cx_area_key{};
constinit ThreadKey cb_area_key{};
constinit ThreadKey sh_area_key{};
constinit ThreadKey rt_area_key{};
constinit ThreadKey fh_area_key{};
constinit ThreadKey os_area_key{};
constinit ThreadKey db_area_key{};
constinit ThreadKey oo_area_key{};
constinit ThreadKey sv_area_key{};

constinit Monitor* rt_area_monitor = nullptr;
constinit Monitor* fh_monitor = nullptr;
constinit Monitor* sv_monitor = nullptr;

namespace {

// The context a destroy procedure works on: the one given, else the calling thread's.
void clear_slot(void* argument, int slot) {
  auto* ctx = argument ? static_cast<ThreadContext*>(argument) : rt_thread_context_peek();
  if (ctx) rt_context_slot(ctx, slot) = nullptr;
}

template <int Slot>
void clear_only(ThreadRecord**, void*, void* argument) {
  clear_slot(argument, Slot);
}

void xe_create(ThreadRecord** owner, void* block, void*) {
  static_cast<ThreadCallState*>(block)->rt_called = 1;
  db_tell(nullptr, kDbNoteCallState);
}

void xe_destroy(ThreadRecord**, void* block, void* argument) {
  auto* cs = static_cast<ThreadCallState*>(block);
  // The thread's program blocks go first, while its call state still heads their list and the
  // program keys still serve them.
  xe_prog_tls_thread_end(static_cast<ThreadContext*>(argument));
  mm_free(cs->buffers[0], nullptr, 1);
  if (cs->buffer2_owned) mm_free(cs->buffers[1], nullptr, 1);
  mm_free(cs->buffers[2], nullptr, 1);
  mm_free(cs->chain_buffer, nullptr, 1);
  mm_free(cs->env_names, nullptr, 1);
  // A state in which no code was ever stored has none to give.
  if (cs->run_unit_rc_set) rt_process_return_code.store(cs->run_unit_rc, std::memory_order_relaxed);
  clear_slot(argument, kSlotCallState);
}

void cb_create(ThreadRecord**, void* block, void*) { static_cast<CbThreadArea*>(block)->blocks = nullptr; }

void cb_destroy(ThreadRecord**, void* block, void* argument) {
  auto* area = static_cast<CbThreadArea*>(block);
  cb_prof_thread_end(area);
  mm_free_list(&area->memory, 1);
  while (CbPerThreadBlock* b = area->blocks) {
    area->blocks = b->next;
    mm_free(b, nullptr, 1);
  }
  mm_free(area->env_copy, nullptr, 1);
  area->env_copy = nullptr;
  clear_slot(argument, kSlotCb);
}

void sh_create(ThreadRecord**, void* block, void*) {
  auto* sb = static_cast<ScreenThreadBlock*>(block);
  sb->lock_record = sh_terminal_default();
  sb->current = sh_terminal_default();
}

// A thread that ends attached to a screen context leaves it, which removes a context nobody else
// uses (unless it was made to be kept).
void sh_destroy(ThreadRecord**, void* block, void* argument) {
  auto* sb = static_cast<ScreenThreadBlock*>(block);
  auto* ctx = argument ? static_cast<ThreadContext*>(argument) : rt_thread_context_peek();
  void* handle = nullptr;
  if (ctx && rt_context_slot(ctx, kSlotScreen) == block && sh_context_get(ctx, 0, &handle) == kCxDone && handle) {
    sh_context_detach(ctx, 0, handle);
  }
  mm_free(sb->buffer, nullptr, 1);
  sb->buffer = nullptr;
  clear_slot(argument, kSlotScreen);
}

void rt_destroy(ThreadRecord**, void* block, void* argument) {
  auto* area = static_cast<RtThreadArea*>(block);
  mm_free(area->buffer, nullptr, 1);
  rt_cdc_thread_release(area);
  // The chain: blocks whose first word points at the next.
  for (void* b = area->chain; b;) {
    void* next = *static_cast<void**>(b);
    mm_free(b, nullptr, 1);
    b = next;
  }
  clear_slot(argument, kSlotRt);
}

void db_create(ThreadRecord** owner, void* block, void*) {
  auto* area = static_cast<DbThreadArea*>(block);
  area->frame = -1;
  area->state = 0;
  db_tell(nullptr, kDbNoteThreadArea, block);
}

void oo_destroy(ThreadRecord**, void* block, void* argument) {
  auto* area = static_cast<OoThreadArea*>(block);
  if (area->cleanup) area->cleanup(area->argument);
  clear_slot(argument, kSlotOo);
}

void sv_destroy(ThreadRecord**, void* block, void* argument) {
  auto* area = static_cast<SvThreadArea*>(block);
  if (area->flags & kSvAreaOwnsBlock) sv_run_unit_block_free(area->run_unit_block);
  clear_slot(argument, kSlotSv);
}

struct AreaModule {
  ThreadKey* key;
  size_t block_size;
  ThreadBlockProc create;
  ThreadBlockProc destroy;
  Monitor** monitor;  // made before the key, destroyed after it; null for none
  uint32_t monitor_flags;
};

void area_init(const AreaModule& m) {
  if (m.monitor) rt_monitor_create(m.monitor, m.monitor_flags);
  rt_thread_key_create(m.key, m.block_size, m.create, m.destroy, nullptr);
}

void area_tidy(const AreaModule& m) {
  rt_thread_key_delete(m.key);
  if (m.monitor) rt_monitor_destroy(m.monitor, kMonNoError);
}

const AreaModule kXe{&xe_area_key, sizeof(ThreadCallState), xe_create, xe_destroy, nullptr, 0};
const AreaModule kLd{&ld_area_key, sizeof(LdThreadArea), nullptr, clear_only<kSlotLd>, nullptr, 0};
const AreaModule kGp{&gp_area_key, sizeof(GpThreadArea), nullptr, clear_only<kSlotGp>, nullptr, 0};
const AreaModule kCx{&cx_area_key, sizeof(CxThreadArea), nullptr, clear_only<kSlotCx>, nullptr, 0};
const AreaModule kCb{&cb_area_key, sizeof(CbThreadArea), cb_create, cb_destroy, nullptr, 0};
const AreaModule kSh{&sh_area_key, sizeof(ScreenThreadBlock), sh_create, sh_destroy, nullptr, 0};
const AreaModule kRt{&rt_area_key, sizeof(RtThreadArea), nullptr, rt_destroy, &rt_area_monitor, 0};
const AreaModule kFh{&fh_area_key, sizeof(FhThreadArea), nullptr, clear_only<kSlotFh>, &fh_monitor, 2};
const AreaModule kOs{&os_area_key, sizeof(OsThreadArea), nullptr, clear_only<kSlotOs>, nullptr, 0};
const AreaModule kDb{&db_area_key, sizeof(DbThreadArea), db_create, clear_only<kSlotDb>, nullptr, 0};
const AreaModule kOo{&oo_area_key, sizeof(OoThreadArea), nullptr, oo_destroy, nullptr, 0};
const AreaModule kSv{&sv_area_key, sizeof(SvThreadArea), nullptr, sv_destroy, &sv_monitor, 1};

}  // namespace

LdThreadArea* ld_area(ThreadContext* ctx) {
  if (!ctx) ctx = rt_thread_context();
  void*& slot = rt_context_slot(ctx, kSlotLd);
  if (!slot) slot = rt_thread_block_get(&ld_area_key, &ctx->owner, ctx);
  return static_cast<LdThreadArea*>(slot);
}

[[gnu::noinline]] ThreadCallState* xe_own_call_state_find() {
  if (!xe_call_state_usable()) return nullptr;
  ThreadCallState* cs = xe_call_state(rt_thread_context());
  // Kept only beside the context it belongs to, found in the same epoch.
  if (RtContextCache* c = rt_context_cache_good()) c->call_state = cs;
  return cs;
}

ThreadCallState* xe_call_state_make(ThreadContext* ctx) {
  void*& slot = rt_context_slot(ctx, kSlotCallState);
  if (!slot) slot = rt_thread_block_get(&xe_area_key, &ctx->owner, ctx);
  return static_cast<ThreadCallState*>(slot);
}

#define ZK_AREA_HOOK_BODIES(mod, desc)              \
  void mod##_init() { area_init(desc); }            \
  void mod##_tidy(ThreadContext*) { area_tidy(desc); }
ZK_AREA_HOOK_BODIES(ldglobal, kLd)
ZK_AREA_HOOK_BODIES(gpglobal, kGp)
ZK_AREA_HOOK_BODIES(cxglobal, kCx)
ZK_AREA_HOOK_BODIES(cbglobal, kCb)
ZK_AREA_HOOK_BODIES(rtglobal, kRt)
ZK_AREA_HOOK_BODIES(fhglobal, kFh)
ZK_AREA_HOOK_BODIES(osglobal, kOs)
ZK_AREA_HOOK_BODIES(dbglobal, kDb)
ZK_AREA_HOOK_BODIES(ooglobal, kOo)
ZK_AREA_HOOK_BODIES(svglobal, kSv)
#undef ZK_AREA_HOOK_BODIES

// The calling thread's return code goes to the process before the key is deleted: the delete is
// refused while another thread still has a call state, and the code must not be lost then.
void xeglobal_init() { area_init(kXe); }
void xeglobal_tidy(ThreadContext*) {
  if (ThreadContext* ctx = rt_thread_context_peek()) {
    auto* cs = static_cast<ThreadCallState*>(rt_context_slot(ctx, kSlotCallState));
    if (cs && cs->run_unit_rc_set) rt_process_return_code.store(cs->run_unit_rc, std::memory_order_relaxed);
  }
  area_tidy(kXe);
}

// The screen area also owns the default terminal: set up before the key, released after it.
void shglobal_init() {
  sh_terminal_init(sh_terminal_default(), 1);
  area_init(kSh);
}

void shglobal_tidy(ThreadContext*) {
  area_tidy(kSh);
  sh_terminal_free(sh_terminal_default());
}
