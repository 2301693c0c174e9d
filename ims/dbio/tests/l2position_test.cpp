// ZKIMSL2's saved positions through the entry: SETLPOS into the PCB's save area or a position
// copy, the restores before the reads and PUTDBP, GETDBP's save, GETLKEY, the checks of a copy's
// address and of a restored stack, and TESTPOS.
#include <algorithm>

#include "l2fixture.h"

namespace {

using namespace l2test;

// Entry i of the stack whose count starts at stack.
unsigned char* stack_entry_at(unsigned char* stack, int i) { return stack + 4 + (i - 1) * kStackEntry; }

// The key field is zeroed over its whole kSegmentImage bytes before the text goes in, so a shorter
// key ends in zeros and nothing of an earlier key or fill stays behind it. The text goes in
// without its terminator and must not be longer than the field.
void put_pair(unsigned char* entry, uint32_t name_at, const char* name, uint32_t key_at,
              const char* key) {
  put_name(entry + name_at, name);
  std::memset(entry + key_at, 0, kSegmentImage);
  std::memcpy(entry + key_at, key, std::strlen(key));
}

// Count and current are two halfwords in native order in front of the entries, which is why
// entries start at offset 4. The segment number inside an entry is big-endian and is written with
// put_be16 instead.
void set_count(unsigned char* stack, uint16_t count, uint16_t current) {
  std::memcpy(stack, &count, 2);
  std::memcpy(stack + 2, &current, 2);
}

// The static helpers read the live work block and PCB entries, so a test sets its segments and
// calls build before it uses them. What saved and copy point to is dropped by TERMPSB, so the
// tests fetch the addresses again after it.
class L2PositionTest : public L2Test {
 protected:
  static unsigned char* pcb_state() { return work_block() + kWorkState; }
  // The position part of a PCB's save area: its key table, then its stack.
  static unsigned char* saved(int pcb) {
    // The profile and child parts come first in the save area, with their lengths in the PCB's
    // entry, so the key table starts after both. The result is null as long as the PCB has no save
    // area, which build checks.
    unsigned char* e = pcb_entry(pcb);
    auto* area = static_cast<unsigned char*>(ow_addr32_get(e + kPcbSaveArea));
    return area ? area + native16(e + kPcbProfileLen) + native16(e + kPcbChildLen) : nullptr;
  }
  static uint32_t key_length(int pcb) { return native16(pcb_entry(pcb) + kPcbKeyLen); }
  static uint32_t stack_length(int pcb) { return native16(pcb_entry(pcb) + kPcbStackLen); }

