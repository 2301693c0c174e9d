// The program map. See xezkprgm.h.
#include "rts/loader/xezkprgm.h"

#include <atomic>
#include <cstdint>
#include <string>

#include "cobextern.h"
#include "rts/core/cobenv.h"
#include "rts/core/mmkey.h"
#include "rts/core/rterror.h"
#include "rts/core/rtthred.h"
#include "rts/core/rttune.h"
#include "rts/core/thrareas.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/svarea.h"
#include "rts/loader/svevent.h"
#include "rts/loader/xestate.h"

// Answers environment look-ups from variables qualified by the names of programs on the calling
// thread's chain. ZKPRGMAP or the start-up tunable calls switch_on, which adds prg_hook; the hook
// passes look-ups by while g_prg.on is false. The block procedures turn that switch off for a new
// run unit and normally bring the old setting back at its end, so the hook itself can stay
// installed.
RT_MODULE_VERSION("xezkprgm");

namespace {

enum : uint16_t { kTagSaved = 465 };

constexpr uint8_t kHookPriority = 129;
constexpr uint16_t kLoadPassToCaller = 0x0001;
constexpr uint32_t kBlockSaved = 0x40;  // run-unit block flag: the switch was saved

struct ProgramMap {
  std::atomic<bool> on{false};
  std::atomic<bool> hooked{false};
};
ProgramMap g_prg;

// The thread is inside the hook's own look-ups: those find the plain variables.
thread_local bool t_in_hook = false;

int prg_hook(EnvRequest* request, uint32_t) {
  if (request->kind != kEnvRequestLookup || t_in_hook || !g_prg.on.load(std::memory_order_acquire)) {
    return 0;
  }
  if (!xe_call_state_usable()) return 0;
  ThreadContext* ctx = rt_thread_context_peek();
  if (!ctx) return 0;
  // The cob_env_get call below brings the hook in again for the qualified name. Without this flag
  // PROGA.DD_IN would itself be qualified, and so on without end. The destructor clears it on
  // every way out.
  struct InHook {
    InHook() { t_in_hook = true; }
    ~InHook() { t_in_hook = false; }
  } in_hook;
  const std::string variable(request->name, request->name_length);
  // With PROGA called by PROGB, DD_IN is tried as PROGA.DD_IN. If that is not set and PROGA's load
  // state has bit 0x0001, PROGB.DD_IN follows; otherwise the walk ends and 0 reports no answer.
  for (ProgramFrame* f = xe_call_state(ctx)->chain_head; f && f->header; f = f->link) {
    if (f->header->names && f->header->names[0]) {
      std::string qualified = std::string(f->header->names) + "." + variable;
      if (const char* value = cob_env_get(qualified.c_str(), 0)) {
        request->answer = value;
        return 1;
      }
    }
    if (!(f->header->load_state & kLoadPassToCaller)) break;
  }
  return 0;
}

void switch_on() {
  g_prg.on.store(true, std::memory_order_release);
  // The exchange lets one caller add the hook even when several switch on at once. After a failed
  // add the flag is cleared, so a later call tries again.
  if (!g_prg.hooked.exchange(true)) {
    if (!cob_env_hook_add(prg_hook, kHookPriority, kEnvHookAsked)) {
      g_prg.hooked.store(false);
      zKt_execerr(105);
    }
  }
}

// Run-unit blocks: each keeps its own switch. Under the service monitor.
struct Saved {
  Saved* next;
  const void* block;
  bool on;
};
Saved* g_saved = nullptr;

int prg_block_start(ThreadContext*, void* argument) {
  auto* block = static_cast<SvRunUnitBlock*>(argument);
  if (!block || (block->flags & kBlockSaved)) return 0;
  auto* s = static_cast<Saved*>(mm_alloc(sizeof(Saved), nullptr, nullptr, 1, kTagSaved));
  if (!s) return 0;
  block->flags |= kBlockSaved;
  s->block = block;
  // The block starts with the map off, whatever the setting was before.
  s->on = g_prg.on.exchange(false);
  s->next = g_saved;
  g_saved = s;
  return 0;
}

int prg_block_end(ThreadContext*, void* argument) {
  auto* block = static_cast<SvRunUnitBlock*>(argument);
  if (!block || !(block->flags & kBlockSaved)) return 0;
  for (Saved** p = &g_saved; *p; p = &(*p)->next) {
    Saved* s = *p;
    if (s->block != block) continue;
    *p = s->next;
    // With the keep flag the switch stays as the block left it and the saved value is dropped.
    if (!(block->flags & kSvBlockKeepSubsystems)) g_prg.on.store(s->on);
    mm_free(s, nullptr, 0);
    break;
  }
  return 0;
}

int prg_event_hook(ThreadContext*, void*) {
  sv_event_register(prg_block_start, 2, 115, 50);
  sv_event_register(prg_block_end, 3, 395, 51);
  return 0;
}

}  // namespace

int32_t ZKPRGMAP() {
  switch_on();
  return 255;
}

void xe_prgmap_init() {
  if (rt_config_block.program_environment_mapper) switch_on();
}

void xe_prgmap_event_init() { sv_event_register(prg_event_hook, 0, 0, 52); }

void xe_prgmap_tidy(ThreadContext*) {
  if (g_prg.hooked.exchange(false)) cob_env_hook_remove_proc(prg_hook);
  g_prg.on.store(false);
  while (Saved* s = g_saved) {
    g_saved = s->next;
    mm_free(s, nullptr, 0);
  }
}
