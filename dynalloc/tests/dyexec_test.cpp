// Verb 07's key table, execution through the resource manager and the return phase, on the
// recording fakes: the order of the manager's functions per verb, what the request block carries
// (names, relative generations, dates, catalog and DD attributes, space), each failure's codes,
// the bounded release loop, and the answers written into the return units.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dynalloc/tests/dycore.h"

namespace {

using dytest::Core;
using dytest::KeyCase;
using dytest::U;
using dytest::hexless;
using namespace dyrm;

// Runs whole requests through the Core fixture and checks what reached the resource manager and
// what came back to the caller. A test may queue results with script, where one script answers one
// call of its function and later scripts for that function wait their turn; run_units then builds
// and executes the request. Afterwards functions and rm_calls give that run's manager calls,
// at_check gives the request block as X'24' saw it, and last_word15 and last_reason give the
// outcome. Return units are read in place through addresses collected in a vector, so scripts must
// be queued before the run and answers read after it.
std::string bytes(size_t n, char c) { return std::string(n, c); }

// --- Verb 07's table ---------------------------------------------------------------------------

TEST_F(Core, Verb07ChecksItsKeysAndCollectsItsReturnUnits) {
  // A row holds a title, the units, the expected messages and the expected field contents. DYA0102
  // carries a length, the unit's number counted from 1, and the key: in the first row units 2 and
  // 3 fail with lengths 7 and 3, while unit 1 is still stored, blank-padded to eight. A wrong
  // value count gives DYA0101 instead, with the count in the same place.
  const std::vector<KeyCase> cases = {
      {"name, short return keys",
       {U(0x0001, 1, {{"DD1"}}), U(0x0004, 1, {{bytes(7, ' ')}}), U(0x0007, 1, {{"ABC"}})},
       {{"DYA0102", "00007", "000000002", "0004"}, {"DYA0102", "00003", "000000003", "0007"}},
       {{dyreq::kDdname, "DD1     "}}},
      {"security model, second LEN 0",
       {U(0xC00E, 2, {{bytes(44, 'P')}, {""}})}, {{"DYA0102", "00002", "000000001", "C00E"}}, {}},
      {"security model # 3", {U(0xC00E, 3, {})}, {{"DYA0101", "00003", "000000001", "C00E"}}, {}},
      {"LIKE reference", {U(0xC00F, 1, {{bytes(44, 'L')}})}, {{"DYA0110", "000000001", "C00F"}},
       {}},
      {"data-set name 47", {U(0x0002, 1, {{bytes(47, 'N')}})},
       {{"DYA0102", "00047", "000000001", "0002"}}, {}},
      {"quoted data-set name", {U(0x0002, 1, {{"'" + bytes(45, 'Q')}})}, {},
       {{dyreq::kDsname, "'" + bytes(45, 'Q')}}},
      {"not valid here", {U(0x0003, 1, {{"M"}}), U(0x0010, 1, {{"V"}})},
       {{"DYA0111", "000000001", "0003"}, {"DYA0111", "000000002", "0010"}}, {}},
  };
  for (const KeyCase& c : cases) check(c, 7);
  EXPECT_EQ(work->return_tu_count, 0u) << "the LIKE reference is not appended";

  // Refused whatever they hold, once their count and length pass.
  for (uint16_t key : {0x000D, 0x000F, 0x8017, 0xC017, 0xC018, 0xC019, 0xC01A, 0xC01B}) {
    // Four hexadecimal digits and the terminating NUL; the leading zeros matter because the
    // message shows key X'000D' as 000D.
    char hex[5];
    std::snprintf(hex, sizeof hex, "%04X", key);
    // The value's length must fit the key: 2 for X'000F', 4 for X'C018' and X'C019', 1 for the
    // others. With another length the unit would get a length message and never reach the refusal
    // DYA0109.
    check({hex, {U(key, 1, {{bytes(key == 0x000F ? 2 : key == 0xC018 || key == 0xC019 ? 4 : 1, 'X')}})},
           {{"DYA0109", "000000001", hex}}, {}},
          7);
  }
}

// Faults found in the key table end the request before the manager is opened, so even the closing
// X'0D' is absent. A value refused later, during execution, shows functions 1 and X'0D' instead,
// as the relative-generation test expects.
TEST_F(Core, AFaultyInformationRequestCallsNoManager) {
  run_units(7, false,
            {U(0x0001, 1, {{"DD1"}}), U(0x0004, 1, {{bytes(7, ' ')}}), U(0x0007, 1, {{"ABC"}})});
  // The closing message counts the faults in eight digits: one for the LEN 7 under X'0004' and one
  // for the LEN 3 under X'0007'.
  EXPECT_EQ(messages().back(), (std::vector<std::string>{"DYA0127", "00000002"}));
  EXPECT_EQ(last_word15, 12u);
  EXPECT_EQ(last_reason, kDyReasonInvalid);
  EXPECT_TRUE(rm_calls.empty()) << "not even function 1";
}

// The unit has two values but takes one list entry, and first_len is the length of the first
// value, 44, not that of "G".
TEST_F(Core, AnAcceptedSecurityModelIsAppendedOnce) {
  run_units(7, false, {U(0xC00E, 2, {{bytes(44, 'P')}, {"G"}})});
  ASSERT_EQ(work->return_tu_count, 1u);
  EXPECT_EQ(work->return_tu_addr[0].first_len, 44);
}

// --- Verb 01 -----------------------------------------------------------------------------------

// The request block as function X'24' received it.
std::string at_check(const std::vector<dytest::RmCall>& calls) {
  for (const auto& c : calls) {
    if (c.function == kFnCheck) return c.received;
  }
  // ADD_FAILURE does not leave the test, so a block of the full 252 bytes is returned; the
  // callers' substr and offset reads then stay in range and fail as plain mismatches.
  ADD_FAILURE() << "no function X'24'";
  return std::string(252, '\0');
}

// The full order of a successful allocation, against which the failure tests compare. The unit
// names a DD and nothing else, so the other bytes checked here are the block's defaults.
TEST_F(Core, AFaultlessAllocationCallsTheManagerInOrder) {
  run_units(1, false, {U(0x0001, 1, {{"MYDD"}})});
  EXPECT_EQ(functions(), (std::vector<uint32_t>{1, 0x24, 0x13, 0x15, 0x25, 0x0D}));
  EXPECT_EQ(last_word15, 0u);
  const std::string q = at_check(rm_calls);
  // 252 is X'FC', and the native word has its low byte first. The explicit length 4 is needed
  // because the literal contains NUL bytes, at which the one-argument constructor would stop.
  EXPECT_EQ(q.substr(0, 4), std::string("\xFC\0\0\0", 4)) << "native length";
  EXPECT_EQ(q[8], 2);
  EXPECT_EQ(q.substr(12, 8), "MYDD    ");
  EXPECT_EQ(q.substr(130, 4), "?   ");
  EXPECT_EQ(q.substr(156, 8), "00000000");
  EXPECT_EQ(q.substr(164, 18), bytes(18, '0'));
  // Elements of q are char, so they are compared with the char literal '\x80'; where char is
  // signed, the integer 0x80 would never be equal.
  EXPECT_EQ(q[204], '\x80');
  EXPECT_EQ(q[208], '\x80');
  EXPECT_EQ(q[210], 9);
  // The block holds a 32-bit address at offset 36, so the extension has to lie in storage that
  // such an address can reach.
  EXPECT_EQ(dytest::addr32(work->rm_extension), *reinterpret_cast<const uint32_t*>(q.data() + 36));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(work->rm_extension), 2), std::string("\x70\x01", 2));
}

