// Keyboard providers: provider runs, the wrapped key slots, x"B1" and PC_READ_KBD_SCAN. See
// shkbd.h.
#include "rts/screen/shkbd.h"

#include <cstring>

#include "cobterm.h"
#include "rts/core/mmkey.h"
#include "rts/core/owossp.h"
#include "rts/core/owthred.h"
#include "rts/core/rtdeinit.h"
#include "rts/core/rterror.h"
#include "rts/core/rtexport.h"
#include "rts/core/rtsymon.h"
#include "rts/core/rtunwind.h"
#include "rts/core/thrareas.h"
#include "rts/io/rtfname.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/xecall.h"
#include "rts/loader/xehandle.h"
#include "rts/loader/xestate.h"
#include "rts/screen/oprawtty.h"
#include "rts/screen/shinit.h"
#include "rts/screen/shroute.h"

RT_MODULE_VERSION("shkbd");

namespace {

constexpr uint16_t kTagNode = 750;
constexpr uint16_t kTagTables = 751;
constexpr uint16_t kTagSettings = 752;
constexpr int kNoMemory = 105;
constexpr int kBadFunction = 164;
constexpr int kNotOwner = 181;
constexpr int kNotFound = 198;
constexpr unsigned kRoutineB1 = 0xB1;
constexpr uint64_t kProviderRunning = 0x01;

// The requests a provider program answers (second byte of its key block).
enum : uint8_t { kRequestRead = 0, kRequestWaiting = 1, kRequestState = 2 };

// The wrapped tables of a record, made together in one block.
struct WrappedTables {
  TerminalOps terminal;
  ConsoleDeviceOps console;
};

ProgramHeader* current_program() { return xe_caller_context().header(); }

KeyProviderNode* base_of(const TerminalRecord* record) {
  return static_cast<KeyProviderNode*>(record->provider_base);
}
KeyProviderNode* top_of(const TerminalRecord* record) {
  return static_cast<KeyProviderNode*>(record->provider_top);
}
// The look-ahead a node reads through: the base node's is the record's look-ahead in use, which the
// raw terminal may move, so it is never kept in the node.
KeyLookahead* lookahead_of(ThreadContext* ctx, KeyProviderNode* node) {
  return node->lookahead ? node->lookahead : sh_current(ctx)->lookahead;
}

void put_key(uint8_t* block, uint16_t key) {
  block[0] = static_cast<uint8_t>(key >> 8);
  block[1] = static_cast<uint8_t>(key & 0xFF);
}
uint16_t key_of(const uint8_t* block) { return static_cast<uint16_t>(block[0] << 8 | block[1]); }
bool extended(uint8_t character, uint8_t scan) { return character == 0 || (character == 0xE0 && scan != 0); }

// Calls the node's provider program with (request byte 0, key block); the block's second byte says
// what is wanted. The call carries a count of two, so the program sees both items.
void request(ThreadContext* ctx, KeyProviderNode* node, uint8_t* block) {
  uint8_t code = 0;
  void* argv[2] = {&code, block};
  PendingCount count{};
  count.count = 2;
  xe_call_state(ctx)->pending_count = &count;
  xe_call_invoke(ctx, node->provider, 2, argv);
}

// The program's function-key list, when it has one: a matching key becomes CR and the list's byte
// 0 its entry number; no match leaves 0 there (a one-byte key) or 255 (an extended key).
uint16_t match_function_keys(const ProgramHeader* current, uint16_t key) {
  const ProgramRecord* record = current ? hdr_record(current) : nullptr;
  uint8_t* list = record && record->keyboard_settings ? record->keyboard_settings->function_keys : nullptr;
  if (!list) return key;
  const uint8_t character = static_cast<uint8_t>(key >> 8);
  const uint8_t scan = static_cast<uint8_t>(key & 0xFF);
  const bool one_byte = character != 0 && character != 0xE0;
  const uint8_t wanted[2] = {one_byte ? character : uint8_t{0}, scan};
  const uint8_t wanted_length = one_byte ? 1 : 2;
  const uint8_t* entry = list + 1;
  for (uint8_t number = 1; *entry != 0; ++number) {
    if (*entry == wanted_length && std::memcmp(entry + 1, wanted, wanted_length) == 0) {
      list[0] = number;
      return 0x0D00;
    }
    entry += 1 + *entry;
  }
  list[0] = one_byte ? 0 : 255;
  return key;
}

// A run's node with an empty look-ahead asks its provider for a key and keeps it whole (count 2).
void node_fill(ThreadContext* ctx, KeyProviderNode* node) {
  if (node->lookahead->count != 0) return;
  uint8_t block[2] = {0, kRequestRead};
  request(ctx, node, block);
  uint16_t key = key_of(block);
  if (key == 0xFFFF) key = 0;  // "no key" to a read is the key 0, 0
  node->lookahead->key = match_function_keys(current_program(), key);
  node->lookahead->count = 2;
}

// The three procedures of the base node: the unwrapped console.
int32_t base_read(ThreadContext* ctx, KeyProviderNode*) {
  return sh_current(ctx)->saved_ops->read_key(ctx);
}
int32_t base_waiting(ThreadContext* ctx, KeyProviderNode*) {
  return sh_current(ctx)->saved_ops->key_waiting(ctx);
}
void base_state(ThreadContext* ctx, KeyProviderNode*, uint16_t* state) {
  sh_current(ctx)->saved_console->kbd_state(ctx, state);
}

// The three procedures of a run's node: requests to its provider.
int32_t node_read(ThreadContext* ctx, KeyProviderNode* node) {
  node_fill(ctx, node);
  KeyLookahead* la = node->lookahead;
  const uint8_t character = static_cast<uint8_t>(la->key >> 8);
  const uint8_t scan = static_cast<uint8_t>(la->key & 0xFF);
  if (la->count == 2 && extended(character, scan)) {
    la->count = 1;
    return 0;
  }
  const bool pending_scan = la->count == 1;
  la->count = 0;
  return pending_scan ? scan : character;
}
int32_t node_waiting(ThreadContext* ctx, KeyProviderNode* node) {
  uint8_t block[2] = {0, kRequestWaiting};
  request(ctx, node, block);
  const uint16_t key = key_of(block);
  if (key == 0x0001 || key == 0xFFFF) return 0;
  node->lookahead->key = key;
  return 1;
}
void node_state(ThreadContext* ctx, KeyProviderNode* node, uint16_t* state) {
  uint8_t block[2] = {0, kRequestState};
  request(ctx, node, block);
  std::memcpy(state, block, sizeof *state);
}

// The wrapped slots: the provider selected for the calling program answers.
KeyProviderNode* selected(ThreadContext* ctx) {
  KeyProviderNode* node = sh_provider_select(sh_current(ctx), current_program());
  RT_CHECK(node != nullptr);
  return node;
}
int32_t wrapped_read_key(ThreadContext* ctx) { return sh_provider_read(ctx, selected(ctx)); }
int32_t wrapped_read_key_timed(ThreadContext* ctx, int32_t) { return sh_provider_read(ctx, selected(ctx)); }
int32_t wrapped_key_waiting(ThreadContext* ctx) {
  KeyProviderNode* node = selected(ctx);
  return node->key_waiting(ctx, node);
}
void wrapped_kbd_state(ThreadContext* ctx, uint16_t* state) {
  KeyProviderNode* node = selected(ctx);
  node->kbd_state(ctx, node, state);
}

KeyProviderNode* node_alloc() {
  auto* node = static_cast<KeyProviderNode*>(mm_alloc(sizeof(KeyProviderNode), nullptr, nullptr, 1, kTagNode));
  if (!node) zKt_execerr(kNoMemory);
  return node;
}

// The first run on a record: the base node and the wrapped tables. Record lock held, record open.
void providers_start(TerminalRecord* record) {
  KeyProviderNode* base = node_alloc();
  auto* tables = static_cast<WrappedTables*>(mm_alloc(sizeof(WrappedTables), nullptr, nullptr, 0, kTagTables));
  if (!tables) {
    mm_free(base, nullptr, 0);
    zKt_execerr(kNoMemory);
  }
  base->read_key = base_read;
  base->key_waiting = base_waiting;
  base->kbd_state = base_state;
  tables->terminal = *record->ops;
  tables->terminal.read_key = wrapped_read_key;
  tables->terminal.read_key_timed = wrapped_read_key_timed;
  tables->terminal.key_waiting = wrapped_key_waiting;
  tables->console = *record->console;
  tables->console.kbd_state = wrapped_kbd_state;
  record->saved_ops = record->ops;
  record->saved_console = record->console;
  record->ops = &tables->terminal;
  record->console = &tables->console;
  base->wrapped = tables;
  record->provider_base = record->provider_top = base;
}

// The end of the outermost run: the plain tables back (unless a close and a start replaced them
// meanwhile) and the base node and the copies freed. Record lock held.
void providers_end(TerminalRecord* record) {
  KeyProviderNode* base = base_of(record);
  auto* tables = static_cast<WrappedTables*>(base->wrapped);
  if (record->ops == &tables->terminal) record->ops = record->saved_ops;
  if (record->console == &tables->console) record->console = record->saved_console;
  record->saved_ops = nullptr;
  record->saved_console = nullptr;
  record->provider_base = record->provider_top = nullptr;
  mm_free(tables, nullptr, 0);
  mm_free(base, nullptr, 0);
}

// Takes a run's node off the stack (it need not be on top when runs of several threads share the
// record), frees it with its look-ahead and gives its handle back; with only the base left the
// run flag is cleared and the record unwrapped. Record lock held.
void node_pop(TerminalRecord* record, KeyProviderNode* node) {
  for (KeyProviderNode** link = reinterpret_cast<KeyProviderNode**>(&record->provider_top); *link;
       link = &(*link)->next) {
    if (*link == node) {
      *link = node->next;
      break;
    }
  }
  void* removed = nullptr;
  if (node->handle) xe_handle_remove(kHandleTableSpare, &removed, node->handle);
  sh_keyahead_free(node->lookahead);
  mm_free(node, nullptr, 0);
  if (top_of(record) == base_of(record)) {
    record->provider_flags &= ~kProviderRunning;
    providers_end(record);
  }
}

// The node a run's handle names: a number of the table that names a node on the record's stack
// (a removed handle's number may have been handed out again for something else).
KeyProviderNode* node_of_handle(TerminalRecord* record, const uint8_t* handle) {
  uint32_t number;
  std::memcpy(&number, handle, sizeof number);
  void* pointer = nullptr;
  if (!xe_handle_get(kHandleTableSpare, &pointer, number)) return nullptr;
  for (KeyProviderNode* n = top_of(record); n; n = n->next) {
    if (n == pointer && n->owner) return n;
  }
  return nullptr;
}

// Clears a program's keyboard settings for a scope and puts them back after it.
class SettingsCleared {
 public:
  explicit SettingsCleared(const ProgramHeader* header) {
    ProgramRecord* record = header ? hdr_record(header) : nullptr;
    settings_ = record ? record->keyboard_settings : nullptr;
    if (!settings_) return;
    saved_ = *settings_;
    *settings_ = KeyboardSettings{};
  }
  ~SettingsCleared() {
    if (settings_) *settings_ = saved_;
  }
  SettingsCleared(const SettingsCleared&) = delete;
  SettingsCleared& operator=(const SettingsCleared&) = delete;

