// FMTGENB's MID builder: the header with the format name, per record a page entry, the index
// from device fields to field entries, the input segments with their field entries and input
// literal lists, and the literal pool (fmtgenbrun.h).
#include <cstring>

#include "ims/formatgen/fmtgenbrun.h"

namespace {

using namespace mfs;

constexpr uint32_t kHeader = 16;
constexpr uint32_t kPageEntry = 14;
// The page entry is an 8-byte name and three halfwords, 8 + 3 * 2 = 14; the field index follows it
// directly.
constexpr uint32_t kPgSegments = 8, kPgFirstSegment = 10, kPgLength = 12;
constexpr uint32_t kSegmentEntry = 10;
constexpr uint32_t kSeCount = 0, kSeLength = 2, kSeLiterals = 4, kSeFlags = 6;

// Builds the block front to back in one pass over the records: each step grows the block at its
// end, and offsets of later parts are written back into earlier entries. Literal fields hold pool
// offsets until build() appends the pool and relocates them. A status other than 0 goes straight
// up and leaves the block half built.
class MidBuilder {
 public:
  explicit MidBuilder(FgbRun& run) : run_(run), s_(run.s), b_(run.s.message) {}

  int32_t build() {
    fgb_block_reset(b_);
    fgb_pool_reset(s_.lit);
    s_.lit_pointers.count = 0;
    uint32_t at = 0;
    // One halfword per record follows the header, so with 3 records the first page entry lies at
    // 16 + 6 = 22. The records read below must not outnumber record_count, or the table would run
    // into that entry.
    if (int32_t rc = grow(kHeader + 2 * s_.record_count, &at)) return rc;
    char name[6];
    std::memcpy(name, s_.area4 + kA4FmtLabel, 6);
    // op_lower changes a single character, so only the first of the six is lowered.
    run_.ops.lower(run_.ops.context, name);
    std::memcpy(b_.bytes, name, 6);
    const unsigned char opt = s_.area3[kA3Opt];
    b_.bytes[6] = opt == 3 ? 0xC0 : opt == 2 ? 0x40 : 0;
    put_be16(b_.bytes + 8, s_.stamp);
    b_.bytes[10] = 0x11;
    for (uint32_t record = 0; !s_.end_flag; ++record) {
      put_be16(b_.bytes + kHeader + 2 * record, fgb_block_length(b_));
      if (int32_t rc = device_page()) return rc;
      if (int32_t rc = fgb_read_record(run_)) return rc;
    }
    return fgb_append_pool(run_, b_, kFgbMidTooSmall, s_.lit, s_.lit_pointers);
  }

 private:
  int32_t grow(uint32_t n, uint32_t* at) { return fgb_grow(run_, b_, kFgbMidTooSmall, n, at); }

  int32_t halfword(uint32_t value) {
    uint32_t at = 0;
    if (int32_t rc = grow(2, &at)) return rc;
    put_be16(b_.bytes + at, value);
    return 0;
  }

  const unsigned char* segment(uint32_t k) const {
    return s_.area4 + s_.seg_table + kSegEntry * (k - 1);
  }

  int32_t device_page() {
    const uint32_t n = s_.dfld_count;
    const uint32_t segments = get_le16(s_.area4 + kA4InSegments);
    uint32_t pe = 0;
    // The index has one slot more than there are device fields; the last serves fields with
    // ordinal 0. Growth clears it, and field_entry takes zero as an empty slot.
    if (int32_t rc = grow(kPageEntry + 2 * (n + 1), &pe)) return rc;
    std::memcpy(b_.bytes + pe, s_.area4 + kA4GenName, 8);
    put_be16(b_.bytes + pe + kPgSegments, segments);
    index_ = pe + kPageEntry;
    uint32_t first = 0;
    // The segment entries must be contiguous, so all are reserved before the first field entry is
    // appended.
    put_be16(b_.bytes + pe + kPgFirstSegment, fgb_block_length(b_));
    if (int32_t rc = grow(kSegmentEntry * segments, &first)) return rc;
    const uint32_t count = get_le16(s_.area2);
    // Not reset per segment: a field that ends past one segment is tried again for the next, so
    // fields and segments must both ascend by position. With start 1 and length 20 the end is 21;
    // a field at 15 fits with length 6, not with 7.
    uint32_t field = 2;
    uint32_t total = 0;
    for (uint32_t k = 1; k <= segments; ++k) {
      unsigned char* se = b_.bytes + first + kSegmentEntry * (k - 1);
      const unsigned char* seg = segment(k);
      const uint32_t length = get_le16(seg + kSegInLength) + 4u;
      put_be16(se + kSeLength, length);
      se[kSeFlags] = s_.area4[kA4Graphic] == '1' ? 0x20 : 0;
      total += length;
      const uint32_t end = get_le16(seg + kSegInStart) + get_le16(seg + kSegInLength);
      for (; field <= count; ++field) {
        const unsigned char* f = s_.area2 + a2_entry(field);
        if (get_le16(f + kA2Offset) + get_le16(f + kA2Length) > end) break;
        put_be16(se + kSeCount, get_be16(se + kSeCount) + 1u);
        if (int32_t rc = field_entry(f, k)) return rc;
      }
    }
    put_be16(b_.bytes + pe + kPgLength, total);
    return input_literals(first, segments);
  }

