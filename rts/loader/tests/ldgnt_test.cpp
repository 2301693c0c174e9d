// Tests of generated-code files, each program a fixture written at build time from a description
// in gnt/: the header check, where a program is entered, relocations (absolute data, far calls
// through stubs, the byte-level types, the error routines, the work-area types), the errors of a
// load and the crafted files that must fail cleanly, entries from external symbols and common
// items, logical and physical cancel, two threads loading one program, the entry-name listing
// and low storage below a limit.
//
// Every case starts the run time with COBPATH at a private copy of the fixtures, so that a case
// may remove a file.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <latch>
#include <string>
#include <thread>

#include "cobkrnm.h"
#include "rts/core/owlowmem.h"
#include "rts/core/rtinit.h"
#include "rts/core/rtthred.h"
#include "rts/core/rttune.h"
#include "rts/loader/dbvect.h"
#include "rts/loader/ldgnt.h"
#include "rts/loader/ldsrch.h"
#include "rts/loader/ldtable.h"
#include "rts/core/thrareas.h"
#include "rts/loader/rtsvarea.h"
#include "rts/loader/xestate.h"

namespace fs = std::filesystem;

namespace {

// The image, stub and low-storage checks measure against this line. An address below it fits a
// 32-bit word with the top bit clear, so it survives being held as a signed or an unsigned word.
constexpr uint64_t k2G = uint64_t{1} << 31;

// The process id in the directory name keeps test processes that run side by side apart. Cases
// within one process reuse the same path one after the other.
class GntTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ldgnt_test." + std::to_string(getpid()));
    // A copy onto files that already exist is an error, so anything left at this path must go
    // before the fixtures are copied in.
    fs::remove_all(dir_);
    fs::copy(ZK_GNT_DIR, dir_);
    setenv("COBPATH", dir_.c_str(), 1);
    ASSERT_EQ(cobinit(), 0);
    ctx_ = rt_thread_context();
  }
  void TearDown() override {
    // Both hooks are cleared here too, because a failed ASSERT leaves the case before it can do so
    // itself. This comes before cobtidy, so that tidying cannot reach a callback whose counter was
    // a local of the finished case.
    ow_low_set_map_proc(nullptr);
    db_callback_set(nullptr);
    if (_zKinit != 0) cobtidy();
    fs::remove_all(dir_);
  }
  // The program's entry as a program search finds it (null: see status_).
  EntryRecord* find(const char* name) {
    // The status is cleared first, so that an error read after the search belongs to this search
    // and not to an earlier one.
    status_ = LoadStatus{};
    return ld_search(ctx_, name, kEntryProgram, &status_);
  }
  static int32_t run(const EntryRecord* e) {
    // Enters the machine code directly as a function without arguments, past the search and the
    // call handling. The entry must be non-null and its image still loaded.
    return reinterpret_cast<int32_t (*)()>(e->address)();
  }
  // Looks in the entry table only and never loads a file, so null means "not registered" even when
  // the program's file is on the path.
  EntryRecord* table(const char* name) { return ld_table_find_only(ctx_, name, 0); }

  fs::path dir_;
  ThreadContext* ctx_ = nullptr;
  LoadStatus status_{};
};

// --- Recognition and entry ------------------------------------------------------------------

TEST(GntHeaderCheck, AcceptsTheMarkedMachinesWithOneToFourSections) {
  // Header word 1 holds bytes 0-3 big-endian: machine and section count, each little-endian.
  auto word = [](uint16_t machine, uint16_t sections) {
    // Example: machine 0x0329 with 2 sections lies in the file as 29 03 02 00, so the word is
    // 0x29030200.
    return uint32_t{static_cast<uint8_t>(machine)} << 24 | uint32_t{static_cast<uint8_t>(machine >> 8)} << 16 |
           uint32_t{static_cast<uint8_t>(sections)} << 8 | static_cast<uint8_t>(sections >> 8);
  };
  for (uint16_t machine : {0x0329, 0x032D, 0x0339, 0x033D, 0x03AD, 0x03BD}) {
    for (uint16_t sections = 1; sections <= 4; ++sections) {
      EXPECT_TRUE(ld_gnt_header_check(nullptr, nullptr, word(machine, sections), 0))
          << std::hex << machine << " " << sections;
    }
    // The machine is one that was just accepted, so only the count of five can be the cause of the
    // refusal.
    EXPECT_FALSE(ld_gnt_header_check(nullptr, nullptr, word(machine, 5), 0)) << std::hex << machine;
  }
  // Two sections is a count accepted above, so these refusals come from the machine alone.
  EXPECT_FALSE(ld_gnt_header_check(nullptr, nullptr, word(0x03A9, 2), 0));
  EXPECT_FALSE(ld_gnt_header_check(nullptr, nullptr, word(0x014C, 2), 0));
}