 private:
  KeyboardSettings* settings_ = nullptr;
  KeyboardSettings saved_{};
};

// What a run saves of the call state and of the calling program's record, put back however the
// run ends.
struct RunState {
  ThreadCallState* cs;
  uint32_t session_base;
  ProgramFrame* unwind_to;
  ProgramRecord* caller;
  uint32_t provider_bit;
  int32_t last_error;
};

// The key block of x"B1" from the node's look-ahead word, emptied.
void take_word(ThreadContext* ctx, KeyProviderNode* node, uint8_t* block) {
  KeyLookahead* la = lookahead_of(ctx, node);
  put_key(block, la->key);
  la->count = 0;
}

// x"B1"'s work: false when the handle names no run the caller started.
bool provider_ask(ThreadContext* ctx, ProgramHeader* header, uint8_t* flag, uint8_t* key_block,
                  const uint8_t* handle) {
  MonitorWriteHold program_hold(header ? header->monitor : nullptr);
  MonitorWriteHold hold(sh_console_lock(ctx));
  KeyProviderNode* node = sh_screen_usable() ? node_of_handle(sh_current(ctx), handle) : nullptr;
  if (!node || node->owner != header) return false;
  SettingsCleared cleared(header);
  KeyProviderNode* below = node->next;
  switch (key_block[1]) {
    case 0:
    case 16:
      if (below->read_key(ctx, below) == -1) return true;
      take_word(ctx, below, key_block);
      break;
    case 1:
    case 17:
      if (lookahead_of(ctx, below)->count == 0 && below->key_waiting(ctx, below) == 0) {
        put_key(key_block, 0xFFFF);
        return true;
      }
      put_key(key_block, lookahead_of(ctx, below)->key);
      break;
    case 2:
    case 18: {
      uint16_t state = 0;
      below->kbd_state(ctx, below, &state);
      std::memcpy(key_block, &state, sizeof state);
      break;
    }
    default:
      return true;
  }
  *flag = 1;
  return true;
}

}  // namespace

