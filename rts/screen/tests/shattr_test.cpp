// Attributes, colours and system attributes against the headless console module (16 colours unless
// a case asks for two).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cobkrnm.h"
#include "conmtest.h"
#include "locale_child.h"
#include "screen_fixture.h"
#include "rts/core/rtinit.h"
#include "rts/core/rtthred.h"
#include "rts/loader/xehandle.h"
#include "rts/screen/cbscrcxt.h"
#include "rts/screen/opconsol.h"
#include "rts/screen/shattr.h"
#include "rts/screen/shinit.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A colour-name parameter: length byte and text.
Bytes name(const std::string& text) {
  // The length must fit one byte, so a text may have at most 255 characters. "red" becomes 3, r,
  // e, d, and an empty text becomes a single 0.
  Bytes b{static_cast<uint8_t>(text.size())};
  b.insert(b.end(), text.begin(), text.end());
  return b;
}

// Packs an attribute word. Each colour part takes three bits, 0 to 7: the foreground's red, green
// and blue start at bits 26, 23 and 20, the background's at 14, 11 and 8, and the flags fill the
// low byte. Nothing is masked, so a part above 7 would spill into its neighbour. Yellow on red
// with bold, word(7, 7, 0, 7, 0, 0, 1), gives 0x9F89C001.
constexpr uint32_t word(uint32_t fr, uint32_t fg, uint32_t fb, uint32_t br, uint32_t bg, uint32_t bb, uint32_t flags) {
  return 0x80080000u | (fr << 26) | (fg << 23) | (fb << 20) | (br << 14) | (bg << 11) | (bb << 8) | flags;
}
constexpr uint32_t kYellowOnRedBold = word(7, 7, 0, 7, 0, 0, 1);
constexpr uint8_t kYellowOnRedBoldIndex = 0x4E;  // colour bits 6 on 4, bold

// Reaches the attribute table of the current image and wraps the two calls that change it. A
// change may put a different table on the image, so a pointer from table() is good for comparing
// afterwards but has to be fetched again to see the table in use.
class AttrTest : public HeadlessScreenTest {
 protected:
  // The start is repeated on every call. On an open screen it leaves the table in place, and after
  // a close or on a newly attached context it opens the screen first.
  AttributeTable* table() {
    sh_terminal_start();
    return static_cast<AttributeTable*>(sh_current(ctx)->current->attribute_table);
  }
  // Returns the index that was allocated or matched. The two names are locals, so their bytes last
  // until the call is over.
  int32_t allocate(const char* fore, const char* back, uint8_t flags) {
    Bytes f = name(fore), b = name(back);
    return CBL_SCR_ALLOCATE_ATTR(f.data(), b.data(), flags);
  }
  // Sets one index from cell numbers and a flag byte.
  int32_t set(uint8_t index, uint32_t fore, uint32_t back, uint8_t flags) {
    // Counts and cell numbers go in with the high byte first: {0, 1} is one index, and cell 12
    // becomes 0, 0, 0, 12. The record has 12 bytes, four for each cell number, then the flags; the
    // last three stay 0.
    const uint8_t count[2] = {0, 1};
    uint8_t record[12] = {static_cast<uint8_t>(fore >> 24), static_cast<uint8_t>(fore >> 16),
                          static_cast<uint8_t>(fore >> 8),  static_cast<uint8_t>(fore),
                          static_cast<uint8_t>(back >> 24), static_cast<uint8_t>(back >> 16),
                          static_cast<uint8_t>(back >> 8),  static_cast<uint8_t>(back),
                          flags};
    return CBL_SCR_SET_ATTRIBUTES(count, &index, record);
  }
};

