// The event dispatcher. See evdisp.h.
#include "rts/core/evdisp.h"

#include <cstdlib>
#include <cstring>

#include "rts/core/evhffnd.h"
#include "rts/core/rtexport.h"
#include "rts/core/rtsymon.h"

// Collectors and consumers are linked into two lists under one monitor, and a dispatched record
// walks the consumer list until it is taken. ev_dispatch does nothing until ev_dispatch_init has
// made the monitor. The record lists are separate: they store copies of records and take no lock,
// so their user must keep two threads out of one list.
RT_MODULE_VERSION("evdisp");

namespace {

// Guarded by the monitor.
struct DispatchState {
  Monitor* monitor = nullptr;
  EvCollector* collectors = nullptr;
  EvConsumer* consumers = nullptr;  // by priority
  uint32_t size_max = 0;
  uint32_t size_min = 0;
};
DispatchState g_ev;

// The node must be out of the record list first, because the free list reuses its next link. Its
// capacity stays valid for the next fit test.
void node_release(EvList* list, EvListNode* node) {
  node->next = list->free_nodes;
  list->free_nodes = node;
}

void node_unlink(EvList* list, EvListNode* node) {
  if (node->prev) node->prev->next = node->next;
  else list->head = node->next;
  if (node->next) node->next->prev = node->prev;
  else list->tail = node->prev;
  node->next = node->prev = nullptr;
  --list->count;
}

}  // namespace

void ev_collector_register(EvCollector* collector) {
  MonitorHold hold(g_ev.monitor, true);
  for (EvCollector* c = g_ev.collectors; c; c = c->next) {
    // Linking a node twice would make the list loop back on itself.
    if (c == collector) return;
  }
  // Newest first, so of two collectors with the same key ev_collector_find answers the later one.
  collector->next = g_ev.collectors;
  g_ev.collectors = collector;
  if (collector->record_size > g_ev.size_max) g_ev.size_max = collector->record_size;
  // Zero stands for no size yet; without that test the minimum would stay 0.
  if (g_ev.size_min == 0 || collector->record_size < g_ev.size_min) {
    g_ev.size_min = collector->record_size;
  }
}

void ev_consumer_register(EvConsumer* consumer) {
  MonitorHold hold(g_ev.monitor, true);
  EvConsumer** at = &g_ev.consumers;
  // Passing equal priorities puts a newcomer behind them: adding 10 to 10, 20 gives 10, 10, 20.
  // The duplicate test sees only the nodes passed, so a linked consumer's priority must stay
  // unchanged.
  while (*at && (*at)->priority <= consumer->priority) {
    if (*at == consumer) return;
    at = &(*at)->next;
  }
  consumer->next = *at;
  *at = consumer;
}

bool ev_active() { return g_ev.consumers != nullptr; }
uint32_t ev_record_size_max() { return g_ev.size_max; }
uint32_t ev_record_size_min() { return g_ev.size_min; }

void ev_dispatch(const EvRecordHeader* record) {
  if (!g_ev.monitor) return;
  op_monitor_browse(g_ev.monitor);
  for (EvConsumer* c = g_ev.consumers; c; c = c->next) {
    int answer;
    if (c->flags & kEvConsumerLocked) {
      op_monitor_browse_to_write(g_ev.monitor);
      answer = c->take(record, c->argument);
      // Changed back before the answer is tested, because the unbrowse after the loop needs a
      // browse hold on both ways out.
      op_monitor_write_to_browse(g_ev.monitor);
    } else {
      answer = c->take(record, c->argument);
    }
    if (answer == kEvTaken) break;
  }
  op_monitor_unbrowse(g_ev.monitor);
}

void* ev_collector_find(uint32_t key) {
  MonitorHold hold(g_ev.monitor, false);
  for (EvCollector* c = g_ev.collectors; c; c = c->next) {
    if (c->key == key) return const_cast<EvCollectorOps*>(c->ops);
  }
  return nullptr;
}

