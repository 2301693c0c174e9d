// The I/O trace of ZKIMSIOM against the recording handler and the kit's ZKIMSUTR log: the trace
// line with its elapsed time (the clock moved by a data hook that runs between the module's start
// time and its line), the data-set name and the key line; the levels; the records and their
// buffer.
#include "iomrec.h"

namespace {

using iomtest::File;
using iomtest::Iom;
using iomtest::put_be;
using iomtest::Request;
using iomtest::set_clock;
using iomtest::status_answer;

// The time the data hook sets when the handler is called ("PRE "), as hours, minutes, seconds
// and hundredths.
int g_end[4];

// Runs as the data hook and finds the event name four bytes into its third argument. Acting on PRE
// alone keeps the start time as the test set it, since the module has taken that time before the
// handler is called.
int32_t move_clock(const uint8_t*, const uint32_t*, const uint8_t* data) {
  if (std::memcmp(data + 4, "PRE ", 4) == 0) set_clock(g_end[0], g_end[1], g_end[2], g_end[3]);
  return 0;
}

// One ZKIMSUTR call as decoded by written(), either a trace line or a trace record. The length is
// the one the module passed, so it can be greater than the size of the recorded data.
struct Written {
  bool record;
  std::string kind;  // record kind, blank-trimmed
  uint32_t length;
  std::string data;  // what the stand-in recorded of the item (at most 1,280 bytes)
};

// Fixture that sets levels, moves the clock in the middle of a request and reads back what was
// traced. It owns the thunk through which the module calls move_clock.
class IomTrace : public Iom {
 protected:
  void TearDown() override {
    if (clock_hook_) {
      // The address is taken out of the region before the thunk is freed, so the base class's
      // tear-down does not run with a hook that points to released storage.
      std::memset(region() + 648, 0, 4);
      ow_low_thunk_free(clock_hook_);
    }
    Iom::TearDown();
  }

  // The trace levels and the two set-up characters, before the module's first request.
  static void region_setup(char library, char database, char plain) {
    levels(library, database, plain);
    region()[629] = '$';
    region()[630] = '/';
  }

  // Data hooks on, the data hook moving the clock to the end time at the handler call.
  void clock_moves(int h, int m, int s, int hundredths) {
    trace_on(0x08);
    // The region has room for a 32-bit address, so the function is reached through a thunk in low
    // storage. It is made once and used again by later cases.
    if (!clock_hook_) clock_hook_ = ow_low_thunk(reinterpret_cast<void*>(&move_clock));
    ASSERT_TRUE(ow_addr32_put(region() + 648, clock_hook_));
    const int end[4] = {h, m, s, hundredths};
    std::memcpy(g_end, end, sizeof end);
  }

  // Decodes each request header: kind at offset 2, length at 4, flag at 10, module name at 12 and
  // record kind at 20. Kind 2 is a record and must come with flag 1; other kinds must not.
  static std::vector<Written> written() {
    std::vector<Written> out;
    for (size_t c : calls_of("ZKIMSUTR")) {
      const std::string r = item(c, 0);
      uint16_t kind, flag;
      uint32_t length;
      std::memcpy(&kind, r.data() + 2, 2);
      std::memcpy(&length, r.data() + 4, 4);
      std::memcpy(&flag, r.data() + 10, 2);
      EXPECT_EQ(r.substr(12, 8), "ZKIMSIOM");
      EXPECT_EQ(kind == 2, flag == 1);
      std::string k = r.substr(20, 8);
      // For a blank kind the search finds nothing and returns npos. Adding 1 wraps that to 0, so
      // the whole string is erased and a trace line gets an empty kind.
      k.erase(k.find_last_not_of(' ') + 1);
      out.push_back({kind == 2, k, length, item(c, 1)});
    }
    return out;
  }
  static std::vector<Written> lines() {
    std::vector<Written> out;
    for (const Written& w : written()) {
      if (!w.record) out.push_back(w);
    }
    return out;
  }
  static std::vector<Written> records() {
    std::vector<Written> out;
    for (const Written& w : written()) {
      if (w.record) out.push_back(w);
    }
    return out;
  }

