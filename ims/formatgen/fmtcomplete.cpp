// After the last statement: the checks (the area 3 entry count, an output message defined, the
// unmapped input fields turned into input literals, output fields no device field took up, the
// long page condition value), the fixed fields of areas 3 and 4, FORMAT-DATA put together from
// the lists, and the write.
//
// No copy passes a table's capacity, whatever severity a limit message carries: a list entry
// that would pass its list is not written, and a FORMAT-DATA whose record length would not fit
// its 16-bit field is refused.
#include <cstdio>
#include <cstring>

#include "ims/formatgen/fmtgen.h"

using namespace mfs;

namespace {

constexpr char kNoOutput[] = "FMTGEN PROCESS PHASE CANNOT LOCATE MOD";
constexpr char kNotRead[] = "STATEMENTS AFTER FMTEND WERE NOT READ";
constexpr uint32_t kPageEntryWord = 44;  // the long page value's entries: 44, then 42 characters

// A list's length as area 3 holds it: its next position, 0 when it is empty.
uint16_t list_length(uint16_t next) { return next == 1 ? 0 : next; }

// Input fields that no device field maps to become input literals of their fill character.
void input_literals(FmtCtx& c) {
  FmtState& s = c.s;
  const uint32_t count = get_le16(s.area2);
  for (uint32_t k = 1; k <= count && k <= kA2MaxEntries; ++k) {
    const unsigned char* e = s.area2 + a2_entry(k);
    if (fmt_blank(e + kA2Name, 8) || std::memcmp(e + kA2Name, s.special_field, 8) == 0) continue;
    const uint32_t offset = get_le16(e + kA2Offset);
    const uint32_t length = get_le16(e + kA2Length);
    if (get_le16(e + kA2Default) != 0 || offset == 0 || length == 0) continue;
    if (s.in_lit_next + kInLitEntry + length > kInLitMax) {
      if (!fmt_message(c, "L21", {ims_ref("04000", 5)})) return;
      continue;
    }
    unsigned char* at = s.in_lit + s.in_lit_next - 1;
    put_le16(at, offset);
    put_le16(at + 2, length);
    std::memset(at + kInLitEntry, e[kA2Fill], length);
    s.in_lit_next = static_cast<uint16_t>(s.in_lit_next + kInLitEntry + length);
  }
}

void unresolved_outputs(FmtCtx& c) {
  FmtState& s = c.s;
  const uint32_t count = get_le16(s.area1);
  for (uint32_t k = 1; k <= count && k <= kA1MaxEntries; ++k) {
    const unsigned char* e = s.area1 + a1_entry(k);
    if (fmt_blank(e + kA1Name, 8)) continue;
    char name[8];
    char length[5];
    std::memcpy(name, e + kA1Name, 8);
    std::snprintf(length, sizeof length, "%04u", get_le16(e + kA1Length) % 10000u);
    if (!fmt_message(c, "W16", {ims_ref(name, 8), ims_ref(length, 4)})) return;
  }
}

// A page condition value longer than 8 characters goes into the last two area 3 entries (its
// first two bytes a word 44, then at most 42 characters of the value); without room for them
// in area 3 nothing is stored.
void long_page_value(FmtCtx& c) {
  FmtState& s = c.s;
  const unsigned char* gen = c.call.gen;
  const uint32_t before = get_le16(s.area3 + kA3EntryCount);
  uint32_t count = before + 2;
  put_le16(s.area3 + kA3EntryCount, count);
  if (count > kA3MaxEntriesPageValue && !fmt_message(c, "L01", {ims_ref("0500", 4)})) return;
  if (count + 1 > kA3MaxEntries) {
    put_le16(s.area3 + kA3EntryCount, before);
    return;
  }
  s.area3[kA3PageInEntries] = 2;
  unsigned char* e = s.area3 + a3_entry(count);
  put_le16(e, kPageEntryWord);
  uint32_t length = get_le16(gen + kGenPageLength);
  if (length > kGenPageValueMax) length = kGenPageValueMax;
  fmt_move(e + 2, kGenPageValueMax, gen + kGenPageValue, length);
  ++count;
  put_le16(s.area3 + kA3EntryCount, count);
  if (count > kA3MaxEntriesPageValue) fmt_message(c, "L01", {ims_ref("0500", 4)});
}

void area3_fields(FmtCtx& c) {
  FmtState& s = c.s;
  const unsigned char* gen = c.call.gen;
  unsigned char* a3 = s.area3;
  std::memcpy(a3 + kA3Member, gen + kGenMember, 8);
  unsigned char* head = a3 + a3_entry(1);
  put_le16(head + kA3HdLeftCount, s.out_side - 1u);
  put_le16(head + kA3HdOutTotal, s.out_length_total);
  put_le16(head + kA3HdRightCount, s.in_side - 1u);
  put_le16(head + kA3HdInLength, s.in_message_end > 1 ? s.in_message_end - 1u : 0);
  const unsigned char model = gen[kGenModel];
  if (model == '3' || model == '4') {
    a3[kA3Model] = model;
    a3[kA3Model34] = '1';
    s.area4[kA4Model] = '9';
  } else if (model == '5') {
    a3[kA3Model] = '5';
    a3[kA3Model34] = '0';
    s.area4[kA4Model] = '8';
  } else {
    a3[kA3Model] = static_cast<unsigned char>('0' + (model & 0x0F));
    a3[kA3Model34] = '0';
    s.area4[kA4Model] = '0';
  }
  put_le16(a3 + kA3InLitLength, list_length(s.in_lit_next));
  put_le16(a3 + kA3OutPoolLength, list_length(s.out_pool_next));
  put_le16(a3 + kA3InDefLength, list_length(s.in_def_next));
  a3[kA3Printer] = s.printer ? '1' : 0;
  a3[kA3ConstDE] = 0xDE;
  s.area4[kA4ConstDE] = 0xDE;
  // The page condition and the code byte.
  if (!fmt_blank(gen + kGenPageOffset, 8) && get_le16(gen + kGenPageLength) > 0) {
    put_le16(a3 + kA3PageLength, get_le16(gen + kGenPageLength));
    std::memcpy(a3 + kA3PageValue, gen + kGenPageValue, 8);
    std::memcpy(a3 + kA3PageOperator, gen + kGenPageOperator, 2);
    put_le16(a3 + kA3PageOffset, static_cast<uint16_t>(s.page_offset));
  }
  unsigned char code = fmt_equal(gen + kGenCode, 4, "NONE") ? gen[kGenCodeAfterNone] : gen[kGenCode];
  s.area4[kA4CodeWas5] = '0';
  if (code == 5) {
    code = 0x1A;
    s.area4[kA4CodeWas5] = '1';
  }
  a3[kA3Code] = code;
  std::memcpy(s.area4 + kA4GenName, gen + kGenArea4Name, 8);
  a3[kA3ConstR] = 'R';
  s.area4[kA4ConstR] = 'R';
}

// FORMAT-DATA from position 4n + 5; false when it is refused.
bool format_data(FmtCtx& c) {
  FmtState& s = c.s;
  unsigned char* a4 = s.area4;
  const uint32_t n = s.dfld_count;
  const uint32_t dev_length = s.dev_lit_next + 1u;
  const uint32_t dfld_length = s.dfld_next + 1u;
  put_le16(a4 + kA4DfldCount, n);
  const uint32_t segments = s.in_segments > s.out_segments ? s.in_segments : s.out_segments;
  const uint32_t seg_length = kSegEntry * (segments < kSegMax ? segments : kSegMax);
  uint32_t w = s.area3[kA3PfkWidth];
  if (w > kPfkMaxWidth) {
    char width[5];
    std::snprintf(width, sizeof width, "%04u", w);
    if (!fmt_message(c, "L16", {ims_ref(width, 4), ims_ref("050", 3)})) return false;
    // The record says what its table holds: phase 2 locates the lists behind it by this width.
    w = kPfkMaxWidth;
    s.area3[kA3PfkWidth] = static_cast<unsigned char>(w);
  }
  const uint32_t pfk_length = kPfkSlots * w;
  const uint32_t total = 4 * n + 5 + dev_length + dfld_length + pfk_length + s.in_lit_next +
                         s.out_pool_next + s.in_def_next + seg_length;
  put_le32(a4 + kA4DataLength, total);
  // Beyond 65,199 bytes the record length L4 would wrap: refused, and the member fails even when
  // the message's severity would let the run go on, so the driver never takes it as generated.
  if (total > kA4MaxDataWritten) {
    char length[7];
    std::snprintf(length, sizeof length, "%06u", total % 1000000u);
    if (!fmt_message(c, "L17", {ims_ref(length, 6), ims_ref("65199", 5)})) return false;
    if (s.highest < 12) s.highest = 12;
    fmt_abort(c);
    return false;
  }
  unsigned char* data = a4 + kA4FixedSize;
  uint32_t at = 4 * n + 4;
  auto copy = [&](const unsigned char* from, uint32_t length) {
    std::memcpy(data + at, from, length);
    at += length;
  };
  copy(s.dev_lit, dev_length);
  copy(s.dfld, dfld_length);
  if (w > 0) {
    std::memcpy(s.pfk + 24 * w, s.pfk_default, w);
    copy(s.pfk, pfk_length);
  }
  if (s.in_lit_next != 1) copy(s.in_lit, s.in_lit_next);
  if (s.out_pool_next != 1) copy(s.out_pool, s.out_pool_next);
  if (s.in_def_next != 1) copy(s.in_def, s.in_def_next);
  std::memcpy(a4 + kA4Segments, s.segments, 120);
  put_be16(a4 + kA4SegTablePos, at + 1);
  copy(s.segments, seg_length);
  put_le16(a4 + kA4DevLitLength, dev_length);
  put_le16(a4 + kA4DfldLength, dfld_length);
  std::memcpy(a4 + kA4MemberAgain, c.call.gen + kGenMember, 8);
  a4[kA4ExtAttr] = c.call.gen[kGenExtAttr] == '1' ? '1' : 0;
  put_le16(a4 + kA4InSegments, s.in_segments);
  put_le16(a4 + kA4OutSegments, s.out_segments);
  return true;
}

}  // namespace

