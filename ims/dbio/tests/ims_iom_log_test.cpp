// The before-image log of ZKIMSIOM against the SQLite handler: the entries written before
// database writes, deletes and announced rewrites, their commit, and the backout that restores
// the file; the log read back through the virtual-heap file routines.
#include "cobheap.h"
#include "iomfix.h"

namespace {

using iomtest::File;
using iomtest::get_be;
using iomtest::Request;

constexpr uint32_t kRecord = 64;

std::string record(int n, char letter, uint32_t key_length) {
  std::string key = std::to_string(n);
  key = std::string(key_length - key.size(), '0') + key;
  return key + std::string(kRecord - key_length, letter);
}

class IomLog : public iomtest::IomTest {
 protected:
  std::string path() const { return work_ + "/LOGDB.DAT"; }

  static std::string run(File& f, unsigned char function) {
    Request q(IOM_CLASS_DATABASE, function);
    EXPECT_EQ(iom(q, f), 0);
    EXPECT_EQ(q.status(), f.status());
    return q.status();
  }
  static int32_t control(unsigned char function, void* second = nullptr) {
    unsigned char none[4] = {};
    Request q(IOM_CLASS_CONTROL, function);
    return iom(q, second ? second : none);
  }
  static void put(File& f, const std::string& r) {
    std::memcpy(f.rec, r.data(), r.size());
    f.set_length(static_cast<uint32_t>(r.size()));
  }
  // Reads the record of key into the block's area: its status.
  static std::string read(File& f, const std::string& key) {
    std::memset(f.rec, ' ', kRecord);
    std::memcpy(f.rec, key.data(), key.size());
    return run(f, 0xF6);
  }
  // A new file, open for input-output.
  static void create(File& f) {
    ASSERT_EQ(run(f, FH_OP_OPEN_OUTPUT), "00");
    ASSERT_EQ(run(f, FH_OP_CLOSE), "00");
    ASSERT_EQ(run(f, FH_OP_OPEN_IO), "00");
  }
  static std::string area(const File& f) { return {reinterpret_cast<const char*>(f.rec), kRecord}; }

  static uint16_t log_handle() {
    uint16_t h;
    std::memcpy(&h, iom_statistics() + 16, 2);
    return h;
  }
  static std::string log_bytes(uint32_t offset, uint32_t n) {
    std::string s(n, '\0');
    EXPECT_EQ(CBL_READ_VFILE(log_handle(), offset, n, s.data()), 0);
    return s;
  }
  static uint32_t committed_end() {
    uint32_t v;
    std::memcpy(&v, iom_work() + 54, 4);
    return v;
  }
  // The trailer's inverse operation and entry length.
  static std::pair<unsigned char, uint16_t> trailer(uint32_t at) {
    const std::string t = log_bytes(at, 4);
    uint16_t n;
    std::memcpy(&n, t.data() + 1, 2);
    return {static_cast<unsigned char>(t[0]), n};
  }

