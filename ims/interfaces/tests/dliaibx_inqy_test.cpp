// AIBTDLI's call trace, the caller's address form of the PCB address and the INQY answers,
// through the module DLIAIBX called by name; the trace read from ZKIMSUTR's log.
#include <stdlib.h>

#include <memory>
#include <thread>

#include "aibfixture.h"
#include "imsappitems.h"
#include "ims/interfaces/dbx42lit.h"

namespace {

using namespace aibtest;

// The first literal's answer holds two texts: 24 bytes that open the call line of an INQY with a
// blank subfunction, then the 15 bytes that stand between function and resource in the other call
// lines. Cutting both from the table keeps the expected lines in step with it.
const std::string kSeparator(dbx42lit::kLiterals[0].answer.substr(24, 15));
const std::string kInqyText(dbx42lit::kLiterals[0].answer.substr(0, 24));

// One call of ZKIMSUTR: event, flag and label are cut from its first parameter at offsets 2, 10
// and 20, and the item is its second parameter.
struct Event {
  uint16_t event;
  uint16_t flag;
  std::string label;
  std::string item;  // the text or data item, "" for none
};

// n must be at least s.size(), because the difference is unsigned and would wrap. The width 27 is
// a 4-byte function, the 15-byte separator and an 8-byte name; the blanks trimmed from "GU  " and
// "DBPCB1  " come at the end, so 23 characters get 4 blanks.
std::string padded(const std::string& s, size_t n) { return s + std::string(n - s.size(), ' '); }

class AibTraceTest : public AibTest {
 protected:
  // ZKIMSUTR's calls in the log, in order.
  static std::vector<Event> trace_events() {
    std::vector<Event> out;
    for (size_t c : calls_of("ZKIMSUTR")) {
      // substr throws if fewer than 20 bytes of the first parameter were recorded, so a shortened
      // record fails the test instead of giving an empty label unnoticed.
      const std::string r = item(c, 0);
      Event e{native16(r.substr(2, 2)), native16(r.substr(10, 2)), r.substr(20, 8),
              item(c, 1)};
      out.push_back(e);
    }
    return out;
  }

  // Reduces the trace to its event numbers, so that one comparison catches a missing, additional
  // or misplaced event.
  static std::vector<uint16_t> event_numbers() {
    std::vector<uint16_t> out;
    for (const Event& e : trace_events()) out.push_back(e.event);
    return out;
  }

