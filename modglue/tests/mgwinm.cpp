// MGWINM: a test module written for the windowed entry. It asks the binding layer for the windowed
// start-up values and starts its program through the layer's windowed main entry.
// Exports:
//   mg_win_values(init, ...)  gp_winmain_args_init first when init is set, then
//                             gp_winmain_args_get into the four outputs; answers its result
//   mg_win_instance()         gp_instance_get()
//   mg_win_run(tail, show)    gp_winmain_call with a null instance, previous 0x5678, tail, show
//                             and the program MGWPROG; does not come back
//   MGWPROG(command line)     the program: writes to the standard error stream what PC_WIN_INIT
//                             answers it, "instance main|other previous <hex> tail [<text>] show
//                             <n>", and answers 7
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>

#include "modglue/modglue.h"

#define MG_EXPORT extern "C" __attribute__((visibility("default")))

extern "C" int32_t PC_WIN_INIT(void** instance, void** previous, char** tail, int32_t* show);
ZK_BIND_STUB(PC_WIN_INIT);

MG_EXPORT int32_t MGWPROG(unsigned char*) {
  void* instance = nullptr;
  void* previous = nullptr;
  char* tail = nullptr;
  int32_t show = 0;
  PC_WIN_INIT(&instance, &previous, &tail, &show);
  void* main_program = dlopen(nullptr, RTLD_LAZY | RTLD_NOLOAD);
  std::fprintf(stderr, "instance %s previous %zx tail [%s] show %d\n",
               instance == main_program ? "main" : "other", reinterpret_cast<size_t>(previous),
               tail ? tail : "(null)", show);
  return 7;
}

MG_EXPORT int32_t mg_win_values(int init, void** instance, void** previous, char** tail,
                                int32_t* show) {
  if (init) gp_winmain_args_init();
  return gp_winmain_args_get(instance, previous, tail, show);
}

MG_EXPORT void* mg_win_instance() { return gp_instance_get(); }

MG_EXPORT void mg_win_run(char* tail, int32_t show) {
  gp_winmain_call(nullptr, reinterpret_cast<void*>(0x5678), tail, show,
                  reinterpret_cast<const void*>(&MGWPROG));
}