TEST(AttrTables, BuiltInWords) {
  // The samples show how an index becomes a word. The passthrough table copies the index into the
  // flag byte, so 0xA7 ends in A7. In the mono table 0x8F gives 9, bold 1 plus blink 8. In the
  // colour table 0x91 splits into blue on blue, and its top bit becomes blink, 8.
  struct Case {
    const AttributeTable* table;
    uint8_t index;
    uint32_t word;
  } cases[] = {
      {&sh_attr_pc_passthrough, 0x00, 0x9FF80000u},   {&sh_attr_pc_passthrough, 0xA7, 0x9FF800A7u},
      {&sh_attr_pc_mono, 0x00, 0x80080000u},          {&sh_attr_pc_mono, 0x70, 0x9FF80004u},
      {&sh_attr_pc_mono, 0x01, 0x9FF80002u},          {&sh_attr_pc_mono, 0x8F, 0x9FF80009u},
      {&sh_attr_pc_colour, 0x00, 0x80080000u},        {&sh_attr_pc_colour, 0x07, 0x9FF80000u},
      {&sh_attr_pc_colour, kYellowOnRedBoldIndex, kYellowOnRedBold},
      {&sh_attr_pc_colour, 0x91, word(0, 0, 7, 0, 0, 7, 0x08)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.table->words[c.index], c.word) << int{c.index};
  EXPECT_EQ(sh_attr_pc_passthrough.flags, 0x83u);
  EXPECT_EQ(sh_attr_pc_passthrough.free_count, 256);
  EXPECT_EQ(sh_attr_pc_mono.flags, 0x95u);
  EXPECT_EQ(sh_attr_pc_colour.flags, 0x1A5u);
  EXPECT_EQ(sh_attr_pc_colour.free_count, 0);
  // 3 and -1 name no built-in table, and the answer is null, so a caller has to check it.
  EXPECT_EQ(sh_attr_table_copy(3), nullptr);
  EXPECT_EQ(sh_attr_table_copy(-1), nullptr);

  EXPECT_EQ(sh_attr_normalise(0x00000005u), 0x9FF80005u) << "white on black by default";
  EXPECT_EQ(sh_attr_normalise(0x000C4000u), 0x9FFC4000u) << "a given background stays";
  // The word turns left by one byte: the top byte, 0x12, comes back at the bottom.
  EXPECT_EQ(sh_attr_rotate(0x12345678u), 0x34567812u);
}

TEST_F(AttrTest, TheImageHoldsASharedCopyOfItsRecordsTable) {
  AttributeTable* t = table();
  ASSERT_NE(t, nullptr);
  // The image has a copy with equal words, never the built-in table itself, so a change made for
  // one screen cannot reach the built-in. While a copy is shared it has no use counts.
  EXPECT_NE(t, &sh_attr_pc_colour);
  EXPECT_EQ(std::memcmp(t->words, sh_attr_pc_colour.words, sizeof t->words), 0);
  EXPECT_EQ(t->use_counts, nullptr);
}

TEST_F(AttrTest, ASharedCopyHoldingTheAttributeAnswersItsIndexWithoutACopy) {
  AttributeTable* t = table();
  // The colour table already holds this word at 0x4E, so a shared table can answer without
  // counting anything. The call also builds the colour maps, which were due until then.
  EXPECT_EQ(allocate("yellow", "red", 1), kYellowOnRedBoldIndex);
  EXPECT_EQ(table(), t) << "no private copy";
  EXPECT_EQ(t->use_counts, nullptr);
  EXPECT_EQ(t->flags & kAttrMapsDue, 0u) << "the colour maps were built";
  ASSERT_NE(t->in_use, nullptr);
  EXPECT_EQ(t->in_use->count, 16u);

  // No entry underlines and the table has no room: the nearest word, background first, then
  // foreground, then the fewest differing flags.
  EXPECT_EQ(allocate("white", "blue", 0x02), 0x17);
  EXPECT_EQ(table(), t);
  // An unknown name is white (foreground) or black (background).
  EXPECT_EQ(allocate("mauve", "taupe", 0), 0x07);
}

TEST_F(AttrTest, APrivateCopyAllocatesFromTheTopAndCountsUses) {
  AttributeTable* shared = table();
  // Setting an index is a change, which a shared table does not take, so the image gets a private
  // copy with use counts. A set index is marked -1, apart from the counts of allocated ones, and
  // 255 of the 256 entries stay free.
  ASSERT_EQ(set(1, 15, 0, 0), 0);
  AttributeTable* t = table();
  ASSERT_NE(t, shared) << "the change made a private copy";
  ASSERT_NE(t->use_counts, nullptr);
  EXPECT_EQ(t->use_counts[1], -1);
  EXPECT_EQ(t->free_count, 255);
  EXPECT_EQ(t->flags & kAttrShared, 0u);

  // New words take the highest free index, so 255 and then 254 are used and the free count falls
  // from 255 to 253. Asking for a word already allocated raises its use count instead and takes no
  // entry.
  EXPECT_EQ(allocate("white", "blue", 0x02), 255);
  EXPECT_EQ(allocate("red", "blue", 0x02), 254);
  EXPECT_EQ(t->free_count, 253);
  EXPECT_EQ(allocate("white", "blue", 0x02), 255) << "the same word again";
  EXPECT_EQ(t->use_counts[255], 2);

  EXPECT_EQ(CBL_SCR_FREE_ATTR(255), 0);
  EXPECT_EQ(t->use_counts[255], 1) << "allocated twice, freed once";
  // Index 255 still has one use, so the next new word goes to 253 and the free count drops to 252.
  // Freeing 254 brings it back to 253, while index 1, which was set and not allocated, is passed
  // over without an error.
  EXPECT_EQ(allocate("green", "blue", 0x02), 253) << "255 is still taken";
  const uint8_t both[] = {254, 1};
  EXPECT_EQ(CBL_SCR_FREE_ATTRS(both, 2), 0);
  EXPECT_EQ(t->use_counts[254], 0);
  EXPECT_EQ(t->use_counts[1], -1) << "a set index is not freed";
  EXPECT_EQ(t->free_count, 253);

  struct Case {
    uint8_t index;
    uint32_t fore, back;
    int32_t status;
  } cases[] = {
      {255, 15, 0, 8},  // allocated
      {2, 16, 0, 2},    // the map's count
      {2, 0, 16, 2},
      {2, 0xFFFFFFFFu, 0, 2},  // compared unsigned
      {2, 12, 0, 0},
  };
  // An allocated index cannot be set and gives 8. Cell numbers run from 0 to 15, so 16 gives 2 on
  // either side, and so does 0xFFFFFFFF, which would pass as -1 in a signed comparison.
  for (const Case& c : cases) EXPECT_EQ(set(c.index, c.fore, c.back, 0), c.status) << int{c.index} << " " << c.fore;
  // Only the last case was accepted, so index 2 holds cell 12, full red, on black with no flags.
  EXPECT_EQ(t->words[2], word(7, 0, 0, 0, 0, 0, 0));
  EXPECT_EQ(t->use_counts[2], -1);
}

TEST_F(AttrTest, NameToRgb) {
  // Names are matched whole, without regard to case or trailing blanks and tabs. After a # the
  // digits are split evenly over three colours, one to four each, and the top two digits of each
  // are kept: 123, 456 and 789 give 0x12, 0x45 and 0x78, while a single F gives 0xF0. Other
  // lengths, such as 2 or 4 digits, are refused.
  struct Case {
    const char* name;
    int32_t status;
    Bytes rgb;
  } cases[] = {
      {"Cyan   \t", 0, {0, 0, 0xFF, 0, 0xFF, 0}},
      {"BLACK", 0, {0, 0, 0, 0, 0, 0}},
      {"brown", 0, {0xFF, 0, 0xFF, 0, 0, 0}},
      {"magentas", 1, {}},
      {"purple", 1, {}},
      {"", 1, {}},
      {"#0F0", 0, {0, 0, 0xF0, 0, 0, 0}},
      {"#00FF00", 0, {0, 0, 0xFF, 0, 0, 0}},
      {"#A0B0C0", 0, {0xA0, 0, 0xB0, 0, 0xC0, 0}},
      {"#0000FFFF1234", 0, {0, 0, 0xFF, 0, 0x12, 0}},
      {"#123456789", 0, {0x12, 0, 0x45, 0, 0x78, 0}},
      {"#12", 1, {}},
      {"#0F0F", 1, {}},
      {"#GGG", 1, {}},
      {"#00000000000000", 1, {}},
  };
  for (const Case& c : cases) {
    Bytes n = name(c.name);
    // Six bytes are the answer, two for each colour with the high byte first. The seventh is a
    // guard that must keep its 0xEE whether the name is found or not.
    uint8_t rgb[7] = {1, 1, 1, 1, 1, 1, 0xEE};
    EXPECT_EQ(CBL_SCR_NAME_TO_RGB(n.data(), rgb), c.status) << c.name;
    if (c.status == 0) {
      EXPECT_EQ(Bytes(rgb, rgb + 6), c.rgb) << c.name;
    }
    EXPECT_EQ(rgb[6], 0xEE);
  }
}

TEST_F(AttrTest, AttributeInformationOfASixteenColourConsole) {
  uint8_t info[6] = {0, 0, 0, 0, 0, 0xEE};
  ASSERT_EQ(CBL_SCR_GET_ATTR_INFO(info), 0);
  // Bytes 1 and 2 are the number of colours with the high byte first, so 0, 16 is sixteen. The
  // answer is five bytes long, and the sixth must stay as it was.
  EXPECT_EQ(Bytes(info, info + 6), (Bytes{2, 0, 16, 0, 3, 0xEE}));
}

TEST_F(AttrTest, AttributeInformationAndSystemAttributesOfATwoColourConsole) {
  // The number of colours is set before the first call that needs the screen, because the console
  // is asked for it when the screen starts.
  conm.set_colours(2);
  uint8_t info[5] = {};
  ASSERT_EQ(CBL_SCR_GET_ATTR_INFO(info), 0);
  EXPECT_EQ(Bytes(info, info + 5), (Bytes{1, 0, 2, 0, 0}));
  uint8_t area[16] = {};
  sh_colours_get(area);
  EXPECT_EQ(sh_current(ctx)->capabilities & 1, 0);
  const AttributeTable* t = table();
  // The area holds indices, not words, and system attribute n stands at area[n - 1]. Each index is
  // looked up in the table to see which colours it gives.
  EXPECT_EQ(t->words[area[0]], 0x80080000u) << "1: black on black";
  EXPECT_EQ(t->words[area[1]], 0x9FF80004u) << "2: white on black, reverse";
  EXPECT_EQ(t->words[area[7]], 0x9FF80009u) << "8: white on black, bold and blink";
}

TEST_F(AttrTest, SystemAttributesOfASixteenColourConsole) {
  uint8_t area[16] = {};
  sh_colours_get(area);
  EXPECT_EQ(sh_current(ctx)->capabilities & 1, 1);
  const AttributeTable* t = table();
  EXPECT_EQ(t->words[area[1]], kYellowOnRedBold) << "2: yellow on red, bold";
  EXPECT_EQ(t->words[area[15]], 0x9FF80000u) << "16: white on black";
  EXPECT_TRUE(t->flags & kAttrSystemLoaded);

  // Set by the program, kept by the next get.
  uint8_t mine[16];
  // The values 100 to 115 are the program's own. The first get has already loaded the defaults,
  // and a second one must hand back these bytes and not load the defaults over them.
  for (int i = 0; i < 16; ++i) mine[i] = static_cast<uint8_t>(100 + i);
  sh_colours_set(mine);
  sh_colours_get(area);
  EXPECT_EQ(Bytes(area, area + 16), Bytes(mine, mine + 16));
  // The lookup finds the entry that already holds the word. A word with no colours is first filled
  // in as white on black, which the colour table holds at 0x07.
  EXPECT_EQ(sh_attr_index(ctx, kYellowOnRedBold), kYellowOnRedBoldIndex);
  EXPECT_EQ(sh_attr_index(ctx, 0x00000000u), 0x07) << "no colours given: white on black";
}

TEST_F(AttrTest, ColourMapQueriesAndAllocations) {
  // The count and the cell numbers have the high byte first: two cells, 12 and 7. Each answer
  // takes eight bytes, of which six are written, so the 0xEE in the last two must survive.
  const uint8_t count[2] = {0, 2};
  const uint8_t cells[8] = {0, 0, 0, 12, 0, 0, 0, 7};
  uint8_t rgb[16];
  std::memset(rgb, 0xEE, sizeof rgb);
  ASSERT_EQ(CBL_SCR_QUERY_COLORMAP(count, cells, rgb), 0);
  EXPECT_EQ(Bytes(rgb, rgb + 16),
            (Bytes{0xFF, 0, 0, 0, 0, 0, 0xEE, 0xEE, 0xC0, 0, 0xC0, 0, 0xC0, 0, 0xEE, 0xEE}));
  // Cell 1 is good but 16 is the first number past the map, and one bad cell is enough for the
  // whole call to answer 2.
  const uint8_t outside[8] = {0, 0, 0, 1, 0, 0, 0, 16};
  EXPECT_EQ(CBL_SCR_QUERY_COLORMAP(count, outside, rgb), 2);

  // Only the high byte of each colour part counts. FF12, 0034, 0056 is cut to FF00, 0, 0, which is
  // exactly the red of cell 12. FA00, 0500, 0 has no exact cell, so it gets the nearest, also 12,
  // and the status becomes 4 although both answers are filled in.
  uint8_t colours[12] = {0xFF, 0x12, 0, 0x34, 0, 0x56, 0xFA, 0, 5, 0, 0, 0};
  uint8_t found[8] = {};
  EXPECT_EQ(CBL_SCR_ALLOCATE_COLOR(count, colours, found, nullptr), 4) << "the second is not exact";
  EXPECT_EQ(Bytes(found, found + 8), (Bytes{0, 0, 0, 12, 0, 0, 0, 12}));
  EXPECT_EQ(colours[1] | colours[3] | colours[5], 0) << "low bytes cleared";

  EXPECT_EQ(CBL_SCR_CREATE_VC(), 5);
  // The status comes back even with null for all three parameters, so none of them is needed to
  // get it.
  EXPECT_EQ(CBL_SCR_ALLOCATE_VC_COLOR(nullptr, nullptr, nullptr), 5);
  EXPECT_EQ(CBL_SCR_DESTROY_VC(), 7);
}

TEST_F(AttrTest, GetAttributesAndDetails) {
  // The word is written straight into the table, since setting by cell number could give only
  // colours that some cell has.
  table()->words[5] = word(3, 0, 0, 0, 0, 7, 0x02);  // no cell holds red 3
  const uint8_t count[2] = {0, 2};
  const uint8_t indices[2] = {kYellowOnRedBoldIndex, 5};
  uint8_t records[24];
  std::memset(records, 0xEE, sizeof records);
  ASSERT_EQ(CBL_SCR_GET_ATTRIBUTES(count, indices, records), 0);
  // Index 0x4E comes back as yellow, cell 14, on red, cell 12, with the bold flag. For index 5 no
  // cell has the foreground, which gives 0xFFFFFFFF, while the blue background is still found at
  // cell 9. The last three bytes of each record are not written.
  EXPECT_EQ(Bytes(records, records + 12), (Bytes{0, 0, 0, 14, 0, 0, 0, 12, 1, 0xEE, 0xEE, 0xEE}));
  EXPECT_EQ(Bytes(records + 12, records + 24),
            (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 9, 2, 0xEE, 0xEE, 0xEE}));

  // Each name comes back as a length byte and text, the form that name() builds, so the length and
  // not a closing zero tells where the text ends.
  uint8_t fore[8] = {}, back[8] = {}, flags = 0;
  ASSERT_EQ(CBL_SCR_GET_ATTR_DETAILS(kYellowOnRedBoldIndex, fore, back, &flags), 0);
  // Brown and yellow are the same colour; brown comes first in the list.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(fore) + 1, fore[0]), "brown");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back) + 1, back[0]), "red");
  EXPECT_EQ(flags, 1);
}

