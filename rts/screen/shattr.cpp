// Attributes, colours and system attributes. See shattr.h.
#include "rts/screen/shattr.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "rts/core/mmkey.h"
#include "rts/core/owossp.h"
#include "rts/core/rterror.h"
#include "rts/core/rtthred.h"
#include "rts/core/rttune.h"
#include "rts/loader/xecall.h"
#include "rts/loader/xehandle.h"
#include "rts/screen/opconsol.h"
#include "rts/screen/shinit.h"
#include "rts/screen/shroute.h"

// Maps attribute bytes to colours and flags for screen images: a table holds 256 attribute words
// plus a colour map that ties colours to device cells. The COBOL-visible routines go through
// call_slot, which takes the record's lock and runs a slot of its operations table. Slots begin
// with shattr_prepare, which builds colour maps that are due and, before a change, puts a private
// copy in place of a saved or shared table, so a table pointer fetched earlier may be stale
// afterwards. A saved table that loses its image waits on a list guarded by g_tables until it is
// restored or freed with its record.
RT_MODULE_VERSION("shattr");

namespace {

constexpr int kNoMemory = 105;
constexpr uint16_t kTagTable = 730;
constexpr uint16_t kTagMap = 731;
constexpr uint16_t kTagName = 732;

// Attribute word layout: bits 0-7 flags, 8-16 background and 20-28 foreground, each as three 3-bit
// components with blue lowest and red highest. Bits 19 and 31 say that the background and the
// foreground were given; normalise supplies a default where they are clear.
constexpr uint32_t kBackGiven = 1u << 19;
constexpr uint32_t kForeGiven = 1u << 31;
constexpr uint32_t kBackBits = 0x1FFu << 8;
constexpr uint32_t kForeBits = 0x1FFu << 20;
constexpr uint8_t kBold = 0x01, kUnderline = 0x02, kReverse = 0x04, kBlink = 0x08;

// Every table is one block: the table, the use counts a private copy points at, and our own tail.
// The tail is no part of the shared layout: it names the image holding the table, the record whose
// image saved it, its number in the handle table while it is saved, and its links on the homeless
// list while it is saved but held by no image.
struct TableBlock {
  AttributeTable table;
  int16_t counts[256];
  ScreenImage* home;
  TerminalRecord* owner;
  TableBlock* next;
  TableBlock* prev;
  uint32_t handle;
  bool homeless;
};
// Pins the offsets: the counts must follow a 1080-byte table, and 256 counts of 2 bytes put our
// own tail at 1592. A change to AttributeTable that moves either one stops the build.
static_assert(offsetof(TableBlock, counts) == 1080 && offsetof(TableBlock, home) == 1592);

// Valid because the table is the block's first member. It may be used only on tables that came
// from table_alloc; the constant built-in tables have no tail behind them.
TableBlock* block_of(AttributeTable* table) { return reinterpret_cast<TableBlock*>(table); }

// The saved tables no image holds, of every record, and the numbers of all saved tables: a number
// is taken out and a table leaves this list under g_tables before the table is freed, so a restore
// that finds a number under it can read the table's owner. A leaf lock, taken inside a record's.
struct Homeless {
  std::mutex lock;
  TableBlock* first = nullptr;
  // The numbers handed out for saved tables: the handle table is shared with other kinds of
  // saves, so a restore follows only a number of its own.
  std::vector<uint32_t> numbers;
};
constinit Homeless g_tables{};

// Takes g_tables.lock itself, so it must not be called with that lock held. Linking a block twice
// changes nothing, which keeps the list free of cycles.
void homeless_link(TableBlock* block) {
  std::lock_guard hold(g_tables.lock);
  if (block->homeless) return;
  block->prev = nullptr;
  block->next = g_tables.first;
  if (g_tables.first) g_tables.first->prev = block;
  g_tables.first = block;
  block->homeless = true;
}

// Called with g_tables held.
void homeless_unlink_held(TableBlock* block) {
  if (!block->homeless) return;
  if (block->prev) block->prev->next = block->next;
  else g_tables.first = block->next;
  if (block->next) block->next->prev = block->prev;
  block->next = block->prev = nullptr;
  block->homeless = false;
}

// ---- Attribute words ----

struct Rgb3 {
  // Components of 0-7, the precision of an attribute word; Rgb8 carries 0-255 instead.
  uint32_t r, g, b;
};

constexpr uint32_t back_bits(Rgb3 c) { return (c.b << 8) | (c.g << 11) | (c.r << 14); }
constexpr uint32_t fore_bits(Rgb3 c) { return (c.b << 20) | (c.g << 23) | (c.r << 26); }
constexpr Rgb3 back_of(uint32_t w) { return {(w >> 14) & 7, (w >> 11) & 7, (w >> 8) & 7}; }
constexpr Rgb3 fore_of(uint32_t w) { return {(w >> 26) & 7, (w >> 23) & 7, (w >> 20) & 7}; }
// The PC colour bits (1 blue, 2 green, 4 red) as components.
constexpr Rgb3 pc_colour(uint32_t bits) { return {(bits & 4) ? 7u : 0u, (bits & 2) ? 7u : 0u, (bits & 1) ? 7u : 0u}; }

constexpr uint32_t make_word(Rgb3 fore, Rgb3 back, uint32_t flags) {
  return kForeGiven | kBackGiven | fore_bits(fore) | back_bits(back) | (flags & 0xFF);
}
constexpr uint32_t kWhiteOnBlack = kForeGiven | kBackGiven | kForeBits;
constexpr uint32_t kBlackOnBlack = kForeGiven | kBackGiven;

// Gives a word both of its colours so that words can be compared as plain numbers: a missing
// background becomes black, a missing foreground white. The word 0 becomes 0x9FF80000, white on
// black, the same as entry 7 of the colour table.
constexpr uint32_t normalise(uint32_t w) {
  if (!(w & kBackGiven)) w = (w & ~kBackBits) | kBackGiven;
  if (!(w & kForeGiven)) w = w | kForeBits | kForeGiven;
  return w;
}

// ---- Built-in tables ----

constexpr uint32_t pc_flags(uint32_t i) { return ((i & 0x08) ? kBold : 0) | ((i & 0x80) ? kBlink : 0); }

// Builds table 0, 1 or 2 at compile time, which lets the three tables be constants that
// sh_attr_table_copy duplicates.
constexpr AttributeTable builtin(int which) {
  AttributeTable t{};
  for (uint32_t i = 0; i < 256; ++i) {
    const uint32_t fore = i & 7, back = (i >> 4) & 7;
    uint32_t w = 0;
    if (which == 0) {
      // The index itself goes into the flag byte, so a byte passes through unchanged while both
      // colours stay white on black.
      w = kWhiteOnBlack | i;
    } else if (which == 1) {
      // Without colour, the PC byte picks an effect. 0x70 (black on white) gives 0x9FF80004, white
      // on black reversed; 0x01 gives underline; 0x00 stays invisible, black on black. Bold and
      // blink are added after, so 0x09 is underlined and bold, 0x9FF80003.
      if (fore == 0 && back == 0) w = kBlackOnBlack;
      else if (fore == 0 && back == 7) w = kWhiteOnBlack | kReverse;
      else if (fore == 1) w = kWhiteOnBlack | kUnderline;
      else w = kWhiteOnBlack;
      w |= pc_flags(i);
    } else {
      // Byte 0x1E has foreground 6 (red and green, shown as yellow), background 1 (blue) and the
      // intensity bit, which gives the word 0x9F880701.
      w = make_word(pc_colour(fore), pc_colour(back), pc_flags(i));
    }
    t.words[i] = w;
  }
  t.flags = which == 0 ? 0x83 : which == 1 ? 0x95 : 0x1A5;
  // allocate_attr takes a new index only while this is above 0. Tables 1 and 2 therefore answer
  // with an existing word, until a private copy, which starts at 256, takes their place.
  t.free_count = which == 0 ? 256 : 0;
  return t;
}

static_assert(builtin(2).words[0] == 0x80080000u && builtin(2).words[7] == 0x9FF80000u);

// ---- Colour maps ----

ColourMap* map_alloc(uint32_t cells) {
  const size_t size = sizeof(ColourMap) + size_t{cells} * 6 + cells / 8 + 1;
  auto* map = static_cast<ColourMap*>(mm_alloc(size, nullptr, nullptr, 1, kTagMap));
  if (!map) return nullptr;
  map->count = cells;
  map->red = reinterpret_cast<uint16_t*>(map + 1);
  map->green = map->red + cells;
  map->blue = map->green + cells;
  map->used = reinterpret_cast<uint8_t*>(map->blue + cells);
  return map;
}

// A copy of map (null for null); false without memory.
bool map_clone(const ColourMap* map, ColourMap** out) {
  *out = nullptr;
  if (!map) return true;
  ColourMap* copy = map_alloc(map->count);
  if (!copy) return false;
  // The three arrays and the bitmap lie one after another from red on, so one copy takes them all.
  // The pointers in the header are not copied, since map_alloc has already aimed them into the new
  // block.
  std::memcpy(copy->red, map->red, size_t{map->count} * 6 + map->count / 8 + 1);
  *out = copy;
  return true;
}

bool cell_used(const ColourMap* map, uint32_t n) { return (map->used[n / 8] >> (n % 8)) & 1; }
void cell_take(ColourMap* map, uint32_t n) { map->used[n / 8] |= static_cast<uint8_t>(1u << (n % 8)); }

// Keeps the top three bits of a 0-255 component: 255 gives 7, 128 gives 4 and 31 gives 0.
// Different cells can thus yield the same word colour.
Rgb3 cell_rgb3(const ColourMap* map, uint32_t n) {
  return {static_cast<uint32_t>(map->red[n] >> 5) & 7, static_cast<uint32_t>(map->green[n] >> 5) & 7,
          static_cast<uint32_t>(map->blue[n] >> 5) & 7};
}

// Clears the three pointers together because in_use is an alias of first or second and would
// otherwise point into freed memory.
void maps_free(AttributeTable* table) {
  mm_free(table->first, nullptr, 0);
  mm_free(table->second, nullptr, 0);
  table->first = table->second = table->in_use = nullptr;
}

struct Nearest {
  uint32_t cell;
  bool exact;
};

// The used cell nearest to the colour (0-255 components): the smallest sum of differences, the
// highest cell number first. An inexact colour takes the first free cell when the record asks.
Nearest nearest_colour(TerminalRecord* record, ColourMap* map, uint32_t r, uint32_t g, uint32_t b) {
  uint32_t best = 0, best_sum = UINT32_MAX;
  // Counting down with a strict comparison is what gives the highest cell on a tie; turning the
  // loop round would change which of two equal cells a program is given.
  for (uint32_t n = map->count; n-- > 0;) {
    if (!cell_used(map, n)) continue;
    const uint32_t sum = static_cast<uint32_t>(std::abs(static_cast<int>(r) - map->red[n]) +
                                               std::abs(static_cast<int>(g) - map->green[n]) +
                                               std::abs(static_cast<int>(b) - map->blue[n]));
    if (sum < best_sum) {
      best = n;
      best_sum = sum;
      if (sum == 0) break;
    }
  }
  // Writes into the map of the table in use, so the new colour is visible to later lookups through
  // that table. If no cell is free the nearest one found above is answered.
  if (best_sum != 0 && (record->colour_flags & 1)) {
    for (uint32_t n = 0; n < map->count; ++n) {
      if (cell_used(map, n)) continue;
      map->red[n] = static_cast<uint16_t>(r);
      map->green[n] = static_cast<uint16_t>(g);
      map->blue[n] = static_cast<uint16_t>(b);
      cell_take(map, n);
      return {n, true};
    }
  }
  return {best, best_sum == 0};
}

uint32_t distance(Rgb3 a, Rgb3 b) {
  return static_cast<uint32_t>(std::abs(static_cast<int>(a.r) - static_cast<int>(b.r)) +
                               std::abs(static_cast<int>(a.g) - static_cast<int>(b.g)) +
                               std::abs(static_cast<int>(a.b) - static_cast<int>(b.b)));
}

// A reverse word compares with its colours exchanged, as it is shown.
uint32_t as_shown(uint32_t w) {
  if (!(w & kReverse)) return w;
  return (w & ~(kForeBits | kBackBits)) | fore_bits(back_of(w)) | back_bits(fore_of(w));
}

// The index whose word is nearest: background first, then foreground, then the flags (later
// indices win full ties).
uint32_t nearest_word(const AttributeTable* table, uint32_t target) {
  // The target is put through the same normalising and exchange as the entries, so that white on
  // black reversed matches plain black on white.
  const uint32_t t = as_shown(normalise(target));
  uint32_t best = 0, best_back = UINT32_MAX, best_fore = UINT32_MAX, best_flags = UINT32_MAX;
  for (uint32_t i = 0; i < 256; ++i) {
    const uint32_t w = as_shown(normalise(table->words[i]));
    const uint32_t back = distance(back_of(t), back_of(w));
    const uint32_t fore = distance(fore_of(t), fore_of(w));
    // The mask leaves out the reverse bit, since as_shown has already applied it to the colours.
    // The differing bits are compared as a number, so a difference in a higher bit weighs more
    // than differences in the bits below it.
    const uint32_t flags = (t ^ w) & 0x7B;
    // A closer background wins whatever the foreground does, and the flags count only when both
    // colours tie. The comparison for flags admits equality, which lets the later index win.
    if (back < best_back || (back == best_back && (fore < best_fore || (fore == best_fore && flags <= best_flags)))) {
      best = i;
      best_back = back;
      best_fore = fore;
      best_flags = flags;
    }
  }
  return best;
}

// The first index whose word is the word, or -1.
int exact_word(const AttributeTable* table, uint32_t word) {
  for (int i = 0; i < 256; ++i) {
    if (normalise(table->words[i]) == word) return i;
  }
  return -1;
}

// ---- Big-endian fields ----

uint32_t get_be(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}
// Writes the lowest bytes of v, most significant first; higher bytes that do not fit are dropped.
// UINT32_MAX in 4 bytes becomes four 0xFF bytes, which a COBOL program reads as -1 in a signed
// field.
void put_be(uint8_t* p, int bytes, uint32_t v) {
  for (int i = bytes; i-- > 0; v >>= 8) p[i] = static_cast<uint8_t>(v);
}

// ---- Colour names ----

struct NamedColour {
  const char* name;
  uint16_t red, green, blue;
};
// Sorted by name in byte order.
constexpr NamedColour kNames[] = {{"black", 0, 0, 0},       {"blue", 0, 0, 255},     {"brown", 255, 255, 0},
                                  {"cyan", 0, 255, 255},    {"green", 0, 255, 0},    {"magenta", 255, 0, 255},
                                  {"red", 255, 0, 0},       {"white", 255, 255, 255}, {"yellow", 255, 255, 0}};

// Fills the record's list on first use; run-time error 105 without memory.
void names_ensure(TerminalRecord* record) {
  if (record->colour_names) return;
  ColourNameNode* head = nullptr;
  ColourNameNode* tail = nullptr;
  uint32_t longest = 0;
  for (const NamedColour& c : kNames) {
    const size_t length = std::strlen(c.name);
    auto* node = static_cast<ColourNameNode*>(mm_alloc(sizeof(ColourNameNode), nullptr, nullptr, 1, kTagName));
    char* name = static_cast<char*>(mm_alloc(length + 1, nullptr, nullptr, 1, kTagName));
    // The nodes built so far are hung on the record first so that shattr_names_free can release
    // them. The code below depends on zKt_execerr not returning.
    if (!node || !name) {
      mm_free(node, nullptr, 0);
      mm_free(name, nullptr, 0);
      record->colour_names = head;
      shattr_names_free(record);
      zKt_execerr(kNoMemory);
    }
    std::memcpy(name, c.name, length);
    *node = ColourNameNode{nullptr, tail, name, c.red, c.green, c.blue, 0};
    (tail ? tail->next : head) = node;
    tail = node;
    if (length > longest) longest = static_cast<uint32_t>(length);
  }
  // The list is published once complete. The buffer is then sized for the longest name and its
  // terminator, 8 bytes for magenta, which is the limit name_lookup checks before copying into it.
  record->colour_names = head;
  record->colour_name_longest = longest;
  mm_free(record->colour_name_buffer, nullptr, 0);
  record->colour_name_buffer = static_cast<char*>(mm_alloc(longest + 1, nullptr, nullptr, 1, kTagName));
  if (!record->colour_name_buffer) {
    shattr_names_free(record);
    zKt_execerr(kNoMemory);
  }
}

struct Rgb8 {
  uint16_t r, g, b;
};

int hex_digit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "#" and three equal groups of 1-4 hex digits; each group scaled to 16 bits, its high byte the
// component.
bool hex_colour(const uint8_t* text, size_t length, Rgb8* out) {
  if (length < 4 || (length - 1) % 3 != 0 || length - 1 > 12) return false;
  const size_t group = (length - 1) / 3;
  uint32_t v[3] = {};
  for (size_t k = 0; k < 3; ++k) {
    for (size_t i = 0; i < group; ++i) {
      const int d = hex_digit(text[1 + k * group + i]);
      if (d < 0) return false;
      v[k] = (v[k] << 4) | static_cast<uint32_t>(d);
    }
    // Shifts the group to the top of 16 bits and keeps the high byte. A single digit f becomes
    // 0xF000 and then 0xF0, so #fff gives components of 240 and not 255; ff gives 255, and both
    // abc and abcd give 0xAB.
    v[k] = (v[k] << (4 * (4 - group))) >> 8;
  }
  *out = {static_cast<uint16_t>(v[0]), static_cast<uint16_t>(v[1]), static_cast<uint16_t>(v[2])};
  return true;
}

// Looks a colour name parameter (length byte and text) up; false when not found.
bool name_lookup(TerminalRecord* record, const uint8_t* parameter, Rgb8* out) {
  size_t length = parameter[0];
  const uint8_t* text = parameter + 1;
  while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\t')) --length;
  if (length > 0 && text[0] == '#') return hex_colour(text, length, out);
  names_ensure(record);
  // Guards the buffer, which has room for the longest listed name; a longer text could not match
  // in any case.
  if (length > record->colour_name_longest) return false;
  char* buffer = record->colour_name_buffer;
  for (size_t i = 0; i < length; ++i) {
    buffer[i] = static_cast<char>((text[i] >= 'A' && text[i] <= 'Z') ? text[i] + 32 : text[i]);
  }
  buffer[length] = '\0';
  for (auto* node = static_cast<ColourNameNode*>(record->colour_names); node; node = node->next) {
    const int order = std::strcmp(node->name, buffer);
    if (order == 0) {
      *out = {node->red, node->green, node->blue};
      return true;
    }
    // The list is sorted, so once a name sorts after the text the rest cannot match.
    if (order > 0) break;
  }
  return false;
}

// A built-in name, which must be on the list.
Rgb8 builtin_name(TerminalRecord* record, const char* name) {
  uint8_t parameter[16] = {static_cast<uint8_t>(std::strlen(name))};
  std::memcpy(parameter + 1, name, parameter[0]);
  Rgb8 rgb{};
  RT_CHECK(name_lookup(record, parameter, &rgb));
  return rgb;
}

// The listed name nearest to components c (0-7) as a length byte and text.
void colour_name(TerminalRecord* record, Rgb3 c, const char* fallback, uint8_t* out) {
  const char* best = fallback;
  uint32_t best_sum = UINT32_MAX;
  // Widens 0-7 to the top of each step of 32: 0 becomes 31 and 7 becomes 255. Components 7, 7, 0
  // are then 31 away from brown and from yellow, and the strict comparison keeps brown, which is
  // listed first.
  const int r = static_cast<int>(c.r * 32 + 31), g = static_cast<int>(c.g * 32 + 31), b = static_cast<int>(c.b * 32 + 31);
  for (auto* node = static_cast<ColourNameNode*>(record->colour_names); node; node = node->next) {
    const uint32_t sum = static_cast<uint32_t>(std::abs(node->red - r) + std::abs(node->green - g) + std::abs(node->blue - b));
    if (sum < best_sum) {
      best = node->name;
      best_sum = sum;
      if (sum == 0) break;
    }
  }
  out[0] = static_cast<uint8_t>(std::strlen(best));
  std::memcpy(out + 1, best, out[0]);
}

// ---- Tables ----

AttributeTable* table_alloc() {
  auto* block = static_cast<TableBlock*>(mm_alloc(sizeof(TableBlock), nullptr, nullptr, 1, kTagTable));
  return block ? &block->table : nullptr;
}

// Takes the table's number out of the handle table. Called with g_tables held.
void number_drop_held(TableBlock* block) {
  if (!block->handle) return;
  void* gone = nullptr;
  xe_handle_remove(kHandleTableSpare, &gone, block->handle);
  std::erase(g_tables.numbers, block->handle);
  block->handle = 0;
}

// Takes g_tables.lock, which is not recursive, so the caller must not hold it. It does not look at
// the count of saves; a caller that wants saved tables kept must test that first, as
// shattr_table_install does.
void table_free(AttributeTable* table) {
  TableBlock* block = block_of(table);
  {
    std::lock_guard hold(g_tables.lock);
    number_drop_held(block);
    homeless_unlink_held(block);
  }
  maps_free(table);
  mm_free(block, nullptr, 0);
}

// A private copy: its own colour maps, all 256 use counts free, no saves; null without memory.
AttributeTable* private_copy(const AttributeTable* table) {
  AttributeTable* copy = table_alloc();
  if (!copy) return nullptr;
  std::memcpy(copy, table, sizeof(AttributeTable));
  // The copied pointers still name the source's maps. Clearing them first means that a failed
  // first clone makes maps_free release nothing of the source.
  copy->first = copy->second = copy->in_use = nullptr;
  if (!map_clone(table->first, &copy->first) || !map_clone(table->second, &copy->second)) {
    maps_free(copy);
    mm_free(block_of(copy), nullptr, 0);
    return nullptr;
  }
  copy->in_use = copy->second ? copy->second : copy->first;
  // Clears the low six flag bits, so the copy does not inherit them from the table it was made
  // from: 0x95 becomes 0x80.
  copy->flags &= ~0x3Fu;
  copy->saves = 0;
  // The counts must be the copy's own. The pointer brought over from the source would let two
  // tables share one set of counts and dangle once the source is freed.
  copy->use_counts = block_of(copy)->counts;
  copy->free_count = 256;
  return copy;
}

ScreenImage* current_image(ThreadContext* ctx) { return sh_current(ctx)->current; }
AttributeTable* table_of(ScreenImage* image) { return static_cast<AttributeTable*>(image->attribute_table); }

// Counts one more allocation of an index of a table with use counts.
void count_up(AttributeTable* table, uint32_t index) {
  if (!table->use_counts) return;
  int16_t& count = table->use_counts[index];
  if (count == -1 || count == INT16_MAX) return;
  if (count == 0 && table->free_count > 0) --table->free_count;
  ++count;
}

// Freeing an index that is already free, or one fixed at -1, does nothing. An index becomes free
// again when its last allocation is given back, and its word stays in the table until it is
// reused.
void free_index(AttributeTable* table, uint32_t index) {
  if (!table->use_counts) return;
  int16_t& count = table->use_counts[index];
  if (count <= 0) return;
  if (--count == 0) ++table->free_count;
}

// ---- The slots ----

using Slot = intptr_t (*)(ThreadContext*, void*, void*, void*, void*);

uint8_t* bytes(void* p) { return static_cast<uint8_t*>(p); }

intptr_t attr_info(ThreadContext* ctx, void* information, void*, void*, void*) {
  // Must come before device_colours is read: building the maps is what fills that figure in.
  shattr_prepare(ctx, false);
  TerminalRecord* record = sh_current(ctx);
  const uint32_t colours = record->device_colours;
  uint8_t* out = bytes(information);
  out[0] = colours > 2 ? 2 : 1;
  // The field has 16 bits, so 65536 colours are reported as 65535, and a device without a colour
  // figure as 2.
  put_be(out + 1, 2, colours < 2 ? 2 : (colours > 0xFFFF ? 0xFFFF : colours));
  out[3] = 0;
  out[4] = colours > 2 ? static_cast<uint8_t>(record->colour_greatest) : 0;
  return 0;
}

// Matches each 6-byte colour to a cell. Answers 4 if at least one colour was not matched exactly,
// though every cell number is still written.
intptr_t allocate_colour(ThreadContext* ctx, void* count, void* rgb, void* cells, void*) {
  AttributeTable* table = shattr_prepare(ctx, false);
  TerminalRecord* record = sh_current(ctx);
  const uint32_t n = get_be(bytes(count), 2);
  intptr_t result = 0;
  for (uint32_t k = 0; k < n; ++k) {
    uint8_t* in = bytes(rgb) + 6 * k;
    // Only the high byte of each 16-bit component takes part in the match. The low bytes are
    // cleared in the caller's own area, so 0xFF80 is handed back as 0xFF00.
    in[1] = in[3] = in[5] = 0;
    const Nearest cell = nearest_colour(record, table->in_use, in[0], in[2], in[4]);
    put_be(bytes(cells) + 4 * k, 4, cell.cell);
    if (!cell.exact) result = 4;
  }
  return result;
}

intptr_t query_colours(ThreadContext* ctx, void* count, void* cells, void* rgb, void*) {
  const ColourMap* map = shattr_prepare(ctx, false)->in_use;
  const uint32_t n = get_be(bytes(count), 2);
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t cell = get_be(bytes(cells) + 4 * k, 4);
    // Stops at the first cell outside the map; the entries before it have been written by then.
    // Output entries are 8 bytes apart, with the last 2 of each left untouched.
    if (cell >= map->count) return 2;
    uint8_t* out = bytes(rgb) + 8 * k;
    put_be(out, 2, uint32_t{map->red[cell]} << 8);
    put_be(out + 2, 2, uint32_t{map->green[cell]} << 8);
    put_be(out + 4, 2, uint32_t{map->blue[cell]} << 8);
  }
  return 0;
}

