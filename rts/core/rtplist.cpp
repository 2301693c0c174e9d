// Priority procedure lists and posted one-shot procedures. See rtplist.h.
#include "rts/core/rtplist.h"

#include <cstring>

#include "rts/core/mmkey.h"
#include "rts/core/rtdeinit.h"
#include "rts/core/rterror.h"
#include "rts/core/rtinit.h"
#include "rts/core/rtsig.h"
#include "rts/core/rtsymon.h"
#include "rts/core/rtthred.h"
#include "rts/core/thrareas.h"
#include "rts/loader/lddynlnk.h"
#include "rts/loader/ldtable.h"
#include "rts/loader/svarea.h"
#include "rts/loader/xestate.h"

// Keeps procedures in priority order on two kinds of list and calls them when asked. On a
// PriorityList, an add settles which subsystem owns the node and then links it in order; the walks
// all end in the one loop of rt_plist_walk_owner, and removals end in rt_plist_unlink. An outer
// function takes the list's monitor once and calls the inner ones without kPlistLock. Posted nodes
// lie on a GpPriorityList instead and are called at most once: they leave it through rt_plist_take
// or rt_plist_call_all, which unlink a node before its procedure runs.
RT_MODULE_VERSION("rtplist");

namespace {

constexpr uint16_t kTagPriorityNode = 165;
constexpr uint16_t kTagPostedNode = 414;
constexpr uint32_t kModeInSubsystem = 0x03;

// Asked for at every hold, so a zero-initialised static list needs no set-up call before its first
// use.
Monitor* monitor_of(PriorityList* list) {
  rt_monitor_create(&list->monitor, kMonNoError);
  return list->monitor;
}

// Holds a list's monitor for the life of a scope (none when take is false), so that the run
// time's unwind out of a called procedure does not leave the list locked.
// The list's monitor for the scope; take false leaves it to the caller.
class ListHold : public MonitorHold {
 public:
  ListHold(PriorityList* list, bool write, bool take = true)
      : MonitorHold(take ? monitor_of(list) : nullptr, write) {}
};

// The same scope guard for a list of posted procedures. Copying is deleted because a second
// destructor would unlock the list twice.
class GpHold {
 public:
  explicit GpHold(GpPriorityList* list) : list_(list) { gp_plist_lock(list_); }
  ~GpHold() { gp_plist_unlock(list_); }
  GpHold(const GpHold&) = delete;
  GpHold& operator=(const GpHold&) = delete;

 private:
  GpPriorityList* list_;
};

// The identifier of the subsystem the thread runs in: its run-unit block's current one in a
// server run, else 0.
uint32_t current_subsystem(ThreadContext* ctx) {
  // Without a usable call state there are no mode bits to read, so the answer is 0, the same as
  // for a thread outside any subsystem.
  if (!ctx || !xe_call_state_usable()) return 0;
  if (!(xe_call_state(ctx)->mode_bits & (kModeSubsystem | kModeServerRun))) return 0;
  const auto* sv = static_cast<const SvThreadArea*>(rt_context_slot(ctx, kSlotSv));
  return sv && sv->run_unit_block ? sv->run_unit_block->subsystem_id : 0;
}

// The addresses of the entries a program name denotes: the entry, and for a callback-style
// entry also the entry of its base name with kind 8.
int program_entries(ThreadContext* ctx, const char* name, RtPlistProc out[2]) {
  // The result counts the filled entries of out, 0 to 2. An unknown name gives 0, and the caller
  // then has nothing to remove.
  int n = 0;
  EntryRecord* e = ld_table_find(ctx, name, nullptr, 0);
  if (!e) return 0;
  out[n++] = reinterpret_cast<RtPlistProc>(e->address);
  if (e->flags & kEntryCallback) {
    if (EntryRecord* base = ld_table_find(ctx, name, "", kEntryThunk)) {
      out[n++] = reinterpret_cast<RtPlistProc>(base->address);
    }
  }
  return n;
}

// A null at means append: the loop runs to the last node. On an empty list prev stays null and the
// node becomes the first.
void link_before(PriorityList* list, PriorityNode* node, PriorityNode* at) {
  PriorityNode* prev = at ? at->prev : nullptr;
  if (!at) {
    for (prev = list->first; prev && prev->next; prev = prev->next) {}
  }
  node->next = at;
  node->prev = prev;
  if (at) at->prev = node;
  if (prev) prev->next = node;
  else list->first = node;
}

// Links a filled node before the first node of greater or equal priority: ahead of its equals.
void insert(PriorityList* list, PriorityNode* node) {
  // With priorities 10, 20, 20 in the list, a new 20 stops at the first 20 and is linked between
  // it and the 10. The strict comparison is what puts the newest of equals in front.
  PriorityNode* at = list->first;
  while (at && at->priority < node->priority) at = at->next;
  link_before(list, node, at);
}

void unlink_node(PriorityList* list, PriorityNode* node) {
  if (node->prev) node->prev->next = node->next;
  else {
    // A node without a predecessor must be the head. The check catches a node that is on no list
    // or is the head of another one.
    RT_CHECK(list->first == node);
    list->first = node->next;
  }
  if (node->next) node->next->prev = node->prev;
  node->next = node->prev = nullptr;
}

// Compares addresses and never reads through node, so it may be asked about a node that has
// already been freed.
bool is_linked(const PriorityList* list, const PriorityNode* node) {
  for (const PriorityNode* n = list->first; n; n = n->next)
    if (n == node) return true;
  return false;
}

// Relies on priorities never decreasing along the list. Null when every node lies below low.
PriorityNode* first_from(const PriorityList* list, int low) {
  PriorityNode* n = list->first;
  while (n && n->priority < low) n = n->next;
  return n;
}

// For subsystem 7, flag 0x1000 selects owner 7 alone, and 0x3000 selects owners 7 and 0. With
// neither bit the owner does not matter.
bool owner_selected(uint32_t flags, uint32_t owner, uint32_t subsystem) {
  if (!(flags & kWalkOwnedOrFree)) return true;
  return owner == subsystem || ((flags & 0x2000) && owner == 0);
}

}  // namespace