TEST_F(AttrTest, SetPcAttributesFollowsTheDeviceColours) {
  AttributeTable* before = table();
  ASSERT_EQ(CBL_SCR_SET_PC_ATTRIBUTES(), 0);
  AttributeTable* t = table();
  // The image gets a new table even though the old one held the same words, so a table pointer
  // taken before this call is no longer the one in use.
  EXPECT_NE(t, before);
  EXPECT_EQ(std::memcmp(t->words, sh_attr_pc_colour.words, sizeof t->words), 0);
}

// The handle field is a POINTER holding a number of the handle table, never the table's address.
TEST_F(AttrTest, SaveThenRestoreTwice) {
  AttributeTable* saved = table();
  // Eight bytes of the field are the number; the two after them are a guard. The number is read
  // with memcpy because a byte array need not be aligned for a 64-bit value.
  uint8_t field[10];
  std::memset(field, 0xEE, sizeof field);
  ASSERT_EQ(CBL_SCR_SAVE_ATTRIBUTES(field), 0);
  uint64_t number;
  std::memcpy(&number, field, 8);
  EXPECT_NE(number, 0u);
  EXPECT_NE(number, reinterpret_cast<uintptr_t>(saved));
  EXPECT_EQ(field[8], 0xEE);
  EXPECT_EQ(saved->saves, 1);

  // The open save keeps the table from being changed in place: the image moves on to a copy, and
  // the saved table keeps its old word at index 3.
  ASSERT_EQ(set(3, 12, 0, 0), 0);
  AttributeTable* changed = table();
  ASSERT_NE(changed, saved) << "a saved table is copied before a change";
  EXPECT_EQ(saved->words[3], sh_attr_pc_colour.words[3]);

  // A restore clears the field it is given, so the second try needs a copy of the number made
  // beforehand.
  uint8_t again[8];
  std::memcpy(again, field, 8);
  ASSERT_EQ(CBL_SCR_RESTORE_ATTRIBUTES(field), 0);
  EXPECT_EQ(table(), saved);
  EXPECT_EQ(saved->saves, 0);
  EXPECT_EQ(Bytes(field, field + 8), Bytes(8, 0)) << "the field is cleared";

  // Another change puts a different table on the image, so a second restore that did install the
  // saved one would show. The number was used up by the first restore: the call still answers 0
  // and clears the field.
  ASSERT_EQ(set(4, 12, 0, 0), 0);
  AttributeTable* later = table();
  ASSERT_EQ(CBL_SCR_RESTORE_ATTRIBUTES(again), 0);
  EXPECT_EQ(table(), later) << "the second restore installs nothing";
  EXPECT_EQ(Bytes(again, again + 8), Bytes(8, 0));
}