TEST_F(Core, AnEbcdicRequestIsConvertedOnceAfterFunction1) {
  run_units(1, true, {U(0x0001, 1, {{"\xD4\xE8\xC4\xC4"}})});  // MYDD
  ASSERT_EQ(calls.size(), 2u) << "the reserved-name test, then the text part";
  EXPECT_EQ(calls[1].program, "_CODESET");
  // The first item selects the direction: a zero byte converts the request's text for processing,
  // and a one byte converts answers back to EBCDIC.
  EXPECT_EQ(calls[1].items[0], std::string(1, '\0'));
  EXPECT_EQ(calls[1].items[1], std::string("\0\0\x5E\x5C", 4)) << "24156";
  EXPECT_EQ(at_check(rm_calls).substr(12, 8), "MYDD    ");
}

// A failing step skips the allocation steps after it, but the closing X'0D' still runs. When X'13'
// fails, X'15' is skipped and X'25' is still called; when X'24' fails, X'13', X'15' and X'25' are
// all skipped.
TEST_F(Core, ManagerFailuresMapToReasonCodes) {
  script(0x13, 10009);
  run_units(1, false, {U(0x0001, 1, {{"MYDD"}})});
  EXPECT_EQ(last_word15, 4u);
  EXPECT_EQ(last_reason, 0x1708);
  EXPECT_EQ(functions(), (std::vector<uint32_t>{1, 0x24, 0x13, 0x25, 0x0D}));

  script(0x13, 4711);
  run_units(1, false, {U(0x0001, 1, {{"MYDD"}})});
  EXPECT_EQ(last_reason, kDyReasonResult) << "a result the table does not name";

  script(0x24, 7);
  run_units(1, false, {U(0x0001, 1, {{"MYDD"}})});
  EXPECT_EQ(last_word15, 4u);
  EXPECT_EQ(last_reason, kDyReasonResult);
  EXPECT_EQ(functions(), (std::vector<uint32_t>{1, 0x24, 0x0D}));

  // The three earlier steps succeed here, since the scripts of the runs above are used up. The 3
  // from X'25' decides the reason, while rm_end_result stays 0.
  script(0x25, 3);
  run_units(1, false, {U(0x0001, 1, {{"MYDD"}})});
  EXPECT_EQ(last_reason, kDyReasonResult) << "a failing X'25' after a success";
  EXPECT_EQ(work->rm_end_result, 0);
}

