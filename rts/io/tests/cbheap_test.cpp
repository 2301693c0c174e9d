// Heap streams and virtual-heap files: pages met at their edges, the memory and the file store,
// the call-by-number routines' fields and function codes, copies (overlapping ones, into a full
// device), ranges past 4 GB, the close when the opening program is cancelled (racing a close on
// another thread, from another data context), and the tidy of files still open.
#include "rts/io/cbheap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "cobcdc.h"
#include "cobkrnm.h"
#include "rts/io/tests/envtree.h"
#include "rts/io/tests/iotest.h"
#include "testing/kit_runtime_fixture.h"

namespace {

using testing::ExitedWithCode;
using testing::HasSubstr;

using Bytes = std::vector<uint8_t>;

std::array<uint8_t, 4> be4(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

std::array<uint8_t, 2> be2(uint16_t v) {
  return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

class Streams : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(cobinit(), 0);
    stream_ = CBL_STREAM_OPEN();
    ASSERT_NE(stream_, nullptr);
  }
  void TearDown() override {
    CBL_STREAM_CLOSE(stream_);
    cobtidy();
  }
  // Reads n bytes at offset into a buffer holding fill.
  Bytes read(uint32_t offset, size_t n, uint8_t fill, int expected_rc = 0) {
    Bytes b(n, fill);
    EXPECT_EQ(CBL_STREAM_READ(stream_, offset, static_cast<uint32_t>(n), b.data()), expected_rc);
    return b;
  }
  void* stream_ = nullptr;
};

TEST_F(Streams, ReadsAcrossAPageEdgeLeaveAMissingPageAlone) {
  const uint8_t byte = 0xAB;
  ASSERT_EQ(CBL_STREAM_WRITE(stream_, 0x7FFFF, 1, &byte), 0);
  EXPECT_EQ(read(0x7FFFF, 2, 0x22), (Bytes{0xAB, 0x22})) << "page 1 was never written";
  EXPECT_EQ(read(0x100, 4, 0xEE), Bytes(4, 0)) << "an existing page reads zeros where unwritten";
}

TEST_F(Streams, AWriteOfNoBytesCreatesNothing) {
  ASSERT_EQ(CBL_STREAM_WRITE(stream_, 0x300000, 0, nullptr), 0);
  EXPECT_EQ(read(0x300000, 1, 0x77), Bytes{0x77});
}

TEST_F(Streams, WritesSpanningPagesReadBackWhole) {
  std::string text(0x80000 + 100, 'q');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  ASSERT_EQ(CBL_STREAM_WRITE(stream_, 0x7FF00, static_cast<uint32_t>(text.size()), text.data()), 0);
  Bytes back = read(0x7FF00, text.size(), 0);
  EXPECT_EQ(std::string(back.begin(), back.end()), text);
}

TEST_F(Streams, ARangePastFourGigabytesIsRefusedAndDoesNotWrap) {
  const uint8_t two[2] = {1, 2};
  EXPECT_EQ(CBL_STREAM_WRITE(stream_, 0xFFFFFFFF, 2, two), 1);
  read(0xFFFFFFFF, 2, 0, 1);
  EXPECT_EQ(read(0, 1, 0x55), Bytes{0x55}) << "page 0 was not written by a wrapped range";
  EXPECT_EQ(CBL_STREAM_WRITE(stream_, 0xFFFFFFFF, 1, two), 0) << "the last byte is addressable";
}

// Virtual-heap files over a private directory.
class Vfiles : public iotest::EnvTree {
 protected:
  uint16_t open_vfile(char* status) {
    uint16_t h = 0;
    EXPECT_EQ(CBL_OPEN_VFILE(&h, status), 0);
    EXPECT_EQ(*status, '0');
    return h;
  }
  // x"C9" with a function code over the field.
  static int32_t c9(uint8_t* field, uint8_t function, char* status) {
    return _zKiD7C9(field, &function, status);
  }
};

TEST_F(Vfiles, TheFileStoreReadsTheFileAndNeverWritesIt) {
  std::string content(600000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
  write("big.dat", content);
  uint32_t file = 0;
  uint8_t device = 0;
  ASSERT_EQ(cb_file_open(nullptr, path("big.dat").c_str(), 1 | 32, 3, &device, &file), 0);
  uint8_t field[4];
  std::memcpy(field, &file, sizeof file);
  char status = ' ';
  const int32_t h = c9(field, 3, &status);
  ASSERT_NE(h, 0);
  EXPECT_EQ(status, '0');
  EXPECT_EQ(field[0] << 8 | field[1], h) << "the handle comes back big-endian";

  uint8_t two[2] = {};
  ASSERT_EQ(CBL_READ_VFILE(h, 524287, 2, two), 0);
  EXPECT_EQ(two[0], static_cast<uint8_t>(content[524287]));
  EXPECT_EQ(two[1], static_cast<uint8_t>(content[524288]));
  Bytes tail(4, 0xEE);
  ASSERT_EQ(CBL_READ_VFILE(h, 600000, 4, tail.data()), 0);
  EXPECT_EQ(tail, Bytes(4, 0)) << "the last page is there, past the file's end";
  Bytes beyond(4, 0xEE);
  ASSERT_EQ(CBL_READ_VFILE(h, 1048576, 4, beyond.data()), 0);
  EXPECT_EQ(beyond, Bytes(4, 0xEE)) << "page 2 does not exist";

  ASSERT_EQ(CBL_WRITE_VFILE(h, 10, 3, "NEW"), 0) << "page 0 is in memory";
  char back[3];
  ASSERT_EQ(CBL_READ_VFILE(h, 10, 3, back), 0);
  EXPECT_EQ(std::string(back, 3), "NEW");
  EXPECT_EQ(read("big.dat"), content) << "the file itself is left as it was";
  EXPECT_EXIT(CBL_WRITE_VFILE(h, 0x100000, 1, "x"), ExitedWithCode(32),
              HasSubstr("error code: 200,"))
      << "a page of the file that is not in memory cannot be written";

  EXPECT_EQ(c9(field, 2, &status), 0);
  EXPECT_EQ(CBL_READ_VFILE(h, 0, 2, two), 1) << "function 2 closed it";
  ASSERT_EQ(CBL_CLOSE_FILE(&file), 0);
  std::memcpy(field, &file, sizeof file);
  EXPECT_EQ(c9(field, 3, &status), 0) << "a closed byte-stream file gives no stream";
  EXPECT_EQ(status, '9');
}

TEST_F(Vfiles, TheFunctionCodesOfC9) {
  uint8_t field[4] = {};
  char status = ' ';
  const int32_t h = c9(field, 1, &status);
  ASSERT_GT(h, 0);
  EXPECT_EQ(status, '0');
  EXPECT_EQ(field[0] << 8 | field[1], h);
  ASSERT_EQ(CBL_WRITE_VFILE(static_cast<uint16_t>(h), 0, 1, "a"), 0);
  EXPECT_EQ(c9(field, 2, &status), 0);
  char byte;
  EXPECT_EQ(CBL_READ_VFILE(static_cast<uint16_t>(h), 0, 1, &byte), 1);
  for (uint8_t f : {0, 5, 255}) {
    SCOPED_TRACE(static_cast<int>(f));
    EXPECT_EXIT(c9(field, f, &status), ExitedWithCode(32), HasSubstr("error code: 106,"));
  }
  EXPECT_EXIT(c9(field, 4, &status), ExitedWithCode(32),
              testing::AllOf(HasSubstr("error code: 200,"), HasSubstr("C9")));
}

TEST_F(Vfiles, ReadAndWriteThroughBigEndianFieldsAndPositions) {
  char status = ' ';
  const uint16_t h = open_vfile(&status);
  auto handle = be2(h);
  auto offset = be4(0x90000);
  auto length = be4(4);
  const char data[] = "xxWXYZ";
  auto position = be2(3);
  ASSERT_EQ(_zKiD7BE(handle.data(), data, position.data(), offset.data(), length.data()), 0);
  char out[6] = {'.', '.', '.', '.', '.', '.'};
  ASSERT_EQ(_zKiD7CF(handle.data(), out, offset.data(), length.data()), 0);
  EXPECT_EQ(std::string(out, 6), "WXYZ..");
  auto none = be2(0);
  EXPECT_EQ(_zKiD7BF(handle.data(), out + 1, none.data(), offset.data(), length.data()), 1);
  EXPECT_EQ(std::string(out, 6), "WXYZ..") << "position 0 moves nothing, not the byte before";
  EXPECT_EQ(_zKiD7BE(handle.data(), data, none.data(), offset.data(), length.data()), 1);
  auto past = be4(0xFFFFFFFE);
  EXPECT_EQ(_zKiD7CE(handle.data(), data, past.data(), length.data()), 1);
  EXPECT_EQ(status, '9') << "a range past 4 GB is refused";
  auto closed = be2(static_cast<uint16_t>(h + 1));
  EXPECT_EQ(_zKiD7CF(closed.data(), out, offset.data(), length.data()), 1);
  CBL_CLOSE_VFILE(h);
}

TEST_F(Vfiles, CopiesBetweenAndWithinFiles) {
  char s1 = ' ', s2 = ' ';
  const uint16_t a = open_vfile(&s1);
  const uint16_t b = open_vfile(&s2);
  EXPECT_EQ(CBL_COPY_VFILE(a, 0x200000, b, 0, 4), 1) << "a range never written";
  EXPECT_EQ(s1, '9');
  EXPECT_EQ(s2, '9');

  const char digits[] = "0123456789";
  ASSERT_EQ(CBL_WRITE_VFILE(a, 0, 10, digits), 0);
  ASSERT_EQ(CBL_COPY_VFILE(a, 0, a, 5, 10), 0);
  char back[15];
  ASSERT_EQ(CBL_READ_VFILE(a, 0, 15, back), 0);
  EXPECT_EQ(std::string(back, 15), "012340123456789") << "an overlapping copy as memmove";

  // Across a page edge of the source and of the target at different points.
  std::string text(3000, '\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('A' + i % 23);
  ASSERT_EQ(CBL_WRITE_VFILE(a, 0x7FC00, 3000, text.data()), 0);
  ASSERT_EQ(CBL_COPY_VFILE(a, 0x7FC00, b, 0x7FE00, 3000), 0);
  std::string copied(3000, '\0');
  ASSERT_EQ(CBL_READ_VFILE(b, 0x7FE00, 3000, copied.data()), 0);
  EXPECT_EQ(copied, text);
  EXPECT_EQ(s1, '0');
  EXPECT_EQ(s2, '0');
  EXPECT_EQ(CBL_COPY_VFILE(a, 0, static_cast<uint16_t>(b + 7), 0, 1), 1) << "an unknown handle";
  CBL_CLOSE_VFILE(a);
  CBL_CLOSE_VFILE(b);
}

TEST_F(Vfiles, CopyOutAndInCheckTheirTransfers) {
  char status = ' ';
  const uint16_t h = open_vfile(&status);
  ASSERT_EQ(CBL_WRITE_VFILE(h, 0x7FFFE, 4, "abcd"), 0);
  FILE* f = std::fopen(path("out.dat").c_str(), "w+b");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(zK_COPYOUT_VFILE(h, 0x7FFFE, 4, f), 0);
  EXPECT_EQ(status, '0');
  std::rewind(f);
  ASSERT_EQ(zK_COPYIN_VFILE(h, 0x300000, 4, f), 0);
  char back[4];
  ASSERT_EQ(CBL_READ_VFILE(h, 0x300000, 4, back), 0);
  EXPECT_EQ(std::string(back, 4), "abcd");
  EXPECT_EQ(zK_COPYIN_VFILE(h, 0, 4, f), 1) << "nothing left to read";
  EXPECT_EQ(status, '9');
  std::fclose(f);

  FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(zK_COPYOUT_VFILE(h, 0x7FFFE, 4, full), 1);
  EXPECT_EQ(status, '9');
  std::fclose(full);
  CBL_CLOSE_VFILE(h);
}

// A file opened by a program is closed when the program is cancelled.
class VfileOpener : public KitRunTimeTest {};

TEST_F(VfileOpener, CancellingTheOpenerClosesItsFiles) {
  uint16_t h = 0;
  char status = ' ';
  void* argv[] = {&h, &status};
  void* none[] = {nullptr, nullptr};
  ASSERT_EQ(cobcall("KITCDC", 2, none), 0) << "loads the module of KITVOPN";
  ASSERT_EQ(cobcall("KITVOPN", 2, argv), 0);
  ASSERT_NE(h, 0);
  ASSERT_EQ(CBL_WRITE_VFILE(h, 0, 2, "ok"), 0);
  cobcancel("KITVOPN");
  char back[2];
  EXPECT_EQ(CBL_READ_VFILE(h, 0, 2, back), 1);
  // A file the program closed itself is not closed again by its cancel.
  ASSERT_EQ(cobcall("KITVOPN", 2, argv), 0);
  CBL_CLOSE_VFILE(h);
  uint16_t other = 0;
  ASSERT_EQ(CBL_OPEN_VFILE(&other, &status), 0);
  EXPECT_EQ(other, h) << "the number is handed out again";
  cobcancel("KITVOPN");
  EXPECT_EQ(CBL_WRITE_VFILE(other, 0, 2, "ok"), 0) << "the new file stays open";
  CBL_CLOSE_VFILE(other);
}

// KITVOPNC opens a file with the status byte *status (which must outlive the file) while key is
// the thread's current data context (attached to it here and left attached); the default context
// is current again after. The handle, or 0 on any failure.
uint16_t open_in_context(const char* key, char* status) {
  constexpr char kZero[4] = {};
  uint16_t h = 0;
  void* argv[] = {&h, status};
  void* none[] = {nullptr, nullptr};
  if (cobcall("KITCDC", 2, none) != 0) return 0;  // loads the module of KITVOPNC
  if (CBL_DATA_CONTEXT_ATTACH(0, key) != 0 || CBL_DATA_CONTEXT_SET(0, key) != 0) return 0;
  const bool opened = cobcall("KITVOPNC", 2, argv) == 0;
  if (CBL_DATA_CONTEXT_SET(0, kZero) != 0 || !opened) return 0;
  return h;
}

// A per-context program's file closed from another data context: its close procedure is taken
// off the list of the context it was opened in, and that context's end closes nothing else.
TEST_F(VfileOpener, AFileOfAPerContextProgramClosedFromAnotherContext) {
  constexpr char kKey[4] = {'V', 'F', 'C', '1'};
  char status = ' ';
  const uint16_t h = open_in_context(kKey, &status);
  ASSERT_NE(h, 0);
  EXPECT_EQ(CBL_CLOSE_VFILE(h), 0);
  uint16_t other = 0;
  ASSERT_EQ(CBL_OPEN_VFILE(&other, &status), 0);
  ASSERT_EQ(other, h) << "the number is handed out again";
  EXPECT_EQ(CBL_DATA_CONTEXT_DETACH(0, kKey), 0) << "the last detach cancels the context's data";
  EXPECT_EQ(CBL_WRITE_VFILE(other, 0, 2, "ok"), 0) << "the new file stays open";
  CBL_CLOSE_VFILE(other);
}

// A per-context program opens a file in a context where it has no data block, then is cancelled
// from the default context: no context keeps data, so the procedures of every context run and
// the file is closed (not left open with its procedure list lost).
TEST_F(VfileOpener, CancellingAPerContextOpenerRunsTheListsOfEveryContext) {
  constexpr char kKey[4] = {'V', 'F', 'C', '2'};
  char status = ' ';
  const uint16_t h = open_in_context(kKey, &status);
  ASSERT_NE(h, 0);
  cobcancel("KITVOPNC");
  char back[2];
  EXPECT_EQ(CBL_READ_VFILE(h, 0, 2, back), 1) << "closed by the cancel";
  EXPECT_EQ(CBL_DATA_CONTEXT_DETACH(0, kKey), 0);
}

// A close on one thread while another cancels the opener: one lock order, so neither waits for
// the other for ever, and a number closed and handed out again meanwhile is not closed by the
// cancel. Run in a child with a watchdog, many times, since the threads meet at random.
TEST_F(VfileOpener, ACloseRacingTheOpenersCancel) {
  void* none[] = {nullptr, nullptr};
  ASSERT_EQ(cobcall("KITCDC", 2, none), 0) << "loads the module of KITVOPN";
  EXPECT_EQ(iotest::in_child([] {
              alarm(60);
              for (int round = 0; round < 300; ++round) {
                uint16_t h = 0;
                char status = ' ';
                void* argv[] = {&h, &status};
                if (cobcall("KITVOPN", 2, argv) != 0 || h == 0) return 1;
                std::latch go(2);
                uint16_t again = 0;
                char again_status = ' ';
                std::thread closer([&] {
                  go.arrive_and_wait();
                  CBL_CLOSE_VFILE(h);
                  CBL_OPEN_VFILE(&again, &again_status);
                });
                std::thread canceller([&] {
                  go.arrive_and_wait();
                  cobcancel("KITVOPN");
                });
                closer.join();
                canceller.join();
                if (again == 0) return 2;
                if (CBL_WRITE_VFILE(again, 0, 2, "ok") != 0) return 3;  // not closed by the cancel
                CBL_CLOSE_VFILE(again);
              }
              return 0;
            }),
            0);
}

// The tidy closes what is still open, opened by a program or not, and a new run starts afresh.
TEST_F(VfileOpener, TheTidyClosesWhatIsStillOpen) {
  uint16_t by_program = 0, plain = 0;
  char status = ' ', plain_status = ' ';
  void* argv[] = {&by_program, &status};
  void* none[] = {nullptr, nullptr};
  ASSERT_EQ(cobcall("KITCDC", 2, none), 0) << "loads the module of KITVOPN";
  ASSERT_EQ(cobcall("KITVOPN", 2, argv), 0);
  ASSERT_EQ(CBL_OPEN_VFILE(&plain, &plain_status), 0);
  ASSERT_EQ(CBL_WRITE_VFILE(by_program, 0, 2, "ab"), 0);
  ASSERT_EQ(CBL_WRITE_VFILE(plain, 0, 2, "cd"), 0);
  ASSERT_NE(CBL_STREAM_OPEN(), nullptr);
  // The openers' status bytes may be gone by the tidy: it writes none of them.
  status = plain_status = 'S';
  cobtidy();
  EXPECT_EQ(status, 'S');
  EXPECT_EQ(plain_status, 'S');
  ASSERT_EQ(cobinit(), 0);
  uint16_t fresh = 0;
  ASSERT_EQ(CBL_OPEN_VFILE(&fresh, &status), 0);
  char back[2] = {'x', 'x'};
  EXPECT_EQ(CBL_READ_VFILE(fresh, 0, 2, back), 0);
  EXPECT_EQ(std::string(back, 2), "xx") << "nothing of the last run's files is left";
  CBL_CLOSE_VFILE(fresh);
}

}  // namespace
