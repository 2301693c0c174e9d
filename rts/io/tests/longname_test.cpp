// Names longer than 259 characters, given to the routines that take a file or directory name:
// each is refused with the status it gives a name it cannot use, and nothing happens to the file
// or directory that the name's first 259 characters would name (cutting it there would reach
// another file).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cobbytefile.h"
#include "cobdscan.h"
#include "cobfile.h"
#include "cobkrnm.h"
#include "rts/io/tests/envtree.h"

namespace {

constexpr int kNameTooLong = 0x39BC;  // 9/188
constexpr size_t kCut = 259;

class LongNames : public iotest::EnvTree {
 protected:
  void SetUp() override {
    iotest::EnvTree::SetUp();
    // A directory whose name is long enough that the cut of a long name lies inside the last
    // component, so that the cut name is one a file could have.
    prefix_ = dir(std::string(100, 'd')) + "/";
    ASSERT_LT(prefix_.size() + 8, kCut);
  }
  // A name of total characters in the directory, ending with ending.
  std::string long_name(size_t total, const std::string& ending = "") const {
    return prefix_ + std::string(total - prefix_.size() - ending.size(), 'f') + ending;
  }
  static std::string cut(const std::string& name) { return name.substr(0, kCut); }
  static bool exists(const std::string& name) {
    struct stat st {};
    return lstat(name.c_str(), &st) == 0;
  }
  // The entries of the directory.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    if (DIR* d = opendir(prefix_.c_str())) {
      while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
      }
      closedir(d);
    }
    return names;
  }

  std::string prefix_;
};

int create(const std::string& name, uint32_t* handle) {
  const std::string field = name + " ";
  const uint8_t access = 3, deny = 3;
  uint8_t device = 13;  // the name as given
  return CBL_CREATE_FILE(field.c_str(), &access, &deny, &device, handle);
}

TEST_F(LongNames, TwoCreatesWhoseNamesDifferPastTheLimitReachNoFile) {
  uint32_t h = 0;
  EXPECT_EQ(create(long_name(318, "_ONE"), &h), kNameTooLong);
  EXPECT_EQ(create(long_name(318, "_TWO"), &h), kNameTooLong);
  EXPECT_FALSE(exists(cut(long_name(318, "_ONE"))));
  EXPECT_TRUE(entries().empty());
  // At the limit a name is taken whole.
  const std::string longest = long_name(kCut);
  ASSERT_EQ(create(longest, &h), 0);
  EXPECT_EQ(CBL_CLOSE_FILE(&h), 0);
  EXPECT_TRUE(exists(longest));
}

