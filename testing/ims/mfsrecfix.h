// Intermediate format records for the tests of the MFS generator's second phase, written field
// by field as phase 1 lays them out (ims/formatgen/mfslayout.h): a test fills a Record with the
// message fields, device fields, literals and segments it needs and takes its bytes.
//
//   mfsrec::Record r;
//   r.out.push_back({5, 10});                      // a message field at 5, length 10
//   r.out.back().literal = r.add_literal("HELLO");  // ... whose text is a literal
//   r.dflds.push_back({1, 2, 10});                  // a device field at line 1, column 2
//   std::vector<uint8_t> bytes = r.bytes();
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ims/formatgen/mfslayout.h"

namespace mfsrec {

// An area-1 entry (message field of the output message).
struct OutField {
  int16_t position = 1;
  uint16_t length = 1;
  uint16_t literal = 0;   // position in the output literal pool, 0 none
  uint8_t attr = 0;
  uint8_t syslit = 0;
  uint16_t dfld = 0;      // ordinal
};

// An area-2 entry (field of the input message).
struct InField {
  uint16_t offset = 1;
  uint16_t length = 1;
  uint16_t dfld = 0;
  uint16_t default_text = 0;  // position in the input default list, 0 none
  char fill = ' ';
  char just = 0;              // "R" or "L"
  char attr = 0;              // "1" for YES
  uint8_t ext_attr = 0;       // 2 x the extended attributes
};

// A DFLD-TABLE record.
struct Dfld {
  uint8_t line = 1, column = 2, length = 1;
  uint8_t kind = 0;
  uint8_t page = 1;
  uint16_t out_entry = 0;
  uint16_t in_entry = 0;
  uint8_t intensity = 0;  // X'0A' high, X'08' non-display
  char protect = ' ';
  uint8_t mod = 0;        // bit 1 MOD, bit 2 NUM
  uint8_t highlight = 0;  // bit X'80': extended attributes
  uint8_t colour = 0;     // colour code and outline bits
  uint8_t validation = 0;
  uint8_t opctl = 0;      // OPCTL table number
};

// A DEVICE-LITERAL-LIST item; extended ones carry the highlight and colour codes behind the text.
struct DevLit {
  uint8_t line = 1, column = 2, page = 1, intensity = 2;
  std::string text;
  bool extended = false;
  uint8_t highlight = 0, colour = 0;
};

struct Segment {
  uint16_t in_start = 0, in_length = 0, out_start = 1, out_length = 2000;
};

struct Record {
  std::vector<OutField> out;
  std::vector<InField> in;
  std::vector<Dfld> dflds;
  std::vector<Segment> segments{Segment{}};
  std::string member = "MEMBER1";
  std::string fmt = "FMT1";
  std::string input_msg = "MSGI";
  std::string next_msg;
  char model = '2';
  uint8_t opt = 0;
  uint8_t code = 0;
  char page = ' ';
  std::string cond_operator = "  ";
  std::string cond_value;
  uint16_t cond_length = 0;
  uint16_t cond_offset = 0;
  bool device_literals = true;      // the device literal list as the FMT statement leaves it
  std::vector<DevLit> literals;     // its items
  char dsca = '8';
  uint16_t sysmsg = 0;              // area 3 +79
  std::vector<uint8_t> out_pool;    // OUTPUT-LITERAL-POOL entries
  std::vector<uint8_t> in_defaults; // INPUT-DEFAULT-LIST entries
  std::vector<std::pair<uint16_t, std::string>> in_literals;  // position, text
  // PFK-TABLE: slots 1-25 (missing or empty ones are X'FF'), their width the longest; the DEV
  // statement's PFK flag and field ordinal.
  std::vector<std::string> pfk;
  bool pfk_declared = false;
  uint16_t pfk_dfld = 0;
  char graphic = ' ';