  void* clock_hook_ = nullptr;
};

// The text must not be longer than n, because the unsigned difference would wrap.
std::string padded(const std::string& s, size_t n) { return s + std::string(n - s.size(), ' '); }

// One keyed read writes two lines: the 80-character trace line and the key line. The cases differ
// in their start and end times alone, so the rest of the line must come out the same each time.
TEST_F(IomTrace, TheLineOfAKeyedReadAndItsElapsedTime) {
  region_setup('0', '2', '0');
  put_be(geti() + 120, 10042, 4);  // shown modulo 10,000
  struct Case {
    int start[4], end[4];
    // Times count from the full hour. The first case therefore ends at 10 hundredths after a start
    // of 359990, and a negative result is shown as dashes. The second lasts 123.45 seconds, too
    // much for the field, and becomes asterisks. The last case, 99.99, still fits.
    const char* elapsed;
  } cases[] = {
      {{10, 59, 59, 90}, {11, 0, 0, 10}, "-----"},
      {{10, 20, 0, 0}, {10, 22, 3, 45}, "*****"},
      {{10, 20, 0, 0}, {10, 20, 1, 50}, "01.50"},
      {{10, 20, 0, 0}, {10, 21, 39, 99}, "99.99"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elapsed);
    zk_record_clear();
    *fh_ = {};
    KitFhAnswer a = status_answer("00");
    a.set_relative = true;
    std::memcpy(a.relative, "\0\0\0\0\x00\x00\x01\x2C", 8);
    answer({a});
    File f("/data/ims/CUSTDB.DAT", 80, 12);
    std::memcpy(f.rec, "KEY-00000042-and-the-rest", 25);
    // The start time is set first; the hook armed next moves the clock when the handler is called,
    // before the line is written.
    set_clock(c.start[0], c.start[1], c.start[2], c.start[3]);
    clock_moves(c.end[0], c.end[1], c.end[2], c.end[3]);
    Request q(IOM_CLASS_DATABASE, 0xF6);
    ASSERT_EQ(iom(q, f), 0);
    const auto l = lines();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0].length, 80u);
    EXPECT_EQ(l[0].kind, "");
    EXPECT_EQ(l[0].data, padded(std::string("OP=FAF6 STAT=00    ET=") + c.elapsed +
                                    " RBA=0000012C SES=0042 DSN=data/ims/CUSTDB     ",
                                80));
    // The prefix takes 8 characters and the key 12, so the line has 20. The rest of the record
    // after the key is not shown.
    EXPECT_EQ(l[1].length, 20u);
    EXPECT_EQ(l[1].data, "    KEY=KEY-00000042");
  }
}