// Answers a fixed code, but still prepares the table, so the screen is entered and due maps are
// built as in the other slots.
intptr_t no_virtual(ThreadContext* ctx, void*, void*, void*, void*) {
  shattr_prepare(ctx, false);
  return 5;
}
intptr_t no_virtual_map(ThreadContext* ctx, void*, void*, void*, void*) {
  shattr_prepare(ctx, false);
  return 7;
}

// Records are 12 bytes: foreground cell, background cell, then a flag byte; the last 3 are not
// read. Answers 2 for a cell outside the map and 8 for an index held by allocate_attr. Entries
// before the failing one stay set.
intptr_t set_attributes(ThreadContext* ctx, void* count, void* indices, void* records, void*) {
  // Asks for a table that may be changed before taking the map, since a private copy brings its
  // own maps and the old table may be freed.
  AttributeTable* table = shattr_prepare(ctx, true);
  const ColourMap* map = table->in_use;
  const uint32_t n = get_be(bytes(count), 2);
  for (uint32_t k = 0; k < n; ++k) {
    const uint8_t* record = bytes(records) + 12 * k;
    const uint32_t fore = get_be(record, 4), back = get_be(record + 4, 4);
    if (fore >= map->count || back >= map->count) return 2;
    const uint8_t index = bytes(indices)[k];
    if (table->use_counts) {
      int16_t& use = table->use_counts[index];
      if (use > 0) return 8;
      // A free index is marked -1, which keeps allocate_attr from handing it out and free_index
      // from releasing it. An index already at -1 can be set again.
      if (use == 0) {
        use = -1;
        if (table->free_count > 0) --table->free_count;
      }
    }
    table->words[index] = make_word(cell_rgb3(map, fore), cell_rgb3(map, back), record[8]);
  }
  return 0;
}

