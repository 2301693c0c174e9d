// ow_module_of_address: addresses in a shared object, the main program and the C library are
// placed in their own module, with the module's path and the handle dlopen gives for
// it; an address in no module and a nonzero flag are refused.
#include "platform/modaddr.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

int main_program_data = 7;

std::string real(const char* path) {
  char full[PATH_MAX];
  return realpath(path, full) ? full : path;
}

TEST(ModuleOfAddress, PlacesAddressesInTheirModule) {
  void* fixture = dlopen(LOADED_FIXTURE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(fixture, nullptr) << dlerror();
  void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(libc, nullptr);
  void* self = dlopen(nullptr, RTLD_NOW);
  link_map* fixture_map = nullptr;
  ASSERT_EQ(dlinfo(fixture, RTLD_DI_LINKMAP, &fixture_map), 0);
  char exe[PATH_MAX] = {};
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  struct Case {
    const char* what;
    const void* address;
    void* handle;
    std::string path;  // empty: only the handle is checked
  };
  const Case cases[] = {
      {"the dynamic section of a shared object", fixture_map->l_ld, fixture,
       real(LOADED_FIXTURE_PATH)},
      {"code of the C library", dlsym(libc, "malloc"), libc, ""},
      {"data of the main program", &main_program_data, self, exe},
      {"code of the main program", reinterpret_cast<const void*>(&real), self, exe},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char name[kOwModuleNameSize];
    void* handle = nullptr;
    ASSERT_EQ(ow_module_of_address(0, c.address, name, &handle), 0);
    EXPECT_EQ(handle, c.handle);
    if (!c.path.empty()) {
      EXPECT_EQ(real(name), c.path);
    }
    // The module's mapping starts at or below the address.
    EXPECT_LE(plat_module_base(handle), c.address);
    EXPECT_NE(plat_module_base(handle), nullptr);
  }
  dlclose(self);
  dlclose(libc);
  dlclose(fixture);
}

TEST(ModuleOfAddress, AnAddressInNoModuleIsMinusOneAndAFlagIs181) {
  int on_the_stack = 0;
  char name[kOwModuleNameSize] = "untouched";
  void* handle = &on_the_stack;
  EXPECT_EQ(ow_module_of_address(0, &on_the_stack, name, &handle), -1);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(ow_module_of_address(0, nullptr, nullptr, nullptr), -1);

  std::snprintf(name, sizeof name, "untouched");
  handle = &on_the_stack;
  EXPECT_EQ(ow_module_of_address(1, reinterpret_cast<const void*>(&real), name, &handle), 181);
  EXPECT_STREQ(name, "untouched");
  EXPECT_EQ(handle, &on_the_stack);
  EXPECT_EQ(plat_module_base(nullptr), nullptr);
}

}  // namespace
