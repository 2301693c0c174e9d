// The shared steps of the IMS modules against a fake operations table: the manager's blocks, the
// size-cell protocol of ALLOC, the one-time set-up under the thread lock, and the trace hooks.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ims/common/imscommon.h"
#include "ims/common/tests/imsfakeaddr.h"

using namespace std::string_literals;

namespace {

// Thrown by fake_error, so that a test can catch a run-time error and check its number.
struct Error {
  int number;
};

struct Call {
  std::string name;  // the program, or "HOOK@offset" for a call through a procedure pointer
  // Copies of the items' bytes made during the call, so later changes to the caller's storage do
  // not alter the record.
  std::vector<std::string> items;
};

// The state behind the fake operations table: the blocks the code under test walks, the switches
// that steer the answers, and a log of the calls in order.
struct Fake {
  unsigned char geti[201] = {};
  unsigned char region[672] = {};
  unsigned char work[1792] = {};
  unsigned char flags[684] = {};
  // Room for four ALLOCs in one test; next_block gives them out in turn and is not checked against
  // the end.
  unsigned char blocks[4][400];
  int next_block = 0;
  bool alloc_gives = true;     // ALLOC stores a block in the anchor
  bool alloc_marks_new = true; // ALLOC leaves the size cell non-zero
  int32_t hook_result = 0;
  // Runs inside a hook call, after it is logged and before it returns, so a test can change state
  // in the middle of a trace.
  std::function<void()> in_hook;
  std::vector<Call> calls;
  // Hook procedures: the addresses stored in the region block.
  char before_hook, after_hook, data_hook;
};

// The table holds plain function pointers, which cannot capture, so the fakes reach their state
// through this pointer, set for the length of each fixture test.
Fake* g_fake;

// Bytes 0-7 of a cell are the cache, 8 the kind, 9 the name's length; the name starts at 10.
std::string site_name(const unsigned char* cell) {
  return std::string(reinterpret_cast<const char*>(cell + 10), cell[9]);
}

// Plays the manager's GETI and ALLOC by name; other programs are just logged and answer 0. The
// context and the flags are ignored.
int32_t fake_call(void*, unsigned char* cell, const ImsArg* args, int count, uint32_t, bool* found) {
  Fake& f = *g_fake;
  Call c{site_name(cell), {}};
  for (int i = 0; i < count; ++i) {
    // A by-value item is logged as the first size bytes of its value, in native order.
    c.items.push_back(args[i].by_value
                          ? std::string(reinterpret_cast<const char*>(&args[i].value), args[i].size)
                          : std::string(static_cast<const char*>(args[i].address), args[i].size));
  }
  f.calls.push_back(c);
  if (found) *found = true;
  if (c.name == "ZKIMSCB_GETI") {
    imsfake::put(args[0].address, f.geti);
  } else if (c.name == "ZKIMSCB_ALLOC") {
    if (f.alloc_gives) {
      std::memset(f.blocks[f.next_block], 0xEE, sizeof f.blocks[0]);  // not cleared by the manager
      imsfake::put(args[0].address, f.blocks[f.next_block++]);
    }
    // The second item is the size cell. Zero there on return tells ims_alloc that the block is not
    // new.
    if (!f.alloc_marks_new) std::memset(args[1].address, 0, 4);
  }
  return 0;
}

int32_t fake_call_address(void*, const void* target, const ImsArg* args, int count) {
  Fake& f = *g_fake;
  // A hook is recognised by the address of its member in Fake; what the member holds does not
  // matter.
  std::string which = target == &f.before_hook  ? "BEFORE"
                      : target == &f.after_hook ? "AFTER"
                      : target == &f.data_hook  ? "DATA"
                                                : "?";
  Call c{which, {}};
  for (int i = 0; i < count; ++i) {
    c.items.emplace_back(static_cast<const char*>(args[i].address), args[i].size);
  }
  f.calls.push_back(c);
  if (f.in_hook) f.in_hook();
  return f.hook_result;
}

// The throw leaves the code under test at the point of the error, as the real operation would by
// not returning.
[[noreturn]] void fake_error(void*, int number) { throw Error{number}; }

class ImsCommonTest : public testing::Test {
 protected:
  void SetUp() override {
    // Must be set before a test makes its first call through the table.
    g_fake = &fake;
    imsfake::fresh_blocks(fake.geti, fake.region, fake.work);
  }
  void TearDown() override { g_fake = nullptr; }