// The cell whose components are c, or -1.
uint32_t cell_of(const ColourMap* map, Rgb3 c) {
  for (uint32_t n = 0; n < map->count; ++n) {
    const Rgb3 m = cell_rgb3(map, n);
    if (m.r == c.r && m.g == c.g && m.b == c.b) return n;
  }
  return UINT32_MAX;
}

intptr_t get_attributes(ThreadContext* ctx, void* count, void* indices, void* records, void*) {
  const AttributeTable* table = shattr_prepare(ctx, false);
  const uint32_t n = get_be(bytes(count), 2);
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t w = normalise(table->words[bytes(indices)[k]]);
    uint8_t* out = bytes(records) + 12 * k;
    put_be(out, 4, cell_of(table->in_use, fore_of(w)));
    put_be(out + 4, 4, cell_of(table->in_use, back_of(w)));
    out[8] = static_cast<uint8_t>(w);
  }
  return 0;
}

intptr_t name_to_rgb(ThreadContext* ctx, void* name, void* rgb, void*, void*) {
  shattr_prepare(ctx, false);
  Rgb8 c{};
  if (!name_lookup(sh_current(ctx), bytes(name), &c)) return 1;
  put_be(bytes(rgb), 2, uint32_t{c.r} << 8);
  put_be(bytes(rgb) + 2, 2, uint32_t{c.g} << 8);
  put_be(bytes(rgb) + 4, 2, uint32_t{c.b} << 8);
  return 0;
}

