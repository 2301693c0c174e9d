// FMTGENB's DIF and MID through the run time: the input fields and cursor fields per physical
// page, the PF-key table, the OPCTL condition entries, the MID's segments, field entries,
// index, defaults and input literals, and the names of both files.
#include <string>
#include <vector>

#include "fmtgenbfix.h"

namespace {

using namespace fgbtest;

// Reads a big-endian halfword. The casts keep a byte such as X'FF' from being sign-extended into
// the upper half, and at() throws on an offset past the block's end, so a wrong offset fails the
// test instead of reading foreign memory.
uint16_t be(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b.at(at)) << 8 |
                               static_cast<uint8_t>(b.at(at + 1)));
}
uint8_t byte(const std::string& b, size_t at) { return static_cast<uint8_t>(b.at(at)); }

// A record whose input message has the given fields (and no output message), format FMT1.
Record input(std::vector<InField> fields, std::vector<Dfld> dflds = {}) {
  Record r;
  r.in = std::move(fields);
  r.dflds = std::move(dflds);
  // A segment starts with its first position and its length, so this one covers positions 1 to
  // 2,000, enough for the fields these tests place.
  r.segments = {{1, 2000, 1, 2000}};
  return r;
}

// One OPCTL table for parameter 4: its name, then conditions of kind ("L" or a blank),
// operator, number, value and function.
struct Condition {
  char kind;
  std::string op;
  uint16_t number;
  std::string value, function;
};
// A table is 443 bytes: 13 in front and room for 10 conditions of 43, so cs may hold ten at most.
// The name takes bytes 0-7 and the count byte 12. Within a condition the operator is at 1, the
// number at 3, the value at 5 and the function at 35; condition 2 starts at 13 + 43 = 56. A
// count_override other than 0 replaces the count byte alone, which lets a test claim conditions
// that are not there.
std::vector<uint8_t> opctl_table(const std::string& name, const std::vector<Condition>& cs,
                                 uint8_t count_override = 0) {
  std::vector<uint8_t> t(443, ' ');
  std::memcpy(t.data(), padded(name, 8).data(), 8);
  t[12] = count_override ? count_override : static_cast<uint8_t>(cs.size());
  for (size_t i = 0; i < cs.size(); ++i) {
    uint8_t* c = t.data() + 13 + 43 * i;
    c[0] = static_cast<uint8_t>(cs[i].kind);
    std::memcpy(c + 1, padded(cs[i].op, 2).data(), 2);
    c[3] = static_cast<uint8_t>(cs[i].number >> 8);
    c[4] = static_cast<uint8_t>(cs[i].number);
    std::memcpy(c + 5, padded(cs[i].value, 30).data(), 30);
    std::memcpy(c + 35, padded(cs[i].function, 8).data(), 8);
  }
  return t;
}

class FmtgenbIn : public Fmtgenb {
 protected:
  // The parameter is one count byte followed by the tables end to end. Their order matters,
  // because a DFLD names its table by number: opctl = 2 is the second one here.
  void tables(const std::vector<std::vector<uint8_t>>& ts) {
    opctl_ = {static_cast<uint8_t>(ts.size())};
    for (const auto& t : ts) opctl_.insert(opctl_.end(), t.begin(), t.end());
  }
  // Runs one record; the DIF and the MID.
  std::pair<std::string, std::string> blocks(const Record& r) {
    // A test may call this in a loop, so the fixture's counters go back to zero before the record
    // is put. The file names below are fixed, so the record must keep the format FMT1 and the
    // message MSGI.
    end_ = count_ = 0;
    put({r});
    // EXPECT is used because ASSERT can only return from a void function, and this one returns the
    // two files.
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(lines_, (std::vector<std::string>{"Built: 427FfMT1.DIF", "Built: MSGI.MID"}));
    return {file("427FfMT1.DIF"), file("MSGI.MID")};
  }
};

