// The fault finder: the information block the outside program "cobfltd" finds in this process by
// its magic and checksum, the error status block, and the launch of cobfltd when a run-time error
// is reset (the hook rt_error_reset calls).
//
// Owns the information block (static, 104 bytes, filled at init 106: every address in it names a
// cell that stays put, so its checksum stays valid), the error status block, the path of cobfltd
// found at start-up and the running flag. Invariants: one launch runs at a time (a second request
// answers 166). Locks: none of its own; the launch runs under the error lock its callers hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ThreadContext;

inline constexpr size_t kFfInfoSize = 104;
inline constexpr uint32_t kFfRecordsInfo = 428;

// The error status block, filled when the fault finder is started.
struct FfErrorStatus {
  uint32_t event_count;
  uint32_t current_event;
  int32_t error;
  int32_t extra;      // the signal being handled (ff_signal_state_set), else 0
  ThreadContext* context;
};
static_assert(sizeof(FfErrorStatus) == 24, "the error status block");

// The information block's bytes and the error status block.
const unsigned char* ff_info_block();
const FfErrorStatus* ff_error_status();

// The launch hook: null until init 106 finds cobfltd with the fault finder configured
// (faultfind_level, faultfind_outfile or faultfind_config set).
extern int (*ff_error_hook)(ThreadContext* ctx, int error, int stop);

// Starts cobfltd for error and waits until it signals through the pipe named by
// COBQNTR_EVENT_FLTFND or ends. Answers 0; 166 when a launch is running; 200 when there is no
// fault-finder program or it cannot be started. With stop, ends the run unit afterwards: cobexit(0)
// for error 0, else run-time error error. May allocate; blocks until cobfltd answers.
int ff_launch(ThreadContext* ctx, int error, int stop);

// The argument words for cobfltd (path first, the pid last), from the tunables.
void ff_arguments(const char* path, uint32_t pid, std::vector<std::string>* words);

// Test seam: the fault-finder program's path (null: none).
void ff_program_set(const char* path);

// Init hook (106): fills the information block, sets ff_signal_state_set, looks cobfltd up along
// COBDIR and installs the hook when configured. Tidy hook (18): removes the hook and the cell.
void ff_init();
void ff_tidy(ThreadContext* ctx);