TEST_F(GntTest, AProgramIsEnteredByItsNameElseAtDefaultElseAtTheImageStart) {
  // Each fixture answers its own number, so the result shows which entry point was reached. The
  // call also loads HELLO, which the table look-up below relies on.
  EXPECT_EQ(cobcall("HELLO", 0, nullptr), 42);
  EXPECT_EQ(cobcall("DEFLT", 0, nullptr), 7);
  EXPECT_EQ(cobcall("START", 0, nullptr), 5);
  EntryRecord* e = table("HELLO");
  ASSERT_NE(e, nullptr);
  // The kEntryInTable bit is masked out, so the expected word covers the remaining flags only.
  EXPECT_EQ(e->flags & ~kEntryInTable, 0x40010202u);
  EXPECT_EQ(e->owner, -1);
  EXPECT_STREQ(e->qualifier, "gnt");
  EXPECT_LT(reinterpret_cast<uintptr_t>(e->address), k2G) << "the image lies below 2 GB";
  ProgramRecord* r = e->ops->program_record(ctx_, e);
  ASSERT_NE(r, nullptr);
  // For a program entered by its own name, one record serves both as the main entry and as the
  // entry the load began with.
  EXPECT_EQ(r->main_entry, e);
  EXPECT_EQ(r->load_header, e);
  EXPECT_EQ(r->code_base, r->image);
  EXPECT_STREQ(r->directory, dir_.c_str());
  EXPECT_STREQ(r->base_name, "HELLO");
  char path[300];
  EXPECT_STREQ(e->ops->file_name(e, path), (dir_ / "HELLO.gnt").c_str());
}

// --- Relocations --------------------------------------------------------------------------------

TEST_F(GntTest, AnAbsoluteOperandReadsTheRelocatedDataWord) {
  EXPECT_EQ(cobcall("ABS32", 0, nullptr), 0x102A);
}