TEST_F(Core, TheInfoWordCarriesTheFailingResult) {
  std::vector<uint32_t> at;
  // The high halfword is set to 1 so that a copy of the wrong half would show: bytes 6 and 7 must
  // read 0007, not 0001.
  script(0x24, 0x00010007);
  calls.clear();
  // The request is built by hand because the test reads its block after the run. The true in the
  // entry marks the last unit of the list.
  dytest::Request r(arena, kDyModeBigEndian, 1);
  r.entries({{r.unit(0x0001, 1, {{"MYDD"}}), true}});
  run(r);
  EXPECT_EQ(r.block()[6], 0x00);
  EXPECT_EQ(r.block()[7], 0x07) << "the low-order halfword, big-endian";
}

// One member text and its expected outcome. For a refused text the number is not looked at, so the
// zeros in those rows mean nothing.
struct MemberCase {
  const char* member;
  bool accepted;
  int16_t number;
};

// A sign followed by digits up to 255 is a relative generation, and so are unsigned "0" and "00";
// unsigned "01" is refused. Digits end at the first blank, so "-1 2" gives -1, whereas the letter
// in "+1A" refuses the text.
TEST_F(Core, RelativeGenerationsAreDigitsUpTo255) {
  const MemberCase cases[] = {{"+3", true, 3},     {"-12", true, -12}, {"0", true, 0},
                              {"00", true, 0},     {"+255", true, 255}, {"+256", false, 0},
                              {"+1A", false, 0},   {"01", false, 0},   {"+", false, 0},
                              {"-1 2", true, -1}};
  for (const MemberCase& c : cases) {
    SCOPED_TRACE(c.member);
    run_units(1, false, {U(0x0003, 1, {{c.member}})});
    if (!c.accepted) {
      EXPECT_EQ(last_word15, 12u);
      EXPECT_EQ(last_reason, kDyReasonRefused);
      // The text is examined after function 1 has opened the manager, so a refusal still has to
      // close it with X'0D', and the X'24' check is never reached.
      EXPECT_EQ(functions(), (std::vector<uint32_t>{1, 0x0D}));
      continue;
    }
    const std::string q = at_check(rm_calls);
    // Offset 71 flags a relative generation and offset 72 holds its signed native halfword. The
    // member name at offset 24 must then be blank, so the manager is given one of the two forms.
    EXPECT_EQ(q[71], '\x80');
    int16_t number;
    std::memcpy(&number, q.data() + 72, 2);
    EXPECT_EQ(number, c.number);
    EXPECT_EQ(q.substr(24, 8), bytes(8, ' '));
  }
  // A text of another form goes into the member field, padded to eight, and the flag stays zero.
  run_units(1, false, {U(0x0003, 1, {{"MEMBER"}})});
  EXPECT_EQ(at_check(rm_calls).substr(24, 8), "MEMBER  ");
  EXPECT_EQ(at_check(rm_calls)[71], 0);
}

// The name is 46 characters with its apostrophes and 44 without. The comparison covers 45
// characters to prove that a NUL directly follows the last D.
TEST_F(Core, AQuotedNameReachesTheManagerUnquotedWithItsVolumes) {
  const std::string name = bytes(44, 'D');
  run_units(1, false,
            {U(0x0002, 1, {{"'" + name + "'"}}), U(0x0010, 2, {{"VOL001"}, {"VOL2"}})});
  const std::string q = at_check(rm_calls);
  EXPECT_EQ(*reinterpret_cast<const uint32_t*>(q.data() + 20), dytest::addr32(work->dsn_string));
  EXPECT_EQ(std::string(work->dsn_string, 45), name + std::string(1, '\0'));
  const unsigned char* e = work->rm_extension;
  // The extension holds the number of volumes at offset 40 and the 32-bit address of their list at
  // offset 36. List entries are six bytes wide without separators, hence the two blanks after
  // VOL2.
  EXPECT_EQ(e[40], 2);
  uint32_t volsers;
  std::memcpy(&volsers, e + 36, 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(uintptr_t{volsers}), 12), "VOL001VOL2  ");

  run_units(1, false, {U(0x0002, 1, {{"'A.B'"}})});
  EXPECT_EQ(std::string(work->dsn_string), "A.B") << "the closing apostrophe blanked and trimmed";
}

