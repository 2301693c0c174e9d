// The file-server trace line of the two-phase step and the commit failure message, against a
// fake operations table, which can give the step any operation byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ims/dbio/iom.h"

namespace {

std::vector<std::string> g_trace;  // the lines written, each at its length
std::vector<std::string> g_wto;    // the operator messages: header, then the lines sent

// A call cell carries the length of the called name in byte 9 and the name itself from byte 10,
// without a terminator.
std::string site(const unsigned char* cell) {
  return std::string(reinterpret_cast<const char*>(cell + 10), cell[9]);
}

// Stands in for three called programs, told apart by name and number of arguments. Any other call
// does nothing and still returns 0, so the code under test goes on as after a success.
int32_t fake_call(void*, unsigned char* cell, const ImsArg* args, int count, uint32_t, bool*) {
  const std::string name = site(cell);
  if (name == "ZKIMSHEX" && count == 5) {
    static const char kDigits[] = "0123456789ABCDEF";
    uint16_t n;
    std::memcpy(&n, args[0].address, 2);
    const auto* data = static_cast<const unsigned char*>(args[1].address);
    for (uint16_t i = 0; i < n; ++i) {
      // The digits go to two separate areas, the high halves in one and the low halves in the
      // other: bytes 00 12 give 01 and 02, which the caller has to interleave into 0012.
      static_cast<char*>(args[3].address)[i] = kDigits[data[i] >> 4];
      static_cast<char*>(args[4].address)[i] = kDigits[data[i] & 0xF];
    }
  } else if (name == "ZKIMSWTO" && count == 2) {
    const auto* header = static_cast<const char*>(args[0].address);
    uint16_t lines;
    std::memcpy(&lines, header + 8, 2);
    g_wto.emplace_back(header, 12);
    // All lines of a message are kept as one string of 64 characters each, so one message adds
    // exactly two entries to g_wto.
    g_wto.emplace_back(static_cast<const char*>(args[1].address), lines * 64u);
  } else if (name == "ZKIMSUTR" && count == 2) {
    uint32_t length;
    std::memcpy(&length, static_cast<const unsigned char*>(args[0].address) + 4, 4);
    g_trace.emplace_back(static_cast<const char*>(args[1].address), length);
  }
  return 0;
}

ImsOps fake_ims() {
  ImsOps ims{};
  ims.call = fake_call;
  return ims;
}

// One request of module control 06 over fresh blocks, the step's operation code X'FA', op.
struct FakeIom {
  // The body can already use m, because members are initialised before it runs. The operation
  // bytes are written through m into the fresh work block.
  explicit FakeIom(unsigned char op) {
    m.op()[0] = 0xFA;
    m.op()[1] = op;
  }
  IomState st{};
  const IomOps ops{fake_ims(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  ImsNames names{IOM_SITE_NAMES};
  std::vector<unsigned char> geti = std::vector<unsigned char>(201),
                             region = std::vector<unsigned char>(672),
                             work = std::vector<unsigned char>(1792),
                             stats = std::vector<unsigned char>(20),
                             w = std::vector<unsigned char>(iomblk::kWorkSize);
  const ImsBlocks b{geti.data(), region.data(), work.data(), nullptr};
  unsigned char request[9] = {IOM_CLASS_CONTROL, 0x06};
  // Members are initialised in the order they are declared. m takes references and pointers to
  // those above it, so it has to stay last.
  Iom m{st, ops, names, b, stats.data(), w.data(), request, nullptr};
};

// The two status bytes are printed as separate decimal numbers, so FF becomes 0255, and each count
// keeps its last eight digits: 123456789 is shown as 23456789. With the highest level at 0 nothing
// is written.
TEST(IomServerLine, StatusBytesAndCountsAsDigits) {
  struct Case {
    char highest;
    unsigned char status[2];
    uint32_t requests, second;
    const char* line;  // null: nothing written
  } cases[] = {
      {'1', {0x00, 0x05}, 123456789, 5, "OP=FADC    STATUS=0000/0005    TIO=23456789    TRIO=00000005"},
      {'3', {0x09, 0xFF}, 42, 0, "OP=FADC    STATUS=0009/0255    TIO=00000042    TRIO=00000000"},
      {'0', {0x00, 0x05}, 1, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.highest);
    g_trace.clear();
    FakeIom f(0xDC);
    f.st.highest = c.highest;
    std::memcpy(f.w.data() + iomblk::kWServerStatus, c.status, 2);
    std::memcpy(f.stats.data() + iomblk::kStatRequests, &c.requests, 4);
    std::memcpy(f.stats.data() + iomblk::kStatSecond, &c.second, 4);
    iom_trace_server_line(f.m);
    if (!c.line) {
      EXPECT_TRUE(g_trace.empty());
      continue;
    }
    ASSERT_EQ(g_trace.size(), 1u);
    // The line is written at a fixed length of 70, with blanks after the text.
    EXPECT_EQ(g_trace[0], std::string(c.line) + std::string(70 - std::strlen(c.line), ' '));
  }
}

// The operation word comes from the step's operation byte; the status code's digits from
// ZKIMSHEX, first byte first; the session number as three digits.
TEST(IomFailureMessage, WordsDigitsAndSession) {
  const struct {
    unsigned char op;
    const char* word;
  } cases[] = {{0x07, "PREPARE"}, {0x08, "COMMIT"}, {0xDC, "COMMIT1"}, {0xDD, "ROLLBACK"},
               {0x05, "UNKNOWN?"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    g_wto.clear();
    FakeIom f(c.op);
    // The session number is four bytes with the lowest one last, so setting that byte to 7 gives
    // 007 in the message.
    f.w[iomblk::kWSession + 3] = 7;
    f.w[iomblk::kWServerStatus] = 0x00;
    f.w[iomblk::kWServerStatus + 1] = 0x12;
    // N is the value that goes with the closing line about no update calls having been issued.
    f.stats[iomblk::kStatUpdatesIssued] = 'N';
    iom_server_failure_message(f.m);
    ASSERT_EQ(g_wto.size(), 2u);
    EXPECT_EQ(g_wto[0].substr(0, 4), "WTO ");
    EXPECT_EQ(static_cast<unsigned char>(g_wto[0][11]), 0x40);
    const std::string line1 = "IMS TS FAILURE PROCESSING " + std::string(c.word) + " REQUEST";
    // The text is three lines of 64 columns. The second has 37 characters and 27 blanks, the third
    // 48 characters and 16 blanks.
    EXPECT_EQ(g_wto[1], line1 + std::string(64 - line1.size(), ' ') +
                            "TESSARINE SESSION ID: 007  RC=X\"0012\"" + std::string(27, ' ') +
                            "IMS DID NOT ISSUE ANY UPDATE CALLS TO TESSARINE " +
                            std::string(16, ' '));
  }
}

}  // namespace