  // Adds text to the input default list; answers its position (from 1).
  uint16_t add_default(const std::string& text) {
    const uint16_t position = static_cast<uint16_t>(in_defaults.size() + 1);
    uint8_t head[mfs::kPoolEntry] = {};
    mfs::put_le16(head + mfs::kPoolTextLength, static_cast<uint32_t>(text.size()));
    in_defaults.insert(in_defaults.end(), head, head + sizeof head);
    in_defaults.insert(in_defaults.end(), text.begin(), text.end());
    return position;
  }
  uint8_t pfk_width() const {
    size_t w = 0;
    for (const std::string& s : pfk) w = std::max(w, s.size());
    return static_cast<uint8_t>(w);
  }

  // Adds text to the output literal pool; answers its position (from 1).
  uint16_t add_literal(const std::string& text) {
    const uint16_t position = static_cast<uint16_t>(out_pool.size() + 1);
    uint8_t head[mfs::kPoolEntry] = {};
    mfs::put_le16(head + mfs::kPoolTextLength, static_cast<uint32_t>(text.size()));
    out_pool.insert(out_pool.end(), head, head + sizeof head);
    out_pool.insert(out_pool.end(), text.begin(), text.end());
    return position;
  }

  static void chars(uint8_t* to, const std::string& text, size_t n) {
    std::memset(to, ' ', n);
    std::memcpy(to, text.data(), std::min(text.size(), n));
  }

  std::vector<uint8_t> area1() const {
    if (out.empty()) return {};
    const uint32_t count = static_cast<uint32_t>(out.size() + 1);
    std::vector<uint8_t> a(2 + mfs::kA1Entry * count, 0);
    mfs::put_le16(a.data(), count);
    for (uint32_t k = 1; k <= count; ++k) chars(a.data() + mfs::a1_entry(k), "", 8);
    for (uint32_t i = 0; i < out.size(); ++i) {
      uint8_t* e = a.data() + mfs::a1_entry(i + 2);
      const OutField& f = out[i];
      mfs::put_le16(e + mfs::kA1Position, static_cast<uint16_t>(f.position));
      mfs::put_le16(e + mfs::kA1Length, f.length);
      mfs::put_le16(e + mfs::kA1Literal, f.literal);
      e[mfs::kA1Attr] = f.attr;
      e[mfs::kA1SysLit] = f.syslit;
      mfs::put_be16(e + mfs::kA1Dfld, f.dfld);
    }
    return a;
  }

  std::vector<uint8_t> area2() const {
    if (in.empty()) return {};
    const uint32_t count = static_cast<uint32_t>(in.size() + 1);
    std::vector<uint8_t> a(2 + mfs::kA2Entry * count, 0);
    mfs::put_le16(a.data(), count);
    for (uint32_t i = 0; i < in.size(); ++i) {
      uint8_t* e = a.data() + mfs::a2_entry(i + 2);
      chars(e, "", 8);
      mfs::put_le16(e + mfs::kA2Offset, in[i].offset);
      mfs::put_le16(e + mfs::kA2Length, in[i].length);
      mfs::put_le16(e + mfs::kA2Default, in[i].default_text);
      e[mfs::kA2Fill] = static_cast<uint8_t>(in[i].fill);
      e[mfs::kA2Just] = static_cast<uint8_t>(in[i].just);
      e[mfs::kA2Attr] = static_cast<uint8_t>(in[i].attr);
      e[mfs::kA2ExtAttr] = in[i].ext_attr;
      mfs::put_be16(e + mfs::kA2Dfld, in[i].dfld);
    }
    return a;
  }