TEST_F(GntTest, ARelativeCallBeyondReachGoesThroughAStub) {
  // mov eax,99; ret in a page above 4 GB, entered as a direct-call entry.
  void* far = mmap(reinterpret_cast<void*>(uint64_t{0x7e0000000000}), 4096, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(far, MAP_FAILED);
  // Without MAP_FIXED the address is only a hint, so the result is checked. A 32-bit displacement
  // reaches at most 2 GB ahead, and from an image below 2 GB that ends below 4 GB. A page above 4
  // GB is therefore surely out of reach.
  ASSERT_GT(reinterpret_cast<uintptr_t>(far), uint64_t{1} << 32);
  const uint8_t code[] = {0xB8, 99, 0, 0, 0, 0xC3};
  std::memcpy(far, code, sizeof code);
  // The page is filled while writable and only then made executable, so it never needs both rights
  // at once.
  ASSERT_EQ(mprotect(far, 4096, PROT_READ | PROT_EXEC), 0);
  static char name[] = "FARENTRY";
  EntryRecord entry{name, "", nullptr, far, nullptr, kEntryDirectCall | kEntryProgram | kEntryFile, 8,
                    nullptr, 0};
  // The entry goes into the table before FARCALL is loaded, so that the name is already there when
  // the program's call is bound.
  ASSERT_EQ(ld_table_insert(ctx_, &entry, -1, nullptr), 1);
  EXPECT_EQ(cobcall("FARCALL", 0, nullptr), 99);
  // The record is a local variable and the table refers to it, so it has to leave the table before
  // the case returns. The check above is an EXPECT, which lets a wrong answer still reach this
  // line.
  ld_table_remove(ctx_, &entry, -1);
}

TEST_F(GntTest, EachByteLevelTypePatchesItsWord) {
  EntryRecord* code = find("RELOCS");
  ASSERT_NE(code, nullptr) << status_.rts_error;
  // The table look-up loads nothing, so finding WORDS shows that loading RELOCS registered it as
  // well.
  EntryRecord* words = table("WORDS");
  ASSERT_NE(words, nullptr);
  EXPECT_EQ(words->flags & ~kEntryInTable, 0x40020202u) << "type bit 0: an exported name";
  auto* w = static_cast<const uint8_t*>(words->address);
  const uint64_t a = reinterpret_cast<uintptr_t>(code->address);
  // Builds the value from the last byte down, so 11 11 34 12 gives 0x12341111. Reading single
  // bytes needs no alignment.
  auto le = [](const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
  };
  auto be = [](const uint8_t* p) { return uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3]; };
  // Type 129 is relative to the place it patches, so its row needs the address of its own word.
  const uint64_t p4 = reinterpret_cast<uintptr_t>(w + 4);
  // Expected words follow from the code address a. With a = 0x12345678, type 131 puts the high
  // half above 0x1111, giving 0x12341111, and type 132 the low half above 0x2222, giving
  // 0x56782222. For type 129, if a lies 0x100 below its word, (4 - 256) / 4 = -63, which masked to
  // 26 bits under 0xFC000000 gives 0xFFFFFFC1.
  struct Row {
    int type;
    uint32_t got;
    uint32_t want;
  } rows[] = {
      {10, be(w), static_cast<uint32_t>(0x10 + a)},
      {129, be(w + 4), 0xFC000000u | (static_cast<uint32_t>((4 + static_cast<int64_t>(a - p4)) / 4) & 0x03FFFFFF)},
      {131, le(w + 8, 4), 0x1111u | static_cast<uint32_t>(a >> 16) << 16},
      {132, le(w + 12, 4), 0x2222u | static_cast<uint32_t>(a & 0xFFFF) << 16},
      {33, le(w + 16, 4), static_cast<uint32_t>(5 + reinterpret_cast<uintptr_t>(w + 16))},
      {133, le(w + 20, 4), static_cast<uint32_t>(3 + a)},
  };
  for (const Row& row : rows) EXPECT_EQ(row.got, row.want) << "type " << row.type;
}

TEST_F(GntTest, CodePatchedByTheErrorTypesRaisesTheirErrorsWhenItRuns) {
  EntryRecord* bad = find("BADCODE");
  ASSERT_NE(bad, nullptr) << status_.rts_error;
  // 0xE8 is the opcode of a relative call, so this shows that the load patched the code itself and
  // the error waits until the program runs.
  EXPECT_EQ(static_cast<const uint8_t*>(bad->address)[4], 0xE8);
  // The error ends the process with code 32, so the program runs in the child process of a death
  // test. The middle of the pattern lets the two parts of the message stand on different lines.
  EXPECT_EXIT(run(bad), testing::ExitedWithCode(32), "error code: 200,(.|\n)*ldgnt.c:5.0.0, line 1386");
  EntryRecord* old = find("OLDCODE");
  ASSERT_NE(old, nullptr) << status_.rts_error;
  EXPECT_EXIT(run(old), testing::ExitedWithCode(32), "error code: 165,");
}

