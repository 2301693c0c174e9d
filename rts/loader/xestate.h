// The per-thread call state (slot 2 of the thread context): the thread's program-frame chain, its
// armed bases and its exit information.
//
// The fields here are those the core reads and writes; the frame routines add theirs. Bases are
// "armed" flags: leaving to a base throws the run time's unwind (rtunwind.h), caught where the
// base was armed.
#pragma once

#include <cstdint>

struct ThreadCallState {
  void* chain_head;           // innermost active program frame, null when none
  uint32_t call_descriptor;   // descriptor of the next entry the run time calls
  uint32_t thread_program;    // 1 while the thread's own base is armed (a COBOL thread)
  uint32_t session_base;      // 1 while a screen session routine runs a program
  uint32_t terminating;       // run-unit termination in progress on this thread
  uint32_t rt_called;         // 1 while the run time itself runs a program on this thread
  int32_t run_unit_rc;        // the run unit's return code as cobexit stored it
  uint32_t run_unit_rc_set;   // 1 once a code was stored
  uint32_t exit_flags;
  uint32_t mode_bits;         // 0x01, 0x02: a server run unit
  uint32_t buffer2_owned;     // the second buffer is freed only when set
  void* buffers[3];           // work buffers freed with the state
  // Errors: the number being reported (0 none, -1 reporting failed), the guard that keeps naming
  // the current program from recursing, the last number reported, and the run-time error number
  // the file handler stored behind the last I/O status.
  int32_t error_in_progress;
  int32_t error_naming;
  int32_t last_error;
  int32_t file_error;
};

inline constexpr uint32_t kModeSubsystem = 0x01;
inline constexpr uint32_t kModeServerRun = 0x02;
inline constexpr uint32_t kModeServerErrors = 0x800;  // a server-support module handles errors
inline constexpr uint32_t kModeRunFailed = 0x40000000;
