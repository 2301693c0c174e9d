// The shared library in a process of its own making: loaded alone it comes into service; loaded
// where the single-threaded run time already is, it stays out of service and every entry fails.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

// A library unloaded without being tidied leaves its memory behind on purpose (thread records live
// for the process); the leak checker is told so in the one test that unloads it.
extern "C" __attribute__((visibility("default"))) int __lsan_is_turned_off() { return std::getenv("ZK_UNLOADED_LIBRARY") != nullptr; }

namespace {

using IntEntry = int (*)();

struct Library {
  void* handle;
  template <typename T>
  T entry(const char* name) {
    void* sym = dlsym(handle, name);
    EXPECT_NE(sym, nullptr) << name;
    return reinterpret_cast<T>(sym);
  }
};

TEST(LibraryLoad, LibraryAloneComesIntoService) {
  Library rts{dlopen(ZK_LIBCOBKRNM, RTLD_NOW)};
  ASSERT_NE(rts.handle, nullptr) << dlerror();
  auto* state = rts.entry<const uint32_t*>("_zKinit");
  EXPECT_EQ(*state, 1u) << "attach ran the process stage";
  EXPECT_EQ(rts.entry<IntEntry>("cobinit")(), 0);
  EXPECT_EQ(*state, 3u);
  EXPECT_EQ(rts.entry<IntEntry>("cobtidy")(), 0);
  EXPECT_EQ(*state, 0u);
}

TEST(LibraryLoad, RefusedBesideTheSingleThreadedRunTime) {
  ASSERT_NE(dlopen(ZK_LIBCOBKRNS, RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
  testing::internal::CaptureStderr();
  Library rts{dlopen(ZK_LIBCOBKRNM, RTLD_NOW)};
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_NE(rts.handle, nullptr) << dlerror();
  EXPECT_NE(err.find("single-threaded run time is already loaded"), std::string::npos) << err;

  auto* state = rts.entry<const uint32_t*>("_zKinit");
  EXPECT_EQ(*state, 0u) << "nothing was initialised";
  for (const char* name : {"cobinit", "cobtidy", "cobthreadtidy"}) {
    EXPECT_EQ(rts.entry<IntEntry>(name)(), -1) << name;
  }
  EXPECT_EQ(rts.entry<int (*)(uint32_t)>("rt_process_init")(3), 0);
  EXPECT_EQ(*state, 0u);
}

// The library unloaded again leaves nothing behind that a thread's end would call into.
TEST(LibraryLoad, UnloadedLibraryLeavesNoThreadEndProcedure) {
  EXPECT_EXIT(
      {
        std::thread([] {
          void* h = dlopen(ZK_LIBCOBKRNM, RTLD_NOW);
          if (!h) std::_Exit(2);
          reinterpret_cast<IntEntry>(dlsym(h, "cobinit"))();
          dlclose(h);
        }).join();
        setenv("ZK_UNLOADED_LIBRARY", "1", 1);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
