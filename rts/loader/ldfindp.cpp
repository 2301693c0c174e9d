// CALL by name. See ldfindp.h.
//
// Owns the entry thunks' records (heap blocks, each bound to one trampoline of the thunk table)
// and the link records of caller-held cells (on the owner lists of the two programs they join).
//
// Locks: a call-name cell is read under its program's monitor held for reading and written under
// it held for writing; thunks are made under the entry-table lock; caller-held cells are resolved
// under the dynamic-call monitor. The pending call lives in the thread's own loader area.
#include "rts/loader/ldfindp.h"

#include <algorithm>
#include <cstring>

#include "cobcall.h"
#include "cobgen.h"
#include "rts/core/rterror.h"
#include "rts/core/rtinit.h"
#include "rts/core/rtsymon.h"
#include "rts/core/rtthred.h"
#include "rts/core/rttrace.h"
#include "rts/core/rttune.h"
#include "rts/core/thrareas.h"
#include "rts/io/rtfname.h"
#include "rts/loader/ldsrch.h"
#include "rts/loader/ldtable.h"
#include "rts/loader/rtsvarea.h"
#include "rts/loader/xecall.h"
#include "rts/loader/xechain.h"
#include "rts/loader/xethunk.h"

RT_MODULE_VERSION("ldfindp");

// What callers outside the run time read of a cached entry record.
static_assert(kEntryCallbackByte == COB_ENTRY_CALLBACK_BYTE &&
              kEntryCallbackBit == COB_ENTRY_CALLBACK_BIT &&
              offsetof(EntryRecord, address) == COB_ENTRY_ADDRESS);

