// The COBOL screen and keyboard routines and the transfer engine. See cbscrn.h.
#include "rts/screen/cbscrn.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "cobterm.h"
#include "rts/core/mmkey.h"
#include "rts/core/rtbytes.h"
#include "rts/core/rterror.h"
#include "rts/loader/xecall.h"
#include "rts/loader/xehandle.h"
#include "rts/screen/opconsol.h"
#include "rts/screen/shattr.h"
#include "rts/screen/shinit.h"
#include "rts/screen/shroute.h"

// Moves characters and attributes between a program's fields and the current screen image, shows
// the changed cells, and keeps saved line ranges until they are restored. Position-based routines
// take the console lock through Routine, then pass through cbscrn_rw, which turns row and column
// into a cell number, to sh_scr_rw, which cuts the run, touches the image and updates the screen.
// The clear, cursor and save routines work on the image directly and so call sh_enter themselves
// before looking it up. Teletype text and keyboard input go to the router instead. Paired
// character and attribute writes switch the shared read-back flag off before the first half and on
// after the second.
RT_MODULE_VERSION("cbscrn");

// Relaxed order is enough for this flag: no other memory is published through it, and the image it
// concerns is protected by the record lock.
constinit std::atomic<uint8_t> sh_device_readback{1};

namespace {

constexpr unsigned kRoutineB7 = 0xB7;
constexpr int kBadFunction = 164;
constexpr int32_t kNoBlock = 105;
constexpr int32_t kHidden = 255;
constexpr uint16_t kTagTemporary = 740;
constexpr uint16_t kTagSave = 741;

// Console operation 27 modes: what a transfer reads back from the device first.
constexpr int32_t kBackNone = 0;
constexpr int32_t kBackChars = 1;
constexpr int32_t kBackAttrs = 2;

// What a type reads back first; run-time error 164 naming x"B7" for a type not in the table.
// Types that keep the attributes of their cells only while write-mode bit 0 is set read them
// back only then.
int32_t readback_of(int32_t type, bool keeps_attributes) {
  // The choice follows what the transfer leaves alone: writing attributes needs the device's
  // characters, since those stay in the image, while writing only characters needs its attributes.
  // A read type fetches the half it is about to hand out.
  switch (type) {
    case kScrReadChars:
    case kScrWriteAttrs:
    case kScrFillAttr:
    case kScrWriteWords:
    case kScrFillWord:
      return kBackChars;
    case kScrReadAttrs:
    case kScrReadWords:
    case kScrWriteCharsOnly:
      return kBackAttrs;
    case kScrWriteChars:
    case kScrFillChar:
      return keeps_attributes ? kBackAttrs : kBackNone;
    case kScrFillSpaces:
    case kScrFillDefault:
    case kScrReadbackOff:
    case kScrReadbackOn:
      return kBackNone;
    default:
      rt_error_in_routine(kBadFunction, kRoutineB7);
  }
}

// The attribute written cells get, unless write-mode bit 0 keeps theirs.
void mark_written(const TerminalRecord* record, uint32_t* attributes, int32_t count) {
  if (record->write_mode & 1) return;
  std::fill(attributes, attributes + count, record->default_attribute);
}

const uint32_t* table_words(ThreadContext* ctx) { return shattr_prepare(ctx, false)->words; }

// A temporary block of the routines that repeat or exchange cells; freed on every path.
class TemporaryBlock {
 public:
  // A size of 0 still asks for one byte, so a null data() means only that memory ran out. A
  // zero-length request then reaches the transfer, which answers -1 for the empty run, instead of
  // being reported as 105.
  explicit TemporaryBlock(size_t size)
      : data_(static_cast<uint8_t*>(mm_alloc(std::max<size_t>(size, 1), nullptr, nullptr, 0, kTagTemporary))) {}
  ~TemporaryBlock() { mm_free(data_, nullptr, 0); }
  TemporaryBlock(const TemporaryBlock&) = delete;
  TemporaryBlock& operator=(const TemporaryBlock&) = delete;
  uint8_t* data() const { return data_; }