PriorityNode* rt_plist_add(PriorityList* list, uint8_t priority, RtPlistProc procedure,
                           uint32_t user_data, uint32_t flags) {
  if (_zKinit.load() != kInitAll) rt_process_init(kInitAll);
  // Procedures are also posted while the thread contexts do not exist (early in start-up, late
  // in tidy): no subsystem can own them then.
  ThreadContext* ctx = xe_call_state_usable() ? rt_thread_context() : nullptr;
  if (!procedure) return nullptr;
  ListHold hold(list, true);

  uint32_t owner = 0;
  ThreadCallState* cs = ctx ? xe_call_state(ctx) : nullptr;
  // Procedures in shared code stay unowned unless the caller insists, since rt_plist_remove_owner
  // would otherwise drop them together with the subsystem.
  if (cs && (cs->mode_bits & kModeInSubsystem) &&
      ((flags & kPlistOwnShared) || !rt_plist_proc_is_shared(ctx, procedure))) {
    owner = current_subsystem(ctx);
    cs->mode_bits |= kModeListOwned;
  }

  PriorityNode* node = nullptr;
  if (!(flags & kPlistAlwaysNew)) {
    // The monitor is already held for writing here, so the lock flag is taken out before the
    // search.
    PriorityNode* existing = rt_plist_find(list, procedure, user_data, flags & ~kPlistLock);
    if (existing && existing->owner == owner) {
      if (!(flags & kPlistMove) || existing->priority == priority) return existing;
      // The node is unlinked and refilled in place, so its address stays good for whoever kept it,
      // and a move needs no memory and cannot fail.
      unlink_node(list, existing);
      node = existing;
    }
  }
  if (!node) {
    node = static_cast<PriorityNode*>(mm_alloc(sizeof(PriorityNode), nullptr, nullptr, 0,
                                               kTagPriorityNode));
    if (!node) return nullptr;
  }
  node->procedure = procedure;
  node->priority = priority;
  node->user_data = user_data;
  node->owner = owner;
  // Kept because rt_plist_release_owner later looks for kPlistOwnShared in it.
  node->flags = flags;
  insert(list, node);
  return node;
}

PriorityNode* rt_plist_find(PriorityList* list, RtPlistProc procedure, uint32_t user_data,
                            uint32_t flags) {
  // The monitor is released on return, so the node found stays valid afterwards only if the caller
  // holds the monitor or otherwise keeps others from removing it.
  ListHold hold(list, false, flags & kPlistLock);
  for (PriorityNode* n = list->first; n; n = n->next)
    if (n->procedure == procedure && (!(flags & kPlistMatchData) || n->user_data == user_data))
      return n;
  return nullptr;
}

PriorityNode* rt_plist_remove(PriorityList* list, RtPlistProc procedure, uint32_t user_data,
                              uint32_t flags) {
  // One hold covers both the search and the unlinking, so no other thread can free the node
  // between the two.
  ListHold hold(list, true, flags & kPlistLock);
  PriorityNode* node = rt_plist_find(list, procedure, user_data, flags & kPlistMatchData);
  if (node) rt_plist_unlink(list, node, flags & kPlistFree);
  return node;
}