namespace {

enum : uint16_t {
  kTagThunkRecord = 419,
  kTagDynLink = 420,
  kTagDynCaller = 421,
};

constexpr int32_t kThunkCancelPriority = 1150;
constexpr size_t kNameBuffer = kLoadNameSize;

constinit Monitor* g_dyn_monitor = nullptr;

// Call-name cell fields.
constexpr size_t kCellLength = 9;
constexpr size_t kCellName = 10;

EntryRecord* cell_cache(const unsigned char* cell) {
  EntryRecord* e;
  std::memcpy(&e, cell, sizeof e);
  return e;
}

ProgramHeader* calling_program(ThreadCallState* cs) {
  return cs->chain_head ? cs->chain_head->header : nullptr;
}

uint32_t table_size(const ProgramHeader* h) {
  uint32_t size = 0;
  if (h && h->call_names) std::memcpy(&size, h->call_names, sizeof size);
  return size;
}

// A COBOL name into out (kNameBuffer bytes); answers its length.
size_t convert(const char* name, int length, char* out, uint32_t flags) {
  out[0] = '\0';
  gp_cobol_to_cname(name, length, out, static_cast<int>(kNameBuffer), flags);
  return std::strlen(out);
}

unsigned char* exception_byte(ThreadContext* ctx) { return xe_register_block(ctx); }

// --- Entry thunks ----------------------------------------------------------------------------

// A thunk: its entry record, the entry it leads to once linked, its trampoline and its name.
struct ThunkRecord {
  EntryRecord rec;
  EntryRecord* target;
  void* code;
  char name[1];
};

int thunk_cancel(ThreadContext* ctx, void* entry, int) {
  auto* t = static_cast<ThunkRecord*>(entry);
  ld_table_remove(ctx, &t->rec, -1);
  xe_thunk_free(t->code);
  mm_free(t, nullptr, 1);
  return 0;
}

const EntryOps kThunkOps = [] {
  EntryOps ops{};
  ops.cancel = thunk_cancel;
  return ops;
}();

void thunk_unlink(ThreadContext*, void*, int32_t, void* data) {
  ThunkRecord* t;
  std::memcpy(&t, data, sizeof t);
  t->target = nullptr;
}

// Links a thunk to its target; the link goes when the target's program goes.
void thunk_link(ThreadContext* ctx, ThunkRecord* t, EntryRecord* target) {
  t->target = target;
  if (!target->ops || !target->ops->program_record) return;
  ProgramRecord* r = target->ops->program_record(ctx, target);
  if (!r || !r->header) return;
  if (!rt_savarea_proc_add(r->header, kThunkCancelPriority, thunk_unlink, &t, sizeof t)) {
    rt_error_in_name(105, target->name);
  }
}

// A call-name cell of its own for a name, so that a resolution is stored in it. Its cache word
// is on an 8-byte boundary, so storing it takes no locked instruction.
struct LocalCell {
  alignas(8) unsigned char bytes[8 + 2 + kNameBuffer + 1];
  explicit LocalCell(const char* name) : bytes{} {
    size_t n = std::strlen(name);
    if (n > 255) n = 255;
    bytes[kCellLength] = static_cast<unsigned char>(n);
    std::memcpy(bytes + kCellName, name, n);
    bytes[kCellName + n] = ' ';
  }
  void* resolve() {
    return _zKfindp(reinterpret_cast<const char*>(bytes + kCellName), bytes[kCellLength], bytes,
                    kFindpAlwaysCache);
  }
  EntryRecord* entry() const { return cell_cache(bytes); }
};

// --- Caller-held cells ---------------------------------------------------------------------

struct DynCaller;
struct DynLink {
  void** cell;
  void* address;
  DynCaller* caller;
  MemOwnerList* caller_owner;
};
struct DynCaller {
  DynLink* link;
  MemOwnerList* called_owner;
};

// A caller-held cell is read without a lock on every call through it (ld_dyn_cell_resolve): it is
// written and cleared atomically, a link only once it is filled in.
void cell_keep(DynLink* link) { __atomic_store_n(link->cell, link, __ATOMIC_RELEASE); }
void cell_forget(DynLink* link) {
  void* expected = link;
  __atomic_compare_exchange_n(link->cell, &expected, nullptr, false, __ATOMIC_RELEASE,
                              __ATOMIC_RELAXED);
}

// Either side going clears the cell and frees the other side.
void dyn_link_gone(void* data) {
  auto* link = static_cast<DynLink*>(data);
  cell_forget(link);
  if (link->caller) {
    link->caller->link = nullptr;
    mm_free(link->caller, link->caller_owner, 0);
  }
}

void dyn_caller_gone(void* data) {
  auto* caller = static_cast<DynCaller*>(data);
  if (DynLink* link = caller->link) {
    cell_forget(link);
    mm_free(link, caller->called_owner, 0);
  }
}

// --- Argument words of landed calls ------------------------------------------------------------

// The descriptor of a call that reached a landing routine: the one the run time set for the
// entry it calls, else the one of the innermost program's call; null when neither is set.
const CallDescriptor* caller_descriptor(ThreadCallState* cs) {
  if (cs->call_descriptor) return cs->call_descriptor;
  return cs->chain_head ? cs->chain_head->call_descriptor : nullptr;
}

// The argument words of a call that a machine-level routine spilled: the first in_registers from
// its register words, the rest from the caller's stack, count in all. A call of more words than
// fit inline takes a heap block (RTS error 105 when there is no memory), freed with the object.
class CallerWords {
 public:
  CallerWords(const void* const* registers, size_t in_registers, const void* const* stack,
              size_t count)
      : words_(inline_) {
    if (count > kInline) {
      words_ = static_cast<void**>(
          mm_alloc(sizeof(void*) * count, nullptr, nullptr, 0, kTagThunkRecord));
      if (!words_) zKt_execerr(105);
    }
    for (size_t i = 0; i < count; ++i) {
      words_[i] = const_cast<void*>(i < in_registers ? registers[i] : stack[i - in_registers]);
    }
  }
  ~CallerWords() {
    if (words_ != inline_) mm_free(words_, nullptr, 1);
  }
  CallerWords(const CallerWords&) = delete;
  CallerWords& operator=(const CallerWords&) = delete;
  void* const* data() const { return words_; }

 private:
  static constexpr size_t kInline = 64;
  void* inline_[kInline];
  void** words_;
};

// The entry's argument words that reach _zKldyn in registers (the two before are name and cell).
constexpr size_t kDynRegisterWords = 4;

}  // namespace

// --- The resolver ----------------------------------------------------------------------------