  // D saves into the PCB's save area, while X, P and G use a position copy whose address is in the
  // request's copy pointer.
  void mode(char m) { items.request[kReqSaveMode] = static_cast<unsigned char>(m); }
  unsigned char* copy() const {
    return static_cast<unsigned char*>(ow_addr32_get(items.request.data() + kReqCopyPointer));
  }
  // The field holds a 4-byte address. It is zeroed first, so null leaves 0, which asks SETLPOS for
  // a new copy. An address that ow_addr32_put cannot store fails the test here.
  void set_copy(const void* p) {
    std::memset(items.request.data() + kReqCopyPointer, 0, 4);
    if (p) {
      ASSERT_TRUE(ow_addr32_put(items.request.data() + kReqCopyPointer, p));
    }
  }
  // PCB pcb made current with a save area, by a request that is then refused.
  void build(int pcb) {
    // l2 answers 0 for a refused request too. The refusal shows only in the request's return code,
    // so this checks just that the entry ran, and the next line that the save area is there.
    ASSERT_EQ(l2("READLCPR", pcb), 0);
    ASSERT_NE(saved(pcb), nullptr);
  }
  // A position in PCB-STATE: every key-table byte key_fill, every stack byte 's', then count
  // and current, and entry 1 naming segment 1 with source key "ROOTKEY".
  static void position(unsigned char key_fill, uint16_t count, uint16_t current) {
    // The fills cover the full tables of PCB-STATE, not just the PCB's own lengths, so bytes saved
    // or restored past those lengths show up. Entry 1 gets a real segment number because a
    // restored stack is checked for one.
    unsigned char* st = pcb_state();
    std::memset(st + kStKeys, key_fill, kKeyTableSize);
    std::memset(st + kStStack, 's', kStackSize);
    set_count(st + kStStack, count, current);
    unsigned char* e1 = stack_entry_at(st + kStStack, 1);
    put_be16(e1 + kLsSegNumber, 1);
    put_pair(e1, kLsSourceName, "DBA", kLsSourceSegment, "ROOTKEY");
  }
};

// Each mode runs SETLPOS twice: with pointer 0, where the area must come from one DBX42VPM call,
// and with the pointer just returned, where the same area must be overwritten without a further
// call.
TEST_F(L2PositionTest, SetlposTakesANewCopyByModeAndReusesAGivenOne) {
  const struct {
    char mode;
    uint16_t function;
    // Modes P and X size the copy by the PCB, 514 bytes of key table plus 1062 of stack, 1576 in
    // all. Mode G takes kFullPositionCopy bytes whatever the PCB needs, and the part behind the
    // first 1576 must stay zero.
    uint32_t length;
  } cases[] = {{'G', 1, kFullPositionCopy}, {'P', 2, 514 + 1062}, {'X', 1, 514 + 1062}};
  items.segments(worked_example());
  build(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(1, c.mode));
    // Clearing the record here leaves out the get that build made for the save area, so exactly
    // one DBX42VPM call may follow.
    zk_record_clear();
    position('k', 1, 1);
    mode(c.mode);
    set_copy(nullptr);
    ASSERT_EQ(l2("SETLPOS", 1), 0);
    EXPECT_EQ(items.return_code(), "0000");
    const auto gets = calls_of("DBX42VPM");
    ASSERT_EQ(gets.size(), 1u);
    const std::string request = item(gets[0], 0);
    const auto* v = reinterpret_cast<const unsigned char*>(request.data());
    EXPECT_EQ(native16(v + kVpmFunction), c.function);
    EXPECT_EQ(native16(v + kVpmClass), 3) << "class 3, or kept from the save area's get";
    EXPECT_EQ(native32(v + kVpmLength), c.length);
    EXPECT_EQ(bytes(v + kVpmOwner, 4), "L2  ");
    unsigned char* area = copy();
    ASSERT_NE(area, nullptr);
    EXPECT_TRUE(ow_low_owns(area, c.length));
    // A copy has the layout of the save area's position part: the key table cut to the PCB's 514
    // bytes, with the stack directly behind it. Every later offset of 514 into a copy rests on
    // this.
    const std::string want = std::string(514, 'k') + bytes(pcb_state() + kStStack, 1062);
    EXPECT_EQ(bytes(area, want.size()), want);
    EXPECT_EQ(std::count(area + want.size(), area + c.length, 0),
              static_cast<long>(c.length - want.size()))
        << "only the PCB's key table and stack written";
    EXPECT_EQ(bytes(saved(1), 514), std::string(514, '\0')) << "the save area untouched";

    // The copy given back is overwritten in place.
    zk_record_clear();
    // The new fill 'K' differs from the 'k' of the first save, so the last check can tell an
    // overwritten copy from one left as it was.
    position('K', 1, 1);
    ASSERT_EQ(l2("SETLPOS", 1), 0);
    EXPECT_TRUE(calls_of("DBX42VPM").empty());
    EXPECT_EQ(copy(), area);
    EXPECT_EQ(bytes(area, 514), std::string(514, 'K'));
  }
}

TEST_F(L2PositionTest, WithoutAStackPartOnlyTheKeyTableIsSavedAndRestored) {
  items.segments(physical_order());  // no stack part
  build(1);
  ASSERT_EQ(stack_length(1), 0u);
  position('k', 1, 1);
  mode('D');
  ASSERT_EQ(l2("SETLPOS", 1), 0);
  EXPECT_EQ(bytes(saved(1), 514), std::string(514, 'k'));
  // The current position is changed to key bytes 'x' and a count of 2, so what PUTDBP passes on
  // can only come from the save area or from clearing.
  position('x', 2, 2);
  zk_record_clear();
  ASSERT_EQ(l2("PUTDBP", 1), 0);
  const std::string st = item(only("DBX42DBP"), 4);
  // The 514 saved bytes come back and the other 3341 of the 3855 are zero, so no 'x' stays behind
  // a PCB's shorter key table. The stack is cleared in the same way, as there is no saved one to
  // replace it.
  EXPECT_EQ(st.substr(kStKeys, kKeyTableSize), std::string(514, 'k') + std::string(3855 - 514, '\0'));
  EXPECT_EQ(st.substr(kStStack, kStackSize), std::string(kStackSize, '\0')) << "stack cleared";
  EXPECT_EQ(item(only("DBX42DBP"), 0).substr(0, 9), "PUTDBP  2");
}

