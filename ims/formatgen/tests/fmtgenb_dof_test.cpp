// FMTGENB's DOF through the run time: page entries and slots, the control strings of device
// fields and literals, stoppers, the cursor, trailers and the address table's limit. Expected
// bytes are worked out from the screen of model "2" (80 columns, 24 lines): a field at line L,
// column M has its data at p = (L - 1) x 80 + (M - 1) and its attribute at p - 1; A(x) is the
// two address characters of x (index x / 64 and x mod 64 of " ABCDEFGHI[.<(+!&JKLMNOPQR]$*);^-/
// STUVWXYZ|,%_>?0123456789:#@'=\"").
#include <string>
#include <vector>

#include "fmtgenbfix.h"

namespace {

using namespace fgbtest;

// One entry of a DOF page run.
struct Entry {
  size_t at;
  uint8_t kind, page;
  uint16_t value;   // offset 2
  std::string text;  // the control string or literal it names (6-byte entries)
};

// The DOF of the case, walked: header, page entry, slots and each physical page's entries.
struct Dof {
  std::string b;
  uint16_t records;
  uint16_t be(size_t at) const {
    return static_cast<uint16_t>(static_cast<uint8_t>(b.at(at)) << 8 |
                                 static_cast<uint8_t>(b.at(at + 1)));
  }
  size_t page_entry(uint16_t record) const { return be(14 + 2 * record); }
  uint16_t slot(uint16_t record, uint32_t i) const { return be(page_entry(record) + 14 + 2 * i); }
  // The entries of the record's physical pages (dfld_count DFLDs), to its last cursor entry.
  std::vector<Entry> entries(uint16_t record, uint32_t dfld_count) const {
    const size_t pe = page_entry(record);
    const uint32_t pages = be(pe) + 1u;
    size_t at = pe + 14 + 2 * (dfld_count + pages + 1);
    std::vector<Entry> out;
    uint32_t cursors = 0;
    while (cursors < pages) {
      Entry e{at, static_cast<uint8_t>(b.at(at)), static_cast<uint8_t>(b.at(at + 1)), be(at + 2),
              ""};
      const bool six = e.kind & 0x80;
      if (six) {
        const bool stopper = (e.kind & 0xBF) == 0x85 && e.value % 5 == 4 &&
                             b.at(be(at + 4) + 3) == 0x1D && b.at(be(at + 4) + 4) == 0x40;
        (void)stopper;
        e.text = b.substr(be(at + 4), e.value + 1u);
      }
      out.push_back(e);
      at += six ? 6 : 4;
      if ((e.kind & 0x9F) == 0x82) {
        ++cursors;
        if (at < b.size() && (static_cast<uint8_t>(b.at(at)) & 0xBF) == 0x06) {
          out.push_back(Entry{at, static_cast<uint8_t>(b.at(at)),
                              static_cast<uint8_t>(b.at(at + 1)), be(at + 2), ""});
          at += 4;
        }
      }
    }
    return out;
  }
  // The texts of the entries whose kind (without the run-end bit X'40') is kind.
  std::vector<std::string> texts(const std::vector<Entry>& es, uint8_t kind) const {
    std::vector<std::string> out;
    for (const Entry& e : es) {
      if ((e.kind & 0xBF) == kind) out.push_back(e.text);
    }
    return out;
  }
};

class FmtgenbDof : public Fmtgenb {
 protected:
  // Runs the records and reads the DOF of format FMT1 on model "2".
  Dof dof(const std::vector<Record>& records) {
    put(records);
    EXPECT_EQ(run(), 0);
    return Dof{file("427FFMT1.DOF"), static_cast<uint16_t>(records.size())};
  }
};

// A record with one message field (so that a MOD and a DOF are built) and the given DFLDs.
Record with(std::vector<Dfld> dflds) {
  Record r = one_field();
  r.dflds = std::move(dflds);
  return r;
}

Dfld field(uint8_t line, uint8_t column, uint8_t length) { return Dfld{line, column, length}; }

const std::string kStart1 = bytes({0x11, ' ', ' ', 0x1D});  // start field at A(0)

TEST_F(FmtgenbDof, StoppersCloseFieldsThatNothingFollows) {
  // 1,2 length 10: data 1-10, end 12 = the second's data (its attribute at 11): no stopper.
  // 1,13 length 17: data 12-28, end 30 = the third's data. 1,31 length 10: data 30-39, end 41
  // is not the first field's 1: a stopper at A(40) = " Y".
  const Dof d = dof({with({field(1, 2, 10), field(1, 13, 17), field(1, 31, 10)})});
  const std::vector<Entry> es = d.entries(0, 3);
  EXPECT_EQ(d.texts(es, 0x83), (std::vector<std::string>{kStart1 + ' ',
                                                          bytes({0x11, ' ', '.', 0x1D, ' '}),
                                                          bytes({0x11, ' ', ')', 0x1D, ' '})}))
      << "start fields at A(0), A(11), A(29), plain attributes";
  const std::vector<std::string> stoppers = d.texts(es, 0x85);
  EXPECT_EQ(stoppers, std::vector<std::string>{bytes({0x11, 0x20, 0x59, 0x1D, 0x40})});
}

TEST_F(FmtgenbDof, StopperPositionsAtTheScreensEnds) {
  struct Case {
    const char* what;
    std::vector<Dfld> dflds;
    std::vector<std::string> stoppers;
  } cases[] = {
      {"first field at line 2: a stopper at position 1, A(0)",
       {field(2, 2, 78)},  // data 81-158, end 160 != 81: a stopper at A(159) = "B^"
       {bytes({0x11, 0x20, 0x20, 0x1D, 0x40}) + bytes({0x11, 'B', '^', 0x1D, 0x40})}},
      {"a field ending on the last position wraps to 1",
       {field(1, 2, 10), field(24, 71, 10)},  // 1910-1919, end 1921 - 1920 = 1
       {bytes({0x11, 0x20, '.', 0x1D, 0x40})}},  // only behind the first: A(11)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    end_ = count_ = 0;
    const Dof d = dof({with(c.dflds)});
    EXPECT_EQ(d.texts(d.entries(0, static_cast<uint32_t>(c.dflds.size())), 0x85), c.stoppers);
  }
}

TEST_F(FmtgenbDof, TheCursorTakesItsSlot) {
  {
    const Dof d = dof({with({field(1, 2, 10)})});
    const std::vector<Entry> es = d.entries(0, 1);
    EXPECT_EQ(d.texts(es, 0x82), std::vector<std::string>{bytes({0x11, 0x20, 0x41, 0x13})})
        << "line 1, column 2 by default: A(1)";
    EXPECT_EQ(d.slot(0, 1 + 1), es.back().at) << "the last slot: DFLD count + pages";
    EXPECT_EQ(es.back().kind, 0x82 | 0x40);
  }
  end_ = count_ = 0;
  {
    // DFLD 2 is the cursor at line 5, column 10: A(329) = "EI", in slot 1.
    const Dof d = dof({with({field(1, 2, 10), Dfld{5, 10, 0, 1}})});
    const std::vector<Entry> es = d.entries(0, 2);
    EXPECT_EQ(d.texts(es, 0x82), std::vector<std::string>{bytes({0x11, 0x45, 0x49, 0x13})});
    EXPECT_EQ(d.slot(0, 1), es.back().at);
    EXPECT_EQ(d.slot(0, 2 + 1), 0) << "the last slot stays empty";
  }
}

TEST_F(FmtgenbDof, ASecondPhysicalPageChainsItsCursor) {
  Dfld second = field(1, 2, 10);
  second.page = 2;
  const Dof d = dof({with({field(1, 2, 10), second})});
  const std::vector<Entry> es = d.entries(0, 2);
  std::vector<const Entry*> cursors;
  for (const Entry& e : es) {
    if ((e.kind & 0x9F) == 0x82) cursors.push_back(&e);
  }
  ASSERT_EQ(cursors.size(), 2u);
  EXPECT_EQ(cursors[0]->kind, 0x82 | 0x40);
  EXPECT_EQ(cursors[1]->kind, 0x82 | 0x20) << "chained; the chain entry ends the run";
  EXPECT_EQ(cursors[1]->page, 1);
  const Entry& chain = es.back();
  EXPECT_EQ(chain.kind, 0x06 | 0x40);
  EXPECT_EQ(chain.value, cursors[0]->at) << "the slot's previous offset";
  EXPECT_EQ(d.slot(0, 2 + 2), cursors[1]->at);
  // The page entry: highest physical page - 1, 9 at 4, X'7FFF' at 10; behind the header's
  // 14 bytes and the one-record page offset table.
  const size_t pe = d.page_entry(0);
  EXPECT_EQ(pe, 16u);
  EXPECT_EQ(d.be(pe), 1);
  EXPECT_EQ(d.b[pe + 4], 9);
  EXPECT_EQ(d.be(pe + 10), 0x7FFF);
  EXPECT_EQ(d.b.substr(6, 2), bytes({0x11, 0x00}));
}

TEST_F(FmtgenbDof, ExtendedFieldsListTheirPairs) {
  struct Case {
    uint8_t highlight, colour, validation;
    std::string pairs;  // behind C0 and the attribute character
  } cases[] = {
      {0x80, 4, 0, bytes({0x42, 0xF2})},                       // colour 4 (RED)
      {0x82, 0, 0, bytes({0x41, 0xF2, 0x42, 0x00})},           // highlight 2 (HREV)
      {0x80, 0x80, 0, bytes({0x42, 0x00, 0xC2, 0x08})},        // outline LEFT
      {0x80, 0, 1, bytes({0x42, 0x00, 0xC1, 0x04})},           // validation 1 (VMFILL)
      {0x80, 0x14, 12, bytes({0x42, 0xF2, 0xC2, 0x01, 0xC1, 0x02})},  // 12 - 10 = 2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.highlight} << " " << int{c.colour});
    end_ = count_ = 0;
    Dfld f = field(1, 2, 10);
    f.highlight = c.highlight;
    f.colour = c.colour;
    f.validation = c.validation;
    const Dof d = dof({with({f})});
    const std::vector<Entry> es = d.entries(0, 1);
    ASSERT_GE(es.size(), 2u);
    EXPECT_EQ(es[0].kind, 0x80 + 5) << "no attribute bytes: kind 5 and a set address";
    const std::string sfe = bytes({0x11, ' ', ' ', 0x10}) +
                            static_cast<char>(1 + c.pairs.size() / 2) + bytes({0xC0, ' '}) +
                            c.pairs;
    EXPECT_EQ(es[0].text, sfe);
    EXPECT_EQ(es[1].kind, 0x81);
    EXPECT_EQ(es[1].text, bytes({0x11, ' ', 'A'})) << "A(1)";
  }
}

TEST_F(FmtgenbDof, AttributesFollowTheDeviceField) {
  struct Case {
    uint8_t intensity, mod;
    char protect;
    char attribute;  // the character of the summed value
  } cases[] = {
      {0, 0, ' ', ' '},     // 0
      {0, 0, 'X', '-'},     // X'20' = 32
      {0x0A, 0, ' ', 'H'},  // X'08'
      {0x08, 0, ' ', '<'},  // X'0C' = 12
      {0, 1, ' ', 'A'},     // X'01'
      {0, 2, 'X', '0'},     // X'10' + X'20' = 48
  };
  for (const Case& c : cases) {
    end_ = count_ = 0;
    Dfld f = field(1, 2, 10);
    f.intensity = c.intensity;
    f.mod = c.mod;
    f.protect = c.protect;
    const Dof d = dof({with({f})});
    EXPECT_EQ(d.entries(0, 1)[0].text, kStart1 + c.attribute)
        << int{c.intensity} << " " << int{c.mod} << " " << c.protect;
  }
}

TEST_F(FmtgenbDof, PageTrailersTakeTheSystemControlArea) {
  struct Case {
    char dsca;
    std::string trailer;
  } cases[] = {{'8', bytes({2, 0x00, 0, 0x7C})}, {'C', bytes({2, 0x40, 0, 0x3C})}};
  for (const Case& c : cases) {
    end_ = count_ = 0;
    Record r = with({field(1, 2, 10)});
    r.dsca = c.dsca;
    const Dof d = dof({r});
    EXPECT_EQ(d.b.substr(d.be(d.page_entry(0) + 2), 4), c.trailer) << c.dsca;
    EXPECT_EQ(static_cast<uint8_t>(d.b[0]), 0x82) << "no format trailer";
    EXPECT_EQ(d.be(8), 0);
  }
}

TEST_F(FmtgenbDof, TheSystemMessageFieldGetsTheFormatTrailer) {
  Record r = one_field();
  r.out = {OutField{1, 4}, OutField{5, 10}};
  r.sysmsg = 5;
  Dfld sysmsg = field(3, 2, 10);
  sysmsg.out_entry = 3;  // message field 3: offset 5
  r.dflds = {field(1, 2, 10), sysmsg};
  const Dof d = dof({r});
  EXPECT_EQ(static_cast<uint8_t>(d.b[0]), 0x83) << "1 added once";
  const uint16_t trailer = d.be(8);
  ASSERT_NE(trailer, 0);
  EXPECT_EQ(d.b.substr(trailer, 22), bytes({0, 2}) + std::string(20, '\0')) << "(2 - 1) x 2";
}

TEST_F(FmtgenbDof, TheStreamLengthCountsEveryEntryButChains) {
  Record syslit = with({field(1, 2, 10)});
  syslit.out = {OutField{1, 4, 0, 0, '2'}};
  syslit.dflds[0].out_entry = 2;
  Record literal = with({});
  literal.literals = {DevLit{1, 2, 1, 2, "HELLO"}};
  Dfld second = field(1, 2, 10);
  second.page = 2;
  struct Case {
    const char* what;
    Record record;
    uint32_t dflds;
    uint16_t stream;
  } cases[] = {
      {"a cursor alone: 3 + 4", with({}), 0, 7},
      {"start field 5, data 10, a stopper 5, cursor 4", with({field(1, 2, 10)}), 1, 27},
      {"a set address 3 more", syslit, 1, 30},
      {"literal control 5, text 5, stopper 5, cursor 4", literal, 0, 22},
      {"two physical pages: 4 + 5 + 10 + 5 + 4, the chain not counted",
       with({second}), 1, 31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    end_ = count_ = 0;
    const Dof d = dof({c.record});
    EXPECT_EQ(d.be(d.page_entry(0) + 8), c.stream);
  }
}

TEST_F(FmtgenbDof, DeviceLiteralsGoToTheLiteralPool) {
  Record r = with({});
  DevLit plain{2, 5, 1, 0x0A, "ABC"};
  DevLit extended{3, 5, 1, 2, "XY", true, 0x01, 0x82};
  r.literals = {plain, extended};
  const Dof d = dof({r});
  const std::vector<Entry> es = d.entries(0, 0);
  ASSERT_GE(es.size(), 4u);
  EXPECT_EQ(d.slot(0, 0), es[0].at) << "the page's first literal entry";
  // Line 2, column 5: data 84, attribute 83 = A(83) "AL" with X'30' + X'08' = 56 "8".
  EXPECT_EQ(es[0].text, bytes({0x11, 'A', 'L', 0x1D, '8'}));
  EXPECT_EQ(es[1].text, "ABC");
  // Line 3, column 5: attribute 163 = "B" + index 35 "T"; X'30' as "0"; highlight 1, colour 2
  // with outline LEFT.
  EXPECT_EQ(es[2].text, bytes({0x11, 'B', 'T', 0x10, 4, 0xC0, '0', 0x41, 0xF1, 0x42, 0xF4, 0xC2,
                               0x08}));
  EXPECT_EQ(es[2].value, 12);
  EXPECT_EQ(es[3].text, "XY");
}

// Every entry of the device field address table costs a control pointer first, so the control
// pointer table (1,024) is full before the address table (1,024 per physical page) can be:
// 1,022 fields, a stopper and the cursor fill it; one field more overflows it.
TEST_F(FmtgenbDof, FieldsFillTheControlPointerTable) {
  for (size_t fields : {1022u, 1023u}) {
    SCOPED_TRACE(fields);
    end_ = count_ = 0;
    std::error_code ignored;
    for (const char* f : {"ABC.MOD", "427FFMT1.DOF"}) fs::remove(work_ + "/" + f, ignored);
    put({with(std::vector<Dfld>(fields, field(1, 2, 1)))});
    if (fields == 1022u) {
      EXPECT_EQ(run(), 0);
      continue;
    }
    EXPECT_EQ(run(), 8);
    EXPECT_EQ(lines_, std::vector<std::string>{"Control pointer buffer too small"});
    EXPECT_FALSE(fs::exists(work_ + "/ABC.MOD")) << "neither block is written";
    EXPECT_FALSE(fs::exists(work_ + "/427FFMT1.DOF"));
  }
}

TEST_F(FmtgenbDof, UnaddressablePositionsAreRefused) {
  struct Case {
    const char* what;
    Dfld dfld;
    const char* line;
  } cases[] = {
      {"a field at line 1, column 1: its attribute at -1", field(1, 1, 5),
       "FMTGENB - screen position -1 cannot be addressed"},
      {"a cursor below the screen", Dfld{25, 1, 0, 1},
       "FMTGENB - screen position 1920 cannot be addressed"},
      {"a field past the last column", field(2, 81, 5),
       "FMTGENB - screen position 160 cannot be addressed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    end_ = count_ = 0;
    put({with({c.dfld})});
    EXPECT_EQ(run(), 8);
    EXPECT_EQ(lines_, std::vector<std::string>{c.line});
    EXPECT_TRUE(files().empty());
  }
}

}  // namespace