void* _zKfindp(const char* name, int32_t length, unsigned char* cell, uint32_t flags) {
  if (_zKinit.load(std::memory_order_acquire) != 3) rt_process_init(3);
  ThreadContext* ctx = rt_thread_context();
  ThreadCallState* cs = xe_call_state(ctx);
  ld_area(ctx);
  if (length == 0) length = static_cast<int32_t>(std::strlen(name));

  char converted[kNameBuffer];
  size_t converted_length = 0;
  EntryRecord* entry = nullptr;
  bool search = true;
  bool cacheable = false;
  ProgramHeader* caller = calling_program(cs);
  Monitor* monitor = caller ? caller->monitor : nullptr;
  if (cell) {
    size_t cell_length = cell[kCellLength];
    const char* cell_name = reinterpret_cast<const char*>(cell + kCellName);
    if (monitor) op_monitor_read(monitor);
    entry = cell_cache(cell);
    search = entry == nullptr;
    if (name == cell_name) {
      if (cell[kCellName + cell_length] == ' ') {
        converted_length = convert(cell_name, static_cast<int>(cell_length), converted, 1);
      } else if (search) {
        std::strncpy(converted, cell_name, kNameBuffer - 1);
        converted[kNameBuffer - 1] = '\0';
        converted_length = std::strlen(converted);
      }
    } else {
      converted_length = convert(name, length, converted, 0);
      size_t n = std::min(converted_length, cell_length) + 1;
      if (std::memcmp(converted, cell_name, n) != 0) search = true;
    }
    if (monitor) op_monitor_unread(monitor);
    // A name longer than the cell's field would overrun the next cell: it is never stored.
    cacheable = converted_length <= cell_length &&
                ((flags & kFindpAlwaysCache) || table_size(caller) != 0) && converted[0] != '$';
  } else {
    converted_length = convert(name, std::min(length, int32_t{259}), converted, 0);
  }

  if (search) {
    // The search writes both names before anything reads them, so only the header words are
    // set: zeroing the whole block would cost as much as the look-up. The converted name is
    // shorter than a load name, so it is searched as it is.
    LoadStatus status;
    status.status = 0;
    status.request = 0;
    status.rts_error = 0;
    status.reserved = 0;
    status.exclusion = nullptr;
    entry = ld_search(ctx, converted, kEntryProgram, &status);
    if (!entry) {
      int32_t last = ld_area(ctx)->last_error;
      xe_exception_flag_from_error(ctx);
      if (flags & kFindpNothing) return reinterpret_cast<void*>(_zKdonothing);
      if ((flags & kFindpNoMemoryNothing) && last == 105) {
        return reinterpret_cast<void*>(_zKdonothing);
      }
      if ((flags & kFindpChain) && status.rts_error == 173) status.rts_error = 179;
      rt_load_error_raise(&status);
    }
    if (cell && cacheable) {
      if (monitor) op_monitor_write(monitor);
      std::memcpy(cell + kCellName, converted, converted_length + 1);
      ld_cell_cache_store(cell, entry);
      if (monitor) op_monitor_unwrite(monitor);
    }
  }
  xe_exception_flag_clear(ctx);
  return ld_call_target(ctx, entry, entry->name, flags);
}

void* ld_call_target(ThreadContext* ctx, EntryRecord* entry, const char* name, uint32_t flags) {
  // The flags are read without the list lock, while a program's first entry may set its bit.
  const uint32_t entry_flags = __atomic_load_n(&entry->flags, __ATOMIC_RELAXED);
  if (!(flags & kFindpChain) && !(entry_flags & kEntryCallback)) return entry->address;
  int32_t count = -1;
  uint32_t options = 0;
  if (entry->ops && entry->ops->prepare_call) entry->ops->prepare_call(ctx, entry, &count, &options);
  LdThreadArea* area = ld_area(ctx);
  area->pending_entry = entry;
  area->pending_name = name;
  area->pending_argc = count;
  if (flags & kFindpChain) return reinterpret_cast<void*>(xe_chain);
  if ((options & 4) && count != 0) return reinterpret_cast<void*>(xe_entry_thunk_pop);
  return reinterpret_cast<void*>(xe_entry_thunk);
}

// --- The pending call ----------------------------------------------------------------------