// Each routine given a 300-character name, with the cut name's file or directory in place where
// the routine would touch it: the routine answers its refusal and the cut name is left as it was.
TEST_F(LongNames, EveryRoutineRefusesANameTooLongAndLeavesTheCutNameAlone) {
  const std::string name = long_name(300);
  const std::string field = name + " ";
  const std::string victim = cut(name);
  const std::string source = path("source.dat");
  write("source.dat", "source");
  const std::string source_field = source + " ";
  enum class Before { kNothing, kFile, kDirectory };
  const struct {
    const char* what;
    Before before;  // what stands at the cut name before the call
    std::function<int()> call;
    int status;  // 0: any refusal
  } rows[] = {
      {"CBL_CREATE_FILE", Before::kNothing,
       [&] {
         uint32_t h = 0;
         return create(name, &h);
       },
       kNameTooLong},
      {"CBL_OPEN_FILE, open or create", Before::kNothing,
       [&] {
         const uint8_t access = 3 | 8 | 32, deny = 3;
         uint8_t device = 0;
         uint32_t h = 0;
         return CBL_OPEN_FILE(field.c_str(), &access, &deny, &device, &h);
       },
       kNameTooLong},
      {"CBL_OPEN_FILE, searched", Before::kFile,
       [&] {
         const uint8_t access = 1, deny = 3;
         uint8_t device = 0;
         uint32_t h = 0;
         return CBL_OPEN_FILE(field.c_str(), &access, &deny, &device, &h);
       },
       kNameTooLong},
      {"CBL_DELETE_FILE", Before::kFile, [&] { return CBL_DELETE_FILE(field.c_str()); }, kNameTooLong},
      {"CBL_RENAME_FILE to it", Before::kNothing,
       [&] { return CBL_RENAME_FILE(source_field.c_str(), field.c_str()); }, kNameTooLong},
      {"CBL_RENAME_FILE from it", Before::kFile,
       [&] { return CBL_RENAME_FILE(field.c_str(), source_field.c_str()); }, kNameTooLong},
      {"CBL_COPY_FILE to it", Before::kNothing,
       [&] { return CBL_COPY_FILE(source_field.c_str(), field.c_str()); }, kNameTooLong},
      {"CBL_CHECK_FILE_EXIST", Before::kFile,
       [&] {
         CblFileInfo info{};
         return CBL_CHECK_FILE_EXIST(field.c_str(), &info);
       },
       kNameTooLong},
      {"CBL_GET_FILE_INFO", Before::kFile,
       [&] {
         CblFileInfo info{};
         const uint8_t flags = 1;
         return CBL_GET_FILE_INFO(&flags, field.c_str(), &info);
       },
       kNameTooLong},
      {"CBL_LOCATE_FILE", Before::kFile,
       [&] {
         std::vector<uint8_t> result(2 + 300, ' ');
         result[0] = 300 >> 8;
         result[1] = 300 & 0xFF;
         const uint8_t mode = 0;
         uint8_t exist = 0, path_flag = 0;
         return CBL_LOCATE_FILE(field.c_str(), &mode, result.data(), &exist, &path_flag);
       },
       3},
      {"CBL_CREATE_DIR", Before::kNothing, [&] { return CBL_CREATE_DIR(field.c_str()); }, kNameTooLong},
      {"CBL_DELETE_DIR", Before::kDirectory, [&] { return CBL_DELETE_DIR(field.c_str()); }, kNameTooLong},
      {"CBL_CHANGE_DIR", Before::kDirectory, [&] { return CBL_CHANGE_DIR(field.c_str()); }, kNameTooLong},
      {"CBL_DIR_SCAN_START", Before::kFile,
       [&] {
         // The name with its length in front (2 bytes, native order).
         const auto length = static_cast<uint16_t>(name.size());
         std::string counted(reinterpret_cast<const char*>(&length), sizeof length);
         counted += name;
         void* scan = nullptr;
         const int status = CBL_DIR_SCAN_START(&scan, reinterpret_cast<const uint8_t*>(counted.data()), 0, 0);
         if (status == 0) CBL_DIR_SCAN_END(scan);
         return status;
       },
       0},
  };
  char start_dir[4096];
  ASSERT_NE(getcwd(start_dir, sizeof start_dir), nullptr);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string relative = victim.substr(path("").size());
    if (row.before == Before::kFile) write(relative, "victim");
    if (row.before == Before::kDirectory) {
      ASSERT_EQ(mkdir(victim.c_str(), 0700), 0);
    }
    const int status = row.call();
    if (row.status != 0) {
      EXPECT_EQ(status, row.status);
    } else {
      EXPECT_NE(status, 0);
    }
    char now[4096];
    ASSERT_NE(getcwd(now, sizeof now), nullptr);
    EXPECT_STREQ(now, start_dir);
    EXPECT_EQ(read("source.dat"), "source");
    switch (row.before) {
      case Before::kNothing: EXPECT_FALSE(exists(victim)); break;
      case Before::kFile: EXPECT_EQ(read(relative), "victim"); break;
      case Before::kDirectory: EXPECT_EQ(rmdir(victim.c_str()), 0) << "the directory is still there"; break;
    }
    unlink(victim.c_str());
    EXPECT_TRUE(entries().empty());
  }
}

// The C workers take a NUL-terminated name: one of 4,096 or 65,536 characters is refused whole,
// and no file is made under any cut of it.
TEST_F(LongNames, TheCWorkersRefuseAVeryLongName) {
  for (size_t length : {size_t{260}, size_t{4096}, size_t{65536}}) {
    SCOPED_TRACE(length);
    const std::string name = long_name(length);
    for (bool make : {false, true}) {
      uint8_t device = 0;
      uint32_t h = 0;
      const int status = make ? cb_file_create(nullptr, name.c_str(), 3, 3, &device, &h)
                              : cb_file_open(nullptr, name.c_str(), 3 | 8, 3, &device, &h);
      EXPECT_EQ(status, kNameTooLong) << (make ? "create" : "open or create");
    }
    EXPECT_TRUE(entries().empty());
  }
}

}  // namespace
