// The shipped window message file IMSWND.MSG, as built into the modules' directory: every id the
// region services and their callers ask for is there; no placeholder reads further than the
// variable its callers pass, nor a variable they do not pass; the header columns and window
// texts are as the window service reads them; and ZKIMSMSG returns each id without an error
// line, the file found by its bare name through the data-file name mapping.
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "imsfixture.h"
#include "ims/region/tests/msgfilefix.h"

namespace {

const std::string kFile = ZK_IMS_MODULE_DIR "/IMSWND.MSG";

struct Expected {
  const char* id;
  std::vector<uint32_t> widths;  // of the variables the callers pass, in order
  char klass;                    // the header's class, or 0 when any class letter will do
};

// The ids and the widths their callers pass. CT0003's one variable is a binary word.
const Expected kIds[] = {
    {"WT0068", {}, 'I'},          {"WT0069", {}, 'I'},          {"WT0070", {}, 'I'},
    {"CT0001", {}, 0},            {"CT0002", {}, 0},            {"CT0003", {4}, 0},
    {"DC0040", {8}, 0},           {"DC0041", {4, 8}, 0},        {"DC0042", {50}, 0},
    {"DC0043", {5, 40}, 0},       {"DL0262", {}, 'E'},          {"DX3314", {76, 76, 76}, 'W'},
    {"IO0013", {8, 8}, 'W'},      {"IO0104", {8, 8}, 'W'},      {"IO0205", {8, 8}, 'W'},
    {"IO0014", {8, 5, 40}, 'W'},  {"ERR001", {76, 76, 76, 76}, 0},
    {"EXD001", {10, 76, 76, 76, 76, 76}, 0},
    {"RLM013", {8, 5, 40}, 0},    {"RLM014", {8, 5, 40}, 0},    {"SEC001", {8}, 0},
    {"SECRMT", {8}, 0},           {"ERR002", {}, 0},            {"ERR003", {}, 0},
    {"ERR004", {}, 0},            {"ERR011", {}, 0},            {"EXD002", {}, 0},
    {"RLM001", {}, 0},            {"RLM002", {}, 0},            {"RLM003", {}, 0},
    {"RLM006", {}, 0},            {"RLM007", {}, 0},            {"RLM010", {}, 0},
    {"RMT001", {}, 0},            {"RMT003", {}, 0},            {"RMT004", {}, 0},
    {"RMT005", {}, 0},            {"RMT006", {}, 0},            {"RMT007", {}, 0},
    {"RMT009", {}, 0},            {"RMT010", {}, 0},            {"RMT014", {}, 0},
    {"SECDB2", {}, 0},
};

using msgfix::MsgFile;

MsgFile read_file() { return msgfix::read_msg_file(kFile); }

bool header_id(const std::string& id) {
  for (int i = 2; i < 6; ++i) {
    if (id[i] < '0' || id[i] > '9') return false;
  }
  return id.compare(0, 3, "ED0") != 0;
}

bool window_id(const std::string& id) {
  for (const char* family : {"RLM", "EXD", "ERR", "INF", "SYN", "RMT", "SEC"}) {
    if (id.compare(0, 3, family) == 0) return true;
  }
  return false;
}

// The message's lines as built with variable k of width w holding w letters and then '#',
// variables past those passed holding '!', or (blank) all variables blank.
std::vector<std::string> built(const std::vector<std::string>& lines, const Expected& e,
                               bool blank) {
  unsigned char values[kMsgMaxVariables][kMsgTextColumns];
  for (uint32_t k = 0; k < kMsgMaxVariables; ++k) {
    const bool passed = k < e.widths.size();
    std::memset(values[k], blank ? ' ' : passed ? '#' : '!', kMsgTextColumns);
    if (passed && !blank) std::memset(values[k], 'a' + static_cast<int>(k), e.widths[k]);
  }
  return msgfix::build_msg_lines(lines, values, e.id, kMsgTextColumns);
}

TEST(ImswndMsg, HoldsEveryIdWithPlaceholdersWithinTheirVariables) {
  const MsgFile f = read_file();
  EXPECT_TRUE(f.split_runs.empty()) << "only an id's first run counts: " << f.split_runs[0];
  EXPECT_TRUE(f.long_records.empty()) << "records are at most 87 characters: " << f.long_records[0];
  for (const Expected& e : kIds) {
    const auto it = f.lines.find(e.id);
    ASSERT_NE(it, f.lines.end()) << e.id << " is missing";
    const std::vector<std::string>& lines = it->second;
    EXPECT_LE(lines.size(), 10u) << e.id;
    if (std::string(e.id).compare(0, 4, "DC00") == 0) {
      EXPECT_LE(lines.size(), 3u) << e.id;
    }
    for (const std::string& text : lines) {
      EXPECT_EQ(text.find_first_of("#!"), std::string::npos) << e.id << ": " << text;
      if (std::string(e.id) == "CT0003") {
        EXPECT_EQ(text.find('%'), std::string::npos) << "a binary variable is no text";
      }
    }
    for (const std::string& line : built(lines, e, false)) {
      EXPECT_EQ(line.find('#'), std::string::npos) << e.id << " reads past a variable: " << line;
      EXPECT_EQ(line.find('!'), std::string::npos) << e.id << " reads a variable not passed: "
                                                   << line;
    }
  }
}

TEST(ImswndMsg, HeadersAndWindowTextsAreAsTheWindowServiceReadsThem) {
  const MsgFile f = read_file();
  for (const Expected& e : kIds) {
    const auto it = f.lines.find(e.id);
    ASSERT_NE(it, f.lines.end()) << e.id;
    const std::string id = e.id;
    const std::string& first = it->second[0];
    if (header_id(id)) {
      EXPECT_NE(std::string("IWES").find(first[9]), std::string::npos) << id << ": class";
      if (e.klass) {
        EXPECT_EQ(first[9], e.klass) << id;
      }
      EXPECT_EQ(first[20], ' ') << id << ": no message abends the region";
    }
    if (!window_id(id)) continue;
    const std::vector<std::string> lines = built(it->second, e, true);
    bool shown = false;
    for (size_t n = 1; n <= lines.size() && n <= 10; ++n) {
      if ((id == "SECRMT" || id == "SECDB2") && (n == 4 || n == 5)) continue;
      if (lines[n - 1].find_first_not_of(' ', 0) < 76) shown = true;
    }
    EXPECT_TRUE(shown) << id << ": a blank window text stops the region";
  }
}

class ImswndMsgLookUp : public imstest::ImsTest {};

TEST_F(ImswndMsgLookUp, ZkimsmsgReturnsEachIdWithoutAnErrorLine) {
  // The modules name the file only "IMSWND.MSG"; the data-file name mapping finds it.
  setenv("dd_IMSWND_MSG", kFile.c_str(), 1);
  cobtidy();
  ASSERT_EQ(cobinit(), 0);
  for (const Expected& e : kIds) {
    std::vector<std::string> values;
    for (uint32_t w : e.widths) values.emplace_back(w, 'V');
    std::string area;
    const uint16_t rc = msgfix::look_up("IMSWND.MSG", e.id, 80, area, values);
    EXPECT_EQ(rc, 0) << e.id << ": " << area.substr(80, 80);
    EXPECT_NE(area.compare(0, 19, "ZK0000 IMSRT0000E S"), 0) << e.id;
  }
  unsetenv("dd_IMSWND_MSG");
}

}  // namespace