 private:
  uint8_t* data_;
};

// The caller's context with its lock record's lock held for writing for the routine's scope.
class Routine {
 public:
  Routine() : ctx_(xe_caller_context().ctx), hold_(ctx_) {}
  ThreadContext* ctx() const { return ctx_; }

 private:
  // Must stay declared before hold_: members are initialised in declaration order, and the hold is
  // built from this pointer.
  ThreadContext* ctx_;
  ShConsoleHold hold_;
};

int32_t either_failed(int32_t a, int32_t b) { return (a != 0 || b != 0) ? -1 : 0; }

// ---- Screen saves --------------------------------------------------------------------------------

// A save and its cells: count attribute words, then count characters.
struct ScreenSave {
  ScreenSave* next;
  ScreenSave* previous;
  uint32_t first;
  uint32_t count;
  // Points just past this struct, into the same allocation, so freeing the save frees its cells
  // too. For 80 cells the attribute words take bytes 0 to 319 and the characters bytes 320 to 399.
  uint8_t* block;
};

// The live saves; guarded by lock. A save is listed exactly while its number is in the table.
struct SaveList {
  std::mutex lock;
  ScreenSave* head = nullptr;
};
constinit SaveList g_saves{};

// The caller holds the list lock and passes a save that is on the list; one without a previous
// entry is taken to be the head. The save's own links are left as they were, so it must not be
// unlinked twice.
void unlink_save(ScreenSave* save) {
  if (save->previous) {
    save->previous->next = save->next;
  } else {
    g_saves.head = save->next;
  }
  if (save->next) save->next->previous = save->previous;
}

// The save a number stands for, taken off the list and out of the table; null for a number this
// module did not hand out or has taken back: the table's other users' pointers are never followed.
ScreenSave* save_take(uint32_t number) {
  // Held from the lookup to the removal, so two threads that restore the same number cannot both
  // receive the save and free it twice.
  std::lock_guard hold(g_saves.lock);
  void* found = nullptr;
  if (!xe_handle_get(kHandleTableSpare, &found, number)) return nullptr;
  // The pointer from the table is only compared with the listed saves, not followed, until a match
  // proves that it is one of them.
  ScreenSave* save = g_saves.head;
  while (save && save != found) save = save->next;
  if (!save) return nullptr;
  xe_handle_remove(kHandleTableSpare, &found, number);
  unlink_save(save);
  return save;
}

}  // namespace