TEST_F(GntTest, TheWorkAreaTypesReadTheRunningProgram) {
  // A running program as its frame shows it: a work area whose 8-byte slots at W+0x28 (data base)
  // and W+0x20 hold known values (the second one too large for a 32-bit word), and a header in
  // low storage.
  alignas(8) uint8_t work[0x70] = {};
  const uint64_t data_base = 0x1234000, slot20 = uint64_t{1} << 32;
  std::memcpy(work + 0x28, &data_base, 8);
  std::memcpy(work + 0x20, &slot20, 8);
  // WORKC's word receives this address, so the header must lie below 2 GB to fit it.
  auto* header = static_cast<ProgramHeader*>(ow_low_alloc_below(sizeof(ProgramHeader), k2G));
  ASSERT_NE(header, nullptr);
  ProgramFrame frame{};
  frame.work_area = frame.work_area2 = work;
  frame.header = header;
  ThreadCallState* cs = xe_call_state(ctx_);
  // The thread's real chain head is kept, because the frame put in its place is a local of this
  // case.
  ProgramFrame* saved = cs->chain_head;
  cs->chain_head = &frame;
  struct Row {
    const char* program;
    uint64_t want;
  } rows[] = {{"WORKAREA", data_base}, {"WORKB", slot20}, {"WORKC", reinterpret_cast<uintptr_t>(header)}};
  for (const Row& row : rows) {
    EntryRecord* e = find(row.program);
    // Only WORKB comes here, as its slot holds 0x100000000. The data base is 0x1234000, and the
    // header was allocated below the limit.
    if (row.want >= k2G) {
      EXPECT_EQ(e, nullptr) << row.program << ": a value that does not fit is refused";
      EXPECT_EQ(status_.rts_error, 198) << row.program;
      continue;
    }
    ASSERT_NE(e, nullptr) << row.program << " " << status_.rts_error;
    uint32_t word;
    // The patched word starts one byte into the program and need not be aligned, so it is copied
    // out and not read through a pointer.
    std::memcpy(&word, static_cast<const uint8_t*>(e->address) + 1, 4);
    EXPECT_EQ(word, row.want) << row.program;
  }
  // The chain lets go of the frame before the header that the frame points to is freed.
  cs->chain_head = saved;
  ow_low_free(header);
}

// --- Failed loads ---------------------------------------------------------------------------------

OwLowMapProc g_refuse_map = [](void*, size_t, int, int, int, long) { return MAP_FAILED; };

TEST_F(GntTest, AFailedLoadReportsItsErrorAndLeavesNothingRegistered) {
  // WORKAREA is among the failures because no frame is put on the call chain here. The same file
  // loads in the case above, which supplies one.
  struct Case {
    const char* program;
    int error;
  } cases[] = {
      {"OLDMARK", 165}, {"NOMARK", 198}, {"EMPTYSTR", 120}, {"BADTYPE", 123}, {"SHORTRAW", 198},
      {"WORKAREA", 198},
      // Crafted files: every offset, index and place is checked before it is used.
      {"MPLACE", 198}, {"MEDGE", 198}, {"MBEFORE", 198}, {"MSYMIDX", 198}, {"MSTROFF", 198},
      {"MSECOFF", 198}, {"MRELOFF", 198}, {"MSYMTAB", 198}, {"MSYMCNT", 198}, {"MOPTHDR", 198},
      {"MEXTCNT", 198}, {"MSECNUM", 198}, {"MHDRPTR", 198}, {"MNAMES", 198}, {"MHDRALN", 198},
      {"MODDHDR", 198},  // a header at an odd address, its fields read as bytes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find(c.program), nullptr) << c.program;
    // Both values are checked: the status says that the load failed, and the error number says
    // why.
    EXPECT_EQ(status_.status, kLoadError) << c.program;
    EXPECT_EQ(status_.rts_error, c.error) << c.program;
    EXPECT_EQ(table(c.program), nullptr) << c.program;
    // Nothing in this case loads HELLO itself, so an entry of that name could only have been left
    // behind by the file that just failed.
    EXPECT_EQ(table("HELLO"), nullptr) << c.program << ": a symbol of the failed file stayed";
  }
}

TEST_F(GntTest, ARefusedLowMappingIsError105) {
  // The replacement refuses every mapping it is asked for, so the load fails for want of low
  // storage and not because of the file.
  ow_low_set_map_proc(g_refuse_map);
  EXPECT_EQ(find("HELLO"), nullptr);
  EXPECT_EQ(status_.rts_error, 105);
  // The normal mapping has to be back before the second attempt, which must load the same file
  // from the start.
  ow_low_set_map_proc(nullptr);
  EXPECT_EQ(table("HELLO"), nullptr);
  EXPECT_EQ(cobcall("HELLO", 0, nullptr), 42) << "nothing of the failed load is in the way";
}

// --- Entries ------------------------------------------------------------------------------------