TEST_F(IomTrace, KeyLineLengthAndDataSetNames) {
  region_setup('2', '2', '0');
  struct Case {
    std::string name;
    uint16_t name_length;  // 0: the name's own
    uint16_t key_length;
    unsigned char function;
    // The name column is 20 wide. The cases cover a dropped extension, a directory left out, a
    // name that starts with $$, a length field of 9 that ends the name early, and a 26-character
    // name cut at the column's end.
    const char* dsn;
    // The length is 8 for the prefix plus the key, of which at most 62 bytes are shown: a key of
    // 100 gives 70, a key of 4 gives 12, and no key gives 8. Functions F5 and F3 write no key
    // line.
    uint32_t key_line;  // 0: none
  } cases[] = {
      {"/data/ims/CUSTDB.DAT", 0, 100, 0xF6, "data/ims/CUSTDB", 70},
      {"CUSTDB.DAT", 0, 0, 0xDB, "CUSTDB", 8},
      {"ab/CUSTOMERS", 0, 4, 0xEB, "CUSTOMERS", 12},
      {"$$SRV1/x/DB.DAT", 0, 4, 0xF5, "$$SRV1/$$SRV1/x/DB", 0},
      {"SHORTNAMEXXXXX", 9, 4, 0xF3, "SHORTNAME", 0},
      {"VERYLONGNAMEOFADATASETFILE", 0, 4, 0x0F, "VERYLONGNAMEOFADATAS", 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zk_record_clear();
    File f(c.name, 120, c.key_length);
    if (c.name_length) put_be(f.b + FCD_NAME_LENGTH, c.name_length, 2);
    for (int i = 0; i < 120; ++i) f.rec[i] = static_cast<unsigned char>('A' + i % 26);
    Request q(IOM_CLASS_DATABASE, c.function);
    ASSERT_EQ(iom(q, f), 0);
    const auto l = lines();
    ASSERT_EQ(l.size(), c.key_line ? 2u : 1u);
    EXPECT_EQ(l[0].data.substr(54, 20), padded(c.dsn, 20));
    if (c.key_line) {
      EXPECT_EQ(l[1].length, c.key_line);
      EXPECT_EQ(l[1].data, "    KEY=" + std::string(reinterpret_cast<char*>(f.rec), c.key_line - 8));
    }
  }
}

// Lines appear when the level of the request's own class is 2 or more. Records go by another rule:
// library level 3 gives a database request its records but no lines. The plain cases write no
// records, even with the other two levels at 3.
TEST_F(IomTrace, LevelsDecideLinesAndRecords) {
  struct Case {
    char library, database, plain;
    unsigned char cls;
    size_t lines, records;  // for an open, then a read
  } cases[] = {
      {'0', '0', '0', IOM_CLASS_DATABASE, 0, 0}, {'0', '2', '0', IOM_CLASS_DATABASE, 2, 0},
      {'0', '3', '0', IOM_CLASS_DATABASE, 2, 2}, {'0', '3', '0', IOM_CLASS_UNTRACED, 0, 0},
      {'3', '0', '0', IOM_CLASS_DATABASE, 0, 2}, {'3', '0', '0', IOM_CLASS_LIBRARY, 2, 2},
      {'0', '1', '0', IOM_CLASS_DATABASE, 0, 0}, {'3', '3', '1', IOM_CLASS_PLAIN, 0, 0},
      {'0', '0', '2', IOM_CLASS_PLAIN, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((std::string{c.library, c.database, c.plain, ' '} + iomtest::hex(&c.cls, 1)));
    // Cancelling makes the module take up the new levels. The buffer address at offset 28 is
    // cleared as well, so a case cannot go on with a buffer obtained in an earlier one.
    cobcancel("ZKIMSIOM");
    std::memset(geti() + 28, 0, 4);  // no trace buffer yet
    levels(c.library, c.database, c.plain);
    zk_record_clear();
    File f("LEVELS.DAT", 80, 8);
    Request open(c.cls, FH_OP_OPEN_INPUT), read(c.cls, 0xF5);
    ASSERT_EQ(iom(open, f), 0);
    ASSERT_EQ(iom(read, f), 0);
    EXPECT_EQ(lines().size(), c.lines);
    EXPECT_EQ(records().size(), c.records);
  }
}

TEST_F(IomTrace, OpenDataAndCloseRecords) {
  region_setup('0', '3', '0');
  const std::string name = "/data/ims/ORDERS-2026-DEC.DAT1";  // 30 characters
  File f(name, 100, 12);
  put_be(f.b + FCD_FILE_HANDLE, 0x01020304, 4);
  for (int i = 0; i < 100; ++i) f.rec[i] = static_cast<unsigned char>(i);
  // Block and key definition are saved before the open, because the record must show them as they
  // were before the handler changed anything.
  const std::string block(reinterpret_cast<char*>(f.b), FCD_SIZE_SHORT);
  const std::string key_definition(reinterpret_cast<char*>(f.kdb), 40);

  Request open(IOM_CLASS_DATABASE, FH_OP_OPEN_IO);
  ASSERT_EQ(iom(open, f), 0);
  KitFhAnswer read = status_answer("00");
  read.set_relative = true;
  std::memcpy(read.relative, "\0\0\0\0\x00\x00\x01\x2C", 8);
  read.set_record_length = true;
  read.record_length = 100;
  answer({status_answer("00"), read, status_answer("00")});
  Request keyed(IOM_CLASS_DATABASE, 0xF6), close(IOM_CLASS_DATABASE, FH_OP_CLOSE);
  ASSERT_EQ(iom(keyed, f), 0);
  ASSERT_EQ(iom(close, f), 0);

  const auto r = records();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].kind, "FCD");
  // The fixed part is 187 bytes: type 1, handle 4, half word 2, block 98, zeros 42 and key
  // definition 40. The 30-character name follows, which makes 217.
  EXPECT_EQ(r[0].length, 217u);
  ASSERT_EQ(r[0].data.size(), 217u);
  EXPECT_EQ(r[0].data.substr(0, 5), "\x01\x01\x02\x03\x04");
  uint16_t half;
  std::memcpy(&half, r[0].data.data() + 5, 2);
  // The half word counts what comes after it: 217 - 7 = 210.
  EXPECT_EQ(half, 210);
  EXPECT_EQ(r[0].data.substr(7, 98), block) << "the block as before the open";
  EXPECT_EQ(r[0].data.substr(105, 42), std::string(42, '\0'));
  EXPECT_EQ(r[0].data.substr(147, 40), key_definition);
  EXPECT_EQ(r[0].data.substr(187), name);

  EXPECT_EQ(r[1].kind, "DATA");
  // The 7 leading bytes and the 4 of the RBA come before the 100-byte record, 111 in all. The half
  // word is again the total less 7, here 104.
  EXPECT_EQ(r[1].length, 111u);
  ASSERT_EQ(r[1].data.size(), 111u);
  std::memcpy(&half, r[1].data.data() + 5, 2);
  EXPECT_EQ(half, 104);
  EXPECT_EQ(r[1].data.substr(0, 5), "\x02\x01\x02\x03\x04");
  EXPECT_EQ(r[1].data.substr(7, 4), std::string("\x00\x00\x01\x2C", 4)) << "the RBA";
  EXPECT_EQ(r[1].data.substr(11), std::string(reinterpret_cast<char*>(f.rec), 100));

  EXPECT_EQ(r[2].kind, "CLOSE");
  // A close record stops after the type byte and the file handle.
  EXPECT_EQ(r[2].length, 5u);
  EXPECT_EQ(r[2].data, "\x03\x01\x02\x03\x04");
}