  // FORMAT-DATA's regions, and the list lengths area 3 and 4 record for them.
  struct Data {
    std::vector<uint8_t> bytes;
    uint16_t dev_lits = 0, dflds = 0, out_pool = 0, in_lits = 0, in_defaults = 0,
             seg_position = 0;
  };
  Data format_data() const {
    Data d;
    const uint32_t n = static_cast<uint32_t>(dflds.size());
    d.bytes.assign(4 * n + 4, 0);
    if (device_literals) {
      // Positions 1-10, X'FF', X'00'; the length is the next free position.
      std::vector<uint8_t> list(10, 0);
      for (const DevLit& l : literals) {
        list.push_back(static_cast<uint8_t>(l.text.size()));
        list.push_back(static_cast<uint8_t>(l.line + (l.extended ? 50 : 0)));
        list.push_back(l.column);
        list.push_back(l.page);
        list.push_back(l.intensity);
        list.insert(list.end(), l.text.begin(), l.text.end());
        if (l.extended) {
          list.push_back(0);
          list.push_back(static_cast<uint8_t>(l.highlight | 0x80));
          list.push_back(l.colour);
        }
      }
      list.push_back(0xFF);
      list.push_back(0);
      list.push_back(0);
      d.dev_lits = static_cast<uint16_t>(list.size());
      d.bytes.insert(d.bytes.end(), list.begin(), list.end());
    }
    std::vector<uint8_t> table(mfs::kDfldRecord, 0);
    for (const Dfld& f : dflds) {
      uint8_t r[mfs::kDfldRecord] = {};
      r[mfs::kDfLine] = f.line;
      r[mfs::kDfColumn] = f.column;
      r[mfs::kDfLength] = f.length;
      r[mfs::kDfIntensity] = f.intensity;
      r[mfs::kDfProtect] = static_cast<uint8_t>(f.protect);
      r[mfs::kDfModNum] = f.mod;
      r[mfs::kDfHighlight] = f.highlight;
      r[mfs::kDfColour] = f.colour;
      r[mfs::kDfValidation] = f.validation;
      r[mfs::kDfOpctl] = f.opctl;
      mfs::put_le16(r + mfs::kDfOutEntry, f.out_entry);
      mfs::put_le16(r + mfs::kDfInEntry, f.in_entry);
      r[mfs::kDfPage] = f.page;
      r[mfs::kDfKind] = f.kind;
      table.insert(table.end(), r, r + sizeof r);
    }
    table.push_back(0xFF);
    table.push_back(0);
    table.push_back(0);
    d.dflds = static_cast<uint16_t>(table.size());
    d.bytes.insert(d.bytes.end(), table.begin(), table.end());
    const uint8_t w = pfk_width();
    for (uint32_t k = 0; w > 0 && k < mfs::kPfkSlots; ++k) {
      std::string slot(w, '\xFF');
      if (k < pfk.size() && !pfk[k].empty()) slot = pfk[k] + std::string(w - pfk[k].size(), ' ');
      d.bytes.insert(d.bytes.end(), slot.begin(), slot.end());
    }
    // The lists, each with the one byte more that its length (the next free position) counts.
    std::vector<uint8_t> literals;
    for (const auto& [position, text] : in_literals) {
      uint8_t head[mfs::kInLitEntry];
      mfs::put_le16(head, position);
      mfs::put_le16(head + 2, static_cast<uint32_t>(text.size()));
      literals.insert(literals.end(), head, head + sizeof head);
      literals.insert(literals.end(), text.begin(), text.end());
    }
    const std::vector<uint8_t>& in_list = literals;
    for (const std::vector<uint8_t>* list : {&in_list, &out_pool, &in_defaults}) {
      if (list->empty()) continue;
      const uint16_t length = static_cast<uint16_t>(list->size() + 1);
      (list == &in_list ? d.in_lits : list == &out_pool ? d.out_pool : d.in_defaults) = length;
      d.bytes.insert(d.bytes.end(), list->begin(), list->end());
      d.bytes.push_back(0);
    }
    d.seg_position = static_cast<uint16_t>(d.bytes.size() + 1);
    for (const Segment& s : segments) {
      uint8_t e[mfs::kSegEntry] = {};
      mfs::put_le16(e + mfs::kSegInStart, s.in_start);
      mfs::put_le16(e + mfs::kSegInLength, s.in_length);
      mfs::put_le16(e + mfs::kSegOutStart, s.out_start);
      mfs::put_le16(e + mfs::kSegOutLength, s.out_length);
      d.bytes.insert(d.bytes.end(), e, e + sizeof e);
    }
    return d;
  }