int32_t xe_pending_call(void* const* args, const CallDescriptor* caller_count) {
  ThreadContext* ctx = rt_thread_context_peek();
  if (!ctx || !rt_context_slot(ctx, kSlotCallState) || !rt_context_slot(ctx, kSlotLd)) {
    rt_thread_context_missing();
  }
  ThreadCallState* cs = xe_call_state(ctx);
  LdThreadArea* area = ld_area(ctx);
  EntryRecord* target = area->pending_entry;
  if (!target) zKt_ld_error_name(area->last_error, area->pending_name);
  int32_t count = caller_count ? (caller_count->count & 0xFFFF) : area->pending_argc;
  if (count < 0) count = 0;
  if (target->flags & kEntryCallback) {
    using Callback = int32_t (*)(ThreadContext*, EntryRecord*, int32_t, void* const*);
    struct Clear {
      ThreadCallState* cs;
      ~Clear() { cs->pending_count = nullptr; }
    } clear{cs};
    cs->pending_count = caller_count;
    return reinterpret_cast<Callback>(target->address)(ctx, target, count, args);
  }
  return xe_call_c_entry(target->address, count, args, caller_count, cs->chain_head);
}

int32_t xe_pending_argc(ThreadContext* ctx) { return ld_area(ctx)->pending_argc; }

// The landing routines hand over the caller's argument words: the first six from their registers,
// the rest from the caller's stack. The count is that of the caller's call, else of the pending
// call; a by-value item of the call takes its value words.
int32_t xe_landing(const void* const* registers, const void* const* stack) {
  ThreadContext* ctx = rt_thread_context();
  const CallDescriptor* descriptor = caller_descriptor(xe_call_state(ctx));
  int32_t count = descriptor ? descriptor->count : std::max(ld_area(ctx)->pending_argc, 0);
  CallerWords words(registers, 6, stack, xe_call_word_count(count, descriptor));
  return xe_pending_call(words.data(), descriptor);
}

// _zKldyn's machine part hands over its six registers (name, cell, then the entry's first four
// words) and the caller's stack words, which are the entry's words from the fifth on. The call
// that reaches the entry is a new one with the same words and descriptor, so the entry sees
// exactly what it would have seen had the caller called it directly.
int32_t ld_dyn_landing(const void* const* registers, const void* const* stack) {
  // A module's first call may be this one; the cached form takes the dynamic-call monitor, which
  // start-up creates.
  if (_zKinit.load(std::memory_order_acquire) != 3) rt_process_init(3);
  const char* name = static_cast<const char*>(registers[0]);
  auto** cell = static_cast<void**>(const_cast<void*>(registers[1]));
  void* target = cell == reinterpret_cast<void**>(&_zKldyn) ? _zKfindp(name, 0, nullptr, 0)
                                                            : ld_dyn_cell_resolve(name, cell);
  ThreadContext* ctx = rt_thread_context();
  ThreadCallState* cs = xe_call_state(ctx);
  const CallDescriptor* descriptor = caller_descriptor(cs);
  int32_t count;
  if (descriptor) {
    count = descriptor->count;
  } else if (target == reinterpret_cast<void*>(xe_entry_thunk) ||
             target == reinterpret_cast<void*>(xe_entry_thunk_pop)) {
    count = std::max(ld_area(ctx)->pending_argc, 0);  // as the landing routine will take it
  } else {
    // Nothing says how many words the caller passed: hand over those that came in registers,
    // which are there to read whatever the count, and none of the caller's stack.
    count = kDynRegisterWords;
  }
  CallerWords words(registers + 2, kDynRegisterWords, stack,
                    xe_call_word_count(count, descriptor));
  return xe_call_c_entry(target, count, words.data(), descriptor, cs->chain_head);
}

int32_t _zKdonothing() { return 0; }

void _zKxssd() { rt_internal_error(200, 0, rt_module_version, __FILE__, 266); }

// --- Entry addresses -------------------------------------------------------------------------

void* cobgetfuncaddr(int32_t flags, const char* name) {
  rt_trace_api_mark(kTraceApiEntry, 3);
  void* address = ld_entry_locate(nullptr, name, static_cast<uint32_t>(flags) & 2);
  if (!address && (flags & 1)) address = reinterpret_cast<void*>(zK_pp_error);
  rt_trace_api_mark(kTraceApiExit, 3);
  return address;
}

