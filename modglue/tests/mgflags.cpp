// MGFLAGS: a test module whose requirement record has bit 0 of its module flags set (and bit 31,
// which nothing reads), behind a one-program entry-name table; the layer's default information
// record. MGFLAGS() answers 7 and calls nothing.
#include <cstdint>

#include "cobmodule.h"
#include "modglue/tests/mgtest.h"

#define MG_EXPORT extern "C" __attribute__((visibility("default")))

MG_EXPORT int MGFLAGS() { return 7; }

struct __attribute__((packed)) EntryNames {
  MG_NAME_RECORD(MGFLAGS)
  uint8_t end = 0;
  RtsRequirement requirement = {0, 4, 5, 0, {0x01, 0, 0, 0x80}};
};
extern "C" {
__attribute__((visibility("default"))) constinit EntryNames _zKentrynames{};
}
