// The thread-key facility: numbered per-thread slots on top of one operating-system thread-local
// index.
//
// Owns the bitmap of key numbers (a set bit is a free number), each thread's slot vector and the
// list of all vectors. Invariants: every vector is on the list exactly once; count is a multiple of
// 32 and covers every number ever handed out; a vector's length word is at most count. The facility
// lock guards the bitmap, count and the list; get reads only the calling thread's vector and takes
// no lock. The facility lock is a leaf: nothing else is taken while it is held.
#pragma once

#include <atomic>
#include <cstdint>

#include "rts/core/rtexport.h"

enum : int {
  kTlsOk = 0,
  kTlsNoMemory = 4224,
  kTlsBadKey = 4225,   // number out of range, or not allocated
  kTlsOsFailed = 4227, // the operating-system thread-local call failed
};

// The five operations every other layer calls the facility through.
struct OpTlsOps {
  int (*create)(uint32_t* number);
  int (*del)(uint32_t number);
  void (*stop)();
  int (*get)(uint32_t number, void** value);
  int (*set)(uint32_t number, void* value);
};

extern "C" ZK_API OpTlsOps op_tls_ops;

// The calling thread's slot vector as the facility last set or read it (word 0 the number of
// slots), valid while start equals op_tls_start_number; get keeps it so.
struct OpTlsHeld {
  uintptr_t* vector;
  uint64_t start;  // 0: nothing held
};
// Reached through the initial-exec model, without a call: the run-time library is loaded with the
// program, and the copy's 16 bytes fit the static TLS room glibc keeps for libraries loaded later.
extern constinit thread_local OpTlsHeld op_tls_held [[gnu::tls_model("initial-exec")]];
extern constinit std::atomic<uint64_t> op_tls_start_number;
// Moves whenever a slot of any thread is set or cleared, a number is handed out or given back or
// the facility stops, and when a thread's block is freed by another thread: a copy a thread keeps
// of what its slots led to stays good while this has not moved.
extern constinit std::atomic<uint64_t> op_tls_epoch;

// The value of slot number on the calling thread, read without a call; null also when the thread's
// vector is not held yet, in which case get answers.
inline void* op_tls_value(uint32_t number) {
  const OpTlsHeld& held = op_tls_held;
  if (held.start != op_tls_start_number.load(std::memory_order_relaxed)) return nullptr;
  const uintptr_t* v = held.vector;
  // A delete of the number clears the slot from another thread: the word is read atomically.
  return v && number < v[0]
             ? reinterpret_cast<void*>(__atomic_load_n(&v[number + 1], __ATOMIC_RELAXED))
             : nullptr;
}

// Starts the facility and fills op_tls_ops. Returns false when it could not start (no index or no
// memory for the bitmap); the operations then stay unset.
bool op_tls_start();
// Starts the facility the first time only; safe to call from several threads at once.
void op_tls_start_once();
// Stops the facility through its stop operation, when one is installed.
void ow_tls_stop();

// Procedure run on a thread that ends while it still has a slot vector, with that vector still
// reachable through get and set. The thread layer installs it to release the thread's record.
void op_tls_set_exit_proc(void (*proc)());
