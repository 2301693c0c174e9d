// FMTGENB's DOF builder: per record a page entry and its slot table, per physical page the
// entries of the output stream (control strings for the device fields, their data, the device
// literals, the stoppers that close fields, the cursor), then the page trailers, the format
// trailer and both pools appended and relocated (fmtgenbrun.h).
//
// Control strings go into the control pool and literal texts into the literal pool; entries
// hold pool offsets through the pointer tables until the pools are appended. Every entry's
// offset-2 value + 1 adds to its page entry's stream length.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "ims/formatgen/fmtgenbrun.h"

namespace {

using namespace mfs;

constexpr uint32_t kHeader = 14;
constexpr uint32_t kHdTrailer = 8;
constexpr uint32_t kPageEntry = 14;
constexpr uint32_t kPgTrailer = 2;
constexpr uint32_t kPgStream = 8;
constexpr uint32_t kFormatTrailer = 22;

constexpr unsigned char kSba = 0x11, kSf = 0x1D, kSfe = 0x10, kIc = 0x13;

// Entry kinds (byte 0).
constexpr unsigned char kControl = 0x80, kDeviceLiteral = 0x85, kCursor = 0x82, kChain = 0x06;
// kData and kRunEnd are the same bit, so the end mark could not be told apart on a data entry. It
// is set on literal, stopper, cursor and chain entries.
constexpr unsigned char kData = 0x40, kRunEnd = 0x40, kChained = 0x20;
constexpr unsigned char kSecondSame = 0x88, kSecondAddress = 0x81;

// Values of the 3270 highlight attribute: blink, reverse video and underscore. Code 3 gives 0xF4,
// not 0xF3; other codes fall back to 0x00, the default.
unsigned char highlight_value(uint32_t code) {
  switch (code) {
    case 0: return 0x00;
    case 1: return 0xF1;
    case 2: return 0xF2;
    case 3: return 0xF4;
    default: return 0x00;
  }
}

// The codes do not follow the order of the 3270 colour values: 2 gives 0xF4 (green) and 4 gives
// 0xF2 (red). Callers pass 4 bits, so 8 to 15 can arrive and give the default 0x00.
unsigned char colour_value(uint32_t code) {
  constexpr unsigned char values[8] = {0x00, 0xF1, 0xF4, 0xF5, 0xF2, 0xF3, 0xF6, 0xF7};
  return code < 8 ? values[code] : 0x00;
}

// Not a plain shift of the high four bits, since the middle two change places: 0x30 gives 0x05,
// not 0x03.
unsigned char outline_value(uint32_t bits) {
  return static_cast<unsigned char>((bits & 0x10 ? 0x01 : 0) | (bits & 0x40 ? 0x02 : 0) |
                                    (bits & 0x20 ? 0x04 : 0) | (bits & 0x80 ? 0x08 : 0));
}

// '7' is not in the set, which is why the digits are not one range.
bool system_literal(unsigned char code) {
  return (code >= '1' && code <= '6') || code == '8' || code == '9' || (code >= 'A' && code <= 'E');
}

// A control string under construction (at most the extended start field's 5 + 2 x 5 bytes).
struct Control {
  unsigned char bytes[16];
  uint32_t length = 0;
  void add(std::initializer_list<unsigned char> b) {
    for (unsigned char c : b) bytes[length++] = c;
  }
};


// Members carry what the steps share: entry() keeps last_ and stream_ up to date, so entries have
// to be made through it. page_, slots_ and stream_ belong to the current record; trailer_dfld_
// lasts for the whole build.
class DofBuilder {
 public:
  explicit DofBuilder(FgbRun& run) : run_(run), s_(run.s), b_(run.s.device_block) {}

