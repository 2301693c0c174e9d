// Tests of the support programs: a load fills its cell with the listed entries' addresses once,
// a missing program or entry is error 173, and cancelling the program empties every cell, whether
// the program had its record (the table on its owner list) or not (a block posted on its entry).
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "cobkrnm.h"
#include "testing/kit_runtime_fixture.h"
#include "rts/core/rtinit.h"
#include "rts/loader/svsuppgm.h"
#include "rts/loader/xecall.h"

namespace {

const char* const kEntries[] = {"SQLOPEN", "SQLFETCH", nullptr};

class SupportProgramTest : public KitRunTimeTest {
 protected:
  // The address of an export of KITSQL.so, which the run time has loaded.
  static void* kitsql(const char* name) {
    void* h = dlopen(ZK_KIT_DIR "/KITSQL.so", RTLD_NOW | RTLD_NOLOAD);
    if (!h) return nullptr;
    void* address = dlsym(h, name);
    dlclose(h);
    return address;
  }
  static bool all_cells_empty() {
    for (int c = 0; c < kSvSupportCells; ++c) {
      if (sv_support_cell(static_cast<SvSupportCell>(c))) return false;
    }
    return true;
  }
};

TEST_F(SupportProgramTest, TheCellHoldsEachListedEntrysAddress) {
  void* const* table = zK_xe_sql_load("KITSQL", kEntries);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(sv_support_cell(kSvSupportSql), table);
  EXPECT_EQ(table[0], kitsql("SQLOPEN"));
  EXPECT_EQ(table[1], kitsql("SQLFETCH"));
  EXPECT_EQ(table[2], nullptr) << "the table ends with a zero word";
  EXPECT_EQ(reinterpret_cast<int32_t (*)()>(table[1])(), 2);
  const char* const other[] = {"SQLOPEN", nullptr};
  EXPECT_EQ(zK_xe_sql_load("KITSQL", other), table) << "a filled cell is answered as it is";
  EXPECT_EQ(sv_support_cell(kSvSupportCgi), nullptr) << "each routine has its own cell";
}

TEST_F(SupportProgramTest, AMissingProgramOrEntryIs173NamingIt) {
  EXPECT_EXIT(zK_xe_odbc_load("NOSUCHPG", kEntries), testing::ExitedWithCode(32),
              "173[^\n]*\n?[^\n]*NOSUCHPG|NOSUCHPG[^\n]*\n?[^\n]*173");
  const char* const missing[] = {"SQLOPEN", "SQLGONE", nullptr};
  EXPECT_EXIT(zK_xe_odbc_load("KITSQL", missing), testing::ExitedWithCode(32),
              "173[^\n]*\n?[^\n]*SQLGONE|SQLGONE[^\n]*\n?[^\n]*173");
}

// Cancelling KITSQL empties all six cells; ran_first: the program ran before the load, so its
// table goes on its record's owner list, else it is a block posted on its entry.
struct CancelCase {
  const char* label;
  bool ran_first;
  int cancel_flags;  // CBL_CANCEL: 0x1 physical, 0 logical
};

class SupportCancelTest : public SupportProgramTest,
                          public testing::WithParamInterface<CancelCase> {};

TEST_P(SupportCancelTest, CancellingTheProgramEmptiesEveryCell) {
  const CancelCase& c = GetParam();
  if (c.ran_first) {
    ASSERT_EQ(xe_call_by_name(nullptr, "KITSQL", 0, nullptr), 0);
  }
  ASSERT_NE(zK_xe_sql_load("KITSQL", kEntries), nullptr);
  ASSERT_NE(zK_xe_com_load("KITSQL", kEntries), nullptr);
  ASSERT_NE(zK_xe_prt_load("KITSQL", kEntries), nullptr);
  EXPECT_FALSE(all_cells_empty());
  CBL_CANCEL(c.cancel_flags, "KITSQL ");
  EXPECT_TRUE(all_cells_empty());
  // Loaded again afresh.
  void* const* table = zK_xe_sql_load("KITSQL", kEntries);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table[0], kitsql("SQLOPEN"));
}

INSTANTIATE_TEST_SUITE_P(Cases, SupportCancelTest,
                         testing::Values(CancelCase{"RecordOwnsTheTable", true, 0},
                                         CancelCase{"EntryOwnsTheTable", false, 0x1}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
