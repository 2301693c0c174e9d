// FMTGENB through the run time: the driver (the call's sequence, names, directories, the IDE
// support file, the record checks, file failures) and the MOD builder.
#include <cerrno>

#include "fmtgenbfix.h"

namespace {

using namespace fgbtest;

// The MOD's layout: header 16 bytes, then page entries of 28, field entries of 6 or 8.
constexpr size_t kPage = 16;

TEST_F(Fmtgenb, NothingToReadWritesNothing) {
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(lines_, std::vector<std::string>{"FMTGENB - no control blocks generated."});
  EXPECT_TRUE(files().empty());
}

TEST_F(Fmtgenb, AnOutputMessageWithoutFieldsBuildsNoMod) {
  Record r;
  put({r});  // area 1 not written: count 0
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(lines_.empty());
  EXPECT_TRUE(files().empty());
  // Area 1 written with its placeholder alone: count 1, L1 = 18 + 2.
  std::vector<uint8_t> b = r.bytes();
  std::vector<uint8_t> area1(20, 0);
  area1[0] = 1;
  b.insert(b.begin() + 8, area1.begin(), area1.end());
  b[1] = 20;
  end_ = 0;
  ASSERT_EQ(CBL_WRITE_VFILE(handle_, 0, static_cast<uint32_t>(b.size()), b.data()), 0);
  end_ = static_cast<uint32_t>(b.size());
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(lines_.empty());
  EXPECT_TRUE(files().empty());
}

TEST_F(Fmtgenb, AHeapThatIsNotOpenEndsTheCall) {
  put({one_field()});
  CBL_CLOSE_VFILE(handle_);
  EXPECT_EQ(run(), 12);
  EXPECT_EQ(lines_, std::vector<std::string>{"Vfile read error: +000000001 - FMTGEN abandoned."});
  EXPECT_TRUE(files().empty());
}

TEST_F(Fmtgenb, TheNameFromTheRecordIsUpperCasedAndReported) {
  put({one_field("abc")});
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(lines_, (std::vector<std::string>{"Built: ABC.MOD", "Built: 427FFMT1.DOF"}));
  EXPECT_EQ(files(), (std::set<std::string>{"ABC.MOD", "427FFMT1.DOF", "GEN.MFSX"}));
}

TEST_F(Fmtgenb, TheTestingStampStaysForLaterCalls) {
  setenv("MFS_TESTING", "Y", 1);
  put({one_field()});
  ASSERT_EQ(run(), 0);
  std::string mod = file("ABC.MOD");
  EXPECT_EQ(be16(mod, 8), 0xFFFF);
  unsetenv("MFS_TESTING");
  fs::remove(work_ + "/ABC.MOD");
  ASSERT_EQ(run(), 0);
  mod = file("ABC.MOD");
  EXPECT_EQ(be16(mod, 8), 0xFFFF) << "computed once while the module stays loaded";
  cobcancel("FMTGENB");
  ASSERT_EQ(run(), 0);
  EXPECT_NE(be16(file("ABC.MOD"), 8), 0xFFFF) << "a cancel starts afresh: the date's stamp";
}

TEST_F(Fmtgenb, TheLibraryVariableNamesTheDirectory) {
  fs::create_directory(work_ + "/lib");
  setenv("KS_MFSLIB", (work_ + "/lib").c_str(), 1);
  put({one_field()});
  const std::vector<std::string> built{"Built: " + work_ + "/lib/ABC.MOD",
                                      "Built: " + work_ + "/lib/427FFMT1.DOF"};
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(lines_, built);
  EXPECT_TRUE(fs::exists(work_ + "/lib/ABC.MOD"));
  EXPECT_FALSE(fs::exists(work_ + "/ABC.MOD"));
  unsetenv("KS_MFSLIB");
  EXPECT_EQ(run(work_ + "/lib"), 0) << "parameter 5 given";
  EXPECT_EQ(lines_, built);
}

TEST_F(Fmtgenb, AMissingDirectoryCannotBeCreatedIn) {
  put({one_field()});
  const int32_t rc = run(work_ + "/missing");
  EXPECT_NE(rc, 0);
  EXPECT_EQ(rc >> 8, '9') << "a run-time error's status";
  char status[8];
  std::snprintf(status, sizeof status, "9/%03d", rc & 0xFF);
  EXPECT_EQ(lines_, std::vector<std::string>{"Cannot create " + work_ + "/missing/ABC.MOD RC=" +
                                             status});
  EXPECT_TRUE(files().empty());
}

TEST_F(Fmtgenb, TheIdeSupportFileNamesEachBlock) {
  Record a = one_field("ABCDEFGH");
  put({a});
  ASSERT_EQ(run("", "/some/dir/PROJ.SRC"), 0);
  // A second call, for another format set: the file stays open and takes its record too.
  end_ = 0;
  count_ = 0;
  Record other = one_field("XYZ");
  other.fmt = "FMT2";
  put({other});
  ASSERT_EQ(run("", "/some/dir/OTHER.SRC"), 0);
  EXPECT_FALSE(fs::exists(work_ + "/OTHER.MFSX")) << "named once, by the first block";
  cobcancel("FMTGENB");  // closes the file
  EXPECT_EQ(file("PROJ.MFSX"), "ABCDEFGH.MOD\n427FFMT1.DOF\nXYZ.MOD\n427FFMT2.DOF\n");
}

TEST_F(Fmtgenb, IdeSupportFileFailuresLeaveTheReturnCode) {
  fs::create_directory(work_ + "/GEN.MFSX");  // the support file's name is taken
  put({one_field()});
  ASSERT_EQ(run(), 0);
  ASSERT_EQ(lines_.size(), 4u);
  EXPECT_EQ(lines_[0], "Built: ABC.MOD");
  EXPECT_EQ(lines_[1].rfind("FMTGENB - Cannot create IDE support file for FMTGEN. RC=", 0), 0u)
      << lines_[1];
  // The name stays set: the next block's record is tried as a write and fails in its turn.
  EXPECT_EQ(lines_[2], "Built: 427FFMT1.DOF");
  EXPECT_EQ(lines_[3].rfind("FMTGENB - Cannot write to IDE support file for 427FFMT1.DOF  . RC=",
                            0),
            0u)
      << lines_[3];
}

TEST_F(Fmtgenb, InvalidNamesWriteNothing) {
  for (const char* name : {"/", "..", "AB CD", "", "A.B"}) {
    SCOPED_TRACE(name);
    end_ = 0;
    count_ = 0;
    put({one_field(name)});
    EXPECT_EQ(run(), 8);
    EXPECT_EQ(lines_, std::vector<std::string>{"FMTGENB - invalid control block name " +
                                               padded(name, 8)});
    EXPECT_TRUE(files().empty());
  }
}

TEST_F(Fmtgenb, ANameThatCannotBeJoinedWritesNothing) {
  put({one_field()});
  EXPECT_EQ(run(std::string(258, 'd')), 8);
  EXPECT_EQ(lines_, std::vector<std::string>{"FMTGENB - cannot form a file name for ABC.MOD"});
  EXPECT_TRUE(files().empty());
}

TEST_F(Fmtgenb, TheRecordCountMustMatch) {
  put({one_field(), one_field()});
  for (int given : {1, 3, 0}) {
    records_override_ = given;
    EXPECT_EQ(run(), 8) << given;
    EXPECT_EQ(lines_, std::vector<std::string>{"FMTGENB - record count does not match"});
    EXPECT_TRUE(files().empty());
  }
}

TEST_F(Fmtgenb, RecordsThatBreakTheirAreasAreRefused) {
  struct Case {
    const char* what;
    void (*spoil)(Record&);
    int32_t cut;  // bytes taken off the end offset
  } cases[] = {
      {"cut short by the end offset", [](Record&) {}, 1},
      {"DFLD ordinal past the table", [](Record& r) { r.out[0].dfld = 1; }, 0},
      {"literal past the pool",
       [](Record& r) {
         r.out[0].literal = r.add_literal("AB");
         r.out[0].literal = 5;  // its 8-byte head would cross the pool's 11 bytes
       },
       0},
      {"more than 100 segments", [](Record& r) { r.segments.resize(101); }, 0},
      {"literal text past the pool",
       [](Record& r) {
         r.out[0].literal = r.add_literal("AB");
         r.out_pool[mfs::kPoolTextLength] = 3;
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    end_ = 0;
    count_ = 0;
    Record r = one_field();
    c.spoil(r);
    put({r});
    end_ -= static_cast<uint32_t>(c.cut);
    EXPECT_EQ(run(), 8);
    EXPECT_EQ(lines_, std::vector<std::string>{"FMTGENB - bad intermediate record"});
    EXPECT_TRUE(files().empty());
  }
}

TEST_F(Fmtgenb, PageEntriesCarryTheConditionAndChain) {
  Record first = one_field();
  first.cond_operator = "=<";
  first.cond_length = 5;
  first.cond_value = "VALUE";
  first.cond_offset = 17;
  first.next_msg = "NEXTMSG";
  Record second = one_field();
  put({first, second});
  ASSERT_EQ(run(), 0);
  const std::string mod = file("ABC.MOD");
  // Page 1 at 16: 08, X'C0', 17 + 3 = 20, 0, 5 - 1 = 4, the value's offset, the next page.
  EXPECT_EQ(static_cast<uint8_t>(mod[kPage]), 0x08);
  EXPECT_EQ(static_cast<uint8_t>(mod[kPage + 1]), 0xC0);
  EXPECT_EQ(be16(mod, kPage + 2), 20);
  EXPECT_EQ(be16(mod, kPage + 6), 4);
  const uint16_t value = be16(mod, kPage + 8);
  EXPECT_EQ(mod.substr(value, 5), "VALUE") << "relocated into the pool behind the block";
  EXPECT_EQ(be16(mod, kPage + 12), 0) << "page counter";
  EXPECT_EQ(be16(mod, kPage + 18), 1) << "output segments";
  EXPECT_EQ(mod.substr(kPage + 20, 8), "NEXTMSG ");
  // One 6-byte field entry, then the unmapped list: page entry (0 + 0) x 2, then
  // (0 + 1) x 2 and FFFF; the second page follows.
  const size_t second_page = kPage + 28 + 6 + 6;
  EXPECT_EQ(be16(mod, kPage + 10), second_page);
  EXPECT_EQ(be16(mod, kPage + 28 + 6 + 4), 0xFFFF);
  EXPECT_EQ(be16(mod, second_page + 10), 0) << "the last page ends the chain";
  EXPECT_EQ(be16(mod, second_page + 12), 2) << "page counter";
  EXPECT_EQ(mod.substr(second_page + 1, 9), std::string(9, '\0')) << "no condition";
  EXPECT_EQ(value, second_page + 28 + 12) << "the pool right behind the last page";
}

TEST_F(Fmtgenb, TheHeaderTakesFlagsFromTheRecord) {
  struct Case {
    uint8_t opt, code;
    char page;
    uint8_t flags;
  } cases[] = {
      {0, 0, ' ', 0x02}, {3, 0, ' ', 0x62}, {2, 0, ' ', 0x22},
      {0, 0x1A, ' ', 0x03}, {0, 0, 'Y', 0x82},
  };
  for (const Case& c : cases) {
    Record r = one_field();
    r.fmt = "FMT123XY";
    r.opt = c.opt;
    r.code = c.code;
    r.page = c.page;
    end_ = 0;
    count_ = 0;
    put({r});
    ASSERT_EQ(run(), 0);
    const std::string mod = file("ABC.MOD");
    EXPECT_EQ(mod.substr(0, 6), "FMT123") << "six characters of the format name";
    EXPECT_EQ(static_cast<uint8_t>(mod[6]), c.flags) << int{c.opt} << " " << int{c.code};
    EXPECT_EQ(static_cast<uint8_t>(mod[7]), c.code);
    EXPECT_EQ(mod.substr(10, 6), std::string("\x11\0\0\0\0\0", 6));
  }
}

TEST_F(Fmtgenb, FieldEntriesFollowTheirMessageFields) {
  Record r;
  r.member = "ABC";
  r.dflds = {Dfld{5, 10, 1, 1}, Dfld{2, 2, 8}};  // a cursor DFLD, then a plain one
  OutField right{-5, 3};
  OutField literal{7, 12};
  literal.literal = r.add_literal("HELLO");
  OutField cursor{20, 4, 0, 0, '2', 1};
  OutField attrs{30, 6, 0, 0xC4, 0, 2};  // YES and one extended attribute: 4 - 2 = 2
  OutField date{40, 8, 0, 0, '2'};
  r.out = {right, literal, cursor, attrs, date};
  put({r});
  ASSERT_EQ(run(), 0);
  const std::string mod = file("ABC.MOD");
  size_t e = kPage + 28;
  // -5: right-justified, placed as 5; no DFLD; length 3 - 1.
  EXPECT_EQ(static_cast<uint8_t>(mod[e]), 0x10 | 0x04);
  EXPECT_EQ(be16(mod, e + 4), 2);
  e += 6;
  // A literal: 8 bytes, its text in the pool with 7 blanks behind the 5 characters.
  EXPECT_EQ(static_cast<uint8_t>(mod[e]), 0x20 | 0x04);
  EXPECT_EQ(be16(mod, e + 4), 11);
  EXPECT_EQ(mod.substr(be16(mod, e + 6), 12), "HELLO       ");
  e += 8;
  // Mapped to the kind-1 DFLD 1: X'88', ordinal offset 0, length - 1 kept over the code "2".
  EXPECT_EQ(static_cast<uint8_t>(mod[e]), 0x00);
  EXPECT_EQ(static_cast<uint8_t>(mod[e + 1]), 0x88);
  EXPECT_EQ(be16(mod, e + 4), 3);
  e += 6;
  // Attribute bytes: X'80' for YES, X'10' for extended, 8 bytes with the attribute length 2;
  // DFLD 2 at (2 - 1) x 2.
  EXPECT_EQ(static_cast<uint8_t>(mod[e + 1]), 0x90);
  EXPECT_EQ(be16(mod, e + 2), 2);
  EXPECT_EQ(be16(mod, e + 6), 2);
  e += 8;
  // A system literal without DFLD: X'01' and its code's value 20; the last of segment and page.
  EXPECT_EQ(static_cast<uint8_t>(mod[e]), 0x04 | 0x01 | 0x40 | 0x80);
  EXPECT_EQ(be16(mod, e + 4), 20);
  e += 6;
  // Unmapped: page (2 + 0) x 2; the cursor DFLD 1 on page 1 (0); DFLD 2 is mapped... by its
  // own message-field index only, which the fixture leaves 0: (2 - 1) x 2; (2 + 1) x 2; FFFF.
  EXPECT_EQ(be16(mod, e), 4);
  EXPECT_EQ(be16(mod, e + 2), 0);
  EXPECT_EQ(be16(mod, e + 4), 2);
  EXPECT_EQ(be16(mod, e + 6), 6);
  EXPECT_EQ(be16(mod, e + 8), 0xFFFF);
}

TEST_F(Fmtgenb, OptThreeStoresOffsetsAndTheSystemControlField) {
  Record r = one_field();
  r.opt = 3;
  r.out = {OutField{9, 4}, OutField{13, 6, 0, 0, '7'}};
  put({r});
  ASSERT_EQ(run(), 0);
  const std::string mod = file("ABC.MOD");
  EXPECT_EQ(be16(mod, kPage + 28 + 4), 12) << "offset + 3";
  EXPECT_EQ(be16(mod, kPage + 14), 16) << "the code-7 field's offset + 3";
  EXPECT_EQ(be16(mod, kPage + 16), 5) << "and its length - 1";
}

TEST_F(Fmtgenb, FieldsAreGroupedBySegment) {
  Record r = one_field();
  r.segments = {{0, 0, 1, 10}, {0, 0, 11, 10}};
  r.out = {OutField{1, 4}, OutField{5, 6}, OutField{11, 10}};  // 5 + 6 = 11 fits 1 + 10
  put({r});
  ASSERT_EQ(run(), 0);
  const std::string mod = file("ABC.MOD");
  const size_t e = kPage + 28;
  EXPECT_EQ(static_cast<uint8_t>(mod[e]) & 0xC0, 0x00);
  EXPECT_EQ(static_cast<uint8_t>(mod[e + 6]) & 0xC0, 0x40) << "end of segment 1";
  EXPECT_EQ(static_cast<uint8_t>(mod[e + 12]) & 0xC0, 0xC0) << "end of segment 2 and the page";
}

// Four pages of 999 field entries of 8 bytes (extended attributes), one of them a literal whose
// pool adds extra bytes: 16 + 4 x 28 + 3,996 x 8 + extra.
std::vector<Record> sized_mod(uint16_t extra) {
  std::vector<Record> records(4);
  for (Record& r : records) {
    r.member = "ABC";
    r.device_literals = false;  // no unmapped-field list
    r.out.assign(999, OutField{1, 1, 0, 0x80});
  }
  records[0].out[0] = OutField{1, extra};
  records[0].out[0].literal = records[0].add_literal("X");
  return records;
}

TEST_F(Fmtgenb, AModFillsItsBufferExactly) {
  put(sized_mod(672));
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(file("ABC.MOD").size(), 32768u);
}

TEST_F(Fmtgenb, AModOneByteTooLongIsNotWritten) {
  put(sized_mod(673));
  EXPECT_EQ(run(), 8);
  EXPECT_EQ(lines_, std::vector<std::string>{"MOD buffer too small"});
  EXPECT_TRUE(files().empty());
}

TEST_F(Fmtgenb, AFailedWriteLeavesTheEarlierFile) {
  {
    std::ofstream old(work_ + "/ABC.MOD");
    old << "earlier";
  }
  put({one_field()});
  owdiskfs_sys.pwrite = [](int, const void*, size_t, off_t) -> ssize_t {
    errno = ENOSPC;
    return -1;
  };
  owdiskfs_sys.write = [](int, const void*, size_t) -> ssize_t {
    errno = ENOSPC;
    return -1;
  };
  const int32_t rc = run();
  owdiskfs_sys = owdiskfs_sys_default;
  EXPECT_EQ(rc, 0x3907) << "nothing written";
  EXPECT_EQ(lines_, std::vector<std::string>{"Write error on ABC.MOD RC=9/007"});
  EXPECT_EQ(file("ABC.MOD"), "earlier");
  EXPECT_EQ(files(), std::set<std::string>{"ABC.MOD"});
}

// The blocks of a call reach their names together: a block that cannot take its name (a
// directory holds it) leaves no block of the set, the earlier file whole and no temporary file;
// once the name is free the set replaces the earlier file.
TEST_F(Fmtgenb, ASetIsWrittenWholeOrNotAtAll) {
  {
    std::ofstream old(work_ + "/ABC.MOD");
    old << "earlier";
  }
  fs::create_directory(work_ + "/427FFMT1.DOF");
  put({one_field()});
  EXPECT_EQ(run(), 0x3915);
  EXPECT_EQ(lines_, std::vector<std::string>{"Cannot create 427FFMT1.DOF RC=9/021"});
  EXPECT_EQ(file("ABC.MOD"), "earlier");
  EXPECT_EQ(files(), (std::set<std::string>{"ABC.MOD", "427FFMT1.DOF"}));
  EXPECT_TRUE(fs::is_directory(work_ + "/427FFMT1.DOF"));

  fs::remove(work_ + "/427FFMT1.DOF");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(lines_, (std::vector<std::string>{"Built: ABC.MOD", "Built: 427FFMT1.DOF"}));
  EXPECT_NE(file("ABC.MOD"), "earlier");
  EXPECT_EQ(files(), (std::set<std::string>{"ABC.MOD", "427FFMT1.DOF", "GEN.MFSX"}));
}

}  // namespace
