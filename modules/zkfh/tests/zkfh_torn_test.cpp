// A crash inside a record's write: a child writer whose write procedure writes part of the third
// record and then kills the child leaves a torn tail. Reads deliver the whole records and end;
// an extend or I-O open cuts the tail away first, so nothing lands behind the fragment.
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include "modules/zkfh/tests/zkfh_fixture.h"

namespace zkfhtest {
namespace {

size_t g_cut = 0;  // bytes of the torn record that reach the file
bool g_armed = false;

ssize_t write_then_die(int fd, const void* p, size_t n) {
  if (!g_armed) return ::write(fd, p, n);
  if (::write(fd, p, g_cut) < 0) _exit(3);
  raise(SIGKILL);
  return -1;
}

struct TornCase {
  const char* what;
  bool variable;
  uint32_t lengths[3];  // two whole records, then the torn one
  size_t cut;
};

class Torn : public Handler, public testing::WithParamInterface<TornCase> {
 protected:
  Block block() { return file({1, "torn.dat", 20, 1, GetParam().variable}); }

  // Writes the records, kills itself inside the third; answers the whole records' bytes.
  std::string write_torn() {
    const TornCase& c = GetParam();
    const int rc = iotest::in_child([&] {
      os_->write = write_then_die;
      g_cut = c.cut;
      Block f = block();
      if (f.op(0x01) != "00") return 1;
      for (int i = 0; i < 3; ++i) {
        f.fill(static_cast<char>('A' + i));
        f.set_length(c.lengths[i]);
        g_armed = i == 2;
        if (f.op(0xF3) != "00") return 2;
      }
      return 4;  // not killed
    });
    EXPECT_EQ(rc, -1) << "the writer was not killed";
    std::string whole;
    for (int i = 0; i < 2; ++i) {
      const uint32_t n = c.variable ? c.lengths[i] : 20;
      if (c.variable) whole += std::string("\0\0\0", 3) + static_cast<char>(n);
      whole += std::string(n, static_cast<char>('A' + i));
    }
    return whole;
  }

  // Reads every record: the whole ones, then extra, then the end.
  void expect_reads(const std::vector<std::string>& records) {
    Block f = block();
    ASSERT_EQ(f.op(0x00), "00");
    for (const std::string& r : records) {
      ASSERT_EQ(f.op(0xF5), "00");
      EXPECT_EQ(f.record(0, f.length()), r);
    }
    EXPECT_EQ(f.op(0xF5), "10");
    EXPECT_EQ(f.op(0x80), "00");
  }

  std::vector<std::string> whole_records() const {
    const TornCase& c = GetParam();
    std::vector<std::string> r;
    for (int i = 0; i < 2; ++i) r.emplace_back(c.variable ? c.lengths[i] : 20, static_cast<char>('A' + i));
    return r;
  }
};

TEST_P(Torn, ReadsEndAtTheLastWholeRecord) {
  const std::string whole = write_torn();
  const std::string torn = read("torn.dat");
  ASSERT_EQ(torn.size(), whole.size() + GetParam().cut);
  expect_reads(whole_records());
  EXPECT_EQ(read("torn.dat"), torn);  // an input open changes nothing
  // I-O open and close alone leave exactly the whole records.
  Block f = block();
  ASSERT_EQ(f.op(0x02), "00");
  ASSERT_EQ(f.op(0x80), "00");
  EXPECT_EQ(read("torn.dat"), whole);
}

TEST_P(Torn, ExtendWritesBehindTheWholeRecords) {
  const std::string whole = write_torn();
  Block f = block();
  ASSERT_EQ(f.op(0x03), "00");
  f.fill('Z');
  f.set_length(5);
  ASSERT_EQ(f.op(0xF3), "00");
  ASSERT_EQ(f.op(0x80), "00");
  std::vector<std::string> records = whole_records();
  const uint32_t n = GetParam().variable ? 5 : 20;
  records.emplace_back(n, 'Z');
  EXPECT_EQ(read("torn.dat").size(), whole.size() + n + (GetParam().variable ? 4 : 0));
  expect_reads(records);
}

INSTANTIATE_TEST_SUITE_P(Cases, Torn,
                         testing::Values(TornCase{"fixed", false, {20, 20, 20}, 10},
                                         TornCase{"variable_in_header", true, {7, 12, 9}, 2},
                                         TornCase{"variable_in_data", true, {7, 12, 9}, 4 + 4}),
                         [](const testing::TestParamInfo<TornCase>& i) { return std::string(i.param.what); });

}  // namespace
}  // namespace zkfhtest