// The key fixes the date's form: X'0022' takes a two-digit year and the day of the year, X'006D' a
// four-digit year and the day. The field sent is compared with the eight characters at offset 156.
struct DateCase {
  uint16_t key;
  const char* date;
  const char* sent;  // null: refused with 12, X'035C'
};

// Day 366 passes for 2024, a leap year, and becomes 31 December; for 2023 it is refused. Of the
// years tried, 2155 passes while 1999 and 2156 do not. The date 99365 is accepted but sent as
// zeros, the same text as for a request without a date.
TEST_F(Core, ExpirationDatesGoThroughTheDayCount) {
  const DateCase cases[] = {{0x0022, "24001", "20240101"},  {0x006D, "2024366", "20241231"},
                            {0x006D, "2155001", "21550101"}, {0x006D, "1999001", nullptr},
                            {0x006D, "20A0001", nullptr},    {0x006D, "2023366", nullptr},
                            {0x006D, "2156001", nullptr},    {0x0022, "99365", "00000000"}};
  for (const DateCase& c : cases) {
    SCOPED_TRACE(c.date);
    run_units(1, false, {U(c.key, 1, {{c.date}})});
    if (!c.sent) {
      EXPECT_EQ(last_word15, 12u);
      EXPECT_EQ(last_reason, kDyReasonRefused);
      EXPECT_EQ(functions(), (std::vector<uint32_t>{1, 0x0D}));
    } else {
      EXPECT_EQ(at_check(rm_calls).substr(156, 8), c.sent);
    }
  }
}

TEST_F(Core, TheCatalogGivesAttributesAndTheKeysWin) {
  // Pairs an offset in the catalog record with the raw bytes the fake puts there; the bytes
  // parameter hides the helper function of that name.
  auto field = [](uint32_t offset, std::string bytes) { return std::make_pair(offset, bytes); };
  catalog_status = 0;
  // Numbers are big-endian as the catalog holds them: the primary {1, 0} is 256. Primary,
  // secondary and directory are halfwords here but fullwords in the request block, so the checks
  // below cover the widening as well as the byte order.
  catalog_fields = {field(kCatRecfm, "FB  "), field(kCatDsorg, "PS  "),
                    field(kCatSpaceUnit, "CYL "), field(kCatKeyoff, hexless({0, 0, 0, 9})),
                    field(kCatKeylen, "\x05"), field(kCatBlksize, hexless({0x6F, 0x10})),
                    field(kCatDirectory, hexless({0, 7})), field(kCatPrimary, hexless({1, 0})),
                    field(kCatSecondary, hexless({0, 3})), field(kCatLrecl, hexless({0, 80}))};
  run_units(1, false, {U(0x800F, 1, {{"'MODEL.DS'"}})});
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].program, "MVSCATIO");
  EXPECT_EQ(calls[0].items[0], "GU  ");
  // MODEL.DS has eight characters and 44 blanks follow, 52 in all: the apostrophes are gone and
  // the rest of the area is blank.
  EXPECT_EQ(calls[0].items[2].substr(0, 52), "MODEL.DS" + bytes(44, ' '));
  EXPECT_EQ(calls[0].items[3], bytes(260, ' '));
  std::string q = at_check(rm_calls);
  // Both lambdas capture q by reference, so after q is assigned again they read the new request's
  // block.
  auto native32 = [&](uint32_t offset) { return *reinterpret_cast<const uint32_t*>(q.data() + offset); };
  auto native16 = [&](uint32_t offset) { return *reinterpret_cast<const uint16_t*>(q.data() + offset); };
  EXPECT_EQ(q.substr(130, 4), "PS  ");
  EXPECT_EQ(q.substr(144, 4), "FB  ");
  EXPECT_EQ(q.substr(76, 4), "CYL ");
  EXPECT_EQ(native32(80), 256u);
  EXPECT_EQ(native32(84), 3u);
  EXPECT_EQ(native32(88), 7u);
  EXPECT_EQ(native16(128), 0x6F10);
  EXPECT_EQ(native16(138), 80);
  EXPECT_EQ(q[134], 5);
  EXPECT_EQ(native32(148), 9u);

  // The three-byte quantity 20 replaces the catalog's 256, while the secondary of 3, for which no
  // key is given, still comes from the catalog.
  run_units(1, false, {U(0x800F, 1, {{"MODEL.DS"}}), U(0x000A, 1, {{hexless({0, 0, 20})}})});
  q = at_check(rm_calls);
  EXPECT_EQ(native32(80), 20u) << "the key's primary wins";
  EXPECT_EQ(native32(84), 3u);

  // The DCB name gives no space.
  run_units(1, false, {U(0x002C, 1, {{"MODEL.DS"}})});
  q = at_check(rm_calls);
  EXPECT_EQ(q.substr(76, 4), "    ");
  EXPECT_EQ(q.substr(130, 4), "PS  ");
}