void* zK_eloc(const char* cobol_name, int32_t length) {
  char name[kNameBuffer];
  convert(cobol_name, length > 0 ? length : -1, name, 0);
  return ld_entry_locate(nullptr, name, 0);
}

void* ld_entry_locate(ThreadContext* ctx, const char* name, uint32_t flags) {
  // A name too long to be a file name names nothing: not found, and no error (the name split
  // would raise one), nor a thunk that could never resolve.
  if (name && strnlen(name, kLoadNameSize) >= kLoadNameSize) return nullptr;
  if (!ctx) ctx = rt_thread_context();
  LoadStatus status{};
  if (flags & 2) status.request |= kLoadRequestAnyExtension;
  EntryRecord* e = ld_search(ctx, name, kEntryProgram, &status);
  if (e && !(e->flags & kEntryCallback)) return e->address;
  if (e || (flags & 1)) return ld_thunk_make(ctx, e, name);
  return nullptr;
}

void* ld_thunk_make(ThreadContext* ctx, EntryRecord* entry, const char* name) {
  const char* source = entry ? entry->name : name;
  int error = 0;
  FileNameRecord* parsed = rt_fname_parse(source, -1, &error, kParseDirectory | kParseUpper);
  if (!parsed) return nullptr;
  const char* key = rt_config_block.case_sensitivity ? parsed->base : parsed->upper_base;
  void* answer = nullptr;
  zKt_ld_tab_atomic_start();
  if (EntryRecord* existing = ld_table_find(ctx, key, nullptr, kEntryThunk)) {
    answer = existing->address;
  } else {
    size_t n = std::strlen(key);
    XeThunk code{};
    auto* t = static_cast<ThunkRecord*>(
        mm_alloc(sizeof(ThunkRecord) + n, nullptr, nullptr, 1, kTagThunkRecord));
    if (t && xe_thunk_alloc(&code)) {
      std::memcpy(t->name, key, n + 1);
      t->code = code.code;
      t->rec.name = t->name;
      t->rec.name_length = static_cast<uint32_t>(n);
      t->rec.address = code.code;
      t->rec.ops = &kThunkOps;
      t->rec.flags = kEntryDirectCall | kEntryHasProgram | kEntryThunk | kEntryFile;
      *code.slot = t;
      if (ld_table_insert(ctx, &t->rec, -1, nullptr)) {
        answer = code.code;
        if (entry) thunk_link(ctx, t, entry);
      } else {
        xe_thunk_free(code.code);
        mm_free(t, nullptr, 1);
      }
    } else {
      mm_free(t, nullptr, 1);
    }
  }
  zKt_ld_tab_atomic_end();
  rt_fname_free(parsed);
  return answer;
}

// A thunk's trampoline asks where to go: its target, resolved by name and linked on first use.
// A direct-call target is reached at its own address with the caller's arguments untouched; a
// callback-style one through the pending call and a landing routine.
void* ld_thunk_resolve(void** slot) {
  auto* t = static_cast<ThunkRecord*>(*slot);
  ThreadContext* ctx = rt_thread_context();
  if (!t->target) {
    LocalCell cell(t->name);
    cell.resolve();
    thunk_link(ctx, t, cell.entry());
  }
  EntryRecord* target = t->target;
  xe_exception_flag_clear(ctx);
  if (!(target->flags & kEntryCallback)) return target->address;
  int32_t count = -1;
  uint32_t options = 0;
  if (target->ops && target->ops->prepare_call) {
    target->ops->prepare_call(ctx, target, &count, &options);
  }
  LdThreadArea* area = ld_area(ctx);
  area->pending_entry = target;
  area->pending_name = t->name;
  area->pending_argc = count;
  if ((options & 4) && count != 0) return reinterpret_cast<void*>(xe_entry_thunk_pop);
  return reinterpret_cast<void*>(xe_entry_thunk);
}

// --- The program register block ---------------------------------------------------------------