int32_t sh_scr_rw(ThreadContext* ctx, int32_t type, int32_t first, int32_t count, uint8_t* buffer) {
  sh_enter(ctx, 1);
  TerminalRecord* record = sh_current(ctx);
  // Runs ahead of every other test, so an unlisted type raises its error even when the run is off
  // the screen, and before the flag or the image is changed.
  const int32_t back = readback_of(type, (record->write_mode & 1) != 0);
  if (type == kScrReadbackOff) {
    sh_device_readback.store(0, std::memory_order_relaxed);
    return 0;
  }
  if (type == kScrReadbackOn) {
    sh_device_readback.store(1, std::memory_order_relaxed);
    // Passes no cells of its own: the transfers made while read-back was off updated their runs
    // with mode -1, and this call with mode 1 follows them once the flag is on again.
    sh_update_region(ctx, 0, 0, 1);
    return 0;
  }
  ScreenImage* image = record->current;
  const int64_t cells = int64_t{image->lines} * image->columns;
  if (first < 0 || first >= cells) return -1;
  // The count is compared with the cells left rather than added to first, so a huge count cannot
  // overflow. On a 25 by 80 image with first 1990 and count 20, 2000 - 1990 leaves 10 cells. A
  // zero or negative count passes through the minimum and is refused by the next test.
  count = static_cast<int32_t>(std::min<int64_t>(count, cells - first));
  if (count <= 0) return -1;
  // Loaded once, so that the same value decides both the read-back here and the update mode at the
  // end, even if another thread changes the flag in between.
  const bool readback = sh_device_readback.load(std::memory_order_relaxed) != 0;
  uint8_t* characters = image->characters + first;
  uint32_t* attributes = image->attributes + first;
  // Refreshes the image in place before the switch, so a read type copies out what the device
  // showed and a write type keeps the device's version of the half it does not change.
  if (readback && back != kBackNone) op_console_cells(ctx, first, count, characters, attributes, back);
  switch (type) {
    case kScrReadChars:
      std::memcpy(buffer, characters, static_cast<size_t>(count));
      return 0;
    case kScrReadAttrs:
      sh_attr_indices(ctx, buffer, first, count);
      return 0;
    case kScrReadWords:
      // Words cross the buffer big-endian whatever the machine's byte order, and kScrWriteWords
      // reads them back the same way; the buffer needs four bytes for each cell.
      for (int32_t i = 0; i < count; ++i) rt_put_be32(buffer + 4 * i, attributes[i]);
      return 0;
    case kScrWriteChars:
      std::memcpy(characters, buffer, static_cast<size_t>(count));
      mark_written(record, attributes, count);
      break;
    case kScrWriteAttrs: {
      const uint32_t* words = table_words(ctx);
      // Each buffer byte is used directly as a table index, so the table has to cover 0 to 255.
      for (int32_t i = 0; i < count; ++i) attributes[i] = words[buffer[i]];
      break;
    }
    case kScrFillSpaces:
      std::memset(characters, ' ', static_cast<size_t>(count));
      mark_written(record, attributes, count);
      break;
    case kScrFillDefault:
      std::fill(attributes, attributes + count, record->default_attribute);
      break;
    case kScrFillChar:
      std::memset(characters, buffer[0], static_cast<size_t>(count));
      mark_written(record, attributes, count);
      break;
    case kScrFillAttr:
      std::fill(attributes, attributes + count, table_words(ctx)[buffer[0]]);
      break;
    case kScrWriteWords:
      for (int32_t i = 0; i < count; ++i) attributes[i] = rt_get_be32(buffer + 4 * i);
      break;
    case kScrFillWord: {
      uint32_t word;
      // Unlike kScrWriteWords, this takes one word in the machine's own byte order, as
      // CBL_WRITE_SCR_CHARS_ATTR passes it. It is copied out because a byte buffer need not be
      // aligned for a word.
      std::memcpy(&word, buffer, sizeof word);
      std::fill(attributes, attributes + count, word);
      break;
    }
    case kScrWriteCharsOnly:
      std::memcpy(characters, buffer, static_cast<size_t>(count));
      break;
    default:
      // Not reached: readback_of has refused unlisted types, and the two read-back switches have
      // returned above. A new type needs a case in both switches.
      RT_CHECK(false);
  }
  // Only types that change the image get here, since the read types return from their cases.
  sh_update_region(ctx, first, count, readback ? 0 : -1);
  return 0;
}

// Does no bounds check, so first and count must already be cut to the image, as sh_scr_rw does.
// The inner loop begins at the cell just looked up and so advances at least once: words A A B cost
// two lookups and store three bytes.
void sh_attr_indices(ThreadContext* ctx, uint8_t* buffer, int32_t first, int32_t count) {
  const uint32_t* words = sh_current(ctx)->current->attributes + first;
  for (int32_t i = 0; i < count;) {
    const uint32_t word = words[i];
    const uint8_t index = sh_attr_index(ctx, word);
    for (; i < count && words[i] == word; ++i) buffer[i] = index;
  }
}