// The test leaves the fixture's catalog status alone, and that counts as not found; a status of 8
// instead leads to the general result code.
TEST_F(Core, AMissingCatalogEntryFailsAndReturnsNothing) {
  std::vector<uint32_t> at;
  const std::string caller = "CALLERDD" + bytes(4, 'x');
  run_units(1, false, {U(0x800F, 1, {{"NOT.THERE"}}), U(0x0055, 1, {{caller}})}, &at);
  EXPECT_EQ(last_word15, 4u);
  EXPECT_EQ(last_reason, kDyReasonNotFound);
  // From offset 4 the unit holds its two-byte LEN and then the text, so 2 + 12 bytes are compared:
  // after a failure both must be as the caller left them.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(uintptr_t{at[1]}) + 4, 14),
            std::string("\0\x0C", 2) + caller);
  EXPECT_EQ(functions(), (std::vector<uint32_t>{1, 0x0D}));

  catalog_status = 8;
  run_units(1, false, {U(0x800F, 1, {{"BROKEN"}})});
  EXPECT_EQ(last_reason, kDyReasonResult);
}

TEST_F(Core, TheReferencedDdGivesItsAttributesUnlessItsNameWasCut) {
  // The callback edits the block that function 5 hands back, and the same offsets are then
  // expected in the block sent to X'24'.
  script(5, 0, [](unsigned char* block) {
    std::memcpy(block + 130, "PO  ", 4);
    std::memcpy(block + 76, "TRK ", 4);
    std::memcpy(block + 244, "ATTRIBS!", 8);
  });
  run_units(1, false, {U(0x800D, 1, {{"MODELDD"}})});
  ASSERT_GE(rm_calls.size(), 2u);
  EXPECT_EQ(rm_calls[1].function, 5u);
  EXPECT_EQ(rm_calls[1].received.substr(12, 8), "MODELDD ");
  // get_be reads four bytes with the high one first, so the native bytes FC 00 00 00 appear as
  // X'FC000000'.
  EXPECT_EQ(dytest::get_be(reinterpret_cast<const unsigned char*>(rm_calls[1].received.data())),
            0xFC000000u) << "length 252, native";
  const std::string q = at_check(rm_calls);
  EXPECT_EQ(q.substr(130, 4), "PO  ");
  EXPECT_EQ(q.substr(76, 4), "TRK ");
  EXPECT_EQ(q.substr(244, 8), "ATTRIBS!");

  // The key table accepts twelve characters but keeps eight and sets refdd_cut. Execution then
  // fails without looking up the shortened name, which could belong to another DD.
  run_units(1, false, {U(0x800D, 1, {{bytes(12, 'R')}})});
  EXPECT_EQ(last_word15, 4u);
  EXPECT_EQ(last_reason, kDyReasonNoRefDd);
  EXPECT_EQ(functions(), (std::vector<uint32_t>{1, 0x0D})) << "no function 5";

  script(5, 1);
  run_units(1, false, {U(0x002D, 1, {{"DCBDD"}})});
  EXPECT_EQ(last_reason, kDyReasonNoRefDd);
}

// Combines keys that compete for the same bytes. Dummy, terminal and a SYSOUT class are all given:
// offset 74 shows the terminal alone, yet the class still arrives at offset 108. The secondary {0,
// 1, 0} is three bytes, big-endian, and gives 256.
TEST_F(Core, SpaceStatusAndTheKindReachTheRequest) {
  run_units(1, false,
            {U(0x0004, 1, {{"\x08"}}), U(0x0005, 1, {{"\x04"}}), U(0x0008, 0, {}),
             U(0x000B, 1, {{hexless({0, 1, 0})}}), U(0x0018, 1, {{"A"}}), U(0x0024, 0, {}),
             U(0x0028, 0, {}), U(0x003C, 1, {{hexless({0x40, 0x00})}}),
             U(0x0049, 1, {{"\x90"}}), U(0x001C, 0, {}), U(0x0059, 0, {})});
  const std::string q = at_check(rm_calls);
  EXPECT_EQ(q[67], 1) << "shared with delete becomes old";
  EXPECT_EQ(q[68], 4);
  EXPECT_EQ(q.substr(76, 4), "CYL ");
  EXPECT_EQ(*reinterpret_cast<const uint32_t*>(q.data() + 84), 256u);
  EXPECT_EQ(q[108], 'A');
  EXPECT_EQ(q[74], 0x10) << "terminal over dummy over SYSOUT";
  EXPECT_EQ(q.substr(130, 4), "PS  ");
  EXPECT_EQ(q.substr(144, 4), "FB  ");
  EXPECT_EQ(q[207], '\x80');
  EXPECT_EQ(work->rm_extension[13], 0x80);
}

