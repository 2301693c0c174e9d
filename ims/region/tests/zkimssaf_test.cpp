// ZKIMSSAF through the run time, found by name: the request, the answer, the security environment
// and the region's security settings in low storage; the router is the scripted SAFROUTE, whose
// log shows the route block and the names it points at.
#include "cicfixture.h"

namespace {

using namespace std::string_literals;
using cictest::CicTest;
using cictest::get32;
using cictest::low;
using cictest::padded;

// A 16-bit field of the answer reads as 0 to 65535, so -1 cannot be mistaken for a real value.
constexpr int kUntouched = -1;

// One row of the table: the request, the state of the region and the router's reply, then the
// status, route class and answer fields they must lead to.
struct SafCase {
  const char* name;
  const char* function;
  const char* cls;
  const char* resource;
  bool environment;
  bool active;           // the region's security checking
  std::string user_data;  // "" none (length byte 0)
  // Number of bytes of user data the caller wants back; 0 asks for none.
  uint32_t wanted;
  const char* suffix;    // the region's security settings at 840
  // 0 and 4 let the request through and 8 refuses it. With 12 an AUTH request gets AX and check
  // code 16, and the other functions get NA.
  int router;            // the router's return code (answer byte 13); kUntouched: not scripted
  // A value other than zero turns a router code of 0 into an error, as the two cases with byte 12
  // set to 1 show.
  unsigned char byte12;
  // Expected.
  const char* status;
  // A letter, then the region's suffix, blank-padded or cut to 8 in all: T with "ABCDEFGH" gives
  // "TABCDEFG". PSB, TRNC and LTRM requests take I, T and L, while for AUTH the letter follows the
  // class asked for, as in P for DATABASE. With no letter known the whole class is blank and the
  // suffix is not used.
  const char* route_class;  // null: the router is not called
  // These four are written for AUTH requests that reach the router. The length is 28 fixed bytes
  // plus the data returned: 28 + 5 = 33 for "USERS". The data result is 0 when data is returned,
  // 12 when data was wanted but none is returned, and 16 when data is there but none was wanted.
  int check, data_result, data_length, answer_length;  // kUntouched: not written
};

constexpr int kU = kUntouched;

// The first two rows fix the order of the checks: a missing environment gives NS even with
// security off, and only with an environment present does security off give a blank status without
// a call to the router.
const SafCase kCases[] = {
    {"SecurityOffAsksNobody", "AUTH", "TRAN    ", "TX1", true, false, "", 0, "ABC", kU, 0, "  ",
     nullptr, kU, kU, kU, kU},
    {"NoEnvironmentEvenWithSecurityOff", "PSB ", "CLASS   ", "RES1", false, false, "", 0, "ABC",
     kU, 0, "NS", nullptr, kU, kU, kU, kU},
    {"PsbClassTakesTheSuffix", "PSB ", "        ", "PSBONE", true, true, "", 0, "ABC", kU, 0, "  ",
     "IABC    ", kU, kU, kU, kU},
    {"LongSuffixGivesTheLetterAndSeven", "TRNC", "        ", "TRAN1", true, true, "", 0,
     "ABCDEFGH", kU, 0, "  ", "TABCDEFG", kU, kU, kU, kU},
    {"AuthClassNotKnownIsBlank", "AUTH", "PROGRAM ", "PGM1", true, true, "", 0, "ABC", kU, 0, "  ",
     "        ", 0, kU, 0, 28},
    {"AuthDatabase", "AUTH", "DATABASE", "DB1", true, true, "", 0, "S", kU, 0, "  ", "PS      ", 0,
     kU, 0, 28},
    {"AuthSegmentWithoutSuffix", "AUTH", "SEGMENT ", "SEG1", true, true, "", 0, "", kU, 0, "  ",
     "S       ", 0, kU, 0, 28},
    {"LtrmAnswered4IsAllowed", "LTRM", "        ", "LT1", true, true, "", 0, "X", 4, 0, "  ",
     "LX      ", kU, kU, kU, kU},
    {"LtrmAnswered8IsRefused", "LTRM", "        ", "LT1", true, true, "", 0, "X", 8, 0, "NA",
     "LX      ", kU, kU, kU, kU},
    {"AuthAnswered4", "AUTH", "FIELD   ", "F1", true, true, "", 0, "X", 4, 0, "  ", "FX      ", 4,
     kU, 0, 28},
    {"AuthRefusedWithDataWanted", "AUTH", "OTHER   ", "O1", true, true, "USERS", 5, "X", 8, 0,
     "A4", "OX      ", 8, 12, 0, 28},
    {"AuthAllowedReturnsTheData", "AUTH", "TRAN    ", "T1", true, true, "USERS", 5, "X", 0, 0,
     "  ", "TX      ", 0, 0, 5, 33},
    {"AuthDataWantedNoneThere", "AUTH", "TRAN    ", "T1", true, true, "", 5, "X", 0, 0, "  ",
     "TX      ", 0, 12, 0, 28},
    {"AuthDataPresentNotWanted", "AUTH", "TRAN    ", "T1", true, true, "USERS", 0, "X", 0, 0, "  ",
     "TX      ", 0, 16, 0, 28},
    {"AuthRouterError", "AUTH", "TRAN    ", "T1", true, true, "", 0, "X", 12, 0, "AX", "TX      ",
     16, kU, 0, 28},
    {"AuthZeroWithByte12IsAnError", "AUTH", "TRAN    ", "T1", true, true, "", 0, "X", 0, 1, "AX",
     "TX      ", 16, kU, 0, 28},
    // A router error never lets a PSB, terminal or transaction through.
    {"PsbRouterErrorRefuses", "PSB ", "        ", "PSBONE", true, true, "", 0, "X", 12, 0, "NA",
     "IX      ", kU, kU, kU, kU},
    {"TrncZeroWithByte12Refuses", "TRNC", "        ", "TR1", true, true, "", 0, "X", 0, 1, "NA",
     "TX      ", kU, kU, kU, kU},
    {"OtherFunctionGoesWithABlankClass", "XYZ ", "TRAN    ", "R1", true, true, "", 0, "X", 8, 0,
     "NA", "        ", kU, kU, kU, kU},
};

// GoogleTest finds this by argument-dependent look-up and prints the case's name in its messages
// in place of the bytes of the struct.
void PrintTo(const SafCase& k, std::ostream* os) { *os << k.name; }

class SafTest : public CicTest {
 protected:
  // All four blocks come from low storage because they are reached through 32-bit addresses. The
  // sizes follow the offsets used: the request ends with its status at 42, the environment has 20
  // bytes and then a length byte with up to 255 of data, and the settings end with the suffix at
  // 840. The answer's 300 bytes hold 28 and the longest data, 283 together.
  void SetUp() override {
    CicTest::SetUp();
    request_ = static_cast<unsigned char*>(ow_low_alloc(44));
    answer_ = static_cast<unsigned char*>(ow_low_alloc(300));
    environment_ = static_cast<unsigned char*>(ow_low_alloc(20 + 256));
    settings_ = static_cast<unsigned char*>(ow_low_alloc(848));
  }
  // Has to pair exactly with SetUp, since NoRouteBlockRefusesWithoutTheRouter calls both by hand
  // for each of its passes.
  void TearDown() override {
    ow_low_free(request_);
    ow_low_free(answer_);
    ow_low_free(environment_);
    ow_low_free(settings_);
    CicTest::TearDown();
  }