TEST_F(AttrTest, ASaveWhoseTableWasFreedByACloseRestoresNothing) {
  table();
  uint8_t field[8];
  ASSERT_EQ(CBL_SCR_SAVE_ATTRIBUTES(field), 0);
  // The close frees the table while the field still holds its number. The next start makes a new
  // table, and the restore must find the number gone rather than follow it to freed memory.
  sh_terminal_close(ctx);
  AttributeTable* fresh = table();
  ASSERT_EQ(CBL_SCR_RESTORE_ATTRIBUTES(field), 0);
  EXPECT_EQ(table(), fresh);
  EXPECT_EQ(Bytes(field, field + 8), Bytes(8, 0));
  uint8_t zero[8] = {};
  EXPECT_EQ(CBL_SCR_RESTORE_ATTRIBUTES(zero), 0);
  EXPECT_EQ(table(), fresh);
}

// The handle table also holds screen saves: a restore given one of their numbers follows nothing
// and leaves the save to its own restore.
TEST_F(AttrTest, ARestoreOfAScreenSaveNumberInstallsNothing) {
  AttributeTable* current = table();
  const int32_t save = CBL_SCR_SAVE(nullptr, 0, 0);
  ASSERT_GT(save, 0);
  uint8_t field[8];
  // The cast through an unsigned 32-bit type fills the upper half of the eight bytes with zeros,
  // the form in which a field holds a handle number.
  const uint64_t number = static_cast<uint32_t>(save);
  std::memcpy(field, &number, 8);
  ASSERT_EQ(CBL_SCR_RESTORE_ATTRIBUTES(field), 0);
  EXPECT_EQ(table(), current);
  EXPECT_EQ(Bytes(field, field + 8), Bytes(8, 0));
  // The save is still in the handle table, and its own restore is what ends it.
  CBL_SCR_RESTORE(nullptr, save);
}