// --- Verbs 02 to 07 ----------------------------------------------------------------------------

TEST_F(Core, UnallocationFailsForADdInUse) {
  // A nonzero byte at offset 136 of the block from function 5 stops the verb before X'16', so
  // nothing is released.
  script(5, 0, [](unsigned char* block) { block[136] = 1; });
  run_units(2, false, {U(0x0001, 1, {{"MYDD"}})});
  EXPECT_EQ(last_word15, 4u);
  EXPECT_EQ(last_reason, kDyReasonInUse);
  EXPECT_EQ(functions(), (std::vector<uint32_t>{1, 5, 0x0D}));
}

// Without a DD name, functions 4 and 8 find the DD; with a DD name alone, function 5 does. A
// disposition adds X'0C' before X'16'. X'0E' follows the X'16' that succeeds and is missing after
// the one that fails.
TEST_F(Core, UnallocationByNameFindsItsDd) {
  run_units(2, false, {U(0x0002, 1, {{"A.B"}})});
  EXPECT_EQ(last_word15, 0u);
  EXPECT_EQ(functions(), (std::vector<uint32_t>{1, 4, 8, 0x16, 0x0E, 0x0D}));
  run_units(2, false, {U(0x0002, 1, {{"A.B"}}), U(0x0001, 1, {{"OTHER"}})});
  EXPECT_EQ(last_reason, kDyReasonNoDsn) << "the manager named SYS00001";
  script(0x16, 10044);
  run_units(2, false, {U(0x0001, 1, {{"MYDD"}}), U(0x0005, 1, {{"\x02"}})});
  EXPECT_EQ(functions(), (std::vector<uint32_t>{1, 5, 0x0C, 0x16, 0x0D})) << "an override";
  EXPECT_EQ(last_reason, kDyReasonNoOverride);
}

// Result 10035 from X'16' leads to another function 5 and then to repeated calls of function 9. A
// function 9 that leaves nothing in the block does not end the loop, so the limit does, and X'0D'
// still closes.
TEST_F(Core, TheReleaseLoopStopsAfterItsLimit) {
  script(0x16, 10035);
  run_units(2, false, {U(0x0001, 1, {{"MYDD"}})});
  size_t nines = 0;
  for (uint32_t f : functions()) nines += f == 9;
  EXPECT_EQ(nines, kMaxReleaseCalls);
  EXPECT_EQ(last_word15, 4u);
  EXPECT_EQ(last_reason, kDyReasonResult);
  EXPECT_EQ(rm_calls.back().function, 0x0Du);

  script(0x16, 10035);
  // This plain answer takes the first call of function 9, so the edit below falls on the second.
  // The 10025 is put in the block at offset 232 while the call itself returns 0: the loop ends on
  // the block's value.
  script(9, 0);
  script(9, 0, [](unsigned char* block) { dytest::Request::put_native(block + 232, 10025); });
  run_units(2, false, {U(0x0001, 1, {{"MYDD"}})});
  EXPECT_EQ(functions(), (std::vector<uint32_t>{1, 5, 0x16, 5, 9, 9, 0x0D}));
  EXPECT_EQ(last_reason, kDyReasonInUse);
}

// The first two runs differ in the byte at offset 209 alone, which is therefore what refuses the
// DD. Result 4 from function 5 means that there is no such DD.
TEST_F(Core, AllocationByDdNameNeedsAPermanentDd) {
  script(5, 0, [](unsigned char* block) {
    block[206] = 0x80;
    block[209] = 0x80;
  });
  run_units(6, false, {U(0x0001, 1, {{"MYDD"}})});
  EXPECT_EQ(last_word15, 4u);
  EXPECT_EQ(last_reason, kDyReasonNotPermanent);
  script(5, 0, [](unsigned char* block) { block[206] = 0x80; });
  run_units(6, false, {U(0x0001, 1, {{"MYDD"}})});
  EXPECT_EQ(last_word15, 0u);
  script(5, 4);
  run_units(6, false, {U(0x0001, 1, {{"MYDD"}})});
  EXPECT_EQ(last_reason, kDyReasonDdNotFound);
}