  // Makes the calling thread's blocks, with a trace option that keeps the trace on.
  void trace_options(unsigned char gu_option = ' ') {
    // The control call does not know the word "XXXX", so it changes no setting, but it makes the
    // blocks that area() gives access to. It has to come before the two writes. The log is cleared
    // last, which keeps the set-up calls out of what a test reads.
    control(0x86860102, "XXXX");
    area()[159] = 'Y';
    area()[163] = gu_option;
    zk_record_clear();
  }
};

// ---- The call trace --------------------------------------------------------------------------

TEST_F(AibTraceTest, ATracedCallSendsStartCallLineAndResultLine) {
  psb.answer();
  trace_options();
  Aib aib("DBPCB1  ", 16);
  // Status GE maps to code 0x900 with reason 0, the 0900/0000 of the result line below.
  script_status("GU  ", "GE");
  dli("GU  ", aib);
  const auto events = trace_events();
  // Event 5 opens the trace, 2 carries the call line and 1 the result line.
  ASSERT_EQ(event_numbers(), (std::vector<uint16_t>{5, 2, 1}));
  EXPECT_EQ(events[1].label, "CALL   :");
  EXPECT_EQ(events[1].flag, 0);
  EXPECT_EQ(events[1].item, padded("GU" + kSeparator + "DBPCB1", 27));
  EXPECT_EQ(events[2].item, "RTN/RSN:HEX=0900/0000");
  EXPECT_EQ(events[2].label, "CALL   :") << "the result line keeps the last label";
  // The order: the lines before the DL/I call, the result line after it, then the follow-up.
  const size_t gu = calls_of("COBOLDLI").at(0);
  const auto utr = calls_of("ZKIMSUTR");
  EXPECT_LT(utr[1], gu);
  EXPECT_GT(utr[2], gu);
  EXPECT_LT(utr[2], calls_of("COBOLDLI").at(1));
  // ZKIMSHEX receives both fullwords, 00000900 and 00000000; the result line shows the last four
  // digits of each.
  const size_t hex = calls_of("ZKIMSHEX").at(0);
  EXPECT_EQ(item(hex, 1), be32(0x900) + be32(0));
}

TEST_F(AibTraceTest, InqyAndRejectedCallsTraceTheirWholeSequence) {
  psb.answer();
  trace_options();
  // An answered INQY sends a second event 2 for its I/O area before the closing 3, while a
  // rejected GU goes straight from the result line to 3. The ENVIRON line is 36 wide: 4 for the
  // function, 1 for the slash, 8 for the subfunction, 15 for the separator and 8 for the resource.
  struct Case {
    const char* function;
    const char* resource;
    const char* subfunction;
    uint32_t offered;
    std::vector<uint16_t> events;
    std::string line;    // the call line
    std::string result;  // the result line
    size_t io;           // bytes of the I/O area traced, 0 for none
  } cases[] = {
      {"INQY", "IOPCB   ", "ENVIRON ", 200, {5, 2, 1, 2, 3},
       padded("INQY/ENVIRON" + kSeparator + "IOPCB", 36), "RTN/RSN:HEX=0000/0000", 102},
      {"INQY", "IOPCB   ", "        ", 200, {5, 2, 1, 2, 3}, kInqyText + "IOPCB   ",
       "RTN/RSN:HEX=0000/0000", 32},
      {"GU  ", "NOSUCH  ", "        ", 16, {5, 2, 1, 3}, padded("GU" + kSeparator + "NOSUCH", 27),
       "RTN/RSN:HEX=0104/0208", 0},
      {"GU  ", "DBPCB1  ", "        ", 0, {5, 2, 1, 3}, padded("GU" + kSeparator + "DBPCB1", 27),
       "RTN/RSN:HEX=0104/0210", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.function << " " << c.resource << c.subfunction);
    // trace_events reads the whole log, so it is emptied for each case; the trace options stay set
    // from before the loop.
    zk_record_clear();
    Aib aib(c.resource, c.offered);
    std::memcpy(aib.get() + 12, c.subfunction, 8);
    dli(c.function, aib);
    const auto events = trace_events();
    ASSERT_EQ(event_numbers(), c.events);
    EXPECT_EQ(events[1].item, c.line);
    EXPECT_EQ(events[2].item, c.result);
    if (c.io) {
      EXPECT_EQ(events[3].flag, 1);
      EXPECT_EQ(events[3].label, "IO AREA:");
      // The traced length is what the INQY used, 102 or 32 bytes, not the 200 offered.
      EXPECT_EQ(events[3].item, text(io_, c.io));
    }
  }
}

// The trace switch and the trace option at offset 159 are two things: a call that finds no option
// turns the switch off, and setting the option afterwards does not turn it on again. The steps
// therefore depend on their order.
TEST_F(AibTraceTest, WhatStopsTheTrace) {
  psb.answer();
  Aib gu("DBPCB1  ", 16);
  Aib io_gu("IOPCB   ", 16);

  // A GU on the I/O PCB with option 'H': event 6, though the trace switch is off.
  control(0x86860102, "XXXX");
  area()[163] = 'H';
  zk_record_clear();
  dli("GU  ", io_gu);
  EXPECT_EQ(event_numbers(), std::vector<uint16_t>{6});
  zk_record_clear();
  dli("GU  ", gu);
  EXPECT_TRUE(trace_events().empty()) << "no option: the trace switch went off for good";
  area()[159] = 'Y';
  // The log needs no clearing before this call, because the check above found no trace in it.
  dli("GU  ", gu);
  EXPECT_TRUE(trace_events().empty()) << "the switch is never set back";
}

TEST_F(AibTraceTest, SuppressionAndTheFilterLeaveTheirCallsUntraced) {
  psb.answer();
  trace_options();
  Aib gu("DBPCB1  ", 16);
  Aib rejected("NOSUCH  ", 16);
  Aib inqy("IOPCB   ", 200);
  control(0x86860102, "TROF");
  zk_record_clear();
  dli("INQY", inqy);
  dli("GU  ", rejected);
  EXPECT_TRUE(trace_events().empty()) << "INQY and rejected calls";
  // The two calls before left no ZKIMSUTR entry in the log, so 5, 2, 1 all come from this call.
  dli("GU  ", gu);
  EXPECT_EQ(event_numbers(), (std::vector<uint16_t>{5, 2, 1})) << "a DL/I call still is";
  control(0x86860102, "TRON");
  zk_record_clear();
  dli("GU  ", rejected);
  EXPECT_EQ(event_numbers(), (std::vector<uint16_t>{5, 2, 1, 3}));

  // Filter 'D': I/O and terminal PCBs are not traced, and the switch stays off.
  area()[168] = 'D';
  zk_record_clear();
  Aib io_gu("IOPCB   ", 16);
  // The I/O PCB call has to come first: it is the one the filter stops, and it turns the switch
  // off. That is why the database call after it leaves no trace either.
  dli("GU  ", io_gu);
  dli("GU  ", gu);
  EXPECT_TRUE(trace_events().empty());
}

// The first GU runs before psb.answer, so there is no PSB block and nothing is traced. The later
// call is traced without setting the options again, which shows that the first one left the switch
// on.
TEST_F(AibTraceTest, NoPsbBlockNoTraceAndNumbersAreTracedAsPcbNumbers) {
  trace_options();
  Aib gu("DBPCB1  ", 16);
  dli("GU  ", gu);
  EXPECT_TRUE(trace_events().empty());

  psb.answer();
  // This control call makes "=0002" mean the second PCB entry. The call line shows it as PCB#0002:
  // 2 + 15 + 8 = 25 characters, so 2 blanks fill it to 27.
  control(0x86860101, "S   ");
  zk_record_clear();
  Aib numbered("=0002   ", 16);
  dli("GU  ", numbered);
  ASSERT_EQ(event_numbers(), (std::vector<uint16_t>{5, 2, 1}));
  EXPECT_EQ(trace_events()[1].item, padded("GU" + kSeparator + "PCB#0002", 27));
}

// ---- The caller's address form ---------------------------------------------------------------

TEST_F(AibTest, APcbAddressFromACallerWithoutProgramInformationTakesTheRegionsForm) {
  // Without AMODE the address stays native. With it, a region using PL/I gets the reversed form
  // even though mapping is available; otherwise the address is mapped, and stays native if mapping
  // fails. In PCB number mode it stays native although mapping would work.
  struct Case {
    const char* what;
    uint8_t amode, uses_pli;
    bool mapping;      // the system module maps addresses
    bool number_mode;
    char form;
  } cases[] = {
      {"native region", 0, 0, true, false, 'I'},
      {"mapped", 1, 0, true, false, 'M'},
      {"mapping fails", 1, 0, false, false, 'I'},
      {"PL/I", 1, 1, true, false, 'R'},
      {"PCB numbers", 1, 0, true, true, 'I'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh module: the region's answers are asked once per process.
    cobcancel("DLIAIBX");
    // The scripts are cleared before this case's PSB block and answers are set, so that these are
    // not wiped and none from the case before is left.
    ims_script_clear();
    psb.answer();
    ims_script("DBX42SET", "AMODE   ", 0);
    ims_script_bytes("DBX42SET", "AMODE   ", 1, 0, &c.amode, 1);
    ims_script("DBX42SET", "USESPLI ", 0);
    ims_script_bytes("DBX42SET", "USESPLI ", 1, 0, &c.uses_pli, 1);
    if (c.mapping) ims_setting_put("DBX42SYS", "MAPPING", "Y", 1);
    if (c.number_mode) control(0x86860101, "S   ");
    Aib aib(c.number_mode ? "=0002   " : "DBPCB1  ", 16);
    zk_record_clear();
    dli("GU  ", aib);
    unsigned char native[4];
    // Entries count from 1, so entry 2 is DBPCB1, behind the I/O PCB; "=0002" names the same
    // entry.
    ow_addr32_put(native, psb.pcb(2));
    uint32_t n;
    std::memcpy(&n, native, 4);
    std::string expected = text(native, 4);
    if (c.form == 'M') {
      // Mapping sets the top bit of the address: 0x12345678 becomes 0x92345678.
      const uint32_t mapped = n | 0x80000000u;
      expected = text(&mapped, 4);
    }
    if (c.form == 'R') expected = std::string(expected.rbegin(), expected.rend());
    EXPECT_EQ(text(aib.get() + 76, 4), expected);
    // The region is asked once: AMODE, and the rest only while the answers are yes.
    const size_t asked = calls_of("DBX42SET").size();
    EXPECT_EQ(asked, c.amode == 0 ? 1u : c.uses_pli == 0 ? 2u : 3u);
    // A second call into the same loaded module has to use the answers it already has, so the
    // count of DBX42SET calls must not grow.
    dli("GU  ", aib);
    EXPECT_EQ(calls_of("DBX42SET").size(), asked);
  }
}

// The PCB address in AIB offset 76 in the given form: native ('I'), mapped by the kit's system
// module ('M': the native value with its top bit set) or bytes reversed ('R').
std::string pcb_address_in_form(const void* pcb, char form) {
  unsigned char native[4];
  ow_addr32_put(native, pcb);
  // The top bit belongs to the address as a native integer, so the four bytes are copied into one
  // first; memcpy avoids a cast that might be misaligned.
  uint32_t n;
  std::memcpy(&n, native, 4);
  if (form == 'M') {
    const uint32_t mapped = n | 0x80000000u;
    return text(&mapped, 4);
  }
  std::string expected = text(native, 4);
  if (form == 'R') expected = std::string(expected.rbegin(), expected.rend());
  return expected;
}

// A GU on DBPCB1 from the kit's fake application program, which passes the AIB on.
void gu_from_program(const char* program, const Aib& aib, char* io, uint32_t io_size) {
  char function[] = "GU  ";
  void* items[] = {function, aib.get(), io};
  // The sizes run parallel to items, one for each pointer.
  const uint32_t sizes[] = {4, imstest::kAibSize, io_size};
  ims_app_items(items, sizes, 3);
  ims_setting_put("IMSAPP", "CALL", "AIBTDLI", 7);
  unsigned char pcb_list[4] = {};
  imstest::call_counted(program, {pcb_list});
  // function and items are locals of this function, so the registration is withdrawn before they
  // go out of scope.
  ims_app_items(nullptr, nullptr, 0);
}

TEST_F(AibTest, APcbAddressFromACobolCallerTakesTheCallersForm) {
  // AMODE is 1 and mapping is on in each case, so the differences come from the calling program
  // and, for the one without a header, from the region's PL/I answer.
  struct Case {
    const char* program;
    uint8_t uses_pli;
    char form;
  } cases[] = {
      {"IMSAPP2", 0, 'I'},  // no addressing-mode bits
      {"IMSAPPM", 0, 'M'},  // mode bit 0x100
      {"IMSAPPA", 0, 'M'},  // mode bit 0x200
      {"IMSAPPH", 1, 'R'},  // no program header, in a region that uses PL/I
      {"IMSAPPH", 0, 'I'},  // no program header, no PL/I
  };
  const uint8_t amode = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + (c.uses_pli ? " with PL/I" : ""));
    cobcancel("DLIAIBX");
    ims_script_clear();
    psb.answer();
    ims_script("DBX42SET", "AMODE   ", 0);
    ims_script_bytes("DBX42SET", "AMODE   ", 1, 0, &amode, 1);
    ims_script("DBX42SET", "USESPLI ", 0);
    ims_script_bytes("DBX42SET", "USESPLI ", 1, 0, &c.uses_pli, 1);
    ims_setting_put("DBX42SYS", "MAPPING", "Y", 1);
    Aib aib("DBPCB1  ", 16);
    zk_record_clear();
    gu_from_program(c.program, aib, io_, sizeof io_);
    ASSERT_EQ(calls_of("COBOLDLI").size(), 1u) << "the call reached the processor";
    EXPECT_EQ(text(aib.get() + 76, 4), pcb_address_in_form(psb.pcb(2), c.form));
  }
}

