// The window service's logic against a fake operations table: what only its own state shows
// (the screen name put back after a removal), with a fake message service answering from a
// small table.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ims/common/tests/imsfakeaddr.h"
#include "ims/region/wnd.h"

namespace {

// What the fake operations answer from and record. GETI hands out the address of geti, whose
// fields lead to region and work; the messages stand in for the message file.
struct Fake {
  ImsNames names{ZK_WND_CALL_NAMES};
  std::map<std::string, std::vector<std::string>> messages;
  std::vector<unsigned char> geti = std::vector<unsigned char>(256, 0);
  std::vector<unsigned char> region = std::vector<unsigned char>(700, 0);
  std::vector<unsigned char> work = std::vector<unsigned char>(2048, 0);
  std::vector<std::string> screen_blocks;  // the window block at each SRIOPHYS call
  int cancels_of_msg = 0;
};
Fake* g = nullptr;

// Finds the called program by the address of its name cell, not by the name's text, so the service
// must be given this same names object. An unknown cell gives -1, which fake_call answers by doing
// nothing.
int site_of(unsigned char* cell) {
  for (int k = 0; k < g->names.count(); ++k) {
    if (g->names.cell(k) == cell) return k;
  }
  return -1;
}

// ZKIMSMSG: the lines of the id, the header of an id with digits at 3-6.
void fake_msg(unsigned char* req, char* text) {
  const std::string id(reinterpret_cast<char*>(req + msgreq::kId), 6);
  const auto m = g->messages.find(id);
  // An id not in the table leaves both the request and the text area as the caller set them.
  if (m == g->messages.end()) return;
  const uint32_t n = static_cast<uint32_t>(m->second.size());
  for (uint32_t k = 0; k < n; ++k) {
    std::string line = m->second[k];
    // Lines are exactly 80 characters and follow each other without a gap, so the caller's area
    // needs 80 bytes for each line of the id.
    line.resize(80, ' ');
    std::memcpy(text + 80 * k, line.data(), 80);
  }
  std::memcpy(req + msgreq::kLinesReturned, &n, 4);
  // The header is cut from the first line, so each id in the table needs at least one line.
  std::string header = m->second[0].substr(0, 21);
  header.resize(21, ' ');
  std::memcpy(req + msgreq::kHeader, header.data(), 21);
}

int32_t fake_call(void*, unsigned char* cell, const ImsArg* args, int, uint32_t, bool* found) {
  if (found) *found = true;
  switch (site_of(cell)) {
    case kImsSiteGeti: imsfake::put(args[0].address, g->geti.data()); break;
    case kWndSiteMsg:
      fake_msg(static_cast<unsigned char*>(args[0].address), static_cast<char*>(args[1].address));
      break;
    case kWndSiteScreen:
      // The block is copied at the time of the call, because the service changes it again
      // afterwards.
      g->screen_blocks.emplace_back(static_cast<char*>(args[0].address), wndblk::kSize);
      break;
    default: break;
  }
  return 0;
}

void fake_cancel(void*, const unsigned char* cell) {
  // Cancels of other programs are not counted.
  if (cell == g->names.cell(kWndSiteMsg)) ++g->cancels_of_msg;
}

// The service does not expect this operation to return, so the number is reported as a failure
// before the process is ended.
[[noreturn]] void fake_error(void*, int number) {
  ADD_FAILURE() << "run-time error " << number;
  std::abort();
}

class WndCoreTest : public testing::Test {
 protected:
  void SetUp() override {
    g = &fake_;
    // The service finds both areas by following these addresses from GETI, so they must be in
    // place before the first request.
    imsfake::put(fake_.geti.data() + imscb::kGetiRegion, fake_.region.data());
    imsfake::put(fake_.geti.data() + imscb::kGetiWork, fake_.work.data());
    fake_.messages = {{"WT0068", {"FRAME ONE"}},
                      {"WT0069", {"FRAME TWO"}},
                      {"WT0070", {"FRAME THREE"}},
                      {"RLM001", {"RECORD LOCKED"}},
                      {"ZK0001", {"ZK0001   E", "A MESSAGE"}},
                      {"DL0262", {"DL0262   E U 0262   *"}},
                      {"ERR001", {"AN ERROR"}}};
    ops_.call = fake_call;
    ops_.error = fake_error;
    ops_.addr32_put = imsfake::put;
    ops_.addr32_get = imsfake::get;
    ops_.cancel = fake_cancel;
    state_ = std::make_unique<WndState>();
    std::memset(state_.get(), 0, sizeof(WndState));
  }

