// x"D0" (a program's blocks of spaces: given, freed, gone with the program's cancel; only its own
// live blocks are ever freed), x"E1" and x"E2" (moves inside a buffer), with KITPINF's programs
// as callers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "cobkrnm.h"
#include "cobmem.h"
#include "rts/core/mmkey.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/tests/kitpinf_fixture.h"
#include "rts/loader/xestate.h"

namespace {

// The parameters of one x"D0" call.
struct D0Call {
  void* pointer = nullptr;
  uint8_t size[4] = {};
  uint8_t function[2] = {};
  uint8_t subfunction[2] = {};
};

void d0(D0Call& c, uint16_t subfunction, uint32_t size = 0) {
  c.size[0] = static_cast<uint8_t>(size >> 24);
  c.size[1] = static_cast<uint8_t>(size >> 16);
  c.size[2] = static_cast<uint8_t>(size >> 8);
  c.size[3] = static_cast<uint8_t>(size);
  c.subfunction[0] = static_cast<uint8_t>(subfunction >> 8);
  c.subfunction[1] = static_cast<uint8_t>(subfunction);
  _zKiD7D0(&c.pointer, c.size, c.function, c.subfunction);
}

// The block newest on an owner list, as its data address.
void* newest(MemOwnerList list) {
  return list ? reinterpret_cast<char*>(list) + mm_block_overhead(list) : nullptr;
}

using BlocksOfSpaces = KitPinfTest;

TEST_F(BlocksOfSpaces, AreOnTheProgramsListAndGoWithItsCancel) {
  struct Seen {
    D0Call call;
    bool spaces = false;
    bool newest_on_list = false;
  } seen;
  KitPinfProc take = [](ProgramFrame* frame, void* data) -> int32_t {
    auto* s = static_cast<Seen*>(data);
    d0(s->call, 0, 10);
    if (!s->call.pointer) return 1;
    s->spaces = std::memcmp(s->call.pointer, "          ", 10) == 0;
    s->newest_on_list = newest(hdr_record(frame->header)->owned) == s->call.pointer;
    return 0;
  };
  ASSERT_EQ(run("KITPIIN", take, &seen), 0);
  EXPECT_TRUE(seen.spaces);
  EXPECT_TRUE(seen.newest_on_list);
  EXPECT_EQ(seen.call.size[3], 10) << "the size stays";

  cobcancel("KITPIIN");
  // The block went with the program: its address frees nothing any more.
  void* const old = seen.call.pointer;
  KitPinfProc free_old = [](ProgramFrame*, void* data) -> int32_t {
    d0(static_cast<Seen*>(data)->call, 1);
    return 0;
  };
  ASSERT_EQ(run("KITPIIN", free_old, &seen), 0);
  EXPECT_EQ(seen.call.pointer, old);
}

TEST_F(BlocksOfSpaces, SubfunctionOneFreesTheBlockAndClearsThePointer) {
  struct Seen {
    D0Call call;
    MemOwnerList after = nullptr;
  } seen;
  KitPinfProc take_and_free = [](ProgramFrame* frame, void* data) -> int32_t {
    auto* s = static_cast<Seen*>(data);
    d0(s->call, 0, 64);
    if (!s->call.pointer) return 1;
    d0(s->call, 1);
    s->after = hdr_record(frame->header)->owned;
    return 0;
  };
  ASSERT_EQ(run("KITPIIN", take_and_free, &seen), 0);
  EXPECT_EQ(seen.call.pointer, nullptr);
  EXPECT_EQ(seen.after, nullptr) << "off the program's list";
}

// Subfunction 1 frees only a live block subfunction 0 gave the same program: any other address
// is left in the pointer and nothing is freed (run under the address checker, a wrong free or a
// second free shows).
TEST_F(BlocksOfSpaces, OtherAddressesFreeNothing) {
  struct Seen {
    D0Call call;
    void* kept[3] = {};
    unsigned char item[16] = {};
  } seen;
  KitPinfProc cases = [](ProgramFrame* frame, void* data) -> int32_t {
    auto* s = static_cast<Seen*>(data);
    // The address of one of the program's own items.
    s->call.pointer = s->item;
    d0(s->call, 1);
    s->kept[0] = s->call.pointer;
    // A block already freed.
    d0(s->call, 0, 10);
    void* freed = s->call.pointer;
    d0(s->call, 1);
    s->call.pointer = freed;
    d0(s->call, 1);
    s->kept[1] = s->call.pointer == freed ? freed : nullptr;
    // Inside a live block, not its start.
    d0(s->call, 0, 10);
    void* live = s->call.pointer;
    s->call.pointer = static_cast<char*>(live) + 1;
    d0(s->call, 1);
    s->kept[2] = s->call.pointer;
    if (newest(hdr_record(frame->header)->owned) != live) return 1;
    s->call.pointer = live;
    d0(s->call, 1);
    return 0;
  };
  ASSERT_EQ(run("KITPIIN", cases, &seen), 0);
  EXPECT_EQ(seen.kept[0], seen.item);
  EXPECT_NE(seen.kept[1], nullptr);
  EXPECT_NE(seen.kept[2], nullptr);
}

// A block given to one program is not another's to free, nor a caller's without a program.
TEST_F(BlocksOfSpaces, AnotherOwnerCannotFreeIt) {
  D0Call call;
  KitPinfProc take = [](ProgramFrame*, void* data) -> int32_t {
    d0(*static_cast<D0Call*>(data), 0, 10);
    return 0;
  };
  ASSERT_EQ(run("KITPIIN", take, &call), 0);
  void* const block = call.pointer;
  ASSERT_NE(block, nullptr);
  KitPinfProc free_it = [](ProgramFrame*, void* data) -> int32_t {
    d0(*static_cast<D0Call*>(data), 1);
    return 0;
  };
  ASSERT_EQ(run("KITPIST", free_it, &call), 0);
  EXPECT_EQ(call.pointer, block) << "another program";
  d0(call, 1);
  EXPECT_EQ(call.pointer, block) << "no program";
  ASSERT_EQ(run("KITPIIN", free_it, &call), 0);
  EXPECT_EQ(call.pointer, nullptr) << "its own program";
}

TEST_F(BlocksOfSpaces, WithoutAProgramTheBlockIsTheProcesss) {
  D0Call call;
  d0(call, 0, 10);
  ASSERT_NE(call.pointer, nullptr);
  EXPECT_EQ(std::memcmp(call.pointer, "          ", 10), 0);
  d0(call, 1);
  EXPECT_EQ(call.pointer, nullptr);
}

TEST_F(BlocksOfSpaces, NoBlockZeroesSizeAndPointer) {
  for (uint32_t size : {0u, 0x80000000u}) {
    SCOPED_TRACE(size);
    D0Call call;
    call.pointer = &call;
    d0(call, 0, size);
    EXPECT_EQ(call.pointer, nullptr);
    EXPECT_EQ(std::memcmp(call.size, "\0\0\0\0", 4), 0);
  }
}

TEST_F(BlocksOfSpaces, OtherFunctionsAreError164NamingD0) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    uint16_t function;
    uint16_t subfunction;
  };
  for (Case c : {Case{0, 2}, Case{0, 0xFFFF}, Case{1, 0}}) {
    SCOPED_TRACE(testing::Message() << c.function << "/" << c.subfunction);
    EXPECT_EXIT(
        {
          D0Call call;
          call.function[1] = static_cast<uint8_t>(c.function);
          d0(call, c.subfunction, 10);
        },
        testing::ExitedWithCode(32), "164(.|\n)*D0");
  }
}