  // Expects the first record to be read already. The page trailers, the format trailer and the
  // pools can follow only when all records are built, since each is appended behind the page
  // entries.
  int32_t build() {
    fgb_block_reset(b_);
    fgb_pool_reset(s_.lit);
    fgb_pool_reset(s_.ctl);
    s_.lit_pointers.count = s_.ctl_pointers.count = 0;
    uint32_t at = 0;
    if (int32_t rc = grow(kHeader + 2 * s_.record_count, &at)) return rc;
    b_.bytes[0] = static_cast<unsigned char>(0x82 | (get_le16(s_.area3 + kA3SysMsg) > 0 ? 1 : 0));
    put_be16(b_.bytes + 4, s_.stamp);
    b_.bytes[6] = 0x11;
    // The records were counted before the build: there are exactly record_count of them.
    for (uint32_t record = 0; !s_.end_flag; ++record) {
      put_be16(b_.bytes + kHeader + 2 * record, fgb_block_length(b_));
      if (int32_t rc = device_page()) return rc;
      if (int32_t rc = fgb_read_record(run_)) return rc;
    }
    for (uint32_t record = 0; record < s_.record_count; ++record) {
      if (int32_t rc = grow(4, &at)) return rc;
      // Goes through the header's record list to the page entry and stores the trailer's offset
      // there.
      put_be16(b_.bytes + get_be16(b_.bytes + kHeader + 2 * record) + kPgTrailer, at);
      const char* hex = "0123456789ABCDEF";
      const char* found = std::strchr(hex, s_.area3[kA3Dsca]);
      // The test for 0 is needed because strchr also finds the string's closing null, which would
      // give index 16. A character that is no upper-case hex digit counts as 0.
      const uint32_t i = s_.area3[kA3Dsca] != 0 && found ? static_cast<uint32_t>(found - hex) : 0;
      // '5' gives 0x50 here and 0x2C in byte 3; 'A' gives 0xA0, cut to 0x20 by the mask.
      const unsigned char byte1 = static_cast<unsigned char>((i * 16) & 0x7F);
      b_.bytes[at] = 2;
      b_.bytes[at + 1] = byte1;
      b_.bytes[at + 3] = static_cast<unsigned char>(~byte1 & 0x7C);
    }
    if (trailer_dfld_ != 0) {
      if (int32_t rc = grow(kFormatTrailer, &at)) return rc;
      put_be16(b_.bytes + kHdTrailer, at);
      put_be16(b_.bytes + at, (trailer_dfld_ - 1) * 2);
      b_.bytes[0] |= 1;
    }
    if (int32_t rc = fgb_append_pool(run_, b_, kFgbDofTooSmall, s_.lit, s_.lit_pointers)) {
      return rc;
    }
    // Each pool has its own pointer table, so an entry's offset is relocated by the pool it was
    // registered for.
    return fgb_append_pool(run_, b_, kFgbDofTooSmall, s_.ctl, s_.ctl_pointers);
  }

 private:
  int32_t grow(uint32_t n, uint32_t* at) { return fgb_grow(run_, b_, kFgbDofTooSmall, n, at); }

  // --- Entries --------------------------------------------------------------------------------

  // Appends an entry of size bytes: kind, the physical page - 1, the offset-2 value; counts it
  // into the stream length unless it is a chain entry.
  int32_t entry(uint32_t size, unsigned char kind, uint32_t value, uint32_t* at) {
    if (int32_t rc = grow(size, at)) return rc;
    b_.bytes[*at] = kind;
    b_.bytes[*at + 1] = static_cast<unsigned char>(page_ - 1);
    put_be16(b_.bytes + *at + 2, value);
    last_ = *at;
    // A chain entry's value is a block offset, not a length, so it must stay out of the sum. A
    // 5-byte control string has the value 4 and adds 5.
    if (kind != kChain) stream_ += value + 1;
    return 0;
  }

  // The control string into the control pool, its offset at entry offset 4.
  int32_t control_at(uint32_t entry_at, const Control& c) {
    if (int32_t rc = fgb_register(run_, s_.ctl_pointers, kFgbCtlPointers, entry_at + 4)) return rc;
    uint32_t at = 0;
    if (int32_t rc = fgb_pool_grow(run_, s_.ctl, kFgbCtlTooSmall, c.length, &at)) return rc;
    std::memcpy(s_.ctl.bytes + at, c.bytes, c.length);
    put_be16(b_.bytes + entry_at + 4, at);
    return 0;
  }