void rt_plist_unlink(PriorityList* list, PriorityNode* node, uint32_t flags) {
  ListHold hold(list, true, flags & kPlistLock);
  unlink_node(list, node);
  if (flags & kPlistFree) mm_free(node, nullptr, 1);
}

int rt_plist_walk(PriorityList* list, uint32_t flags, RtPlistCaller caller, void* argument, int low,
                  int high) {
  uint32_t subsystem = 0;
  if (flags & kWalkOwnedOrFree) {
    // The peeked context may be null; the subsystem is then 0, and the owner filter selects only
    // unowned nodes.
    if (ThreadContext* ctx = rt_thread_context_peek()) subsystem = current_subsystem(ctx);
  }
  return rt_plist_walk_owner(list, subsystem, flags, caller, argument, low, high);
}

int rt_plist_walk_owner(PriorityList* list, uint32_t subsystem, uint32_t flags,
                        RtPlistCaller caller, void* argument, int low, int high) {
  const bool remove = flags & kWalkRemove;
  // A walk that removes changes links and needs the monitor for writing; a plain walk reads only.
  ListHold hold(list, remove);
  uint32_t wanted = 0;
  // With kWalkMatchData the argument must point to at least four readable bytes. They are read
  // once, so procedures that change them do not alter the selection.
  if (flags & kWalkMatchData) std::memcpy(&wanted, argument, sizeof wanted);

  int result = -1;
  PriorityNode* node = first_from(list, low);
  while (node && node->priority <= high) {
    // The successor, procedure and user data are copied first, because in remove mode the node is
    // freed before its procedure is called.
    PriorityNode* next = node->next;
    RtPlistProc procedure = node->procedure;
    uint32_t user_data = node->user_data;
    bool selected = (!(flags & kWalkMatchData) || user_data == wanted) &&
                    owner_selected(flags, node->owner, subsystem);
    if (selected) {
      // Unlinked before the call, so a procedure that walks the same list again, or unwinds out of
      // this walk, does not find itself still registered.
      if (remove) rt_plist_unlink(list, node, kPlistFree);
      result = caller ? caller(procedure, argument, user_data) : procedure(argument, user_data);
      if ((flags & kWalkStopOnZero) && result == 0) break;
      if (remove && (flags & kWalkRestart)) {
        // Starting over picks up nodes that the procedure has just added anywhere in the list,
        // also ahead of the place reached.
        next = list->first;
      } else if (remove && next && !is_linked(list, next)) {
        // The procedure removed the node that followed; every node before the bound that is
        // still linked was passed over by the selection, so starting again from the bound calls
        // nothing twice.
        next = first_from(list, low);
      }
    }
    node = next;
  }
  return result;
}

int rt_plist_walk_all(PriorityList* list, uint32_t flags, RtPlistCaller caller, void* argument) {
  return rt_plist_walk(list, flags, caller, argument, 0, 255);
}

void rt_plist_cancel_program(ThreadContext* ctx, PriorityList* list, const void* cancel_record) {
  const char* names;
  // The record's first word is itself a pointer. Names such as "A", "B" follow one another, each
  // with its NUL, and the empty name ends the loop.
  std::memcpy(&names, cancel_record, sizeof names);
  ListHold hold(list, true);
  for (const char* name = names; name && *name; name += std::strlen(name) + 1) {
    RtPlistProc entries[2];
    int count = program_entries(ctx, name, entries);
    // Repeats until nothing is found, because one procedure can be registered several times, for
    // example with different user data. The 0 passed as user data is ignored without
    // kPlistMatchData.
    for (int i = 0; i < count; ++i)
      while (rt_plist_remove(list, entries[i], 0, kPlistFree)) {}
  }
}

void rt_plist_remove_owner(PriorityList* list, uint32_t owner) {
  // The successor is read before the node is freed. An owner of 0 matches every unowned node, so
  // callers pass a real subsystem identifier.
  ListHold hold(list, true);
  for (PriorityNode* n = list->first; n;) {
    PriorityNode* next = n->next;
    if (n->owner == owner) rt_plist_unlink(list, n, kPlistFree);
    n = next;
  }
}

void rt_plist_release_owner(ThreadContext* ctx, PriorityList* list) {
  ListHold hold(list, true);
  // Nodes released here survive a later rt_plist_remove_owner for their former subsystem.
  for (PriorityNode* n = list->first; n; n = n->next)
    if (n->owner && !(n->flags & kPlistOwnShared) && rt_plist_proc_is_shared(ctx, n->procedure))
      n->owner = 0;
}