// Replaces the current image's whole table with a fresh built-in one: colour when the device has a
// colour figure, monochrome when it is 0. Answers 2 without memory, leaving the old table in
// place.
intptr_t set_pc_attributes(ThreadContext* ctx, void*, void*, void*, void*) {
  shattr_prepare(ctx, false);
  TerminalRecord* record = sh_current(ctx);
  AttributeTable* copy = sh_attr_table_copy(record->device_colours ? 2 : 1);
  if (!copy) return 2;
  shattr_table_install(record->current, copy);
  return 0;
}

// The handle field is a COBOL POINTER: 8 bytes, in any alignment.
uint64_t handle_get(void* field) {
  uint64_t v;
  std::memcpy(&v, field, sizeof v);
  return v;
}
void handle_put(void* field, uint64_t v) { std::memcpy(field, &v, sizeof v); }

// Copies nothing: the current table is numbered and its count of saves raised. While that count is
// not 0, shattr_prepare makes a private copy before a change, which is what preserves the saved
// words. Repeated saves of one table share its number.
intptr_t save_attributes(ThreadContext* ctx, void* handle, void*, void*, void*) {
  AttributeTable* table = shattr_prepare(ctx, false);
  TableBlock* block = block_of(table);
  // The restore compares this with its own record, and shattr_homeless_free uses it to find the
  // tables that go with a record.
  block->owner = sh_current(ctx);
  if (!block->handle) {
    std::lock_guard hold(g_tables.lock);
    block->handle = xe_handle_add(kHandleTableSpare, table);
    if (block->handle) g_tables.numbers.push_back(block->handle);
  }
  // No number to be had: nothing is saved, and a restore of 0 puts nothing back.
  if (block->handle && table->saves < UINT16_MAX) ++table->saves;
  handle_put(handle, block->handle);
  return 0;
}