// Tells whether the number in a field is still in the handle table. The lookup takes the low 32
// bits as the key, and the pointer it finds is not used, so this works after the table itself has
// been freed.
bool number_held(const uint8_t* field) {
  uint64_t number;
  std::memcpy(&number, field, 8);
  void* found = nullptr;
  return xe_handle_get(kHandleTableSpare, &found, static_cast<uint32_t>(number)) != 0;
}

// A saved table replaced on its image is held by no image: the close frees it and takes its number
// out, so the next session restores nothing.
TEST_F(AttrTest, ASavedTableReplacedOnItsImageIsFreedAtClose) {
  table();
  uint8_t field[8];
  ASSERT_EQ(CBL_SCR_SAVE_ATTRIBUTES(field), 0);
  // The change puts a copy on the image, which leaves the saved table reachable only through its
  // number. The check that follows proves the number was there before the close, so its absence
  // afterwards means something.
  ASSERT_EQ(set(3, 12, 0, 0), 0);
  ASSERT_TRUE(number_held(field));
  sh_terminal_close(ctx);
  EXPECT_FALSE(number_held(field)) << "the close takes the number out";
  AttributeTable* fresh = table();
  ASSERT_EQ(CBL_SCR_RESTORE_ATTRIBUTES(field), 0);
  EXPECT_EQ(table(), fresh) << "nothing installed";
  EXPECT_EQ(Bytes(field, field + 8), Bytes(8, 0));
}