TEST_F(L2PositionTest, AGetThatReturnsNoAreaSavesNothing) {
  items.segments(worked_example());
  build(1);
  position('k', 1, 1);
  mode('X');
  // The scripted get succeeds but stores no address. SETLPOS must notice the pointer still at 0
  // and answer 4100 instead of writing a position through it.
  ims_script("DBX42VPM", "1", 0);  // the cell left alone
  ASSERT_EQ(l2("SETLPOS", 1), 0);
  EXPECT_EQ(items.return_code(), "4100");
  EXPECT_EQ(native32(items.request.data() + kReqCopyPointer), 0u);
  EXPECT_TRUE(calls_of("DBX42L3P").empty());
}

TEST_F(L2PositionTest, ModeDSavesIntoTheSaveAreaAndThePositionModuleSeesIt) {
  items.segments(worked_example());
  build(1);
  unsigned char* st = pcb_state();
  position('k', 1, 1);
  mode('D');
  ASSERT_EQ(l2("SETLPOS", 1), 0);
  const std::string keys(514, 'k');
  EXPECT_EQ(bytes(saved(1), 514), keys);
  EXPECT_EQ(bytes(saved(1) + 514, 1062), bytes(st + kStStack, 1062));

  // A read empties the stack; PUTDBP restores the saved position first.
  script_answer("DBX42L3P", "READGTP", {0, "00"}, "0023");
  // The read leaves a stack count of 0 in PCB-STATE, so the count of 1 that the position module
  // sees below must have been restored from the save area.
  ASSERT_EQ(l2("READGTP", 1), 0);
  ASSERT_EQ(native16(st + kStStackCount), 0);
  zk_record_clear();
  ASSERT_EQ(l2("PUTDBP", 1), 0);
  const std::string sent = item(only("DBX42DBP"), 4);
  EXPECT_EQ(sent.substr(kStKeys, 514), keys);
  EXPECT_EQ(native16(reinterpret_cast<const unsigned char*>(sent.data()) + kStStackCount), 1);
  EXPECT_EQ(native16(reinterpret_cast<const unsigned char*>(sent.data()) + kStStackCurrent), 1);
  EXPECT_EQ(sent.substr(kStLevelStack + kLsSourceSegment, 8), padded0("ROOTKEY", 8));

  // GETLKEY answers the saved key table, not the current one, without level 3.
  std::memset(st + kStKeys, 'c', kKeyTableSize);
  // Three fills tell the sources apart: 'k' is the saved key table, 'c' the current one and 'f'
  // feedback not written. The answer must be 514 'k' and zeros up to 3855, with the next byte
  // still 'f'.
  std::fill(items.feedback.begin(), items.feedback.end(), 'f');
  zk_record_clear();
  ASSERT_EQ(l2("GETLKEY", 1), 0);
  EXPECT_EQ(bytes(items.feedback.data(), kKeyTableSize), keys + std::string(3855 - 514, '\0'));
  EXPECT_EQ(items.feedback[kKeyTableSize], 'f');
  EXPECT_TRUE(calls_of("DBX42L3P").empty());
  EXPECT_EQ(bytes(items.request.data() + kReqFunction, 8), "GETLKEY ");

  // GETDBP saves what the position module wrote, whatever mode the request had.
  mode('X');
  ims_script("DBX42DBP", "GETDBP  ", 0);
  const std::string written(514, 'g');
  // Item 4 of the DBX42DBP call is PCB-STATE, and the script writes just the key bytes and entry
  // 1's source key there. The count of 1 found in the save area afterwards is the one PUTDBP
  // restored earlier.
  ims_script_bytes("DBX42DBP", "GETDBP  ", 4, kStKeys, written.data(), written.size());
  ims_script_bytes("DBX42DBP", "GETDBP  ", 4, kStLevelStack + kLsSourceSegment, "DBPKEY", 6);
  zk_record_clear();
  ASSERT_EQ(l2("GETDBP", 1), 0);
  EXPECT_EQ(items.return_code(), "0000");
  // GETDBP turns the request's mode X into D and leaves it so. The position therefore goes to the
  // save area and no copy is requested.
  EXPECT_EQ(items.request[kReqSaveMode], 'D');
  EXPECT_EQ(bytes(saved(1), 514), written);
  EXPECT_EQ(native16(saved(1) + 514), 1);
  EXPECT_EQ(bytes(stack_entry_at(saved(1) + 514, 1) + kLsSourceSegment, 6), "DBPKEY");
  EXPECT_TRUE(calls_of("DBX42VPM").empty()) << "no copy taken";

  // After SYNCPT the next restore has an empty stack and the same key table.
  ASSERT_EQ(l2("SYNCPT", 1), 0);
  zk_record_clear();
  ASSERT_EQ(l2("PUTDBP", 1), 0);
  const std::string after = item(only("DBX42DBP"), 4);
  EXPECT_EQ(after.substr(kStKeys, 514), written);
  EXPECT_EQ(after.substr(kStStackCount, 4), std::string(4, '\0'));
}

