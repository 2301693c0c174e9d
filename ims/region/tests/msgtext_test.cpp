// The message-text service's heap cache against a fake operations table: failures of the heap's
// open, write and read with their lines and what becomes of the cache, the heap's layout, and
// the file read once for any number of look-ups.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ims/common/imscommon.h"
#include "ims/region/msgtext.h"
#include "ims/region/statext.h"

namespace {

// --- The fake outside ---------------------------------------------------------------------------

struct Fake {
  std::vector<std::string> file;  // the message file's records
  // Set back to 0 by each open, so a second load reads from the first record again.
  size_t next = 0;                // the next record a read gives
  int opens = 0, closes = 0;
  bool status_service = true;     // ZKIMSSTA can be called
  // The heap: its bytes, and the failures to make (1-based count of the operation, 0: none).
  std::string heap;
  bool heap_open_fails = false;
  int heap_opens = 0;
  int write_fails_at = 0, writes = 0;
  int read_fails_at = 0, reads = 0;
  // Holds only the writes that succeeded; a write made to fail leaves no offset here.
  std::vector<uint32_t> write_offsets;
  // The status address given at open. Write and read have no status parameter, so they report
  // through this one, and it must stay valid while the heap is open.
  char* heap_status = nullptr;
  // 0 means no heap is open; open sets 7 and close sets 0 again.
  uint16_t live = 0;  // the open heap's handle
};
Fake* g;
// The file handler's signature has no context argument, so it reaches the fake and the service's
// state through these two pointers, which SetUp must set first.
MsgState* g_state;

// Only the second operation byte selects the action: open, read or close. The file status goes
// into the first two bytes of the FCB.
int32_t fake_extfh(unsigned char* op, unsigned char* fcb) {
  switch (op[1]) {
    case 0x00:
      ++g->opens;
      g->next = 0;
      std::memcpy(fcb, "00", 2);
      break;
    case 0xF5:
      // Status "10" is end of file; the record area keeps what the last read left there.
      if (g->next >= g->file.size()) {
        std::memcpy(fcb, "10", 2);
        break;
      }
      // Blanks first, so a short record does not end in the tail of a longer one before it. The
      // record goes straight into the service's state, not through an address in the FCB.
      std::memset(g_state->record, ' ', kMsgRecord);
      std::memcpy(g_state->record, g->file[g->next].data(), g->file[g->next].size());
      ++g->next;
      std::memcpy(fcb, "00", 2);
      break;
    case 0x80:
      ++g->closes;
      std::memcpy(fcb, "00", 2);
      break;
  }
  return 0;
}

int fake_heap_open(uint16_t* handle, char* status) {
  ++g->heap_opens;
  g->heap_status = status;
  // A failed open gives handle 0 and sets only the first status byte; the failure test relies on
  // the second staying X'00'.
  if (g->heap_open_fails) {
    *handle = 0;
    status[0] = '9';
    return 9;
  }
  g->heap.clear();
  *handle = g->live = 7;
  status[0] = '0';
  return 0;
}

int fake_heap_write(uint16_t handle, uint32_t offset, uint32_t length, const void* buffer) {
  EXPECT_EQ(handle, g->live);
  // The status is '9' until the write is done, so the early return below leaves the failure
  // standing.
  g->heap_status[0] = '9';
  // The count goes up before the comparison: write_fails_at = 2 lets the first write through and
  // fails the second, and 0 never matches.
  if (++g->writes == g->write_fails_at) return 1;
  g->write_offsets.push_back(offset);
  // Grows the heap with zero bytes up to the end of this write, so a gap before offset reads as
  // X'00'.
  if (g->heap.size() < offset + length) g->heap.resize(offset + length, '\0');
  std::memcpy(g->heap.data() + offset, buffer, length);
  g->heap_status[0] = '0';
  return 0;
}

int fake_heap_read(uint16_t handle, uint32_t offset, uint32_t length, void* buffer) {
  EXPECT_EQ(handle, g->live);
  g->heap_status[0] = '9';
  // A read reaching past the bytes written fails as well, so a look-up that runs off the end of
  // the cache shows as a heap error.
  if (++g->reads == g->read_fails_at || offset + length > g->heap.size()) return 1;
  std::memcpy(buffer, g->heap.data() + offset, length);
  g->heap_status[0] = '0';
  return 0;
}

int fake_heap_close(uint16_t handle) {
  // A second close of the same heap fails here, because live is 0 by then.
  EXPECT_EQ(handle, g->live);
  g->live = 0;
  return 0;
}

int no_lock() { return 0; }

// ZKIMSSTA answered by the status texts themselves, or not found.
int32_t fake_call(void*, unsigned char*, const ImsArg* args, int count, uint32_t flags, bool* found) {
  // The status service must be called as optional with three items; otherwise its absence could
  // not be answered through found.
  EXPECT_EQ(count, 3);
  EXPECT_TRUE(flags & kImsCallOptional);
  if (found) *found = g->status_service;
  if (g->status_service) {
    sta_explain(static_cast<unsigned char*>(args[0].address), static_cast<char*>(args[1].address),
                static_cast<char*>(args[2].address));
  }
  return 0;
}

bool fake_put(void*, const void*) { return true; }

class MsgCacheTest : public testing::Test {
 protected:
  void SetUp() override {
    // The failure test calls SetUp again for each case, so everything a request can change is made
    // new here. The objects stay at their addresses, which keeps the pointers in ops_ valid.
    fake_ = Fake{};
    g = &fake_;
    g_state = &state_;
    std::memset(&state_, 0, sizeof state_);
    // Two of the five records are comments, which leaves three to be written to the heap.
    fake_.file = {"* a comment", "AA0001 FIRST", "AA0001 SECOND", "* another", "BB0001 OTHER"};
    ims_ = ImsOps{};
    ims_.call = fake_call;
    ims_.addr32_put = fake_put;
    ops_ = MsgOps{&ims_,         &names_,          kImsModuleSites, fake_extfh,
                  fake_heap_open, fake_heap_read, fake_heap_write, fake_heap_close,
                  no_lock,       no_lock};
    msg_setup(state_, ops_, nullptr);
  }

