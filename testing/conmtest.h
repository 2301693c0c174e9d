// The headless console module's test entries (modules/cobconm), bound from the module beside the
// test program, and a reader of the call log a child process leaves in ZK_CONSOLE_LOG.
//
// The tests open the module themselves before the run time binds it, so that they can set the
// screen before the first start; the run time's binding then finds the same module.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cobterm.h"

struct ConmCall {
  int32_t slot;
  std::vector<intptr_t> args;
};

class ConmTest {
 public:
  // The module beside the running program.
  static std::string module_path() {
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string path(exe, n > 0 ? static_cast<size_t>(n) : 0);
    return path.substr(0, path.rfind('/') + 1) + "cobconm.so";
  }

  ConmTest() : handle_(dlopen(module_path().c_str(), RTLD_NOW)) {
    bind(reset, "conm_test_reset");
    bind(set_size, "conm_test_set_size");
    bind(set_colours, "conm_test_set_colours");
    bind(push_key, "conm_test_push_key");
    bind(set_answer, "conm_test_set_answer");
    bind(cell_, "conm_test_cell");
    bind(log_size_, "conm_test_log_size");
    bind(log_entry_, "conm_test_log_entry");
    bind(termi_calls, "conm_test_termi_calls");
    if (reset) reset();
  }
  ~ConmTest() {
    if (handle_) dlclose(handle_);
  }
  ConmTest(const ConmTest&) = delete;
  ConmTest& operator=(const ConmTest&) = delete;

  bool ok() const { return handle_ && reset && log_entry_; }

  void (*reset)() = nullptr;
  void (*set_size)(uint32_t lines, uint32_t columns) = nullptr;
  void (*set_colours)(uint32_t colours) = nullptr;
  void (*push_key)(int32_t word) = nullptr;
  void (*set_answer)(int32_t slot, int32_t value) = nullptr;  // slots 10, 11, 28-40, 43-51
  int (*termi_calls)() = nullptr;

  // The character and attribute of cell n of the record's device screen; false past the screen.
  bool cell(const TerminalRecord* record, uint32_t n, uint8_t* character, uint32_t* attribute) const {
    return cell_(record, n, character, attribute) != 0;
  }

  std::vector<ConmCall> log() const {
    std::vector<ConmCall> calls;
    for (int i = 0, n = log_size_(); i < n; ++i) {
      ConmCall c{};
      intptr_t args[8];
      int count = log_entry_(i, &c.slot, args);
      c.args.assign(args, args + (count > 0 ? count : 0));
      calls.push_back(c);
    }
    return calls;
  }

  // The slots called, in order.
  std::vector<int32_t> slots() const {
    std::vector<int32_t> s;
    for (const ConmCall& c : log()) s.push_back(c.slot);
    return s;
  }

 private:
  template <typename F>
  void bind(F& cell, const char* name) {
    cell = handle_ ? reinterpret_cast<F>(dlsym(handle_, name)) : nullptr;
  }

  void* handle_;
  int (*cell_)(const TerminalRecord*, uint32_t, uint8_t*, uint32_t*) = nullptr;
  int (*log_size_)() = nullptr;
  int (*log_entry_)(int, int32_t*, intptr_t*) = nullptr;
};

// The calls a child process logged in the file ZK_CONSOLE_LOG named.
inline std::vector<ConmCall> conm_log_read(const std::string& path) {
  std::vector<ConmCall> calls;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    ConmCall c{};
    if (!(words >> c.slot)) continue;
    for (long a; words >> a;) c.args.push_back(static_cast<intptr_t>(a));
    calls.push_back(c);
  }
  return calls;
}