  // A 6-byte entry naming the control string c.
  int32_t control_entry(unsigned char kind, const Control& c, uint32_t* at) {
    if (int32_t rc = entry(6, kind, c.length - 1, at)) return rc;
    return control_at(*at, c);
  }

  int32_t address(int64_t p, unsigned char* out) { return fgb_position_address(run_, p, out); }

  int32_t record_address(uint32_t p, uint32_t length) {
    return fgb_record_address(run_, p, length);
  }
  uint32_t position(uint32_t i) const { return get_be16(s_.addresses[i]); }

  // A slot of 0 means nothing was built for it yet. No entry can have offset 0, because the header
  // is there.
  uint32_t slot(uint32_t i) const { return get_be16(b_.bytes + slots_ + 2 * i); }
  void set_slot(uint32_t i, uint32_t value) { put_be16(b_.bytes + slots_ + 2 * i, value); }

  // --- A record ---------------------------------------------------------------------------------

  int32_t device_page() {
    const uint32_t n = s_.dfld_count, pages = s_.dfld_pages;
    uint32_t pe = 0;
    // Slots 0 to n-1 belong to the DFLDs, the next one per physical page to its literals and
    // stoppers, and the last to cursors without a DFLD. With n = 3 and 2 pages these are 0-2, 3-4
    // and 5.
    if (int32_t rc = grow(kPageEntry + 2 * (n + pages + 1), &pe)) return rc;
    put_be16(b_.bytes + pe, pages - 1);
    b_.bytes[pe + 4] = 9;
    put_be16(b_.bytes + pe + 10, 0x7FFF);
    slots_ = pe + kPageEntry;
    stream_ = 3;
    for (page_ = 1; page_ <= pages; ++page_) {
      if (int32_t rc = physical_page()) return rc;
    }
    put_be16(b_.bytes + pe + kPgStream, stream_);
    return 0;
  }

  int32_t physical_page() {
    const uint32_t n = s_.dfld_count;
    uint32_t cursor_line = 1, cursor_column = 2, cursor_dfld = 0;
    // The address table covers one physical page; entries left from the page before would yield
    // wrong stoppers.
    s_.address_count = 0;
    for (uint32_t k = 1; k <= n; ++k) {
      const unsigned char* d = fgb_dfld(s_, k);
      if (d[kDfPage] != page_) continue;
      if (d[kDfKind] == 1) {
        cursor_dfld = k;
        cursor_line = d[kDfLine];
        cursor_column = d[kDfColumn];
      } else if (d[kDfKind] == 0) {
        if (int32_t rc = device_field(k, d)) return rc;
      }
    }
    if (get_le16(s_.area4 + kA4DevLitLength) != 0) {
      if (int32_t rc = device_literals()) return rc;
    }
    if (int32_t rc = stoppers()) return rc;
    // A nonzero slot means the page has literals or stoppers, and last_ is then the last of them.
    // This must come before cursor(), which moves last_.
    if (slot(n + page_ - 1) != 0) b_.bytes[last_] |= kRunEnd;
    return cursor(cursor_dfld, cursor_line, cursor_column);
  }

  // The attribute character of a DFLD.
  static unsigned char attribute(const unsigned char* d) {
    // Builds the 3270 attribute bits: protected 0x20, numeric 0x10, bright 0x08, non-display 0x0C,
    // modified 0x01. Protected and numeric together give 0x30, which is sent as the character '0'.
    uint32_t v = 0;
    if (d[kDfProtect] == 'X') v += 0x20;
    if (d[kDfIntensity] == 0x0A) v += 0x08;
    if (d[kDfIntensity] == 0x08) v += 0x0C;
    if (d[kDfModNum] & 0x01) v += 0x01;
    if (d[kDfModNum] & 0x02) v += 0x10;
    return fgb_attribute_char(v);
  }

