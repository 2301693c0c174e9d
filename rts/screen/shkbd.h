// Keyboard providers: a program runs another program and answers its key reads; providers stack,
// each reading from the provider below it, the console at the base.
//
// Owns the provider stack of a terminal record (TerminalRecord::provider_base, provider_top, the
// nodes linked towards the base), the record's wrapped operation tables (copies of its terminal
// table with slots 5, 6 and 8 and of its console table with operation 21 sent to the provider
// selected for the calling program; the unwrapped tables kept in saved_ops and saved_console) and
// provider flag bit 0.
//
// Invariants: the stack and the wrapped tables exist exactly while a provider run is in progress
// on the record: the first run makes the base node and wraps, each run pushes its node and pops it
// when it ends, and the end of the outermost run unwraps and frees the base node, so the record's
// tables are the plain ones again. Flag bit 0 is set while a run's node is on the stack. The run's
// handle is a number of the spare handle table naming its node, removed when the node is popped.
//
// Locks: the stack and the tables change under the lock record's lock (written); a run releases it
// while the provided program runs. x"B1" holds the calling program's header monitor and takes the
// record lock inside it (through the wrapped slots). Provider programs are called with the record
// lock held, on the thread that reads the key.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cobterm.h"

struct EntryRecord;
struct KeyboardSettings;
struct ProgramFrame;
struct ProgramHeader;
struct ProgramRecord;
struct ThreadContext;

struct KeyProviderNode;
using KbdStateProc = void (*)(ThreadContext* ctx, KeyProviderNode* node, uint16_t* state);
using KeyWaitingProc = int32_t (*)(ThreadContext* ctx, KeyProviderNode* node);
using ReadKeyProc = int32_t (*)(ThreadContext* ctx, KeyProviderNode* node);

// One provider on a record's stack; zero-filled when made. The base node (no owner, no entry)
// reads the console through the unwrapped tables and uses the record's look-ahead in use; a run's
// node asks its owner program and has a look-ahead of its own.
struct KeyProviderNode {
  KeyProviderNode* next;       // 0x00 towards the base
  KeyLookahead* lookahead;     // 0x08 null in the base node
  EntryRecord* provider;       // 0x10 the owner program's entry, called with requests
  ProgramHeader* owner;        // 0x18 the program acting as provider; null in the base node
  ProgramFrame* owner_frame;   // 0x20 the chain head when the run started
  KbdStateProc kbd_state;      // 0x28
  KeyWaitingProc key_waiting;  // 0x30
  ReadKeyProc read_key;        // 0x38
  uint8_t active;              // 0x40 1 once the provided program runs
  uint8_t reserved[3];
  uint32_t handle;             // 0x44 the run's handle number
  void* wrapped;               // 0x48 base node: the block holding the wrapped tables
};
static_assert(offsetof(KeyProviderNode, lookahead) == 0x08 && offsetof(KeyProviderNode, owner) == 0x18 &&
              offsetof(KeyProviderNode, read_key) == 0x38 && offsetof(KeyProviderNode, active) == 0x40 &&
              offsetof(KeyProviderNode, handle) == 0x44 && sizeof(KeyProviderNode) == 0x50);

// The provider that serves reads of the program current (null: none): the base node while no run
// is in progress; else, walking down from the top while the nodes have owners, the node below the
// current program's own node (a provider reads from the one below it), or the top node when the
// program owns none. Null when the record has no stack. Record lock held.
KeyProviderNode* sh_provider_select(TerminalRecord* record, const ProgramHeader* current);

// One key byte from node by the raw terminal's rule: the base node reads slot 5 of the unwrapped
// table; a run's node with an empty look-ahead first asks its provider for a key (request 0, with
// the current program's function keys matched) and keeps it; an extended key gives 0 and then its
// scan code, a plain key its character. -1 when the base gives no key. Record lock held; may call a
// program.
int32_t sh_provider_read(ThreadContext* ctx, KeyProviderNode* node);

// The calling program's keyboard settings, made zero-filled on its record's owner list when
// missing; run-time error 105 when no memory. Header monitor held (or the program not shared).
KeyboardSettings* sh_kbd_settings(ProgramRecord* record);