  // Tracing on with flag word flags and the three hooks set.
  void trace_on(uint32_t flags) {
    // The flags and hook addresses go into the blocks themselves. Tests call this before the
    // ims_blocks whose result they trace with, as that call picks up the flag block's address.
    std::memcpy(fake.flags + imscb::kTraceFlagWord, &flags, 4);
    imsfake::put(fake.region + imscb::kRegionTraceFlags, fake.flags);
    imsfake::put(fake.region + imscb::kRegionBeforeHook, &fake.before_hook);
    imsfake::put(fake.region + imscb::kRegionAfterHook, &fake.after_hook);
    imsfake::put(fake.region + imscb::kRegionDataHook, &fake.data_hook);
  }

  // The log reduced to program and hook names, for comparing the order of calls.
  std::vector<std::string> names_called() const {
    std::vector<std::string> out;
    for (const Call& c : fake.calls) out.push_back(c.name);
    return out;
  }

  Fake fake;
  // The entries left null (parameter count, low storage, CANCEL) must not be reached by the steps
  // tested here; a call of one would go through a null pointer.
  ImsOps ops{nullptr,  fake_call, fake_call_address, fake_error, nullptr,
             nullptr,  nullptr,   nullptr,           imsfake::put,   imsfake::get,
             nullptr};
  ImsNames names{"DBX42LIT"};
};

// The table is walked cell by cell as the loader walks it: the manager's entries, then the
// module's, each cell on an 8-byte boundary (the run time reads those without a lock), with
// filler cells of blanks only where a cell would not be.
TEST(ImsNamesTable, CellsFollowTheManagersEntriesOnEightByteBoundaries) {
  ImsNames names{"DBX42LIT", "COBOLDLI", "ZKIMSSTA"};
  const unsigned char* t = names.table();
  // The table's first word gives its length in bytes, compared at the end with where the walk
  // stops.
  uint32_t size;
  std::memcpy(&size, t, 4);
  const std::vector<std::string> wanted = {"ZKIMSCB_GETI", "ZKIMSCB_ALLOC",
                                           "ZKIMSCB_THREAD_LOCK", "ZKIMSCB_THREAD_UNLOCK",
                                           "DBX42LIT", "COBOLDLI", "ZKIMSSTA"};
  ASSERT_EQ(names.count(), static_cast<int>(wanted.size()));
  // The first cell follows the size word and the 4 zero bytes.
  size_t at = 8;
  for (int site = 0; site < names.count(); ++site) {
    const unsigned char* cell = names.cell(site);
    // Steps over filler cells until the walk reaches the site's cell. The 12-character first name
    // ends its cell at 8 + 11 + 12 = 31; a filler with a 6-character name would lead on to 48, a
    // multiple of 8.
    while (t + at < cell) {
      const size_t filler = t[at + 9];
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(t + at + 10), filler + 1),
                std::string(filler + 1, ' '))
          << "a filler before site " << site;
      // A cell takes 11 bytes besides its name: 8 of cache, kind, length and the closing blank.
      at += 11 + filler;
    }
    // An ASSERT, because once the walk misses a cell the later offsets mean nothing.
    ASSERT_EQ(cell, t + at) << "site " << site << " lies on the walk";
    EXPECT_EQ(at % 8, 0u) << wanted[site];
    EXPECT_EQ(cell[8], 0) << "kind: program";
    EXPECT_EQ(site_name(cell), wanted[site]);
    EXPECT_EQ(cell[10 + wanted[site].size()], ' ');
    at += 11 + wanted[site].size();
  }
  // The size word counts the 8 leading bytes too, since at started from 8.
  EXPECT_EQ(size, at);
  // Ties the site constant to the position of the manager's name in the table.
  EXPECT_EQ(site_name(names.cell(kImsSiteUnlock)), "ZKIMSCB_THREAD_UNLOCK");
}