// For example, after a save and a change the image holds a private copy and the saved table is
// homeless. The restore lowers the saves to 0, drops the number, frees the copy and gives the
// image its old table. A number that is not known leaves the image as it is.
intptr_t restore_attributes(ThreadContext* ctx, void* handle, void*, void*, void*) {
  shattr_prepare(ctx, false);
  const uint64_t number = handle_get(handle);
  // The caller's field is cleared whatever follows, so restoring from the same field a second time
  // does nothing.
  handle_put(handle, 0);
  if (number == 0 || number > UINT32_MAX) return 0;
  TableBlock* block = nullptr;
  {
    std::lock_guard hold(g_tables.lock);
    void* found = nullptr;
    if (std::find(g_tables.numbers.begin(), g_tables.numbers.end(), number) == g_tables.numbers.end() ||
        !xe_handle_get(kHandleTableSpare, &found, static_cast<uint32_t>(number))) {
      return 0;
    }
    block = block_of(static_cast<AttributeTable*>(found));
    // Another record's table is guarded by that record's lock, which this thread does not hold.
    if (block->owner != sh_current(ctx)) return 0;
    AttributeTable* saved = &block->table;
    if (saved->saves > 0) --saved->saves;
    // After the last save the number is gone, but the table itself survives here because the image
    // is about to take it or already has it.
    if (saved->saves == 0) number_drop_held(block);
  }
  AttributeTable* table = &block->table;
  ScreenImage* image = current_image(ctx);
  if (block->home && block->home != image) {
    // Still another image's table: that image keeps it, this one gets a copy of its own.
    shattr_table_install(image, private_copy(table));
  } else {
    shattr_table_install(image, table);
  }
  return 0;
}