  // Offsets: 0 function, 4 class, 12 resource, 20 and 28 two further names left blank, 36 the
  // number of data bytes wanted, 42 status. function must have 4 characters and cls 8, because
  // they are copied without padding.
  void request(const char* function, const char* cls, const char* resource) {
    std::memset(request_, 0, 44);
    std::memcpy(request_, function, 4);
    std::memcpy(request_ + 4, cls, 8);
    std::memcpy(request_ + 12, padded(resource, 8).data(), 8);
    std::memset(request_ + 20, ' ', 16);
    // A status that the module does not return, so that a blank one is seen to have been written.
    std::memcpy(request_ + 42, "xx", 2);
  }
  // The data sits behind its length byte, so it may have 255 characters at most. The block is
  // always built; present decides whether the region points to it or holds a zero address.
  void environment(bool present, const std::string& data) {
    unsigned char* d = environment_ + 20;
    d[0] = static_cast<unsigned char>(data.size());
    std::memcpy(d + 1, data.data(), data.size());
    ASSERT_TRUE(ow_addr32_put(environment_ + 16, d));
    if (present) {
      ASSERT_TRUE(ow_addr32_put(geti() + 96, environment_));
    } else {
      std::memset(geti() + 96, 0, 4);
    }
  }
  // The suffix is stored whether or not checking is on, so a test can switch checking off without
  // losing the setting. An empty suffix becomes eight blanks. The bit at 443 is set here but not
  // cleared, so an inactive region relies on its being off already.
  void security(bool active, const char* suffix) {
    trace_on(0);
    if (active) trace_flags_[443] |= 0x02;
    std::memcpy(settings_ + 840, padded(suffix, 8).data(), 8);
    ASSERT_TRUE(ow_addr32_put(trace_flags_ + 316, settings_));
  }
  int32_t saf() { return call("ZKIMSSAF", {request_, answer_}); }
  std::string status() const { return std::string(reinterpret_cast<char*>(request_ + 42), 2); }
  // Numbers in the answer are big-endian, unlike the wanted count in the request, which is stored
  // in the machine's own order.
  int be16(uint32_t at) const { return (answer_[at] << 8) | answer_[at + 1]; }

