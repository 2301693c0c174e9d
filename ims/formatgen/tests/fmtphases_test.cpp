// Phase 1's records taken by phase 2: a member with input and output messages, keys, cursors,
// literals and named device fields goes through FMTGEN's logic, and FMTGENB's logic reads the
// heap it wrote and builds every control block from it.
#include <cstdlib>

#include "ims/formatgen/fmtgenb.h"
#include "ims/formatgen/tests/fgbstubs.h"
#include "ims/formatgen/tests/fmtfake.h"

namespace {

using namespace fmtfake;

const Fake* g_heap_fake;
std::vector<std::string> g_lines;

int heap_read(uint16_t, uint32_t offset, uint32_t length, void* buffer) {
  const std::string bytes = g_heap_fake->heap_bytes(offset, length);
  std::memcpy(buffer, bytes.data(), length);
  return 0;
}
void line(void*, const char* text, uint32_t length) { g_lines.emplace_back(text, length); }
void upper(void*, char*) {}
void lower(void*, char*) {}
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
int split(FileNameSplitBlock* b, char*) {
  b->base_offset[0] = 0;
  b->base_offset[1] = 1;
  b->base_length[0] = 0;
  b->base_length[1] = 3;
  return 0;
}
int locate(const char*, const uint8_t*, uint8_t*, uint8_t*, uint8_t*) { return 0; }
int write(const void*, const uint8_t*, const uint8_t*, const uint8_t*, const void*) { return 0; }

const FgbOps kFgbOps{nullptr, heap_read, line, fgbstub::env, fgbstub::current_date, upper, lower,
                     join, split, locate, fgbstub::create, write, fgbstub::close, fgbstub::rename,
                     fgbstub::remove, fgbstub::extfh, fgbstub::no_lock, fgbstub::no_lock,
                     fgbstub::low_alloc, fgbstub::low_free, fgbstub::addr32_put,
                  fgbstub::check};

TEST_F(FmtTest, PhaseTwoBuildsEveryBlockFromTheRecord) {
  std::memset(gen_ + kGenCode, 0, 5);
  gen_[kGenModel] = '2';
  std::memcpy(gen_ + kGenSpecialField, "SPCL    ", 8);
  fake_.cursors["PAGE1"] = {{3, 10, "FLDA"}, {5, 2, "FLDB"}};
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
  ASSERT_EQ(1, get_be16(gen_ + kGenRecordCount));

  g_heap_fake = &fake_;
  g_lines.clear();
  auto state = std::make_unique<FgbState>();
  std::memset(state.get(), 0, sizeof *state);
  unsigned char handle[2] = {static_cast<unsigned char>(fake_.open_handle), 0};
  unsigned char records[2];
  put_be16(records, 1);
  unsigned char opctl[1] = {0};
  unsigned char directory[kFgbDirectoryParam], ide[kFgbIdeParam];
  std::memset(directory, ' ', sizeof directory);
  std::memset(ide, ' ', sizeof ide);
  std::memcpy(ide, "GEN.SRC", 7);
  const FgbParams params{handle, gen_ + kGenHeapOffset, records, opctl, directory, ide};
  EXPECT_EQ(0, fgb_call(*state, kFgbOps, params));
  fgb_cancel(*state, kFgbOps);
  std::string built;
  for (const std::string& l : g_lines) built += l + "\n";
  for (const char* block : {".MOD", ".DOF", ".DIF", ".MID"}) {
    EXPECT_NE(std::string::npos, built.find(block)) << block << " in\n" << built;
  }
}

}  // namespace