  // A request of function for the file "A.MSG" and id; the lines come back in text_.
  void request(const char* function, const char* id = "AA0001", uint16_t length = 80) {
    // Every request starts from blanks, so no return code or status of an earlier one can be
    // mistaken for its own. What carries over between requests is state_.
    std::memset(req_, ' ', sizeof req_);
    std::memcpy(req_, function, 4);
    const uint16_t max = 10;
    std::memcpy(req_ + msgreq::kLineLength, &length, 2);
    std::memcpy(req_ + msgreq::kMaxLines, &max, 2);
    std::memcpy(req_ + msgreq::kFileName, "A.MSG", 5);
    std::memcpy(req_ + msgreq::kId, id, 6);
    // Dots, not blanks: a line the service never wrote stays visible, since line() removes only
    // blanks. 800 bytes hold ten lines of the longest length used, 80.
    text_.assign(800, '.');
    length_ = length;
    MsgCall call{req_, reinterpret_cast<unsigned char*>(text_.data()), {}, 2};
    msg_request(state_, ops_, call);
  }
  uint16_t rc() const {
    uint16_t v;
    std::memcpy(&v, req_ + msgreq::kReturnCode, 2);
    return v;
  }
  std::string status() const { return std::string(reinterpret_cast<const char*>(req_ + msgreq::kFileStatus), 2); }
  std::string line(int n) const {
    std::string l = text_.substr(static_cast<size_t>(n - 1) * length_, length_);
    l.erase(l.find_last_not_of(' ') + 1);
    return l;
  }
  bool cache_named() const { return std::memcmp(state_.cached_name, "A.MSG", 5) == 0; }