int32_t cbscrn_rw(ThreadContext* ctx, const uint8_t* position, uint8_t* buffer, uint8_t* length, int32_t type,
                  bool length_out) {
  sh_enter(ctx, 1);
  const ScreenImage* image = sh_current(ctx)->current;
  // An off-screen position returns before the length is touched, so the caller's length then keeps
  // its old value even with length_out.
  if (position[0] >= image->lines || position[1] >= image->columns) return -1;
  const int32_t first = position[0] * static_cast<int32_t>(image->columns) + position[1];
  const auto count = static_cast<int32_t>(rt_get_be16(length));
  const int32_t result = sh_scr_rw(ctx, type, first, count, buffer);
  if (length_out) {
    const int64_t left = int64_t{image->lines} * image->columns - first;
    // At row 24, column 70 of a 25 by 80 image, first is 24 x 80 + 70 = 1990 and 10 cells are
    // left, so a length of 20 comes back as 10 and a length of 5 stays 5.
    rt_put_be16(length, static_cast<uint32_t>(std::clamp<int64_t>(left, 0, count)));
  }
  return result;
}

// ---- The routines -----------------------------------------------------------------------------

namespace {

// Lets const fields pass through the shared transfer signature. It holds only for write types,
// which just read the buffer, and with length_out false, which leaves the length unwritten.
uint8_t* writable(const uint8_t* p) { return const_cast<uint8_t*>(p); }

// The first transfer may cut the length and the second then starts from the cut value, which fits
// and is not cut further: 20 becomes 10, then stays 10. Both fields therefore receive the same
// number of cells.
int32_t read_chattrs(ThreadContext* ctx, const uint8_t* position, uint8_t* characters, uint8_t* attributes,
                     uint8_t* length) {
  const int32_t a = cbscrn_rw(ctx, position, attributes, length, kScrReadAttrs, true);
  const int32_t c = cbscrn_rw(ctx, position, characters, length, kScrReadChars, true);
  return either_failed(a, c);
}

// Read-back stays off while the two halves go in, so neither reads back what the other wrote,
// and is on again afterwards, as it is left by every routine that turns it off.
int32_t write_chattrs(ThreadContext* ctx, const uint8_t* position, const uint8_t* characters,
                      const uint8_t* attributes, const uint8_t* length) {
  sh_scr_rw(ctx, kScrReadbackOff, 0, 0, nullptr);
  const int32_t a = cbscrn_rw(ctx, position, writable(attributes), writable(length), kScrWriteAttrs, false);
  const int32_t c = cbscrn_rw(ctx, position, writable(characters), writable(length), kScrWriteCharsOnly, false);
  sh_scr_rw(ctx, kScrReadbackOn, 0, 0, nullptr);
  return either_failed(a, c);
}

// One byte repeated over the length's cells with a transfer type; 105 without the block.
int32_t write_repeated(ThreadContext* ctx, const uint8_t* position, uint8_t byte, const uint8_t* length,
                       int32_t type) {
  const uint32_t count = rt_get_be16(length);
  TemporaryBlock block(count);
  if (!block.data()) return kNoBlock;
  std::memset(block.data(), byte, count);
  return cbscrn_rw(ctx, position, block.data(), writable(length), type, false);
}

}  // namespace

// Replaces both halves of every cell whatever the write mode says, so nothing has to be read back
// first. The attribute is looked up once as a table index.
int32_t CBL_CLEAR_SCR(const uint8_t* character, const uint8_t* attribute) {
  Routine r;
  ThreadContext* ctx = r.ctx();
  sh_enter(ctx, 1);
  const uint32_t word = table_words(ctx)[*attribute];
  ScreenImage* image = sh_current(ctx)->current;
  const uint32_t cells = image->lines * image->columns;
  std::memset(image->characters, *character, cells);
  std::fill(image->attributes, image->attributes + cells, word);
  sh_update_region(ctx, 0, static_cast<int32_t>(cells), 1);
  return 0;
}

// Starts the terminal before reading the size. The answer is the record's screen_lines, whereas
// the position checks in this module use the lines of the current image.
int32_t coblines(void) {
  Routine r;
  sh_terminal_start();
  return static_cast<int32_t>(sh_current(r.ctx())->screen_lines);
}