TEST_F(Core, VerbsCheckedButNotCarriedOutSayWhy) {
  run_units(4, false, {U(0x0001, 1, {{"MYDD"}})});
  std::string name = "Deconcatenate Data Sets";
  // The name has 23 characters, and the message carries it in 31, so eight blanks are added.
  name.resize(31, ' ');
  EXPECT_EQ(messages(), (dytest::Msgs{{"DYA0132", name}}));
  EXPECT_EQ(last_word15, 4u);
  EXPECT_EQ(last_reason, kDyReasonResult);
  EXPECT_EQ(functions(), (std::vector<uint32_t>{1, 0x0D}));
}

// --- Return phase --------------------------------------------------------------------------------

// The unit at address: its LEN and its first value's n bytes.
uint16_t len_of(uint32_t address) {
  // get_be reads the count at offset 2 together with the LEN at offset 4, and the mask keeps the
  // LEN: X'00010008' gives 8.
  return dytest::get_be(reinterpret_cast<unsigned char*>(uintptr_t{address}) + 2) & 0xFFFF;
}
// The n is not checked against the LEN, so a test may ask for more and see that bytes behind the
// answer are untouched; it must stay within the value the unit was built with.
std::string value_of(uint32_t address, size_t n) {
  return std::string(reinterpret_cast<char*>(uintptr_t{address}) + 6, n);
}

TEST_F(Core, ReturnUnitsGetTheirAnswers) {
  std::vector<uint32_t> at;
  run_units(1, false,
            {U(0x0055, 1, {{bytes(8, '?')}}), U(0x005D, 1, {{bytes(6, '?')}}),
             U(0x0057, 1, {{"??"}}), U(0x003C, 1, {{hexless({0x02, 0x00})}})},
            &at);
  EXPECT_EQ(len_of(at[0]), 8);
  EXPECT_EQ(value_of(at[0], 8), "SYS00000");
  EXPECT_EQ(value_of(at[1], 6), "MVSX01");
  EXPECT_EQ(value_of(at[2], 2), hexless({0x02, 0x00}));

  at.clear();
  run_units(1, false, {U(0x0001, 1, {{"AB"}}), U(0x0055, 1, {{bytes(10, '?')}})}, &at);
  // The answer AB lowers the caller's LEN from 10 to 2 and overwrites two bytes; the eight
  // question marks behind it stay.
  EXPECT_EQ(len_of(at[1]), 2);
  EXPECT_EQ(value_of(at[1], 10), "AB" + bytes(8, '?'));

  at.clear();
  script(5, 0, [](unsigned char* block) {
    block[206] = 0x80;
    block[74] = 0x40;
  });
  // For a dummy DD, marked by X'40' at offset 74, the answer to the name key is the single byte
  // X'80' with LEN 1 in place of a data-set name.
  run_units(6, false, {U(0x0001, 1, {{"MYDD"}}), U(0x0002, 1, {{"???"}})}, &at);
  EXPECT_EQ(len_of(at[1]), 1);
  EXPECT_EQ(value_of(at[1], 3), "\x80??") << "a dummy";
}

// One scripted block feeds many return keys at once. The question marks are filler that shows how
// far an answer wrote, and at has the same order as the units, so at[0] is the DD name given.
TEST_F(Core, InformationAnswersFollowTheManagersBlock) {
  script(5, 0, [](unsigned char* block) {
    block[67] = 0x08;
    std::memcpy(block + 130, "PO  ", 4);
    std::memcpy(block + 144, "KS  ", 4);
    const uint32_t keyoff = 12;
    std::memcpy(block + 148, &keyoff, 4);
    std::memcpy(block + 236, "DCLASS  ", 8);
    block[74] = 0x40;
  });
  std::vector<uint32_t> at;
  run_units(7, false,
            {U(0x0001, 1, {{"MYDD"}}), U(0x0005, 1, {{bytes(44, '?')}}),
             U(0x0007, 1, {{"?"}}), U(0x000A, 1, {{"??"}}), U(0x000E, 1, {{"?"}}),
             U(0xC003, 1, {{bytes(30, '?')}}), U(0xC006, 1, {{bytes(8, '?')}}),
             U(0xC00B, 1, {{"?"}}), U(0xC00C, 1, {{"????"}}), U(0xC00E, 1, {{bytes(44, '?')}}),
             U(0xC012, 1, {{"?"}}), U(0xC013, 1, {{"?"}}), U(0xC014, 1, {{"????"}}),
             U(0x0004, 1, {{bytes(8, '?')}}), U(0x000B, 1, {{"??"}})},
            &at);
  EXPECT_EQ(functions(), (std::vector<uint32_t>{1, 5, 0x0D})) << "by DD name only";
  EXPECT_EQ(len_of(at[1]), 0) << "a DD without data set";
  EXPECT_EQ(value_of(at[1], 1), "?");
  EXPECT_EQ(value_of(at[2], 1), "\x08");
  EXPECT_EQ(value_of(at[3], 2), hexless({0x02, 0x00}));
  EXPECT_EQ(value_of(at[4], 1), "\x80");
  EXPECT_EQ(len_of(at[5]), 26);
  EXPECT_EQ(value_of(at[5], 30), bytes(26, ' ') + "????");
  EXPECT_EQ(value_of(at[6], 8), "DCLASS  ");
  EXPECT_EQ(value_of(at[7], 1), "\x80");
  // The key offset is a native word in the manager's block and a big-endian one in the unit: 12
  // becomes 0, 0, 0, 12.
  EXPECT_EQ(value_of(at[8], 4), hexless({0, 0, 0, 12}));
  EXPECT_EQ(len_of(at[9]), 0);
  // Even with LEN 0 the first byte is set to zero, while the second keeps its filler.
  EXPECT_EQ(value_of(at[9], 2), std::string("\0?", 2));
  EXPECT_EQ(value_of(at[10], 1), "\x40");
  EXPECT_EQ(value_of(at[11], 1), "\x40");
  // X'0001869F' is 99999.
  EXPECT_EQ(value_of(at[12], 4), hexless({0, 1, 0x86, 0x9F}));
  EXPECT_EQ(value_of(at[13], 8), "MYDD????");
  EXPECT_EQ(len_of(at[13]), 4);
  EXPECT_EQ(value_of(at[14], 2), hexless({0, 0}));
}