  // The data events of the log since the last clear: event byte and step, in order.
  static std::vector<std::pair<int, uint32_t>> log_events() {
    std::vector<std::pair<int, uint32_t>> out;
    for (size_t c : calls_of("IMSHOOK")) {
      if (item(c, 0) != "DATA") continue;
      const std::string event = item(c, 1), data = item(c, 3);
      const int kind = static_cast<unsigned char>(event[2]);
      if (kind < 0x10 || kind > 0x13) continue;
      EXPECT_EQ(data.size(), 8u);
      out.emplace_back(kind, get_be(reinterpret_cast<const unsigned char*>(data.data()) + 4, 4));
    }
    return out;
  }
  // The functions the handler was sent in the "PRE " data events since the last clear.
  static std::vector<int> sent_functions() {
    std::vector<int> out;
    for (size_t c : calls_of("IMSHOOK")) {
      const std::string data = item(c, 3);
      if (item(c, 0) == "DATA" && data.size() == 8 && data.substr(4) == "PRE ") {
        out.push_back(static_cast<unsigned char>(data[1]));
      }
    }
    return out;
  }
  static size_t windows(const char* id) {
    size_t n = 0;
    for (size_t c : calls_of("ZKIMSWND")) n += item(c, 0) == id;
    return n;
  }
};

TEST_F(IomLog, EntryOfAWriteAndItsCommit) {
  trace_on(0x08);
  File f(path(), kRecord, 12);
  ASSERT_EQ(run(f, FH_OP_OPEN_OUTPUT), "00");
  ASSERT_EQ(control(0xA1), 0);
  put(f, record(1, 'A', 12));
  const std::string before(reinterpret_cast<const char*>(f.b), FCD_SIZE_SHORT);
  zk_record_clear();
  ASSERT_EQ(run(f, FH_OP_WRITE), "00");

  ASSERT_NE(log_handle(), 0);
  const std::pair<unsigned char, uint16_t> entry{0xF7, 98 + 40 + 12};
  EXPECT_EQ(trailer(151), entry);
  EXPECT_EQ(committed_end(), 155u);
  EXPECT_EQ(log_bytes(1, 98), before) << "the block as it was before the write";
  EXPECT_EQ(log_bytes(99, 40), std::string(reinterpret_cast<const char*>(f.kdb), 40));
  EXPECT_EQ(log_bytes(139, 12), record(1, 'A', 12).substr(0, 12)) << "the key only";
  const std::vector<std::pair<int, uint32_t>> events = {
      {0x10, 2}, {0x13, 3}, {0x13, 4}, {0x13, 5}, {0x13, 6}};
  EXPECT_EQ(log_events(), events);
  EXPECT_TRUE(calls_of("ZKIMSWND").empty());
  ASSERT_EQ(control(0xA2), 0);
  EXPECT_EQ(log_handle(), 0) << "released";
  ASSERT_EQ(run(f, FH_OP_CLOSE), "00");
}

TEST_F(IomLog, FailedWriteLeavesNoEntry) {
  File f(path(), kRecord, 12);
  ASSERT_EQ(run(f, FH_OP_OPEN_OUTPUT), "00");
  put(f, record(1, 'A', 12));
  ASSERT_EQ(run(f, FH_OP_WRITE), "00");
  ASSERT_EQ(control(0xA1), 0);
  put(f, record(1, 'B', 12));
  ASSERT_EQ(run(f, FH_OP_WRITE), "22");
  EXPECT_EQ(committed_end(), 1u) << "the failed write's entry is not part of the log";
  put(f, record(2, 'C', 12));
  ASSERT_EQ(run(f, FH_OP_WRITE), "00");
  EXPECT_EQ(committed_end(), 155u);
  EXPECT_EQ(log_bytes(139, 12), record(2, 'C', 12).substr(0, 12)) << "at the failed one's offset";
  EXPECT_EQ(trailer(151).first, 0xF7);
  ASSERT_EQ(control(0xA5), 0);
  ASSERT_EQ(run(f, FH_OP_CLOSE), "00");
}

// A write of record 1, a delete of record 2 and an announced rewrite of record 3 are undone
// newest first, and the file is as it was before logging started.
TEST_F(IomLog, BackoutRestoresTheFileNewestFirst) {
  trace_on(0x08);
  File f(path(), kRecord, 8);
  create(f);
  for (int n : {2, 3}) {
    put(f, record(n, static_cast<char>('A' + n), 8));
    ASSERT_EQ(run(f, FH_OP_WRITE), "00") << n;
  }
  ASSERT_EQ(control(0x01), 0);

  ASSERT_EQ(control(0xA1), 0);
  put(f, record(1, 'X', 8));
  ASSERT_EQ(run(f, FH_OP_WRITE), "00");
  ASSERT_EQ(read(f, record(2, ' ', 8).substr(0, 8)), "00");
  ASSERT_EQ(run(f, 0xF7), "00");
  ASSERT_EQ(read(f, record(3, ' ', 8).substr(0, 8)), "00");
  ASSERT_EQ(control(0xA4, f.b), 0);
  put(f, record(3, 'Z', 8));
  ASSERT_EQ(run(f, 0xF4), "00");

  zk_record_clear();
  Request backout(IOM_CLASS_CONTROL, 0xA3);
  unsigned char none[4] = {};
  ASSERT_EQ(iom(backout, none), 0);
  EXPECT_EQ(sent_functions(), (std::vector<int>{0xF4, 0xF3, 0xF7}));
  const std::vector<std::pair<int, uint32_t>> events = {
      {0x12, 7}, {0x12, 8}, {0x12, 7}, {0x12, 8}, {0x12, 7}, {0x12, 8}, {0x11, 1}};
  EXPECT_EQ(log_events(), events) << "each entry's trailer, then the entry; the close";
  EXPECT_TRUE(calls_of("ZKIMSWND").empty());
  EXPECT_EQ(backout.r[IOM_CLASS], IOM_CLASS_DATABASE) << "the last inverse operation's request";
  EXPECT_EQ(backout.status(), "00");
  EXPECT_EQ(log_handle(), 0) << "released after the backout";
  const auto alloc = calls_of("ZKIMSCB_ALLOC");
  ASSERT_EQ(alloc.size(), 1u);
  EXPECT_EQ(calls_of("ZKIMSCB_FREE").size(), 1u);
  // The after-request hook has its form without a handle: the buffer is gone.
  const auto hooks = calls_of("IMSHOOK");
  ASSERT_FALSE(hooks.empty());
  ASSERT_EQ(item(hooks.back(), 0), "DATA");
  EXPECT_EQ(item(hooks.back(), 3), "\xDA\xF7" "00");

  ASSERT_EQ(control(0x01), 0);
  ASSERT_EQ(run(f, FH_OP_CLOSE), "00");
  ASSERT_EQ(run(f, FH_OP_OPEN_INPUT), "00");
  EXPECT_EQ(read(f, record(1, ' ', 8).substr(0, 8)), "23");
  for (int n : {2, 3}) {
    ASSERT_EQ(read(f, record(n, ' ', 8).substr(0, 8)), "00") << n;
    EXPECT_EQ(area(f), record(n, static_cast<char>('A' + n), 8)) << n;
  }
  ASSERT_EQ(run(f, FH_OP_CLOSE), "00");
}

TEST_F(IomLog, BackoutWithNothingLoggedOnlyClosesTheLog) {
  trace_on(0x08);
  File f(path(), kRecord, 8);
  create(f);
  ASSERT_EQ(control(0xA3), 0) << "no logging: nothing to do";
  ASSERT_EQ(control(0xA1), 0);
  put(f, record(1, 'A', 8));
  ASSERT_EQ(run(f, FH_OP_WRITE), "00");
  ASSERT_NE(log_handle(), 0);
  ASSERT_EQ(control(0xA1), 0);  // starts again at offset 1 on the same log
  zk_record_clear();
  ASSERT_EQ(control(0xA3), 0);
  EXPECT_TRUE(calls_of("ZKIMSWND").empty());
  EXPECT_TRUE(calls_of("ZKIMSCB_ALLOC").empty());
  EXPECT_TRUE(sent_functions().empty());
  EXPECT_EQ(log_events(), (std::vector<std::pair<int, uint32_t>>{{0x11, 1}}));
  EXPECT_EQ(log_handle(), 0);
  ASSERT_EQ(read(f, record(1, ' ', 8).substr(0, 8)), "00") << "the write stays";
  ASSERT_EQ(run(f, FH_OP_CLOSE), "00");
}

// An entry longer than the trailer's halfword can say is not written: the announced rewrite is a
// failed log write, and the entries before it are still backed out.
TEST_F(IomLog, EntryTooLongForItsTrailerIsAFailedLogWrite) {
  constexpr uint32_t kLong = 70000;
  File f(path(), kLong, 8, true);
  iomtest::put_be(f.b + FCDL_MIN_RECORD, 8, 4);
  create(f);
  ASSERT_EQ(control(0xA1), 0);
  put(f, record(1, 'A', 8));
  ASSERT_EQ(run(f, FH_OP_WRITE), "00");
  const uint32_t end = committed_end();
  EXPECT_EQ(end, 1u + 216 + 40 + 8 + 4);

  zk_record_clear();
  f.set_length(kLong);
  ASSERT_EQ(control(0xA4, f.b), 0);
  const auto w = calls_of("ZKIMSWND");
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(item(w[0], 0), "IO0013");
  EXPECT_EQ(item(w[0], 2), "9/000   ");
  EXPECT_EQ(item(w[0], 3), "WRITE   ");
  f.set_length(kRecord);

  zk_record_clear();
  ASSERT_EQ(control(0xA3), 0);
  EXPECT_EQ(windows("IO0014"), 0u);
  EXPECT_EQ(windows("IO0013"), 0u);
  EXPECT_EQ(read(f, record(1, ' ', 8).substr(0, 8)), "23") << "the write was undone";
  ASSERT_EQ(run(f, FH_OP_CLOSE), "00");
}

// The read buffer refused: the backout cannot read an entry and ends after the window; the log
// is still released.
TEST_F(IomLog, RefusedReadBufferEndsTheBackout) {
  trace_on(0x08);
  File f(path(), kRecord, 8);
  create(f);
  ASSERT_EQ(control(0xA1), 0);
  put(f, record(1, 'A', 8));
  ASSERT_EQ(run(f, FH_OP_WRITE), "00");
  zk_record_clear();
  ims_script("ZKIMSCB_ALLOC", "", 4);
  ASSERT_EQ(control(0xA3), 0);
  const auto w = calls_of("ZKIMSWND");
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(item(w[0], 0), "IO0104");
  EXPECT_EQ(item(w[0], 2), "00000004");
  EXPECT_EQ(item(w[0], 3), "00000146") << "the largest entry's length";
  EXPECT_TRUE(sent_functions().empty()) << "nothing applied";
  EXPECT_TRUE(calls_of("ZKIMSCB_FREE").empty());
  EXPECT_EQ(log_handle(), 0);
  EXPECT_EQ(read(f, record(1, ' ', 8).substr(0, 8)), "00");
  ASSERT_EQ(run(f, FH_OP_CLOSE), "00");
}

// A damaged trailer ends the backout through its window: a length that no entry of the log can
// have (longer than any entry, 0, shorter than a block and its key definition, reaching before
// the log's start) with the log-error window, an operation the log never writes with the
// backout-failure window under "UNKNOWN". Only the log's own inverse operations are ever run,
// nothing from the damaged entry is applied, the request reports the backout as failed, and the
// caller's file stays open.
TEST_F(IomLog, DamagedTrailerEndsTheBackoutThroughItsWindow) {
  // The log: the write of record 1 (an entry of 146 bytes, its trailer at 147), then the delete
  // of record 2 (202 bytes, its trailer at 353).
  constexpr uint32_t kOldest = 147, kNewest = 353;
  struct Case {
    const char* label;
    uint32_t at;       // the trailer damaged
    int inverse;       // its new operation byte, -1: as written
    int length;        // its new length, -1: as written
    const char* window;
    const char* variable;       // the window's first variable
    std::vector<int> sent;      // the inverse operations run
  };
  const Case cases[] = {
      {"longer than any entry", kNewest, -1, 203, "IO0013", "9/000   ", {}},
      {"length 0", kNewest, -1, 0, "IO0013", "9/000   ", {}},
      {"shorter than a block", kNewest, -1, 100, "IO0013", "9/000   ", {}},
      {"before the log's start", kOldest, -1, 200, "IO0013", "9/000   ", {0xF3}},
      {"operation X'80'", kNewest, 0x80, -1, "IO0014", "UNKNOWN ", {}},
      {"operation X'DA' of the oldest", kOldest, 0xDA, -1, "IO0014", "UNKNOWN ", {0xF3}},
  };
  trace_on(0x08);  // the data events name each operation sent
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    File f(path(), kRecord, 8);
    create(f);
    put(f, record(2, 'B', 8));
    ASSERT_EQ(run(f, FH_OP_WRITE), "00");
    ASSERT_EQ(control(0x01), 0);
    ASSERT_EQ(control(0xA1), 0);
    put(f, record(1, 'A', 8));
    ASSERT_EQ(run(f, FH_OP_WRITE), "00");
    ASSERT_EQ(read(f, record(2, ' ', 8).substr(0, 8)), "00");
    ASSERT_EQ(run(f, 0xF7), "00");
    ASSERT_EQ(committed_end(), kNewest + 4);
    ASSERT_EQ(trailer(kOldest), (std::pair<unsigned char, uint16_t>{0xF7, 146}));
    ASSERT_EQ(trailer(kNewest), (std::pair<unsigned char, uint16_t>{0xF3, 202}));

    std::string t = log_bytes(k.at, 4);
    if (k.inverse >= 0) t[0] = static_cast<char>(k.inverse);
    if (k.length >= 0) {
      const uint16_t n = static_cast<uint16_t>(k.length);
      std::memcpy(t.data() + 1, &n, 2);
    }
    ASSERT_EQ(CBL_WRITE_VFILE(log_handle(), k.at, 4, t.data()), 0);

    zk_record_clear();
    Request backout(IOM_CLASS_CONTROL, 0xA3);
    unsigned char none[4] = {};
    ASSERT_EQ(iom(backout, none), 0);
    EXPECT_EQ(sent_functions(), k.sent);
    const auto w = calls_of("ZKIMSWND");
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(item(w[0], 0), k.window);
    EXPECT_EQ(item(w[0], 2), k.variable);
    if (std::string(k.window) == "IO0013") EXPECT_EQ(item(w[0], 3), "READ    ");
    EXPECT_EQ(backout.r[IOM_CLASS], IOM_CLASS_DATABASE);
    EXPECT_EQ(backout.status(), "30") << "the unit of work was not backed out";
    EXPECT_EQ(log_handle(), 0) << "released after the backout";
    EXPECT_EQ(calls_of("ZKIMSCB_FREE").size(), 1u);

    // The file is still open: the entries not undone stay applied.
    EXPECT_EQ(read(f, record(1, ' ', 8).substr(0, 8)), "00");
    EXPECT_EQ(read(f, record(2, ' ', 8).substr(0, 8)), k.sent.empty() ? "23" : "00");
    ASSERT_EQ(control(0x01), 0);
    ASSERT_EQ(run(f, FH_OP_CLOSE), "00");
  }
}

// A file without a key definition block logs 40 zero bytes in its place.
TEST_F(IomLog, FileWithoutKeyDefinitionLogsZeros) {
  File f(path(), kRecord, 0);
  ASSERT_EQ(f.kdb, nullptr);
  ASSERT_EQ(run(f, FH_OP_OPEN_OUTPUT), "00");
  ASSERT_EQ(control(0xA1), 0);
  put(f, record(1, 'A', 8));
  ASSERT_EQ(run(f, FH_OP_WRITE), "00");
  EXPECT_EQ(log_bytes(99, 40), std::string(40, '\0'));
  EXPECT_EQ(trailer(139).second, 98 + 40) << "a key length of 0: no record bytes";
  ASSERT_EQ(control(0xA2), 0);
  ASSERT_EQ(run(f, FH_OP_CLOSE), "00");
}

}  // namespace
