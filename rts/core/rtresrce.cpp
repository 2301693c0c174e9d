// The run-unit hand-over. See rtresrce.h.
#include "rts/core/rtresrce.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "rts/core/rtexport.h"
#include "rts/core/rtsymon.h"

// Carries module state from one process to another through a shared memory block. Providers sit on
// one list; the build passes over it twice, first to add up sizes, then to fill the records. The
// receiving side checks the whole chain of records before it matches each one to a provider by id.
// The list and its monitor live in g_res, so rt_resource_init must run before anything is built or
// received.
RT_MODULE_VERSION("rtresrce");

void (*rt_resource_hook)(RtResourceProvider* provider) = nullptr;

namespace {

constexpr size_t kFirstRecord = 8;
constexpr size_t kRecordHeader = 8;

// Guarded by monitor (written under its write hold).
struct ResourceState {
  Monitor* monitor = nullptr;
  RtResourceProvider* head = nullptr;
};
ResourceState g_res;

// Rounds up to a multiple of 8: 13 gives 16, and 16 stays 16.
size_t round8(size_t n) { return (n + 7) & ~size_t{7}; }

uint32_t load32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void store32(unsigned char* p, uint32_t v) { std::memcpy(p, &v, 4); }

void provider_add(RtResourceProvider* provider) {
  MonitorHold hold(g_res.monitor, true);
  for (RtResourceProvider* p = g_res.head; p; p = p->next) {
    // Linking a node twice would close the list into a loop and no walk over it would end.
    if (p == provider) return;
  }
  provider->next = g_res.head;
  g_res.head = provider;
}

// Call with the monitor held, as rt_handover_receive does around the whole walk.
RtResourceProvider* provider_find(uint32_t id) {
  for (RtResourceProvider* p = g_res.head; p; p = p->next) {
    if (p->id == id) return p;
  }
  return nullptr;
}

struct ReceiveCall {
  ThreadContext* ctx;
};

void receive_one(uint32_t id, const unsigned char* data, uint32_t length, void* argument) {
  auto* call = static_cast<ReceiveCall*>(argument);
  RtResourceProvider* p = provider_find(id);
  // The answer of receive is dropped, so a record its provider refuses still counts in the walk's
  // result.
  if (p && p->receive) p->receive(call->ctx, data, length);
}

}  // namespace

void rt_resource_register(RtResourceProvider* provider) {
  // With no hook installed the registration is dropped, not kept for later.
  if (auto hook = rt_resource_hook) hook(provider);
}

void os_run_unit_handover_build(ThreadContext* ctx, uint32_t flags, HandoverBlock* block) {
  *block = HandoverBlock{};
  MonitorHold hold(g_res.monitor, false);
  size_t sum = 0;
  for (RtResourceProvider* p = g_res.head; p; p = p->next) {
    uint32_t n = p->size ? p->size(flags) : 0;
    if (n) sum += round8(n + kRecordHeader);
  }
  if (sum == 0) return;
  sum += kRecordHeader;  // the end record
  // The 12 covers the 8 bytes before the first record and leaves 4 after the end record. One
  // provider with 5 bytes: round8(13) = 16, 24 with the end record, 36 in all.
  const size_t size = sum + 12;
  int fd = memfd_create("zk-handover", MFD_CLOEXEC);
  if (fd < 0) return;
  // Stays MAP_FAILED when ftruncate fails, so both failures share one cleanup.
  void* base = MAP_FAILED;
  if (ftruncate(fd, static_cast<off_t>(size)) == 0) {
    base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  if (base == MAP_FAILED) {
    close(fd);
    return;
  }
  auto* b = static_cast<unsigned char*>(base);
  store32(b, static_cast<uint32_t>(fd));
  size_t at = kFirstRecord;
  for (RtResourceProvider* p = g_res.head; p; p = p->next) {
    uint32_t n = p->size ? p->size(flags) : 0;
    if (n == 0) continue;
    // A size that grew since it was asked would overrun the block: that is a failed fill.
    if (at + round8(n + kRecordHeader) + kRecordHeader > size || !p->fill ||
        !p->fill(ctx, b + at + kRecordHeader, n)) {
      munmap(base, size);
      close(fd);
      return;
    }
    store32(b + at, p->id);
    // The stored length is not rounded, so the receiver gets the exact data size; only the step to
    // the next record is.
    store32(b + at + 4, n + static_cast<uint32_t>(kRecordHeader));
    at += round8(n + kRecordHeader);
  }
  // The memory file is zero-filled, so the end record (0, 0) is already in place.
  *block = HandoverBlock{fd, b, size};
}

void os_run_unit_handover_close(HandoverBlock* block) {
  // Descriptor 0 is valid, so only a negative one means empty.
  if (block->fd < 0) return;
  if (block->base) munmap(block->base, block->size);
  close(block->fd);
  *block = HandoverBlock{};
}

int rt_handover_walk(const unsigned char* block, size_t size, HandoverVisit visit,
                     void* argument) {
  if (!block || size < kFirstRecord + kRecordHeader) return -1;
  // First pass: the whole chain must lie inside the block before anything is delivered.
  int records = 0;
  size_t at = kFirstRecord;
  for (;;) {
    // at never passes size, so this subtraction cannot wrap.
    if (size - at < kRecordHeader) return -1;
    uint32_t id = load32(block + at);
    uint32_t length = load32(block + at + 4);
    if (id == 0 && length == 0) break;
    if (length < kRecordHeader || length > size - at) return -1;
    ++records;
    size_t step = round8(length);
    // The padding can cross the end though the data fits: length 13 with 14 bytes left steps 16.
    if (step > size - at) return -1;
    at += step;
  }
  at = kFirstRecord;
  for (int i = 0; i < records; ++i) {
    uint32_t length = load32(block + at + 4);
    visit(load32(block + at), block + at + kRecordHeader,
          length - static_cast<uint32_t>(kRecordHeader), argument);
    at += round8(length);
  }
  return records;
}

int rt_handover_receive(ThreadContext* ctx, const unsigned char* block, size_t size) {
  MonitorHold hold(g_res.monitor, false);
  ReceiveCall call{ctx};
  return rt_handover_walk(block, size, receive_one, &call);
}

void rt_resource_init() {
  rt_monitor_create(&g_res.monitor, kMonNoError);
  rt_resource_hook = provider_add;
}

void rt_resource_tidy(ThreadContext*) {
  // Cleared before the list is emptied, so that a later registration finds no hook.
  rt_resource_hook = nullptr;
  {
    MonitorHold hold(g_res.monitor, true);
    while (RtResourceProvider* p = g_res.head) {
      g_res.head = p->next;
      p->next = nullptr;
    }
  }
  rt_monitor_destroy(&g_res.monitor, kMonNoError);
}