TEST_F(L2PositionTest, GetlkeyWithoutASaveAreaAsksLevelThreeForTheKeyPath) {
  items.segments(worked_example());
  ASSERT_EQ(l2("VERPCB", 1), 0);  // current, but no save area
  put_name(items.request.data() + kReqTarget, "CALLERS");
  // The text goes 2 bytes into the I/O area, and item 3 of the PLKEY call must begin with it, so
  // level 3 is given the area from that offset on.
  std::memcpy(items.io.data() + 2, "IMAGE", 5);
  // With feedback full of 'f', an all-zero item 2 proves that the key table part was cleared
  // before level 3 was called.
  std::fill(items.feedback.begin(), items.feedback.end(), 'f');
  ims_script("DBX42L3P", "PLKEY   ", 0);
  ims_script_bytes("DBX42L3P", "PLKEY   ", 2, 257, "PATHKEY", 7);
  zk_record_clear();
  ASSERT_EQ(l2("GETLKEY", 1), 0);
  const auto plkey = calls_of("DBX42L3P");
  ASSERT_EQ(plkey.size(), 1u);
  EXPECT_EQ(zk_record_seen(plkey[0]), 6);
  EXPECT_EQ(item(plkey[0], 0).substr(kReqFunction, 8), "PLKEY   ");
  EXPECT_EQ(item(plkey[0], 0).substr(kReqTarget, 8), "CALLERS ") << "as the caller gave it";
  EXPECT_EQ(item(plkey[0], 1), std::string(1, '\0'));
  EXPECT_EQ(item(plkey[0], 2), std::string(kKeyTableSize, '\0')) << "cleared before the call";
  EXPECT_EQ(item(plkey[0], 3).substr(0, 5), "IMAGE");
  EXPECT_EQ(bytes(items.feedback.data() + 257, 7), "PATHKEY");
  // The function field holds PLKEY only while level 3 runs. The caller must find its own function
  // name there again.
  EXPECT_EQ(bytes(items.request.data() + kReqFunction, 8), "GETLKEY ");
}

TEST_F(L2PositionTest, AlternatingPcbsRestoresEachOnesSavedPosition) {
  items.segments(worked_example());
  mode('D');
  for (int pcb : {1, 2}) {
    build(pcb);
    position(static_cast<unsigned char>('0' + pcb), 1, 1);
    ASSERT_EQ(l2("SETLPOS", pcb), 0);
    // The fill 'z' is what PCB-STATE holds when the next PCB takes over. It must not reach the
    // save area, or the loop below would find it instead of '1' or '2'.
    position('z', 1, 1);  // the position it has when it is left
  }
  // The setup ends with PCB 2 current, so each of these three requests changes the PCB and has to
  // restore: 2 to 1, 1 to 2, 2 to 1.
  for (int pcb : {1, 2, 1}) {
    SCOPED_TRACE(pcb);
    ASSERT_EQ(l2("READLCPR", pcb), 0);
    EXPECT_EQ(bytes(pcb_state() + kStKeys, 514), std::string(514, static_cast<char>('0' + pcb)));
    position('z', 1, 1);
  }
}

