// Priority procedure lists: registrations of procedures that the run time calls later in order of
// priority (error procedures, signal handlers, exit procedures, environment hooks), and posted
// one-shot procedures on the locked priority lists of gpplist.h.
//
// Owns every PriorityNode it allocates (run-time heap, tag 165) and every PostedProcNode that
// rt_plist_post_copy allocates (tag 414). A list's owner module owns the PriorityList itself.
//
// Invariants of a PriorityList: the nodes are doubly linked, null-terminated at both ends, with the
// list's first-node word as the head; priorities never decrease along the list, and among equal
// priorities the node added last stands first. Each node is on at most one list. A node's owner is
// the identifier of the subsystem the adding thread ran in, 0 for none.
//
// Locks: each PriorityList's monitor, made on first use, guards its links and the nodes' fields.
// Readers take it for reading, changers for writing; the forms without flag 1 expect the caller to
// hold it already. Monitors are recursive for the writer, so a procedure called by a walk in
// remove mode (0x100) may add and remove nodes of the same list; a procedure called by a reading
// walk must not change that list. The heap lock is taken inside the list's lock, never around it.
// Posted-procedure lists are guarded by their GpPriorityList monitor, held for writing around
// every change and across rt_plist_call_all's calls.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "rts/core/gpplist.h"

struct Monitor;
struct ThreadContext;

// A registered procedure in its stored form. Lists whose procedures take another form store them
// cast to this type and walk with a caller routine that casts them back.
using RtPlistProc = int (*)(void* argument, uint32_t user_data);
// Calls a registered procedure in the form it was registered for.
using RtPlistCaller = int (*)(RtPlistProc procedure, void* argument, uint32_t user_data);

struct PriorityNode {
  PriorityNode* next;
  PriorityNode* prev;
  RtPlistProc procedure;
  uint8_t priority;    // 0-255, lower first
  uint32_t user_data;  // passed back on every call
  uint32_t owner;      // subsystem identifier, 0 for none
  uint32_t flags;      // the add flags of the registration
};
static_assert(offsetof(PriorityNode, prev) == 8 && offsetof(PriorityNode, procedure) == 16 &&
              offsetof(PriorityNode, priority) == 24 && offsetof(PriorityNode, user_data) == 28 &&
              offsetof(PriorityNode, owner) == 32 && offsetof(PriorityNode, flags) == 36 &&
              sizeof(PriorityNode) == 40);

// One static instance per list, zero-initialised.
struct PriorityList {
  PriorityNode* first;
  Monitor* monitor;  // null until the first operation
};
static_assert(sizeof(PriorityList) == 16 && offsetof(PriorityList, monitor) == 8);

enum : uint32_t {
  // rt_plist_add
  kPlistMatchData = 0x04,   // also for find and remove
  kPlistAlwaysNew = 0x10,
  kPlistMove = 0x20,
  kPlistOwnShared = 0x40,   // own the node even when its procedure lies in shared code
  // rt_plist_remove, rt_plist_unlink, rt_plist_find
  kPlistLock = 0x01,
  kPlistFree = 0x02,
  // rt_plist_walk
  kWalkRemove = 0x100,
  kWalkStopOnZero = 0x200,
  kWalkMatchData = 0x400,   // user data equal to the argument's first 32-bit word
  kWalkRestart = 0x800,     // with kWalkRemove: go on from the list's first node
  kWalkOwned = 0x1000,      // owner equal to the current subsystem
  kWalkOwnedOrFree = 0x3000,
};

// Thread call state mode bit: a procedure list holds a subsystem-owned node.
inline constexpr uint32_t kModeListOwned = 0x08;

// Adds a registration and returns its node; initialises the run time first when needed. Unless
// kPlistAlwaysNew is given, an existing registration of the procedure (and, with kPlistMatchData,
// of the user data) with the same owner is returned unchanged, or with kPlistMove and another
// priority relinked with all fields replaced. Null for a null procedure or when no memory; the list
// is then unchanged. Takes the list's monitor for writing; allocates.
PriorityNode* rt_plist_add(PriorityList* list, uint8_t priority, RtPlistProc procedure,
                           uint32_t user_data, uint32_t flags);

// The first node of the procedure (and user data with kPlistMatchData), or null. kPlistLock takes
// the monitor for reading; otherwise the caller holds it.
PriorityNode* rt_plist_find(PriorityList* list, RtPlistProc procedure, uint32_t user_data,
                            uint32_t flags);

// Unlinks the first matching node and returns it (freed with kPlistFree, so then only its address
// is of use), or null when there is none. kPlistLock takes the monitor for writing.
PriorityNode* rt_plist_remove(PriorityList* list, RtPlistProc procedure, uint32_t user_data,
                              uint32_t flags);

// Unlinks a node of the list, freeing it with kPlistFree. kPlistLock takes the monitor for writing.
void rt_plist_unlink(PriorityList* list, PriorityNode* node, uint32_t flags);