  Fake fake_;
  MsgState state_;
  ImsOps ims_;
  ImsNames names_{"ZKIMSSTA"};
  MsgOps ops_;
  unsigned char req_[msgreq::kSize];
  std::string text_;
  uint16_t length_ = 80;
};

// Status bytes '9' and X'00' as shown in an error line: the second byte appears as three digits,
// 000.
const std::string kNineZero = "9/000 - See Veltranique run-time system messages";

TEST_F(MsgCacheTest, LoadsOnceWithoutCommentsAndServesEveryLookUpFromTheHeap) {
  request("HEAP");
  EXPECT_EQ(fake_.opens, 0) << "HEAP loads nothing";
  request("CALL");
  EXPECT_EQ(rc(), 0);
  EXPECT_EQ(line(1), "FIRST");
  EXPECT_EQ(line(2), "SECOND");
  request("CALL", "BB0001");
  EXPECT_EQ(line(1), "OTHER");
  request("HEAP");  // the same file: nothing changes
  request("CALL");
  EXPECT_EQ(line(2), "SECOND");
  EXPECT_EQ(fake_.opens, 1);
  EXPECT_EQ(fake_.closes, 1);
  EXPECT_EQ(fake_.heap_opens, 1);
  // The three records stand 87 bytes apart, the first at offset 1, so no write starts at byte 0.
  EXPECT_EQ(fake_.write_offsets, (std::vector<uint32_t>{1, 88, 175}));
  EXPECT_EQ(state_.end_offset, 3 * kMsgRecord);
}

// A failed open keeps the file designated for the cache, while a failed write or read gives the
// cache up. The second write is the one to fail, so a heap already partly filled must be closed
// too.
TEST_F(MsgCacheTest, HeapFailuresReportTheHeapStatusAndReleaseOrKeepTheCache) {
  struct Case {
    const char* what;
    bool open_fails;
    int write_fails_at, read_fails_at;
    const char* head;
    bool stays_designated;
  } cases[] = {
      {"open", true, 0, 0, "HEAP OPEN ERROR - RC=", true},
      {"second write", false, 2, 0, "HEAP WRITE ERROR - RC=", false},
      {"first read", false, 0, 1, "HEAP READ ERROR - RC=", false},
  };
  for (const Case& c : cases) {
    SetUp();
    fake_.heap_open_fails = c.open_fails;
    fake_.write_fails_at = c.write_fails_at;
    fake_.read_fails_at = c.read_fails_at;
    request("HEAP");
    request("CALL");
    EXPECT_EQ(rc(), 16) << c.what;
    // The length is given because a plain literal would end at the zero byte.
    EXPECT_EQ(status(), std::string("9\0", 2)) << c.what << ": the second byte stays X'00'";
    EXPECT_EQ(line(1), "ZK0000 IMSRT0000E S") << c.what;
    EXPECT_EQ(line(2), c.head + kNineZero) << c.what;
    EXPECT_EQ(fake_.closes, 1) << c.what << ": the message file is closed";
    EXPECT_EQ(fake_.live, 0) << c.what << ": no heap is left open";
    EXPECT_EQ(cache_named(), c.stays_designated) << c.what;

    // The next look-up: a designated file loads again, a released one is read directly.
    fake_.heap_open_fails = false;
    // The operation counts run on from the failed request, but a target of 0 can no longer be met.
    fake_.write_fails_at = fake_.read_fails_at = 0;
    const int heap_opens = fake_.heap_opens;
    request("CALL");
    EXPECT_EQ(rc(), 0) << c.what;
    EXPECT_EQ(line(2), "SECOND") << c.what;
    // After a failed open the look-up opens a heap once more; after a failed write or read it
    // opens none.
    EXPECT_EQ(fake_.heap_opens, heap_opens + (c.stays_designated ? 1 : 0)) << c.what;
  }
}

TEST_F(MsgCacheTest, AHeapErrorLineIsCutAtTheLineLengthAndFormedWithoutTheStatusService) {
  fake_.heap_open_fails = true;
  request("HEAP");
  request("CALL", "AA0001", 60);
  // The full line has 69 characters, 21 of them before the status, so a length of 60 drops the
  // last nine.
  EXPECT_EQ(line(2), ("HEAP OPEN ERROR - RC=" + kNineZero).substr(0, 60));
  fake_.status_service = false;
  // The failed open left the file designated, so this look-up tries the heap again and meets the
  // same error.
  request("CALL");
  EXPECT_EQ(line(2), "HEAP OPEN ERROR - RC=9/000 -") << "the shown status formed here, the text blank";
}

TEST_F(MsgCacheTest, ReleaseClosesTheHeapAndLooksUpReadTheFileAgain) {
  request("HEAP");
  request("CALL");
  // Without an open heap here, the check for a closed one after RLSE would prove nothing.
  ASSERT_NE(fake_.live, 0);
  request("RLSE");
  EXPECT_EQ(rc(), 0);
  EXPECT_EQ(fake_.live, 0);
  EXPECT_FALSE(cache_named());
  request("CALL");
  EXPECT_EQ(line(1), "FIRST");
  // One open for the load and one for the direct read after the release, which makes no new heap.
  EXPECT_EQ(fake_.opens, 2);
  EXPECT_EQ(fake_.heap_opens, 1);
}

}  // namespace
