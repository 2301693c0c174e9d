// The loaded-program driver: a bare name that is a loaded entry whose loader offers open and stat
// is served by those operations; a name with a directory never reaches the entry table; an entry
// without them, or no entry, leaves the name to the disk driver.
#include "rts/io/rtldtfs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "cobkrnm.h"
#include "rts/core/rtthred.h"
#include "rts/io/owdiskfs.h"
#include "rts/io/rtfname.h"
#include "rts/io/rtfsys.h"
#include "rts/io/tests/iotest.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/ldtable.h"

namespace {

// The test loader: its entries' images are the file image.bin of the fixture.
std::string g_image;
int g_opens = 0;
int g_stats = 0;

FsHandle* image_open(EntryRecord*, uint32_t mode) {
  ++g_opens;
  int32_t error = 0;
  FsHandle disk{&owdiskfs_ops, nullptr, 0};
  return owdiskfs_ops.open(&disk, g_image.c_str(), mode, &error);
}

int image_stat(EntryRecord*, FsStatInfo* info) {
  ++g_stats;
  FsHandle disk{&owdiskfs_ops, nullptr, 0};
  return owdiskfs_ops.stat(&disk, g_image.c_str(), info);
}

const EntryOps kImageOps = [] {
  EntryOps ops{};
  ops.open = image_open;
  ops.stat = image_stat;
  return ops;
}();
const EntryOps kPlainOps{};

class Loaded : public iotest::TempDir {
 protected:
  void SetUp() override {
    iotest::TempDir::SetUp();
    ASSERT_EQ(cobinit(), 0);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    g_image = write("image.bin", "stored image");
    g_opens = g_stats = 0;
  }
  void TearDown() override {
    for (EntryRecord* e : {&with_, &without_}) {
      if (e->flags & kEntryInTable) ld_table_remove(rt_thread_context(), e, -1);
    }
    cobtidy();
    iotest::TempDir::TearDown();
  }
  void add(EntryRecord* e, const char* name, const EntryOps* ops) {
    *e = EntryRecord{};
    e->name = name;
    e->qualifier = "";
    e->name_length = static_cast<uint32_t>(std::strlen(name));
    e->address = e;
    e->ops = ops;
    e->flags = kEntryProgram | kEntryAlternative;
    ASSERT_EQ(ld_table_insert(rt_thread_context(), e, -1, nullptr), 1);
  }
  // The text of the file the switch opens for name; "-" and the error when none opens.
  static std::string open_text(const std::string& name, int32_t* error) {
    int parse_error = 0;
    FileNameRecord* record = rt_fname_parse(name.c_str(), -1, &parse_error, 0);
    FsHandle* h = rt_fsys_open(nullptr, record, kFsRead, error);
    rt_fname_free(record);
    if (h == nullptr) return "-";
    char buffer[64];
    const int32_t n = h->ops->read(h, buffer, sizeof buffer);
    h->ops->close(h);
    return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
  }
  EntryRecord with_{};
  EntryRecord without_{};
};

TEST_F(Loaded, ABareNameOfALoadedEntryOpensAndStatsThroughItsLoader) {
  add(&with_, "TPROG", &kImageOps);
  write("TPROG", "file on disk");
  int32_t error = -1;
  EXPECT_EQ(open_text("TPROG", &error), "stored image");
  EXPECT_EQ(error, 0);
  EXPECT_EQ(g_opens, 1);
  FsStatInfo info{};
  EXPECT_EQ(rt_fsys_stat("TPROG", &info), 0);
  EXPECT_EQ(info.size_low, 12u);
  EXPECT_EQ(g_stats, 1);

  // With a directory the name is the disk's, and the entry table is not asked.
  EXPECT_EQ(open_text("./TPROG", &error), "file on disk");
  EXPECT_EQ(open_text(dir_ + "/TPROG", &error), "file on disk");
  FsHandle h{};
  ASSERT_EQ(rt_fsys_find(&h, ""), &h);
  EXPECT_EQ(h.ops, &rtldtfs_ops);
  error = -1;
  EXPECT_EQ(rtldtfs_ops.open(&h, "sub/TPROG", kFsRead, &error), nullptr);
  EXPECT_EQ(error, 0) << "the switch goes on to the next driver";
  EXPECT_EQ(g_opens, 1);
  rt_fsys_release(&h);
}

TEST_F(Loaded, WithoutOpenAndStatOrWithoutAnEntryTheDiskServesTheName) {
  add(&without_, "PLAIN", &kPlainOps);
  write("PLAIN", "plain file");
  write("NOENTRY", "no entry");
  int32_t error = -1;
  for (const char* name : {"PLAIN", "NOENTRY"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(open_text(name, &error), "-");
    EXPECT_EQ(error, 0);
    FsStatInfo info{};
    EXPECT_EQ(rt_fsys_stat(name, &info), 0);
    FsHandle h{};
    EXPECT_EQ(rtldtfs_ops.stat(&h, name, &info), 19);
  }
  EXPECT_EQ(open_text("MISSING", &error), "-");
  EXPECT_EQ(error, 19);
}

}  // namespace