TEST_F(ImsCommonTest, BlocksAreFollowedFromTheGetiBlock) {
  ImsBlocks b = ims_blocks(ops, names);
  EXPECT_EQ(b.geti, fake.geti);
  EXPECT_EQ(b.region, fake.region);
  EXPECT_EQ(b.work, fake.work);
  // With no flag block address in the region the pointer is null, which is how untraced calls are
  // told apart.
  EXPECT_EQ(b.trace_flags, nullptr);
  trace_on(0x10);
  EXPECT_EQ(ims_blocks(ops, names).trace_flags, fake.flags);
}

TEST_F(ImsCommonTest, AMissingBlockIsError105) {
  // Four zero bytes are a null address in a 4-byte address field.
  std::memset(fake.geti + imscb::kGetiWork, 0, 4);
  try {
    ims_blocks(ops, names);
    // Reached only if ims_blocks returns instead of raising the error.
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.number, kImsErrNoMemory);
  }
}

TEST_F(ImsCommonTest, AllocPassesTheSizeCellAndClearsANewBlock) {
  const ImsBlocks b = ims_blocks(ops, names);
  // The anchor is the 4-byte field that receives the block's address and decides on a later call
  // whether ALLOC is needed.
  unsigned char* anchor = fake.work + 48;
  bool created = false;
  unsigned char* block = ims_alloc(ops, names, b, anchor, 227, 0x3FC, &created);
  EXPECT_TRUE(created);
  EXPECT_EQ(block, fake.blocks[0]);
  for (int i = 0; i < 227; ++i) ASSERT_EQ(block[i], 0) << i;
  // The fake filled the block with X'EE', so the first byte past the 227 shows where the clearing
  // stopped.
  EXPECT_EQ(block[227], 0xEE) << "only the size asked for is cleared";
  // A reference into the call log, so it must not be used after the log is cleared below.
  const Call& alloc = fake.calls.back();
  ASSERT_EQ(alloc.name, "ZKIMSCB_ALLOC");
  ASSERT_EQ(alloc.items.size(), 3u);
  uint32_t size;
  std::memcpy(&size, alloc.items[1].data(), 4);
  EXPECT_EQ(size, 227u);
  // X'03FC' as a 2-byte value in little-endian order is FC 03.
  EXPECT_EQ(alloc.items[2], std::string("\xFC\x03", 2)) << "the id by value";

  // The cell set: no call, and the size cell holds zero.
  fake.calls.clear();
  // A mark that a second clearing of the block would wipe out.
  block[0] = 'X';
  EXPECT_EQ(ims_alloc(ops, names, b, anchor, 227, 0x3FC, &created), block);
  EXPECT_FALSE(created);
  EXPECT_TRUE(fake.calls.empty());
  EXPECT_EQ(block[0], 'X');
  uint32_t cell;
  // The size cell lies in the GETI block; it must read zero even on the path that makes no call.
  std::memcpy(&cell, fake.geti + imscb::kGetiSizeCell, 4);
  EXPECT_EQ(cell, 0u);
}

TEST_F(ImsCommonTest, ABlockTheSizeCellDoesNotMarkNewIsLeftAsItIs) {
  const ImsBlocks b = ims_blocks(ops, names);
  fake.alloc_marks_new = false;
  // Starts true, so that the false below proves ims_alloc wrote the answer.
  bool created = true;
  unsigned char* block = ims_alloc(ops, names, b, fake.geti + 20, 317, 0x3FD, &created);
  EXPECT_FALSE(created);
  // The fill byte survives: a block not marked new may already hold data and must not be cleared.
  EXPECT_EQ(block[0], 0xEE);
}