// --- x"E1" and x"E2" ---

struct MoveCase {
  const char* before;
  uint16_t from;
  uint16_t to;
  uint16_t count;
  const char* after;
};

std::string move(int32_t (*routine)(uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*),
                 const MoveCase& c) {
  std::string buffer = c.before;
  const uint8_t from[2] = {static_cast<uint8_t>(c.from >> 8), static_cast<uint8_t>(c.from)};
  const uint8_t to[2] = {static_cast<uint8_t>(c.to >> 8), static_cast<uint8_t>(c.to)};
  const uint8_t count[2] = {static_cast<uint8_t>(c.count >> 8), static_cast<uint8_t>(c.count)};
  EXPECT_EQ(routine(reinterpret_cast<uint8_t*>(buffer.data()), from, to, count), 0);
  return buffer;
}

TEST(ByteMoves, E1MovesTowardsTheStart) {
  const MoveCase cases[] = {
      {"ABCDE", 3, 6, 1, "ACDEE"},
      {"ABCDEFGH", 4, 9, 3, "DEFGHFGH"},  // overlapping: an ascending copy
      {"ABCDE", 2, 5, 2, "CDCDE"},       // would start before the buffer: from position 3
      {"ABCDE", 1, 4, 0, "ABCDE"},
      {"ABCDE", 4, 4, 1, "ABCDE"},       // nothing between from and to
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.before << " " << c.from << " " << c.to << " " << c.count);
    EXPECT_EQ(move(_zKiD7E1, c), c.after);
  }
}

TEST(ByteMoves, E2MovesTowardsTheEnd) {
  const MoveCase cases[] = {
      {"ABCDE", 2, 5, 1, "ABBCD"},
      {"ABCDEFGH", 1, 6, 3, "ABCABCDE"},  // overlapping: a descending copy
      {"ABCDE", 0, 3, 1, "AABDE"},        // position 0 is not in the buffer
      {"ABCDE", 3, 2, 1, "ABCDE"},
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.before << " " << c.from << " " << c.to << " " << c.count);
    EXPECT_EQ(move(_zKiD7E2, c), c.after);
  }
}

}  // namespace
