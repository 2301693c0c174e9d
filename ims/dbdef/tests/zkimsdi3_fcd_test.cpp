// The file control block and key definition block ZKIMSDI3 opens a library file with, as the
// recording fake file handler receives them (its directory first on COBPATH).
#include <dlfcn.h>

#include "di3fixture.h"
#include "modules/kitfh.h"

using namespace std::string_literals;

namespace {

class Di3Fcd : public di3test::Di3Test {};

TEST_F(Di3Fcd, FirstOpenSendsTheTabledBlocks) {
  setting(1, "L01/");
  ASSERT_EQ(run("OPEN"), "00");
  void* fh = dlopen(ZK_KIT_FH_DIR "/zKFH.so", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(fh, nullptr);
  KitFhControl* control = reinterpret_cast<KitFhControlProc>(dlsym(fh, "kitfh_control"))();
  ASSERT_GE(control->count, 1);
  const KitFhCall& open = control->calls[0];
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(open.opcode), 2), "\xFA\x00"s);

  // The block's first 98 bytes, those the handler reads, as tabled; the bytes the database I/O
  // module's open check may set (22, 24, 54-55) and the addresses are compared apart.
  unsigned char expected[98] = {};
  expected[5] = 2;
  expected[6] = 0x88;
  expected[7] = 0x80;
  expected[12] = 24;
  expected[25] = 0x20;
  expected[33] = 0x80;
  expected[34] = 8;
  expected[39] = 200;
  expected[49] = 200;
  expected[51] = 200;
  for (int at = 0; at < 98; ++at) {
    if (at == 22 || at == 24 || at == 54 || at == 55 || (at >= 56 && at < 68)) continue;
    EXPECT_EQ(open.block[at], expected[at]) << "byte " << at;
  }
  const auto* record = static_cast<const unsigned char*>(ow_addr32_get(open.block + 56));
  const auto* name = static_cast<const char*>(ow_addr32_get(open.block + 60));
  const auto* keys = static_cast<const unsigned char*>(ow_addr32_get(open.block + 64));
  ASSERT_NE(record, nullptr);
  ASSERT_NE(name, nullptr);
  ASSERT_NE(keys, nullptr);
  EXPECT_TRUE(ow_low_owns(record, 200));
  EXPECT_EQ(std::string(name, 24), "L01/DBDGEN2.DAT" + std::string(9, ' '));
  const unsigned char key_block[40] = {0, 40, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0,
                                       0, 1, 0, 30, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                       0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 18};
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(keys), 40),
            std::string(reinterpret_cast<const char*>(key_block), 40));
  dlclose(fh);
}

}  // namespace