// Calls the selected procedures of priorities low to high in list order, each as
// caller(procedure, argument, user data) when caller is given, else procedure(argument, user data).
// Returns the last result, -1 when nothing was called. The walk flags are the kWalk values. Holds
// the monitor for writing in remove mode, else for reading, while the procedures run.
int rt_plist_walk(PriorityList* list, uint32_t flags, RtPlistCaller caller, void* argument, int low,
                  int high);
int rt_plist_walk_all(PriorityList* list, uint32_t flags, RtPlistCaller caller, void* argument);

// Removes and frees the nodes whose procedures are entries of the programs a cancel record names:
// its first word points to NUL-terminated names ending with an empty name. Takes the monitor for
// writing.
void rt_plist_cancel_program(ThreadContext* ctx, PriorityList* list, const void* cancel_record);

// Unlinks and frees every node owned by the subsystem. Takes the monitor for writing.
void rt_plist_remove_owner(PriorityList* list, uint32_t owner);

// Clears the owner of every owned node not added with kPlistOwnShared whose procedure now lies in
// shared code. Takes the monitor for writing.
void rt_plist_release_owner(ThreadContext* ctx, PriorityList* list);

// 1 when the procedure lies in shared code (code that does not belong to a subsystem), else 0:
// the entry of a program that never inherits a subsystem id, or a procedure of a module the
// loader loaded as a plain library (through rt_plist_module_check).
int rt_plist_proc_is_shared(ThreadContext* ctx, RtPlistProc procedure);

// The loader's module check: 1 when the address lies in a module the loader registered as a plain
// library, else 0. Installed by the loader's init hook, cleared by its tidy; null meanwhile.
using RtPlistModuleCheck = int (*)(const void* address);
extern std::atomic<RtPlistModuleCheck> rt_plist_module_check;

// Walks as rt_plist_walk does, with the owner filter (kWalkOwned, kWalkOwnedOrFree) comparing
// against the given subsystem instead of the calling thread's current one.
int rt_plist_walk_owner(PriorityList* list, uint32_t owner, uint32_t flags, RtPlistCaller caller,
                        void* argument, int low, int high);

// The owner re-check after the loader loaded a plain library while a procedure list held a
// subsystem-owned node: rt_plist_release_owner on the error, exit and signal procedure lists.
void rt_plist_owner_recheck(ThreadContext* ctx);
// Init hook: installs rt_plist_owner_recheck in the loader's cell rt_plist_recheck_hook.
void rt_plist_init();

// --- Posted one-shot procedures ---

using RtPostedProc = void (*)(ThreadContext* ctx, void* subject, int32_t value, void* data);

enum : uint32_t {
  kPostedPosted = 0x1,
  kPostedOwnCopy = 0x2,  // the node holds its data and is freed after its call
  kPostedCalled = 0x4,
};

// The subject is address-wide: it holds, for example, the program record the procedure belongs to.
struct PostedProcNode {
  GpPlistNode link;  // next and priority, as gp_plist_insert uses them
  RtPostedProc procedure;
  void* subject;
  void* data;
  uint32_t flags;
};
static_assert(offsetof(PostedProcNode, link) == 0 && offsetof(PostedProcNode, procedure) == 16 &&
              offsetof(PostedProcNode, subject) == 24 && offsetof(PostedProcNode, data) == 32 &&
              offsetof(PostedProcNode, flags) == 40 && sizeof(PostedProcNode) == 48);

// Fills a caller's node (flags kPostedPosted) and inserts it after the nodes of lower or equal
// priority.
void rt_plist_post(void* subject, GpPriorityList* list, PostedProcNode* node, int32_t priority,
                   RtPostedProc procedure, void* data);

// Posts a heap node holding a copy of length bytes of data (none when length is 0: the node then
// points at the caller's data), freed after its call. Null when no memory.
PostedProcNode* rt_plist_post_copy(void* subject, GpPriorityList* list, int32_t priority,
                                   RtPostedProc procedure, const void* data, size_t length);

// Relinks a posted node with a new priority, under the list's lock.
void rt_plist_requeue(ThreadContext* ctx, GpPriorityList* list, PostedProcNode* node,
                      int32_t priority);

// Unlinks a posted node under the list's lock; then, when call is non-zero, calls it with the
// node's subject and data, the list's lock released; frees a node with kPostedOwnCopy.
void rt_plist_take(ThreadContext* ctx, GpPriorityList* list, PostedProcNode* node, int32_t value,
                   int call);

// Calls and removes every posted node in order, with the caller's subject, holding the list's lock
// throughout, and with the thread's run-time-called flag set meanwhile. ctx null means the calling
// thread's context. Nodes that the procedures post meanwhile are called too.
void rt_plist_call_all(ThreadContext* ctx, void* subject, GpPriorityList* list, int32_t value);