// ---- INQY answers ----------------------------------------------------------------------------

class AibInqyTest : public AibTest {
 protected:
  // INQY subfunction on resource with an output area of offered bytes; answers the AIB.
  std::unique_ptr<Aib> inqy(const char* subfunction, uint32_t offered,
                            const char* resource = "IOPCB   ") {
    auto aib = std::make_unique<Aib>(resource, offered);
    std::memcpy(aib->get() + 12, subfunction, 8);
    // The fill byte 0xEE shows afterwards which bytes of the area the call left alone.
    std::memset(io_, 0xEE, sizeof io_);
    dli("INQY", *aib);
    return aib;
  }
  void TearDown() override {
    // Environment variables outlive a test, so those set here are removed before they can change
    // the answers of the next one.
    for (const char* v : {"KS_IMS_IMSID", "KS_SERVER", "KS_IMS_RELEASE", "KS_IMS_REGION"}) {
      unsetenv(v);
    }
    AibTest::TearDown();
  }
};

TEST_F(AibInqyTest, EnvironIntoASmallAreaMovesWhatFitsAndSaysHowMuchThereWas) {
  psb.answer();
  // The area ends two bytes into the transaction field at 48. The AIB still reports the full 102
  // bytes, and the cut shows as code 0x100, reason 0x00C and status AG.
  auto aib = inqy("ENVIRON ", 50);
  EXPECT_EQ(Aib::be32(aib->get() + 48), 102u);
  EXPECT_EQ(codes(*aib), codes(0x100, 0x00C));
  EXPECT_EQ(text(psb.pcb(1) + 10, 2), "AG");
  EXPECT_EQ(text(io_, 8), "ZKIMSA  ");
  EXPECT_EQ(text(io_ + 12, 16), "DB/DC   MPP     ");
  EXPECT_EQ(text(io_ + 32, 16), "PROGA   PSBA    ");
  EXPECT_EQ(static_cast<unsigned char>(io_[50]), 0xEE) << "50 bytes moved";
}

