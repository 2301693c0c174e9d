// The character functions are dynamic symbols of the shared library itself.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>

namespace {

// The path with its symbolic links resolved, so that two spellings of one file compare equal. A
// path that cannot be resolved comes back as given.
std::string real_path(const char* path) {
  char* real = realpath(path, nullptr);
  std::string text = real ? real : path;
  std::free(real);
  return text;
}

TEST(IfCharExport, EveryRoutineIsADynamicSymbolOfTheLibrary) {
  void* library = dlopen(ZK_COBKRNM_PATH, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr) << "the test links the library: " << dlerror();
  for (const char* name :
       {"CBL_FN_REVERSE", "CBL_FN_REVERSE_DBCS", "CBL_FN_UPPER0CASE", "CBL_FN_LOWER0CASE",
        "CBL_FN_CHAR", "CBL_FN_CHAR2", "CBL_FN_CHAR0NATIONAL", "CBL_FN_ORD", "CBL_FN_DISPLAY0OF",
        "CBL_FN_NATIONAL0OF"}) {
    void* symbol = dlsym(library, name);
    if (!symbol) {
      ADD_FAILURE() << name << " not exported";
      continue;
    }
    // dlsym on a handle also searches the libraries it depends on, so finding the name is not
    // enough: the file that holds the address must be the library itself.
    Dl_info info{};
    ASSERT_NE(dladdr(symbol, &info), 0) << name;
    EXPECT_EQ(real_path(info.dli_fname), real_path(ZK_COBKRNM_PATH)) << name;
  }
  dlclose(library);
}

}  // namespace
