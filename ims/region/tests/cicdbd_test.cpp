// ZKIMSCIC's open of the DBD definitions over the real ZKIMSDI2, ZKIMSDI3 and database I/O
// module (no stand-in of any of them on COBPATH): scheduling opens the cache across the
// libraries, which then serves a DBD from the second library and answers "23" for one in none.
// The other scheduling tests run over a scripted ZKIMSDI2, so this is where a change of the
// modules behind it that breaks region control shows.
#include <unistd.h>

#include "cicfixture.h"
#include "dbdlib.h"

namespace {

using cictest::CicTest;

class CicOverDefinitions : public CicTest {
 protected:
  std::vector<std::string> system_standins() const override { return {}; }

  // The libraries are short directories relative to the case's work directory.
  void SetUp() override {
    CicTest::SetUp();
    ASSERT_NE(getcwd(home_, sizeof home_), nullptr);
    ASSERT_EQ(chdir(work_.c_str()), 0);
  }
  void TearDown() override {
    std::string area(256, ' ');
    di2("CLOS", area);
    EXPECT_EQ(chdir(home_), 0);
    CicTest::TearDown();
  }

  static std::string di2(const char* function, std::string& area) {
    char f[4];
    std::memcpy(f, function, 4);
    char status[2] = {'?', '?'};
    call("ZKIMSDI2", {f, status, area.data()});
    return {status, 2};
  }

  char home_[4096] = {};
};

TEST_F(CicOverDefinitions, SchedulingOpensTheRealDefinitionModules) {
  ims_setting_put("DBX42SET", "IMSLIB01", "L1/", 3);  // no file there
  std::string stored = dbdlib::record("DBDA", "SEG1", 2, 0);
  stored[100] = 'a';
  dbdlib::write("L2", {stored, dbdlib::control()});
  ims_setting_put("DBX42SET", "IMSLIB02", "L2/", 3);
  // A PSB of one database PCB, as the ACBTABLE stand-in answers it: the count at 24, the fill
  // address at 34, the PCB's address and kind in the entry at 64.
  unsigned char* block = static_cast<unsigned char*>(ow_low_alloc(80));
  unsigned char* pcbs = static_cast<unsigned char*>(ow_low_alloc(24));
  ASSERT_NE(block, nullptr);
  ASSERT_NE(pcbs, nullptr);
  std::memset(block, 0, 80);
  std::memset(pcbs, 0, 24);
  const uint16_t count = 1;
  std::memcpy(block + 24, &count, 2);
  const uint32_t fill = cictest::low(pcbs + 16), pcb = cictest::low(pcbs + 8);
  std::memcpy(block + 34, &fill, 4);
  std::memcpy(block + 64, &pcb, 4);
  block[68] = 'D';
  const uint32_t cell = cictest::low(block);
  ims_setting_put("ACBTABLE", "ACBG", &cell, 4);
  ASSERT_EQ(load("TXR "), 0);
  std::memcpy(req_ + 4, "PSBONE  ", 8);
  cic("PCB ");
  EXPECT_EQ(result(), "0000");
  EXPECT_EQ(cic_region()[9], 1);  // the definitions are open
  EXPECT_EQ(std::string(reinterpret_cast<char*>(cic_work() + 30), 2), "00");
  // The cache the scheduling opened serves the DBD of library 2.
  std::string area(256, ' ');
  area.replace(0, dbdlib::kKey, stored.substr(0, dbdlib::kKey));
  EXPECT_EQ(di2("GU  ", area), "00");
  EXPECT_EQ(area.substr(0, dbdlib::kKey), stored.substr(0, dbdlib::kKey));
  EXPECT_EQ(area[100], 'a');
  area.assign(256, ' ');
  area.replace(0, 8, "DBDZ    ");
  EXPECT_EQ(di2("GU  ", area), "23");
  cic("TERM", false);
  ow_low_free(block);
  ow_low_free(pcbs);
}

}  // namespace