TEST_F(AibInqyTest, EnvironDescribesTheRegion) {
  struct Case {
    const char* region_type;
    const char* types;        // control and application region type
    const char* transaction;  // at 48
  } cases[] = {
      {"DLI ", "DB      BATCH   ", "        "},
      {"BMP ", "DB/DC   BMP     ", "        "},
      {"MPP ", "DB/DC   MPP     ", "TRANA   "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.region_type);
    Psb region("PROGA   ", "PSBA    ", c.region_type, {{"IOPCB   ", 'I', true}});
    // The transaction stands at the start of the PSB block in each case, yet only the MPP region
    // passes it on at offset 48.
    std::memcpy(region.block(), "TRANA   ", 8);
    region.answer();
    auto aib = inqy("ENVIRON ", 200);
    EXPECT_EQ(codes(*aib), codes(0, 0));
    EXPECT_EQ(Aib::be32(aib->get() + 48), 102u);
    EXPECT_EQ(text(io_ + 12, 16), c.types);
    EXPECT_EQ(text(io_ + 48, 8), c.transaction);
    EXPECT_EQ(text(io_ + 56, 16), "ZKUSER  ZKGROUP ") << "user and group of the GETI block";
    EXPECT_EQ(text(io_ + 72, 8), std::string("    \0\0\0\0", 8));
    // The last field runs from 84 to 84 + 18 = 102, the length reported above. The string needs
    // its explicit size because it consists of NULs.
    EXPECT_EQ(text(io_ + 84, 18), std::string(18, '\0'));
  }
}

