// The fake server-support module "cobsvsm" (modules/cobsvsm.cpp) and how a test drives it.
//
// The module answers zK_SERVER_LOAD's table through zKt_sv_get_funcs: every slot is a procedure
// that records its slot and its first eight argument words and answers kSvsmAnswerBase + slot;
// the exit-check (14) and keep-data (16) slots answer what the control block says. It can answer
// no table at all, make and end a run-unit block (firing event lists 1 and 3 with it) and take
// over the errors of a thread (call-state mode bit 0x800 and its error callback, which records
// each phase with the area's error number and text and answers the control block's word for the
// phase).
//
// A test reaches the control block through the module itself: svsm_fake(dir) loads dir/cobsvsm.so
// (the run time's own load of it later finds the same copy, and the test's reference keeps the
// module and its recordings across tidy) and answers the block, reset. The block lives in the
// module; only the thread under test touches it while the run time may call the module.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <string>

struct SvRunUnitBlock;
struct SvThreadArea;
struct ThreadContext;

inline constexpr intptr_t kSvsmAnswerBase = 0x5100;
inline constexpr int kSvsmSlots = 33;
inline constexpr int kSvsmMaxCalls = 64;
inline constexpr int kSvsmMaxErrors = 8;

struct SvsmCall {
  int32_t slot;
  intptr_t args[8];
};

struct SvsmError {
  int32_t phase;
  int32_t number;
  bool has_text;
  char text[200];  // the area's text in the phase, cut to fit
};

struct SvsmControl {
  bool no_table;               // zKt_sv_get_funcs answers null
  int32_t exit_check_answer;   // slot 14 (1: the program may leave)
  int32_t keep_data_answer;    // slot 16 (0: the block is freed)
  int32_t error_answers[4];    // the error callback's answer in phases 1 to 3 (index = phase)
  int32_t get_funcs_calls;
  int32_t call_count;          // calls recorded, at most kSvsmMaxCalls kept
  SvsmCall calls[kSvsmMaxCalls];
  int32_t error_count;
  SvsmError errors[kSvsmMaxErrors];

  // The slots called so far, in order.
  std::string slots() const {
    std::string s;
    for (int i = 0; i < call_count && i < kSvsmMaxCalls; ++i) {
      s += (s.empty() ? "" : " ") + std::to_string(calls[i].slot);
    }
    return s;
  }
};

// The module's entries for tests (C names, looked up with dlsym).
struct SvsmFake {
  SvsmControl* control;
  // Makes a run-unit block (unlisted heap block) as the area's current one, owned by the area,
  // and fires list 1 with it.
  SvRunUnitBlock* (*run_unit_begin)(ThreadContext* ctx, SvThreadArea* area);
  // Fires list 3 with the area's block, frees it and clears the area's word.
  void (*run_unit_end)(ThreadContext* ctx, SvThreadArea* area);
  // Sets mode bit 0x800 in the call state's mode word and the area's error callback.
  void (*handle_errors)(uint32_t* mode_bits, SvThreadArea* area);
};

// Loads dir/cobsvsm.so and answers its entries with the control block reset; null members when
// the module cannot be loaded.
inline SvsmFake svsm_fake(const std::string& dir) {
  SvsmFake f{};
  void* h = dlopen((dir + "/cobsvsm.so").c_str(), RTLD_NOW);
  if (!h) return f;
  auto control = reinterpret_cast<SvsmControl* (*)()>(dlsym(h, "svsm_control"));
  f.control = control ? control() : nullptr;
  if (f.control) *f.control = SvsmControl{false, 1, 0, {1, 1, 1, 1}, 0, 0, {}, 0, {}};
  f.run_unit_begin = reinterpret_cast<decltype(f.run_unit_begin)>(dlsym(h, "svsm_run_unit_begin"));
  f.run_unit_end = reinterpret_cast<decltype(f.run_unit_end)>(dlsym(h, "svsm_run_unit_end"));
  f.handle_errors = reinterpret_cast<decltype(f.handle_errors)>(dlsym(h, "svsm_handle_errors"));
  return f;
}
