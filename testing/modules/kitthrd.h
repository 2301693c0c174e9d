// KITTHRD: programs that use the thread routines as compiled programs do (see kitthrd.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

// KITTHCR's request: CBL_THREAD_CREATE called as a generated CALL with count arguments (6 or 7),
// the name item described as class 0x98 of name_size bytes (the description's format 1).
struct KitThreadCreate {
  char name[16];
  uint32_t name_size;
  uint16_t count;
  void* parameter;
  uint32_t size;
  uint32_t flags;
  void* handle;
  int32_t rc;
};

// KITTHBLK's and KITTHPL's latch: the program says where it is and waits for the test's word.
struct KitThreadLatch {
  std::atomic<int> reached{0};   // set by the program when it waits (KITTHPL: when it holds the lock)
  std::atomic<int> release{0};   // set by the test
  std::atomic<int> trying{0};    // KITTHPL: set just before PROG_LOCK
  std::atomic<int>* order;       // KITTHPL: each holder appends its mark here
  int mark;
  std::atomic<int> after{0};     // KITTHBLK: set if the program ran on past its run-time call
  int keep = 0;                  // KITTHPL: returns still holding the lock
  std::mutex* held = nullptr;    // KITTHLK: the program's own lock, held across its run-time call
  int hold = 0;                  // KITTHHD: kKitHold* of what the program holds across the latch
};

enum : int {
  kKitHoldProgramLock = 0,  // CBL_THREAD_PROG_LOCK, CBL_THREAD_PROG_UNLOCK
  kKitHoldThreadLock = 1,   // CBL_THREAD_LOCK, CBL_THREAD_UNLOCK
  kKitHoldThreadList = 2,   // CBL_THREAD_LIST_START, CBL_THREAD_LIST_END
};
