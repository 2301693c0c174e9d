// The file-server trace line of the two-phase step, against a fake operations table: the step
// that writes it is not part of the module yet, so the line is driven through the module's logic.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ims/dbio/iom.h"

namespace {

std::vector<std::string> g_trace;  // the lines written, each at its length

std::string site(const unsigned char* cell) {
  return std::string(reinterpret_cast<const char*>(cell + 10), cell[9]);
}

int32_t fake_call(void*, unsigned char* cell, const ImsArg* args, int count, uint32_t, bool*) {
  const std::string name = site(cell);
  if (name == "ZKIMSHEX" && count == 5) {
    static const char kDigits[] = "0123456789ABCDEF";
    uint16_t n;
    std::memcpy(&n, args[0].address, 2);
    const auto* data = static_cast<const unsigned char*>(args[1].address);
    for (uint16_t i = 0; i < n; ++i) {
      static_cast<char*>(args[3].address)[i] = kDigits[data[i] >> 4];
      static_cast<char*>(args[4].address)[i] = kDigits[data[i] & 0xF];
    }
  } else if (name == "ZKIMSUTR" && count == 2) {
    uint32_t length;
    std::memcpy(&length, static_cast<const unsigned char*>(args[0].address) + 4, 4);
    g_trace.emplace_back(static_cast<const char*>(args[1].address), length);
  }
  return 0;
}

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
    IomState st{};
    st.highest = c.highest;
    ImsOps ims{};
    ims.call = fake_call;
    const IomOps ops{ims, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    ImsNames names{IOM_SITE_NAMES};
    std::vector<unsigned char> geti(201), region(672), work(1792), stats(20), w(iomblk::kWorkSize);
    const ImsBlocks b{geti.data(), region.data(), work.data(), nullptr};
    unsigned char request[9] = {IOM_CLASS_CONTROL, 0x06};
    Iom m{st, ops, names, b, stats.data(), w.data(), request, nullptr};
    m.op()[0] = 0xFA;
    m.op()[1] = 0xDC;
    std::memcpy(w.data() + iomblk::kWServerStatus, c.status, 2);
    std::memcpy(stats.data() + iomblk::kStatRequests, &c.requests, 4);
    std::memcpy(stats.data() + iomblk::kStatSecond, &c.second, 4);
    iom_trace_server_line(m);
    if (!c.line) {
      EXPECT_TRUE(g_trace.empty());
      continue;
    }
    ASSERT_EQ(g_trace.size(), 1u);
    EXPECT_EQ(g_trace[0], std::string(c.line) + std::string(70 - std::strlen(c.line), ' '));
  }
}

}  // namespace