int32_t cobcols(void) {
  Routine r;
  sh_terminal_start();
  return static_cast<int32_t>(sh_current(r.ctx())->screen_columns);
}

int32_t CBL_GET_SCR_SIZE(uint8_t* lines, uint8_t* columns) {
  // Taken here as well as inside coblines and cobcols, so both numbers come from one hold of the
  // lock; the hold must therefore be able to nest within a thread.
  Routine r;
  *lines = static_cast<uint8_t>(coblines());
  *columns = static_cast<uint8_t>(cobcols());
  return 0;
}

int32_t CBL_GET_CSR_POS(uint8_t* position) {
  Routine r;
  sh_enter(r.ctx(), 1);
  const ScreenImage* image = sh_current(r.ctx())->current;
  // A hidden cursor reads as 255, 255, the pair that CBL_SET_CSR_POS takes to hide it, so a
  // program can store a position and hand it back unchanged.
  position[0] = image->cursor_shown ? image->cursor_row : kHidden;
  position[1] = image->cursor_shown ? image->cursor_column : kHidden;
  return 0;
}

int32_t CBL_SET_CSR_POS(const uint8_t* position) {
  Routine r;
  ThreadContext* ctx = r.ctx();
  sh_enter(ctx, 1);
  ScreenImage* image = sh_current(ctx)->current;
  // The on-screen test comes first, and hiding needs both bytes at 255. On an 80-column image, row
  // 5 with column 255 matches neither case and answers -1 with the cursor unchanged. Hiding keeps
  // the stored row and column.
  if (position[0] < image->lines && position[1] < image->columns) {
    image->cursor_row = position[0];
    image->cursor_column = position[1];
    image->cursor_shown = 1;
  } else if (position[0] == kHidden && position[1] == kHidden) {
    image->cursor_shown = 0;
  } else {
    return -1;
  }
  sh_update_region(ctx, 0, 0, 1);
  return 0;
}

int32_t CBL_READ_SCR_CHARS(const uint8_t* position, uint8_t* characters, uint8_t* length) {
  Routine r;
  return cbscrn_rw(r.ctx(), position, characters, length, kScrReadChars, true);
}

int32_t CBL_READ_SCR_ATTRS(const uint8_t* position, uint8_t* attributes, uint8_t* length) {
  Routine r;
  return cbscrn_rw(r.ctx(), position, attributes, length, kScrReadAttrs, true);
}

int32_t CBL_WRITE_SCR_CHARS(const uint8_t* position, const uint8_t* characters, const uint8_t* length) {
  Routine r;
  return cbscrn_rw(r.ctx(), position, writable(characters), writable(length), kScrWriteChars, false);
}

int32_t CBL_WRITE_SCR_ATTRS(const uint8_t* position, const uint8_t* attributes, const uint8_t* length) {
  Routine r;
  return cbscrn_rw(r.ctx(), position, writable(attributes), writable(length), kScrWriteAttrs, false);
}

int32_t CBL_READ_SCR_CHATTRS(const uint8_t* position, uint8_t* characters, uint8_t* attributes, uint8_t* length) {
  Routine r;
  return read_chattrs(r.ctx(), position, characters, attributes, length);
}

int32_t CBL_WRITE_SCR_CHATTRS(const uint8_t* position, const uint8_t* characters, const uint8_t* attributes,
                              const uint8_t* length) {
  Routine r;
  return write_chattrs(r.ctx(), position, characters, attributes, length);
}

int32_t CBL_WRITE_SCR_CHARS_ATTR(const uint8_t* position, const uint8_t* characters, const uint8_t* length,
                                 const uint8_t* attribute) {
  Routine r;
  ThreadContext* ctx = r.ctx();
  sh_enter(ctx, 1);
  // Looked up before the transfers and filled in as a single word, so the attribute half needs no
  // temporary block of repeated bytes.
  uint32_t word = table_words(ctx)[*attribute];
  sh_scr_rw(ctx, kScrReadbackOff, 0, 0, nullptr);
  const int32_t a = cbscrn_rw(ctx, position, reinterpret_cast<uint8_t*>(&word), writable(length), kScrFillWord, false);
  const int32_t c = cbscrn_rw(ctx, position, writable(characters), writable(length), kScrWriteCharsOnly, false);
  sh_scr_rw(ctx, kScrReadbackOn, 0, 0, nullptr);
  return either_failed(a, c);
}