// Answers an index for the two named colours and the flags, in three steps: an entry with exactly
// this word, else a free index, else the nearest word. An unknown foreground name counts as white
// and an unknown background as black.
int allocate_attr(ThreadContext* ctx, const uint8_t* foreground, const uint8_t* background, uint8_t flags) {
  AttributeTable* table = shattr_prepare(ctx, false);
  TerminalRecord* record = sh_current(ctx);
  Rgb8 fore{}, back{};
  if (!name_lookup(record, foreground, &fore)) fore = builtin_name(record, "white");
  if (!name_lookup(record, background, &back)) back = builtin_name(record, "black");
  ColourMap* map = table->in_use;
  const Nearest f = nearest_colour(record, map, fore.r, fore.g, fore.b);
  const Nearest b = nearest_colour(record, map, back.r, back.g, back.b);
  const uint32_t word = make_word(cell_rgb3(map, f.cell), cell_rgb3(map, b.cell), flags);
  int index = exact_word(table, word);
  if (index < 0 && table->free_count > 0) {
    // May put a private copy in the image and free the old table, so the pointer must be taken
    // anew. Without memory the table can come back without use counts; the loop then does nothing
    // and the nearest word is used.
    table = shattr_prepare(ctx, true);
    // Searches from 255 down, so the high indices are given out first and the low ones keep their
    // copied words longest.
    for (int i = 255; table->use_counts && i >= 0; --i) {
      if (table->use_counts[i] != 0) continue;
      table->use_counts[i] = 1;
      table->words[i] = word;
      if (table->free_count > 0) --table->free_count;
      return i;
    }
  }
  if (index < 0) index = static_cast<int>(nearest_word(table, word));
  // An entry shared by match is counted too, so that a later allocation does not overwrite it
  // while it is in use. On a table without use counts this has no effect.
  count_up(table, static_cast<uint32_t>(index));
  return index;
}

intptr_t allocate_attr_slot(ThreadContext* ctx, void* foreground, void* background, void* flags, void*) {
  return allocate_attr(ctx, bytes(foreground), bytes(background),
                       static_cast<uint8_t>(reinterpret_cast<uintptr_t>(flags)));
}

intptr_t free_attr(ThreadContext* ctx, void* index, void*, void*, void*) {
  free_index(shattr_prepare(ctx, false), static_cast<uint8_t>(reinterpret_cast<uintptr_t>(index)));
  return 0;
}

// The count is taken by value, in the low 16 bits of the pointer argument, while the indices are
// read from memory.
intptr_t free_attrs(ThreadContext* ctx, void* indices, void* count, void*, void*) {
  AttributeTable* table = shattr_prepare(ctx, false);
  const uint32_t n = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(count));
  for (uint32_t k = 0; k < n; ++k) free_index(table, bytes(indices)[k]);
  return 0;
}

intptr_t attr_details(ThreadContext* ctx, void* index, void* foreground, void* background, void* flags) {
  const AttributeTable* table = shattr_prepare(ctx, false);
  TerminalRecord* record = sh_current(ctx);
  names_ensure(record);
  const uint32_t w = normalise(table->words[static_cast<uint8_t>(reinterpret_cast<uintptr_t>(index))]);
  colour_name(record, fore_of(w), "white", bytes(foreground));
  colour_name(record, back_of(w), "black", bytes(background));
  *bytes(flags) = static_cast<uint8_t>(w);
  return 0;
}

constexpr Slot kSlots22[9] = {attr_info,      allocate_colour, query_colours,  no_virtual,  no_virtual,
                              no_virtual_map, set_attributes,  get_attributes, name_to_rgb};
constexpr Slot kSlots32[7] = {set_pc_attributes, save_attributes, restore_attributes, allocate_attr_slot,
                              free_attr,         free_attrs,      attr_details};

// Numbers 22-30 lie in the first array and 32-38 in the second. There is no slot 31; passing it
// would index before the second array.
Slot slot_of(const TerminalOps* ops, int slot) {
  return slot <= 30 ? ops->attribute_slot[slot - 22] : ops->attribute_slot2[slot - 32];
}

// A COBOL attribute routine: the screen started, the lock record's lock held around the slot, the
// slot's result as a 16-bit return code.
int32_t call_slot(int slot, void* a = nullptr, void* b = nullptr, void* c = nullptr, void* d = nullptr) {
  ThreadContext* ctx = xe_caller_context().ctx;
  sh_terminal_start();
  // The hold comes after the start and before the operations table is read, and lasts until the
  // slot has returned, so the record's tables are used under its lock throughout.
  ShConsoleHold hold(ctx);
  Slot s = slot_of(sh_current(ctx)->ops, slot);
  RT_CHECK(s);
  return static_cast<int16_t>(s(ctx, a, b, c, d));
}

// Carries a small number through the slots' common pointer signature. The receiving slot casts it
// back and must not dereference it.
void* by_value(uintptr_t v) { return reinterpret_cast<void*>(v); }

// ---- System attributes ----

struct SysDefault {
  const char* fore;
  const char* back;
  uint8_t flags;
};
// A default without names is skipped by system_load, which leaves that entry of the system
// attributes as it was.
constexpr SysDefault kBb{"black", "black", 0}, kNone{nullptr, nullptr, 0}, kWb{"white", "black", 0},
    kWbBold{"white", "black", kBold}, kYr{"yellow", "red", kBold}, kYbBold{"yellow", "black", kBold},
    kBrown{"brown", "black", 0}, kCyanBold{"cyan", "black", kBold}, kCyan{"cyan", "black", 0};
constexpr SysDefault kColourSingle[16] = {kBb, kYr, kBrown, kYbBold, kCyanBold, kWbBold, kCyan, kWbBold,
                                          kBb, kYr, kBrown, kYbBold, kBb,       kBb,     kBb,   kWb};
constexpr SysDefault kColourDouble[16] = {kBb,  kNone, kWb, kWbBold, kNone, kNone, kWb, kNone,
                                          kBb,  kNone, kWb, kWbBold, kBb,   kWb,   kBb, kWb};
