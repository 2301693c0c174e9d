// The fake XML module "cobxpsm" and the fake intermediate-code executor "cobicxm"
// (modules/cobxpsm.cpp, modules/cobicxm.cpp), and how a test reads what they recorded.
//
// Each records its calls (the entry's name and its first eight argument words) and answers
// kFakeAnswer[name]. The executor's loader zKt_ld_int_load takes any file it is handed: it records
// the file's path, closes it and answers an entry whose address is icxm_program, which counts its
// runs and answers kIcxmProgramAnswer.
//
// fake_recorder(dir, module) loads dir/module.so (the run time's own load later finds the same
// copy; the test's reference keeps the recordings across tidy) and answers its recorder, reset.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <string>

inline constexpr int kFakeMaxCalls = 32;
inline constexpr int32_t kIcxmProgramAnswer = 28;

struct FakeCall {
  char name[40];
  intptr_t args[8];
};

struct FakeRecorder {
  int32_t count;
  FakeCall calls[kFakeMaxCalls];
  int32_t loads;              // executor: files loaded
  char loaded[4][260];        // their paths, the first four
  int32_t program_runs;       // executor: runs of the programs it loaded

  void record(const char* name, const intptr_t (&args)[8]) {
    int at = count++;
    if (at >= kFakeMaxCalls) return;
    std::strncpy(calls[at].name, name, sizeof calls[at].name - 1);
    std::memcpy(calls[at].args, args, sizeof args);
  }
};

// What the recording entry `name` answers: distinct per entry.
inline intptr_t fake_answer(const char* name) {
  intptr_t sum = 0x6000;
  for (const char* p = name; *p; ++p) sum += static_cast<unsigned char>(*p);
  return sum;
}

// Defines the exported entry NAME of a fake module: records its call in recorder and answers
// fake_answer(NAME).
#define FAKE_RECORDING_ENTRY(recorder, NAME)                                                  \
  ZK_KIT_ENTRY intptr_t NAME(intptr_t a0, intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4, \
                             intptr_t a5, intptr_t a6, intptr_t a7) {                         \
    recorder.record(#NAME, {a0, a1, a2, a3, a4, a5, a6, a7});                                 \
    return fake_answer(#NAME);                                                                \
  }

inline FakeRecorder* fake_recorder(const std::string& dir, const char* module) {
  void* h = dlopen((dir + "/" + module + ".so").c_str(), RTLD_NOW);
  if (!h) return nullptr;
  auto get = reinterpret_cast<FakeRecorder* (*)()>(dlsym(h, "fake_recorder"));
  FakeRecorder* r = get ? get() : nullptr;
  if (r) *r = FakeRecorder{};
  return r;
}
