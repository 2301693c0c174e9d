// User redirection. See ldsrch.h.
//
// An application may supply three programs: _ZKREDIR, asked whether it takes a name the earlier
// finders did not find; _ZKREDIR_CALL, which receives every call of a name it took; and
// _ZKREDIR_CANCEL, told when such a name is cancelled. A name taken becomes a callback-style entry
// of the table whose address is redir_call and whose cancel operation is redir_cancel.
//
// Owns the three program entries (resolved once, kept for the process), the switch that turns the
// finder off for the process when one of them is missing, the re-entry flag, and the redirected
// entries it makes (one block each: RedirEntry, then the base name and the extension, each
// NUL-terminated), which are freed by their cancel.
// Locks: the finder runs under the entry-table lock held for writing (zKt_ld_tab_atomic_start),
// which guards the program entries and the re-entry flag; the off switch is read before it. The
// programs run inside that hold: their own searches on this thread pass (the hold is recursive),
// and the re-entry flag keeps those searches out of this finder.
#include <atomic>
#include <cstddef>
#include <cstring>

#include "rts/core/mmkey.h"
#include "rts/core/rtthred.h"
#include "rts/core/rttune.h"
#include "rts/core/thrareas.h"
#include "rts/io/rtfname.h"
#include "rts/loader/ldsrch.h"
#include "rts/loader/ldtable.h"
#include "rts/loader/xecall.h"

