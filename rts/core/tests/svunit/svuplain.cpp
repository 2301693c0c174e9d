// SVUPLAIN: a plain shared library (no module information record) that posts its exit procedure
// while it is being loaded, as a library's start-up code may. The run time's entry is looked up
// in the process, which exports it.
//   SVUPLAIN()         answers 0.
//   svuplain_calls()   how often the exit procedure ran.
#include <dlfcn.h>

#include <cstdint>

#include "cobkit.h"

namespace {

int g_calls = 0;

int exit_proc(void*, uint32_t) {
  ++g_calls;
  return 0;
}

__attribute__((constructor)) void post_at_load() {
  using Post = void* (*)(int, int (*)(void*, uint32_t));
  if (auto post = reinterpret_cast<Post>(dlsym(RTLD_DEFAULT, "cobpostexitproc"))) post(1, exit_proc);
}

}  // namespace

ZK_KIT_ENTRY int32_t SVUPLAIN() { return 0; }
ZK_KIT_ENTRY int32_t svuplain_calls() { return g_calls; }