constexpr SysDefault kMono[16] = {kBb,
                                  {"white", "black", kReverse},
                                  kWb,
                                  kWbBold,
                                  {"white", "black", kUnderline},
                                  {"white", "black", kUnderline | kBold},
                                  kWb,
                                  {"white", "black", kBold | kBlink},
                                  kWb,
                                  {"white", "black", kReverse},
                                  kWb,
                                  kWbBold,
                                  kWb,
                                  kWb,
                                  kWb,
                                  kWb};

// Builds the length byte and text form that name_lookup reads. The buffer needs one byte more than
// the name.
uint8_t* name_parameter(uint8_t* out, const char* name) {
  out[0] = static_cast<uint8_t>(std::strlen(name));
  std::memcpy(out + 1, name, out[0]);
  return out;
}

// Loads the system attributes of the current table once: each default allocated as an attribute.
AttributeTable* system_load(ThreadContext* ctx) {
  AttributeTable* table = shattr_prepare(ctx, false);
  if (table->flags & kAttrSystemLoaded) return table;
  uint8_t info[5];
  attr_info(ctx, info, nullptr, nullptr, nullptr);
  TerminalRecord* record = sh_current(ctx);
  // The bit is only ever set here, so a record already marked for colour keeps the colour column
  // even when the device reports two colours.
  if (get_be(info + 1, 2) > 2) record->capabilities |= 1;
  const SysDefault* column = !(record->capabilities & 1) ? kMono : ow_oem_char_size() > 1 ? kColourDouble : kColourSingle;
  for (int n = 0; n < 16; ++n) {
    if (!column[n].fore) continue;
    uint8_t fore[16], back[16];
    const int index = allocate_attr(ctx, name_parameter(fore, column[n].fore), name_parameter(back, column[n].back),
                                    column[n].flags);
    // An allocation may have replaced the table by a private copy.
    table_of(current_image(ctx))->system[n] = static_cast<uint8_t>(index);
  }
  table = table_of(current_image(ctx));
  // Set last and on the table now in the image, so the loaded mark goes with the entries just
  // stored. A private copy made halfway has taken over the entries written before it.
  table->flags |= kAttrSystemLoaded;
  return table;
}

}  // namespace

constinit const AttributeTable sh_attr_pc_passthrough = builtin(0);
constinit const AttributeTable sh_attr_pc_mono = builtin(1);
constinit const AttributeTable sh_attr_pc_colour = builtin(2);

// Gives the caller a table of its own, to be installed in an image or freed. Null for a selector
// outside 0-2 or without memory.
AttributeTable* sh_attr_table_copy(int32_t selector) {
  static constexpr const AttributeTable* kBuiltin[] = {&sh_attr_pc_passthrough, &sh_attr_pc_mono, &sh_attr_pc_colour};
  if (selector < 0 || selector > 2) return nullptr;
  AttributeTable* table = table_alloc();
  if (table) std::memcpy(table, kBuiltin[selector], sizeof(AttributeTable));
  return table;
}

// Must run before a COBOL-visible attribute routine is called on a record using these operations,
// as call_slot checks that the slot is filled.
void shattr_init() {
  for (int i = 0; i < 9; ++i) op_rawtty_ops.attribute_slot[i] = kSlots22[i];
  for (int i = 0; i < 7; ++i) op_rawtty_ops.attribute_slot2[i] = kSlots32[i];
}

AttributeTable* shattr_image_table(uint32_t selector) {
  return sh_attr_table_copy(selector <= 2 ? static_cast<int32_t>(selector) : 0);
}

// The image takes ownership of the table. Answers 0 for null and leaves the image as it was, so
// the result of a failed copy may be passed straight in.
int shattr_table_install(ScreenImage* image, AttributeTable* table) {
  if (!table) return 0;
  AttributeTable* old = table_of(image);
  // Without this test, reinstalling the image's own table would free it and then store the
  // dangling pointer.
  if (old == table) return 1;
  if (old) {
    if (old->saves == 0) {
      table_free(old);
    } else {
      // Kept for its saves: on the homeless list until restored or its record is closed.
      block_of(old)->home = nullptr;
      homeless_link(block_of(old));
    }
  }
  image->attribute_table = table;
  {
    std::lock_guard hold(g_tables.lock);
    homeless_unlink_held(block_of(table));
  }
  block_of(table)->home = image;
  return 1;
}

// Frees the table even when it has saves. Its number goes with it, so a later restore finds
// nothing and leaves the image unchanged.
void shattr_table_release(ScreenImage* image) {
  if (AttributeTable* table = table_of(image)) table_free(table);
  image->attribute_table = nullptr;
}

void shattr_homeless_free(TerminalRecord* record) {
  // The lock is let go before table_free, which takes it again. The list may have changed
  // meanwhile, so the search starts from the front each time.
  for (;;) {
    TableBlock* block = nullptr;
    {
      std::lock_guard hold(g_tables.lock);
      for (TableBlock* b = g_tables.first; b; b = b->next) {
        if (b->owner == record) {
          block = b;
          break;
        }
      }
    }
    if (!block) return;
    table_free(&block->table);
  }
}

// Also works on a partly built list, which names_ensure relies on when memory runs out. The list
// is built again at the next lookup.
void shattr_names_free(TerminalRecord* record) {
  for (auto* node = static_cast<ColourNameNode*>(record->colour_names); node;) {
    ColourNameNode* next = node->next;
    mm_free(node->name, nullptr, 0);
    mm_free(node, nullptr, 0);
    node = next;
  }
  record->colour_names = nullptr;
  record->colour_name_longest = 0;
  mm_free(record->colour_name_buffer, nullptr, 0);
  record->colour_name_buffer = nullptr;
}

