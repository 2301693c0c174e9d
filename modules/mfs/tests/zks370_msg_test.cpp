// The shipped MFS generator message file ZKS370.MSG, as built into the IMS modules' directory:
// every id the generator and its parsers ask for is there, in records of at most 87 characters;
// no placeholder reads further than the variable its issuer passes, nor a variable not passed;
// each line fits the generator's 60 columns with its values at full width; and ZKIMSMSG returns
// each id with its variables in place and no error line, the file found by its bare name.
#include <string>
#include <vector>

#include "imsfixture.h"
#include "ims/region/tests/msgfilefix.h"
#include "modules/mfs/mfsiface.h"

namespace {

const std::string kFile = ZK_IMS_MODULE_DIR "/ZKS370.MSG";

struct Expected {
  const char* id;
  std::vector<uint32_t> widths;  // of the variables the issuers pass, in order
};

const Expected kIds[] = {
    {"MFSU01", {5, 40, 60}}, {"MFSU02", {60}},   {"MFSW23", {8}},    {"MFSL22", {3}},
    {"MFSL23", {5}},
    {"MFSL19", {5}},         {"MFSL01", {4}},    {"MFSW16", {8, 4}}, {"MFSL16", {4, 3}},
    {"MFSL17", {6, 5}},      {"MFS834", {2, 3}}, {"MFS835", {2, 3}}, {"MFSW12", {8}},
    {"MFSL18", {5}},         {"MFSL20", {5}},    {"MFSL24", {5}},    {"MFSL21", {5}},
    {"MFSW13", {8}},         {"MFSL25", {2}},    {"MFSL26", {5}},    {"MFSL27", {3, 3}},
    {"MFSW30", {}},          {"MFSW31", {8}},
    // The parsers' own (mfsparse.h): two 16-character variables passed with every one.
    {"MFSS01", {16, 16}},    {"MFSS02", {16, 16}}, {"MFSS03", {16, 16}}, {"MFSS04", {16, 16}},
    {"MFSS05", {16, 16}},    {"MFSS06", {16, 16}}, {"MFSS07", {16, 16}}, {"MFSS08", {16, 16}},
    {"MFSS09", {16, 16}},    {"MFSS10", {16, 16}}, {"MFSS11", {16, 16}},
};

using msgfix::MsgFile;

MsgFile read_file() { return msgfix::read_msg_file(kFile); }

// The character that marks variable k's value: none appears in a text.
char mark(size_t k) { return "~^@&+`"[k]; }

// The lines built with variable k holding width marks and then '#', and variables not passed
// holding '!'.
std::vector<std::string> built(const std::vector<std::string>& lines, const Expected& e) {
  unsigned char values[kMsgMaxVariables][kMsgTextColumns];
  for (uint32_t k = 0; k < kMsgMaxVariables; ++k) {
    const bool passed = k < e.widths.size();
    std::memset(values[k], passed ? '#' : '!', kMsgTextColumns);
    if (passed) std::memset(values[k], mark(k), e.widths[k]);
  }
  return msgfix::build_msg_lines(lines, values, e.id, kMsgWorkLine);
}

TEST(Zks370Msg, HoldsEveryIdWithPlaceholdersWithinTheirVariablesAndLinesWithin60Columns) {
  const MsgFile f = read_file();
  EXPECT_TRUE(f.split_runs.empty()) << "only an id's first run counts: " << f.split_runs[0];
  EXPECT_TRUE(f.long_records.empty()) << "records are at most 87 characters: " << f.long_records[0];
  for (const Expected& e : kIds) {
    const auto it = f.lines.find(e.id);
    ASSERT_NE(it, f.lines.end()) << e.id << " is missing";
    EXPECT_LE(it->second.size(), 2u) << e.id << ": one or two lines";
    std::vector<bool> used(e.widths.size());
    for (const std::string& line : built(it->second, e)) {
      EXPECT_EQ(line.find('#'), std::string::npos) << e.id << " reads past a variable: " << line;
      EXPECT_EQ(line.find('!'), std::string::npos) << e.id << " reads a variable not passed";
      EXPECT_EQ(line.find_last_not_of(' '), line.find_last_not_of(' ', mfs::kTextColumns - 1))
          << e.id << " runs past column 60: " << line;
      for (size_t k = 0; k < e.widths.size(); ++k) {
        if (line.find(mark(k)) != std::string::npos) used[k] = true;
      }
    }
    for (size_t k = 0; k < e.widths.size(); ++k) {
      if (std::string(e.id).compare(0, 4, "MFSS") == 0) continue;  // variables as each needs
      EXPECT_TRUE(used[k]) << e.id << " shows no variable " << k + 1;
    }
  }
}

class Zks370LookUp : public imstest::ImsTest {};

TEST_F(Zks370LookUp, ZkimsmsgReturnsEachIdWithItsVariablesAndNoErrorLine) {
  // The generator names the file only "ZKS370.MSG"; the data-file name mapping finds it.
  setenv("dd_ZKS370_MSG", kFile.c_str(), 1);
  cobtidy();
  ASSERT_EQ(cobinit(), 0);
  for (const Expected& e : kIds) {
    std::vector<std::string> values;
    for (size_t k = 0; k < e.widths.size(); ++k) values.emplace_back(e.widths[k], mark(k));
    std::string area;
    const uint16_t rc = msgfix::look_up(mfs::kMessageFile, e.id, mfs::kTextColumns, area, values);
    EXPECT_EQ(rc, 0) << e.id << ": " << area.substr(60, 60);
    EXPECT_NE(area.compare(0, 19, "ZK0000 IMSRT0000E S"), 0) << e.id;
    EXPECT_EQ(area.find('%'), std::string::npos) << e.id << ": " << area;
    for (size_t k = 0; k < values.size() && std::string(e.id).compare(0, 4, "MFSS"); ++k) {
      EXPECT_NE(area.find(mark(k)), std::string::npos)
          << e.id << ": variable " << k + 1 << " not in " << area;
    }
  }
  unsetenv("dd_ZKS370_MSG");
}

}  // namespace
