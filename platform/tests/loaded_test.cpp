// plat_loaded_library: an object in the process is found by its file name, whatever folder it
// was loaded from; a name that is not loaded, even one the loader's search would find on disk,
// gives null and is not loaded by the probe.
#include "platform/loaded.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

TEST(LoadedLibrary, FindsAnObjectLoadedByPathByItsFileNameUntilItIsUnloaded) {
  void* loaded = dlopen(LOADED_FIXTURE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(loaded, nullptr) << dlerror();
  void* found = plat_loaded_library(LOADED_FIXTURE_FILE, RTLD_NOW);
  EXPECT_EQ(found, loaded);
  if (found) dlclose(found);
  dlclose(loaded);
  EXPECT_EQ(plat_loaded_library(LOADED_FIXTURE_FILE, RTLD_NOW), nullptr);
}

TEST(LoadedLibrary, NamesNotLoadedGiveNullAndStayUnloaded) {
  struct Case {
    const char* name;
    const char* why;
  };
  const Case cases[] = {
      {"libz.so.1", "on disk along the loader's search, not loaded"},
      {"libnot-a-library.so", "nowhere"},
      {"c.so.6", "a tail of a loaded object's name"},
      {"", "the main program has no path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(plat_loaded_library(c.name, RTLD_LAZY), nullptr);
    if (c.name[0]) {
      EXPECT_EQ(dlopen(c.name, RTLD_LAZY | RTLD_NOLOAD), nullptr);
    }
  }
}

TEST(LoadedLibrary, FindsASystemLibraryTheProcessUses) {
  void* libc = plat_loaded_library("libc.so.6", RTLD_LAZY);
  ASSERT_NE(libc, nullptr);
  EXPECT_NE(dlsym(libc, "malloc"), nullptr);
  dlclose(libc);
}

}  // namespace
