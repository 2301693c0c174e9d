// Tests of the external file handler bridge and x"DC"/x"DD", against the scriptable stand-in
// handler zKFH.so (testing/modules/kitfh.cpp), found along COBPATH. The calling program is a
// frame on the thread's chain with a header the test sets; its register block is a byte of the
// fixture. Short blocks and every item whose address goes into a 4-byte field lie in low storage,
// as applications must place them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cobgen.h"
#include "cobkrnm.h"
#include "kitfh.h"
#include "rts/core/rttune.h"
#include "rts/core/thrareas.h"
#include "rts/io/fhbridge.h"
#include "rts/io/rtfname.h"
#include "rts/loader/ldsrch.h"
#include "rts/loader/xestate.h"

namespace {

unsigned char* low(size_t size) { return static_cast<unsigned char*>(ow_low_alloc(size)); }

// Built by length, not as a C string, because the second byte of a status may be binary, zero
// included.
std::string status(const unsigned char* p) { return {reinterpret_cast<const char*>(p), 2}; }
// An extended status: the character '9', then the error number as one byte, so nine(146) is 0x39
// 0x92. Numbers must stay within 255.
std::string nine(unsigned n) { return std::string("9") + static_cast<char>(n); }

// Items of the compact definitions, by pointer-table index.
std::vector<void*> g_items;
// Stands in for the run time's item resolver: the frame is ignored and the index goes straight
// into g_items. An index past the end gives null, as does entry 0 in the compact definitions
// below.
void* resolve_item(ProgramFrame*, uint32_t index) {
  return index < g_items.size() ? g_items[index] : nullptr;
}

class FhBridge : public testing::Test {
 protected:
  // COBPATH has to be set before cobinit so that the handler can be found there. The same zKFH.so
  // is then opened directly to reach its control block, through which a test scripts the answers
  // and reads back the calls. The control block, g_items and the switches outlive a test, so they
  // are reset here.
  void SetUp() override {
    setenv("COBPATH", ZK_KIT_DIR, 1);
    ASSERT_EQ(cobinit(), 0);
    ctx_ = rt_thread_context();
    handle_ = dlopen(ZK_KIT_DIR "/zKFH.so", RTLD_NOW);
    ASSERT_NE(handle_, nullptr) << dlerror();
    fake_ = reinterpret_cast<KitFhControlProc>(dlsym(handle_, "kitfh_control"))();
    *fake_ = {};
    g_items.clear();
    rt_config_block.letter_switches['Q' - 'A'] = 0;
  }
  // The chain points at frame_, a member of the fixture, and must let go of it before the fixture
  // is destroyed.
  void TearDown() override { xe_call_state(ctx_)->chain_head = nullptr; }

  // Makes the caller an active program with these header flags.
  void enter(uint8_t attributes, uint8_t status_flags = 0) {
    header_.names = "FHPROG\0";
    header_.state = 0x01;  // register block through the work area
    header_.attributes = attributes;
    header_.status_flags = status_flags;
    // The work area holds the address of registers_, not the byte itself, so whatever the bridge
    // reports to the program can be read from registers_ after a call.
    void* registers = &registers_;
    std::memcpy(work_area_ + kWorkExceptionByte, &registers, sizeof registers);
    frame_.header = &header_;
    frame_.work_area = work_area_;
    frame_.ctx = ctx_;
    // The frame becomes the head of the chain by plain assignment, so a test may call enter again
    // with other flags without stacking frames.
    xe_call_state(ctx_)->chain_head = &frame_;
  }

  // The answer to the next call not yet scripted.
  void answer(const KitFhAnswer& a) {
    // Script entries are matched to calls by number. If calls were made without a script, count is
    // ahead of answers: after one such call the next answer goes to entry 1, not 0. Answers queued
    // in advance go one after the other.
    int at = std::max(fake_->answers, fake_->count);
    fake_->script[at] = a;
    fake_->answers = at + 1;
  }
  // The handler answers with a status index, which the bridge has to turn into the two status
  // bytes.
  static KitFhAnswer index(int32_t i) {
    return {KitFhAnswer::kIndex, i, {}, {}, false, {}, false, 0, 0, false};
  }
  // The handler sets the two status bytes itself. The array parameter accepts only literals of two
  // characters plus the closing zero.
  static KitFhAnswer direct(const char (&s)[3]) {
    return {KitFhAnswer::kStatus, 0, {static_cast<unsigned char>(s[0]), static_cast<unsigned char>(s[1])},
            {}, false, {}, false, 0, 0, false};
  }

