// The thread-key facility. See opthrky.h.
#include "rts/core/opthrky.h"

#include <pthread.h>

#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "rts/core/owexit.h"
#include "rts/core/owsync.h"

RT_MODULE_VERSION("opthrky");

constinit OpTlsOps op_tls_ops{};
constinit thread_local OpTlsHeld op_tls_held [[gnu::tls_model("initial-exec")]]{nullptr, 0};
constinit std::atomic<uint64_t> op_tls_start_number{1};
constinit std::atomic<uint64_t> op_tls_epoch{1};

namespace {

// A slot vector: word 0 holds the number of slots n, words 1..n the slot values.
using Vector = uintptr_t;

struct VectorNode {
  VectorNode* next;
  Vector* vector;
};

struct Facility {
  pthread_key_t index = 0;
  uint32_t* bitmap = nullptr;     // one bit per number, set = free
  uint32_t count = 0;             // numbers the bitmap covers
  VectorNode* vectors = nullptr;  // every thread's vector, once
  OsCritSec lock;                 // guards bitmap, count and vectors
  void (*exit_proc)() = nullptr;
};

constinit Facility g_tls{};
constinit std::atomic<bool> g_started{false};

// Every get reads the thread's vector, so each thread keeps it in a variable of its own as well
// (op_tls_held), set wherever the key's value is set. The copy is tagged with the facility's
// start: one taken before a stop (which frees every vector) is never used.
Vector* current_vector() {
  const uint64_t start = op_tls_start_number.load(std::memory_order_relaxed);
  OpTlsHeld& held = op_tls_held;
  if (held.start != start) {
    held.vector = static_cast<Vector*>(pthread_getspecific(g_tls.index));
    held.start = start;
  }
  return held.vector;
}

int set_vector(Vector* v) {
  if (pthread_setspecific(g_tls.index, v) != 0) return kTlsOsFailed;
  op_tls_held = OpTlsHeld{v, op_tls_start_number.load(std::memory_order_relaxed)};
  return kTlsOk;
}

void unlist_vector(Vector* v) {
  for (VectorNode** link = &g_tls.vectors; *link; link = &(*link)->next) {
    if ((*link)->vector == v) {
      VectorNode* dead = *link;
      *link = dead->next;
      std::free(dead);
      return;
    }
  }
}

VectorNode* find_node(Vector* v) {
  VectorNode* n = g_tls.vectors;
  while (n && n->vector != v) n = n->next;
  return n;
}

int tls_create(uint32_t* number) {
  ow_cs_enter(&g_tls.lock);
  // A key made again over one whose delete was refused changes what its look-ups lead to.
  op_tls_epoch.fetch_add(1, std::memory_order_acq_rel);
  uint32_t words = g_tls.count / 32;
  for (uint32_t w = 0; w < words; ++w) {
    if (g_tls.bitmap[w] != 0) {
      uint32_t bit = std::countr_zero(g_tls.bitmap[w]);
      g_tls.bitmap[w] &= ~(uint32_t{1} << bit);
      *number = 32 * w + bit;
      ow_cs_leave(&g_tls.lock);
      return kTlsOk;
    }
  }
  auto* grown = static_cast<uint32_t*>(std::realloc(g_tls.bitmap, (words + 1) * sizeof(uint32_t)));
  if (!grown) {
    ow_cs_leave(&g_tls.lock);
    return kTlsNoMemory;
  }
  g_tls.bitmap = grown;
  g_tls.bitmap[words] = ~uint32_t{1};  // all free but the lowest, which we take
  g_tls.count += 32;
  *number = 32 * words;
  ow_cs_leave(&g_tls.lock);
  return kTlsOk;
}

int tls_delete(uint32_t number) {
  ow_cs_enter(&g_tls.lock);
  if (number >= g_tls.count) {
    ow_cs_leave(&g_tls.lock);
    return kTlsBadKey;
  }
  g_tls.bitmap[number / 32] |= uint32_t{1} << (number % 32);
  // The number may be handed out again: no thread may see the old value under it. The epoch
  // moves once the slots are clear, so that a look-up under the new epoch finds them clear.
  for (VectorNode* n = g_tls.vectors; n; n = n->next) {
    // The owner thread reads its slots without the lock: the word is cleared atomically.
    if (number < n->vector[0]) __atomic_store_n(&n->vector[number + 1], 0, __ATOMIC_RELAXED);
  }
  op_tls_epoch.fetch_add(1, std::memory_order_acq_rel);
  ow_cs_leave(&g_tls.lock);
  return kTlsOk;
}

int tls_get(uint32_t number, void** value) {
  Vector* v = current_vector();
  *value = (v && number < v[0])
               ? reinterpret_cast<void*>(__atomic_load_n(&v[number + 1], __ATOMIC_RELAXED))
               : nullptr;
  return kTlsOk;
}

bool number_allocated(uint32_t number) {
  return number < g_tls.count && !(g_tls.bitmap[number / 32] & (uint32_t{1} << (number % 32)));
}

int tls_set(uint32_t number, void* value) {
  Vector* v = current_vector();
  ow_cs_enter(&g_tls.lock);
  // Only the calling thread reads its own slots, so the epoch may move before the change.
  op_tls_epoch.fetch_add(1, std::memory_order_acq_rel);
  if (v && number < v[0]) {
    __atomic_store_n(&v[number + 1], reinterpret_cast<uintptr_t>(value), __ATOMIC_RELAXED);
    if (!value) {
      bool empty = true;
      for (uintptr_t i = 1; i <= v[0] && empty; ++i) empty = v[i] == 0;
      if (empty) {
        unlist_vector(v);
        std::free(v);
        int rc = set_vector(nullptr);
        ow_cs_leave(&g_tls.lock);
        return rc;
      }
    }
    ow_cs_leave(&g_tls.lock);
    return kTlsOk;
  }
  if (!number_allocated(number)) {
    ow_cs_leave(&g_tls.lock);
    return kTlsBadKey;
  }
  uintptr_t old_n = v ? v[0] : 0;
  // The list node is found (or made) before the vector moves, so no freed address is compared.
  VectorNode* node = v ? find_node(v) : static_cast<VectorNode*>(std::malloc(sizeof(VectorNode)));
  if (!node) {
    ow_cs_leave(&g_tls.lock);
    return kTlsNoMemory;
  }
  auto* grown = static_cast<Vector*>(std::realloc(v, (g_tls.count + 1) * sizeof(Vector)));
  if (!grown) {
    if (!v) std::free(node);
    ow_cs_leave(&g_tls.lock);
    return kTlsNoMemory;
  }
  std::memset(grown + 1 + old_n, 0, (g_tls.count - old_n) * sizeof(Vector));
  grown[0] = g_tls.count;
  if (!v) {
    node->next = g_tls.vectors;
    g_tls.vectors = node;
  }
  node->vector = grown;
  grown[number + 1] = reinterpret_cast<uintptr_t>(value);
  int rc = set_vector(grown);
  ow_cs_leave(&g_tls.lock);
  return rc;
}

void tls_stop() {
  // No thread's held vector is read as valid from here on: the vectors go next.
  op_tls_start_number.fetch_add(1, std::memory_order_relaxed);
  op_tls_epoch.fetch_add(1, std::memory_order_acq_rel);
  for (VectorNode* n = g_tls.vectors; n;) {
    VectorNode* next = n->next;
    std::free(n->vector);
    std::free(n);
    n = next;
  }
  g_tls.vectors = nullptr;
  pthread_key_delete(g_tls.index);
  std::free(g_tls.bitmap);
  g_tls.bitmap = nullptr;
  g_tls.count = 0;
  op_tls_ops = OpTlsOps{};
  ow_cs_delete(&g_tls.lock);
  g_started.store(false, std::memory_order_release);
}

// Runs when a thread with a slot vector ends. pthreads has already cleared the thread's value;
// it is put back so that the exit procedure can use get and set as usual. A vector that still
// holds values afterwards stays listed (its blocks stay with their keys until tidied).
void tls_thread_end(void* vector) {
  op_tls_held = OpTlsHeld{nullptr, 0};  // pthreads has cleared the key's value
  // Once the process's teardown has begun the facility may be gone: the thread's blocks go with
  // the process.
  ExitSection section(false);
  if (!section.entered()) return;
  if (g_tls.exit_proc && set_vector(static_cast<Vector*>(vector)) == kTlsOk) {
    g_tls.exit_proc();
    set_vector(nullptr);
  }
}

}  // namespace