// Asks the device for its colours and gives the table a new map of them. Run from shattr_prepare
// when the table is marked as due; clearing the mark at the end is what prevents a rebuild at each
// call.
void sh_maps_build(ThreadContext* ctx, TerminalRecord* record, AttributeTable* table) {
  int32_t colours = 0;
  record->ops->colour_count(&colours);
  // A console figure beyond any real device is taken as a two-colour one.
  if (colours < 0 || colours > 0x10000) colours = 0;
  record->device_colours = static_cast<uint32_t>(colours);
  // With no usable figure the map still gets two cells, black and white, while device_colours
  // stays 0; attr_info and set_pc_attributes rely on that 0.
  const uint32_t cells = colours ? static_cast<uint32_t>(colours) : 2;
  ColourMap* map = map_alloc(cells);
  if (!map) zKt_execerr(kNoMemory);
  // Only cell 1 is written; cell 0 is black because the new block is taken to be zeroed.
  if (colours == 0) {
    map->red[1] = map->green[1] = map->blue[1] = 255;
  } else {
    for (uint32_t n = 0; n < cells; ++n) {
      uint16_t rgb[3] = {};
      op_console_colour_value(ctx, static_cast<int32_t>(n), rgb);
      map->red[n] = rgb[0];
      map->green[n] = rgb[1];
      map->blue[n] = rgb[2];
    }
  }
  // Marks the cells as used so that nearest_colour will consider them. The extra byte covers a
  // count that is not a multiple of 8.
  std::memset(map->used, 0xFF, cells / 8 + 1);
  maps_free(table);
  table->first = table->in_use = map;
  uint32_t greatest = 0;
  for (uint32_t f : record->colour_figures) greatest = f > greatest ? f : greatest;
  record->colour_greatest = greatest;
  // In a double-byte code page the words are made from the configured masks: the low three bits of
  // the index give the foreground, the background is black, and flag k is set when the index has a
  // bit of mask k. If mask 0 were 0x08, index 0x0C would become bold red.
  if (ow_oem_char_size() > 1 && (table->flags & kAttrDbcsRebuild)) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t flags = 0;
      for (uint32_t k = 0; k < 7; ++k) {
        if (i & static_cast<uint32_t>(rt_config_block.screen_attribute[k])) flags |= 1u << k;
      }
      table->words[i] = make_word(pc_colour(i & 7), Rgb3{0, 0, 0}, flags);
    }
  }
  table->flags &= ~kAttrMapsDue;
}

// Answers the current image's table, ready for use. Pass change as true before writing words; the
// answer may then be a private copy, and the old table may have been freed. The order matters: the
// maps are built first so that the copy receives them.
AttributeTable* shattr_prepare(ThreadContext* ctx, bool change) {
  sh_enter(ctx, 1);
  TerminalRecord* record = sh_current(ctx);
  ScreenImage* image = record->current;
  AttributeTable* table = table_of(image);
  RT_CHECK(table);
  if (table->flags & kAttrMapsDue) sh_maps_build(ctx, record, table);
  const bool shared = (table->flags & kAttrShared) && !(table->flags & kAttrAllocatable);
  // A saved table must keep its words for the restore, and a shared one that is not allocatable
  // must not be altered for one user. Without memory for a copy the table itself is answered.
  if (change && (table->saves != 0 || shared)) {
    if (AttributeTable* copy = private_copy(table)) {
      shattr_table_install(image, copy);
      table = copy;
    }
  }
  return table;
}

// Fills 16 bytes, one attribute index for each system attribute. The first call on a table loads
// the defaults, which may allocate attributes and replace the image's table.
void sh_colours_get(uint8_t* area) {
  ThreadContext* ctx = rt_thread_context();
  sh_terminal_start();
  ShConsoleHold hold(ctx);
  std::memcpy(area, system_load(ctx)->system, 16);
}

void sh_colours_set(const uint8_t* area) {
  ThreadContext* ctx = rt_thread_context();
  sh_terminal_start();
  ShConsoleHold hold(ctx);
  AttributeTable* table = shattr_prepare(ctx, false);
  std::memcpy(table->system, area, 16);
  // Set by the program: a later get must not load the defaults over them.
  table->flags |= kAttrSystemLoaded;
}

// Turns an attribute word into the byte that stands for it, without allocating an index: when no
// entry matches exactly, the nearest one is answered.
uint8_t sh_attr_index(ThreadContext* ctx, uint32_t word) {
  const AttributeTable* table = shattr_prepare(ctx, false);
  const uint32_t w = normalise(word);
  const int index = exact_word(table, w);
  return static_cast<uint8_t>(index >= 0 ? static_cast<uint32_t>(index) : nearest_word(table, w));
}

uint32_t sh_attr_normalise(uint32_t word) { return normalise(word); }

int32_t CBL_SCR_GET_ATTR_INFO(uint8_t* information) { return call_slot(22, information); }
int32_t CBL_SCR_ALLOCATE_COLOR(const uint8_t* count, uint8_t* rgb, uint8_t* cells, void* unused) {
  return call_slot(23, const_cast<uint8_t*>(count), rgb, cells, unused);
}
int32_t CBL_SCR_QUERY_COLORMAP(const uint8_t* count, const uint8_t* cells, uint8_t* rgb) {
  return call_slot(24, const_cast<uint8_t*>(count), const_cast<uint8_t*>(cells), rgb);
}
int32_t CBL_SCR_CREATE_VC(void) { return call_slot(25); }
int32_t CBL_SCR_ALLOCATE_VC_COLOR(void* p1, void* p2, void* p3) { return call_slot(26, p1, p2, p3); }
int32_t CBL_SCR_DESTROY_VC(void) { return call_slot(27); }
// The slots share one signature of untyped pointers, hence the casts; set_attributes only reads
// these three areas.
int32_t CBL_SCR_SET_ATTRIBUTES(const uint8_t* count, const uint8_t* indices, const uint8_t* records) {
  return call_slot(28, const_cast<uint8_t*>(count), const_cast<uint8_t*>(indices), const_cast<uint8_t*>(records));
}
int32_t CBL_SCR_GET_ATTRIBUTES(const uint8_t* count, const uint8_t* indices, uint8_t* records) {
  return call_slot(29, const_cast<uint8_t*>(count), const_cast<uint8_t*>(indices), records);
}
int32_t CBL_SCR_NAME_TO_RGB(const uint8_t* name, uint8_t* rgb) {
  return call_slot(30, const_cast<uint8_t*>(name), rgb);
}
int32_t CBL_SCR_SET_PC_ATTRIBUTES(void) { return call_slot(32); }
int32_t CBL_SCR_SAVE_ATTRIBUTES(void* handle) { return call_slot(33, handle); }
int32_t CBL_SCR_RESTORE_ATTRIBUTES(void* handle) { return call_slot(34, handle); }
// The names go by address, each as a length byte and text, but the flags by value. The result is
// the index, 0-255, which fits the 16-bit return code.
int32_t CBL_SCR_ALLOCATE_ATTR(const uint8_t* foreground, const uint8_t* background, uint8_t flags) {
  return call_slot(35, const_cast<uint8_t*>(foreground), const_cast<uint8_t*>(background), by_value(flags));
}
int32_t CBL_SCR_FREE_ATTR(uint8_t index) { return call_slot(36, by_value(index)); }
int32_t CBL_SCR_FREE_ATTRS(const uint8_t* indices, uint16_t count) {
  return call_slot(37, const_cast<uint8_t*>(indices), by_value(count));
}
int32_t CBL_SCR_GET_ATTR_DETAILS(uint8_t index, uint8_t* foreground, uint8_t* background, uint8_t* flags) {
  return call_slot(38, by_value(index), foreground, background, flags);
}
