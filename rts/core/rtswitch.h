// Run-time switches: short strings such as "+D-0+N" that turn the COBOL switches 0-63, the letter
// switches A-Z (levels 0-7), the lower-case switches a-z and three limits on or off. Strings come
// from COBSW, a parenthesised first program argument and configuration items; those that arrive
// before the run time knows how much of a string may be applied are queued and applied together.
//
// Owns the phase word, the queue of pending strings (heap nodes, tag 358) and the head of the
// listener list (records owned by their callers). Every switch value itself lives in the run-time
// configuration block (rttune.h): COBOL switches at 300, letter switches at 270, lower-case
// switches at 402, and the d, l, s limits at 60, 116, 260.
//
// Invariants: the queue is non-empty only while the phase is 16; a queued text is an owned copy,
// parsed once and freed when the queue is applied; listeners are on the list at most once, newest
// first.
//
// Locks: the switch lock (a listed RtMutex, recursive for its owner) guards the phase, the queue,
// the listener list and every write of switch storage. Listeners run with it held. The heap lock
// is taken inside it (queue nodes, the memory limit). Until the init hook makes it the process has
// one thread, and the entries run unlocked.
#pragma once

#include <cstdint>

#include "rts/core/rtexport.h"
#include "rts/core/rtresrce.h"

struct ThreadContext;

// Phase words and requests.
enum : int {
  kSwitchPhaseOff = 0,        // every switch string is ignored
  kSwitchNumeric = 1,         // the COBOL switches 0-63 may be set
  kSwitchLetters = 2,         // letter and lower-case switches and the limits may be set
  kSwitchPhaseQueueing = 16,  // strings are queued; the state at load
  kSwitchIfQueueing = 32,     // in a request: apply only while still queueing
};
// Process init stage 2 applies the queue with both kinds, unless a main entry already did.
inline constexpr int kSwitchPhaseInit = kSwitchIfQueueing | kSwitchLetters | kSwitchNumeric;

// Size of the state handed over and restored by the resource procedures.
inline constexpr uint32_t kSwitchSavedSize = 128;

// A listener record, supplied and owned by the caller; stays linked until deregistered.
using RtSwitchListenerProc = void (*)();
struct RtSwitchListener {
  RtSwitchListenerProc procedure;
  RtSwitchListener* next;
};

// The module's hand-over provider: id 2 and the three procedures below.
using RtSwitchResource = RtResourceProvider;
extern RtSwitchResource rt_switch_resource;

// Queues or applies a switch string. Ignored when text is null or the phase is 0. While the phase
// is 16 a copy is appended to the queue (no memory: the text is dropped); otherwise the text is
// parsed at once with the current phase and the listeners are called. Takes the switch lock;
// may allocate.
extern "C" ZK_API void rt_switch_queue(const char* text);

// Applies the queue for a phase request. A request with kSwitchIfQueueing does nothing once the
// phase is no longer 16. Otherwise the phase becomes the request, each queued text is parsed in
// arrival order and freed, and the listeners are called, even when the queue was empty. Takes the
// switch lock.
extern "C" ZK_API void rt_switch_apply(int request);

// Pushes a listener at the head of the list; unless the phase is 16, calls it once at once.
// Takes the switch lock.
extern "C" ZK_API void zKt_rt_switch_register(RtSwitchListener* listener);
// Unlinks a listener; no effect when it is not on the list. Takes the switch lock.
extern "C" ZK_API void zKt_rt_switch_deregister(RtSwitchListener* listener);

// The address 48 bytes before the byte of letter switch A: the byte of letter L (as its character
// code) is at the result + L - 17. Only for that arithmetic; the address itself is never read.
extern "C" ZK_API uint8_t* zK_rt_switches_addr();

// Parses one switch string with a phase into the configuration block, then tells the heap the
// dynamic_memory_limit. Never fails: unknown characters are skipped, and a decimal number
// saturates at 0xFFFFFFFF. The caller holds the switch lock once it exists.
void rt_switch_parse(const char* text, int phase);

// The size procedure of the resource node: 128 while bit 1 of flags is clear, else 0.
uint32_t rt_switch_saved_size(uint32_t flags);
// Writes the 128 saved bytes: the d, s and l limits (4 bytes each, native order), the 64 COBOL
// switch bytes, the 26 letter-switch bytes, the 26 lower-case switch bytes. Returns 1, or 0 with
// nothing written when length is below 128.
int rt_switch_save(ThreadContext* ctx, void* destination, uint32_t length);
// Reads the same bytes back into their places, then applies the queue with phase 0. Returns 1, or
// 0 with nothing changed when length is below 128.
int rt_switch_restore(ThreadContext* ctx, const void* data, uint32_t length);

// Event procedure of list 0: registers the run-unit procedures on lists 2 (priority 110) and
// 3 (priority 410), which apply the switches with phase 1 unless the subsystem record's flag 1 is
// set.
int rt_switch_event_hook(ThreadContext* ctx, void* argument);

// Init hooks: make the switch lock and queue COBSW; register rt_switch_event_hook on list 0.
void rt_switch_module_init();
void rt_switch_event_init();
// Init hook (123): registers the hand-over provider.
void rt_switch_resource_init();
// Tidy hook: deletes the switch lock.
void rt_switch_module_tidy(ThreadContext* ctx);

// Test seam: back to the state at load (phase 16, queue freed, no listeners); the lock is kept.
void rt_switch_state_reset();
