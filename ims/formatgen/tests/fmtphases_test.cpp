// Phase 1's records taken by phase 2: a member with input and output messages, keys, cursors,
// literals and named device fields goes through FMTGEN's logic, and FMTGENB's logic reads the
// heap it wrote and builds every control block from it.
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "ims/formatgen/fmtgenb.h"
#include "ims/formatgen/tests/fgbstubs.h"
#include "ims/formatgen/tests/fmtfake.h"

namespace {

using namespace fmtfake;

// The operation tables hold plain functions, which cannot capture, so heap_read finds its fake
// through this pointer. phase_two sets it before the call; it owns nothing.
const Fake* g_heap_fake;
std::vector<std::string> g_lines;

// The copy takes length bytes whatever the string's size, so heap_bytes has to give back at least
// that many.
int heap_read(uint16_t, uint32_t offset, uint32_t length, void* buffer) {
  const std::string bytes = g_heap_fake->heap_bytes(offset, length);
  std::memcpy(buffer, bytes.data(), length);
  return 0;
}
void line(void*, const char* text, uint32_t length) { g_lines.emplace_back(text, length); }
void upper(void*, char*) {}
void lower(void*, char*) {}
// Builds base.extension without a terminator and puts its length in the block, high byte first:
// base MSGO with extension MOD gives 8 bytes, stored as 0 and 8.
int join(FileNameSplitBlock* b, char* output, const char*, const char* base,
         const char* extension) {
  auto len = [](const uint8_t* p) { return static_cast<size_t>(p[0] << 8 | p[1]); };
  const std::string name = std::string(base, len(b->base_length)) + "." +
                           std::string(extension, len(b->extension_length));
  std::memcpy(output, name.data(), name.size());
  b->name_length[0] = static_cast<uint8_t>(name.size() >> 8);
  b->name_length[1] = static_cast<uint8_t>(name.size());
  return 0;
}
// A fixed answer whatever the name: offset 1 and length 3 pick GEN out of GEN.SRC, counting from
// one.
int split(FileNameSplitBlock* b, char*) {
  b->base_offset[0] = 0;
  b->base_offset[1] = 1;
  b->base_length[0] = 0;
  b->base_length[1] = 3;
  return 0;
}
int locate(const char*, const uint8_t*, uint8_t*, uint8_t*, uint8_t*) { return 0; }
// Accepts a block and drops it; the test that uses it looks at the lines shown, not at file
// contents.
int write(const void*, const uint8_t*, const uint8_t*, const uint8_t*, const void*) { return 0; }

// Filled by position, so an entry must keep the place of its FgbOps member.
const FgbOps kFgbOps{nullptr, heap_read, line, fgbstub::env, fgbstub::current_date, upper, lower,
                     join, split, locate, fgbstub::create, write, fgbstub::close, fgbstub::rename,
                     fgbstub::remove, fgbstub::extfh, fgbstub::no_lock, fgbstub::no_lock,
                     fgbstub::low_alloc, fgbstub::low_free, fgbstub::addr32_put,
                     fgbstub::check};

// Runs phase 2 over the heap the fake holds, through the operations given, with the IDE file
// name given (blank when empty); the lines it shows go to g_lines.
int32_t phase_two(const Fake& fake, unsigned char* gen, const FgbOps& ops, const char* ide_name) {
  g_heap_fake = &fake;
  g_lines.clear();
  // New and zeroed for each run, so a call sees nothing of the one before it.
  auto state = std::make_unique<FgbState>();
  std::memset(state.get(), 0, sizeof *state);
  // Low byte first with a zero high byte, which holds for handles below 256.
  unsigned char handle[2] = {static_cast<unsigned char>(fake.open_handle), 0};
  unsigned char records[2];
  put_be16(records, 1);
  unsigned char opctl[1] = {0};
  unsigned char directory[kFgbDirectoryParam], ide[kFgbIdeParam];
  // Both names are blank-padded fields without a terminator, so ide_name may have at most
  // kFgbIdeParam characters.
  std::memset(directory, ' ', sizeof directory);
  std::memset(ide, ' ', sizeof ide);
  std::memcpy(ide, ide_name, std::strlen(ide_name));
  const FgbParams params{handle, gen + kGenHeapOffset, records, opctl, directory, ide};
  const int32_t rc = fgb_call(*state, ops, params);
  // The return code is already held, so the cancel follows success and failure alike without
  // changing the result.
  fgb_cancel(*state, ops);
  return rc;
}

TEST_F(FmtTest, PhaseTwoBuildsEveryBlockFromTheRecord) {
  std::memset(gen_ + kGenCode, 0, 5);
  gen_[kGenModel] = '2';
  std::memcpy(gen_ + kGenSpecialField, "SPCL    ", 8);
  fake_.cursors["PAGE1"] = {{3, 10, "FLDA"}, {5, 2, "FLDB"}};
  // FLDA stands in both messages, and FLDB in both input segments with lengths 6 and 2, so phase 2
  // meets device fields that are mapped more than once.
  EXPECT_EQ(0, run({"MSGI MSG TYPE=INPUT", " SEG", " MFLD PFKIN,LTH=1",
                    " MFLD (FLDA,'AB'),LTH=4,FILL=C'*'", " MFLD 'LIT',LTH=3",
                    " MFLD FLDB,LTH=6,ATTR=(YES,1),JUST=R", " SEG", " MFLD (SPCL,'Z'),LTH=2",
                    " MFLD FLDB,LTH=2", " MSGEND", "MSGO MSG TYPE=OUTPUT,NXT=MSGI", " SEG",
                    " MFLD FLDA,LTH=5", " MFLD (FLDC,'HELLO'),LTH=5", " MFLD (FLDD,TIME)",
                    " MSGEND", "FMT1 FMT", " DEV PFK=(PFKIN,'ONE',,NEXTMSG,5='A'),DSCA=X'00C0'",
                    "PAGE1 DPAGE CURSOR=((3,10,FLDA))", " DFLD 'TITLE',POS=(1,2),ATTR=(HI)",
                    "FLDA DFLD POS=(3,2),LTH=5,ATTR=(PROT,MOD)",
                    "FLDB DFLD POS=(4,2),LTH=8,EATTR=(BLUE,OUTL'03',HREV)",
                    "FLDC DFLD POS=(5,2),LTH=5", "FLDD DFLD POS=(6,2),LTH=8",
                    "SPCL DFLD POS=(7,2),LTH=2", " DFLD 'X',POS=(8,2)", " FMTEND"}));
  // Stops the test here on another count, because phase_two announces one record without looking
  // at this field.
  ASSERT_EQ(1, get_be16(gen_ + kGenRecordCount));

  EXPECT_EQ(0, phase_two(fake_, gen_, kFgbOps, "GEN.SRC"));
  std::string built;
  for (const std::string& l : g_lines) built += l + "\n";
  for (const char* block : {".MOD", ".DOF", ".DIF", ".MID"}) {
    EXPECT_NE(std::string::npos, built.find(block)) << block << " in\n" << built;
  }
}

// A directory in memory for the commit of a set: files by name, names that a directory holds,
// and a rename from one name that fails.
std::map<std::string, std::string> g_files;
std::set<std::string> g_dirs;
// mem_write finds its file by the last name created, not by the handle, so one file at a time may
// be open for writing.
std::string g_created, g_fail_from;
constexpr int kMissing = 0x3900 + 2, kNotFile = 0x3915, kFailed = 0x3900 + 5;

// Empties a file that already has the name, as a creation over it would, and leaves the handle to
// the stub.
int mem_create(const char* name, const uint8_t*, const uint8_t*, uint8_t*, void* handle) {
  g_created = name;
  g_files[name].clear();
  return fgbstub::create(name, nullptr, nullptr, nullptr, handle);
}
int mem_write(const void*, const uint8_t*, const uint8_t* count, const uint8_t*,
              const void* buffer) {
  // The count is four bytes, high byte first: 0, 0, 1, 2 is 258. The assign below replaces the
  // content, so a block must come in one write.
  const uint32_t n = static_cast<uint32_t>(count[0] << 24 | count[1] << 16 | count[2] << 8 | count[3]);
  g_files[g_created].assign(static_cast<const char*>(buffer), n);
  return 0;
}
int mem_check(const char* name, CblFileInfo*) {
  if (g_dirs.count(name)) return kNotFile;
  return g_files.count(name) ? 0 : kMissing;
}
// The forced failure and the directory test come before any change, so a refused rename leaves
// both names as they were. An existing target file is overwritten.
int mem_rename(const char* from, const char* to) {
  if (g_fail_from == from) return kFailed;
  if (g_dirs.count(to)) return kNotFile;
  auto it = g_files.find(from);
  if (it == g_files.end()) return kMissing;
  // Copied before the erase, which destroys the node that holds it.
  const std::string data = it->second;
  g_files.erase(it);
  g_files[to] = data;
  return 0;
}
int mem_remove(const char* name) { return g_files.erase(name) ? 0 : kMissing; }

const FgbOps kMemOps{nullptr, heap_read, line, fgbstub::env, fgbstub::current_date, upper, lower,
                     join, split, locate, mem_create, mem_write, fgbstub::close, mem_rename,
                     mem_remove, fgbstub::extfh, fgbstub::no_lock, fgbstub::no_lock,
                     fgbstub::low_alloc, fgbstub::low_free, fgbstub::addr32_put, mem_check};

// The four blocks of a call reach their names together. Whatever step of the commit fails (a
// name held by a directory, an earlier file that cannot be moved aside, a new block that cannot
// take its name), the directory is left as it was: the earlier set whole, no temporary file.
TEST_F(FmtTest, PhaseTwoReplacesASetWholeOrNotAtAll) {
  gen_[kGenModel] = '2';
  ASSERT_EQ(0, run({"MSGI MSG TYPE=INPUT", " SEG", " MFLD FLDA,LTH=5", " MSGEND",
                    "MSGO MSG TYPE=OUTPUT,NXT=MSGI", " SEG", " MFLD FLDA,LTH=5", " MSGEND",
                    "FMT1 FMT", " DEV", " DPAGE", "FLDA DFLD POS=(1,2),LTH=5", " FMTEND"}));
  auto call = [&]() { return phase_two(fake_, gen_, kMemOps, ""); };
  g_files.clear();
  g_dirs.clear();
  g_fail_from.clear();
  ASSERT_EQ(0, call());
  ASSERT_EQ(4u, g_files.size());
  std::vector<std::string> names;
  for (auto& [name, data] : g_files) {
    // Marks the old contents, so that a file left alone and a file built again can be told apart.
    names.push_back(name);
    data = "earlier " + name;
  }
  const std::map<std::string, std::string> earlier = g_files;
  std::string mid;  // the block written last
  for (const std::string& n : names) {
    // The size test keeps substr from a start position that wraps below zero on a short name.
    if (n.size() > 4 && n.substr(n.size() - 4) == ".MID") mid = n;
  }
  ASSERT_FALSE(mid.empty());

  // Each case expects the code of the step that failed. The last one relies on phase 2 writing the
  // new block under the final name plus .tmp before renaming it.
  const struct {
    const char* what;
    std::string dir, fail_from;
    int32_t rc;
  } cases[] = {
      {"a directory holds the MID's name", mid, "", kNotFile},
      {"the earlier MID cannot be moved aside", "", mid, kFailed},
      {"the new MID cannot take its name", "", mid + ".tmp", kFailed},
  };
  for (const auto& k : cases) {
    g_files = earlier;
    g_dirs.clear();
    if (!k.dir.empty()) {
      // A name is either a file or a directory, so the earlier file makes way and is also left out
      // of the wanted set.
      g_files.erase(k.dir);
      g_dirs.insert(k.dir);
    }
    g_fail_from = k.fail_from;
    EXPECT_EQ(k.rc, call()) << k.what;
    std::map<std::string, std::string> want = earlier;
    if (!k.dir.empty()) want.erase(k.dir);
    // Comparing whole maps catches a lost file, a changed one and a leftover temporary file at
    // once.
    EXPECT_EQ(want, g_files) << k.what;
    for (const std::string& l : g_lines) EXPECT_EQ(std::string::npos, l.find("Built")) << k.what;
  }
  // With nothing in the way the same call must succeed, which shows that the failures above came
  // from the cases and not from the record.
  g_files = earlier;
  g_dirs.clear();
  g_fail_from.clear();
  EXPECT_EQ(0, call());
  ASSERT_EQ(4u, g_files.size());
  for (const std::string& n : names) {
    ASSERT_TRUE(g_files.count(n)) << n;
    EXPECT_NE(earlier.at(n), g_files[n]) << n << " replaced";
  }
  EXPECT_EQ(4u, g_lines.size());
}

}  // namespace