// A procedure is shared when it is the entry of a program that never inherits a subsystem id, or
// when it lies in a module the loader loaded as a plain library.
int rt_plist_proc_is_shared(ThreadContext* ctx, RtPlistProc procedure) {
  EntryRecord* e = ld_table_find_by_address(reinterpret_cast<const void*>(procedure));
  if (e && e->ops && e->ops->program_record) {
    // An address that is no known entry, or an entry without a program record, falls through to
    // the module check.
    ProgramRecord* r = e->ops->program_record(ctx, e);
    if (r && r->header &&
        (r->header->load_state & (kLoadNoInheritSubsystem | kLoadServerNoSubsystem))) {
      return 1;
    }
  }
  // Read once into a local, so that the check cannot become null between the test and the call.
  // While none is installed the answer is 0.
  RtPlistModuleCheck check = rt_plist_module_check.load(std::memory_order_acquire);
  return check ? check(reinterpret_cast<const void*>(procedure)) : 0;
}

constinit std::atomic<RtPlistModuleCheck> rt_plist_module_check{nullptr};

void rt_plist_owner_recheck(ThreadContext* ctx) {
  rt_plist_release_owner(ctx, &rt_error_proc_list);
  rt_exit_procs_release_owner(ctx);
  rt_plist_release_owner(ctx, &rt_signal_proc_list);
}

void rt_plist_init() { rt_plist_recheck_hook.store(rt_plist_owner_recheck, std::memory_order_release); }

void rt_plist_post(void* subject, GpPriorityList* list, PostedProcNode* node, int32_t priority,
                   RtPostedProc procedure, void* data) {
  // All fields are filled before the insert, since another thread may call the procedure as soon
  // as the node is linked. The node stays the caller's: it must live until its call is over and is
  // not freed here.
  node->procedure = procedure;
  node->subject = subject;
  node->data = data;
  node->flags = kPostedPosted;
  gp_plist_insert(list, &node->link, priority);
}

PostedProcNode* rt_plist_post_copy(void* subject, GpPriorityList* list, int32_t priority,
                                   RtPostedProc procedure, const void* data, size_t length) {
  // The copy lies directly behind the node in the same block, so one free releases both: 16 bytes
  // of data make a block of 48 + 16 = 64 bytes. The procedure must not keep the data pointer after
  // it returns.
  auto* node = static_cast<PostedProcNode*>(
      mm_alloc(sizeof(PostedProcNode) + length, nullptr, nullptr, 0, kTagPostedNode));
  if (!node) return nullptr;
  void* own = const_cast<void*>(data);
  if (length) own = std::memcpy(node + 1, data, length);
  node->procedure = procedure;
  node->subject = subject;
  node->data = own;
  // Marked as the node's own before it is linked: a thread calling the list's procedures at once
  // must free it.
  node->flags = kPostedPosted | kPostedOwnCopy;
  gp_plist_insert(list, &node->link, priority);
  return node;
}

void rt_plist_requeue(ThreadContext*, GpPriorityList* list, PostedProcNode* node,
                      int32_t priority) {
  // Held across both steps, so that no other thread can run through the list while the node is off
  // it and miss it.
  GpHold hold(list);
  gp_plist_remove(list, &node->link);
  gp_plist_insert(list, &node->link, priority);
}

void rt_plist_take(ThreadContext* ctx, GpPriorityList* list, PostedProcNode* node, int32_t value,
                   int call) {
  {
    // The inner scope ends the lock before the call, so the procedure may take long or wait for
    // other threads without blocking the list.
    GpHold hold(list);
    gp_plist_remove(list, &node->link);
  }
  if (call) node->procedure(ctx, node->subject, value, node->data);
  // The flags are read after the call, so the procedure must not free its own node.
  if (node->flags & kPostedOwnCopy) mm_free(node, nullptr, 1);
}

void rt_plist_call_all(ThreadContext* ctx, void* subject, GpPriorityList* list, int32_t value) {
  if (!ctx) ctx = rt_thread_context();
  ThreadCallState* cs = xe_call_state(ctx);
  // Restores the flag also when a procedure unwinds. Saving the old value lets nested calls put
  // back what they found.
  struct CalledFlag {
    ThreadCallState* cs;
    uint32_t saved;
    ~CalledFlag() { cs->rt_called = saved; }
  } flag{cs, cs->rt_called};
  cs->rt_called = 1;
  GpHold hold(list);
  // The head is read anew each time, so nodes posted meanwhile take their turn by priority; a
  // procedure that always posts again keeps the loop running. The cast works because link is the
  // node's first member.
  while (auto* node = reinterpret_cast<PostedProcNode*>(list->first)) {
    gp_plist_remove(list, &node->link);
    node->flags |= kPostedCalled;
    // Passes the subject given to this function, not the one stored in the node as rt_plist_take
    // does.
    node->procedure(ctx, subject, value, node->data);
    if (node->flags & kPostedOwnCopy) mm_free(node, nullptr, 1);
  }
}