KeyProviderNode* sh_provider_select(TerminalRecord* record, const ProgramHeader* current) {
  KeyProviderNode* top = top_of(record);
  if (!(record->provider_flags & kProviderRunning)) return base_of(record);
  for (KeyProviderNode* n = top; n && n->owner; n = n->next) {
    if (current && n->owner == current) return n->next;
  }
  return top;
}

int32_t sh_provider_read(ThreadContext* ctx, KeyProviderNode* node) { return node->read_key(ctx, node); }

KeyboardSettings* sh_kbd_settings(ProgramRecord* record) {
  if (!record->keyboard_settings) {
    void* block = mm_alloc(sizeof(KeyboardSettings), &record->owned, nullptr, 1, kTagSettings);
    if (!block) zKt_execerr(kNoMemory);
    record->keyboard_settings = static_cast<KeyboardSettings*>(block);
  }
  return record->keyboard_settings;
}

int32_t sh_session_run(ThreadContext* ctx, const uint8_t* name, uint8_t* handle) {
  const CallerContext caller = xe_caller_context();
  if (!ctx) ctx = caller.ctx;
  ProgramHeader* owner = caller.header();
  // Opened first: wrapping the character-stream table of a closed record would be undone by the
  // provided program's first screen use, which installs the plain raw table.
  sh_terminal_start();
  ThreadCallState* cs = xe_call_state(ctx);

  // The provider is the calling program itself, called by its name.
  LoadStatus status{};
  EntryRecord* provider = owner ? xe_call_resolve(ctx, owner->names, &status) : nullptr;
  if (!provider) return status.rts_error ? status.rts_error : kNotFound;
  char target[kLoadNameSize];
  target[0] = '\0';
  gp_cobol_to_cname(reinterpret_cast<const char*>(name + 1), name[0], target, sizeof target, 0);

  TerminalRecord* record = sh_current(ctx);
  KeyProviderNode* node;
  {
    MonitorWriteHold hold(sh_console_lock(ctx));
    node = node_alloc();
    node->handle = xe_handle_add(kHandleTableSpare, node);
    if (node->handle == 0) {
      mm_free(node, nullptr, 0);
      zKt_execerr(kNoMemory);
    }
    std::memcpy(handle, &node->handle, sizeof node->handle);
    if (ProgramRecord* r = hdr_record(owner); r && r->keyboard_settings) *r->keyboard_settings = KeyboardSettings{};
    sh_keyahead_reset(ctx);
    KeyLookahead* lookahead = nullptr;
    try {
      if (!record->provider_base) providers_start(record);
      lookahead = sh_keyahead_alloc();
    } catch (...) {
      void* removed;
      xe_handle_remove(kHandleTableSpare, &removed, node->handle);
      mm_free(node, nullptr, 0);
      throw;
    }
    node->owner = owner;
    node->owner_frame = cs->chain_head;
    node->lookahead = lookahead;
    node->provider = provider;
    node->read_key = node_read;
    node->key_waiting = node_waiting;
    node->kbd_state = node_state;
    node->next = top_of(record);
    record->provider_top = node;
    record->provider_flags |= kProviderRunning;
    node->active = 1;
  }

  RunState saved{cs, cs->session_base, cs->unwind_to, hdr_record(owner), 0, cs->last_error};
  // Other threads change other bits of the word under their own locks: only atomic updates here.
  if (saved.caller) {
    saved.provider_bit = __atomic_fetch_or(&saved.caller->flags, kRecKeyProvider, __ATOMIC_RELAXED) & kRecKeyProvider;
  }
  struct Restore {
    ThreadContext* ctx;
    TerminalRecord* record;
    KeyProviderNode* node;
    RunState& saved;
    ~Restore() {
      MonitorWriteHold hold(sh_console_lock(ctx));
      saved.cs->session_base = saved.session_base;
      saved.cs->unwind_to = saved.unwind_to;
      saved.cs->last_error = saved.last_error;
      if (saved.caller && !saved.provider_bit) {
        __atomic_fetch_and(&saved.caller->flags, ~kRecKeyProvider, __ATOMIC_RELAXED);
      }
      node_pop(record, node);
    }
  } restore{ctx, record, node, saved};
  cs->session_base = 1;
  cs->unwind_to = node->owner_frame;
  cs->last_error = 0;  // a run that ends without an error answers 0, not an earlier run's error

  // A run-time error or a tidy inside the run leaves to the session base: the programs above the
  // owner's frame are unwound and the run's result is the error's number.
  int32_t rc = 0;
  ThreadRecord* const self = ow_thread_record_get();
  const bool error_lock_held = rt_error_lock_owner == self;
  auto unwound = [&] {
    // The diversion unwound the frames above the owner's before it threw, while their stack still
    // existed; any left chained now lie in dead stack and are dropped unwalked.
    if (cs->chain_head != node->owner_frame) cs->chain_head = node->owner_frame;
    // A run-time error's report took the error lock and leaves it held: give back the holds the
    // run took, or every other thread's next error would wait for this one forever.
    if (!error_lock_held) {
      while (rt_error_lock_owner == self) rt_error_unlock();
    }
  };
  try {
    LoadStatus search{};
    EntryRecord* entry = xe_call_resolve(ctx, target, &search);
    if (!entry) {
      rc = search.rts_error ? search.rts_error : kNotFound;
    } else {
      PendingCount none{};
      cs->pending_count = &none;
      xe_call_invoke(ctx, entry, 0, nullptr);
    }
  } catch (const RtUnwind& unwind) {
    if (unwind.base != RtBase::Session) throw;
    unwound();
    rc = cs->last_error;
  }
  // Still inside the session: an exit procedure's error or STOP RUN ends here too, not past the run.
  try {
    MonitorWriteHold hold(sh_console_lock(ctx));
    rt_exit_procs_call(ctx, 0, 127);
  } catch (const RtUnwind& unwind) {
    if (unwind.base != RtBase::Session) throw;
    unwound();
  }
  return rc;
}