unsigned char* xe_register_block(ThreadContext* ctx) {
  ProgramFrame* f = xe_call_state(ctx)->chain_head;
  if (!f) return nullptr;
  unsigned char* base;
  size_t slot;
  if (f->header && (f->header->state & kHdrExceptionByWorkArea)) {
    base = static_cast<unsigned char*>(f->work_area);
    slot = kWorkExceptionByte;
  } else {
    base = static_cast<unsigned char*>(f->activation);
    slot = kActivationExceptionByte;
  }
  if (!base) return nullptr;
  unsigned char* block;
  std::memcpy(&block, base + slot, sizeof block);
  return block;
}

// --- Caller-held cells ---------------------------------------------------------------------

namespace {

// A plain entry (no program record) keeps its cell until the entry leaves the table. Like the
// program links' procedures, it runs where the table may be held, so it takes no dynamic-call
// monitor (that monitor is taken before the table's).
void dyn_plain_gone(ThreadContext*, void*, int32_t, void* data) {
  DynLink* link;
  std::memcpy(&link, data, sizeof link);
  cell_forget(link);
  mm_free(link, nullptr, 1);
}

void* dyn_plain_keep(EntryRecord* entry, void** cell, void* address) {
  auto* link = static_cast<DynLink*>(mm_alloc(sizeof(DynLink), nullptr, nullptr, 1, kTagDynLink));
  if (!link) zKt_execerr(105);
  link->cell = cell;
  link->address = address;
  ld_entry_cancel_proc_add(entry, kThunkCancelPriority, dyn_plain_gone, &link, sizeof link);
  cell_keep(link);
  return address;
}

}  // namespace

void* ld_dyn_cell_resolve(const char* name, void** cell) {
  // A filled cell answers without the monitor, as a program's call-name cell does.
  if (auto* kept = static_cast<DynLink*>(__atomic_load_n(cell, __ATOMIC_ACQUIRE))) {
    return kept->address;
  }
  ThreadContext* ctx = rt_thread_context();
  MonitorWriteHold hold(g_dyn_monitor);  // a load error resets it before unwinding
  if (auto* kept = static_cast<DynLink*>(__atomic_load_n(cell, __ATOMIC_ACQUIRE))) {
    return kept->address;
  }
  LocalCell local(name);
  void* address = local.resolve();
  EntryRecord* entry = local.entry();
  if (!entry || (entry->flags & kEntryCallback)) return address;
  ProgramRecord* called = entry->ops && entry->ops->program_record
                              ? entry->ops->program_record(ctx, entry)
                              : nullptr;
  if (!called) return dyn_plain_keep(entry, cell, address);
  auto* link = static_cast<DynLink*>(
      mm_alloc(sizeof(DynLink), &called->owned, dyn_link_gone, 1, kTagDynLink));
  if (!link) zKt_execerr(105);
  link->cell = cell;
  link->address = address;
  ProgramFrame* frame = xe_call_state(ctx)->chain_head;
  if (ProgramRecord* calling = frame ? frame->record : nullptr) {
    auto* side = static_cast<DynCaller*>(
        mm_alloc(sizeof(DynCaller), &calling->owned, dyn_caller_gone, 1, kTagDynCaller));
    if (!side) zKt_execerr(105);
    side->link = link;
    side->called_owner = &called->owned;
    link->caller = side;
    link->caller_owner = &calling->owned;
  }
  cell_keep(link);
  return address;
}

// --- The CALL exception byte ---------------------------------------------------------------

int xe_exception_flag_from_error(ThreadContext* ctx) {
  if (!ctx) ctx = rt_thread_context();
  unsigned char* byte = exception_byte(ctx);
  if (!byte) return 0;
  switch (ld_area(ctx)->last_error) {
    case 105: *byte = 1; return 1;
    case 173: *byte = 2; return 1;
    default: *byte = 0x80; return -1;
  }
}

void xe_exception_flag_raise(ThreadContext* ctx) {
  if (unsigned char* byte = exception_byte(ctx ? ctx : rt_thread_context())) *byte = 1;
}

void xe_exception_flag_clear(ThreadContext* ctx) {
  if (unsigned char* byte = exception_byte(ctx ? ctx : rt_thread_context())) *byte = 0;
}

// --- Hooks ---------------------------------------------------------------------------------

void ld_findp_init() { rt_monitor_create(&g_dyn_monitor, kMonNoError); }

void ld_findp_tidy(ThreadContext*) { rt_monitor_destroy(&g_dyn_monitor, kMonNoError); }