TEST_F(IomTrace, ARefusedBufferIsShownAndNoRecordFollows) {
  region_setup('0', '3', '0');
  unsigned char none[4] = {};
  Request warm(IOM_CLASS_CONTROL, 0x03);
  ASSERT_EQ(iom(warm, none), 0);  // the caller's own blocks exist before ALLOC is refused
  // From here on the storage request is answered with 4, so the first record that needs the buffer
  // cannot have one.
  ims_script("ZKIMSCB_ALLOC", "", 4);
  zk_record_clear();
  File f("REFUSED.DAT", 80, 8);
  Request open(IOM_CLASS_DATABASE, FH_OP_OPEN_INPUT), read(IOM_CLASS_DATABASE, 0xF5),
      close(IOM_CLASS_DATABASE, FH_OP_CLOSE);
  ASSERT_EQ(iom(open, f), 0);
  ASSERT_EQ(iom(read, f), 0);
  ASSERT_EQ(iom(close, f), 0);
  const auto windows = calls_of("ZKIMSWND");
  // Open, read and close all run without a buffer, yet the window appears once. It shows the
  // return code 4 and the 32768 bytes asked for.
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(item(windows[0], 0), "IO0104");
  EXPECT_EQ(item(windows[0], 2), "00000004");
  EXPECT_EQ(item(windows[0], 3), "00032768");
  EXPECT_TRUE(records().empty());
  EXPECT_EQ(lines().size(), 3u) << "the lines go on";
}

