// ZKIMSDCX's log of deleted segments against the recording file handler: the records written,
// the opening of the log, and the log errors.
#include <dlfcn.h>
#include <unistd.h>

#include <array>

#include "cobcall.h"
#include "dcxfix.h"
#include "kitfh.h"

namespace {

using namespace dcxtest;

// Checks the log of deleted segments at the level of single file-handler calls. Delete notices go
// to ZKIMSDCX, which writes through a handler library that records each call and can be scripted
// with a status for it. The answers are queued before the notices are sent, and the tests then
// compare opcodes, control block and record bytes, and for errors the messages and the abend. A
// status is a character followed by a raw byte, so the second part may be a digit or a binary
// number such as 13.
KitFhAnswer status(char a, unsigned char b) {
  KitFhAnswer x{};
  x.kind = KitFhAnswer::kStatus;
  x.status[0] = static_cast<unsigned char>(a);
  x.status[1] = b;
  return x;
}
const KitFhAnswer kOk = status('0', '0');

class LogTest : public DcxTest {
 protected:
  void SetUp() override {
    DcxTest::SetUp();
    // The control area lives inside this library, so fh_ is valid only while it stays loaded;
    // TearDown closes it last for that reason.
    handler_ = dlopen(ZK_KIT_FH_DIR "/zKFH.so", RTLD_NOW);
    ASSERT_NE(handler_, nullptr) << dlerror();
    fh_ = reinterpret_cast<KitFhControlProc>(dlsym(handler_, "kitfh_control"))();
    *fh_ = {};
    d_.install();
  }
  void TearDown() override {
    DcxTest::TearDown();
    dlclose(handler_);
  }
  // Answers are used in call order: the first belongs to the first handler call, so a status for
  // the first write must be the fourth, after the three calls that open the log.
  void answer(std::initializer_list<KitFhAnswer> answers) {
    for (const KitFhAnswer& a : answers) fh_->script[fh_->answers++] = a;
  }
  uint8_t op(int n) const { return fh_->calls[n].opcode[1]; }
  // Deletes: each a kind, a segment and its path of keys.
  struct Delete {
    uint16_t kind;
    uint16_t segment;
    std::vector<std::pair<uint16_t, std::string>> path;
  };
  void send(const std::vector<Delete>& deletes, char mode = ' ') {
    for (const Delete& x : deletes) {
      // Key widths by level, which limit a path to four levels. With a two-byte number before each
      // key, a full path has 8 + 6 + 5 + 4 = 23 bytes.
      static constexpr size_t kSlots[] = {6, 4, 3, 2};
      std::string path;
      for (size_t l = 0; l < x.path.size(); ++l) {
        // The segment number is a two-byte big-endian field whose high byte is fixed at 0, so
        // numbers above 255 do not fit.
        path += std::string(1, '\0') + static_cast<char>(x.path[l].first);
        path += padded(x.path[l].second, kSlots[l], '\0');
      }
      path = padded(path, d_.path_length(), '\0');
      notice(x.kind, x.segment, DbdFixture::io_bytes(path, padded("DATA", 10)), d_.dbd(), mode);
    }
  }