  int32_t field_entry(const unsigned char* f, uint32_t segment_number) {
    const uint32_t ordinal = get_be16(f + kA2Dfld);
    const uint32_t slot = index_ + 2 * (ordinal ? ordinal - 1 : s_.dfld_count);
    // Fields bound to one device field form a chain, newest first. If ordinal 3 already has an
    // entry at 200 and this one goes to 240, the slot at index_ + 4 becomes 240 and this entry
    // links back to 200.
    const uint32_t previous = get_be16(b_.bytes + slot);
    uint32_t at = 0;
    put_be16(b_.bytes + slot, fgb_block_length(b_));
    if (int32_t rc = grow(6, &at)) return rc;
    unsigned char* e = b_.bytes + at;
    if (f[kA2Attr] == '1') e[0] |= 0x80;
    if (f[kA2Just] == 'R') e[0] |= 0x40;
    e[1] = f[kA2Fill];
    const uint32_t length = get_le16(f + kA2Length);
    // Each segment is 4 bytes longer than its data, so earlier segments shift the offset: 21 in
    // segment 2 gives 21 + 3 + 4 = 28.
    put_be16(e + 2, get_le16(f + kA2Offset) + 3u + 4 * (segment_number - 1));
    put_be16(e + 4, length - 1);
    const uint32_t position = get_le16(f + kA2Default);
    if (position > 0) {
      b_.bytes[at] |= 0x20;
      uint32_t field = 0;
      if (int32_t rc = grow(2, &field)) return rc;
      const uint32_t s = s_.area3[kA3PfkWidth];
      // A device field of kind 2 takes the PFK table's last slot at the table's width, not the
      // field's length. The ordinal is tested first because fgb_dfld counts from 1.
      if (ordinal && fgb_dfld(s_, ordinal)[kDfKind] == 2) {
        const unsigned char* slot25 = s_.area4 + s_.pfk_table + (kPfkSlots - 1) * s;
        if (int32_t rc = fgb_literal(run_, b_, field, slot25, s, s)) return rc;
      } else {
        const unsigned char* d = s_.area4 + s_.in_defaults + position - 1;
        if (int32_t rc = fgb_literal(run_, b_, field, d + kPoolText,
                                     get_le16(d + kPoolTextLength), length)) {
          return rc;
        }
      }
    }
    // The optional halfwords have no fixed place: the flags tell which are there, in the order
    // literal, link, attribute count.
    if (previous != 0) {
      b_.bytes[at] |= 0x08;
      if (int32_t rc = halfword(previous)) return rc;
    }
    if (f[kA2ExtAttr] > 0) {
      b_.bytes[at] |= 0x02;
      if (int32_t rc = halfword(f[kA2ExtAttr])) return rc;
    }
    return 0;
  }

  // The input literal items, listed under the segment whose input range holds their position.
  int32_t input_literals(uint32_t first, uint32_t segments) {
    const uint32_t held = get_le16(s_.area3 + kA3InLitLength);
    const unsigned char* list = s_.area4 + s_.in_lits;
    auto belongs = [&](uint32_t offset, uint32_t k) {
      const uint32_t position = get_le16(list + offset);
      const uint32_t start = get_le16(segment(k) + kSegInStart);
      return start <= position && position + 1 <= start + get_le16(segment(k) + kSegInLength);
    };
    uint32_t offset = 0;
    for (uint32_t k = 1; k <= segments && offset < held; ++k) {
      if (!belongs(offset, k)) continue;
      put_be16(b_.bytes + first + kSegmentEntry * (k - 1) + kSeLiterals, fgb_block_length(b_));
      // Items must ascend by position, since the walk moves on only past items the segment holds.
      // Each takes 4 + length bytes in the list; 0xFFFF closes the segment's entries, and a
      // segment without items keeps a zero list offset.
      while (offset < held && belongs(offset, k)) {
        const unsigned char* item = list + offset;
        const uint32_t length = get_le16(item + 2);
        uint32_t at = 0;
        if (int32_t rc = grow(6, &at)) return rc;
        if (int32_t rc = fgb_literal(run_, b_, at, item + 4, length, length)) return rc;
        put_be16(b_.bytes + at + 2, get_le16(item) + 3u);
        put_be16(b_.bytes + at + 4, length - 1);
        offset += 4 + length;
      }
      if (int32_t rc = halfword(0xFFFF)) return rc;
    }
    return 0;
  }

  FgbRun& run_;
  FgbState& s_;
  FgbBlock& b_;
  uint32_t index_ = 0;  // block offset of the record's field index
};

}  // namespace

int32_t fgb_build_mid(FgbRun& run) { return MidBuilder(run).build(); }