  std::vector<uint8_t> area3(const Data& data) const {
    std::vector<uint8_t> a3(mfs::a3_entry(2), 0);
    chars(a3.data() + mfs::kA3Member, member, 8);
    a3[mfs::kA3Model] = static_cast<uint8_t>(model);
    mfs::put_le16(a3.data() + mfs::kA3EntryCount, 1);
    mfs::put_le16(a3.data() + mfs::kA3OutPoolLength, data.out_pool);
    mfs::put_le16(a3.data() + mfs::kA3InLitLength, data.in_lits);
    mfs::put_le16(a3.data() + mfs::kA3InDefLength, data.in_defaults);
    a3[mfs::kA3Pfk] = pfk_declared ? '1' : '0';
    mfs::put_le16(a3.data() + mfs::kA3PfkDfld, pfk_dfld);
    a3[mfs::kA3PfkWidth] = pfk_width();
    a3[mfs::kA3Code] = code;
    a3[mfs::kA3Dsca] = static_cast<uint8_t>(dsca);
    mfs::put_le16(a3.data() + mfs::kA3SysMsg, sysmsg);
    mfs::put_le16(a3.data() + mfs::kA3PageLength, cond_length);
    chars(a3.data() + mfs::kA3PageValue, cond_value, 8);
    chars(a3.data() + mfs::kA3PageOperator, cond_operator, 2);
    mfs::put_le16(a3.data() + mfs::kA3PageOffset, cond_offset);
    a3[mfs::kA3Opt] = opt;
    return a3;
  }

  std::vector<uint8_t> area4(const Data& data) const {
    std::vector<uint8_t> a4(mfs::kA4FixedSize, 0);
    uint8_t* f = a4.data();
    chars(f + mfs::kA4Member, member, 8);
    mfs::put_le16(f + mfs::kA4DevLitLength, data.dev_lits);
    mfs::put_le16(f + mfs::kA4DfldLength, data.dflds);
    mfs::put_le32(f + mfs::kA4DataLength, static_cast<uint32_t>(data.bytes.size()));
    chars(f + mfs::kA4MemberAgain, member, 8);
    mfs::put_le16(f + mfs::kA4DfldCount, static_cast<uint32_t>(dflds.size()));
    mfs::put_le16(f + mfs::kA4InSegments, static_cast<uint32_t>(segments.size()));
    mfs::put_le16(f + mfs::kA4OutSegments, static_cast<uint32_t>(segments.size()));
    chars(f + mfs::kA4InMsgLabel, input_msg, 8);
    chars(f + mfs::kA4FmtLabel, fmt, 8);
    mfs::put_be16(f + mfs::kA4SegTablePos, data.seg_position);
    chars(f + mfs::kA4NextMsg, next_msg, 8);
    f[mfs::kA4Page] = static_cast<uint8_t>(page);
    f[mfs::kA4Graphic] = static_cast<uint8_t>(graphic);
    a4.insert(a4.end(), data.bytes.begin(), data.bytes.end());
    return a4;
  }

  std::vector<uint8_t> bytes() const {
    const std::vector<uint8_t> a1 = area1(), a2 = area2();
    const Data data = format_data();
    const std::vector<uint8_t> a3 = area3(data);
    const std::vector<uint8_t> a4 = area4(data);
    std::vector<uint8_t> r(mfs::kHeaderSize, 0);
    mfs::put_header(r.data(), mfs::RecordLengths{static_cast<uint16_t>(a1.size()),
                                                 static_cast<uint16_t>(a2.size()),
                                                 static_cast<uint16_t>(a3.size()),
                                                 static_cast<uint16_t>(a4.size())});
    for (const std::vector<uint8_t>* a : {&a1, &a2, &a3, &a4}) {
      r.insert(r.end(), a->begin(), a->end());
    }
    return r;
  }
};

}  // namespace mfsrec
