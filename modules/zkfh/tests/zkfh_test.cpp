// Tests of the external file handler zKFH.so through EXTFH, as applications call it: indexed,
// relative, record-sequential and line-sequential files, positions and starts, statuses in both
// status sets, blocks copied, x"DC"/x"DD", name mapping, a full disk and damaged files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>

#include "modules/zkfh/tests/zkfh_fixture.h"

namespace zkfhtest {
namespace {

using Handler = zkfhtest::Handler;

// The codes a test hands to Block::op. The open codes also show up as the block's open mode: after
// an output open it reads 1, and a block that is not open reads 128.
constexpr unsigned char kOpenInput = 0x00, kOpenOutput = 0x01, kOpenIo = 0x02, kOpenExtend = 0x03,
                        kClose = 0x80, kWrite = 0xF3, kRewrite = 0xF4, kDelete = 0xF7, kNext = 0xF5,
                        kPrevious = 0xF9, kKeyed = 0xF6, kStartEq = 0xE8, kStartLe = 0xE9, kStartGt = 0xEA,
                        kStartGe = 0xEB;

// --- Indexed files --------------------------------------------------------------------------

// 100-byte records: prime key 0-9, an alternate key with duplicates 10-14, a unique one 20-27.
FileSpec indexed(bool long_layout = false) {
  // A key is a list of {offset, length} parts followed by its duplicates flag, which only the
  // second key sets. Keys are chosen by their place in this list, so set_key_of_reference(1) means
  // bytes 10-14. The long_layout flag changes the form of the block, not the file it describes.
  return {2, "cust.dat", 100, 0, false, {{{{0, 10}}}, {{{10, 5}}, true}, {{{20, 8}}}}, long_layout};
}

// Only the first byte differs between two keys, so it alone decides their order, and walk can
// identify a record by it.
std::string prime(char first) { return std::string(1, first) + "123456789"; }

// Five records written in this order; primes holding X'00' and bytes above X'7F'.
struct Row {
  char prime;
  const char* dup;
  const char* unique;
};
// The rows are arranged so that write order and the three key orders all differ. By prime key they
// run 00, 'A', 7F, 80, FF; by unique key 00, 80, 'A', 7F, FF; by duplicates key 00, 80, FF, 'A',
// 7F. A read along the wrong key therefore shows in the expected walks.
constexpr Row kRows[] = {{'\xFF', "DUP-B", "U0000005"},
                         {'\x00', "DUP-A", "U0000001"},
                         {'A', "DUP-B", "U0000003"},
                         {'\x80', "DUP-A", "U0000002"},
                         {'\x7F', "DUP-B", "U0000004"}};

// Blanks the area first so that nothing of an earlier record stays behind. Empty strings in a row
// leave those key fields as spaces, which is enough for a delete or a keyed read by prime key.
void put_row(Block& f, const Row& r) {
  f.fill(' ');
  f.set(prime(r.prime));
  f.set(r.dup, 10);
  f.set(r.unique, 20);
}

class Indexed : public Handler {
 protected:
  // Writes kRows into a new file; each write after the first of its duplicates value says "02".
  Block written() {
    Block f = file(indexed());
    EXPECT_EQ(f.op(kOpenOutput), "00");
    // Rows one and two bring in DUP-B and DUP-A. Rows three to five each repeat one of them, which
    // succeeds but is reported as "02".
    const char* expected[] = {"00", "00", "02", "02", "02"};
    for (int i = 0; i < 5; ++i) {
      put_row(f, kRows[i]);
      EXPECT_EQ(f.op(kWrite), expected[i]) << i;
    }
    EXPECT_EQ(f.op(kClose), "00");
    return f;
  }
  // Reads in one direction until the end: per record its first prime byte and status.
  static std::vector<std::pair<int, std::string>> walk(Block& f, unsigned char op) {
    std::vector<std::pair<int, std::string>> seen;
    // "02" counts as a delivered record too, since it only announces a duplicate key. Whatever
    // other status comes ends the loop, and it is kept as the last entry.
    for (std::string s; (s = f.op(op)) == "00" || s == "02";) {
      // The cast keeps a first byte of X'FF' at 255; as a signed char it could become -1, the mark
      // of the closing entry.
      seen.emplace_back(static_cast<unsigned char>(f.area()[0]), s);
      // Bounds the walk at eleven records, so a position that fails to advance gives a failed
      // comparison instead of an endless test.
      if (seen.size() > 10) break;
    }
    seen.emplace_back(-1, f.status());
    return seen;
  }
  using Walk = std::vector<std::pair<int, std::string>>;
};

// Runs each key forwards and backwards over the same five records. Changing the key of reference
// is followed by a start, which sets the position on the new key before the walk.
TEST_F(Indexed, EachKeyReadsInByteOrderBothWays) {
  Block f = written();
  ASSERT_EQ(f.op(kOpenIo), "00");
  // Prime key: memcmp order, X'00' first and X'FF' last; then "10", then "46".
  f.set_key_of_reference(0);
  // Ten zero bytes are the lowest key possible, so a start at or above them lands on the first
  // record even though that key begins with X'00'.
  f.set(std::string(10, '\0'));
  ASSERT_EQ(f.op(kStartGe), "00");
  EXPECT_EQ(walk(f, kNext), (Walk{{0x00, "00"}, {'A', "00"}, {0x7F, "00"}, {0x80, "00"}, {0xFF, "00"}, {-1, "10"}}));
  EXPECT_EQ(f.op(kNext), "46");
  // Duplicates key: equal keys in write order, "02" while another equal one follows.
  f.set_key_of_reference(1);
  f.set("DUP-A", 10);
  ASSERT_EQ(f.op(kStartGe), "00");
  EXPECT_EQ(walk(f, kNext),
            (Walk{{0x00, "02"}, {0x80, "00"}, {0xFF, "02"}, {'A', "02"}, {0x7F, "00"}, {-1, "10"}}));
  // DUP-Z is above both values, so the start lands on the last written DUP-B record, 7F. Going
  // backwards, "02" tells of an equal key still to come in that direction: 7F and 'A' have one,
  // while FF, the first written, is the last DUP-B delivered and says "00".
  f.set("DUP-Z", 10);
  ASSERT_EQ(f.op(kStartLe), "00");
  EXPECT_EQ(walk(f, kPrevious),
            (Walk{{0x7F, "02"}, {'A', "02"}, {0xFF, "00"}, {0x80, "02"}, {0x00, "00"}, {-1, "10"}}));
  // Unique alternate key.
  f.set_key_of_reference(2);
  f.set("U0000000", 20);
  ASSERT_EQ(f.op(kStartGe), "00");
  EXPECT_EQ(walk(f, kNext), (Walk{{0x00, "00"}, {0x80, "00"}, {'A', "00"}, {0x7F, "00"}, {0xFF, "00"}, {-1, "10"}}));
  f.set("U9999999", 20);
  ASSERT_EQ(f.op(kStartLe), "00");
  EXPECT_EQ(walk(f, kPrevious),
            (Walk{{0xFF, "00"}, {0x7F, "00"}, {'A', "00"}, {0x80, "00"}, {0x00, "00"}, {-1, "10"}}));
  EXPECT_EQ(f.op(kClose), "00");
}

TEST_F(Indexed, UpdatesAndTheirStatuses) {
  Block f = written();
  ASSERT_EQ(f.op(kOpenIo), "00");
  // A rewrite that moves record 'A' to the other duplicates value puts it behind that value's
  // records, and says "02" since they keep it.
  put_row(f, kRows[2]);
  f.set("DUP-A", 10);
  // Bytes from 40 on belong to no key, so the text tests that the rewrite stores the whole record
  // and not just its new index entries.
  f.set("payload", 40);
  EXPECT_EQ(f.op(kRewrite), "02");
  f.set_key_of_reference(1);
  f.set("DUP-A", 10);
  ASSERT_EQ(f.op(kStartEq), "00");
  // By prime key 'A' would come before 80; it comes after because the move made it the newest
  // DUP-A entry. Record 80 now has an equal key following and turns from "00" to "02", and DUP-B
  // is left with FF and 7F.
  EXPECT_EQ(walk(f, kNext), (Walk{{0x00, "02"}, {0x80, "02"}, {'A', "00"}, {0xFF, "02"}, {0x7F, "00"}, {-1, "10"}}));
  f.set_key_of_reference(0);
  f.set(prime('A'));
  ASSERT_EQ(f.op(kKeyed), "00");
  EXPECT_EQ(f.record(40, 7), "payload");
  EXPECT_EQ(f.length(), 100u);

  // The rows run in order on one open file and depend on that: the second delete and the last
  // keyed read need the first delete to have removed 'A'. The refused writes and rewrites must
  // leave no trace, which the walks through the long layout confirm.
  struct Case {
    const char* what;
    Row row;
    unsigned char op;
    const char* status;
  } cases[] = {
      {"duplicate prime key", {'A', "DUP-X", "U0000099"}, kWrite, "22"},
      {"duplicate unique alternate key", {'B', "DUP-X", "U0000001"}, kWrite, "22"},
      {"rewrite onto a unique alternate key", {'A', "DUP-X", "U0000001"}, kRewrite, "22"},
      {"rewrite of a missing record", {'Q', "DUP-X", "U0000099"}, kRewrite, "23"},
      {"keyed read of a missing record", {'Q', "DUP-X", "U0000099"}, kKeyed, "23"},
      {"delete", {'A', "", ""}, kDelete, "00"},
      {"delete again", {'A', "", ""}, kDelete, "23"},
      {"keyed read of the deleted record", {'A', "", ""}, kKeyed, "23"},
  };
  for (const Case& c : cases) {
    put_row(f, c.row);
    EXPECT_EQ(f.op(c.op), c.status) << c.what;
  }
  // A failed keyed read leaves no position.
  EXPECT_EQ(f.op(kNext), "46");
  EXPECT_EQ(f.op(kClose), "00");

  // The long layout sees the same records.
  Block g = file(indexed(true));
  ASSERT_EQ(g.op(kOpenInput), "00");
  // No start precedes this walk: a fresh input open reads from the first record by prime key. Four
  // records remain since 'A' was deleted, and 'B', whose write was refused, is absent.
  EXPECT_EQ(walk(g, kNext), (Walk{{0x00, "00"}, {0x7F, "00"}, {0x80, "00"}, {0xFF, "00"}, {-1, "10"}}));
  g.set_key_of_reference(1);
  g.set("DUP-B", 10);
  ASSERT_EQ(g.op(kStartEq), "00");
  EXPECT_EQ(walk(g, kNext), (Walk{{0xFF, "02"}, {0x7F, "00"}, {-1, "10"}}));
  EXPECT_EQ(g.op(kClose), "00");
}

// Each start, key present and absent, then a read next or a read previous.
TEST_F(Indexed, StartsThenReads) {
  Block f = file({2, "start.dat", 20, 0, false, {{{{0, 1}}}}});
  ASSERT_EQ(f.op(kOpenOutput), "00");
  for (const char* k : {"B", "D", "F"}) {
    f.fill(' ');
    f.set(k);
    ASSERT_EQ(f.op(kWrite), "00");
  }
  ASSERT_EQ(f.op(kClose), "00");
  ASSERT_EQ(f.op(kOpenInput), "00");
  struct Case {
    unsigned char op;
    const char* key;
    const char* status;
    // Next and previous expect the same record in each row, because the first read after a start
    // delivers the record the start found, whichever way it goes. With B, D and F in the file, a
    // start at or below "C" finds B, and one above "D" finds F.
    const char* next;  // the record the next read delivers ("" for "46")
    const char* previous;
  } cases[] = {
      {kStartEq, "D", "00", "D", "D"}, {kStartEq, "C", "23", "", ""},
      {kStartLe, "D", "00", "D", "D"}, {kStartLe, "C", "00", "B", "B"}, {kStartLe, "A", "23", "", ""},
      {kStartGt, "D", "00", "F", "F"}, {kStartGt, "C", "00", "D", "D"}, {kStartGt, "F", "23", "", ""},
      {kStartGe, "D", "00", "D", "D"}, {kStartGe, "C", "00", "D", "D"}, {kStartGe, "G", "23", "", ""},
  };
  for (const Case& c : cases) {
    // The start is repeated for each direction, since the reads of the previous pass have moved
    // the position.
    for (unsigned char read : {kNext, kPrevious}) {
      const std::string what = std::string("start ") + std::to_string(c.op) + " " + c.key + " read " +
                               std::to_string(read);
      f.set(c.key);
      EXPECT_EQ(f.op(c.op), c.status) << what;
      const std::string s = f.op(read);
      const char* expected = read == kNext ? c.next : c.previous;
      // A start that finds nothing leaves no position, so the read after it answers "46" and not
      // the end of the file.
      if (*expected == '\0') {
        EXPECT_EQ(s, "46") << what;
      } else {
        EXPECT_EQ(s, "00") << what;
        EXPECT_EQ(f.record(0, 1), expected) << what;
        // The read moves on from there.
        if (f.op(read) == "00") {
          // Checked only when there is a further record: after a start on B, a second read
          // previous meets the beginning of the file and has nothing to compare.
          EXPECT_NE(f.record(0, 1), expected) << what;
        }
      }
    }
  }
  EXPECT_EQ(f.op(kClose), "00");
}

TEST_F(Indexed, RecordNumberStaysWithTheRecord) {
  Block f = written();
  ASSERT_EQ(f.op(kOpenInput), "00");
  // With this bit set a keyed read reports the record's number in relative_record; the same read
  // further down, with the byte cleared, leaves the field alone.
  f.bytes()[93] = 0x40;
  auto number_of = [&](char p) {
    f.set(prime(p));
    // A value no record here has, so a number the read did not store cannot pass for a real one.
    f.set_relative(0xFFFFFFFF);
    EXPECT_EQ(f.op(kKeyed), "00");
    return f.relative();
  };
  const uint64_t a = number_of('A');
  EXPECT_EQ(number_of('A'), a);
  EXPECT_EQ(a, 3u);  // the third written
  EXPECT_NE(number_of('\x7F'), a);
  // Without the flag relative_record is left alone.
  f.bytes()[93] = 0;
  f.set_relative(0xFFFFFFFF);
  f.set(prime('A'));
  EXPECT_EQ(f.op(kKeyed), "00");
  EXPECT_EQ(f.relative(), 0xFFFFFFFFu);
}

TEST_F(Indexed, KeyOutsideTheRecordOrAnotherLayoutIsRefused) {
  // The key would take bytes 15 to 20 of a record whose last byte is 19.
  Block outside = file({2, "bad.dat", 20, 0, false, {{{{15, 6}}}}});
  EXPECT_EQ(outside.op(kOpenOutput), "39");
  EXPECT_EQ(outside.open_mode(), 128);
  // The key ends after byte 9. That fits the maximum of 50 but not the minimum of 8, so the
  // shortest record allowed would lack part of its key.
  Block variable = file({2, "var.dat", 50, 8, true, {{{{5, 4}}}}});
  EXPECT_EQ(variable.op(kOpenOutput), "39");  // beyond the minimum length
  written();
  FileSpec other = indexed();
  // The file was made with duplicates allowed on this key. A block that describes it otherwise is
  // refused at the open, before any record is read.
  other.keys[1].duplicates = false;
  Block f = file(other);
  EXPECT_EQ(f.op(kOpenInput), "39");
}

TEST_F(Indexed, TheSqliteProgramCountsTheRecords) {
  written();
  // The indexed file is an SQLite database with a table named records, so an ordinary client can
  // read it once the handler has closed it. Error output joins the answer, so that a failure shows
  // its text in the comparison.
  const std::string command = "sqlite3 '" + path("cust.dat") + "' 'SELECT count(*) FROM records' 2>&1";
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[64] = {};
  const bool got = std::fgets(line, sizeof line, p) != nullptr;
  const int rc = pclose(p);
  // The shell exits with 127 when it cannot find the program. That has to be looked at before the
  // text, because the shell's own message would then be in line.
  if (WIFEXITED(rc) && WEXITSTATUS(rc) == 127) GTEST_SKIP() << "no sqlite3 program";
  ASSERT_TRUE(got);
  EXPECT_STREQ(line, "5\n");
  struct stat info{};
  ASSERT_EQ(stat(path("cust.dat").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(Indexed, OutputEmptiesAnExistingFile) {
  written();
  Block f = file(indexed());
  // Opening for output is enough to drop the five records, without a write: the next input open
  // meets the end at its first read.
  ASSERT_EQ(f.op(kOpenOutput), "00");
  ASSERT_EQ(f.op(kClose), "00");
  ASSERT_EQ(f.op(kOpenInput), "00");
  EXPECT_EQ(f.op(kNext), "10");
}

// --- Relative files ----------------------------------------------------------------------------

TEST_F(Handler, RelativeNumbers) {
  Block f = file({3, "rel.dat", 20});
  f.set_key_of_reference(3);  // a relative file has one key, the number
  ASSERT_EQ(f.op(kOpenOutput), "00");
  // Leaves number 2 unused, so that the keyed read can miss it and the read next has a gap to
  // pass.
  for (uint64_t n : {1, 3}) {
    f.fill(' ');
    f.set("R" + std::to_string(n));
    f.set_relative(n);
    ASSERT_EQ(f.op(kWrite), "00");
  }
  f.set_relative(3);
  EXPECT_EQ(f.op(kWrite), "22");
  ASSERT_EQ(f.op(kClose), "00");
  ASSERT_EQ(f.op(kOpenIo), "00");
  f.set_relative(2);
  EXPECT_EQ(f.op(kKeyed), "23");
  // Number 0 lies below the first record, so a start at or above it finds record 1. The reads
  // after it then store each record's number in the block.
  f.set_relative(0);
  ASSERT_EQ(f.op(kStartGe), "00");
  ASSERT_EQ(f.op(kNext), "00");
  EXPECT_EQ(f.record(0, 2), "R1");
  EXPECT_EQ(f.relative(), 1u);
  ASSERT_EQ(f.op(kNext), "00");
  EXPECT_EQ(f.record(0, 2), "R3");
  EXPECT_EQ(f.relative(), 3u);
  EXPECT_EQ(f.op(kNext), "10");
  f.set("R4");
  // A write with number 0 leaves the choice to the handler: with 3 the highest in use, the record
  // becomes 4 and the block is told so.
  f.set_relative(0);
  ASSERT_EQ(f.op(kWrite), "00");
  EXPECT_EQ(f.relative(), 4u);
  f.set_relative(1);
  EXPECT_EQ(f.op(kDelete), "00");
  // The block still holds number 1 from the delete, so this read looks for the record just
  // removed.
  EXPECT_EQ(f.op(kKeyed), "23");
  EXPECT_EQ(f.op(kClose), "00");
}

// --- Sequential files --------------------------------------------------------------------------

TEST_F(Handler, VariableRecordsKeepTheirLengths) {
  Block f = file({1, "var.dat", 300, 10, true});
  ASSERT_EQ(f.op(kOpenOutput), "00");
  for (uint32_t n : {26u, 300u}) {
    // Gives each length its own letter: 26 % 26 is 0 for 'a', and 300 % 26 is 14 for 'o'. The read
    // loop works out the same letters again.
    f.fill(static_cast<char>('a' + n % 26));
    f.set_length(n);
    EXPECT_EQ(f.op(kWrite), "00") << n;
  }
  // One byte beyond either limit of 10 to 300. The size check after the close shows that the
  // refused writes put nothing in the file.
  for (uint32_t n : {301u, 9u}) {
    f.set_length(n);
    EXPECT_EQ(f.op(kWrite), "44") << n;
  }
  ASSERT_EQ(f.op(kClose), "00");
  // Each record is stored behind a four-byte length, which makes 334 bytes in all.
  EXPECT_EQ(read("var.dat").size(), 4u + 26 + 4 + 300);
  ASSERT_EQ(f.op(kOpenInput), "00");
  for (uint32_t n : {26u, 300u}) {
    ASSERT_EQ(f.op(kNext), "00");
    EXPECT_EQ(f.length(), n);
    EXPECT_EQ(f.record(), std::string(n, static_cast<char>('a' + n % 26)));
  }
  EXPECT_EQ(f.op(kNext), "10");
  EXPECT_EQ(f.op(kClose), "00");
}

TEST_F(Handler, RecordSequentialRewriteInPlace) {
  Block f = file({1, "fix.dat", 4});
  ASSERT_EQ(f.op(kOpenOutput), "00");
  for (const char* r : {"AAAA", "BBBB"}) {
    f.set(r);
    ASSERT_EQ(f.op(kWrite), "00");
  }
  ASSERT_EQ(f.op(kClose), "00");
  ASSERT_EQ(f.op(kOpenIo), "00");
  // A rewrite replaces the record last read, and nothing has been read yet. The write after it
  // fails for another reason: a record-sequential file open for I-O takes no new records.
  EXPECT_EQ(f.op(kRewrite), "43");
  EXPECT_EQ(f.op(kWrite), "48");
  ASSERT_EQ(f.op(kNext), "00");
  ASSERT_EQ(f.op(kNext), "00");
  f.set("XXXX");
  EXPECT_EQ(f.op(kRewrite), "00");
  // The first rewrite used up the read before it; another needs a new read next.
  EXPECT_EQ(f.op(kRewrite), "43");
  EXPECT_EQ(f.op(kDelete), nine(107));
  ASSERT_EQ(f.op(kClose), "00");
  EXPECT_EQ(read("fix.dat"), "AAAAXXXX");
}

TEST_F(Handler, LineSequential) {
  Block f = file({0, "lines.txt", 6});
  ASSERT_EQ(f.op(kOpenOutput), "00");
  // The trailing spaces are within the record length of 6, yet they are not written: the line in
  // the file is "ABC" and a line feed.
  f.set("ABC   ");
  f.set_length(6);
  ASSERT_EQ(f.op(kWrite), "00");
  ASSERT_EQ(f.op(kClose), "00");
  EXPECT_EQ(read("lines.txt"), "ABC\n");
  EXPECT_EQ(f.op(kOpenIo), "37");
  // Three kinds of line in one file: one ended by CR LF, one longer than the area of 6, and a last
  // one without an end.
  write("lines.txt", "X\r\nTOOLONGLINE\r\nZ");
  ASSERT_EQ(f.op(kOpenInput), "00");
  struct Expect {
    const char* status;
    const char* area;
    uint32_t length;
  } expected[] = {{"00", "X     ", 1}, {"04", "TOOLON", 6}, {"00", "Z     ", 1}};
  for (const Expect& e : expected) {
    // The filler makes the padding visible: the read must put spaces behind a short line, or '#'
    // would remain. After "TOOLON" the next read delivers Z, so the rest of the long line is
    // passed over and not returned as a record.
    f.fill('#');
    EXPECT_EQ(f.op(kNext), e.status);
    EXPECT_EQ(f.record(0, 6), e.area);
    EXPECT_EQ(f.length(), e.length);
  }
  EXPECT_EQ(f.op(kNext), "10");
  EXPECT_EQ(f.op(kClose), "00");
  // Extending a file whose last line has no line feed ends that line first.
  ASSERT_EQ(f.op(kOpenExtend), "00");
  f.set("CCC   ");
  f.set_length(6);
  ASSERT_EQ(f.op(kWrite), "00");
  ASSERT_EQ(f.op(kClose), "00");
  EXPECT_EQ(read("lines.txt"), "X\r\nTOOLONGLINE\r\nZ\nCCC\n");
}

// A line is the record length's bytes of the area, whatever the area holds behind them; a fixed
// record of a record-sequential file is the whole area.
TEST_F(Handler, ALineTakesTheRecordLengthNotTheArea) {
  // After the first write the area holds "xyz  fghijklmnopqrst". Length 3 gives "xyz", length 5
  // gives "xyz  " and loses its spaces, and length 1 gives "x". Lengths 0 and 21 fall outside 1 to
  // 20 and write nothing. The fixed record ignores its length of 3 and takes all 20 bytes.
  struct Case {
    int organisation;
    const char* what;
    std::vector<std::pair<uint32_t, std::string>> writes;  // record length, status
    std::string file;
  } cases[] = {
      {0, "lines", {{20, "00"}, {3, "00"}, {5, "00"}, {1, "00"}}, "abcdefghijklmnopqrst\nxyz\nxyz\nx\n"},
      {0, "bad lengths", {{0, "44"}, {21, "44"}, {2, "00"}}, "xy\n"},
      {1, "fixed records", {{20, "00"}, {3, "00"}}, "abcdefghijklmnopqrstxyz  fghijklmnopqrst"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Block f = file({c.organisation, "out.txt", 20});
    ASSERT_EQ(f.op(kOpenOutput), "00");
    f.set("abcdefghijklmnopqrst");
    bool first = true;
    for (const auto& [length, status] : c.writes) {
      if (!first) f.set("xyz  ");  // the area keeps the earlier record's bytes behind these
      first = false;
      f.set_length(length);
      EXPECT_EQ(f.op(kWrite), status) << length;
    }
    ASSERT_EQ(f.op(kClose), "00");
    EXPECT_EQ(read("out.txt"), c.file);
  }
}

TEST_F(Handler, DamageIsStatus30) {
  write("garbage.dat", std::string(4096, 'G'));
  Block idx = file(indexed());
  // The other block serves only to supply a valid set of keys, so the refusal is due to the file's
  // contents.
  Block g = file({2, "garbage.dat", 100, 0, false, idx.spec().keys});
  EXPECT_EQ(g.op(kOpenInput), "30");
  EXPECT_EQ(g.open_mode(), 128);
  EXPECT_EQ(g.op(kOpenOutput), "30");  // never replaced behind the owner's back
  // A whole record of 5 bytes, then a header of X'00001000', which is 4096 against a maximum of
  // 100. The literal is split after \x05 because the letters "abcde" are hex digits and would be
  // taken into the escape.
  write("big.dat", std::string("\0\0\0\x05" "abcde" "\0\0\x10\0", 13));
  Block v = file({1, "big.dat", 100, 1, true});
  ASSERT_EQ(v.op(kOpenInput), "00");
  ASSERT_EQ(v.op(kNext), "00");
  EXPECT_EQ(v.record(), "abcde");
  EXPECT_EQ(v.op(kNext), "30");
  EXPECT_EQ(v.op(kClose), "00");
  // Extending must not add records behind damage that no reader could get past, so this open
  // fails, although the input open succeeded and only its second read met the bad header.
  EXPECT_EQ(v.op(kOpenExtend), "30");
}

// --- Statuses, in both sets ----------------------------------------------------------------------

TEST_F(Handler, StatusesInBothSets) {
  struct Case {
    const char* what;
    // Each case builds its block for the status set asked for, so one sequence of calls is run
    // twice and only the expected answer differs. The last status is the one compared; those of
    // the preparing calls are not checked.
    std::function<std::string(bool newer)> run;
    std::string newer, older;
  };
  // Most cases share s.dat and begin with an output open that empties it. The missing-input case
  // passes a name that no case creates.
  auto seq = [this](bool newer, const char* name = "s.dat") {
    return file({1, name, 10, 0, false, {}, false, newer});
  };
  const std::vector<Case> cases = {
      {"missing input", [&](bool n) { return seq(n, "none.dat").op(kOpenInput); }, "35", nine(13)},
      {"open of an open block", [&](bool n) { Block f = seq(n); f.op(kOpenOutput); return f.op(kOpenOutput); },
       "41", nine(141)},
      {"close of a closed block", [&](bool n) { return seq(n).op(kClose); }, "42", nine(142)},
      {"read in output mode", [&](bool n) { Block f = seq(n); f.op(kOpenOutput); return f.op(kNext); }, "47",
       nine(147)},
      {"read of a closed block", [&](bool n) { return seq(n).op(kNext); }, "47", nine(147)},
      {"write in input mode", [&](bool n) { Block f = seq(n); f.op(kOpenOutput); f.op(kClose);
                                            f.op(kOpenInput); return f.op(kWrite); }, "48", nine(148)},
      {"rewrite in input mode", [&](bool n) { Block f = seq(n); f.op(kOpenOutput); f.op(kClose);
                                              f.op(kOpenInput); return f.op(kRewrite); }, "49", nine(149)},
      {"end, then again", [&](bool n) { Block f = seq(n); f.op(kOpenOutput); f.op(kClose); f.op(kOpenInput);
                                        f.op(kNext); return f.op(kNext); }, "46", "10"},
      {"line sequential I-O", [&](bool n) { return file({0, "l.txt", 10, 0, false, {}, false, n}).op(kOpenIo); },
       "37", nine(37)},
      {"layout", [&](bool n) { return file({2, "k.dat", 10, 0, false, {{{{8, 5}}}}, false, n}).op(kOpenOutput); },
       "39", nine(139)},
      {"length", [&](bool n) { Block f = file({1, "v.dat", 10, 2, true, {}, false, n}); f.op(kOpenOutput);
                               f.set_length(11); return f.op(kWrite); }, "44", nine(139)},
      {"long line", [&](bool n) { write("long.txt", "ABCDEFGHIJKLMNOP\n");
                                  Block f = file({0, "long.txt", 10, 0, false, {}, false, n});
                                  f.op(kOpenInput); return f.op(kNext); }, "04", "00"},
      {"code not served", [&](bool n) { Block f = seq(n); f.op(kOpenOutput); return f.run(0x00, 0x0F); },
       nine(107), nine(107)},
      {"no record area", [&](bool n) { Block f = seq(n); ow_addr32_put(f.bytes() + FCD_RECORD_AREA, nullptr);
                                       return f.op(kOpenOutput); }, nine(181), nine(181)},
      {"device name", [&](bool n) { Block f(FileSpec{0, "LPT1", 10, 0, false, {}, false, n});
                                    return f.op(kOpenOutput); }, nine(107), nine(107)},
  };
  for (bool newer : {true, false}) {
    for (const Case& c : cases) {
      const std::string got = c.run(newer);
      close_all();  // the files a case left open would hold them against the next case
      EXPECT_EQ(got, newer ? c.newer : c.older) << c.what << (newer ? " (newer set)" : " (older set)");
    }
  }
}

TEST_F(Handler, MissingFileStaysClosed) {
  // Output is left out because it creates the file; these three modes need it to exist.
  for (unsigned char mode : {kOpenInput, kOpenIo, kOpenExtend}) {
    Block f = file({1, "none.dat", 10});
    EXPECT_EQ(f.op(mode), "35") << int(mode);
    EXPECT_EQ(f.open_mode(), 128);
    Block g = file({2, "none.idx", 10, 0, false, {{{{0, 2}}}}});
    EXPECT_EQ(g.op(mode), "35") << int(mode);
    EXPECT_EQ(g.open_mode(), 128);
  }
  Block f = file({1, "s.dat", 10});
  // The failed open must leave the block usable, as the same block then opens for output.
  ASSERT_EQ(f.op(kOpenExtend), "35");
  ASSERT_EQ(f.op(kOpenOutput), "00");
  EXPECT_EQ(f.open_mode(), 1);
  EXPECT_EQ(f.op(kClose), "00");
  EXPECT_EQ(f.open_mode(), 128);
}

// --- Blocks are copied ---------------------------------------------------------------------------

TEST_F(Indexed, FilesAreFoundByHandleNotByBlock) {
  Block f = written();
  ASSERT_EQ(f.op(kOpenIo), "00");
  // Taken while the file is open, so the copy carries the same handle and its rewrite reaches the
  // same open file.
  Block copy = f.copy();
  put_row(copy, kRows[2]);
  copy.set("through the copy", 40);
  EXPECT_EQ(copy.op(kRewrite), "02");  // the other DUP-B records keep its value
  // Wipes the area of the original block, so the text found after the keyed read can only have
  // come from the file.
  f.set(std::string(100, ' '));
  f.set(prime('A'));
  ASSERT_EQ(f.op(kKeyed), "00");
  EXPECT_EQ(f.record(40, 16), "through the copy");
  EXPECT_EQ(f.op(kClose), "00");
  // The copy of the closed file's block stays not open, whatever opens after it.
  Block other = file({1, "other.dat", 10});
  ASSERT_EQ(other.op(kOpenOutput), "00");
  // The copy was not told of the close and still carries the old handle. It must not reach the
  // newly opened file, which the clean close of the other block confirms.
  EXPECT_EQ(copy.op(kNext), "47");
  EXPECT_EQ(copy.op(kClose), "42");
  EXPECT_EQ(other.op(kClose), "00");
}

TEST_F(Handler, ValuesOfDcAndDd) {
  Block f = file({1, "v.dat", 10});
  ASSERT_EQ(f.op(kOpenOutput), "00");
  // The field must still hold 77 after both calls, which shows that the value they pass is kept
  // elsewhere.
  f.set_relative(77);
  unsigned char status = 0;
  unsigned char in[4] = {0, 0, 1, 0x23}, out[4] = {};
  ASSERT_EQ(_zKiD7DD(&status, f.bytes(), in), 0);
  EXPECT_EQ(status, '0');
  ASSERT_EQ(_zKiD7DC(&status, f.bytes(), out), 0);
  EXPECT_EQ(status, '0');
  EXPECT_EQ(std::memcmp(in, out, 4), 0);
  EXPECT_EQ(f.relative(), 77u);
  EXPECT_EQ(f.op(kClose), "00");
  // Filled beforehand to show that a refused call leaves the caller's bytes as they were.
  unsigned char kept[4] = {9, 9, 9, 9};
  _zKiD7DC(&status, f.bytes(), kept);
  EXPECT_EQ(status, '9');  // not open
  EXPECT_EQ(kept[0], 9);
}

TEST_F(Handler, MappedNameOpensTheMappedFile) {
  set("dd_MYFILE", path("mapped.dat"));
  // Uses the bare name, and the record is then looked for in mapped.dat, the file the dd_ setting
  // points to.
  Block f(FileSpec{1, "MYFILE", 5});
  ASSERT_EQ(f.op(kOpenOutput), "00");
  f.set("HELLO");
  ASSERT_EQ(f.op(kWrite), "00");
  ASSERT_EQ(f.op(kClose), "00");
  EXPECT_EQ(read("mapped.dat"), "HELLO");
}

// The third write stops part-way on a full disk: "9"/007, and the file keeps two whole records.
// Then the disk has room again: the next record follows the second.
int g_writes = 0;
// Stands in for the system's write. The third call takes 5 of the 10 bytes and returns that count,
// which is no error, so the handler has to call again for the rest; that fourth call fails with
// ENOSPC. Later calls go through.
ssize_t full_on_third(int fd, const void* p, size_t n) {
  ++g_writes;
  if (g_writes == 3) return ::write(fd, p, n / 2);
  if (g_writes == 4) {
    errno = ENOSPC;
    return -1;
  }
  return ::write(fd, p, n);
}

TEST_F(Handler, FullDiskKeepsWholeRecords) {
  // The count is global because the replacement is a plain function that can hold no state of its
  // own. It relies on one system write for each whole record, so the third record meets the third
  // call.
  g_writes = 0;
  os_->write = full_on_third;
  Block f = file({1, "full.dat", 10, 0, false});
  ASSERT_EQ(f.op(kOpenOutput), "00");
  for (const char* r : {"1111111111", "2222222222"}) {
    f.set(r);
    ASSERT_EQ(f.op(kWrite), "00");
  }
  f.set("3333333333");
  EXPECT_EQ(f.op(kWrite), nine(7));
  f.set("4444444444");
  EXPECT_EQ(f.op(kWrite), "00");
  EXPECT_EQ(f.op(kClose), "00");
  // The five bytes of '3' that did reach the file are gone. Had they stayed, the fourth record
  // would begin at byte 25 and later fixed-length reads would be out of step.
  EXPECT_EQ(read("full.dat"), "111111111122222222224444444444");
}

TEST_F(Handler, TerminatorClosesOpenFiles) {
  Block f = file({1, "t.dat", 4});
  ASSERT_EQ(f.op(kOpenOutput), "00");
  // Closes the files without passing their blocks, so this block learns of it only at its next
  // call. The write and the close then answer as they do for a file that is not open.
  close_all();
  f.set("ABCD");
  EXPECT_EQ(f.op(kWrite), "48");
  EXPECT_EQ(f.op(kClose), "42");
}

}  // namespace
}  // namespace zkfhtest
