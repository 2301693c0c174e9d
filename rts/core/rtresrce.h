// The run-unit hand-over: state a parent gives a run unit it starts. Modules register providers
// (an id and three procedures); the parent asks each for its data and writes the records into a
// block of memory the child inherits by descriptor; the child hands each record back to the
// provider of the same id.
//
// Block layout (native words): word 0 the block's descriptor number in the parent; from offset 8
// records {id (4), length = data length + 8 (4), data}, each starting on a multiple of 8; ended by
// the record (0, 0). The child reads a block another process wrote, so every length is checked
// against the block's size, and nothing is delivered from a block that is not well formed.
//
// Owns the provider list and its monitor (made at init 72, destroyed at tidy 26). Providers are
// caller-owned nodes that stay linked until the tidy. Locks: the monitor is held for reading
// while providers are asked or handed their records; providers must not register inside it.
#pragma once

#include <cstddef>
#include <cstdint>

struct ThreadContext;

// A hand-over provider: size(flags) gives the number of data bytes to hand over (0: none);
// fill(ctx, destination, length) writes them, non-zero on success; receive(ctx, data, length)
// takes them back in the child.
struct RtResourceProvider {
  uint32_t id;
  uint32_t (*size)(uint32_t flags);
  int (*fill)(ThreadContext* ctx, void* destination, uint32_t length);
  int (*receive)(ThreadContext* ctx, const void* data, uint32_t length);
  RtResourceProvider* next;
};
static_assert(sizeof(RtResourceProvider) == 40, "five native words");

// The registration hook providers call; null until init 72 installs it and after tidy 26.
extern void (*rt_resource_hook)(RtResourceProvider* provider);
// Registers provider through the hook when it is installed; a node already linked is ignored.
void rt_resource_register(RtResourceProvider* provider);

// A built block: its descriptor (close-on-exec) and mapping, or fd -1 for none.
struct HandoverBlock {
  int fd = -1;
  unsigned char* base = nullptr;
  size_t size = 0;
};
// Builds the block for flags: asks every provider's size, makes a memory file of the records'
// sum + 12 bytes and lets each provider with data fill its record. A creation or fill failure
// discards the block: *block is then empty, as when no provider has data. Browses the monitor;
// allocates.
void os_run_unit_handover_build(ThreadContext* ctx, uint32_t flags, HandoverBlock* block);
// Unmaps and closes a block; an empty one is left alone.
void os_run_unit_handover_close(HandoverBlock* block);

// Walks a received block of size bytes: when every record's length and the end record lie inside
// it, calls visit(id, data, data length, argument) for each record in order and answers the
// number of records; otherwise visits nothing and answers -1.
using HandoverVisit = void (*)(uint32_t id, const unsigned char* data, uint32_t length,
                               void* argument);
int rt_handover_walk(const unsigned char* block, size_t size, HandoverVisit visit, void* argument);
// Receives a block: the receive procedure of each record's provider (records of unknown ids are
// skipped). Answers as rt_handover_walk. Holds the monitor for reading.
int rt_handover_receive(ThreadContext* ctx, const unsigned char* block, size_t size);

// Init hook (72): creates the monitor and installs the hook. Tidy hook (26): removes the hook,
// empties the list, destroys the monitor.
void rt_resource_init();
void rt_resource_tidy(ThreadContext* ctx);
