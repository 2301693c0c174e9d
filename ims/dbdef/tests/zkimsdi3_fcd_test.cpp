// The file control block and key definition block ZKIMSDI3 opens a library file with, and the
// order of DLET's operations, as the recording fake file handler receives them (its directory
// first on COBPATH).
#include <dlfcn.h>

#include <cstring>
#include <utility>

#include "di3fixture.h"
#include "modules/kitfh.h"

using namespace std::string_literals;

namespace {

class Di3Fcd : public di3test::Di3Test {
 protected:
  // The recording handler's control block; the handler is loaded by the module's first open.
  static KitFhControl* handler() {
    void* fh = dlopen(ZK_KIT_FH_DIR "/zKFH.so", RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(fh, nullptr);
    if (!fh) return nullptr;
    KitFhControl* control = reinterpret_cast<KitFhControlProc>(dlsym(fh, "kitfh_control"))();
    dlclose(fh);
    return control;
  }
};

TEST_F(Di3Fcd, FirstOpenSendsTheTabledBlocks) {
  setting(1, "L01/");
  ASSERT_EQ(run("OPEN"), "00");
  KitFhControl* control = handler();
  ASSERT_NE(control, nullptr);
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
}

TEST_F(Di3Fcd, DletOfAThreeRecordDbdSendsItsOperationsInOrder) {
  setting(1, "L01/");
  ASSERT_EQ(run_with("OAIO", "01"), "00");
  KitFhControl* control = handler();
  ASSERT_NE(control, nullptr);
  *control = {};
  // The reads next meet records 2 and 3 of DBDA, then DBDB's first; every other call answers "00".
  const std::pair<int, const char*> reads[] = {
      {1, "DBDA    S1"}, {3, "DBDA    S2"}, {5, "DBDA    S3"}, {7, "DBDB    S1"}};
  for (const auto& [at, name] : reads) {
    KitFhAnswer& a = control->script[at];
    std::memset(a.record, 0, sizeof a.record);
    std::memcpy(a.record, name, std::strlen(name));
    a.fill_record = true;
  }
  control->answers = 10;
  EXPECT_EQ(run_with("DLET", "DBDA"), "00");
  ASSERT_EQ(control->count, 10);
  const unsigned char expected[] = {0xEB, 0xF5, 0xDB, 0xF5, 0xF7, 0xF5, 0xF7, 0xF5, 0xDB, 0xF7};
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(control->calls[i].opcode[0], 0xFA) << i;
    EXPECT_EQ(control->calls[i].opcode[1], expected[i]) << i;
  }
  // The final lock read and delete carry the first record's key.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(control->calls[8].record), 10), "DBDA    S1");
}

}  // namespace
