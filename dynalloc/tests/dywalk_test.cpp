// The request's core on recording fakes: intake in the three modes, the walk's end tests, the
// fault report with its message ids and inserts, the end of validation, the unknown verb, the
// verb-01 key table's checks and stores of keys X'0001' to X'0022', and the errors raised for
// bad addresses, a list without end and a missing converter.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "dynalloc/tests/dycore.h"

namespace {

using dytest::Arena;
using dytest::Core;
using dytest::KeyCase;
using dytest::Msgs;
using dytest::Request;
using dytest::RuntimeError;
using dytest::U;
using dytest::addr32;
using dytest::hexless;
using dytest::kCallerBias;


// --- The walk ---------------------------------------------------------------------------------

TEST_F(Core, BigEndianModeStopsAfterTheUnitWithTheEndBitEvenWhenItIsFaulty) {
  // Unit c sits behind the entry with the end bit, so a walk that went on would add its message to
  // either count. Both rounds must stop at b: whether b is faulty has no say in where the walk
  // ends.
  for (bool faulty : {false, true}) {
    calls.clear();
    Request r(arena, kDyModeBigEndian);
    uint32_t a = r.unit(0x0015, 1, {{"UNITA"}});
    uint32_t b = faulty ? r.unit(0x0004, 1, {{"\x03"}}) : r.unit(0x0015, 1, {{"UNITB"}});
    uint32_t c = r.unit(0x0099, 1, {{"X"}});  // would be DYA0111
    r.entries({{a}, {b, true}, {c}});
    run(r);
    // A faulty b gives 2 messages, its own and the closing summary; a valid one gives none.
    EXPECT_EQ(messages().size(), faulty ? 2u : 0u) << faulty;
    EXPECT_EQ(r.word15(), faulty ? 12u : 0u);
    if (!faulty) {
      // Both units carry key X'0015', so UNITB, blank-filled to 8, shows that the entry with the
      // end bit is processed before the walk stops, replacing UNITA.
      EXPECT_EQ(field(dyreq::kUnit), "UNITB   ");
    }
  }
}

TEST_F(Core, NativeModeIgnoresTheEndBitAndEndsOnEitherMarker) {
  for (bool low_first : {true, false}) {
    calls.clear();
    Request r(arena, kDyModeNative);
    // The key is unknown, so each entry that points here yields one message; listing the address
    // twice makes the number of entries walked countable.
    uint32_t a = r.unit(0x0099, 0, {});
    // Native addresses lie below 2 GB here, so an end bit on one would change the address: the
    // walk must not test it; the unknown key after it shows the walk went on.
    std::vector<Request::Stored> list(3);
    std::memcpy(list[0].bytes, &a, 4);
    std::memcpy(list[1].bytes, &a, 4);
    // The end marker is X'80000000' either as a little-endian word (00 00 00 80) or as a
    // big-endian one (80 00 00 00); native mode must accept both layouts.
    list[2] = low_first ? Request::Stored{{0, 0, 0, 0x80}} : Request::Stored{{0x80, 0, 0, 0}};
    r.stored_entries(list);
    run(r);
    EXPECT_EQ(messages().size(), 3u) << "two faults and the summary";
  }
}

TEST_F(Core, ExtendedFormEndsOnItsOwnMarkerAndPassesOverTheOldOne) {
  Request r(arena, kDyModeBigEndian);
  const unsigned char mark[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  // Sets the block's length byte to the extended form and stores the mark in the block, so the
  // walk compares entries with this mark instead of the usual one.
  r.extended(mark);
  uint32_t a = r.unit(0x0099, 0, {});
  std::vector<Request::Stored> list(4);
  r.put_word(list[0].bytes, a);
  list[1] = Request::Stored{{0x80, 0, 0, 0}};  // a null entry now
  r.put_word(list[2].bytes, a);
  list[3] = Request::Stored{{0xFF, 0xFF, 0xFF, 0xFF}};
  r.stored_entries(list);
  run(r);
  // The old marker in the second place ends nothing but still takes a number: the faults are
  // reported for units 1 and 3, and the summary counts 2.
  EXPECT_EQ(messages(), (Msgs{{"DYA0111", "000000001", "0099"},
                              {"DYA0111", "000000003", "0099"},
                              {"DYA0127", "00000002"}}));
  EXPECT_EQ(r.s99error(), kDyReasonInvalid);
}

TEST_F(Core, ConverterModeConvertsEachAddressTheSwitchSays) {
  Request r(arena, kDyModeConverter);
  uint32_t a = r.unit(0x0015, 1, {{"\xE4\xD5\xC9\xE3\xC1"}});  // UNITA
  r.entries({{a, true}});
  uint32_t extension = addr32(arena.take(8));
  r.put_word(r.block() + kRbExtension, extension);
  r.converter = &r;  // any procedure: the fake stands for it
  // Must follow the building of the block: it rewrites the register word and the block word in the
  // caller's form, address plus X'100', which the constructor had stored as native.
  r.switch_on();
  // The switch converts the register word and the block word, whose end bit is cleared first.
  r.rb_word()[0] |= 0x80;
  EXPECT_EQ(run(r), answer) << "RETURN-CODE holds the last result: the text part's conversion";
  // The order is the order in which the request is followed: register word, block word, extension,
  // list, entry. Each value is the caller's form without its end bit, so the bit set on the block
  // word and on the last entry has to be gone before the converter sees the word.
  EXPECT_EQ(converted, (std::vector<uint32_t>{addr32(r.rb_word()) + kCallerBias,
                                              addr32(r.block()) + kCallerBias,
                                              extension + kCallerBias,
                                              addr32(r.list()) + kCallerBias,
                                              a + kCallerBias}));
  EXPECT_EQ(work->opt_ebcdic, 1) << "the switch sets all three options";
  EXPECT_EQ(field(dyreq::kUnit), "UNITA   ") << "native once execution starts";
}

TEST_F(Core, WithoutTheSwitchTheBlockWordIsTakenAsStoredAndTextsAreNative) {
  Request r(arena, kDyModeConverter);
  r.converter = &r;
  r.entries({}, true);
  run(r);
  // With the switch off, the register and block words stay native, and the end marker is
  // recognised without being converted, which leaves the list address as the one conversion.
  EXPECT_EQ(converted, (std::vector<uint32_t>{addr32(r.list()) + kCallerBias}));
  EXPECT_EQ(field(dyreq::kDdname), "        ");
  EXPECT_EQ(r.word15(), 0u);
}

TEST_F(Core, ANullEntryCountsAsAUnitNumber) {
  Request r(arena, kDyModeBigEndian);
  uint32_t a = r.unit(0x0001, 2, {{"A"}, {"B"}});
  // The zero entry names no unit and raises no fault, yet the faulty unit behind it is reported as
  // number 2, its place in the list.
  r.entries({{0}, {a, true}});
  run(r);
  EXPECT_EQ(messages(), (Msgs{{"DYA0101", "00002", "000000002", "0001"},
                              {"DYA0127", "00000001"}}));
}

TEST_F(Core, TwoFaultsFailTheRequestAndUnknownVerbsAreRefusedWithoutAWalk) {
  Request r(arena, kDyModeBigEndian);
  r.entries({{r.unit(0x0001, 2, {{"A"}, {"B"}})}, {r.unit(0x0004, 1, {{"\x03"}}), true}});
  run(r);
  EXPECT_EQ(messages(), (Msgs{{"DYA0101", "00002", "000000001", "0001"},
                              {"DYA0103", "03  ", "000000002", "0004"},
                              {"DYA0127", "00000002"}}));
  // Bytes 4 and 5 of the block hold the error code in big-endian order, the same two bytes
  // s99error() reads.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(r.block() + 4), 2), "\x03\x6C");
  EXPECT_EQ(r.word15(), 12u);

  for (uint8_t verb : {0x00, 0x08}) {
    calls.clear();
    Request v(arena, kDyModeBigEndian, verb);
    // Key X'0001' with count 2 is a fault under verb 01, so a walk would show up as DYA0101. The
    // lone DYA0124, with no DYA0127 after it, shows that the list was not looked at.
    v.entries({{v.unit(0x0001, 2, {})}}, true);
    run(v);
    EXPECT_EQ(messages(), (Msgs{{"DYA0124", verb ? "08" : "00"}}));
    EXPECT_EQ(v.s99error(), kDyReasonInvalid);
    EXPECT_EQ(v.word15(), 12u);
  }
}

TEST_F(Core, Verb07PassesOverTheNullKey) {
  Request r(arena, kDyModeBigEndian, 7);
  r.entries({{r.unit(0x0000, 0, {})}, {r.unit(0x0001, 1, {{"DD"}}), true}});
  run(r);
  EXPECT_TRUE(messages().empty());
  // The comparison is exact and ordered, so an extra, lost or moved call fails the test too.
  EXPECT_EQ(functions(), (std::vector<uint32_t>{1, 5, 0x0D}));
}

TEST_F(Core, AnotherModeSetsTwelveAndTouchesNothingElse) {
  Request r(arena, 0x0005);
  r.entries({{r.unit(0x0001, 2, {})}}, true);
  // Taken after entries() has stored the list address, so the later comparison covers a fully
  // built block.
  std::vector<unsigned char> before(r.block(), r.block() + 32);
  // A value that no step of this request would set: getting 3 back shows that the return code was
  // left alone.
  work->return_code = 3;
  EXPECT_EQ(run(r), 3);
  EXPECT_EQ(r.word15(), 12u);
  EXPECT_EQ(std::vector<unsigned char>(r.block(), r.block() + 32), before);
  EXPECT_TRUE(calls.empty());
}

// --- Summary and the key table -----------------------------------------------------------------

TEST_F(Core, EachRequestStartsFromAResetSummary) {
  Request r(arena, kDyModeBigEndian);
  r.ebcdic = 1;
  r.entries({{r.unit(0x0015, 1, {{"\xE4\xD5"}})}, {r.unit(0x0004, 1, {{"\x04"}}), true}});
  run(r);
  // The work area outlives a request, so the status 4 and the unit name stored here are what the
  // second request must not inherit.
  EXPECT_EQ(work->req_work[dyreq::kStatus.offset], 4);
  // Stored as given, EBCDIC blanks filling; execution then converted the text part.
  EXPECT_EQ(field(dyreq::kUnit), "UN      ");
  EXPECT_EQ(field(dyreq::kChars), std::string(16, ' '));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(work->req_work), 4), std::string("\0\0\x5E\xBC", 4));