TEST_F(ImsCommonTest, AllocThatGivesNoBlockIsError105) {
  const ImsBlocks b = ims_blocks(ops, names);
  fake.alloc_gives = false;
  try {
    // The null last argument shows that a caller may leave out the created answer.
    ims_alloc(ops, names, b, fake.geti + 20, 317, 0x3FD, nullptr);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.number, kImsErrNoMemory);
  }
}

// Only the value 1 of the lock switch brings the lock calls; 0 and 2 run the set-up without them.
// When the flag is already set, neither the lock nor the set-up is reached.
TEST_F(ImsCommonTest, OnceTakesTheThreadLockOnlyWhenTheRegionAsks) {
  struct Case {
    uint8_t lock_switch;
    bool done_before;
    std::vector<std::string> calls;
    int runs;
  } cases[] = {
      {0, false, {}, 1},
      {1, false, {"ZKIMSCB_THREAD_LOCK", "ZKIMSCB_THREAD_UNLOCK"}, 1},
      {1, true, {}, 0},
      {2, false, {}, 1},
  };
  for (const Case& c : cases) {
    fake.region[imscb::kRegionLockSwitch] = c.lock_switch;
    const ImsBlocks b = ims_blocks(ops, names);
    // Drops the GETI call that ims_blocks logged, leaving only what ims_once does.
    fake.calls.clear();
    bool done = c.done_before;
    int runs = 0;
    ims_once(ops, names, b, done, [&] { ++runs; });
    EXPECT_EQ(runs, c.runs) << int{c.lock_switch};
    EXPECT_TRUE(done);
    EXPECT_EQ(names_called(), c.calls) << int{c.lock_switch};
  }
}

TEST_F(ImsCommonTest, OnceTestsTheFlagAgainUnderTheLock) {
  fake.region[imscb::kRegionLockSwitch] = 1;
  const ImsBlocks b = ims_blocks(ops, names);
  bool done = false;
  // Another thread finishes the set-up while this one waits for the lock.
  ImsOps racing = ops;
  // A lambda without captures, as the table needs a plain function pointer; the flag arrives
  // through context, which fake_call ignores.
  racing.call = [](void* ctx, unsigned char* cell, const ImsArg* a, int n, uint32_t fl, bool* fd) {
    if (site_name(cell) == "ZKIMSCB_THREAD_LOCK") *static_cast<bool*>(ctx) = true;
    return fake_call(ctx, cell, a, n, fl, fd);
  };
  racing.context = &done;
  int runs = 0;
  // The flag is false on entry and true once the lock call returns, so zero runs proves the second
  // test of it.
  ims_once(racing, names, b, done, [&] { ++runs; });
  EXPECT_EQ(runs, 0);
}

TEST_F(ImsCommonTest, NoHookRunsWithoutTheCallTraceBit) {
  struct Case {
    const char* what;
    bool flags_block;
    uint32_t flags;
  } cases[] = {{"no trace-flag block", false, 0x10}, {"only the data switch", true, 0x08},
               {"no bit", true, 0}};
  for (const Case& c : cases) {
    fake.calls.clear();
    if (c.flags_block) {
      trace_on(c.flags);
    } else {
      // Takes the flag block's address out of the region, so this case has no flag word to read
      // even though its flags value is 0x10.
      std::memset(fake.region + imscb::kRegionTraceFlags, 0, 4);
    }
    const ImsBlocks b = ims_blocks(ops, names);
    ImsTrace trace(ops, b, 0x01);
    // A value none of the calls passes in, so a hook that ran by mistake would show in the answers
    // as well as in the log.
    fake.hook_result = 99;
    EXPECT_EQ(trace.before(3), 3) << c.what;
    EXPECT_EQ(trace.data(4, 0x16, "ABCD", 4), 4) << c.what;
    EXPECT_EQ(trace.after(5), 5) << c.what;
    // The single entry is the ims_blocks call of this round.
    EXPECT_EQ(names_called(), std::vector<std::string>{"ZKIMSCB_GETI"}) << c.what;
  }
}