// The answer is trimmed before conversion, so the converter is given length 2 for AB and not the
// eight bytes of the unit.
TEST_F(Core, EbcdicAnswersAreConvertedBackWithTheirLength) {
  std::vector<uint32_t> at;
  run_units(1, true,
            {U(0x0001, 1, {{"\xC1\xC2"}}), U(0x0055, 1, {{bytes(8, '?')}}),
             U(0x0056, 1, {{bytes(44, '?')}})},
            &at);
  EXPECT_EQ(len_of(at[1]), 2);
  EXPECT_EQ(value_of(at[1], 2), "\xC1\xC2");
  EXPECT_EQ(len_of(at[2]), 0) << "no data-set name";
  size_t conversions = 0;
  for (const auto& c : calls) {
    // Skips other programs and the conversions of the incoming text, which carry a zero byte as
    // their first item.
    if (c.program != "_CODESET" || c.items[0] != std::string(1, '\1')) continue;
    ++conversions;
    EXPECT_EQ(c.items[1], std::string("\0\0\0\2", 4)) << "the trimmed length";
  }
  EXPECT_EQ(conversions, 1u) << "an empty text is not converted";

  at.clear();
  run_units(7, true, {U(0xC003, 1, {{bytes(26, '?')}})}, &at);
  // X'40' is the blank in EBCDIC, so this blank answer is in the request's code.
  EXPECT_EQ(value_of(at[0], 26), bytes(26, '\x40'));
}

TEST_F(Core, ANameTheManagerLeavesIsCutToTheUnitsLength) {
  // Static, because the callback captures nothing and can still use a static local. The text lies
  // in the arena because the block carries its address in 32 bits.
  static char* text = nullptr;
  text = reinterpret_cast<char*>(arena.take(64));
  std::memset(text, 'N', 60);
  text[60] = '\0';
  script(8, 1, [](unsigned char* block) {
    std::memcpy(block + 12, "SYS00001", 8);
    ow_addr32_put(block + 20, text);
  });
  std::vector<uint32_t> at;
  // The unit states LEN 44 but is laid out with 49 bytes, so a copy of the 60-character name past
  // the LEN would destroy AFTER.
  run_units(7, false, {U(0x0002, 1, {{"A.B"}}), U(0x0005, 1, {{bytes(44, '?') + "AFTER", 44}})},
            &at);
  // Function 8 returned 1 here, yet the request succeeds with the name found in its block.
  EXPECT_EQ(last_word15, 0u);
  EXPECT_EQ(len_of(at[1]), 44);
  EXPECT_EQ(value_of(at[1], 49), bytes(44, 'N') + "AFTER");

  // An address the manager leaves outside low storage is refused.
  static unsigned char outside[8] = {'X', 0};
  script(8, 1, [](unsigned char* block) {
    std::memcpy(block + 12, "SYS00001", 8);
    // The cast keeps the low 32 bits of a static object's address, and the 1 makes sure that the
    // result is not zero.
    const uint32_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(outside)) | 1;
    std::memcpy(block + 20, &address, 4);
  });
  dytest::Request r(arena, kDyModeBigEndian, 7);
  r.entries({{r.unit(0x0002, 1, {{"A.B"}})}, {r.unit(0x0005, 1, {{bytes(44, '?')}}), true}});
  EXPECT_EQ(run_error(r), kDyErrBadAddress);
}

}  // namespace