  Request again(arena, kDyModeBigEndian);
  again.entries({}, true);
  run(again);
  // The second request has no units, so the zero status and the blank unit name can only come from
  // the reset; the verb is the Request default, 1.
  EXPECT_EQ(work->req_work[dyreq::kStatus.offset], 0);
  EXPECT_EQ(field(dyreq::kUnit), "        ");
  EXPECT_EQ(work->req_work[dyreq::kVerb.offset], 1);
}

TEST_F(Core, KeysUpToX0022CheckAndStore) {
  // 44 letters and two apostrophes make 46 bytes, which are stored whole, while a name of 45
  // without quotes is refused with DYA0102.
  const std::string quoted = "'" + std::string(44, 'Q') + "'";
  // Some cases depend on what was stored before. WXYZ after ABCDEFGH overlays four bytes only,
  // leaving WXYZEFGH. A block length after tracks is widened from 00 03 20 to 00 00 03 20, but
  // tracks after it put X'FFFFFFFF' back. In the volume case the empty second value is reported,
  // yet the count stays 3 and its six-byte slot is blank, so the third value keeps its place.
  const std::vector<KeyCase> cases = {
      {"JOBLIB", {U(0x0001, 1, {{"JOBLIB"}})}, {{"DYA0126", "JOBLIB  "}}, {}},
      {"lower case", {U(0x0001, 1, {{"joblib"}})}, {}, {{dyreq::kDdname, "joblib  "}}},
      {"blank", {U(0x0001, 1, {{" "}})}, {{"DYA0126", "        "}}, {}},
      {"count 0", {U(0x0001, 0, {})}, {{"DYA0101", "00000", "000000001", "0001"}}, {}},
      {"LEN 9", {U(0x0001, 1, {{"ABCDEFGHI"}})}, {{"DYA0102", "00009", "000000001", "0001"}}, {}},
      {"status 03", {U(0x0004, 1, {{"\x03"}})}, {{"DYA0103", "03  ", "000000001", "0004"}}, {}},
      {"volsers",
       {U(0x0010, 3, {{"VOL001"}, {""}, {"ABCD"}})},
       {{"DYA0102", "00000", "000000001", "0010"}},
       {{dyreq::kVolserCount, hexless({0, 0, 0, 3})},
        {dyreq::Field{dyreq::kVolsers.offset, 18}, "VOL001      ABCD  "}}},
      {"volsers 256", {U(0x0010, 256, {})}, {{"DYA0101", "00256", "000000001", "0010"}}, {}},
      {"date 367", {U(0x0022, 1, {{"24367"}})}, {{"DYA0137", "3234333637", "000000001", "0022"}}, {}},
      {"date 366", {U(0x0022, 1, {{"24366"}})}, {}, {{dyreq::kExpdt, "2024366"}}},  // + century
      {"date special", {U(0x0022, 1, {{"99366"}})}, {}, {{dyreq::kExpdt, "       "}}},
      {"long date 400",
       {U(0x006D, 1, {{"2024400"}})},
       {{"DYA0137", "32303234343030", "000000001", "006D"}},
       {}},
      {"long date", {U(0x006D, 1, {{"2024366"}})}, {}, {{dyreq::kExpdt, "2024366"}}},
      {"INTRDR", {U(0x0019, 1, {{"INTRDR"}})}, {}, {{dyreq::kSysoutPgm, "INTRDR  "}}},
      {"INTRDR blank", {U(0x0019, 1, {{"INTRDR "}})}, {{"DYA0134", "000000001", "0019"}}, {}},
      {"quoted name",
       {U(0x0002, 1, {{quoted}})},
       {},
       {{dyreq::kDsname, quoted}, {dyreq::kDcbDsname, std::string(46, ' ')}}},
      {"name 45", {U(0x0002, 1, {{std::string(45, 'N')}})}, {{"DYA0102", "00045", "000000001", "0002"}}, {}},
      {"name 0", {U(0x0002, 1, {{""}})}, {{"DYA0102", "00000", "000000001", "0002"}}, {}},
      {"units", {U(0x0015, 1, {{"ABCDEFGH"}}), U(0x0015, 1, {{"WXYZ"}})}, {}, {{dyreq::kUnit, "WXYZEFGH"}}},
      {"member +1", {U(0x0003, 1, {{"+1"}})}, {}, {{dyreq::kMember, "+1      "}}},
      {"member +1234", {U(0x0003, 1, {{"+1234"}})}, {{"DYA0102", "00005", "000000001", "0003"}}, {}},
      {"tracks then blocks",
       {U(0x0007, 0, {}), U(0x0009, 1, {{std::string("\x00\x03\x20", 3)}})}, {}, {{dyreq::kSpaceUnit, hexless({0, 0, 3, 0x20})}}},
      {"blocks then tracks",
       {U(0x0009, 1, {{std::string("\x00\x03\x20", 3)}}), U(0x0007, 0, {})}, {}, {{dyreq::kSpaceUnit, "\xFF\xFF\xFF\xFF"}}},
      {"private volume 1", {U(0x0011, 1, {{"X"}})}, {{"DYA0101", "00001", "000000001", "0011"}}, {}},
      {"SYSOUT class 0", {U(0x0018, 0, {})}, {}, {{dyreq::kSysoutClass, " "}}},
      {"SYSOUT class A", {U(0x0018, 1, {{"A"}})}, {}, {{dyreq::kSysoutClass, "A"}}},
      {"label 0A", {U(0x001E, 1, {{"\x0A"}})}, {}, {{dyreq::kLabel, "\x0A"}}},
      {"label 08", {U(0x001E, 1, {{"\x08"}})}, {{"DYA0105", "08  ", "000000001", "001E"}}, {}},
      {"password 20", {U(0x0020, 1, {{"\x20"}})}, {{"DYA0106", "20  ", "000000001", "0020"}}, {}},
      {"primary", {U(0x000A, 1, {{"\x01\x02\x03"}})}, {}, {{dyreq::kPrimary, "\x00\x01\x02\x03"}}},
      {"release", {U(0x000D, 0, {})}, {}, {{dyreq::kRelease, "\x80"}}},
      {"sequence", {U(0x001F, 1, {{"\x01\x02"}})}, {}, {{dyreq::kDsseq, "\x01\x02"}}},
      {"not this table's", {U(0x005E, 1, {{"X"}})}, {{"DYA0111", "000000001", "005E"}}, {}},
  };
  // The unit number in the expected messages counts units, not values: the bad second volume
  // serial is still reported under 000000001.
  for (const KeyCase& c : cases) check(c);
}