void fmt_checks(FmtCtx& c) {
  FmtState& s = c.s;
  uint32_t entries = (s.out_side > s.in_side ? s.out_side : s.in_side) + 1u;
  put_le16(s.area3 + kA3EntryCount, entries);
  if (entries > kA3MaxEntries) {
    if (!fmt_message(c, "L01", {ims_ref("2000", 4)})) return;
    put_le16(s.area3 + kA3EntryCount, kA3MaxEntries);
  }
  if (!s.out_seen) {
    // Shown without the message service: the text is the module's own.
    std::memcpy(s.id_suffix, "891", 3);
    put_le16(c.call.report + kRepSeverity, 8);
    std::memset(s.text_area, ' ', kFmtTextArea);
    std::memcpy(s.text_area, kNoOutput, sizeof kNoOutput - 1);
    // A message after FMTEND is never read: the second line says why none was found.
    if (s.unread_after_end) std::memcpy(s.text_area + kTextColumns, kNotRead, sizeof kNotRead - 1);
    if (!fmt_show_message(c)) return;
  }
  const unsigned char* gen = c.call.gen;
  if (gen[kGenNoRefChecks] != 'Y') {
    input_literals(c);
    if (s.aborted) return;
    unresolved_outputs(c);
    if (s.aborted) return;
    if (!fmt_blank(gen + kGenPageOffset, 8) && get_le16(gen + kGenPageLength) > 8) {
      long_page_value(c);
      if (s.aborted) return;
    }
  }
  area3_fields(c);
}

void fmt_complete(FmtCtx& c) {
  FmtState& s = c.s;
  if (!format_data(c)) return;
  unsigned char* a4 = s.area4;
  const unsigned char* gen = c.call.gen;
  std::memcpy(a4 + kA4Member, gen + kGenMember, 8);
  a4[kA4Word220] = 0;
  a4[kA4Word220 + 1] = 0;
  put_le16(a4 + kA4Word237, 0);
  a4[kA4ConstY] = 'Y';
  a4[kA4Graphic] = gen[kGenGraphic];
  if (get_le32(a4 + kA4DataLength) == 0) put_le32(a4 + kA4DataLength, 1);
  a4[kA4LongDfld] = s.long_dfld ? '1' : 0;
  fmt_write_record(c);
}
