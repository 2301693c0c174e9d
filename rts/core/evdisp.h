// The event dispatcher: collectors describe kinds of events (file and memory events) and make
// their records; consumers take every event in priority order until one answers kEvTaken; and the
// bounded event-record lists consumers keep records in.
//
// Owns the collector list, the consumer list and the dispatcher monitor (made at init 71,
// destroyed at tidy 27). Collectors and consumers are caller-owned nodes linked until the tidy.
// Invariants: a collector is active (its events are made and dispatched) only while at least one
// consumer exists. Locks: registrations take the monitor for writing; a dispatch browses the lists
// and holds the monitor for writing around a consumer that asks for it (kEvConsumerLocked). A
// consumer must not register anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "cobrunit.h"

struct ThreadContext;
struct EvCollectorOps;

inline constexpr uint32_t kEvFileKey = 0x3945FB20u;
inline constexpr uint32_t kEvMemoryKey = 0x3CA720BFu;

// Every event record begins with this header; the collector's fields follow.
struct EvRecordHeader {
  const EvCollectorOps* ops;
  uint32_t key;
  uint32_t words[2];  // the event words: the collector's event kind, then its own word
  uint32_t reserved;
};
static_assert(sizeof(EvRecordHeader) == 24, "the header of every record");

// The seven operations of a collector, in this order.
struct EvCollectorOps {
  // A new record (allocated) from the collector's raw event data; null when no memory.
  EvRecordHeader* (*make)(const void* raw);
  const char* (*title)();
  EvRecordHeader* (*copy)(const EvRecordHeader* record);
  void (*free)(EvRecordHeader* record);
  void* reserved;
  // Writes the record into buffer; answers its size, or -1 when size is too small.
  int32_t (*serialise)(const EvRecordHeader* record, void* buffer, uint32_t size);
  void (*print)(const EvRecordHeader* record, FILE* stream);
};

struct EvCollector {
  const EvCollectorOps* ops;
  uint32_t key;
  const char* title;
  uint32_t record_size;  // the size of a serialised record
  EvCollector* next;
};

// A consumer answers kEvTaken to end the dispatch of an event.
inline constexpr int kEvTaken = 2;
inline constexpr uint32_t kEvConsumerLocked = 0x01;  // called under the dispatcher monitor
struct EvConsumer {
  int priority;  // lower runs first
  uint32_t flags;
  int (*take)(const EvRecordHeader* record, void* argument);
  void* argument;
  EvConsumer* next;
};

void ev_collector_register(EvCollector* collector);
void ev_consumer_register(EvConsumer* consumer);
// True when a consumer exists, so events are worth making.
bool ev_active();
// The largest and smallest serialised record sizes of the registered collectors (0 when none).
uint32_t ev_record_size_max();
uint32_t ev_record_size_min();
// Hands record to the consumers in priority order until one answers kEvTaken.
void ev_dispatch(const EvRecordHeader* record);

// The event-record list of ev_list_create: records in arrival order (or the comparison's), at
// most max_count of them (0: no bound; the oldest is dropped to make room) of at most max_size
// bytes (0: any), with a free list of nodes for reuse.
struct EvListNode {
  EvListNode* next;
  EvListNode* prev;
  uint32_t size;      // bytes of data in use
  uint32_t capacity;  // bytes of data the node has
  uint32_t flags;     // kEvNodeKept: ev_list_free leaves the record alone
  uint32_t reserved;
  unsigned char data[];
};
inline constexpr uint32_t kEvNodeKept = 0x01;
struct EvList {
  EvListNode* head;
  EvListNode* tail;
  int (*comparison)(const void* a, const void* b);
  uint32_t count;
  uint32_t max_count;
  uint32_t max_size;
  uint32_t reserved;
  EvListNode* free_nodes;
};
static_assert(sizeof(EvList) == 48, "the list block");

// A list with bounds (see above); null when no memory.
EvList* ev_list_make(uint32_t max_count, uint32_t max_size,
                     int (*comparison)(const void* a, const void* b));
// Drops the oldest record (its node goes to the free list); false when the list is empty.
bool ev_list_drop_oldest(EvList* list);

// Init hook (71): creates the monitor. Tidy hook (27): empties both lists, destroys the monitor.
void ev_dispatch_init();
void ev_dispatch_tidy(ThreadContext* ctx);
