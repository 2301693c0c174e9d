// A program for the windowed-entry tests: started with the argument words under test, it prints
// what PC_WIN_INIT answers. ZK_PROBE selects how it starts:
//   console  initialise as a console program, then ask
//   winmain  enter through _zKgWinMain2 with kept values (a null instance), then ask in the program
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cobkrnm.h"

namespace {

void report() {
  void* instance = nullptr;
  void* previous = reinterpret_cast<void*>(1);
  char* tail = nullptr;
  int32_t show = -1;
  int32_t rc = PC_WIN_INIT(&instance, &previous, &tail, &show);
  void* self = dlopen(nullptr, RTLD_NOLOAD | RTLD_LAZY);
  std::printf("rc %d executable %d previous %p tail [%s] show %d instance-call %d\n", rc,
              instance == self, previous, tail ? tail : "(null)", show,
              PC_WIN_INSTANCE() == instance);
  std::fflush(stdout);
}

extern "C" int32_t probe_program() {
  report();
  return 5;
}

char g_tail[] = "kept tail";

}  // namespace

int main() {
  const char* mode = std::getenv("ZK_PROBE");
  if (!mode) return 2;
  if (!std::strcmp(mode, "console")) {
    cobinit();
    report();
    cobtidy();
    return 0;
  }
  if (!std::strcmp(mode, "winmain")) {
    _zKgWinMain2(nullptr, reinterpret_cast<void*>(0x5678), g_tail, 3,
                 reinterpret_cast<const void*>(&probe_program), nullptr, 0);
  }
  return 3;
}