TEST_F(GntTest, ExternalSymbolsBecomeUpperCaseEntries) {
  ASSERT_NE(find("LOWNAME"), nullptr) << status_.rts_error;
  EntryRecord* main = table("LOWNAME");
  EntryRecord* second = table("SECOND_ENTRY_NAME");
  EntryRecord* data = table("DATAWORD");
  ASSERT_TRUE(main && second && data);
  EXPECT_EQ(run(main), 3);
  EXPECT_EQ(run(second), 4);
  // An entry made from an external symbol carries the same flags as the main entry of HELLO.
  EXPECT_EQ(second->flags & ~kEntryInTable, 0x40010202u);
  EXPECT_EQ(*static_cast<const uint32_t*>(data->address), 9u);
  // The name is asked for in lower case and still leads to the upper-case record, since case
  // sensitivity is off here.
  EXPECT_EQ(ld_table_find(ctx_, "second_entry_name", nullptr, kEntryProgram), second);
}

TEST_F(GntTest, WithCaseSensitivityEntryNamesKeepTheirCase) {
  // The setting must be on before the load, because the case of the names is fixed when the
  // entries are registered.
  rt_config_block.case_sensitivity = 1;
  EntryRecord* e = find("LOWNAME");
  ASSERT_NE(e, nullptr) << status_.rts_error;
  EXPECT_STREQ(e->name, "LOWNAME") << "the base name comes from the file name";
  ASSERT_NE(table("second_entry_name"), nullptr);
  EXPECT_EQ(table("SECOND_ENTRY_NAME"), nullptr);
  // The block is global, and later cases expect upper-case names.
  rt_config_block.case_sensitivity = 0;
}

TEST_F(GntTest, ACommonItemIsZeroedLowAndShared) {
  // Each program answers the address of the common item as a 32-bit number. That loses nothing,
  // because the item lies below 2 GB.
  int32_t a = cobcall("COMMA", 0, nullptr);
  int32_t b = cobcall("COMMB", 0, nullptr);
  EntryRecord* shared = table("SHARED");
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->flags & ~kEntryInTable, 0x20102u);
  uintptr_t address = reinterpret_cast<uintptr_t>(shared->address);
  EXPECT_EQ(static_cast<uintptr_t>(a), address);
  EXPECT_EQ(static_cast<uintptr_t>(b), address) << "the second program uses the first's item";
  EXPECT_LT(address, k2G);
  const uint8_t zero[16] = {};
  EXPECT_EQ(std::memcmp(shared->address, zero, 16), 0);
}

// --- Cancel -------------------------------------------------------------------------------------

TEST_F(GntTest, ALogicalCancelKeepsTheImageAndMarksTheDataForInitialisation) {
  ASSERT_EQ(cobcall("LOWNAME", 0, nullptr), 3);
  EntryRecord* main = table("LOWNAME");
  ProgramHeader* h = main->ops->program_record(ctx_, main)->header;
  // As the program's first entry does: active, its data initialised.
  rt_savarea_activate_locked(h);
  // The bit is cleared first, so that finding it set after the cancel shows that the cancel set
  // it.
  hdr_state_clear(h, kHdrInitData);
  rt_config_block.default_cancel_mode = 1;
  cobcancel("LOWNAME");
  EXPECT_TRUE(hdr_state(h) & kHdrInitData);
  EXPECT_EQ(table("SECOND_ENTRY_NAME"), nullptr) << "the other entries left the table";
  // The main name stays in the table as a placeholder, through which the next call finds its way
  // back to the kept image.
  EXPECT_TRUE(table("LOWNAME")->flags & kEntryPlaceholder);
  // With the file gone, the next call can succeed only from the image in storage.
  fs::remove(dir_ / "LOWNAME.gnt");
  EXPECT_EQ(cobcall("LOWNAME", 0, nullptr), 3) << "run from the kept image";
  EXPECT_EQ(table("LOWNAME"), main);
  EXPECT_NE(table("SECOND_ENTRY_NAME"), nullptr) << "registered again";
}

