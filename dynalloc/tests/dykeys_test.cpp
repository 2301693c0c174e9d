// The key tables past X'0022' on the recording fakes: the DCB keys of verb 01 and their two-list
// value rules, the keys refused whatever they hold, the value walks, the notice that does not
// count, the return-unit list and its limit, the cut DD name of X'800D', and the tables of verbs
// 02 to 06.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dynalloc/tests/dycore.h"

namespace {

using dytest::Core;
using dytest::KeyCase;
using dytest::Msgs;
using dytest::U;
using dytest::Value;
using dytest::hexless;
using namespace dyreq;

// Feeds units to the key tables of verbs 01 to 06 and compares the messages issued and the fields
// stored. Most tests build KeyCase rows and hand them to check with a verb and, where it matters,
// the request's code; the others call run_units and look at the work area, mainly the return-unit
// list. Messages number the units from 1, and a valid unit is stored even when another in the
// request has a fault. The work area is shared by successive requests, so some tests run a second
// one to show what is reset.
std::string bytes(size_t n, char c) { return std::string(n, c); }
std::string blanks(size_t n) { return std::string(n, ' '); }

// --- Verb 01 ---------------------------------------------------------------------------------

TEST_F(Core, DcbKeysCheckTheirValueListsInTurn) {
  // 1 + 44 + 1 = 46 characters, the longest form accepted; a name of 47 is refused below.
  const std::string quoted46 = "'" + bytes(44, 'Q') + "'";
  // Length is checked before content, so a one-byte X'003C' gives DYA0102 and no value message.
  // One-byte values are shown as two digits and two blanks. X'003A' is refused even with a count
  // of 9 and no values, while X'0045' accepts lengths 0, 3 and 1 alike. In the row with two DD
  // names, XY overlays the first two characters and CDEFGH stays from the name before. A refused
  // unit leaves its field alone, as the dummy flag shows.
  const std::vector<KeyCase> cases = {
      {"dsorg ISAM", {U(0x003C, 1, {{hexless({0x80, 0x00})}})},
       {{"DYA0119", "8000", "000000001", "003C"}}, {}},
      {"dsorg not executed", {U(0x003C, 1, {{hexless({0x10, 0x00})}})},
       {{"DYA0128", "1000", "000000001", "003C"}}, {}},
      {"dsorg PS", {U(0x003C, 1, {{hexless({0x40, 0x00})}})}, {}, {{kDsorg, hexless({0x40, 0})}}},
      {"dsorg LEN 1", {U(0x003C, 1, {{"\x40"}})}, {{"DYA0102", "00001", "000000001", "003C"}}, {}},
      {"recfm M alone", {U(0x0049, 1, {{"\x02"}})}, {{"DYA0129", "02  ", "000000001", "0049"}}, {}},
      {"recfm B alone", {U(0x0049, 1, {{"\x10"}})}, {{"DYA0123", "10  ", "000000001", "0049"}}, {}},
      {"recfm FB", {U(0x0049, 1, {{"\x90"}})}, {}, {{kRecfm, "\x90"}}},
      {"density", {U(0x003B, 1, {{hexless({0x00})}})}, {{"DYA0138", "00  ", "000000001", "003B"}}, {}},
      {"error option 00", {U(0x003D, 1, {{hexless({0x00})}})},
       {{"DYA0120", "00  ", "000000001", "003D"}}, {}},
      {"paper tape", {U(0x0039, 1, {{"X"}})}, {{"DYA0109", "000000001", "0039"}}, {}},
      {"paper tape, not looked at", {U(0x003A, 9, {})}, {{"DYA0109", "000000001", "003A"}}, {}},
      {"optional services", {U(0x0045, 3, {{""}, {"ABC"}, {"D"}})}, {}, {}},
      {"dummy # 1", {U(0x0024, 1, {{"X"}})}, {{"DYA0101", "00001", "000000001", "0024"}},
       {{kDummy, hexless({0})}}},
      {"dummy and terminal", {U(0x0024, 0, {}), U(0x0028, 0, {})}, {},
       {{kDummy, "\x80"}, {kTermFlag, "\x80"}}},
      {"DCB name quoted", {U(0x002C, 1, {{quoted46}})}, {},
       {{kDcbDsname, quoted46}, {kLikeDsname, blanks(46)}}},
      {"DCB name 47", {U(0x002C, 1, {{bytes(47, 'N')}})},
       {{"DYA0102", "00047", "000000001", "002C"}}, {}},
      {"DCB DD names", {U(0x002D, 1, {{"ABCDEFGH"}}), U(0x002D, 1, {{"XY"}})}, {},
       {{kDcbDdname, "XYCDEFGH"}}},
      {"block size zero", {U(0x0030, 1, {{hexless({0, 0})}}), U(0x0042, 1, {{hexless({1, 2})}})},
       {}, {{kBlksize, hexless({0, 0})}, {kLrecl, hexless({1, 2})}}},
      {"queue name 18", {U(0x0027, 1, {{bytes(18, 'Q')}})},
       {{"DYA0102", "00018", "000000001", "0027"}}, {}},
  };
  for (const KeyCase& c : cases) check(c);
}

// The same 46 bytes pass or fail with the request's code. The byte X'27' is an apostrophe in ASCII
// and X'7D' is one in EBCDIC; a name that does not start with its own code's apostrophe is held to
// the shorter limit, so 46 is too long.
TEST_F(Core, TheApostropheAndTheBlanksFollowTheRequestsCode) {
  const std::string ascii_quoted = "'" + bytes(45, 'Q');
  check({"ASCII", {U(0x002C, 1, {{ascii_quoted}})}, {}, {{kDcbDsname, ascii_quoted}}}, 1, false);
  check({"EBCDIC", {U(0x002C, 1, {{ascii_quoted}})}, {{"DYA0102", "00046", "000000001", "002C"}},
         {}},
        1, true);
  // Stored as given; the fields show them after execution converted the text part (the fake
  // converter knows no apostrophe).
  const std::string ebcdic_quoted = "\x7D" + bytes(45, '\xD8');
  // X'D8' is Q in EBCDIC. The leading question mark is what the fake converter makes of X'7D'.
  check({"EBCDIC quote", {U(0x002C, 1, {{ebcdic_quoted}})}, {}, {{kDcbDsname, "?" + bytes(45, 'Q')}}},
        1, true);
  // Two characters in a four-byte field: the blanks behind AB show that the padding is right after
  // conversion too.
  check({"FCB", {U(0x0025, 1, {{"\xC1\xC2"}})}, {}, {{kFcb, "AB  "}}}, 1, true);
  check({"LIKE ASCII", {U(0x800F, 1, {{"\x7D" + bytes(45, 'Q')}})},
         {{"DYA0102", "00046", "000000001", "800F"}}, {}},
        1, false);
}

// A faulty value does not end the walk. Of the lengths 10, 68 and 5 only 68 is reported; GT10 is
// kept while GT12X leaves its place blank; copy groups 1 and 3 stay in places one and three with a
// zero between them. The stored count still includes the faulty value, but a refused count, such
// as 5 tables, stores 0. X'8002' reports a bad length and then its refusal as well, whereas
// X'800E' reports the bad length alone.
TEST_F(Core, ValueWalksReportEachValueAndStoreTheOthers) {
  const std::vector<KeyCase> cases = {
      {"subsystem parameters", {U(0x0060, 3, {{bytes(10, 'P')}, {bytes(68, 'P')}, {bytes(5, 'P')}})},
       {{"DYA0102", "00068", "000000001", "0060"}}, {}},
      {"subsystem parameters # 255", {U(0x0060, 255, {})},
       {{"DYA0101", "00255", "000000001", "0060"}}, {}},
      {"character tables", {U(0x0065, 2, {{"GT10"}, {"GT12X"}})},
       {{"DYA0102", "00005", "000000001", "0065"}},
       {{kCharsCount, hexless({0, 0, 0, 2})}, {kChars, "GT10" + blanks(12)}}},
      {"character tables # 5", {U(0x0065, 5, {})}, {{"DYA0101", "00005", "000000001", "0065"}},
       {{kCharsCount, hexless({0, 0, 0, 0})}}},
      {"copy groups", {U(0x0066, 3, {{"\x01"}, {"\x02\x02"}, {"\x03"}})},
       {{"DYA0102", "00002", "000000001", "0066"}},
       {{kCopygCount, hexless({0, 0, 0, 3})}, {kCopyg, hexless({1, 0, 3, 0, 0, 0, 0, 0})}}},
      {"output references", {U(0x8002, 2, {{bytes(27, 'O')}, {"ABC"}})},
       {{"DYA0102", "00027", "000000001", "8002"}, {"DYA0109", "000000001", "8002"}}, {}},
      {"output references # 0", {U(0x8002, 0, {})}, {{"DYA0101", "00000", "000000001", "8002"}},
       {}},
      {"security model, second too long", {U(0x800E, 2, {{bytes(8, 'M')}, {"ABC"}})},
       {{"DYA0102", "00002", "000000001", "800E"}}, {}},
      {"security model, first too long", {U(0x800E, 2, {{bytes(9, 'M')}, {"A"}})},
       {{"DYA0102", "00009", "000000001", "800E"}}, {}},
      {"security model", {U(0x800E, 2, {{bytes(8, 'M')}, {"A"}})},
       {{"DYA0109", "000000001", "800E"}}, {}},
  };
  for (const KeyCase& c : cases) check(c);
}

// The checks run in the order count, length, value, refusal, and the first to fail gives the
// message: X'006A' with LEN 2 stops at the length, with X'05' at the value, and with X'03' reaches
// DYA0109. Key X'0000' is passed over without a message or a stored field. In the subsystem-name
// row the first unit passes with no values, so the fault is reported for unit 2.
TEST_F(Core, KeysFromX0050CheckInTheirOrder) {
  const std::vector<KeyCase> cases = {
      {"006A LEN 2", {U(0x006A, 1, {{"\x03\x03"}})}, {{"DYA0102", "00002", "000000001", "006A"}},
       {}},
      {"006A 05", {U(0x006A, 1, {{"\x05"}})}, {{"DYA0121", "05  ", "000000001", "006A"}}, {}},
      {"006A 03", {U(0x006A, 1, {{"\x03"}})}, {{"DYA0109", "000000001", "006A"}}, {}},
      {"006B # 1", {U(0x006B, 1, {{"X"}})}, {{"DYA0101", "00001", "000000001", "006B"}}, {}},
      {"subsystem attribute 81", {U(0x0062, 1, {{"\x81"}})},
       {{"DYA0119", "81  ", "000000001", "0062"}}, {}},
      {"subsystem attribute with a fault",
       {U(0x0050, 2, {}), U(0x0062, 1, {{"\x80"}})},
       {{"DYA0101", "00002", "000000001", "0050"}, {"DYA0110", "000000002", "0062"}}, {}},
      {"data-set type 20", {U(0x8012, 1, {{"\x20"}})}, {{"DYA0136", "20  ", "000000001", "8012"}},
       {}},
      {"data-set type 01", {U(0x8012, 1, {{"\x01"}})}, {{"DYA0114", "01  ", "000000001", "8012"}},
       {}},
      {"data-set type 40", {U(0x8012, 1, {{"\x40"}})}, {}, {{kDsntype, "\x40"}}},
      {"not valid", {U(0x005E, 1, {{"X"}}), U(0x8016, 0, {})},
       {{"DYA0111", "000000001", "005E"}, {"DYA0111", "000000002", "8016"}}, {}},
      {"null key", {U(0x0000, 1, {{"XYZ"}})}, {}, {{kPermanent, hexless({0})}}},
      {"subsystem name # 0 and 1", {U(0x005F, 0, {}), U(0x005C, 1, {{"ABCDE"}})},
       {{"DYA0102", "00005", "000000002", "005C"}}, {}},
      {"flags and texts",
       {U(0x0052, 0, {}), U(0x0053, 0, {}), U(0x0059, 0, {}), U(0x0058, 1, {{"USER1"}}),
        U(0x0063, 1, {{"ID"}}), U(0x8006, 1, {{"DCLAS"}}), U(0x800B, 1, {{"\x40"}}),
        U(0x800C, 1, {{hexless({0, 0, 1, 2})}}), U(0x8013, 1, {{"\x80"}})},
       {},
       {{kPermanent, "\x80"}, {kConvertible, "\x80"}, {kSysoutHold, "\x80"},
        {kSysoutUser, "USER1   "}, {kUserid, "ID      "}, {kDataclas, "DCLAS   "},
        {kRecorg, "\x40"}, {kKeyoff, hexless({0, 0, 1, 2})}, {kSpin, "\x80"}}},
      {"path disposition", {U(0x801B, 1, {{"\x02"}})}, {{"DYA0116", "02  ", "000000001", "801B"}},
       {}},
      {"no-check refusal", {U(0x8001, 0, {})}, {{"DYA0109", "000000001", "8001"}}, {}},
  };
  for (const KeyCase& c : cases) check(c);
}

// DYA0110 is issued for X'0062' with X'80', but the error count stays zero and the request goes on
// to succeed. With X'81' the same key gives a real fault, DYA0119.
TEST_F(Core, TheSubsystemNoticeDoesNotCount) {
  run_units(1, false, {U(0x0062, 1, {{"\x80"}})});
  EXPECT_EQ(messages(), (Msgs{{"DYA0110", "000000001", "0062"}}));
  EXPECT_EQ(std::string(work->error_count.text, 8), "00000000");
  EXPECT_EQ(last_word15, 0u);
}

// Six return units, two of them faulty. X'0056' needs room for at least 44 characters: 43 is
// refused, 44 and 255 pass. X'0057' is refused with three. The closing count of 2 matches the two
// length messages.
TEST_F(Core, ReturnKeysJoinTheListOnlyWhenValid) {
  std::vector<uint32_t> at;
  run_units(1, false,
            {U(0x0057, 1, {{"ABC"}}), U(0x0056, 1, {{bytes(44, ' ')}}),
             U(0x0056, 1, {{bytes(43, ' ')}}), U(0x0056, 1, {{bytes(255, ' ')}}),
             U(0x0055, 1, {{bytes(8, ' ')}}), U(0x005D, 1, {{bytes(6, ' ')}})},
            &at);
  EXPECT_EQ(messages(), (Msgs{{"DYA0102", "00003", "000000001", "0057"},
                              {"DYA0102", "00043", "000000003", "0056"},
                              {"DYA0127", "00000002"}}));
  // ASSERT leaves the test on a wrong count, so the loop below does not read entries that were
  // never filled.
  ASSERT_EQ(work->return_tu_count, 4u);
  // Positions from 0 of the units that passed; units 0 and 2 are the refused ones, so the list
  // closes up and keeps the request's order.
  const size_t joined[] = {1, 3, 4, 5};
  const uint16_t lengths[] = {44, 255, 8, 6};
  for (size_t i = 0; i < 4; ++i) {
    // The entry is the address of the caller's own unit, not of a copy, because the answer is
    // later written there.
    EXPECT_EQ(work->return_tu_addr[i].unit, reinterpret_cast<unsigned char*>(uintptr_t{at[joined[i]]}));
    EXPECT_EQ(work->return_tu_addr[i].first_len, lengths[i]);
  }
  run_units(1, false, {U(0x0015, 1, {{"SYSDA"}})});
  EXPECT_EQ(work->return_tu_count, 0u) << "a second request starts with an empty list";
}

TEST_F(Core, ALongReferencedDdNameIsCutAndFlagged) {
  // Blank neighbours, so that a store past REQ-REFDD shows.
  check({"12", {U(0x800D, 1, {{"REFERENCEDD1"}})}, {},
         {{kRefdd, "REFERENC"}, {kDcbDdname, blanks(8)}, {kMember, blanks(8)}}});
  // The flag is the one trace of the lost characters: REFERENC looks like a complete name, and
  // execution relies on the flag to refuse it.
  EXPECT_EQ(work->refdd_cut, 1);
  check({"8", {U(0x800D, 1, {{"REFDD123"}})}, {}, {{kRefdd, "REFDD123"}}});
  EXPECT_EQ(work->refdd_cut, 0) << "reset by the next request";
  // A length of 45 is a fault and not a cut: nothing is stored and the flag stays off.
  check({"45", {U(0x800D, 1, {{bytes(45, 'R')}})}, {{"DYA0102", "00045", "000000001", "800D"}},
         {{kRefdd, blanks(8)}}});
  EXPECT_EQ(work->refdd_cut, 0);
}

// --- Verbs 02 to 06 ---------------------------------------------------------------------------

TEST_F(Core, Verb02) {
  // Key numbers have their own meaning under each verb: X'0007' sets the permanent flag here,
  // while under verb 07 it asks for an answer. The reserved name is matched in capitals, so
  // lower-case steplib is an ordinary DD name. X'8017' is refused at 255 characters with DYA0109,
  // but at 256 the length check comes first. In the last row four characters stand for the start
  // of the stored name.
  const std::vector<KeyCase> cases = {
      {"STEPLIB", {U(0x0001, 1, {{"STEPLIB"}})}, {{"DYA0126", "STEPLIB "}}, {}},
      {"steplib", {U(0x0001, 1, {{"steplib"}})}, {}, {{kDdname, "steplib "}}},
      {"# 2", {U(0x0001, 2, {{"A"}, {"B"}})}, {{"DYA0101", "00002", "000000001", "0001"}},
       {{kDdname, blanks(8)}}},
      {"path name", {U(0x8017, 1, {{bytes(255, '/')}})}, {{"DYA0109", "000000001", "8017"}}, {}},
      {"path name 256", {U(0x8017, 1, {{bytes(256, '/')}})},
       {{"DYA0102", "00256", "000000001", "8017"}}, {}},
      {"path disposition 08", {U(0x801A, 1, {{"\x08"}})}, {{"DYA0109", "000000001", "801A"}}, {}},
      {"path disposition 02", {U(0x801A, 1, {{"\x02"}})},
       {{"DYA0116", "02  ", "000000001", "801A"}}, {}},
      {"verb 03's key", {U(0x0004, 0, {})}, {{"DYA0111", "000000001", "0004"}}, {}},
      {"unallocate option", {U(0x0007, 0, {})}, {}, {{kPermanent, "\x80"}}},
      {"unallocate option # 1", {U(0x0007, 1, {{"X"}})},
       {{"DYA0101", "00001", "000000001", "0007"}}, {{kPermanent, hexless({0})}}},
      {"member +1234", {U(0x0003, 1, {{"+1234"}})}, {}, {{kMember, "+1234   "}}},
      {"no-hold, hold, class, disposition",
       {U(0x000A, 0, {}), U(0x0059, 0, {}), U(0x0018, 1, {{"A"}}), U(0x0005, 1, {{"\x08"}}),
        U(0x8013, 1, {{"\x40"}})},
       {},
       {{kSysoutNohold, "\x80"}, {kSysoutHold, "\x80"}, {kSysoutClass, "A"},
        {kNormalDisp, "\x08"}, {kSpin, "\x40"}}},
      {"spin C0", {U(0x8013, 1, {{"\xC0"}})}, {{"DYA0115", "C0  ", "000000001", "8013"}}, {}},
      {"class LEN 2", {U(0x0018, 1, {{"AB"}})}, {{"DYA0102", "00002", "000000001", "0018"}}, {}},
      {"name quoted", {U(0x0002, 1, {{"'" + bytes(45, 'N')}})}, {}, {{kDsname, "'NNN"}}},
  };
  for (const KeyCase& c : cases) check(c, 2);
}

// The bytes are STEPLIB in EBCDIC, and the name has to be converted before it can be compared. The
// faulty request never reaches execution, where the text part would be converted too, so one
// conversion remains.
TEST_F(Core, Verb02ReservedNamesInEbcdicGoThroughTheConverterOnce) {
  check({"STEPLIB", {U(0x0001, 1, {{"\xE2\xE3\xC5\xD7\xD3\xC9\xC2"}})}, {{"DYA0126", "STEPLIB "}},
         {}},
        2, true);
  size_t conversions = 0;
  for (const auto& c : calls) conversions += c.program == "_CODESET";
  EXPECT_EQ(conversions, 1u);
}

TEST_F(Core, Verbs03To06) {
  // Pairs a row with its verb, so that four small tables can share one list.
  struct VerbCase {
    uint8_t verb;
    KeyCase c;
  };
  // Verb 03 goes through its whole list of names: the nine-character name is reported and JOBLIB
  // after it is still tested. Its names do not go into the DD-name field, which stays blank.
  // Counts of 0 and 256 are both refused. Under verb 04 a blank name is treated like a reserved
  // one, and verb 05 checks for a length of 4 before it refuses the key.
  const std::vector<VerbCase> cases = {
      {3, {"names", {U(0x0001, 3, {{"A"}, {"JOBCAT"}, {"C"}})}, {{"DYA0126", "JOBCAT  "}},
           {{kDdname, blanks(8)}}}},
      {3, {"names, one too long", {U(0x0001, 3, {{"A"}, {bytes(9, 'B')}, {"JOBLIB"}})},
           {{"DYA0102", "00009", "000000001", "0001"}, {"DYA0126", "JOBLIB  "}}, {}}},
      {3, {"# 0", {U(0x0001, 0, {})}, {{"DYA0101", "00000", "000000001", "0001"}}, {}}},
      {3, {"# 256", {U(0x0001, 256, {})}, {{"DYA0101", "00256", "000000001", "0001"}}, {}}},
      {3, {"permanent", {U(0x0004, 0, {})}, {}, {{kPermanent, "\x80"}}}},
      {4, {"name", {U(0x0001, 1, {{"CONCAT"}})}, {}, {{kDdname, "CONCAT  "}}}},
      {4, {"blank", {U(0x0001, 1, {{"   "}})}, {{"DYA0126", "        "}}, {}}},
      {5, {"TCB", {U(0x0001, 1, {{"ABCD"}})}, {{"DYA0109", "000000001", "0001"}}, {}}},
      {5, {"TCB LEN 3", {U(0x0001, 1, {{"ABC"}})}, {{"DYA0102", "00003", "000000001", "0001"}}, {}}},
      {5, {"current task", {U(0x0002, 0, {})}, {}, {}}},
      {6, {"DD", {U(0x0001, 1, {{"DD6"}})}, {}, {{kDdname, "DD6     "}}}},
      {6, {"dummy LEN 0", {U(0x0002, 1, {{""}})}, {{"DYA0102", "00000", "000000001", "0002"}}, {}}},
      {6, {"not valid", {U(0x0003, 1, {{"M"}})}, {{"DYA0111", "000000001", "0003"}}, {}}},
  };
  for (const VerbCase& v : cases) check(v.c, v.verb);
}

// The return list holds 255 entries, and the test fills it to the last one and then goes one past
// it.
TEST_F(Core, Verb06ReturnUnitsUpTo255) {
  std::vector<uint32_t> at;
  run_units(6, false, {U(0x0002, 1, {{bytes(100, ' ')}})}, &at);
  ASSERT_EQ(work->return_tu_count, 1u);
  EXPECT_EQ(work->return_tu_addr[0].first_len, 100);

  std::vector<std::vector<unsigned char>> units(255, U(0x0002, 1, {{"D"}}));
  run_units(6, false, units);
  // The reason is compared with the key-fault code alone, because what execution makes of 255
  // equal units is not the subject here.
  EXPECT_NE(last_reason, kDyReasonInvalid);
  EXPECT_EQ(work->return_tu_count, 255u);

  // The 256th valid unit has no entry to go to: the run ends with the subscript error, thrown by
  // the fixture as RuntimeError, and not with a message and a reason code.
  units.push_back(U(0x0002, 1, {{"D"}}));
  try {
    run_units(6, false, units);
    // Reached when run_units returns normally, so a missing error fails the test instead of
    // passing unnoticed.
    ADD_FAILURE() << "no run-time error";
  } catch (const dytest::RuntimeError& e) {
    EXPECT_EQ(e.number, kDyErrSubscript);
  }
  EXPECT_TRUE(messages().empty());
}

}  // namespace
