// Linked lists kept in order: the locked priority list and the plain sorted list.
//
// Neither list owns its nodes: a node is the head of the caller's own structure, linked in place,
// and is on at most one list at a time. Both keep ascending order of priority (key), and a node
// goes after every node whose priority is lower or equal, so equals stay in insertion order.
//
// A GpPriorityList's monitor, created on first use, guards its links. Insert takes it itself;
// gp_plist_lock_first and gp_plist_lock leave it held for writing so that the caller may walk the
// list and call gp_plist_remove, until gp_plist_unlock. The plain sorted list takes no locks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rts/core/rtexport.h"

struct Monitor;

struct GpPlistNode {
  GpPlistNode* next;
  int32_t priority;
};

struct GpPriorityList {
  GpPlistNode* first;
  Monitor* monitor;  // null until the first operation
};
static_assert(sizeof(GpPriorityList) == 16 && offsetof(GpPriorityList, monitor) == 8);

struct GpSlistNode {
  GpSlistNode* next;
  int32_t key;
};

// Gives node the priority and links it after every node of lower or equal priority.
extern "C" ZK_API void gp_plist_insert(GpPriorityList* list, GpPlistNode* node, int32_t priority);
// Takes the list's lock for writing and returns the first node (null when empty); the caller
// releases the lock with gp_plist_unlock.
extern "C" ZK_API GpPlistNode* gp_plist_lock_first(GpPriorityList* list);
// Takes the list's lock for writing; released with gp_plist_unlock.
void gp_plist_lock(GpPriorityList* list);
// Releases the lock that gp_plist_lock_first or gp_plist_lock took.
extern "C" ZK_API void gp_plist_unlock(GpPriorityList* list);
// Unlinks node when it is in the list; otherwise nothing. The caller holds the list's lock.
extern "C" ZK_API void gp_plist_remove(GpPriorityList* list, GpPlistNode* node);

// Links node (its key set) after every node of lower or equal key of the list at *head.
void gp_slist_insert_sorted(GpSlistNode** head, GpSlistNode* node);
// Unlinks node when it is in the list at *head; otherwise nothing.
void gp_slist_remove(GpSlistNode** head, GpSlistNode* node);
