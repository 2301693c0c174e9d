// The level-3 module of the level-2 benchmark (DBX42L3P, never part of the tests): it answers
// every call with the next answer of a prepared table, the level-3 calls of one walk over the
// worked-example PCB in their order, and records nothing.
#include <cstdint>
#include <cstring>

#include "cobkit_prog.h"

ZK_KIT_MODULE();

namespace {

struct Answer {
  char rc[5];
  uint16_t code;      // FEEDBACK-SEGMENT-NUMBER; 0: the feedback area is not written
  char level[3];      // FEEDBACK-LEVEL and LEVEL3-LEVEL
};

// One walk of three requests: the root; the first child below it; the next root ends the first
// child, the second is not there, the root is popped and the target ends.
constexpr Answer kWalk[] = {
    {"0000", 1, "01"},  // READNEXT: the root
    {"0000", 0, ""},    // PLKEY
    {"0000", 3, "02"},  // READDNSC: sensitive segment 2
    {"0000", 1, "01"},  // READNEXT: the next root, not below the base level
    {"0000", 0, ""},    // PLKEY
    {"0023", 0, ""},    // READDNSC: sensitive segment 3 not there
    {"0000", 0, ""},    // READDIRP: back on the root
    {"1001", 0, ""},    // FLUSHCHL
    {"0010", 0, ""},    // READNEXT: the end of the target
};
constexpr size_t kAnswers = sizeof kWalk / sizeof kWalk[0];
size_t g_next = 0;

constexpr uint32_t kReturn = 19;
constexpr uint32_t kSegNumber = 3871, kLevel = 3875, kL3Level = 3877;

unsigned char g_ws[1];
ZkKitProgram g_program = zk_kit_program("DBX42L3P\0", g_ws, sizeof g_ws, nullptr, 0);
constexpr auto kParams = zk_kit_params<7>();

}  // namespace

ZK_KIT_ENTRY int32_t DBX42L3P(ZK_KIT_ARGS) {
  return zk_kit_run(
      g_program, kParams.data(), ZK_KIT_ARGV,
      [](void** linkage, ProgramFrame&) -> int32_t {
        const Answer& a = kWalk[g_next];
        g_next = (g_next + 1) % kAnswers;
        std::memcpy(static_cast<unsigned char*>(linkage[0]) + kReturn, a.rc, 4);
        if (a.code) {
          auto* fb = static_cast<unsigned char*>(linkage[2]);
          fb[kSegNumber] = static_cast<unsigned char>(a.code >> 8);
          fb[kSegNumber + 1] = static_cast<unsigned char>(a.code);
          std::memcpy(fb + kLevel, a.level, 2);
          std::memcpy(fb + kL3Level, a.level, 2);
        }
        return 0;
      },
      false);
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(DBX42L3P)
ZK_KIT_ENTRY_NAMES_END;