TEST_F(AibInqyTest, EnvironReadsTheIdentifierAndTheHexadecimalVariables) {
  psb.answer();
  setenv("KS_SERVER", "SERVER1", 1);
  inqy("ENVIRON ", 200);
  EXPECT_EQ(text(io_, 8), "ZKIMSA  ") << "KS_SERVER is read only for a blank identifier";
  setenv("KS_IMS_IMSID", "IMSB", 1);
  inqy("ENVIRON ", 200);
  EXPECT_EQ(text(io_, 8), "IMSB    ");
  unsetenv("KS_IMS_IMSID");
  inqy("ENVIRON ", 200);
  EXPECT_EQ(text(io_, 8), "IMSB    ") << "carried over";

  // The value is read as eight hexadecimal digits from the left. A lower-case digit counts as 0,
  // so "0000031a" gives 0x310, and missing digits on the right count as 0, so "310" gives
  // 0x31000000.
  struct Case {
    const char* value;  // null: not set
    uint32_t number;
  } cases[] = {{"0000031A", 0x31A}, {"0000031a", 0x310}, {"310", 0x31000000},
               {nullptr, 0},        {"FFFFFFFF", 0xFFFFFFFF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    for (const char* v : {"KS_IMS_RELEASE", "KS_IMS_REGION"}) {
      if (c.value) {
        setenv(v, c.value, 1);
      } else {
        unsetenv(v);
      }
    }
    inqy("ENVIRON ", 200);
    EXPECT_EQ(text(io_ + 8, 4), be32(c.number));
    EXPECT_EQ(text(io_ + 28, 4), be32(c.number));
  }
}

TEST_F(AibInqyTest, TheParameterStringsField19GoesToOffset80) {
  psb.answer();
  // Field 19 starts after the 18th comma and ends at the next comma or the end of the string. With
  // 17 commas there is none and the address is null; a longer field is cut to 32 characters.
  struct Case {
    std::string string;
    std::string field;  // "" for none
  } cases[] = {
      {std::string(18, ',') + "FIELD19,REST", "FIELD19"},
      {std::string(18, ',') + "LAST", "LAST"},
      {std::string(17, ',') + "FIELD18", ""},
      {std::string(18, ',') + std::string(40, 'X'), std::string(32, 'X')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.string);
    // The parameter string has a halfword length in front, high byte first, which counts the text
    // alone.
    LowBlock string(2 + c.string.size());
    string.get()[0] = static_cast<unsigned char>(c.string.size() >> 8);
    string.get()[1] = static_cast<unsigned char>(c.string.size());
    std::memcpy(string.get() + 2, c.string.data(), c.string.size());
    unsigned char cell[4] = {};
    ow_addr32_put(cell, string.get());
    ims_script("DBX42SYS", "GETPARMP", 0);
    ims_script_bytes("DBX42SYS", "GETPARMP", 1, 0, cell, 4);
    inqy("ENVIRON ", 200);
    const auto* at80 = static_cast<const unsigned char*>(ow_addr32_get(io_ + 80));
    if (c.field.empty()) {
      EXPECT_EQ(at80, nullptr);
      continue;
    }
    ASSERT_NE(at80, nullptr);
    // The length in the answer counts its own two bytes, unlike the one in the parameter string:
    // FIELD19 gives 7 + 2 = 9.
    EXPECT_EQ(at80[0] << 8 | at80[1], static_cast<int>(c.field.size() + 2));
    EXPECT_EQ(text(at80 + 2, c.field.size()), c.field);
  }
}

TEST_F(AibInqyTest, AMappedCallerGetsTheMappedParameterAddressMappedOnce) {
  psb.answer();
  const uint8_t yes = 1;
  ims_script("DBX42SET", "AMODE   ", 0);
  ims_script_bytes("DBX42SET", "AMODE   ", 1, 0, &yes, 1);
  ims_setting_put("DBX42SYS", "MAPPING", "Y", 1);
  const std::string parameters = std::string(18, ',') + "FIELD19";
  LowBlock string(2 + parameters.size());
  string.get()[1] = static_cast<unsigned char>(parameters.size());
  std::memcpy(string.get() + 2, parameters.data(), parameters.size());
  unsigned char cell[4] = {};
  ow_addr32_put(cell, string.get());
  // The second round would show an address mapped twice or registered again.
  for (int round = 0; round < 2; ++round) {
    ims_script("DBX42SYS", "GETPARMP", 0);
    ims_script_bytes("DBX42SYS", "GETPARMP", 1, 0, cell, 4);
    inqy("ENVIRON ", 200);
  }
  uint32_t mapped;
  std::memcpy(&mapped, io_ + 80, 4);
  ASSERT_NE(mapped & 0x80000000u, 0u) << "the mapped form";
  // Clearing the top bit gives back the native address, through which the field can be read.
  const uint32_t native = mapped & ~0x80000000u;
  unsigned char field[4];
  std::memcpy(field, &native, 4);
  const auto* at = static_cast<const unsigned char*>(ow_addr32_get(field));
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(text(at, 9), std::string("\0\x09", 2) + "FIELD19");
  int registered = 0;
  for (size_t c : calls_of("DBX42SYS")) {
    if (item(c, 0) == "ZKPM    " && item(c, 1)[0] == 1) {
      ++registered;
      // The registered length is 34, two length bytes and the full 32 characters, although FIELD19
      // fills only 7 of them.
      EXPECT_EQ(Aib::be32(reinterpret_cast<const unsigned char*>(item(c, 1).data()) + 10), 34u);
    }
  }
  EXPECT_EQ(registered, 1) << "the interface area keeps the mapped address";
}

TEST_F(AibInqyTest, ProgramAnswersTheProgramName) {
  psb.answer();
  auto aib = inqy("PROGRAM ", 200);
  EXPECT_EQ(codes(*aib), codes(0, 0));
  EXPECT_EQ(Aib::be32(aib->get() + 48), 8u);
  EXPECT_EQ(text(io_, 8), "PROGA   ");
  EXPECT_EQ(static_cast<unsigned char>(io_[8]), 0xEE);
}

TEST_F(AibInqyTest, InqyChecksOfTheRequest) {
  // The entry is named IOPCB but has type 'T' instead of 'I', and ENVIRON is refused for it.
  Psb terminal_io("PROGA   ", "PSBA    ", "MPP ",
                  {{"IOPCB   ", 'T', true}, {"DBPCB1  ", 'D', true}});
  terminal_io.answer();
  auto aib = inqy("ENVIRON ", 200);
  EXPECT_EQ(codes(*aib), codes(0x104, 0x208));
  EXPECT_EQ(text(terminal_io.pcb(1) + 10, 2), "AD");

  psb.answer();
  Aib two("IOPCB   ", 200);
  std::memcpy(two.get() + 12, "ENVIRON ", 8);
  char function[] = "INQY";
  // The call passes function and AIB without an I/O area, which an ENVIRON needs for its answer.
  call("AIBTDLI", {function, two.get()});
  EXPECT_EQ(codes(two), codes(0x104, 0x610));
  EXPECT_EQ(text(psb.pcb(1) + 10, 2), "AB");
}

TEST_F(AibInqyTest, DbqueryBlanksTheDatabasePcbsAndTheirCopies) {
  Psb none("PROGA   ", "PSBA    ", "MPP ", {{"IOPCB   ", 'I', true}});
  none.answer();
  auto aib = inqy("DBQUERY ", 0);
  EXPECT_EQ(codes(*aib), codes(0x004, 0x044));
  EXPECT_EQ(text(none.pcb(1) + 10, 2), "BJ");

  Psb dbs("PROGA   ", "PSBA    ", "MPP ",
          {{"IOPCB   ", 'I', true}, {"DBPCB1  ", 'D', true}, {"TPCB    ", 'T', true},
           {"DBPCB4  ", 'D', true}});
  dbs.block()[33] = 'Y';
  dbs.answer();
  imstest::Opa opa;
  opa.answer();
  for (size_t n = 1; n <= 4; ++n) {
    // The status "XX" in each PCB and each copy shows which of them the query blanks.
    std::memcpy(dbs.pcb(n) + 10, "XX", 2);
    std::memcpy(opa.slot(n) + 10, "XX", 2);
  }
  aib = inqy("DBQUERY ", 0);
  EXPECT_EQ(codes(*aib), codes(0, 0));
  // Entry 3 is of type 'T' and keeps its status. The I/O PCB is blanked as the PCB of the call,
  // but its copy in slot 1 is not.
  const char* after[] = {"  ", "  ", "XX", "  "};  // the call's PCB, then each 'D' entry
  const char* slots[] = {"XX", "  ", "XX", "  "};
  for (size_t n = 1; n <= 4; ++n) {
    EXPECT_EQ(text(dbs.pcb(n) + 10, 2), after[n - 1]) << n;
    EXPECT_EQ(text(opa.slot(n) + 10, 2), slots[n - 1]) << n;
  }
  EXPECT_EQ(Aib::be32(aib->get() + 48), 0u) << "nothing moved";
}

TEST_F(AibInqyTest, DbqueryWritesNoCopyPastTheAreasSlots) {
  // A region of 99 database PCBs after the I/O PCB: entries 98 and 99 have no slot.
  constexpr size_t kEntries = 100;
  // The block is built by hand: 40 bytes of header with the entry count at 24, then 16 bytes per
  // entry with the name at 0, the PCB address at 8 and the type at 12.
  LowBlock block(40 + 16 * kEntries);
  LowBlock pcbs(imstest::kPcbSize * kEntries);
  // Three slots' worth of room behind the area's own slots is filled with 'G' below, so that a
  // write past the end shows.
  LowBlock area(imstest::kPcbSize * (imstest::kOpaSlots + 3));
  unsigned char* b = block.get();
  std::memset(b, ' ', 32);
  const uint16_t count = kEntries;
  std::memcpy(b + 24, &count, 2);
  std::memcpy(b + 28, "MPP ", 4);
  b[33] = 'Y';
  for (size_t n = 1; n <= kEntries; ++n) {
    unsigned char* e = b + 40 + 16 * (n - 1);
    std::memcpy(e, n == 1 ? "IOPCB   " : "DBPCB   ", 8);
    ow_addr32_put(e + 8, pcbs.get() + imstest::kPcbSize * (n - 1));
    e[12] = n == 1 ? 'I' : 'D';
  }
  std::memset(area.get(), 'G', imstest::kPcbSize * (imstest::kOpaSlots + 3));
  imstest::acbtable_answers("PCB3", b);
  imstest::acbtable_answers("OPA ", area.get());
  auto aib = inqy("DBQUERY ", 0);
  EXPECT_EQ(codes(*aib), codes(0, 0));
  EXPECT_EQ(text(area.get() + imstest::kPcbSize * 96 + 10, 2), "  ") << "slot 96, entry 97";
  const unsigned char* beyond = area.get() + imstest::kPcbSize * imstest::kOpaSlots;
  EXPECT_EQ(text(beyond, 3 * imstest::kPcbSize), std::string(3 * imstest::kPcbSize, 'G'));
}

TEST_F(AibInqyTest, TheTerminalQueryAnswersByTheKindOfPcb) {
  Psb region("PROGA   ", "PSBA    ", "MPP ",
             {{"IOPCB   ", 'I', true}, {"TPCB    ", 'T', true}, {"LPCB    ", 'T', true}});
  std::memcpy(region.pcb(2), "DEST1   ", 8);
  std::memcpy(region.pcb(3), "DEST2   ", 8);
  // The 'L' at offset 545 makes this 'T' PCB answer as a terminal, while the one without it
  // answers as a transaction with its destination name.
  region.pcb(3)[545] = 'L';
  region.answer();
  struct Case {
    const char* resource;
    std::string answer;
  } cases[] = {
      {"IOPCB   ", "TERMINALLOCAL   STARTED ACTIVE  "},
      {"TPCB    ", "TRANSACTLOCAL   STARTED DEST1   STARTED "},
      {"LPCB    ", "TERMINALLOCAL   STARTED ACTIVE  "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resource);
    auto aib = inqy("        ", 200, c.resource);
    EXPECT_EQ(codes(*aib), codes(0, 0));
    EXPECT_EQ(Aib::be32(aib->get() + 48), c.answer.size());
    EXPECT_EQ(text(io_, c.answer.size()), c.answer);
  }
  // A PCB without a name: the unknown answer; a DB PCB: not a terminal query.
  std::memset(region.pcb(2), ' ', 8);
  inqy("        ", 200, "TPCB    ");
  EXPECT_EQ(text(io_, 8), "UNKNOWN ");
  psb.answer();
  auto db = inqy("        ", 200, "DBPCB1  ");
  EXPECT_EQ(codes(*db), codes(0x104, 0x208));
}

// Two threads at once, one calling from a COBOL program with an addressing-mode bit (mapped), the
// other from one without (native), each with its own user: each gets its own address form and its
// own user in the environment answer.
TEST_F(AibInqyTest, ThreadsGetTheirOwnAddressFormsAndEnvironmentAnswers) {
  psb.answer();
  region()[26] = 1;  // a multi-threaded region: the one-time set-ups take the thread lock
  const uint8_t amode = 1;
  ims_script("DBX42SET", "AMODE   ", 0);
  ims_script_bytes("DBX42SET", "AMODE   ", 1, 0, &amode, 1);
  ims_setting_put("DBX42SYS", "MAPPING", "Y", 1);
  auto run = [&](const char* program, char form, const char* user, std::string* fault) {
    // Each thread writes its user into the block geti() gives it, so the answer must show that
    // user and not the other thread's.
    std::memcpy(geti() + 132, user, 8);
    const std::string address = pcb_address_in_form(psb.pcb(2), form);
    // A thread stops at its first fault and keeps it in its own string, which is read only after
    // the join; no test macro runs inside the threads.
    for (int i = 0; i < 100 && fault->empty(); ++i) {
      Aib gu("DBPCB1  ", 16);
      char io[16];
      gu_from_program(program, gu, io, sizeof io);
      if (text(gu.get() + 76, 4) != address) *fault = "address form of " + std::string(program);
      Aib env("IOPCB   ", 200);
      std::memcpy(env.get() + 12, "ENVIRON ", 8);
      char inqy_function[] = "INQY";
      char answer[200];
      call("AIBTDLI", {inqy_function, env.get(), answer});
      if (text(answer + 56, 8) != user) *fault = text(answer + 56, 8);
    }
  };
  for (const char* standin : {"ZKIMSCB_GETI", "COBOLDLI", "ACBTABLE", "DBX42SYS", "DBX42SET", "IMSAPP"}) {
    ims_script_record(standin, 0);
  }
  std::string fault_a, fault_b;
  std::thread a(run, "IMSAPPM", 'M', "USERAAAA", &fault_a);
  std::thread b(run, "IMSAPP2", 'I', "USERBBBB", &fault_b);
  a.join();
  b.join();
  EXPECT_EQ(fault_a, "");
  EXPECT_EQ(fault_b, "");
}

}  // namespace