  // Builds a control entry, for some fields a second one, and then the data entry. The screen
  // address is recorded last for stoppers().
  int32_t device_field(uint32_t k, const unsigned char* d) {
    unsigned char data[2], attr_at[2];
    if (int32_t rc = fgb_screen_address(run_, d[kDfLine], d[kDfColumn], data)) return rc;
    const uint32_t p = (d[kDfLine] - 1u) * s_.columns + (d[kDfColumn] - 1u);
    if (int32_t rc = address(int64_t{p} - 1, attr_at)) return rc;
    set_slot(k - 1, fgb_block_length(b_));
    const uint32_t field = get_le16(d + kDfOutEntry);
    const unsigned char* f = field ? fgb_message_field(s_, field) : nullptr;
    const unsigned char f_attr = f ? f[kA1Attr] : 0;
    if (f && get_le16s(f + kA1Position) > 0 &&
        get_le16s(f + kA1Position) == static_cast<int32_t>(get_le16(s_.area3 + kA3SysMsg))) {
      trailer_dfld_ = k;
    }
    const unsigned char a = attribute(d);
    Control c;
    unsigned char kind = 3;
    enum { kNone, kSame, kAttributes, kSetAddress } second = kNone;
    if (d[kDfHighlight] & 0x80) {
      uint32_t attr_length = f ? (f_attr & 0x3Fu) : 0;
      // With bit 0x40 set, 2 of the length are not counted: 0x46 leaves 4, and 0x42 leaves 0,
      // which leads to kAttributes below.
      if (f && (f_attr & 0x40)) attr_length -= 2;
      // The last byte holds the place of the pair count, filled in once the pairs are known.
      c.add({kSba, attr_at[0], attr_at[1], kSfe, 0});
      uint32_t pairs = 0;
      auto pair = [&](unsigned char type, unsigned char value) {
        c.add({type, value});
        ++pairs;
      };
      pair(0xC0, a);
      const uint32_t highlight = d[kDfHighlight] & 0x7Fu;
      if (highlight > 0 || f) pair(0x41, highlight_value(highlight));
      pair(0x42, colour_value(d[kDfColour] & 0x0Fu));
      if (d[kDfColour] & 0xF0) pair(0xC2, outline_value(d[kDfColour]));
      uint32_t v = d[kDfValidation] & 0x0Fu;
      // Values from 10 up mean the same as those from 0: 13 becomes 3, and its two low bits give
      // 0x04 | 0x02 = 0x06.
      if (v > 9) v -= 10;
      if (v) pair(0xC1, static_cast<unsigned char>((v & 1 ? 0x04 : 0) | (v & 2 ? 0x02 : 0)));
      c.bytes[4] = static_cast<unsigned char>(pairs);
      if (attr_length > 0) {
        kind = 7;
        second = kSame;
      } else if (f_attr & 0x40) {
        kind = 7;
        second = kAttributes;
      } else {
        kind = 5;
        second = kSetAddress;
      }
    } else {
      c.add({kSba, attr_at[0], attr_at[1], kSf, a});
      if (f && system_literal(f[kA1SysLit])) {
        kind = 5;
        second = kSetAddress;
      } else if (f_attr & 0x40) {
        kind = 4;
      }
    }
    uint32_t at = 0;
    if (int32_t rc = control_entry(static_cast<unsigned char>(kControl + kind), c, &at)) return rc;
    if (second == kSame) {
      const uint32_t first = at;
      if (int32_t rc = entry(6, kSecondSame, c.length - 1, &at)) return rc;
      // Both entries share one control string. The second needs its own registration, or its
      // copied offset would stay a pool offset when the pool is appended.
      if (int32_t rc = fgb_register(run_, s_.ctl_pointers, kFgbCtlPointers, at + 4)) return rc;
      std::memcpy(b_.bytes + at + 4, b_.bytes + first + 4, 2);
    } else if (second == kAttributes) {
      Control s;
      s.add({kSba, attr_at[0], attr_at[1], 0x06, 0x01, 0xC0, a});
      if (int32_t rc = control_entry(kSecondSame, s, &at)) return rc;
    } else if (second == kSetAddress) {
      Control s;
      s.add({kSba, data[0], data[1]});
      if (int32_t rc = control_entry(kSecondAddress, s, &at)) return rc;
    }
    // The high four bits of the validation byte extend the length: 2 there and a length byte of 10
    // make 522.
    const uint32_t length = (d[kDfValidation] >> 4) * 256u + d[kDfLength];
    if (int32_t rc = entry(4, kData, length - 1, &at)) return rc;
    return record_address(p, length);
  }