TEST_F(L2PositionTest, ReaddnpcRestoresTheCopyAndPreparesItsPathFromEntryOne) {
  items.segments(worked_example());
  items.alternate("ALTDB");
  build(1);
  position('k', 1, 1);
  put_pair(stack_entry_at(pcb_state() + kStStack, 1), kLsSourceName, "DBA", kLsSourceSegment,
           "SAVEDROOT");
  mode('X');
  ASSERT_EQ(l2("SETLPOS", 1), 0);
  ASSERT_NE(copy(), nullptr);
  // The current position now names LATERROOT while the copy still holds SAVEDROOT. The key in the
  // first PLKEY call thus shows whether the path was built after the restore and from the restored
  // entry 1.
  position('z', 1, 1);
  put_pair(stack_entry_at(pcb_state() + kStStack, 1), kLsSourceName, "DBA", kLsSourceSegment,
           "LATERROOT");
  key_path(items.io, {{1, "K1"}, {3, "K3"}});
  zk_record_clear();
  ASSERT_EQ(l2("READDNPC", 1), 0);
  const auto plkey = calls_of("DBX42L3P");
  ASSERT_FALSE(plkey.empty());
  EXPECT_EQ(item(plkey[0], 0).substr(kReqFunction, 8), "PLKEY   ");
  EXPECT_EQ(item(plkey[0], 3).substr(0, 10), padded0("SAVEDROOT", 10));
  EXPECT_EQ(bytes(pcb_state() + kStKeys, 514), std::string(514, 'k')) << "the copy's key table";
}