  unsigned char* request_ = nullptr;
  unsigned char* answer_ = nullptr;
  unsigned char* environment_ = nullptr;
  unsigned char* settings_ = nullptr;
};

class SafCheck : public SafTest, public testing::WithParamInterface<SafCase> {};

TEST_P(SafCheck, StatusRouteBlockAndAnswer) {
  const SafCase& k = GetParam();
  request(k.function, k.cls, k.resource);
  // Must come after request(), which sets the whole block to zero first.
  std::memcpy(request_ + 36, &k.wanted, 4);
  environment(k.environment, k.user_data);
  security(k.active, k.suffix);
  // The 0xEE fill shows which fields were written. The length is then set to 28, as a caller would
  // pass it.
  std::memset(answer_, 0xEE, 300);
  answer_[0] = 0;
  answer_[1] = 28;
  if (k.router != kUntouched) {
    // Three bytes written at offset 12 of the route block: byte 12, the return code at 13, and a
    // zero at 14.
    const unsigned char bytes[3] = {k.byte12, static_cast<unsigned char>(k.router), 0};
    ims_script("SAFROUTE", "", 0);
    ims_script_bytes("SAFROUTE", "", 0, 12, bytes, 3);
  }
  saf();
  EXPECT_EQ(status(), k.status);
  const std::vector<size_t> route = calls_of("SAFROUTE");
  if (!k.route_class) {
    EXPECT_TRUE(route.empty());
  } else {
    ASSERT_EQ(route.size(), 1u);
    const std::string b = item(route[0], 0);
    const auto* p = reinterpret_cast<const unsigned char*>(b.data());
    EXPECT_EQ(get32(p), 1u);
    EXPECT_EQ(b.substr(4, 3), "\2\2\2");
    EXPECT_EQ(b.substr(24, 8), k.route_class);
    // The block carries addresses, not copies: the environment, the resource, and the two further
    // names at 20 and 28 of the request.
    EXPECT_EQ(get32(p + 32), low(environment_));
    EXPECT_EQ(get32(p + 36), low(request_ + 12));
    EXPECT_EQ(get32(p + 40), low(request_ + 20));
    EXPECT_EQ(get32(p + 44), low(request_ + 28));
    uint16_t length;
    std::memcpy(&length, p + 16, 2);
    // The length leaves out the trailing blanks of the 8-byte field: PSBONE counts as 6.
    EXPECT_EQ(length, std::strlen(k.resource));
    EXPECT_EQ(item(route[0], 1), k.resource);
    EXPECT_EQ(item(route[0], 2), "") << "a blank name has length 0";
    EXPECT_EQ(b.substr(48), std::string(20, '\0'));
  }
  // A field that was not written still reads 0xEEEE, two bytes of the fill.
  auto field = [this](int want, uint32_t at) {
    if (want == kUntouched) {
      EXPECT_EQ(be16(at), 0xEEEE) << "at " << at;
    } else {
      EXPECT_EQ(be16(at), want) << "at " << at;
    }
  };
  field(k.check, 4);
  field(k.data_result, 8);
  field(k.data_length, 26);
  // The length was preset to 28 and not to the fill, so untouched here means still 28.
  if (k.answer_length == kUntouched) {
    EXPECT_EQ(be16(0), 28);
  } else {
    EXPECT_EQ(be16(0), k.answer_length);
  }
  // kUntouched is negative, so this skips both the cases without data and those where the field is
  // not written.
  if (k.data_length > 0) {
    EXPECT_EQ(std::string(reinterpret_cast<char*>(answer_ + 28), k.data_length), k.user_data);
  }
  // For a PSB request the message shows the first four characters of the class, CLAS from "CLASS
  // ". The text can be fixed because the table has one case without an environment.
  if (!k.environment) {
    EXPECT_EQ(messages(),
              std::vector<std::string>{"I|DC0041   A   0000    SECURITY [CLAS] [RES1    ]"});
  } else {
    EXPECT_TRUE(messages().empty());
  }
}

// The case names become part of the test names, so they must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, SafCheck, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<SafCase>& i) { return i.param.name; });

TEST_F(SafTest, NoEnvironmentMessageNamesAuth) {
  request("AUTH", "TRAN    ", "RES1");
  environment(false, "");
  saf();
  EXPECT_EQ(status(), "NS");
  EXPECT_EQ(messages(),
            std::vector<std::string>{"I|DC0041   A   0000    SECURITY [AUTH] [RES1    ]"});
}

TEST_F(SafTest, ResourceNameOfEightCharacters) {
  // Eight characters fill the field, so no blank marks the end of the name and the length must
  // come out as 8.
  request("PSB ", "        ", "ABCDEFGH");
  std::memcpy(request_ + 20, "N2      ", 8);
  environment(true, "");
  security(true, "X");
  saf();
  const std::vector<size_t> route = calls_of("SAFROUTE");
  ASSERT_EQ(route.size(), 1u);
  const std::string b = item(route[0], 0);
  // Three 16-bit lengths, low byte first: 8, 2 and 0. The s suffix is needed because a plain
  // literal would end at the first zero byte.
  EXPECT_EQ(b.substr(16, 6), "\x08\x00\x02\x00\x00\x00"s);
  EXPECT_EQ(item(route[0], 1), "ABCDEFGH");
  EXPECT_EQ(item(route[0], 2), "N2");
}

TEST_F(SafTest, BlocksComeFromTheManagerOnce) {
  request("PSB ", "        ", "P1");
  environment(true, "");
  security(true, "X");
  // The second call must find the blocks kept from the first, so the manager is asked once for
  // each: 396 bytes, then 68 for the route block. Their addresses stay in the work area at 92 and
  // 96.
  saf();
  saf();
  std::vector<std::string> ids;
  for (size_t c : calls_of("ZKIMSCB_ALLOC")) ids.push_back(item(c, 1) + item(c, 2));
  const uint32_t area = 396, route = 68;
  const uint16_t area_id = 0x42E, route_id = 0x407;
  EXPECT_EQ(ids, (std::vector<std::string>{
                     std::string(reinterpret_cast<const char*>(&area), 4) +
                         std::string(reinterpret_cast<const char*>(&area_id), 2),
                     std::string(reinterpret_cast<const char*>(&route), 4) +
                         std::string(reinterpret_cast<const char*>(&route_id), 2)}));
  EXPECT_NE(ow_addr32_get(work() + 92), nullptr);
  EXPECT_NE(ow_addr32_get(work() + 96), nullptr);
}

TEST_F(SafTest, NoRouteBlockRefusesWithoutTheRouter) {
  for (const char* function : {"PSB ", "AUTH"}) {
    SCOPED_TRACE(function);
    // A fresh fixture for each function; blocks kept from the first pass would otherwise serve the
    // second, and the manager would not be asked.
    TearDown();
    SetUp();
    request(function, "TRAN    ", "P1");
    environment(true, "");
    security(true, "X");
    std::memset(answer_, 0xEE, 300);
    // The scripted replies are taken in the order of the calls and supply no block, so both
    // requests for storage come back empty.
    ims_script("ZKIMSCB_ALLOC", "", 0);  // the message area
    ims_script("ZKIMSCB_ALLOC", "", 0);  // the route block
    saf();
    EXPECT_TRUE(calls_of("SAFROUTE").empty());
    EXPECT_EQ(status(), function[0] == 'A' ? "AX" : "NA");
    if (function[0] == 'A') {
      EXPECT_EQ(be16(4), 16);
    }
  }
}

TEST_F(SafTest, RequestAbove4GbRefusesWithoutTheRouter) {
  std::vector<unsigned char> high(44);
  // The route block has 32 bits for the resource's address, so a request above 4 GB cannot be
  // passed on. Where the heap happens to lie lower, the condition cannot be set up and the test is
  // skipped.
  if (reinterpret_cast<uintptr_t>(high.data()) <= 0xFFFFFFFFu) GTEST_SKIP() << "heap below 4 GB";
  std::memcpy(high.data(), "PSB ", 4);
  std::memset(high.data() + 4, ' ', 32);
  environment(true, "");
  security(true, "X");
  // Bypasses saf(), which would pass the low-storage request.
  call("ZKIMSSAF", {high.data(), answer_});
  EXPECT_TRUE(calls_of("SAFROUTE").empty());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(high.data() + 42), 2), "NA");
}

TEST_F(SafTest, TraceHooksCarryModule61) {
  request("PSB ", "        ", "P1");
  environment(true, "");
  trace_on(0x10);
  // The hook after the service answers 9, and that becomes the return code of the whole call.
  ims_script("IMSHOOK", "AFTER", 9);
  EXPECT_EQ(saf(), 9);
  std::vector<std::string> events;
  for (size_t c : calls_of("IMSHOOK")) events.push_back(item(c, 1));
  // Both events carry 0x61 in the second byte; the third is 0x00 on the way in and 0xFF on the way
  // out.
  EXPECT_EQ(events, (std::vector<std::string>{"\xC6\x61\x00"s, "\xC6\x61\xFF"s}));
}

}  // namespace