  // Walks the packed literals: text length, line, column, page, intensity, the text and, for an
  // extended item, 3 more bytes. Each literal of this page becomes a control entry and a text
  // entry.
  int32_t device_literals() {
    const uint32_t n = s_.dfld_count;
    const uint32_t size = get_le16(s_.area4 + kA4DevLitLength);
    for (uint32_t position = 1; position < size;) {
      const unsigned char* item = s_.area4 + s_.dev_lits + position - 1;
      const uint32_t t = item[0];
      const bool extended = item[1] > 50;
      // Moved on before the page test, so that items of other pages are stepped over too. A text
      // of 10 takes 15 bytes, or 18 when extended.
      position += 5 + t + (extended ? 3 : 0);
      if (item[3] != page_) continue;
      if (slot(n + page_ - 1) == 0) set_slot(n + page_ - 1, fgb_block_length(b_));
      const uint32_t line = extended ? item[1] - 50u : item[1];
      unsigned char data[2], attr_at[2];
      if (int32_t rc = fgb_screen_address(run_, line, item[2], data)) return rc;
      const uint32_t p = (line - 1) * s_.columns + (item[2] - 1u);
      if (int32_t rc = address(int64_t{p} - 1, attr_at)) return rc;
      // Protected and numeric, so the 3270 cursor skips over the literal.
      uint32_t v = 0x30;
      if (item[4] == 0x08) v += 0x0C;
      if (item[4] == 0x0A) v += 0x08;
      Control c;
      if (extended) {
        const unsigned char highlight = item[5 + t + 1], colour = item[5 + t + 2];
        c.add({kSba, attr_at[0], attr_at[1], kSfe, 0, 0xC0, fgb_attribute_char(v)});
        uint32_t pairs = 1;
        if ((highlight & 0x80) && (highlight & 0x7F)) {
          c.add({0x41, highlight_value(highlight & 0x7Fu)});
          ++pairs;
        }
        c.add({0x42, colour_value(colour & 0x0Fu)});
        ++pairs;
        if (colour & 0xF0) {
          c.add({0xC2, outline_value(colour)});
          ++pairs;
        }
        c.bytes[4] = static_cast<unsigned char>(pairs);
      } else {
        c.add({kSba, attr_at[0], attr_at[1], kSf, fgb_attribute_char(v)});
      }
      uint32_t at = 0;
      if (int32_t rc = control_entry(kDeviceLiteral, c, &at)) return rc;
      if (int32_t rc = entry(6, kDeviceLiteral, t - 1, &at)) return rc;
      if (int32_t rc = fgb_literal(run_, b_, at + 4, item + 5, t, t)) return rc;
      if (int32_t rc = record_address(p, t)) return rc;
    }
    return 0;
  }

  // Shell sort of the address table by position, gaps 1, 4, 13, 40, ...
  void sort_addresses() {
    auto& t = s_.addresses;
    const uint32_t count = s_.address_count;
    uint32_t gap = 1;
    while (gap < count) gap = 3 * gap + 1;
    // The first gap is at least the count and moves nothing: for 10 addresses the gaps are 13, 4
    // and 1. Dividing by 3 steps back through the same series, and the pass with gap 1 completes
    // the order.
    for (; gap > 0; gap /= 3) {
      for (uint32_t i = gap; i < count; ++i) {
        unsigned char a[4];
        std::memcpy(a, t[i], 4);
        uint32_t j = i;
        for (; j >= gap && get_be16(t[j - gap]) > get_be16(a); j -= gap) {
          std::memcpy(t[j], t[j - gap], 4);
        }
        std::memcpy(t[j], a, 4);
      }
    }
  }