// The DIF: header 18, one page offset, page entry 4, physical page entry 6, then the fields.
constexpr size_t kDifFields = 18 + 2 + 4 + 6;

TEST_F(FmtgenbIn, OnePhysicalPage) {
  const auto [dif, mid] = blocks(input({InField{1, 10, 1}}, {Dfld{2, 5, 10}}));
  EXPECT_EQ(byte(dif, 20), 0x80) << "one physical page";
  // The input field: A(84) = "AM", DFLD 1 at 0, the page's last entry.
  EXPECT_EQ(dif.substr(kDifFields, 6), bytes({0, 0x60, 'A', 'M', 0, 0}));
  const size_t physical = 18 + 2 + 4;
  EXPECT_EQ(byte(dif, physical), 8);
  EXPECT_EQ(be(dif, physical + 2), kDifFields + 6) << "the end of its fields";
  EXPECT_EQ(be(dif, physical + 4), 0);
  EXPECT_EQ(dif.substr(kDifFields + 6, 4), bytes({0, 2, 0xFF, 0xFF})) << "the record list";
  EXPECT_EQ(be(dif, 4), kDifFields + 10) << "the trailer";
  EXPECT_EQ(dif.substr(kDifFields + 10, 2), bytes({0x01, 0x11}));
  EXPECT_EQ(be(dif, 0), 13) << "longest field 10 + 3";
  EXPECT_EQ(be(dif, 2), 0) << "no PF keys";
  EXPECT_EQ(byte(dif, 12), 0x40);
}

// Fields are gathered by physical page, so DFLD 3 directly follows DFLD 1 and page 2 comes behind
// both. Page 1's entry is at 24, its two fields at 30 and 36, and page 2's entry at 42. A DFLD is
// named by (number - 1) x 2, which gives 4 for the cursor field; its address bytes stay zero
// although it has a line and column.
TEST_F(FmtgenbIn, TwoPhysicalPagesAndACursorField) {
  Dfld second{1, 2, 4};
  second.page = 2;
  Dfld cursor{3, 3, 0, 1};
  cursor.in_entry = 2;
  const auto [dif, mid] = blocks(input({InField{1, 4, 1}}, {Dfld{1, 2, 4}, second, cursor}));
  EXPECT_EQ(byte(dif, 20), 0x90);
  const size_t first = 18 + 2 + 4;
  // Page 1: its entry, the field, the cursor field; page 2: its entry and field.
  EXPECT_EQ(be(dif, first + 2), 0);
  EXPECT_EQ(be(dif, first + 4), first + 6 + 12) << "behind page 1's fields";
  EXPECT_EQ(dif.substr(first + 6 + 6, 6), bytes({0, 0x80 | 0x60, 0, 0, 0, 4})) << "DFLD 3";
  const size_t second_page = first + 18;
  // A page that has a successor holds 0 at offset 2 and the next page's offset at 4. The last page
  // holds the end of its fields at 2 and 0 at 4, here 42 + 6 + 6 = 54.
  EXPECT_EQ(be(dif, second_page + 2), second_page + 12) << "the last page: offsets swapped";
  EXPECT_EQ(be(dif, second_page + 4), 0);
}