// The failed open before a retry, the retried open, the plain call and module control's own
// handler calls each write their line.
TEST_F(IomTrace, RetriedOpensPlainCallsAndModuleControlAreTraced) {
  region_setup('2', '2', '2');
  const uint32_t one = 1;
  ims_setting_put("DBX42DLY", "CALLS", &one, 4);
  KitFhAnswer in_use = status_answer(std::string("9") + static_cast<char>(65));
  // The answers are used in order: the failed open, its retry, the plain read and the commit. Each
  // must turn up as the status of its own line, so four calls give four lines from three requests.
  answer({in_use, status_answer("00"), status_answer("10"), status_answer("00")});
  File f("LIB/MEMBERS.DAT", 80, 0);
  Request open(IOM_CLASS_REMOTE_LIB, FH_OP_OPEN_INPUT), plain(IOM_CLASS_PLAIN, 0xF5);
  ASSERT_EQ(iom(open, f), 0);
  ASSERT_EQ(iom(plain, f), 0);
  unsigned char none[4] = {};
  Request commit(IOM_CLASS_CONTROL, 0x01);
  ASSERT_EQ(iom(commit, none), 0);
  const auto l = lines();
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[0].data.substr(0, 18), "OP=FA00 STAT=9/065");
  EXPECT_EQ(l[0].data.substr(27, 13), " RBA=00000000");
  EXPECT_EQ(l[1].data.substr(0, 18), "OP=FA00 STAT=00   ");
  EXPECT_EQ(l[2].data.substr(0, 18), "OP=FAF5 STAT=10   ");
  EXPECT_EQ(l[3].data.substr(0, 18), "OP=FADC STAT=00   ");
  EXPECT_EQ(l[3].data.substr(54, 20), std::string(20, ' ')) << "the module's block has no name";
}

// A record or name longer than the buffer leaves is cut so that the record fits, and written
// with the length built.
TEST_F(IomTrace, LongRecordsAndNamesAreCutToTheBuffer) {
  region_setup('0', '3', '0');
  const uint32_t huge = 40000;
  std::string name(33000, 'N');
  File f("x", 8, 8, true);
  std::vector<unsigned char> area(huge, 'R');
  void* p = area.data();
  // A long block holds native 8-byte pointers, so the large areas can be ordinary vectors and
  // strings in place of low storage. They must live until the last request has run.
  std::memcpy(f.b + FCDL_RECORD_AREA, &p, 8);
  p = name.data();
  std::memcpy(f.b + FCDL_FILE_NAME, &p, 8);
  put_be(f.b + FCDL_NAME_LENGTH, static_cast<uint32_t>(name.size()), 2);
  KitFhAnswer read = status_answer("00");
  read.set_record_length = true;
  read.record_length = huge;
  answer({status_answer("00"), read});
  Request open(IOM_CLASS_DATABASE, FH_OP_OPEN_INPUT), next(IOM_CLASS_DATABASE, 0xF5);
  ASSERT_EQ(iom(open, f), 0);
  ASSERT_EQ(iom(next, f), 0);
  const auto r = records();
  ASSERT_EQ(r.size(), 2u);
  for (const Written& w : r) {
    SCOPED_TRACE(w.kind);
    EXPECT_EQ(w.length, 32768u);
    uint16_t half;
    std::memcpy(&half, w.data.data() + 5, 2);
    // The name gets 32768 - 187 = 32581 bytes and the record 32768 - 11 = 32757. With 180 and 4
    // added, both half words come to 32761, the full length less the 7 leading bytes.
    EXPECT_EQ(half, w.kind == "FCD" ? 32768 - 187 + 180 : 32768 - 11 + 4);
  }
  // The recorded data is too short to show the end of such a record, so the last byte is looked up
  // in the module's own buffer, which still holds the data record written last.
  const auto* buffer = static_cast<const unsigned char*>(ow_addr32_get(geti() + 28));
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer[32767], 'R') << "the data record fills the buffer to its end";
}

}  // namespace