TEST_F(GntTest, APhysicalCancelFreesTheImage) {
  std::atomic<int> gone{0};
  // The callback is a plain function pointer and cannot capture, so it reaches this case's counter
  // through a static pointer.
  static std::atomic<int>* counter;
  counter = &gone;
  db_callback_set([](void*, int32_t event, intptr_t, intptr_t, int32_t, int32_t, int32_t) {
    if (event == 526) ++*counter;
    return 0;
  });
  ASSERT_EQ(cobcall("HELLO", 0, nullptr), 42);
  // The address is noted before the cancel takes the record away. Afterwards it is only asked
  // about, never read through.
  void* image = table("HELLO")->address;
  ASSERT_TRUE(ow_low_owns(image, 1));
  EXPECT_EQ(CBL_CANCEL(0x1, "HELLO "), 0);
  EXPECT_EQ(gone.load(), 1);
  EXPECT_FALSE(ow_low_owns(image, 1)) << "the image went back to low storage";
  EXPECT_EQ(table("HELLO"), nullptr);
  // With image and file both gone, the search must end in 173. An answer here would mean that some
  // copy of the program had been kept.
  fs::remove(dir_ / "HELLO.gnt");
  EXPECT_EQ(find("HELLO"), nullptr);
  EXPECT_EQ(status_.rts_error, 173);
}

TEST_F(GntTest, APhysicalCancelThatTheHookKeepsOnlyTakesTheMainEntry) {
  // An answer other than 0 makes the cancel keep the image. Only the main name then leaves the
  // table, and the secondary entries stay callable.
  ld_gnt_keep_hook = [](ThreadContext*, ProgramHeader*) { return 1; };
  ASSERT_EQ(cobcall("LOWNAME", 0, nullptr), 3);
  void* image = table("LOWNAME")->address;
  EXPECT_EQ(CBL_CANCEL(0x1, "LOWNAME "), 0);
  // The hook is global, so it is taken back before the checks and before the run time is tidied.
  ld_gnt_keep_hook = nullptr;
  EXPECT_EQ(table("LOWNAME"), nullptr);
  EXPECT_NE(table("SECOND_ENTRY_NAME"), nullptr);
  EXPECT_TRUE(ow_low_owns(image, 1)) << "the image is kept";
}

TEST_F(GntTest, CancellingARunningProgramIsError177) {
  ASSERT_EQ(cobcall("HELLO", 0, nullptr), 42);
  EntryRecord* main = table("HELLO");
  ProgramRecord* r = main->ops->program_record(ctx_, main);
  // Makes the program look as if it were running, without a real frame on the chain.
  r->active_frames = 1;
  EXPECT_EXIT(cobcancel("HELLO"), testing::ExitedWithCode(32), "error code: 177,");
  // The error ended only the child process, so the count is still 1 here and must be cleared
  // before the run time is tidied.
  r->active_frames = 0;
}

// A data context's destroy cancels a running program's data of that context only: no 177, and
// the program and its entries stay.
TEST_F(GntTest, ADataContextsCancelOfARunningProgramKeepsIt) {
  ASSERT_EQ(cobcall("HELLO", 0, nullptr), 42);
  EntryRecord* main = table("HELLO");
  ProgramRecord* r = main->ops->program_record(ctx_, main);
  r->active_frames = 1;
  // Calls the entry's own cancel operation, since cobcancel on a running program would end in
  // error 177.
  EXPECT_EQ(main->ops->cancel(ctx_, main, kCancelKeepArrays), 0);
  r->active_frames = 0;
  EXPECT_EQ(table("HELLO"), main);
  EXPECT_EQ(cobcall("HELLO", 0, nullptr), 42);
}

// --- Threads ------------------------------------------------------------------------------------

TEST_F(GntTest, TwoThreadsLoadingOneProgramMakeOneImage) {
  static std::atomic<int> loaded{0};
  // The counter is static so that the callback can reach it, and a repeated run of the case would
  // otherwise start from the old count.
  loaded = 0;
  db_callback_set([](void*, int32_t event, intptr_t, intptr_t, int32_t, int32_t, int32_t) {
    if (event == 512) ++loaded;
    return 0;
  });
  // Both threads wait until the other has arrived, so that their searches for the unloaded program
  // overlap.
  std::latch start(2);
  int32_t answers[2] = {};
  auto call = [&](int i) {
    start.arrive_and_wait();
    // Each thread writes its own element, and the results are read only after both joins, so no
    // lock is needed.
    answers[i] = cobcall("LOWNAME", 0, nullptr);
  };
  std::thread a(call, 0), b(call, 1);
  a.join();
  b.join();
  EXPECT_EQ(answers[0], 3);
  EXPECT_EQ(answers[1], 3);
  EXPECT_EQ(loaded.load(), 1) << "one image registered";
  EntryRecord* main = table("LOWNAME");
  ASSERT_NE(main, nullptr);
  // The three entries are LOWNAME, SECOND_ENTRY_NAME and DATAWORD. A second registration by the
  // other thread would raise the count.
  EXPECT_EQ(main->ops->program_record(ctx_, main)->entry_count, 3u);
}