// The header's halfword at 2 leads to the PF-key entry, and that entry's halfword at 8 leads to
// the table: a count, the slot width less 1, then one halfword per key. An unused key between two
// used ones still takes its halfword, as 0, so "K1", "", "K3" count as 3.
TEST_F(FmtgenbIn, PfKeysMakeATable) {
  struct Case {
    std::vector<std::string> slots;  // keys 1, 2, ...
    uint8_t n;
    // These are ints so that -1 can never equal a halfword read from the file. The one-character
    // slots X'01' to X'05' give fixed values instead of pool offsets, and the values do not follow
    // the order of the codes: X'02' gives X'FFEC', X'05' gives X'FFE8'.
    std::vector<int> halfwords;      // -1: a literal offset
  } cases[] = {
      {{"K1", "", "K3"}, 3, {-1, 0, -1}},
      {{"\x02", "\x05", "\x01", "\x03", "\x04"}, 5, {0xFFEC, 0xFFE8, 0xFFF8, 0xFFF4, 0xFFF0}},
  };
  for (const Case& c : cases) {
    Record r = input({InField{1, 4, 1}}, {Dfld{1, 2, 4}});
    r.pfk = c.slots;
    r.pfk_declared = true;
    r.pfk_dfld = 1;
    const auto [dif, mid] = blocks(r);
    const size_t entry = be(dif, 2);
    ASSERT_NE(entry, 0u);
    EXPECT_EQ(dif.substr(entry, 4), bytes({0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(be(dif, entry + 4), 0) << "(1 - 1) x 2";
    const size_t table = be(dif, entry + 8);
    EXPECT_EQ(byte(dif, table), c.n);
    EXPECT_EQ(byte(dif, table + 1), r.pfk_width() - 1);
    for (size_t k = 0; k < c.halfwords.size(); ++k) {
      const uint16_t h = be(dif, table + 2 + 2 * k);
      if (c.halfwords[k] >= 0) {
        EXPECT_EQ(h, c.halfwords[k]) << k;
      } else {
        EXPECT_EQ(dif.substr(h, 2), c.slots[k]) << "the slot's text in the pool";
      }
    }
  }
}

// Each condition becomes 7 bytes: the distance to the next one (0 at the end), a flag byte, a
// length less 1, the operator's mask, a halfword and the function's code. The halfword leads to
// the value's text in the pool, or for an "L" condition holds the number less 1: 5 gives 4. Table
// 2's four conditions therefore start at 0, 7, 14 and 21.
TEST_F(FmtgenbIn, OpctlTablesBecomeConditionEntries) {
  Dfld named{1, 2, 4};
  named.opctl = 2;
  tables({opctl_table("T1", {{' ', "= ", 1, "X", "NEXTPP"}}),
          opctl_table("T2", {{' ', "<=", 1, "Z", "PAGEREQ"},
                             {' ', "= ", 2, "AB", "NEXTMSG"},
                             {'L', "> ", 5, "", "ENDMPPI"},
                             {' ', "^ ", 1, "Q", "NOFUNC"}})});
  const auto [dif, mid] = blocks(input({InField{1, 4, 1}}, {named}));
  EXPECT_EQ(byte(dif, kDifFields), 2) << "an OPCTL field";
  const size_t conditions = be(dif, kDifFields + 6);
  // Table 1 is converted too, although no field names it, and its entry lies right in front of
  // table 2's first.
  EXPECT_EQ(dif.substr(conditions - 7, 7).at(0), 0) << "table 1's only condition, its last";
  const std::string c = dif.substr(conditions, 28);
  EXPECT_EQ(c.substr(0, 4), bytes({7, 0x40, 0, 0xC0}));
  EXPECT_EQ(byte(c, 6), 28);
  EXPECT_EQ(c.substr(7, 4), bytes({7, 0x40, 1, 0x80}));
  EXPECT_EQ(dif.substr(be(c, 11), 2), "AB");
  EXPECT_EQ(byte(c, 13), 12);
  EXPECT_EQ(c.substr(14, 4), bytes({7, 0x80, 0, 0x20}));
  EXPECT_EQ(be(c, 18), 4);
  EXPECT_EQ(byte(c, 20), 24);
  EXPECT_EQ(c.substr(21, 4), bytes({0, 0x40, 0, 0x70})) << "the last condition";
  EXPECT_EQ(byte(c, 27), 4);
}

// Each failure must leave no file at all, neither DIF nor MID. The table called BIG only claims 11
// conditions in its count byte, and that is enough to refuse it. In the last case 33 copies of one
// field all name the same table, so it is the number of fields that counts, not the number of
// tables.
TEST_F(FmtgenbIn, OpctlFailures) {
  Dfld named{1, 2, 4};
  named.opctl = 2;
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> tables;
    size_t fields;
    const char* line;
  } cases[] = {
      {"a table not supplied", {opctl_table("T1", {})}, 1, "FMTGENB - OPCTL table 2 not supplied"},
      {"more than 10 conditions", {opctl_table("T1", {}), opctl_table("BIG", {}, 11)}, 1,
       "FMTGENB - OPCTL table BIG has more than 10 conditions"},
      {"33 OPCTL fields", {opctl_table("T1", {}), opctl_table("T2", {})}, 33,
       "OPCTL pointer buffer too small"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    end_ = count_ = 0;
    tables(c.tables);
    put({input({InField{1, 4, 1}}, std::vector<Dfld>(c.fields, named))});
    EXPECT_EQ(run(), 8);
    EXPECT_EQ(lines_, std::vector<std::string>{c.line});
    EXPECT_TRUE(files().empty());
  }
}

// The DIF's name takes the format name with its first letter in lower case and the rest as given,
// so FMT1 and fmt1 give different files. The message name is put in upper case, so both cases
// write the same MSGI.MID.
TEST_F(FmtgenbIn, NamesOfTheInputBlocks) {
  struct Case {
    std::string fmt, msg, dif, mid;
  } cases[] = {{"FMT1", "MSGI", "427FfMT1.DIF", "MSGI.MID"},
               {"fmt1", "msgi", "427Ffmt1.DIF", "MSGI.MID"}};
  for (const Case& c : cases) {
    end_ = count_ = 0;
    Record r = input({InField{1, 4}});
    r.fmt = c.fmt;
    r.input_msg = c.msg;
    put({r});
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(lines_, (std::vector<std::string>{"Built: " + c.dif, "Built: " + c.mid}));
    // Both cases build a MID of the same name, so the first one's files are removed before the
    // second runs.
    for (const std::string& f : {c.dif, c.mid}) fs::remove(work_ + "/" + f);
  }
}

// The MID: header 16, one page offset, the page entry 14, the field index (DFLDs + 1), the
// segment entries of 10.
size_t mid_segments(size_t dflds) { return 16 + 2 + 14 + 2 * (dflds + 1); }

// Only the option changes from case to case, so the flag byte at 6 follows from it alone. The
// graphic setting shows up elsewhere, as X'20' in the segment entry. The format name at the start
// has its first letter in lower case, as in the DIF's file name.
TEST_F(FmtgenbIn, TheMidHeaderAndPage) {
  struct Case {
    uint8_t opt, flags;
  } cases[] = {{0, 0x00}, {2, 0x40}, {3, 0xC0}};
  for (const Case& c : cases) {
    Record r = input({InField{1, 4}});
    r.opt = c.opt;
    r.graphic = '1';
    const auto [dif, mid] = blocks(r);
    EXPECT_EQ(mid.substr(0, 6), "fMT1  ");
    EXPECT_EQ(byte(mid, 6), c.flags);
    EXPECT_EQ(mid.substr(10, 2), bytes({0x11, 0}));
    EXPECT_EQ(be(mid, 18 + 8), 1) << "one input segment";
    EXPECT_EQ(be(mid, 18 + 10), mid_segments(0));
    EXPECT_EQ(be(mid, 18 + 12), 2004) << "its length + 4";
    EXPECT_EQ(byte(mid, mid_segments(0) + 6), 0x20);
  }
}

// Entries vary in length: 6 bytes, then a halfword each for the extended attributes, the default
// text and the chain where the field has them. With segments at 38 the fields start at 58, and the
// three entries lie at 58, 66 and 76. The halfword at 2 is the position + 3, with 4 more in
// segment 2; the one at 4 is the length less 1.
TEST_F(FmtgenbIn, MidFieldEntries) {
  Record r;
  r.segments = {{1, 10, 1, 2000}, {11, 20, 1, 2000}};
  r.dflds = {Dfld{1, 2, 4}, Dfld{0, 0, 0, 2}};  // a device field and the PFK field
  r.pfk = {"K1"};
  r.pfk.resize(25);
  // Index 24 is slot 25, behind the 24 keys; the PFK field takes its default from there.
  r.pfk[24] = "DF";
  InField first{1, 4, 1};
  first.attr = '1';
  first.ext_attr = 2;
  InField second{5, 6, 1};  // the same DFLD
  second.just = 'R';
  second.default_text = r.add_default("HI");
  InField pfk{11, 3, 2};
  pfk.default_text = 1;
  r.in = {first, second, pfk};
  const auto [dif, mid] = blocks(r);
  const size_t segments = mid_segments(2);
  EXPECT_EQ(be(mid, segments), 2) << "two fields in segment 1";
  EXPECT_EQ(be(mid, segments + 10), 1);
  size_t e = segments + 20;
  const size_t first_at = e;
  // YES and extended attributes: X'80' and X'02' with the value 2 behind.
  EXPECT_EQ(mid.substr(e, 6), bytes({0x82, ' ', 0, 4, 0, 3}));
  EXPECT_EQ(be(mid, e + 6), 2);
  e += 8;
  // Right-justified, a default text, chained to the first.
  EXPECT_EQ(byte(mid, e), 0x40 | 0x20 | 0x08);
  EXPECT_EQ(be(mid, e + 2), 8);
  // The default is padded with blanks to the field's length of 6.
  EXPECT_EQ(mid.substr(be(mid, e + 6), 6), "HI    ");
  // Two message fields share DFLD 1, but the index has one slot for it. The slot leads to the
  // later field, whose chain leads back to the earlier one; without the chain the first field
  // could not be reached.
  EXPECT_EQ(be(mid, e + 8), first_at);
  EXPECT_EQ(be(mid, 18 + 14), e) << "the DFLD's index slot holds the second";
  e += 10;
  // Segment 2: offset 11 + 3 + 4; the PFK field's default is slot 25.
  EXPECT_EQ(be(mid, e + 2), 18);
  EXPECT_EQ(mid.substr(be(mid, e + 6), 2), "DF");
  EXPECT_EQ(be(mid, 18 + 14 + 2), e);
}

// The segments cover positions 1-20 and 21-50, so 45 belongs to the second and 51 is the first
// position past both. That literal is dropped and the run still succeeds. A list entry is the
// text's offset, the position + 3 and the length less 1, and X'FFFF' ends the list.
TEST_F(FmtgenbIn, InputLiteralsGoUnderTheirSegment) {
  Record r = input({InField{1, 4}});
  r.segments = {{1, 20, 1, 2000}, {21, 30, 1, 2000}};
  r.in_literals = {{45, "LIT"}, {51, "NO"}};
  const auto [dif, mid] = blocks(r);
  const size_t segments = mid_segments(0);
  EXPECT_EQ(be(mid, segments + 4), 0) << "segment 1 has none";
  const size_t list = be(mid, segments + 10 + 4);
  ASSERT_NE(list, 0u);
  EXPECT_EQ(mid.substr(be(mid, list), 3), "LIT");
  EXPECT_EQ(be(mid, list + 2), 48);
  EXPECT_EQ(be(mid, list + 4), 2);
  EXPECT_EQ(be(mid, list + 6), 0xFFFF) << "position 51 is in neither segment";
  // Without literals a segment gets offset 0 rather than an empty list, so no X'FFFF' may turn up
  // anywhere in the MID.
  Record none = input({InField{1, 4}});
  none.segments = r.segments;
  const auto [dif2, mid2] = blocks(none);
  EXPECT_EQ(be(mid2, segments + 4), 0);
  EXPECT_EQ(be(mid2, segments + 14), 0);
  EXPECT_EQ(mid2.find(bytes({0xFF, 0xFF})), std::string::npos);
}

}  // namespace
