// FMTGENB's MOD builder: the header, one page entry per record with its COND test, the field
// entries by output segment, the list of device fields no message field fills, the page chain,
// and the literal pool appended and relocated behind the block (fmtgenbrun.h).
#include <cstring>
#include <string_view>

#include "ims/formatgen/fmtgenbrun.h"

namespace {

using namespace mfs;

constexpr uint32_t kHeader = 16;
constexpr uint32_t kPageEntry = 28;

// Page entry fields.
constexpr uint32_t kPgCondCode = 1;
constexpr uint32_t kPgCondOffset = 2;
constexpr uint32_t kPgCondLength = 6;
constexpr uint32_t kPgCondValue = 8;
constexpr uint32_t kPgNext = 10;
constexpr uint32_t kPgCounter = 12;
constexpr uint32_t kPgScaOffset = 14;
constexpr uint32_t kPgScaLength = 16;
constexpr uint32_t kPgSegments = 18;
// The last field of the page entry: 20 + 8 bytes gives kPageEntry, 28.
constexpr uint32_t kPgNextMsg = 20;

// Field entry flags.
constexpr unsigned char kFeRight = 0x10, kFeLiteral = 0x20, kFeNoDfld = 0x04, kFeSysLit = 0x01;
// Set only once the walk knows which entry was the last, so page() keeps that entry's offset.
constexpr unsigned char kFeSegmentEnd = 0x40, kFePageEnd = 0x80;

struct Cond {
  char stored[2];
  unsigned char code;
};
// Both characters must match, blanks included. The codes for "=<" and "=>" combine the single
// ones, 0x80 | 0x40 = 0xC0 and 0x80 | 0x20 = 0xA0; "=^" has its own, 0x70.
constexpr Cond kConds[] = {{{'=', ' '}, 0x80}, {{' ', '<'}, 0x40}, {{' ', '>'}, 0x20},
                           {{'=', '^'}, 0x70}, {{'=', '<'}, 0xC0}, {{'=', '>'}, 0xA0}};

struct SysLit {
  unsigned char code;
  uint16_t value;
};
// Code '7' is absent because field() records that field's place in the page entry instead.
constexpr SysLit kSysLits[] = {{'1', 4},  {'2', 20}, {'3', 8},  {'4', 12}, {'5', 16},
                               {'6', 28}, {'8', 0},  {'9', 24}, {'A', 32}, {'B', 36},
                               {'C', 40}, {'D', 44}, {'E', 48}};

// Appends a page entry, its field entries and its list of unfilled device fields for each record,
// then the literal pool. It works in the same message buffer and literal pool as the MID builder,
// so a finished block must be taken out before the other builder runs.
class ModBuilder {
 public:
  explicit ModBuilder(FgbRun& run) : run_(run), s_(run.s), b_(run.s.message) {}

  // Needs the first record in hand and the end flag off. The loop runs until the reader sets that
  // flag, so a further build needs the first record read again.
  int32_t build() {
    fgb_block_reset(b_);
    fgb_pool_reset(s_.lit);
    s_.lit_pointers.count = 0;
    if (int32_t rc = header()) return rc;
    uint32_t counter = 0;
    bool first = true;
    uint32_t previous = 0;
    while (!s_.end_flag) {
      // The block length is where page() is about to put its entry, so the link must be written
      // before the call. The last page keeps a zero link.
      if (!first) put_be16(b_.bytes + previous + kPgNext, fgb_block_length(b_));
      if (int32_t rc = page(counter, &previous)) return rc;
      first = false;
      counter += 2;
      if (int32_t rc = fgb_read_record(run_)) return rc;
    }
    return fgb_append_pool(run_, b_, kFgbModTooSmall, s_.lit, s_.lit_pointers);
  }

 private:
  int32_t grow(uint32_t n, uint32_t* at) { return fgb_grow(run_, b_, kFgbModTooSmall, n, at); }

