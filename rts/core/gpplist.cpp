// Priority and sorted lists. See gpplist.h.
#include "rts/core/gpplist.h"

#include "rts/core/rterror.h"
#include "rts/core/rtsymon.h"

RT_MODULE_VERSION("gpplist");

namespace {

// The monitor, made on first use. Creation is checked under the monitor-list lock inside
// rt_monitor_create, which publishes the slot before the monitor is built, so the slot is never
// read here without going through it.
Monitor* monitor_of(GpPriorityList* list) {
  rt_monitor_create(&list->monitor, kMonNoError);
  return list->monitor;
}

// The link word after which a node of the given order value goes: past every lower or equal one.
template <typename Node, typename Value>
Node** insertion_link(Node** link, Value Node::*field, int32_t value) {
  while (*link && (*link)->*field <= value) link = &(*link)->next;
  return link;
}

template <typename Node>
void unlink(Node** link, Node* node) {
  while (*link && *link != node) link = &(*link)->next;
  if (*link) *link = node->next;
}

}  // namespace

void gp_plist_insert(GpPriorityList* list, GpPlistNode* node, int32_t priority) {
  Monitor* m = monitor_of(list);
  op_monitor_write(m);
  node->priority = priority;
  GpPlistNode** link = insertion_link(&list->first, &GpPlistNode::priority, priority);
  node->next = *link;
  *link = node;
  op_monitor_unwrite(m);
}

GpPlistNode* gp_plist_lock_first(GpPriorityList* list) {
  op_monitor_write(monitor_of(list));
  return list->first;
}

void gp_plist_lock(GpPriorityList* list) { op_monitor_write(monitor_of(list)); }

void gp_plist_unlock(GpPriorityList* list) { op_monitor_unwrite(monitor_of(list)); }

void gp_plist_remove(GpPriorityList* list, GpPlistNode* node) {
  RT_CHECK(op_monitor_write_held(monitor_of(list)));
  unlink(&list->first, node);
}

void gp_slist_insert_sorted(GpSlistNode** head, GpSlistNode* node) {
  GpSlistNode** link = insertion_link(head, &GpSlistNode::key, node->key);
  node->next = *link;
  *link = node;
}

void gp_slist_remove(GpSlistNode** head, GpSlistNode* node) { unlink(head, node); }