int32_t _zKiD7B1(uint8_t* flag, uint8_t* key_block, const uint8_t* handle) {
  const CallerContext caller = xe_caller_context();
  ThreadContext* ctx = caller.ctx;
  ProgramHeader* header = caller.header();
  if (*flag != 0) rt_error_in_routine(kBadFunction, kRoutineB1);
  // Raised with no lock held: the error's unwind leaves through the holds.
  if (!provider_ask(ctx, header, flag, key_block, handle)) rt_error_in_routine(kNotOwner, kRoutineB1);
  return 0;
}

int32_t PC_READ_KBD_SCAN(uint8_t* key_block) {
  const CallerContext caller = xe_caller_context();
  ThreadContext* ctx = caller.ctx;
  sh_terminal_start();
  MonitorWriteHold hold(sh_console_lock(ctx));
  sh_keyahead_reset(ctx);
  TerminalRecord* record = sh_current(ctx);
  KeyProviderNode* node = sh_provider_select(record, caller.header());
  if (!node || node == base_of(record)) {
    KeyLookahead* la = record->lookahead;
    if (la->count == 0) oprawtty_fill_key(ctx, -1);
    if (la->count == 0) return 1;
    put_key(key_block, la->key);
    la->count = 0;
    return 0;
  }
  // Filled whole, not read a byte: the caller wants the character and the scan code together.
  node_fill(ctx, node);
  if (node->lookahead->count != 2) return 1;
  take_word(ctx, node, key_block);
  return 0;
}

void zK_enable_ime(uintptr_t wparam, intptr_t lparam) { ow_enable_ime(wparam, lparam); }
