// The memory-event collector (key 0x3CA720BF, "Memory Related Events"): the memory routines' event
// hook (cbmem.h) made into records of the operation, the event kind, the address and the size.
//
// Owns the collector node, registered at init 83, which also fills the memory event hook. No locks
// of its own: records are made and dispatched on the allocating thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rts/core/evdisp.h"

struct EvMemoryRecord {
  EvRecordHeader header;  // words: the kind, the operation
  uint32_t flags;
  uint32_t reserved;
  const void* address;
  uint64_t size;
};
static_assert(sizeof(EvMemoryRecord) == 48, "the memory event");

// The event kind: with derive set 3 when flags has 0x01, 2 when it has 0x08, else 1; without it
// the flags value.
uint32_t ev_memory_kind(int derive, uint32_t flags);
// The memory event hook: makes and dispatches a record when a consumer exists.
void ev_memory_event(int operation, int derive, uint32_t flags, void* address, size_t size);

// Init hook (83): registers the collector and fills the hook.
void ev_memory_init();