  // Sends one request against the state earlier ones left, and gives back the answer item. Both
  // arguments need at least six characters, as six bytes are copied from each.
  std::string ask(const char* request, const char* answer = "  0005") {
    std::memcpy(request_, request, 6);
    std::memcpy(answer_, answer, 6);
    WndCall call{request_, answer_, {}, 2};
    wnd_request(*state_, ops_, fake_.names, call);
    return std::string(reinterpret_cast<char*>(answer_), 6);
  }
  std::string block() const {
    return std::string(reinterpret_cast<const char*>(state_->screen), wndblk::kSize);
  }

  Fake fake_;
  ImsOps ops_{};
  std::unique_ptr<WndState> state_;
  unsigned char request_[6];
  unsigned char answer_[6];
};

TEST_F(WndCoreTest, RemovalHandsTheScreenModuleTheLastWindowAndPutsTheNameBack) {
  ask("RLM001");
  const std::string shown = block();
  EXPECT_EQ(shown.substr(0, 8), "IMSRLMW ");
  ask("ZK0001");  // a message window leaves the window block alone
  ask(".KILLW");
  // Three requests, one call: showing the two windows did not go through the screen module, only
  // the removal did.
  ASSERT_EQ(fake_.screen_blocks.size(), 1u);
  const std::string seen = fake_.screen_blocks[0];
  EXPECT_EQ(seen.substr(0, 8), ".KILLWIN");
  // Bytes 0-7 hold the name and 8-186 are unchanged; byte 187 is the mark, now blank, and the rest
  // from 188 is unchanged.
  EXPECT_EQ(seen.substr(8), shown.substr(8, 179) + ' ' + shown.substr(188))
      << "only the kept-window mark changes with the removal's own call";
  const std::string after = block();
  EXPECT_EQ(after.substr(0, 8), "IMSRLMW ") << "the screen name is put back";
  EXPECT_EQ(after.substr(wndblk::kText, wndblk::kTextSize),
            shown.substr(wndblk::kText, wndblk::kTextSize));
  // The text is still that of the first window, not of the message window shown after it; this
  // also rules out two equal but blank texts above.
  EXPECT_EQ(after.substr(wndblk::kText, 13), "RECORD LOCKED");
}

TEST_F(WndCoreTest, OnlyTheRequestsOwnFetchCancelsTheMessageService) {
  struct Case {
    const char* request;
    int cancels;
  } cases[] = {{".SECM ", 0}, {".KILLW", 0}, {"RLM001", 1}, {"ZK0001", 1}, {"ABC123", 0}};
  for (const Case& c : cases) {
    // The state carries over from case to case, so only the count is reset.
    fake_.cancels_of_msg = 0;
    ask(c.request);
    EXPECT_EQ(fake_.cancels_of_msg, c.cancels) << c.request;
  }
}

// The callers of DL0262 and ERR001 pass an answer item of two characters: under ASan, a byte
// read or written past it shows.
TEST_F(WndCoreTest, TwoCharacterAnswerItems) {
  struct Case {
    const char* request;
    const char* answer_out;
  } cases[] = {{"DL0262", "T "}, {"ERR001", "xy"}};
  for (const Case& c : cases) {
    // The answer must be the same for each of these region kinds.
    for (unsigned char region : {1, 2, 3, 5}) {
      fake_.region[imscb::kRegionKind] = region;
      // Allocated with exactly two bytes, so that the guarded memory starts right behind them.
      // ask() cannot serve here, as it passes a six-byte item.
      std::unique_ptr<unsigned char[]> answer(new unsigned char[2]{'x', 'y'});
      std::memcpy(request_, c.request, 6);
      WndCall call{request_, answer.get(), {}, 2};
      wnd_request(*state_, ops_, fake_.names, call);
      // DL0262 sets both characters, "T" and a blank; ERR001 leaves the caller's "xy" untouched.
      EXPECT_EQ(std::string(reinterpret_cast<char*>(answer.get()), 2), c.answer_out) << c.request;
    }
  }
}

}  // namespace