TEST_F(ImsCommonTest, HooksCarryTheEventsAndTheirResultsBecomeTheReturnCode) {
  // 0x18 sets both the call trace bit 0x10 and the data switch 0x08; the data hook is expected
  // here, with both on.
  trace_on(0x18);
  const ImsBlocks b = ims_blocks(ops, names);
  fake.calls.clear();
  ImsTrace trace(ops, b, 0x40);
  fake.hook_result = 7;
  // The code passed in is 0 and the hook answers 7, so the 7 can only come from the hook.
  EXPECT_EQ(trace.before(0), 7);
  EXPECT_EQ(trace.data(0, 0x16, "ABCDEF", 6), 7);
  EXPECT_EQ(trace.data(0, 0x17, "\0\0\0\1", 4, true), 7);
  EXPECT_EQ(trace.after(0x01020304), 7);
  ASSERT_EQ(names_called(), (std::vector<std::string>{"BEFORE", "DATA", "DATA", "AFTER"}));
  // The event is three bytes, the middle one the 0x40 given to ImsTrace. The s suffix keeps the
  // closing zero byte, which a plain literal would lose as its terminator.
  EXPECT_EQ(fake.calls[0].items, std::vector<std::string>{"\xC6\x40\x00"s});
  EXPECT_EQ(fake.calls[1].items[0], "\xC2\x40\x16");
  // The data length, 6, travels as a native fullword, low byte first.
  EXPECT_EQ(fake.calls[1].items[1], std::string("\x06\0\0\0", 4));
  EXPECT_EQ(fake.calls[1].items[2], "ABCDEF");
  EXPECT_EQ(fake.calls[2].items[0], "\xC2\x40\x17");
  EXPECT_EQ(fake.calls[2].items[1], std::string("\x04\0\0\0", 4));
  EXPECT_EQ(fake.calls[2].items[2], std::string("\0\0\0\1", 4));
  // The item sent with the last argument true is also found in the work block at 196.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(fake.work + 196), 4), std::string("\0\0\0\1", 4));
  EXPECT_EQ(fake.calls[3].items[0], "\xC6\x40\xFF");
  // Unlike the length, the return code goes high byte first: 0x01020304 as 01 02 03 04, then four
  // zero bytes.
  EXPECT_EQ(fake.calls[3].items[1], std::string("\x01\x02\x03\x04\0\0\0\0", 8));
  // The same four bytes stand in the work block at 188.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(fake.work + 188), 4), "\x01\x02\x03\x04");
}

TEST_F(ImsCommonTest, TheFlagIsReadAfreshBeforeEachHook) {
  trace_on(0x10);
  const ImsBlocks b = ims_blocks(ops, names);
  fake.calls.clear();
  ImsTrace trace(ops, b, 0x01);
  // Clears the flag word while the before-hook runs, after the trace object was built, so a copy
  // of the flags kept from the start would still call the after-hook.
  fake.in_hook = [&] { std::memset(fake.flags + imscb::kTraceFlagWord, 0, 4); };
  trace.before(0);
  EXPECT_EQ(trace.after(2), 2) << "the before-hook switched tracing off";
  EXPECT_EQ(names_called(), std::vector<std::string>{"BEFORE"});
}

TEST_F(ImsCommonTest, ANullHookWhileTracingIsError198) {
  trace_on(0x10);
  // Must follow trace_on, which fills in all three hooks.
  std::memset(fake.region + imscb::kRegionAfterHook, 0, 4);
  const ImsBlocks b = ims_blocks(ops, names);
  ImsTrace trace(ops, b, 0x01);
  // The before-hook still runs: the missing after-hook is an error only when its turn comes.
  EXPECT_EQ(trace.before(0), 0);
  try {
    trace.after(0);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.number, kImsErrNullProcedure);
  }
}

}  // namespace