// Each setup leaves a nonzero pointer that must not be used, then four functions are tried with
// it. All must answer 4100 before they change PCB-STATE, the I/O area, feedback or the copy, and
// before they call level 3.
TEST_F(L2PositionTest, ACopyAddressThatIsNotTheCallersLiveCopyIsRefused) {
  std::vector<unsigned char> own(kFullPositionCopy, 'o');
  const struct {
    const char* what;
    int setup;  // 0 freed by TERMPSB, 1 made for a smaller PCB, 2 the test's own buffer, 3 freed
  } cases[] = {{"a mode P copy after TERMPSB", 0},
               {"a copy made for a PCB of deepest level 2, used for one of level 5", 1},
               {"the test's own buffer", 2},
               {"a copy freed by FREELPOS", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ims_script_clear();
    ASSERT_EQ(l2("TERMPSB", 1), 0);
    items.segments(c.setup == 1 ? physical_order() : worked_example());
    build(1);
    position('k', 1, 1);
    mode(c.setup == 0 ? 'P' : 'X');
    set_copy(nullptr);
    ASSERT_EQ(l2("SETLPOS", 1), 0);
    unsigned char* made = copy();
    ASSERT_NE(made, nullptr);
    // The four bytes are kept so that the last setup can put the old address back after FREELPOS.
    const uint32_t field = native32(items.request.data() + kReqCopyPointer);
    if (c.setup == 0) {
      ASSERT_EQ(l2("TERMPSB", 1), 0);
      build(1);
      // If the new save area had landed on the freed pages, the old address would be owned again
      // and the case would prove nothing.
      ASSERT_FALSE(ow_low_owns(made, 1)) << "the freed copy's pages given out again";
    } else if (c.setup == 1) {
      // PCB 1 keeps its small copy while PCB 2 is built from the deeper segments. Its key table
      // and stack together pass 4096 bytes, so the copy's single page cannot hold them and being a
      // live copy is not enough.
      items.segments(falling(5));
      build(2);
      ASSERT_EQ(key_length(2), 5u * kKeyEntry);
      ASSERT_GT(key_length(2) + stack_length(2), 4096u) << "more than the copy's page";
    } else if (c.setup == 2) {
      // Its low 4 bytes, never 0 (which asks for a new copy): a heap block may start at a
      // multiple of 4 GB, as under the thread sanitizer.
      const auto address = reinterpret_cast<uintptr_t>(own.data() + 8);
      ASSERT_NE(address & 0xFFFFFFFFu, 0u);
      std::memcpy(items.request.data() + kReqCopyPointer, &address, 4);
      ASSERT_FALSE(ow_low_owns(reinterpret_cast<void*>(address & 0xFFFFFFFFu), 1));
    } else {
      zk_record_clear();
      ASSERT_EQ(l2("FREELPOS", 1), 0);
      ASSERT_EQ(vpm_calls(3).size(), 1u);
      ASSERT_FALSE(ow_low_owns(made, 1));
      std::memcpy(items.request.data() + kReqCopyPointer, &field, 4);
    }
    const int pcb = c.setup == 1 ? 2 : 1;
    // TESTPOS answers 4100 for a key length above 512 as well. Length 0 rules that out, so the
    // 4100 below can only come from the pointer.
    std::memcpy(items.request.data() + kReqKeyLength, "\0\0", 2);
    for (const char* f : {"SETLPOS", "GETLKEY", "READDNPC", "TESTPOS"}) {
      SCOPED_TRACE(f);
      key_path(items.io, {{1, "K1"}});
      position('n', 1, 1);
      const std::string state = bytes(pcb_state(), kStateSize);
      const auto request = items.request;
      const auto io = items.io;
      std::fill(items.feedback.begin(), items.feedback.end(), 'f');
      zk_record_clear();
      ASSERT_EQ(l2(f, pcb), 0);
      EXPECT_EQ(items.return_code(), "4100");
      EXPECT_EQ(bytes(pcb_state(), kStateSize), state) << "PCB-STATE untouched";
      // The request as given: its target, level digit, pointer and the rest.
      for (const auto& [at, n] : {std::pair<uint32_t, uint32_t>{kReqTarget, 8},
                                  {kReqLevelDigit, 1},
                                  {kReqReturn + 4, kRequestSize - kReqReturn - 4}}) {
        EXPECT_EQ(bytes(items.request.data() + at, n), bytes(request.data() + at, n)) << at;
      }
      EXPECT_EQ(bytes(items.request.data() + kReqFunction, 8), padded(f, 8));
      EXPECT_TRUE(items.io == io);
      EXPECT_EQ(std::count(items.feedback.begin(), items.feedback.end(), 'f'),
                static_cast<long>(kFeedbackSize));
      EXPECT_TRUE(calls_of("DBX42VPM").empty());
      EXPECT_TRUE(calls_of("DBX42L3P").empty());
      EXPECT_TRUE(calls_of("DBX42L3S").empty());
    }
    // Only in this setup is the copy still allocated, so its bytes can be read. It must hold the
    // 'k' keys of its own SETLPOS, not the 'n' of the refused one.
    if (c.setup == 1) {
      EXPECT_EQ(bytes(made, 514), std::string(514, 'k')) << "nothing written";
    }
    if (c.setup == 2) {
      EXPECT_EQ(std::count(own.begin(), own.end(), 'o'), static_cast<long>(own.size()));
    }
  }
}

// A stack enters PCB-STATE in two ways, restored from a copy by READDNPC or written by the
// position module during GETDBP. The same four stacks go through both, and just the one with count
// 1, current 1 and segment 3 may pass.
TEST_F(L2PositionTest, AStackPastItsEntriesOrSegmentsIsRefusedWith4103AndEmptied) {
  const struct {
    const char* what;
    const char* function;
    uint16_t count, current, segment;
    bool refused;
  } cases[] = {
      {"restored count 16", "READDNPC", 16, 1, 1, true},
      {"restored current 16", "READDNPC", 1, 16, 1, true},
      {"restored entry 1 naming segment 300", "READDNPC", 1, 1, 300, true},
      {"restored entry 1 naming segment 3", "READDNPC", 1, 1, 3, false},
      {"GETDBP's count 16", "GETDBP", 16, 1, 1, true},
      {"GETDBP's current 16", "GETDBP", 1, 16, 1, true},
      {"GETDBP's entry 1 naming segment 300", "GETDBP", 1, 1, 300, true},
      {"GETDBP's entry 1 naming segment 3", "GETDBP", 1, 1, 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ims_script_clear();
    ASSERT_EQ(l2("TERMPSB", 1), 0);
    items.segments(worked_example());
    build(1);
    position('k', 1, 1);
    mode('D');
    ASSERT_EQ(l2("SETLPOS", 1), 0);
    // The save area gets a good position first, so a GETDBP with a bad stack can be shown to leave
    // the older saved position as it was.
    const std::string kept = bytes(saved(1), 514 + 1062);
    unsigned char stack[4 + 524] = {};
    set_count(stack, c.count, c.current);
    put_be16(stack + 4 + kLsSegNumber, c.segment);
    const bool restore = std::strcmp(c.function, "READDNPC") == 0;
    if (restore) {
      mode('X');
      set_copy(nullptr);
      ASSERT_EQ(l2("SETLPOS", 1), 0);
      // The bad values are patched into a copy that SETLPOS made itself, so its address passes the
      // pointer check and only the stack's content can cause the refusal. Offset 514 is where the
      // stack follows the key table.
      std::memcpy(copy() + 514, stack, 4);
      std::memcpy(copy() + 514 + 4 + kLsSegNumber, stack + 4 + kLsSegNumber, 2);
    } else {
      ims_script("DBX42DBP", "GETDBP  ", 0);
      ims_script_bytes("DBX42DBP", "GETDBP  ", 4, kStStackCount, stack, 4);
      ims_script_bytes("DBX42DBP", "GETDBP  ", 4, kStLevelStack + kLsSegNumber,
                       stack + 4 + kLsSegNumber, 2);
    }
    key_path(items.io, {{1, "K1"}, {3, "K3"}});
    zk_record_clear();
    ASSERT_EQ(l2(c.function, 1), 0);
    unsigned char* st = pcb_state();
    if (c.refused) {
      EXPECT_EQ(items.return_code(), "4103");
      EXPECT_EQ(std::count(st + kStStack, st + kStStack + kStackSize, 0),
                static_cast<long>(kStackSize))
          << "the stack emptied";
      EXPECT_TRUE(calls_of("DBX42L3P").empty());
      EXPECT_EQ(bytes(saved(1), kept.size()), kept) << "nothing saved";
    } else {
      EXPECT_NE(items.return_code(), "4103");
      EXPECT_EQ(native16(st + kStStackCount), 1);
      EXPECT_EQ(be16(st + kStLevelStack + kLsSegNumber), 3);
      // Only GETDBP saves the accepted stack into the save area. READDNPC ran in mode X and just
      // restored from the copy.
      if (!restore) {
        EXPECT_EQ(be16(saved(1) + 514 + 4 + kLsSegNumber), 3) << "saved";
      }
    }
  }
}

// PCB 2 is the one tested. Its stack is written straight into the save area or the copy, a decoy
// hit goes into PCB-STATE, and the return code tells a hit (0001) from none (0000) or a refusal.
TEST_F(L2PositionTest, TestposLooksForTheNameAndKeyInTheSavedStack) {
  // With kNullCopy the stack with the hit still goes into the save area, but the request then has
  // mode X and pointer 0. The answer 0000 shows that TESTPOS does not fall back to the save area.
  enum Where { kNone, kSaveArea, kCopy, kNullCopy };
  struct Entry {
    const char* source;
    const char* source_key;
    const char* partner = "";
    const char* partner_key = "";
  };
  const struct {
    const char* what;
    Where where;
    uint16_t count;
    std::vector<Entry> entries;
    const char* key;
    // This many bytes are compared, not whole fields. KEY1MORE in the stack matches KEY1 at length
    // 4, while KEY1 fails against KEY1MORE at length 8 because zeros follow it. Length 0 leaves
    // the name to decide, and 513 is refused with 4100.
    uint16_t key_length;
    const char* rc;
    bool tested_current = false;  // the tested PCB is current, with a hit in PCB-STATE
  } cases[] = {
      {"no save area", kNone, 1, {{"DBT", "KEY1"}}, "KEY1", 4, "0000"},
      {"stack count 0", kSaveArea, 0, {{"DBT", "KEY1"}}, "KEY1", 4, "0000"},
      {"source hit in entry 1", kSaveArea, 1, {{"DBT", "KEY1"}}, "KEY1", 4, "0001"},
      {"partner hit in entry 2", kSaveArea, 2,
       {{"DBX", "KEY1", "DBY", "KEY1"}, {"DBX", "KEY1", "DBT", "KEY1"}}, "KEY1", 4, "0001"},
      {"partner hit in entry 2 of a copy", kCopy, 2,
       {{"DBX", "KEY1", "DBY", "KEY1"}, {"DBX", "KEY1", "DBT", "KEY1"}}, "KEY1", 4, "0001"},
      {"a hit past the count", kSaveArea, 1, {{"DBX", "KEY1"}, {"DBT", "KEY1"}}, "KEY1", 4,
       "0000"},
      {"the name alone", kSaveArea, 1, {{"DBT", "KEY2"}}, "KEY1", 4, "0000"},
      {"the key alone", kSaveArea, 1, {{"DBX", "KEY1"}}, "KEY1", 4, "0000"},
      {"equal in the key length only", kSaveArea, 1, {{"DBT", "KEY1MORE"}}, "KEY1", 4, "0001"},
      {"a longer key not equal", kSaveArea, 1, {{"DBT", "KEY1"}}, "KEY1MORE", 8, "0000"},
      {"key length 0, the name matches", kSaveArea, 1, {{"DBT", "ANY"}}, "", 0, "0001"},
      {"count 16", kSaveArea, 16, {{"DBT", "KEY1"}}, "KEY1", 4, "4103"},
      {"count 3 where 2 entries fit", kCopy, 3, {{"DBT", "KEY1"}}, "KEY1", 4, "4103"},
      {"a null copy", kNullCopy, 1, {{"DBT", "KEY1"}}, "KEY1", 4, "0000"},
      {"key length 513", kSaveArea, 1, {{"DBT", "KEY1"}}, "KEY1", 513, "4100"},
      {"mode D: the save area, not PCB-STATE", kSaveArea, 1, {{"DBX", "KEY1"}}, "KEY1", 4,
       "0000", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ims_script_clear();
    ASSERT_EQ(l2("TERMPSB", 1), 0);
    items.segments(falling(3));  // a stack of 2 entries
    mode('X');
    set_copy(nullptr);
    unsigned char* stack = nullptr;
    if (c.where != kNone) {
      build(2);
      ASSERT_EQ(stack_length(2), 2u * kStackEntry + 4);
      if (c.where == kCopy) {
        ASSERT_EQ(l2("SETLPOS", 2), 0);
        stack = copy() + key_length(2);
      } else {
        stack = saved(2) + key_length(2);
      }
      set_count(stack, c.count, 1);
      // Only the listed entries are written, whatever the count says. The stack has room for two,
      // so the counts 3 and 16 claim entries that are not there and must give 4103.
      for (size_t i = 0; i < c.entries.size(); ++i) {
        const Entry& e = c.entries[i];
        unsigned char* at = stack_entry_at(stack, static_cast<int>(i) + 1);
        put_pair(at, kLsSourceName, e.source, kLsSourceSegment, e.source_key);
        put_pair(at, kLsPartnerName, e.partner, kLsPartnerSegment, e.partner_key);
      }
    }
    mode(c.where == kSaveArea ? 'D' : 'X');
    if (c.where == kNullCopy) set_copy(nullptr);
    // The current PCB's own stack holds a hit, which TESTPOS must not look at.
    build(c.tested_current ? 2 : 1);
    unsigned char* st = pcb_state();
    set_count(st + kStStack, 1, 1);
    put_pair(stack_entry_at(st + kStStack, 1), kLsSourceName, "DBT", kLsSourceSegment, c.key);
    const std::string state = bytes(st, kStateSize);
    put_name(items.request.data() + kReqTarget, "DBT");
    std::memcpy(items.request.data() + kReqKeyLength, &c.key_length, 2);
    std::fill(items.io.begin(), items.io.end(), 0);
    std::memcpy(items.io.data(), c.key, std::strlen(c.key));
    const uint16_t unread = 99;
    // The value 99 marks the field as not yet written. After the request it must hold the stack's
    // count, also when that count is refused, which shows that the right stack was looked at.
    std::memcpy(work_block() + kWorkCurrentEntry, &unread, 2);
    zk_record_clear();
    ASSERT_EQ(l2("TESTPOS", 2), 0);
    EXPECT_EQ(items.return_code(), c.rc);
    // TESTPOS for PCB 2 must leave PCB 1 current. A switch would restore another position over
    // PCB-STATE, which the next check would also notice.
    EXPECT_EQ(native16(work_block() + kWorkCurrentPcb), c.tested_current ? 2 : 1) << "no switch";
    EXPECT_EQ(bytes(st, kStateSize), state) << "PCB-STATE untouched";
    EXPECT_TRUE(calls_of("DBX42VPM").empty());
    if (stack && c.where != kNullCopy && c.key_length <= 512) {
      EXPECT_EQ(native16(work_block() + kWorkCurrentEntry), c.count) << "the count read";
    }
  }
}

}  // namespace