namespace {

enum : uint16_t { kTagRedirEntry = 423 };

constexpr int32_t kErrNoMemory = 105;
constexpr int32_t kErrClash = 119;
constexpr uint32_t kRedirFlags = kEntryCallback | kEntryProgram | kEntryDropOnReinit | kEntryFile;

// A redirected entry: the entry record, then the thread context that resolved it.
struct RedirEntry {
  EntryRecord entry;
  ThreadContext* resolver;
};
static_assert(offsetof(RedirEntry, resolver) == kEntryHeadSize);

struct Redirection {
  std::atomic<bool> off{false};
  // Guarded by the entry-table lock. The entries are read by redir_call and redir_cancel without
  // it; they were set before the first redirected entry entered the table.
  bool resolved = false;
  bool in_call = false;
  EntryRecord* select = nullptr;  // _ZKREDIR
  EntryRecord* call = nullptr;    // _ZKREDIR_CALL
  EntryRecord* cancel = nullptr;  // _ZKREDIR_CANCEL
};
constinit Redirection g_redir;

struct InCall {
  InCall() { g_redir.in_call = true; }
  ~InCall() { g_redir.in_call = false; }
  InCall(const InCall&) = delete;
  InCall& operator=(const InCall&) = delete;
};

// Runs a redirection program as the run time runs a program: no pending argument count reaches
// it and the called-from-the-run-time word is 1; both are put back afterwards, also by an unwind.
int32_t run_program(ThreadContext* ctx, EntryRecord* program, int32_t count, void* const* argv) {
  struct Bracket {
    ThreadCallState* cs;
    const CallDescriptor* pending;
    uint32_t rt_called;
    explicit Bracket(ThreadCallState* s)
        : cs(s), pending(s->pending_count), rt_called(s->rt_called) {
      cs->pending_count = nullptr;
      cs->rt_called = 1;
    }
    ~Bracket() {
      cs->pending_count = pending;
      cs->rt_called = rt_called;
    }
    Bracket(const Bracket&) = delete;
    Bracket& operator=(const Bracket&) = delete;
  } bracket(xe_call_state(ctx));
  return xe_call_invoke(ctx, program, count, argv);
}

// Resolves the three programs; false when one is missing.
bool resolve_programs(ThreadContext* ctx) {
  struct Program {
    const char* name;
    EntryRecord** cell;
  } programs[] = {{"_ZKREDIR", &g_redir.select},
                  {"_ZKREDIR_CALL", &g_redir.call},
                  {"_ZKREDIR_CANCEL", &g_redir.cancel}};
  for (const Program& p : programs) {
    LoadStatus status{};
    *p.cell = xe_call_resolve(ctx, p.name, &status);
    if (!*p.cell) return false;
  }
  g_redir.resolved = true;
  return true;
}

// The address of every redirected entry: a callback-style call, handed to _ZKREDIR_CALL with the
// entry's name, its resolving thread context, the argument count and vector, and the caller's
// pending argument count (taken from the call state, which keeps none).
int32_t redir_call(ThreadContext* ctx, EntryRecord* entry, int32_t count, void* const* argv) {
  if (!ctx) ctx = rt_thread_context();
  ThreadCallState* cs = xe_call_state(ctx);
  const CallDescriptor* pending = cs->pending_count;
  cs->pending_count = nullptr;
  void* const args[5] = {const_cast<char*>(entry->name),
                         reinterpret_cast<RedirEntry*>(entry)->resolver,
                         reinterpret_cast<void*>(static_cast<intptr_t>(count)),
                         const_cast<void**>(argv), const_cast<CallDescriptor*>(pending)};
  return run_program(ctx, g_redir.call, 5, args);
}

// Cancel of a redirected entry: tells _ZKREDIR_CANCEL (unless the run unit is ending), then takes
// the entry out of the table and frees it. Answers the program's answer, or 0.
int redir_cancel(ThreadContext* ctx, void* target, int) {
  if (!ctx) ctx = rt_thread_context();
  auto* r = static_cast<RedirEntry*>(target);
  int answer = 0;
  if (!xe_call_state(ctx)->terminating) {
    void* const args[2] = {const_cast<char*>(r->entry.name), r->resolver};
    answer = run_program(ctx, g_redir.cancel, 2, args);
  }
  ld_table_remove(ctx, &r->entry, -1);
  mm_free(r, nullptr, 0);
  return answer;
}

const EntryOps kRedirOps = {nullptr, nullptr, redir_cancel, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr,      nullptr, nullptr, nullptr, nullptr};

void fail(LoadStatus* status, int32_t error) {
  status->status = kLoadError;
  status->rts_error = error;
}

// The entry of a name _ZKREDIR took: its base name and extension, in table form. Its name length
// is that of the base name, which is what the table compares, so that the name is found again.
EntryRecord* make_entry(ThreadContext* ctx, FileNameRecord* name, uint32_t flags,
                        LoadStatus* status) {
  LoadStatus probe{};
  probe.request = status->request;
  probe.exclusion = status->exclusion;
  if (ld_table_lookup(ctx, name, &flags, &probe)) {
    fail(status, kErrClash);
    gp_name_copy_trunc(status->second_name, name->base_copy, kLoadNameSize, 1);
    return nullptr;
  }
  const auto base_length = static_cast<size_t>(name->base_length);
  const auto extension_length = static_cast<size_t>(name->extension_length);
  const size_t size = sizeof(RedirEntry) + base_length + 1 + extension_length + 1;
  auto* r = static_cast<RedirEntry*>(mm_alloc(size, nullptr, nullptr, 1, kTagRedirEntry));
  if (!r) {
    fail(status, kErrNoMemory);
    return nullptr;
  }
  char* base = reinterpret_cast<char*>(r + 1);
  char* extension = base + base_length + 1;
  std::memcpy(base, name->base_copy, base_length + 1);
  std::memcpy(extension, name->extension, extension_length + 1);
  r->entry.name = base;
  r->entry.qualifier = extension;
  r->entry.address = reinterpret_cast<void*>(redir_call);
  r->entry.ops = &kRedirOps;
  r->entry.flags = kRedirFlags;
  r->entry.name_length = static_cast<uint32_t>(base_length);
  r->resolver = ctx;
  if (!ld_table_insert(ctx, &r->entry, -1, status)) {
    mm_free(r, nullptr, 0);
    return nullptr;
  }
  return &r->entry;
}

}  // namespace

EntryRecord* ld_redir_find(ThreadContext* ctx, FileNameRecord* name, uint32_t* flags,
                           LoadStatus* status) {
  if (g_redir.off.load(std::memory_order_acquire)) return nullptr;
  if (!ctx) ctx = rt_thread_context();
  LdTableLock lock;
  if (g_redir.in_call) return nullptr;
  InCall in_call;
  if (!g_redir.resolved && !resolve_programs(ctx)) {
    g_redir.off.store(true, std::memory_order_release);
    return nullptr;
  }
  if (!rt_fname_base(name) || (!rt_config_block.case_sensitivity && !rt_fname_upper(name))) {
    fail(status, name->last_error);
    return nullptr;
  }
  // _ZKREDIR gets the base name and this finder's own argument list.
  void* const finder_args[4] = {ctx, name, flags, status};
  void* const argv[2] = {name->base_copy, const_cast<void**>(finder_args)};
  if (run_program(ctx, g_redir.select, 2, argv) != 1) return nullptr;
  return make_entry(ctx, name, *flags, status);
}

void ld_redir_init() {
  if (!rt_config_block.no_zkredir) {
    ld_finder_register(kEntryProgram, kKindAll, ld_redir_find, 400, 9);
  }
}