int32_t CBL_SWAP_SCR_CHATTRS(const uint8_t* position, uint8_t* characters, uint8_t* attributes,
                             const uint8_t* length) {
  Routine r;
  ThreadContext* ctx = r.ctx();
  const uint32_t count = rt_get_be16(length);
  TemporaryBlock block(2 * size_t{count});
  if (!block.data()) return kNoBlock;
  uint8_t* old_characters = block.data();
  uint8_t* old_attributes = block.data() + count;
  // A private copy of the length for the read to cut, since the caller's length is const and the
  // write still needs the requested value.
  uint8_t cut[2] = {length[0], length[1]};
  // The old cells must be read before the write covers them, and they go to the block because the
  // caller's fields still hold what is to be written. This read also runs before write_chattrs
  // turns read-back off.
  if (read_chattrs(ctx, position, old_characters, old_attributes, cut) != 0) return -1;
  if (write_chattrs(ctx, position, characters, attributes, length) != 0) return -1;
  // Only the cells really read are handed back, and only after the write succeeded, so a failure
  // leaves both fields as they were. With a length of 20 and 10 cells left, the first 10 bytes of
  // each field change.
  const uint32_t moved = rt_get_be16(cut);
  std::memcpy(characters, old_characters, moved);
  std::memcpy(attributes, old_attributes, moved);
  return 0;
}

// Takes no position: the text goes to the router, and any result below 0 becomes -1.
int32_t CBL_WRITE_SCR_TTY(const char* text, const uint8_t* length) {
  Routine r;
  return sh_route_write(r.ctx(), text, static_cast<int32_t>(rt_get_be16(length))) < 0 ? -1 : 0;
}

int32_t CBL_WRITE_SCR_N_CHAR(const uint8_t* position, const uint8_t* character, const uint8_t* length) {
  Routine r;
  return write_repeated(r.ctx(), position, *character, length, kScrWriteChars);
}

int32_t CBL_WRITE_SCR_N_ATTR(const uint8_t* position, const uint8_t* attribute, const uint8_t* length) {
  Routine r;
  return write_repeated(r.ctx(), position, *attribute, length, kScrWriteAttrs);
}

// The characters go first: with write-mode bit 0 clear they take the default attribute, which the
// attribute run then replaces.
int32_t CBL_WRITE_SCR_N_CHATTR(const uint8_t* position, const uint8_t* character, const uint8_t* attribute,
                               const uint8_t* length) {
  Routine r;
  ThreadContext* ctx = r.ctx();
  sh_scr_rw(ctx, kScrReadbackOff, 0, 0, nullptr);
  int32_t result = write_repeated(ctx, position, *character, length, kScrWriteChars);
  // Only a missing block stops the second half; after a -1 the attribute run is still tried. A 105
  // from either run takes precedence over -1, and if it comes from the second run the characters
  // are already on the screen. Every path goes on to the call that turns read-back on again.
  if (result != kNoBlock) {
    const int32_t a = write_repeated(ctx, position, *attribute, length, kScrWriteAttrs);
    result = a == kNoBlock ? kNoBlock : either_failed(result, a);
  }
  sh_scr_rw(ctx, kScrReadbackOn, 0, 0, nullptr);
  return result;
}

// Answers 1 only for a result above 0, so a negative answer from the router counts as no key
// waiting.
int32_t CBL_GET_KBD_STATUS(uint8_t* status) {
  Routine r;
  *status = sh_route_key_waiting(r.ctx()) > 0 ? 1 : 0;
  return 0;
}

