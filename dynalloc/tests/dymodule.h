// DYNALC99 end to end, shared by its tests: a fixture that finds the module along COBPATH with the
// stand-ins it calls by name (DYNAMSG, _CODESET, MVS_JOB_STEP_RESOURCE_MGR, MVSCATIO) beside each
// other, starts the run time for each case with an empty recorder and empty scripts, and reads the
// recorder's log.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cobkrnm.h"
#include "dynalloc/tests/dyreqkit.h"
#include "mvsscript.h"
#include "zkrecord.h"

namespace dytest {

using Message = std::vector<std::string>;  // id, then each insert's text

class ModuleTest : public testing::Test {
 protected:
  void SetUp() override {
    setenv("COBPATH", DY_MODULE_DIR ":" ZK_KIT_DIR, 1);
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    ASSERT_EQ(cobinit(), 0);
    zk_record_clear();
    mvs_script_clear();
  }
  void TearDown() override {
    cobtidy();
    mvs_script_clear();
  }

  // The DYNAMSG calls of the log from call `from` on: id and inserts, after checking the item
  // count the program saw and the control item.
  static std::vector<Message> messages(size_t from = 0) {
    std::vector<Message> out;
    for (size_t c = from; c < zk_record_calls(); ++c) {
      if (std::string(zk_record_program(c)) != "DYNAMSG") continue;
      EXPECT_EQ(static_cast<size_t>(zk_record_seen(c)), zk_record_items(c));
      Message m;
      for (size_t k = 0; k < zk_record_items(c); ++k) {
        size_t n = 0;
        const unsigned char* bytes = zk_record_bytes(c, k, &n);
        std::string text(reinterpret_cast<const char*>(bytes), n);
        if (k == 1) {
          EXPECT_EQ(text, std::string("\0\0 ", 3));
          continue;
        }
        m.push_back(k == 0 ? text : text.substr(2));
      }
      out.push_back(m);
    }
    return out;
  }

  // Item k of call c of the log.
  static std::string item(size_t c, size_t k) {
    size_t n = 0;
    const unsigned char* bytes = zk_record_bytes(c, k, &n);
    return bytes ? std::string(reinterpret_cast<const char*>(bytes), n) : std::string();
  }

  Arena arena;
};

}  // namespace dytest