// ---- Record lists ------------------------------------------------------------------------------

EvList* ev_list_make(uint32_t max_count, uint32_t max_size,
                     int (*comparison)(const void* a, const void* b)) {
  auto* list = static_cast<EvList*>(std::calloc(1, sizeof(EvList)));
  if (!list) return nullptr;
  list->comparison = comparison;
  list->max_count = max_count;
  list->max_size = max_size;
  return list;
}

void* ev_list_create(int (*comparison)(const void* a, const void* b)) {
  return ev_list_make(0, 0, comparison);
}

// The head is the oldest record only in arrival order; with a comparison it is the one that sorts
// first.
bool ev_list_drop_oldest(EvList* list) {
  EvListNode* oldest = list->head;
  if (!oldest) return false;
  node_unlink(list, oldest);
  node_release(list, oldest);
  return true;
}

int ev_list_append(void* handle, const void* record, uint32_t size) {
  auto* list = static_cast<EvList*>(handle);
  if (!list || (!record && size)) return 105;
  // A longer record is cut, not refused: with max_size 64, a record of 100 bytes keeps its first
  // 64.
  if (list->max_size && size > list->max_size) size = list->max_size;
  // Dropping first puts the old node at the front of the free list, where the search below can
  // reuse it at once. If a later allocation fails, the dropped record is still gone.
  if (list->max_count && list->count >= list->max_count) ev_list_drop_oldest(list);
  EvListNode* node = nullptr;
  for (EvListNode** at = &list->free_nodes; *at; at = &(*at)->next) {
    if ((*at)->capacity >= size) {
      node = *at;
      *at = node->next;
      break;
    }
  }
  if (!node) {
    // In a bounded list size is already at most max_size, so each new node gets max_size bytes and
    // fits any later record. With max_size 0 the node is just as large as this record.
    uint32_t capacity = size > list->max_size ? size : list->max_size;
    node = static_cast<EvListNode*>(std::malloc(sizeof(EvListNode) + capacity));
    if (!node) return 105;
    node->capacity = capacity;
  }
  node->size = size;
  // A reused node still carries its former flags.
  node->flags = 0;
  node->reserved = 0;
  if (size) std::memcpy(node->data, record, size);
  // Insert after the last record that does not sort after it: arrival order among equals.
  EvListNode* after = list->tail;
  // Searching from the tail, a 2 added to 1, 3, 3 passes both 3s and lands after the 1. If every
  // record sorts after it, after ends null and the node becomes the head.
  if (list->comparison) {
    while (after && list->comparison(after->data, node->data) > 0) after = after->prev;
  }
  node->prev = after;
  node->next = after ? after->next : list->head;
  if (node->next) node->next->prev = node;
  else list->tail = node;
  if (after) after->next = node;
  else list->head = node;
  ++list->count;
  return 0;
}

void ev_list_free(void* handle) {
  auto* list = static_cast<EvList*>(handle);
  if (!list) return;
  // A kept record belongs to whoever flagged it: its node stays allocated.
  for (EvListNode* n = list->head; n;) {
    EvListNode* next = n->next;
    if (!(n->flags & kEvNodeKept)) std::free(n);
    n = next;
  }
  for (EvListNode* n = list->free_nodes; n;) {
    EvListNode* next = n->next;
    std::free(n);
    n = next;
  }
  std::free(list);
}

void ev_dispatch_init() { rt_monitor_create(&g_ev.monitor, kMonNoError); }

void ev_dispatch_tidy(ThreadContext*) {
  {
    // The inner block ends this hold before the monitor is destroyed.
    MonitorHold hold(g_ev.monitor, true);
    ev_keeper_tidy();
    // The nodes belong to their callers, so only the list heads are cleared and nothing is freed.
    g_ev.collectors = nullptr;
    g_ev.consumers = nullptr;
    g_ev.size_max = g_ev.size_min = 0;
  }
  rt_monitor_destroy(&g_ev.monitor, kMonNoError);
}