  // A short block in low storage with its name.
  unsigned char* short_block(const char* name = "data.dat") {
    unsigned char* b = low(FCD_SIZE_SHORT);
    auto* n = reinterpret_cast<char*>(low(64));
    std::memcpy(n, name, std::strlen(name));
    // The length field is two bytes, high byte first; only the low one is set here. The name is
    // copied without a closing zero, so this length is what ends it. Names must fit the 64 bytes
    // allocated above.
    b[FCD_NAME_LENGTH + 1] = static_cast<unsigned char>(std::strlen(name));
    EXPECT_TRUE(ow_addr32_put(b + FCD_FILE_NAME, n));
    // 128 is the open mode of a closed file.
    b[FCD_OPEN_MODE] = 128;
    return b;
  }

  // Goes in at EXTFH, the entry that takes an operation code and a block, and so skips the
  // expansion and error raising that fh_gen_call does for generated code.
  int32_t call(unsigned char* block, unsigned char op = FH_OP_OPEN_INPUT) {
    unsigned char code[2] = {FH_OP_STANDARD, op};
    return EXTFH(code, block);
  }

  ThreadContext* ctx_ = nullptr;
  void* handle_ = nullptr;
  KitFhControl* fake_ = nullptr;
  ProgramHeader header_{};
  ProgramFrame frame_{};
  alignas(8) unsigned char work_area_[0x40]{};
  // The starting value differs from the results the tests expect, so an untouched byte is noticed.
  unsigned char registers_ = 0xEE;
};

// --- Status mapping --------------------------------------------------------------------------

TEST_F(FhBridge, StatusSetsRemapsAndChoice) {
  // Says which status set the caller's header asks for; kNone leaves the thread without an active
  // program.
  enum Program { kNone, kOlder, kNewer };
  // The choice of set goes from strongest to weakest: bit 7 of the type flags, then flag 2 of the
  // older-status byte, then the header attribute. Index 14 shows it, being "35" in the newer set
  // and 9/13 in the older. Some results also depend on the status before the call: index 5 gives
  // "10" the first time, but "46" when the block already held "10".
  struct Case {
    const char* what;
    Program program;
    unsigned char type_flags, older_flag;
    const char* previous;
    int index;
    std::string expected;
  } cases[] = {
      {"newer: read after end", kNewer, 0, 0, "10", 5, "46"},
      {"newer: first end", kNewer, 0, 0, "00", 5, "10"},
      {"older: index 22 after end", kOlder, 0, 0, "10", 22, "10"},
      {"older: index 22", kOlder, 0, 0, "00", 22, nine(146)},
      {"older: index 6", kOlder, 0, 0, "00", 6, nine(196)},
      {"older: index 14", kOlder, 0, 0, "00", 14, nine(13)},
      {"newer: index 14", kNewer, 0, 0, "00", 14, "35"},
      {"flag 2 beats the header", kNewer, 0, 2, "00", 14, nine(13)},
      {"bit 7 beats flag 2", kOlder, 0x80, 2, "00", 14, "35"},
      {"no active program: older", kNone, 0, 0, "00", 14, nine(13)},
      {"row 26", kNewer, 0, 0, "00", 26, nine(65)},
      {"row 30", kOlder, 0, 0, "00", 30, nine(126)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.program == kNone) xe_call_state(ctx_)->chain_head = nullptr;
    else enter(c.program == kNewer ? kHdrAttrNewerStatus : 0);
    unsigned char* b = short_block();
    b[FCD_STATUS_TYPE] = c.type_flags;
    b[FCD_OLDER_STATUS] = c.older_flag;
    // The old status has to be in the block before the call, since the mapping reads it to detect
    // a repeated end of file.
    std::memcpy(b, c.previous, 2);
    *fake_ = {};
    answer(index(c.index));
    call(b);
    EXPECT_EQ(status(b), c.expected);
  }
}

TEST_F(FhBridge, IndexOfAnOsErrorTakesItsRunTimeError) {
  // Set before the call, because index 28 takes its result from this stored error: 19 becomes
  // run-time error 13, both in the status and in file_error.
  fh_area(ctx_)->os_error = 19;
  unsigned char* b = short_block();
  answer(index(28));
  call(b);
  EXPECT_EQ(status(b), nine(13));
  EXPECT_EQ(xe_call_state(ctx_)->file_error, 13);
}

// Either the Q switch or the header flag is enough to turn an extended status into two digits:
// 9/13 becomes "94" with one or the other and stays as it is with neither. A status that is
// already two digits, such as "35", passes unchanged.
TEST_F(FhBridge, TwoDigitStatuses) {
  struct Case {
    bool q, header_flag;
    std::string in, out;
  } cases[] = {
      {true, false, nine(65), "99"},  {true, false, nine(13), "94"},
      {true, false, nine(100), "30"}, {true, false, "35", "35"},
      {false, false, nine(13), nine(13)}, {false, true, nine(13), "94"},
      {false, true, nine(194), "34"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in + (c.q ? " Q" : "") + (c.header_flag ? " flag" : ""));
    rt_config_block.letter_switches['Q' - 'A'] = c.q ? 1 : 0;
    enter(0, c.header_flag ? kHdrStatusTwoDigit : 0);
    unsigned char s[2];
    std::memcpy(s, c.in.data(), 2);
    // Converts in place, so the same two bytes are input and result.
    zK_fh_set_id_stat(s);
    EXPECT_EQ(status(s), c.out);
  }
  // Through the mapping too.
  rt_config_block.letter_switches['Q' - 'A'] = 1;
  // Clears the two-digit flag left by the last case, so that the Q switch alone causes the
  // conversion. Index 26 stands for 9/65, which comes out as "99".
  enter(0);
  unsigned char* b = short_block();
  answer(index(26));
  call(b);
  EXPECT_EQ(status(b), "99");
}

// --- Generated-code calls --------------------------------------------------------------------

// A compact indexed definition whose key description lies in its own item: a split key of three
// components, then a plain key.
struct Compact {
  unsigned char* def;
  unsigned char* record;
  unsigned char* status_item;
  unsigned char* key_item;
};

// The definition names its data by item number, and g_items gives each number its address: 1
// status, 2 file name, 3 record, 4 key description, 5 to 8 the key fields inside the record. With
// other arguments the split header can claim more components than there are entries.
Compact compact_indexed(int split_count = 3, int entries = 5) {
  Compact c{low(CFD_SIZE), low(64), low(2), low(64)};
  auto* name = low(16);
  std::memcpy(name, "keyed.dat", 9);
  g_items = {nullptr, c.status_item, name, c.record, c.key_item,
             c.record + 4, c.record + 10, c.record + 20, c.record + 30};
  unsigned char* d = c.def;
  d[CFD_STATUS_ITEM + 1] = 1;
  d[FCD_ORGANISATION] = 2;
  d[FCD_OPEN_MODE] = 128;
  // The entry count is stored less one: five entries give 0x84.
  d[CFD_KEY_TABLE_INFO] = static_cast<unsigned char>(0x80 | (entries - 1));
  d[CFD_KEY_ITEM + 1] = 4;
  d[FCD_NAME_LENGTH + 1] = 9;
  d[CFD_NAME_ITEM + 1] = 2;
  d[CFD_NUMBER + 2] = 0x12;
  d[CFD_NUMBER + 3] = 0x34;
  d[CFD_RECORD_ITEM + 1] = 3;
  d[CFD_BYTE_26] = 0x5A;
  // The entries start after the header and two further bytes for each entry, so ten bytes past the
  // header when there are five.
  unsigned char* e = c.key_item + CFD_KEY_ITEM_HEADER + 2 * entries;
  // An entry is a length and a two-byte item number: {4, 0, 5} is four bytes at item 5, which is
  // record + 4. A split key's header has the component count in its low bits, 0x23 for three, and
  // no item of its own.
  const unsigned char table[5][3] = {
      {static_cast<unsigned char>(0x20 | split_count), 0xFF, 0xFF},  // header, key flag bit 5
      {4, 0, 5}, {6, 0, 6}, {2, 0, 7},                                // components
      {8, 0, 8}};                                                     // plain key
  std::memcpy(e, table, sizeof table);
  return c;
}

TEST_F(FhBridge, CompactIndexedDefinitionBuildsItsKeyBlockAndCopiesBack) {
  enter(0);
  xe_item_resolver = resolve_item;
  Compact c = compact_indexed();
  KitFhAnswer a = direct("02");
  // The handler changes the open mode so that the copy back into the definition can be checked.
  a.open_mode = 1;
  answer(a);
  EXPECT_EQ(fh_gen_call(nullptr, c.def, FH_OP_OPEN_INPUT), 0);
  ASSERT_EQ(fake_->count, 1);
  const unsigned char* sent = fake_->calls[0].block;
  EXPECT_EQ(sent[FCD_GEN_BUILT], 1);
  EXPECT_EQ(sent[50], 0x12);
  EXPECT_EQ(sent[51], 0x34);
  EXPECT_EQ(sent[53], 0x5A);
  EXPECT_EQ(ow_addr32_get(sent + FCD_RECORD_AREA), c.record);
  // The definition keeps the address of its expanded block in a 4-byte field; later calls find the
  // block again through it.
  auto* block = static_cast<unsigned char*>(ow_addr32_get(c.def + CFD_EXPANDED));
  ASSERT_NE(block, nullptr);
  // The name's item number moves to another field of the definition and the old field is cleared.
  EXPECT_EQ(c.def[CFD_NAME_ITEM + 1], 0);
  EXPECT_EQ(c.def[CFD_NAME_ITEM_MOVED + 1], 2);
  char name[260];
  EXPECT_STREQ(fh_fcd_filename(block, name), "keyed.dat");

  auto* keys = static_cast<unsigned char*>(ow_addr32_get(block + FCD_KEY_DEFINITION));
  ASSERT_NE(keys, nullptr);
  // 2 keys, 5 component slots: 14 + 32 + 50 bytes; components at 46.
  const unsigned char expected[96] = {
      0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0,
      0, 3, 0, 46, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // split key: 3 components
      0, 1, 0, 76, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,     // plain key
      0, 0, 0, 0, 0, 4, 0, 0, 0, 4,                        // record + 4, length 4
      0, 0, 0, 0, 0, 10, 0, 0, 0, 6,
      0, 0, 0, 0, 0, 20, 0, 0, 0, 2,
      0, 0, 0, 0, 0, 30, 0, 0, 0, 8,
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0};                       // unused slot
  // Each component record holds the field's distance from the start of the record and its length,
  // so item 5 becomes 4 and 4. The split key's three components take 30 bytes from 46, which puts
  // the plain key's at 76. There is a slot for each of the five entries, and as the split header
  // needs none, the last stays zero.
  EXPECT_EQ(std::vector<unsigned char>(keys, keys + 96),
            std::vector<unsigned char>(expected, expected + 96));
  // One result reaches three places: the program's status item, the definition and the register
  // byte.
  EXPECT_EQ(status(c.status_item), "02");
  EXPECT_EQ(status(c.def), "02");
  EXPECT_EQ(c.def[FCD_OPEN_MODE], 1);
  EXPECT_EQ(registers_, 2);

  // A later call refreshes from the definition and takes the record item again.
  c.def[8] = 0x81;  // key table info of 2 entries: not rebuilt, only copied
  c.def[26] = 0x66;
  c.def[43] = 0x43;
  c.def[46] = 0x46;
  unsigned char* record2 = low(64);
  // Moving the record between calls shows that its address is resolved on each call and not kept
  // from the first.
  g_items[3] = record2;
  answer(direct("00"));
  fh_gen_call(nullptr, c.def, FH_OP_READ_NEXT);
  ASSERT_EQ(fake_->count, 2);
  sent = fake_->calls[1].block;
  EXPECT_EQ(sent[8], 0x81);
  EXPECT_EQ(sent[26], 0x66);
  // Byte 26 of the definition goes to two places in the block, 26 and 53.
  EXPECT_EQ(sent[53], 0x66);
  EXPECT_EQ(sent[43], 0x43);
  EXPECT_EQ(sent[46], 0x46);
  EXPECT_EQ(ow_addr32_get(sent + FCD_RECORD_AREA), record2);
  // The second call used the block built by the first.
  EXPECT_EQ(ow_addr32_get(c.def + CFD_EXPANDED), block);
}

// Generated code's file statement entry hands its operation and definition to the bridge for
// the calling thread: the handler sees each operation and the status reaches the program.
TEST_F(FhBridge, TheFileStatementEntryCallsTheBridge) {
  enter(0);
  xe_item_resolver = resolve_item;
  Compact c = compact_indexed();
  // Both answers are queued before the first call; the status item ends with the second, "02".
  answer(direct("00"));
  answer(direct("02"));
  EXPECT_EQ(_zKgFA(FH_OP_OPEN_INPUT, c.def), 0);
  EXPECT_EQ(_zKgFA(FH_OP_READ_NEXT, c.def), 0);
  ASSERT_EQ(fake_->count, 2);
  EXPECT_EQ(fake_->calls[0].opcode[1], FH_OP_OPEN_INPUT);
  EXPECT_EQ(fake_->calls[1].opcode[1], FH_OP_READ_NEXT);
  EXPECT_EQ(fake_->calls[0].block[FCD_GEN_BUILT], 1) << "the definition went through the bridge";
  EXPECT_EQ(status(c.status_item), "02");
}

TEST_F(FhBridge, SplitKeyRunningPastItsEntriesIsRefused) {
  enter(0);
  xe_item_resolver = resolve_item;
  // The statement runs in a child process, so the items it sets and the blocks it allocates do not
  // reach the tests that follow. The header uses one of the three entries, and the walk over its
  // components must stop with error 181 instead of reading past the other two.
  EXPECT_EXIT(
      {
        Compact c = compact_indexed(5, 3);  // a header claiming five with two left
        fh_gen_call(nullptr, c.def, FH_OP_OPEN_INPUT);
      },
      testing::ExitedWithCode(32), "181");
}

// The items of a compact definition come through the item resolver: start-up installs the one
// that asks the intermediate-code executor, whose absence is error 164 naming it; an emptied
// resolver cell is error 107; an item at or above 4 GB is error 181.
TEST_F(FhBridge, CompactDefinitionNeedsAResolverAndLowItems) {
  enter(0);
  ProgramRecord record{};
  record.header = &header_;
  // Only this test gives the frame a program record as well as a header.
  frame_.record = &record;
  // Relies on the resolver cobinit left in place, so it has to come before resolve_item is
  // installed below.
  EXPECT_EXIT(
      {
        Compact c = compact_indexed();
        fh_gen_call(nullptr, c.def, FH_OP_OPEN_INPUT);
      },
      testing::ExitedWithCode(32), "cobicxm(.|\n)*error code: 164,");
  EXPECT_EXIT(
      {
        xe_item_resolver = nullptr;
        Compact c = compact_indexed();
        fh_gen_call(nullptr, c.def, FH_OP_OPEN_INPUT);
      },
      testing::ExitedWithCode(32), "107");
  // Installed in the parent process, so the next child inherits it. The null set in the child
  // above was lost with that child.
  xe_item_resolver = resolve_item;
  // The static array serves if it lies at or above 4 GB; otherwise an address of 8 GB is made up.
  // Only the pointer's value counts, because the run ends before the record is used.
  EXPECT_EXIT(
      {
        Compact c = compact_indexed();
        static unsigned char high_record[8];
        if (reinterpret_cast<uintptr_t>(high_record) >> 32) g_items[3] = high_record;
        else g_items[3] = reinterpret_cast<void*>(uintptr_t{1} << 33);
        fh_gen_call(nullptr, c.def, FH_OP_OPEN_INPUT);
      },
      testing::ExitedWithCode(32), "181");
}

// Compares twice with a copy taken beforehand: what the handler received, and what the definition
// holds after the call.
TEST_F(FhBridge, CommitPassesTheDefinitionUnchanged) {
  enter(kHdrAttrNewerStatus);
  // A compact definition, in a buffer as long as a short block: the stand-in handler reads the
  // block as one.
  unsigned char def[FCD_SIZE_SHORT] = {'4', '1', 0, 1};
  unsigned char before[FCD_SIZE_SHORT];
  std::memcpy(before, def, sizeof def);
  answer(direct("41"));  // the handler leaves the block as it was; "41" would raise if mapped
  fh_gen_call(nullptr, def, FH_OP_COMMIT);
  ASSERT_EQ(fake_->count, 1);
  EXPECT_EQ(fake_->calls[0].opcode[1], FH_OP_COMMIT);
  EXPECT_EQ(std::memcmp(fake_->calls[0].block, before, sizeof def), 0);
  EXPECT_EQ(std::memcmp(def, before, sizeof def), 0);  // no expansion, no status bits, no raise
}

// With this attribute the caller passes a finished block, not a compact definition. A status of
// "35" then ends the run with the file's name in the message, unless one of the two flag bits says
// the program deals with errors itself.
TEST_F(FhBridge, CompleteBlockErrorRaisesUnlessTheProgramHandlesIt) {
  enter(kHdrAttrCompleteBlocks);
  EXPECT_EXIT(
      {
        unsigned char* b = short_block("lost.dat");
        answer(direct("35"));
        fh_gen_call(nullptr, b, FH_OP_OPEN_INPUT);
      },
      testing::ExitedWithCode(32), "lost.dat");
  struct Case {
    size_t offset;
    unsigned char value;
  } handled[] = {{FCD_ACCESS_FLAGS, 0x80}, {FCD_NO_ERROR_FLAGS, 0x01}};
  for (const Case& c : handled) {
    unsigned char* b = short_block("lost.dat");
    b[c.offset] = c.value;
    // Preset to a nonzero value so that its clearing by the call can be seen.
    b[FCD_GEN_BYTE_35] = 7;
    *fake_ = {};
    KitFhAnswer a = direct("35");
    a.open_mode = 3;
    answer(a);
    fh_gen_call(nullptr, b, FH_OP_OPEN_INPUT);
    EXPECT_EQ(status(b), "35");
    EXPECT_EQ(b[FCD_GEN_BYTE_35], 0);
    EXPECT_EQ(registers_, 4);
  }
}

// --- CBL_FILE_ERROR and names ------------------------------------------------------------------

int report_file_error(const char*, uint32_t) {
  // The hook runs in the child process of the exit test, so standard error is the way to get the
  // number out to the parent's pattern.
  std::fprintf(stderr, "[file error %d]\n", xe_call_state(rt_thread_context())->file_error);
  return 1;
}

TEST_F(FhBridge, FileErrorRecordsTheExtendedCodeAndRaises) {
  // An error status decides the number itself: "35" gives 13 and "41" gives 141, although 77 was
  // recorded last. With "00" there is nothing to translate, and the recorded 77 is used.
  struct Case {
    const char* status;
    const char* shown;
  } cases[] = {{"35", "\\[file error 13\\]"}, {"41", "\\[file error 141\\]"},
               {"00", "\\[file error 77\\]"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EXIT(
        {
          cobposterrorproc(0, report_file_error);
          zK_fh_set_lasterror(77);
          unsigned char* b = short_block("err.dat");
          std::memcpy(b, c.status, 2);
          CBL_FILE_ERROR(b);
        },
        testing::ExitedWithCode(32), c.shown);
  }
}

TEST_F(FhBridge, FileNameOfBothLayouts) {
  unsigned char long_block[FCD_SIZE_LONG] = {};
  long_block[FCD_LAYOUT] = 1;
  const char* quoted = "\"my file.dat\" ";
  // The long layout holds the name's address as a full 8-byte pointer, so the name need not be in
  // low storage.
  std::memcpy(long_block + FCDL_FILE_NAME, &quoted, sizeof quoted);
  // Counts eleven characters of name, two quotes and the space after them. The quotes are dropped,
  // and the space between them stays part of the name.
  long_block[FCDL_NAME_LENGTH + 1] = 14;
  char out[260];
  EXPECT_STREQ(fh_fcd_filename(long_block, out), "my file.dat");

  std::string big(300, 'a');
  const char* p = big.c_str();
  std::memcpy(long_block + FCDL_FILE_NAME, &p, sizeof p);
  // High byte first: 300 is 1 and 44.
  long_block[FCDL_NAME_LENGTH] = 300 >> 8;
  long_block[FCDL_NAME_LENGTH + 1] = 300 & 0xFF;
  // Filled with 'x' so that an empty result can only come from the call writing a zero.
  std::memset(out, 'x', sizeof out);
  fh_fcd_filename(long_block, out);
  EXPECT_EQ(std::strlen(out), 0u) << "a name of 260 characters does not fit";
  // A space ends an unquoted name. The length field still says 300, but the 250 characters before
  // the space now fit. The change is made in place, so the address in the block stays good.
  big[250] = ' ';
  fh_fcd_filename(long_block, out);
  EXPECT_EQ(std::strlen(out), 250u);

  // A null name address gives an empty name, whatever the length field says.
  std::memset(long_block + FCDL_FILE_NAME, 0, 8);
  EXPECT_STREQ(fh_fcd_filename(long_block, out), "");
  unsigned char* s = short_block("short.dat");
  EXPECT_STREQ(fh_fcd_filename(s, out), "short.dat");
}

// --- x"DC" and x"DD" ---------------------------------------------------------------------------

TEST_F(FhBridge, ValueCallsKeepRelativeRecord) {
  unsigned char block[FCD_SIZE_LONG] = {};
  block[FCD_LAYOUT] = 1;
  const unsigned char kept[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::memcpy(block + FCDL_RELATIVE_RECORD, kept, 8);
  unsigned char st = 0, value[4] = {0, 0, 1, 0};
  // The 4-byte value is widened to the block's 8-byte relative record for the handler, zeros in
  // front, and the caller's own number is put back afterwards. No answer is scripted, and the call
  // still ends with '0'.
  _zKiD7DD(&st, block, value);
  EXPECT_EQ(st, '0');
  ASSERT_EQ(fake_->count, 1);
  EXPECT_EQ(fake_->calls[0].opcode[0], 0x00);
  EXPECT_EQ(fake_->calls[0].opcode[1], 0x12);
  const unsigned char sent[8] = {0, 0, 0, 0, 0, 0, 1, 0};
  EXPECT_EQ(std::memcmp(fake_->calls[0].block + FCDL_RELATIVE_RECORD, sent, 8), 0);
  EXPECT_EQ(std::memcmp(block + FCDL_RELATIVE_RECORD, kept, 8), 0);

  // The other direction: the handler puts a number in the block, its last four bytes go to the
  // value field, and the block gets its old number back.
  KitFhAnswer a = index(0);
  a.set_relative = true;
  std::memcpy(a.relative, "\x11\x22\x33\x44\x55\x66\x77\x88", 8);
  answer(a);
  _zKiD7DC(&st, block, value);
  EXPECT_EQ(st, '0');
  EXPECT_EQ(std::memcmp(value, "\x55\x66\x77\x88", 4), 0);
  EXPECT_EQ(std::memcmp(block + FCDL_RELATIVE_RECORD, kept, 8), 0);

  // Short layout: 4 bytes at 72. A handler error: "9", the value field unchanged.
  unsigned char* s = short_block();
  std::memcpy(s + FCD_RELATIVE_RECORD, kept, 4);
  a = index(9);
  // The new answer carries a relative record of zeros, so a copy made in spite of the error would
  // show in the value field.
  a.set_relative = true;
  answer(a);
  _zKiD7DC(&st, s, value);
  EXPECT_EQ(st, '9');
  EXPECT_EQ(std::memcmp(value, "\x55\x66\x77\x88", 4), 0);
  EXPECT_EQ(std::memcmp(s + FCD_RELATIVE_RECORD, kept, 4), 0);
}

// --- Binding ---------------------------------------------------------------------------------

int g_handler_searches = 0;
// A finder that only watches: it counts searches for the handler's name and returns null, so the
// search goes on to the other finders and the real module is still loaded.
EntryRecord* count_handler(ThreadContext*, FileNameRecord* name, uint32_t*, LoadStatus*) {
  if (name && name->name && std::strcmp(name->name, "zKFH") == 0) ++g_handler_searches;
  return nullptr;
}

TEST_F(FhBridge, HandlerIsSearchedOnce) {
  ld_finder_register(0xFF0FFF, 0xFFFFFFFF, count_handler, -1, 98);
  unsigned char* b = short_block();
  // The first call binds the handler and the next two use that binding, which leaves the count at
  // one.
  for (int i = 0; i < 3; ++i) call(b);
  EXPECT_EQ(fake_->count, 3);
  EXPECT_EQ(g_handler_searches, 1);
}

// Runs entirely in the exit test's child, so neither the useless COBPATH nor the started run time
// affects other tests. The path must be set before cobinit.
void call_without_handler() {
  setenv("COBPATH", "/nonexistent-zk-dir", 1);
  cobinit();
  unsigned char* b = static_cast<unsigned char*>(ow_low_alloc(FCD_SIZE_SHORT));
  unsigned char code[2] = {FH_OP_STANDARD, FH_OP_OPEN_INPUT};
  EXTFH(code, b);
}

// A plain test without the fixture, whose SetUp would point COBPATH at the kit directory and load
// the handler.
TEST(FhBridgeMissing, NoHandlerIsTheLoadErrorNamingIt) {
  EXPECT_EXIT(call_without_handler(), testing::ExitedWithCode(32), "zKFH");
}

}  // namespace
