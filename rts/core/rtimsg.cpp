// Message procedures. See rtimsg.h.
#include "rts/core/rtimsg.h"

#include <cstddef>

#include "cobmsg.h"
#include "rts/core/gpplist.h"
#include "rts/core/mmkey.h"
#include "rts/core/rtsymon.h"

RT_MODULE_VERSION("rtimsg");

namespace {

constexpr uint16_t kTagImsgNode = 354;
constexpr int kBadParameter = 181;
constexpr int kNotSupported = 107;

struct ImsgNode {
  GpPlistNode link;  // first: the list links nodes by it
  ImsgProc procedure;
  uint16_t type;  // the low 16 bits of the type
};
static_assert(offsetof(ImsgNode, link) == 0);

constinit GpPriorityList g_lists[2]{};

// The list of a system type, or null.
GpPriorityList* list_of(int32_t type) {
  switch (type) {
    case kImsgDateTimeChanged:
      return &g_lists[0];
    case kImsgSystemSecond:
      return &g_lists[1];
    default:
      return nullptr;
  }
}

}  // namespace

void* cobpostmessageproc(int32_t type, int32_t priority, ImsgProc procedure) {
  GpPriorityList* list = list_of(type);
  if (!list || !procedure) return nullptr;
  auto* node =
      static_cast<ImsgNode*>(mm_alloc(sizeof(ImsgNode), nullptr, nullptr, 1, kTagImsgNode));
  if (!node) return nullptr;
  node->procedure = procedure;
  node->type = static_cast<uint16_t>(type);
  gp_plist_insert(list, &node->link, priority);
  return node;
}

int cobremovemessageproc(void* node) {
  // The node is looked for by address, so a stale or foreign pointer is never followed.
  for (GpPriorityList& list : g_lists) {
    bool found = false;
    for (GpPlistNode* n = gp_plist_lock_first(&list); n; n = n->next) {
      if (n != node) continue;
      gp_plist_remove(&list, n);
      found = true;
      break;
    }
    gp_plist_unlock(&list);
    if (found) {
      mm_free(node, nullptr, 0);
      break;
    }
  }
  return 0;
}

int cobsendmessage(void* context, int32_t type, void* data) {
  (void)context;
  (void)data;
  return (type & kImsgSystemBit) ? kBadParameter : 0;
}

int rt_imsg_send(void* context, int32_t type, void* data) {
  GpPriorityList* list = list_of(type);
  if (!list) return 0;
  int result = 0;
  for (GpPlistNode* n = gp_plist_lock_first(list); n;) {
    // Taken first: the procedure may remove its own node.
    GpPlistNode* next = n->next;
    result = reinterpret_cast<ImsgNode*>(n)->procedure(context, type, data);
    if (result != 0) break;
    n = next;
  }
  gp_plist_unlock(list);
  return result;
}

int cobchangemessageproc() { return kNotSupported; }

int cobdefinemessagetype() { return kNotSupported; }