TEST_F(Core, EbcdicReservedNamesGoThroughTheConverterOnce) {
  Request r(arena, kDyModeBigEndian);
  r.ebcdic = 1;
  r.entries({{r.unit(0x0001, 1, {{"\xE2\xE3\xC5\xD7\xC3\xC1\xE3"}}), true}});  // STEPCAT
  run(r);
  // One conversion and two messages. The conversion comes first because the name can be compared
  // with the reserved ones only once it is ASCII.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].program, "_CODESET");
  EXPECT_EQ(calls[0].items[0], std::string(1, '\0'));
  // The length travels as a big-endian fullword, 7 for the seven bytes of the name; item 3
  // receives the converted text.
  EXPECT_EQ(calls[0].items[1], std::string("\0\0\0\x07", 4));
  EXPECT_EQ(calls[0].items[3], "STEPCAT");
  EXPECT_EQ(messages(), (Msgs{{"DYA0126", "STEPCAT "}, {"DYA0127", "00000001"}}));
}

// --- Errors ---------------------------------------------------------------------------------

TEST_F(Core, AListWithoutEndIsError153) {
  // Room for the 131072 bytes of list, with 4096 more for the block, the block word and the list's
  // spare word.
  Arena big(4 * 32768 + 4096);
  Request r(big, kDyModeBigEndian);
  // The entries are all zero: null entries that are passed over and counted, none with an end bit,
  // so only the limit on the count can stop the walk.
  r.stored_entries(std::vector<Request::Stored>(32768));
  EXPECT_EQ(run_error(r), kDyErrSubscript);
}