// --- Listing ------------------------------------------------------------------------------------

TEST_F(GntTest, EpointsListsEveryNameOnceThenBlanks) {
  // Zero starts a listing. The same variable is handed back on each call, so that the next one
  // continues after the last name.
  uint8_t first = 0;
  char buffer[30];
  std::string names;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(zK_gnt_epoints(&first, buffer, "LISTA "), 0);
    // A name fills the 30-byte field with blanks and has no closing null, so the length is given
    // explicitly.
    names += std::string(buffer, 30) + "|";
  }
  EXPECT_EQ(names, "LISTA" + std::string(25, ' ') + "|SECOND" + std::string(24, ' ') + "|THIRDNAME" +
                       std::string(21, ' ') + "|");
  // The end of the list is not an error: the answer is still 0 and the field is all blanks.
  EXPECT_EQ(zK_gnt_epoints(&first, buffer, "LISTA "), 0);
  EXPECT_EQ(std::string(buffer, 30), std::string(30, ' '));
  EXPECT_EQ(table("LISTA"), nullptr) << "listing registers nothing";

  first = 0;
  ASSERT_EQ(zK_gnt_epoints(&first, buffer, "LONGNM "), 0);
  // The first name still comes out with 0. The next one is a character longer than the field,
  // which is answered with 2 and not cut short.
  EXPECT_EQ(zK_gnt_epoints(&first, buffer, "LONGNM "), 2) << "a 31-character name";
  first = 0;
  EXPECT_EQ(zK_gnt_epoints(&first, buffer, "NOSUCH "), 1);
}

// --- Low storage below a limit ---------------------------------------------------------------------

uint64_t g_limit = 0;
void* map_at_limit(void*, size_t length, int prot, int flags, int fd, long offset) {
  // MAP_32BIT is dropped so that the exact address decides. MAP_FIXED_NOREPLACE puts the mapping
  // at the limit or fails, and never replaces one that is already there.
  return mmap(reinterpret_cast<void*>(g_limit), length, prot,
              (flags & ~(MAP_32BIT | MAP_FIXED_NOREPLACE)) | MAP_FIXED_NOREPLACE, fd, offset);
}

TEST(GntLowStorage, AMappingThatReachesTheLimitIsReleased) {
  g_limit = 0x3000000;
  ow_low_set_map_proc(map_at_limit);
  // The mapping itself succeeds but starts at the limit instead of ending below it, so the request
  // has to give it back and answer null.
  EXPECT_EQ(ow_low_alloc_below(100, g_limit), nullptr);
  ow_low_set_map_proc(nullptr);
  // The released pages are free again.
  void* again = mmap(reinterpret_cast<void*>(g_limit), 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE,
                     -1, 0);
  EXPECT_EQ(again, reinterpret_cast<void*>(g_limit));
  munmap(again, 4096);
}

TEST(GntLowStorage, ABlockBelow16MBIsALiveLowBlock) {
  void* p = ow_low_alloc_below(5000, 0x1000000);
  ASSERT_NE(p, nullptr);
  // 5000 bytes take two pages of 4096, and both whole pages must end at or below 16 MB.
  EXPECT_LE(reinterpret_cast<uintptr_t>(p) + 8192, uint64_t{0x1000000});
  const uint8_t zero[5000] = {};
  EXPECT_EQ(std::memcmp(p, zero, sizeof zero), 0);
  uint32_t field = 0;
  EXPECT_TRUE(ow_addr32_put(&field, p));
  EXPECT_EQ(ow_addr32_get(&field), p);
  EXPECT_TRUE(ow_low_free(p));
  // The field still holds the old address. It answers null because the look-up accepts only
  // addresses inside live low blocks.
  EXPECT_EQ(ow_addr32_get(&field), nullptr);
}

}  // namespace
