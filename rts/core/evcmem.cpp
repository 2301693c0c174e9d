// The memory-event collector. See evcmem.h.
#include "rts/core/evcmem.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rts/core/cbmem.h"
#include "rts/core/rtexport.h"

// Memory events arrive through cb_mem_event_hook, become a temporary heap record and go to the
// dispatcher, all within the hook call. The record is freed on return, so consumers copy what they
// keep. With no consumer registered, the hook returns before allocating anything.
RT_MODULE_VERSION("evcmem");

namespace {

constexpr const char* kTitle = "Memory Related Events";

const char* memory_title() { return kTitle; }
EvRecordHeader* memory_copy(const EvRecordHeader* record) {
  auto* copy = static_cast<EvMemoryRecord*>(std::malloc(sizeof(EvMemoryRecord)));
  if (copy) std::memcpy(copy, record, sizeof(EvMemoryRecord));
  return copy ? &copy->header : nullptr;
}
void memory_free(EvRecordHeader* record) { std::free(record); }
int32_t memory_serialise(const EvRecordHeader* record, void* buffer, uint32_t size) {
  if (size < sizeof(EvMemoryRecord)) return -1;
  std::memcpy(buffer, record, sizeof(EvMemoryRecord));
  return sizeof(EvMemoryRecord);
}
void memory_print(const EvRecordHeader* record, FILE* stream) {
  EvMemoryRecord r;
  std::memcpy(&r, record, sizeof r);
  std::fprintf(stream, "memory operation %u kind %u address %p size %llu\n", r.header.words[1],
               r.header.words[0], r.address, static_cast<unsigned long long>(r.size));
}

struct MemoryRaw {
  int operation;
  int derive;
  uint32_t flags;
  void* address;
  size_t size;
};

EvRecordHeader* memory_make(const void* raw);

const EvCollectorOps kMemoryOps = {memory_make,      memory_title, memory_copy, memory_free,
                                   nullptr,          memory_serialise, memory_print};
EvCollector g_collector{&kMemoryOps, kEvMemoryKey, kTitle, sizeof(EvMemoryRecord), nullptr};

// Zeroed memory keeps stray heap bytes out of the reserved fields, which are serialised with the
// rest. The address is stored as a value and not read through.
EvRecordHeader* memory_make(const void* raw) {
  const auto* in = static_cast<const MemoryRaw*>(raw);
  auto* r = static_cast<EvMemoryRecord*>(std::calloc(1, sizeof(EvMemoryRecord)));
  if (!r) return nullptr;
  r->header.ops = &kMemoryOps;
  r->header.key = kEvMemoryKey;
  r->header.words[0] = ev_memory_kind(in->derive, in->flags);
  r->header.words[1] = static_cast<uint32_t>(in->operation);
  r->flags = in->flags;
  r->address = in->address;
  r->size = in->size;
  return &r->header;
}

}  // namespace

// Bit 0x01 is tested before 0x08, so derived flags 0x09 give 3, 0x08 gives 2 and 0x04 gives 1.
// Without derive, 0x09 is passed on as 9.
uint32_t ev_memory_kind(int derive, uint32_t flags) {
  if (!derive) return flags;
  return (flags & 0x01) ? 3 : (flags & 0x08) ? 2 : 1;
}

void ev_memory_event(int operation, int derive, uint32_t flags, void* address, size_t size) {
  if (!ev_active()) return;
  MemoryRaw raw{operation, derive, flags, address, size};
  EvRecordHeader* record = memory_make(&raw);
  // Without memory for the record the event is dropped silently; the hook has no result to report
  // it with.
  if (!record) return;
  ev_dispatch(record);
  memory_free(record);
}

void ev_memory_init() {
  ev_collector_register(&g_collector);
  // Filled after the registration, so the collector is already linked when the first event
  // arrives.
  cb_mem_event_hook = ev_memory_event;
}
