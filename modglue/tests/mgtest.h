// What the binding layer's tests share between the test program, the fake run-time libraries and
// the test modules: the record a fake keeps of the calls the layer makes into it, the seven
// arguments of a program's first-entry initialisation, and the layout of an entry-name table
// with its requirement record.
#pragma once

#include <atomic>
#include <cstdint>

// The seven arguments of op_dll_program_init, as a program's entry passes them.
struct ProgramInit {
  void* header;
  unsigned char* data;
  uint32_t size;
  uint32_t offset;
  const unsigned char* values;
  int fill;
  void* code;
  bool operator==(const ProgramInit&) const = default;
};

// Everything a fake run-time library records; a test reaches it through the fake's export
// fake_record(). The answers are the test's to set before the calls.
struct FakeRecord {
  static constexpr int kMaxInits = 8;
  static constexpr int kSlots = 4;

  // Answers.
  std::atomic<int> check_answer{0};   // zK_ld_dynlnk_lib_check
  std::atomic<int> active_answer{1};  // zK_ld_dynlnk_check_active
  std::atomic<bool> trace{false};     // deinit and check_active also report on stderr

  // zK_ld_dynlnk_lib_check, _init, _deinit and zK_ld_dynlnk_check_active.
  std::atomic<int> check_calls{0};
  std::atomic<void*> check_handle{nullptr};
  std::atomic<int> init_calls{0};
  std::atomic<void*> init_handle{nullptr};
  std::atomic<uint32_t> init_flags{0};
  std::atomic<int> deinit_calls{0};
  std::atomic<void*> deinit_handle{nullptr};
  std::atomic<int> deinit_ending{-1};
  std::atomic<int> active_calls{0};

  // The entry-name registration: the lock, and zK_ld_load_ldnames with the table it got, the
  // table's first byte then, and whether the caller held the lock.
  std::atomic<int> lock_calls{0};
  std::atomic<int> unlock_calls{0};
  std::atomic<int> ldnames_calls{0};
  std::atomic<unsigned char*> ldnames_table{nullptr};
  std::atomic<int> ldnames_first_byte{-1};
  std::atomic<bool> ldnames_locked{false};

  // _zKginitdat_dll, in call order (the first kMaxInits calls).
  std::atomic<int> initdat_calls{0};
  ProgramInit initdat[kMaxInits]{};

  // zkt_count(slot): calls per slot.
  std::atomic<int> count[kSlots]{};

  // zK_rt_process_ending: once armed (1), the next call blocks for good (2); the process is
  // meant to end meanwhile. fake_wait_ending_blocked() waits for 2.
  std::atomic<int> ending_block{0};
};

// The entry-name table of a test module: records of the kind byte 0x20, the 8-byte address and
// "_NAME", then the end byte and the requirement record (not aligned).
#define MG_NAME_RECORD(NAME)        \
  uint8_t kind_##NAME = 0x20;       \
  decltype(&NAME) address_##NAME = &NAME; \
  char name_##NAME[sizeof("_" #NAME)] = "_" #NAME;