TEST_F(Core, ConverterModeWithoutAConverterIsError198) {
  Request r(arena, kDyModeConverter);
  r.entries({}, true);
  // The switch is off, so the list address is the first word that needs converting, and the
  // missing converter is noticed there.
  r.converter = nullptr;
  EXPECT_EQ(run_error(r), kDyErrNoConverter);
}

TEST_F(Core, AddressesOutsideLowStorageAreError114BeforeAnyReport) {
  // MAP_32BIT keeps the address small enough for a 4-byte entry with its high-order bit free. The
  // memory is readable but does not come from ow_low_alloc, and that alone must make the address
  // bad.
  void* mine = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT,
                    -1, 0);
  ASSERT_NE(mine, MAP_FAILED);
  // The unit is also faulty (status 03), so an empty call log shows that the address is checked
  // before its content is reported on.
  auto outside = dytest::unit_bytes(0x0004, 1, {{"\x03"}});
  std::memcpy(mine, outside.data(), outside.size());
  {
    Request r(arena, kDyModeBigEndian);
    r.entries({{addr32(mine), true}});
    EXPECT_EQ(run_error(r), kDyErrBadAddress);
    EXPECT_TRUE(calls.empty());
  }
  {
    // A value running from the end of a low block into the test's own memory.
    Arena small(4096);
    Request r(small, kDyModeBigEndian);
    // Placed by hand in the last 8 bytes of the block, clear of the request's own pieces, which
    // are carved from the start.
    unsigned char* unit = small.base() + small.size() - 8;
    // LEN says 8 where only four characters are given. Key, count and LEN take 6 bytes, so the
    // value would end at byte 14 of the unit, 6 past the end of the block.
    auto bytes = dytest::unit_bytes(0x0015, 1, {{"UNIT", 8}});
    // Copies 8 of the 10 bytes built, the header and "UN", because the rest would be written
    // beyond the block.
    std::memcpy(unit, bytes.data(), 8);
    r.entries({{addr32(unit), true}});
    EXPECT_EQ(run_error(r), kDyErrBadAddress);
    EXPECT_TRUE(calls.empty());
  }
  // The mapping belongs to the test, not to an arena, so no destructor releases it.
  munmap(mine, 4096);
}

}  // namespace