  int32_t header() {
    uint32_t at = 0;
    if (int32_t rc = grow(kHeader, &at)) return rc;
    unsigned char* h = b_.bytes + at;
    const unsigned char* a3 = s_.area3;
    std::memcpy(h, s_.area4 + kA4FmtLabel, 6);
    // With paging 'Y', option 3 and code 0x1A the flags come to 0x02 | 0x80 | 0x60 | 0x01 = 0xE3.
    unsigned char flags = 0x02;
    if (s_.area4[kA4Page] == 'Y') flags |= 0x80;
    if (a3[kA3Opt] == 3) flags |= 0x60;
    if (a3[kA3Opt] == 2) flags |= 0x20;
    if (a3[kA3Code] == 0x1A) flags |= 0x01;
    h[6] = flags;
    h[7] = a3[kA3Code];
    put_be16(h + 8, s_.stamp);
    h[10] = 0x11;
    h[11] = 0x00;
    return 0;
  }

  int32_t page(uint32_t counter, uint32_t* entry) {
    if (int32_t rc = grow(kPageEntry, entry)) return rc;
    const uint32_t pe = *entry;
    const unsigned char* a3 = s_.area3;
    b_.bytes[pe] = 0x08;
    // Without a matching operator the condition code and its fields stay zero from the growth.
    for (const Cond& c : kConds) {
      if (std::memcmp(a3 + kA3PageOperator, c.stored, 2) != 0) continue;
      b_.bytes[pe + kPgCondCode] = c.code;
      put_be16(b_.bytes + pe + kPgCondOffset, get_le16(a3 + kA3PageOffset) + 3u);
      const uint32_t length = get_le16(a3 + kA3PageLength);
      put_be16(b_.bytes + pe + kPgCondLength, length - 1);
      // The value has 8 characters in the record but only length of them count: for length 3 the
      // first three go to the pool.
      if (int32_t rc = fgb_literal(run_, b_, pe + kPgCondValue, a3 + kA3PageValue, 8, length)) {
        return rc;
      }
      break;
    }
    put_be16(b_.bytes + pe + kPgCounter, counter);
    put_be16(b_.bytes + pe + kPgSegments, get_le16(s_.area4 + kA4OutSegments));
    std::memcpy(b_.bytes + pe + kPgNextMsg, s_.area4 + kA4NextMsg, 8);

    // Fields by output segment; a field that does not fit a segment closes it.
    const uint32_t count = fgb_area1_count(s_);
    const uint32_t segments = get_le16(s_.area4 + kA4OutSegments);
    uint32_t k = 2;
    bool any = false;
    uint32_t last = 0;
    for (uint32_t g = 0; g < segments; ++g) {
      const unsigned char* seg = s_.area4 + s_.seg_table + kSegEntry * g;
      const int32_t end = get_le16(seg + kSegOutStart) + get_le16(seg + kSegOutLength);
      bool in_segment = false;
      for (; k <= count; ++k) {
        const unsigned char* f = fgb_message_field(s_, k);
        const int32_t position = get_le16s(f + kA1Position);
        // A negative position marks a right-justified field, its magnitude the offset: -11 with
        // length 5 ends at 16 and fits a segment that starts at 1 with length 15.
        const int32_t offset = position < 0 ? -position : position;
        if (offset + get_le16(f + kA1Length) > end) break;
        if (int32_t rc = field(f, offset, position < 0, pe, &last)) return rc;
        in_segment = any = true;
      }
      // A segment that received no field gets no mark, since last would still name an entry of an
      // earlier one.
      if (in_segment) b_.bytes[last] |= kFeSegmentEnd;
    }
    if (any) b_.bytes[last] |= kFePageEnd;
    return unmapped();
  }

