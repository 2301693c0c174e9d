// The run-time heap. See mmkey.h.
#include "rts/core/mmkey.h"

#include <cstdlib>
#include <cstring>

#include "rts/core/rterror.h"
#include "rts/core/rtmutex.h"

RT_MODULE_VERSION("mmkey");

struct alignas(16) MemBlockHeader {
  MemBlockHeader* next;  // older block of the same owner list
  MemBlockHeader* prev;  // newer block, null for the list head
  MemDestructor destructor;
  uint32_t size;
  uint16_t tag;
  uint16_t listed;
};
static_assert(sizeof(MemBlockHeader) == 32);

namespace {

constinit RtMutex g_heap_lock{};

MemBlockHeader* header_of(void* data) { return static_cast<MemBlockHeader*>(data) - 1; }

void unlink(MemBlockHeader* h, MemOwnerList* owner) {
  if (h->prev) {
    h->prev->next = h->next;
  } else {
    RT_CHECK(*owner == h);
    *owner = h->next;
  }
  if (h->next) h->next->prev = h->prev;
}

void release(MemBlockHeader* h, int call_destructor) {
  if (call_destructor && h->destructor) h->destructor(h + 1);
  std::free(h);
}

}  // namespace

void* mm_alloc(size_t size, MemOwnerList* owner, MemDestructor destructor, int zero, uint16_t tag) {
  if (size > UINT32_MAX - sizeof(MemBlockHeader)) return nullptr;
  void* raw = zero ? std::calloc(1, sizeof(MemBlockHeader) + size)
                   : std::malloc(sizeof(MemBlockHeader) + size);
  if (!raw) return nullptr;
  auto* h = static_cast<MemBlockHeader*>(raw);
  h->size = static_cast<uint32_t>(size);
  h->tag = tag;
  h->listed = owner != nullptr;
  h->destructor = owner ? destructor : nullptr;
  h->prev = nullptr;
  h->next = nullptr;
  if (owner) {
    h->next = *owner;
    if (*owner) (*owner)->prev = h;
    *owner = h;
  }
  return h + 1;
}

void mm_free(void* data, MemOwnerList* owner, int call_destructor) {
  if (!data) return;
  MemBlockHeader* h = header_of(data);
  RT_CHECK((owner != nullptr) == (h->listed != 0));
  if (owner) unlink(h, owner);
  release(h, call_destructor);
}

void* mm_realloc(void* data, size_t size, int zero_growth) {
  MemBlockHeader* h = header_of(data);
  RT_CHECK(!h->listed);
  if (size <= h->size) return data;
  auto* grown = static_cast<MemBlockHeader*>(std::realloc(h, sizeof(MemBlockHeader) + size));
  if (!grown) return nullptr;
  if (zero_growth) std::memset(reinterpret_cast<char*>(grown + 1) + grown->size, 0, size - grown->size);
  grown->size = static_cast<uint32_t>(size);
  return grown + 1;
}

void mm_free_list(MemOwnerList* owner, int call_destructors) {
  while (MemBlockHeader* h = *owner) {
    *owner = h->next;
    if (h->next) h->next->prev = nullptr;
    release(h, call_destructors);
  }
}

void mm_lock() { rt_mutex_enter(&g_heap_lock); }
void mm_unlock() { rt_mutex_leave(&g_heap_lock); }

void mm_module_init() { rt_mutex_init(&g_heap_lock); }
void mm_module_tidy(ThreadContext*) { rt_mutex_delete(&g_heap_lock); }