  DbdFixture d_ = delete_tree(kCascade, kCascade);
  void* handler_ = nullptr;
  KitFhControl* fh_ = nullptr;
};

// Record keys count up in order of arrival, while the slot is the depth below the segment first
// deleted. A1 has slot 3 under a deleted root but slot 1 when it is itself the start. B, arriving
// after A1, goes back to slot 2 with the root's key 1 as its parent.
TEST_F(LogTest, RecordsCarrySlotsAndParents) {
  struct Case {
    const char* what;
    std::vector<Delete> deletes;
    std::vector<std::array<uint32_t, 3>> records;  // key, slot, parent key
  } cases[] = {
      {"root with A (A1) and B",
       {{30, kRoot, {{1, "R"}}},
        {31, kA, {{1, "R"}, {2, "A"}}},
        {31, kA1, {{1, "R"}, {2, "A"}, {3, "X"}}},
        {31, kB, {{1, "R"}, {5, "B"}}}},
       {{1, 1, 0}, {2, 2, 1}, {3, 3, 2}, {4, 2, 1}}},
      {"level-3 segment with a dependent",
       {{30, kA1, {{1, "R"}, {2, "A"}, {3, "X"}}},
        {31, kA11, {{1, "R"}, {2, "A"}, {3, "X"}, {4, "Y"}}}},
       {{1, 1, 0}, {2, 2, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cancelling the program makes its next call start afresh, so each case opens the log again
    // and numbers its records from 1.
    cobcancel("ZKIMSDCX");
    *fh_ = {};
    send(c.deletes);
    ASSERT_EQ(fh_->count, static_cast<int>(3 + c.records.size()));
    EXPECT_EQ(op(0), 0x01);
    EXPECT_EQ(op(1), 0x80);
    EXPECT_EQ(op(2), 0x02);
    for (size_t i = 0; i < c.records.size(); ++i) {
      const KitFhCall& w = fh_->calls[3 + i];
      EXPECT_EQ(w.opcode[1], 0xF3);
      EXPECT_EQ(imsexec::be32(w.record), c.records[i][0]);
      EXPECT_EQ(imsexec::be16(w.record + 4), c.records[i][1]);
      EXPECT_EQ(imsexec::be32(w.record + 6), c.records[i][2]);
      EXPECT_EQ(imsexec::be16(w.record + 12), c.deletes[i].kind);
      EXPECT_EQ(imsexec::be16(w.record + 14), c.deletes[i].segment);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(w.record) + 18, 8), padded("DBCUST", 8));
      const uint16_t d = imsexec::be16(w.record + 16);
      EXPECT_EQ(d, 23u + 8 + 10);
      // The record has 26 fixed bytes plus the variable part: 26 + 41 = 67 here.
      EXPECT_EQ(imsexec::be16(w.block + 48), 26u + d);
    }
  }
}

TEST_F(LogTest, ControlBlockNamesTheWorkFile) {
  send({{30, kRoot, {{1, "R"}}}});
  ASSERT_GE(fh_->count, 1);
  const unsigned char* f = fh_->calls[0].block;
  EXPECT_EQ(f[5], 2);
  EXPECT_EQ(f[6], 0x88);
  EXPECT_EQ(imsexec::be16(f + 11), 32u);
  EXPECT_EQ(imsexec::be16(f + 38), 32768u);
  EXPECT_EQ(imsexec::be16(f + 50), 26u);
  EXPECT_EQ(imsexec::be16(f + 54), 4u);
  const auto* name = static_cast<const char*>(ow_addr32_get(f + 60));
  ASSERT_NE(name, nullptr);
  // The process id in the name keeps regions that share a work directory from using the same log.
  const std::string expected = work_ + "/DCX-" + std::to_string(getpid()) + ".DAT";
  EXPECT_EQ(std::string(name, 32), padded(expected, 32));
  const auto* k = static_cast<const unsigned char*>(ow_addr32_get(f + 64));
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(imsexec::be16(k), 40u);
  EXPECT_EQ(imsexec::be16(k + 6), 1u);
  EXPECT_EQ(imsexec::be16(k + 14), 1u);
  EXPECT_EQ(imsexec::be16(k + 16), 30u);
  EXPECT_EQ(k[18], 0x10);
  EXPECT_EQ(imsexec::be32(k + 36), 4u);
}

TEST_F(LogTest, DeletesWithoutExitsOpenNoLogUnlessModeAsks) {
  DbdFixture none("DBCUST", {6, 4, 3, 2});
  for (const char* s : {"ROOT", "A", "A1", "A11", "B"}) {
    none.add(DbdSegment{s, 2, 1, 0, 4, 0, 0, 0});  // capture indicator 0
  }
  d_ = none;
  d_.install();
  send({{30, kRoot, {{1, "R"}}}});
  EXPECT_EQ(fh_->count, 0);
  // Mode X'03' logs the delete although no segment has a capture indicator: three opening calls
  // and one write.
  send({{30, kRoot, {{1, "R"}}}}, '\3');
  EXPECT_EQ(fh_->count, 4);
}

TEST_F(LogTest, LogLeftBehindIsRemovedAndMadeAgain) {
  // Status 39 meets the first open. The file is then removed through DBX42DF and the open
  // repeated, which makes five calls instead of four and no abend.
  answer({status('3', '9')});
  send({{30, kRoot, {{1, "R"}}}});
  const auto df = calls_of("DBX42DF");
  ASSERT_EQ(df.size(), 1u);
  EXPECT_EQ(item(df[0], 0), imstest::native16s(5));
  EXPECT_EQ(item(df[0], 1), padded(work_ + "/DCX-" + std::to_string(getpid()) + ".DAT", 32));
  ASSERT_EQ(fh_->count, 5);
  EXPECT_EQ(op(1), 0x01);
  EXPECT_EQ(op(4), 0xF3);
  EXPECT_TRUE(calls_of("ZKIMSWND").empty());
}

TEST_F(LogTest, FailedWriteIsALogError) {
  answer({kOk, kOk, kOk, status('9', 13)});
  work()[312 + 11] = 80;  // as region control leaves its own 80-character messages
  send({{30, kRoot, {{1, "R"}}}});
  const auto m = messages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].first, "I/O ERROR PROCESSING DATA CAPTURE EXIT LOG FILE.");
  EXPECT_EQ(m[0].second, "\"WRITE\" FILE STATUS: 9/013");
  // The length byte must be set anew to X'40', which is 64, and not stay at the 80 stored above.
  EXPECT_EQ(item(calls_of("ZKIMSWTO")[0], 0)[11], '\x40');
  EXPECT_EQ(abend_line(), "ABEND CODE: 4201");
  const auto w = calls_of("ZKIMSWND");
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(item(w[0], 4), padded("I/O ERROR PROCESSING DATA CAPTURE EXIT LOG FILE.", 76));
}

TEST_F(LogTest, NoticeLongerThanTheRecordAreaIsNotCopied) {
  DbdFixture big("DBCUST", {6});
  big.add(DbdSegment{"ROOT", 6, 1, 0, 10, kCascade});
  big.add_exit({1, 0, 1});
  big.install();
  // One byte too many: 26 fixed bytes and 32743 make 32769, against a record area of 32768. Status
  // 44 is reported without any write reaching the handler.
  const std::string io(32743, 'x');
  notice(30, 1, io, big.dbd());
  const auto m = messages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].second, "\"WRITE\" FILE STATUS: 44");
  EXPECT_EQ(abend_line(), "ABEND CODE: 4201");
  for (int i = 0; i < fh_->count; ++i) EXPECT_NE(op(i), 0xF3);
}

TEST_F(LogTest, EmptyLogAtReadBackRunsNoExit) {
  // The opening calls and the write succeed; then the first read-back call gets 23 and the next
  // 46. Both count as an empty log, which is closed without an error.
  answer({kOk, kOk, kOk, kOk, status('2', '3'), status('4', '6'), kOk});
  send({{30, kRoot, {{1, "R"}}}});
  completed();
  run_exits();
  EXPECT_TRUE(calls_of("DCXEXIT1").empty());
  ASSERT_EQ(fh_->count, 7);
  EXPECT_EQ(op(4), 0xEA);
  EXPECT_EQ(op(5), 0x8D);
  EXPECT_EQ(op(6), 0x80);
  EXPECT_TRUE(calls_of("ZKIMSWND").empty());
}

}  // namespace
