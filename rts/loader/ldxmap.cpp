// Call-by-number names. See ldsrch.h.
//
// A program call of a one-byte name whose byte has bit 7 set calls the run-time routine
// "_zKiD7XX" (XX: the byte in upper-case hexadecimal); the routines are exported entries of the
// run-time library, found by a search with flag 0x1.
//
// Owns the cache of the routines found, one slot per byte (indexed by its low 7 bits), and the
// call-by-number monitor. Invariants: a slot goes once from null to an entry that stays in the
// table until tidy, which clears every slot (a later initialisation builds a new table).
// Locks: the call-by-number monitor is held for writing while one routine name is resolved (a
// nested search, which takes the finder list and the entry table inside it), so that one routine
// is looked up once; cache reads outside it are acquire loads of the slot.
#include <atomic>

#include "rts/core/rtsymon.h"
#include "rts/io/rtfname.h"
#include "rts/loader/ldsrch.h"

namespace {

constexpr int32_t kErrNoRoutine = 198;

constinit std::atomic<EntryRecord*> g_cache[128]{};
constinit Monitor* g_monitor = nullptr;

}  // namespace

EntryRecord* ld_xmap_find(ThreadContext* ctx, FileNameRecord* name, uint32_t* flags,
                          LoadStatus* status) {
  const auto byte = static_cast<unsigned char>(name->name[0]);
  if (!(byte & 0x80) || !(*flags & kEntryProgram)) return nullptr;
  std::atomic<EntryRecord*>& slot = g_cache[byte & 0x7F];
  if (EntryRecord* e = slot.load(std::memory_order_acquire)) return e;

  LdMonitorHold hold(g_monitor, LdMonitorHold::kWrite);
  EntryRecord* e = slot.load(std::memory_order_acquire);
  if (e) return e;
  static constexpr char kHex[] = "0123456789ABCDEF";
  char routine[] = "_zKiD7XX";
  routine[6] = kHex[byte >> 4];
  routine[7] = kHex[byte & 0xF];
  LoadStatus inner{};
  e = ld_search(ctx, routine, kEntryStatic, &inner);
  if (e) {
    slot.store(e, std::memory_order_release);
  } else {
    status->status = kLoadError;
    status->rts_error = kErrNoRoutine;
    gp_name_copy_trunc(status->name, routine, kLoadNameSize, 1);
  }
  return e;
}

void ld_xmap_init() {
  rt_monitor_create(&g_monitor, kMonNoError);
  ld_finder_register(kEntryProgram, kKindOneChar, ld_xmap_find, 0, 11);
}

void ld_xmap_tidy(ThreadContext*) {
  for (std::atomic<EntryRecord*>& slot : g_cache) slot.store(nullptr, std::memory_order_relaxed);
  rt_monitor_destroy(&g_monitor, kMonNoError);
}