// A number is restored only on the record that saved it: another record's table is guarded by a
// lock the caller does not hold.
TEST_F(AttrTest, ARestoreOnAnotherRecordInstallsNothing) {
  AttributeTable* saved = table();
  uint8_t field[8];
  ASSERT_EQ(CBL_SCR_SAVE_ATTRIBUTES(field), 0);
  // The refused restore clears the field all the same, so the number is copied here for the later
  // restore on the right record.
  uint8_t kept[8];
  std::memcpy(kept, field, 8);

  void* handle = nullptr;
  ASSERT_EQ(sh_context_create(ctx, 0, &handle), kCxDone);
  ASSERT_EQ(sh_context_attach(ctx, 0, handle), kCxDone);
  // The attached context has a record of its own, and table() starts its screen, so from here to
  // the detach the restore runs against a record that did not make the save.
  AttributeTable* other = table();
  ASSERT_NE(other, saved);
  ASSERT_EQ(CBL_SCR_RESTORE_ATTRIBUTES(field), 0);
  EXPECT_EQ(table(), other) << "nothing installed";
  EXPECT_EQ(Bytes(field, field + 8), Bytes(8, 0));
  EXPECT_EQ(saved->saves, 1) << "the other record's table is untouched";
  ASSERT_EQ(sh_context_detach(ctx, 0, handle), kCxDone);

  // With the default record current again, this change moves its image away from the saved table.
  // Without it the last check would hold even if the restore did nothing.
  ASSERT_EQ(set(3, 12, 0, 0), 0);
  ASSERT_EQ(CBL_SCR_RESTORE_ATTRIBUTES(kept), 0);
  EXPECT_EQ(table(), saved) << "its own record restores it";
}

// Run in a child under the Shift-JIS locale, as the double-byte test of the screen tests is; the
// body is in DISABLED_DoubleByte.
TEST_F(AttrTest, ADoubleByteCodePageRebuildsTheWords) { EXPECT_CHILD_PASSES("ja_JP.SJIS", "DoubleByte"); }

TEST_F(AttrTest, DISABLED_DoubleByte) {
  CHILD_LOCALE_OR_SKIP("ja_JP.SJIS");
  static const std::string module = ConmTest::module_path();
  op_console_module_name = module.c_str();
  uint8_t area[16] = {};
  sh_colours_get(area);
  const AttributeTable* t = table();
  // Foreground from bits 0-2, black background, flag bit k from mask word k (0x08, 0x10, 0x40,
  // 0, 0x80, 0x20, 0).
  EXPECT_EQ(t->words[kYellowOnRedBoldIndex], word(7, 7, 0, 0, 0, 0, 0x05));
  EXPECT_EQ(t->words[0x90], word(0, 0, 0, 0, 0, 0, 0x12));
  EXPECT_EQ(area[1], 0) << "2 is not set in a double-byte code page";
  EXPECT_EQ(t->words[area[2]], 0x9FF80000u) << "3: white on black";
}

}  // namespace