bool op_tls_start() {
  if (pthread_key_create(&g_tls.index, tls_thread_end) != 0) return false;
  g_tls.bitmap = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t)));
  if (!g_tls.bitmap) {
    pthread_key_delete(g_tls.index);
    return false;
  }
  g_tls.bitmap[0] = ~uint32_t{0};
  g_tls.count = 32;
  g_tls.vectors = nullptr;
  ow_cs_init(&g_tls.lock);
  op_tls_ops = OpTlsOps{tls_create, tls_delete, tls_stop, tls_get, tls_set};
  return true;
}

void op_tls_start_once() {
  if (g_started.load(std::memory_order_acquire)) return;
  // The start lock is made once per process and never deleted, so racing first callers meet on it.
  static OsCritSec* const start_lock = [] {
    static OsCritSec cs;
    ow_cs_init(&cs);
    return &cs;
  }();
  ow_cs_enter(start_lock);
  if (!g_started.load(std::memory_order_relaxed) && op_tls_start()) {
    g_started.store(true, std::memory_order_release);
  }
  ow_cs_leave(start_lock);
}

void ow_tls_stop() {
  if (op_tls_ops.stop) op_tls_ops.stop();
}

void op_tls_set_exit_proc(void (*proc)()) { g_tls.exit_proc = proc; }
