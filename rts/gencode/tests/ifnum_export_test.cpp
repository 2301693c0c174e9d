// The numeric intrinsic functions are exported by name: compiled modules bind them through their
// stubs, which find them among libcobkrnm.so's dynamic symbols.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "rts/gencode/ifnum.h"

namespace {

TEST(IfNumExports, TheRoutinesAreDynamicSymbolsOfTheLibrary) {
  void* library = dlopen(ZK_COBKRNM_PATH, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr) << dlerror();
#define IFNUM_NAME(name) #name,
  for (const char* name : {IFNUM_ROUTINES(IFNUM_NAME)}) {
    EXPECT_NE(dlsym(library, name), nullptr) << name;
  }
#undef IFNUM_NAME
  dlclose(library);
}

}  // namespace