  int32_t field(const unsigned char* f, int32_t offset, bool right, uint32_t pe, uint32_t* entry) {
    const unsigned char attr = f[kA1Attr];
    const unsigned char code = f[kA1SysLit];
    const uint32_t position = get_le16(f + kA1Literal);
    // A system literal code takes precedence: the field is then not treated as a literal even if
    // it has a pool position.
    const bool is_literal = position > 0 && code == 0;
    const uint32_t length = get_le16(f + kA1Length);
    if (int32_t rc = grow(is_literal || (attr & 0x80) ? 8 : 6, entry)) return rc;
    const uint32_t fe = *entry;
    unsigned char* e = b_.bytes + fe;
    if (right) e[0] |= kFeRight;
    const bool opt3 = s_.area3[kA3Opt] == 3;
    // For offset 11 and length 5, option 3 stores 14 and the others 4. A system literal's value
    // may replace this below.
    put_be16(e + 4, opt3 ? static_cast<uint32_t>(offset) + 3 : length - 1);
    if (code == '7') {
      put_be16(b_.bytes + pe + kPgScaOffset, static_cast<uint32_t>(offset) + 3);
      put_be16(b_.bytes + pe + kPgScaLength, length - 1);
    }
    if (is_literal) {
      e[0] |= kFeLiteral;
      const unsigned char* lit = s_.area4 + s_.out_pool + position - 1;
      if (int32_t rc = fgb_literal(run_, b_, fe + 6, lit + kPoolText,
                                   get_le16(lit + kPoolTextLength), length)) {
        return rc;
      }
      e = b_.bytes + fe;
    }
    // The low six bits are a byte count, and 0x40 takes two off it. For 0xC6 the count is 6 - 2 =
    // 4, stored at +6, and e[1] becomes 0x90.
    uint32_t attr_length = attr & 0x3F;
    if (attr & 0x40) {
      attr_length -= 2;
      e[1] |= 0x80;
    }
    if (attr & 0x80) {
      e[1] |= 0x10;
      put_be16(e + 6, attr_length);
    }
    const uint32_t ordinal = get_be16(f + kA1Dfld);
    if (ordinal == 0) {
      e[0] |= kFeNoDfld;
    } else {
      // Device fields are named by byte offset into a table of halfwords, so ordinal 3 gives 4;
      // unmapped() uses the same form.
      put_be16(e + 2, (ordinal - 1) * 2);
      if (fgb_dfld(s_, ordinal)[kDfKind] == 1) {
        e[1] |= 0x88;
        // Leaves before the system literal lookup, so a field bound to a device field of kind 1
        // keeps the halfword at +4 as set above.
        return 0;
      }
    }
    for (const SysLit& l : kSysLits) {
      if (l.code != code) continue;
      e[0] |= kFeSysLit;
      put_be16(e + 4, l.value);
    }
    return 0;
  }

  int32_t entry(uint32_t value) {
    uint32_t at = 0;
    if (int32_t rc = grow(2, &at)) return rc;
    put_be16(b_.bytes + at, value);
    return 0;
  }

  // The device fields no message field fills, when the record has device literals.
  int32_t unmapped() {
    if (get_le16(s_.area4 + kA4DevLitLength) == 0) return 0;
    const uint32_t n = s_.dfld_count, pages = s_.dfld_pages;
    // The slots behind the n device fields belong to the pages, with one more after them. For 5
    // fields and 2 pages the list starts with 10 and 12, and 14 follows the unfilled fields.
    for (uint32_t j = 0; j < pages; ++j) {
      if (int32_t rc = entry((n + j) * 2)) return rc;
    }
    for (uint32_t k = 1; k <= n; ++k) {
      const unsigned char* d = fgb_dfld(s_, k);
      // Kind 0 counts as unfilled when no output entry names it; of kind 1 only the field on page
      // 1 is listed, whether or not it is filled.
      const bool free_field = get_le16(d + kDfOutEntry) == 0 && d[kDfKind] == 0;
      const bool first_cursor = d[kDfKind] == 1 && d[kDfPage] == 1;
      if (!free_field && !first_cursor) continue;
      if (int32_t rc = entry((k - 1) * 2)) return rc;
    }
    if (int32_t rc = entry((n + pages) * 2)) return rc;
    // The other values are even byte offsets, so 0xFFFF cannot be mistaken for one.
    return entry(0xFFFF);
  }

  FgbRun& run_;
  FgbState& s_;
  FgbBlock& b_;
};

}  // namespace

int32_t fgb_build_mod(FgbRun& run) { return ModBuilder(run).build(); }