// Through the record's read-key slot, so that a keyboard provider wrapping it is asked.
int32_t CBL_READ_KBD_CHAR(uint8_t* character) {
  Routine r;
  sh_event_notify(r.ctx(), 1);
  const int32_t key = sh_route_read_key(r.ctx());
  // When no key can be read the caller's byte is left unchanged; otherwise only the low eight bits
  // of the key are stored.
  if (key < 0) return -1;
  *character = static_cast<uint8_t>(key);
  return 0;
}

int32_t CBL_SCR_SAVE(void*, int32_t first, int32_t last) {
  Routine r;
  ThreadContext* ctx = r.ctx();
  sh_enter(ctx, 1);
  const ScreenImage* image = sh_current(ctx)->current;
  const auto lines = static_cast<int32_t>(image->lines);
  // A 0 stands for the bottom line in either place, so 0, 0 saves just that line. Each refusal
  // below answers 0, which is also why 0 can never be a save's number.
  if (first == 0) first = lines;
  if (last == 0) last = lines;
  if (first < 1 || last > lines || last < first) return 0;
  const uint32_t start = static_cast<uint32_t>(first - 1) * image->columns;
  const uint32_t count = static_cast<uint32_t>(last - first + 1) * image->columns;
  auto* save = static_cast<ScreenSave*>(
      mm_alloc(sizeof(ScreenSave) + size_t{count} * 5, nullptr, nullptr, 0, kTagSave));
  if (!save) return 0;
  save->first = start;
  save->count = count;
  save->block = reinterpret_cast<uint8_t*>(save + 1);
  std::memcpy(save->block, image->attributes + start, size_t{count} * 4);
  std::memcpy(save->block + size_t{count} * 4, image->characters + start, count);
  // Covers both the handle entry and the linking, so save_take cannot find a number in the table
  // whose save is not yet on the list.
  std::lock_guard hold(g_saves.lock);
  const uint32_t number = xe_handle_add(kHandleTableSpare, save);
  if (number == 0) {
    mm_free(save, nullptr, 0);
    return 0;
  }
  save->previous = nullptr;
  save->next = g_saves.head;
  if (g_saves.head) g_saves.head->previous = save;
  g_saves.head = save;
  return static_cast<int32_t>(number);
}

// Only the cells that the current image holds from the saved first cell on are put back: the
// screen may have been reopened smaller since the save.
int32_t CBL_SCR_RESTORE(void*, uint32_t number) {
  if (number == 0) return 0;
  Routine r;
  ThreadContext* ctx = r.ctx();
  sh_enter(ctx, 1);
  // From here on the number is used up and this routine owns the save, so it has to be freed even
  // when none of its cells fit the image.
  ScreenSave* save = save_take(number);
  if (!save) return 0;
  ScreenImage* image = sh_current(ctx)->current;
  const uint32_t cells = image->lines * image->columns;
  if (save->first < cells) {
    const uint32_t n = std::min(save->count, cells - save->first);
    std::memcpy(image->attributes + save->first, save->block, size_t{n} * 4);
    // The characters start after all the saved words, so the offset uses the saved count and not
    // n. A save of 160 cells from cell 1840, restored to a 24 by 80 image of 1920 cells, puts back
    // 80 cells, but its characters still begin at byte 640.
    std::memcpy(image->characters + save->first, save->block + size_t{save->count} * 4, n);
    sh_update_region(ctx, static_cast<int32_t>(save->first), static_cast<int32_t>(n), 1);
  }
  mm_free(save, nullptr, 0);
  return 0;
}

void cbscrn_tidy(ThreadContext*) {
  std::lock_guard hold(g_saves.lock);
  // Unlinking moves the head on, which is what ends the loop, and it must come before the free
  // because it reads the save's links.
  while (ScreenSave* save = g_saves.head) {
    unlink_save(save);
    mm_free(save, nullptr, 0);
  }
}