  // q is the position behind the stopper, whose attribute goes to q - 1. The page's stoppers share
  // one entry: the first call makes it, and later calls only add their 5 bytes to the pool.
  int32_t stopper(uint32_t q, uint32_t* count, uint32_t* entry_at) {
    const uint32_t n = s_.dfld_count;
    if (*count == 0) {
      if (slot(n + page_ - 1) == 0) set_slot(n + page_ - 1, fgb_block_length(b_));
      if (int32_t rc = entry(6, kDeviceLiteral, 0, entry_at)) return rc;
      stream_ -= 1;  // counted when the number of stoppers is known
      if (int32_t rc = fgb_register(run_, s_.ctl_pointers, kFgbCtlPointers, *entry_at + 4)) {
        return rc;
      }
      // The entry names only the first string, so the strings must lie together: nothing else may
      // go into the control pool until the page's last stopper is added.
      put_be16(b_.bytes + *entry_at + 4, s_.ctl.length);
    }
    unsigned char at[2];
    if (int32_t rc = address(int64_t{q} - 1, at)) return rc;
    Control c;
    c.add({kSba, at[0], at[1], kSf, 0x40});
    uint32_t offset = 0;
    if (int32_t rc = fgb_pool_grow(run_, s_.ctl, kFgbCtlTooSmall, c.length, &offset)) return rc;
    std::memcpy(s_.ctl.bytes + offset, c.bytes, c.length);
    ++*count;
    return 0;
  }

  // Compares each field's end with the next field's start, which works only on sorted addresses. A
  // field that is followed directly by another's attribute needs no stopper.
  int32_t stoppers() {
    sort_addresses();
    uint32_t count = 0, at = 0;
    const uint32_t entries = s_.address_count;
    // A first field at position 1 has its attribute at 0. Otherwise a stopper at position 0 opens
    // the screen.
    if (entries > 0 && position(0) != 1) {
      if (int32_t rc = stopper(1, &count, &at)) return rc;
    }
    for (uint32_t i = 0; i < entries; ++i) {
      // The byte behind the data: position + data length + 1, wrapped at the screen's end.
      uint32_t end = position(i) + get_be16(s_.addresses[i] + 2);
      if (end > s_.screen) end -= s_.screen;
      // The screen is a ring, so the last field is followed by the first.
      const uint32_t next = position(i + 1 < entries ? i + 1 : 0);
      if (end != next) {
        if (int32_t rc = stopper(end, &count, &at)) return rc;
      }
    }
    if (count > 0) {
      // The length is known only now: 3 stoppers give the value 14 and add 15 to the stream.
      put_be16(b_.bytes + at + 2, 5 * count - 1);
      stream_ += 5 * count;
    }
    return 0;
  }

  // Pages without a cursor DFLD share the record's last slot. It holds the newest cursor entry,
  // and a chain entry behind that one leads back to the cursor of the earlier page.
  int32_t cursor(uint32_t dfld, uint32_t line, uint32_t column) {
    const uint32_t i = dfld ? dfld - 1 : s_.dfld_count + s_.dfld_pages;
    const uint32_t previous = slot(i);
    set_slot(i, fgb_block_length(b_));
    unsigned char a[2];
    if (int32_t rc = fgb_screen_address(run_, line, column, a)) return rc;
    Control c;
    c.add({kSba, a[0], a[1], kIc});
    uint32_t at = 0;
    if (int32_t rc = control_entry(kCursor, c, &at)) return rc;
    if (previous != 0) {
      // Must precede the next call, which overwrites at with the chain entry's offset.
      b_.bytes[at] |= kChained;
      if (int32_t rc = entry(4, kChain, previous, &at)) return rc;
    }
    // last_ is the chain entry if one was made, otherwise the cursor entry.
    b_.bytes[last_] |= kRunEnd;
    return 0;
  }

  FgbRun& run_;
  FgbState& s_;
  FgbBlock& b_;
  uint32_t page_ = 0;       // the physical page being built
  uint32_t slots_ = 0;      // block offset of the record's slot table
  uint32_t stream_ = 0;     // the record's stream length
  uint32_t last_ = 0;       // block offset of the last entry built
  // Number of the last DFLD, counted from 1, whose message field is at the system message
  // position; 0 if there is none, and then no format trailer is built.
  uint32_t trailer_dfld_ = 0;
};

}  // namespace

// Uses the same device_block and literal pool as fgb_build_dif and resets both, so the result of
// one must be taken away before the other runs.
int32_t fgb_build_dof(FgbRun& run) { return DofBuilder(run).build(); }
