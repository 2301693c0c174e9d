// ZKIMSIOM called by name against the recording handler (kitmodules/fh): operation codes and
// statuses, the database settings of short blocks, exclusive library files, record lengths,
// module control, the enqueue bracket, the open retry, the library error report, the levels and
// the data hooks.
#include <dlfcn.h>

#include "cobtime.h"
#include "iomrec.h"

namespace {

using iomtest::File;
using iomtest::get_be;
using iomtest::hex;
using iomtest::Iom;
using iomtest::nine;
using iomtest::Request;
using iomtest::set_clock;
using iomtest::status_answer;

// Each case sends one class and function byte, scripts the handler's answer, and then compares
// three places: the operation bytes the handler received, the status in the file block and the
// status in the request. The two FA cases leave the request's status alone, while the DA, 00 and
// DD cases get one back.
TEST_F(Iom, OperationCodesAndStatuses) {
  struct Case {
    unsigned char cls, function;
    std::string handler_status;
    const char* sent;
    std::string request_status;  // "" : the caller's status untouched
  } cases[] = {
      {0xFA, 0xF6, "00", "FAF6", ""},
      {0xDA, 0x0F, "00", "000F", "00"},
      {0xFA, 0x0F, "00", "FA0F", ""},
      {0x00, 0x05, "23", "0005", "23"},
      {0xDD, 0x00, nine(13), "FA00", "35"},
      {0xDD, 0x00, nine(139), "FA00", "39"},
      {0xDD, 0x00, nine(68), "FA00", nine(68)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hex(&c.cls, 1) + hex(&c.function, 1) + " " + c.handler_status);
    *fh_ = {};
    answer({status_answer(c.handler_status)});
    File f("LIBFILE", 80, 0);
    Request q(c.cls, c.function);
    // Length and status are seeded with recognisable bytes, so a write that should not happen
    // shows up. After an FA request the status must still read xx.
    std::memcpy(q.r + IOM_LENGTH, "\x01\x02\x03\x04xx", 6);
    ASSERT_EQ(iom(q, f), 0);
    ASSERT_EQ(fh_->count, 1);
    EXPECT_EQ(sent(0), c.sent);
    // The block keeps the handler's own status even where the request gets another. With 9/013 the
    // block still holds 9/013 while the DD request reads 35; 9/068 reaches both unchanged.
    EXPECT_EQ(f.status(), c.handler_status);
    EXPECT_EQ(q.status(), c.request_status.empty() ? "xx" : c.request_status);
    EXPECT_EQ(q.length(), 0x01020304u) << "no read: the length stays";
  }
}

// Checks what the module puts into a short database block before the handler sees it, then the RBA
// it keeps from a read, and last that a long block is not altered on the way out.
TEST_F(Iom, DatabaseSettingsOfShortBlocksAndTheRbaKept) {
  // The non-zero fill proves that module control 04 writes the zero itself.
  unsigned char rba[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  Request control(IOM_CLASS_CONTROL, 0x04);
  ASSERT_EQ(iom(control, rba), 0);
  EXPECT_EQ(get_be(rba, 4), 0u) << "no database request yet";

  File f("DBFILE", 100, 8);
  f.b[93] = 0;
  f.b[FCD_OPEN_FLAGS] = 0;
  struct Case {
    // Functions DB, 8E and F3 go out with the relative record all ones and bit 0x40 of byte 93
    // set; F4 and F6 go out with zero and the bit clear. One block serves all the cases in turn,
    // so F4 straight after DB also shows that nothing is left over from the earlier request.
    unsigned char function;
    uint32_t relative;
    bool bit;
  } cases[] = {{0xDB, 0xFFFFFFFF, true}, {0xF4, 0, false}, {0x8E, 0xFFFFFFFF, true},
               {0xF3, 0xFFFFFFFF, true}, {0xF6, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(hex(&c.function, 1));
    *fh_ = {};
    Request q(IOM_CLASS_DATABASE, c.function);
    ASSERT_EQ(iom(q, f), 0);
    ASSERT_EQ(fh_->count, 1);
    EXPECT_EQ(get_be(fh_->calls[0].block + FCD_RELATIVE_RECORD, 4), c.relative);
    EXPECT_EQ((fh_->calls[0].block[93] & 0x40) != 0, c.bit);
    EXPECT_EQ(fh_->calls[0].block[FCD_OPEN_FLAGS] & 0x10, 0) << "not an open";
  }

  *fh_ = {};
  Request open(IOM_CLASS_DATABASE, FH_OP_OPEN_IO);
  ASSERT_EQ(iom(open, f), 0);
  // The flags byte was cleared before the loop, so bit 0x10 here comes from the open itself.
  EXPECT_EQ(fh_->calls[0].block[FCD_OPEN_FLAGS] & 0x10, 0x10);

  // The RBA the handler leaves after a read is what module control 04 answers.
  *fh_ = {};
  KitFhAnswer read = status_answer("00");
  read.set_relative = true;
  // The handler's field is eight bytes wide and the answer of control 04 is four, so the value
  // sits in the low half: 00 00 01 2C comes back as 0x12C.
  std::memcpy(read.relative, "\0\0\0\0\x00\x00\x01\x2C", 8);
  answer({read});
  Request keyed(IOM_CLASS_DATABASE, 0xDB);
  ASSERT_EQ(iom(keyed, f), 0);
  ASSERT_EQ(iom(control, rba), 0);
  EXPECT_EQ(get_be(rba, 4), 0x12Cu);

  // A long block goes out byte for byte as built.
  File l("LONGDB", 100, 8, true);
  l.b[FCDL_OPEN_FLAGS] = 0;
  // On a short block function DB would turn this field into all ones. The 5A pattern makes such a
  // change visible in a long block.
  std::memset(l.b + FCDL_RELATIVE_RECORD, 0x5A, 8);
  unsigned char before[FCD_SIZE_LONG];
  // The copy is taken after the last field is set and before the call, because it is the reference
  // for the block recorded at the handler.
  std::memcpy(before, l.b, FCD_SIZE_LONG);
  *fh_ = {};
  Request lq(IOM_CLASS_DATABASE, 0xDB);
  ASSERT_EQ(iom(lq, l), 0);
  EXPECT_EQ(std::memcmp(fh_->calls[0].block, before, FCD_SIZE_LONG), 0);
}

// Bit 0 of the open flags marks the library file as exclusive. The unlock 0E is then answered by
// the module alone, and the lock variants of the reads are sent as other functions.
TEST_F(Iom, ExclusiveLibraryFileUnlocksWithoutTheHandlerAndReadsPlainly) {
  File f("EXCL", 80, 8);
  f.b[FCD_OPEN_FLAGS] = 0x01;
  // Since the handler is not called for this unlock, a status of 00 in place of xx can come only
  // from the module.
  std::memcpy(f.b, "xx", 2);
  Request unlock(IOM_CLASS_LIBRARY, 0x0E);
  ASSERT_EQ(iom(unlock, f), 0);
  EXPECT_EQ(fh_->count, 0);
  EXPECT_EQ(unlock.status(), "00");
  EXPECT_EQ(f.status(), "00");

  // Each pair is the function asked for and the function the handler must receive: DB goes out as
  // F6, D9 as F5 and DF as F9.
  const unsigned char lock_reads[][2] = {{0xDB, 0xF6}, {0xD9, 0xF5}, {0xDF, 0xF9}};
  for (const auto& r : lock_reads) {
    *fh_ = {};
    Request q(IOM_CLASS_LIBRARY, r[0]);
    ASSERT_EQ(iom(q, f), 0);
    ASSERT_EQ(fh_->count, 1);
    EXPECT_EQ(fh_->calls[0].opcode[1], r[1]);
    EXPECT_EQ(q.r[IOM_FUNCTION], r[0]) << "the request keeps its byte";
  }

  // Without bit 0 the lock variant goes out as it came.
  *fh_ = {};
  f.b[FCD_OPEN_FLAGS] = 0;
  Request q(IOM_CLASS_LIBRARY, 0xDB);
  ASSERT_EQ(iom(q, f), 0);
  EXPECT_EQ(sent(0), "FADB");
}

// The first part checks when the length the handler reports is copied to the request; the second
// checks what the module control functions 05, 03, 01 and 00 answer.
TEST_F(Iom, RecordLengthAfterReadsOnlyAndModuleControlAnswers) {
  struct Case {
    bool long_layout;
    unsigned char function;
    // Functions F6, F5 and 8D bring back the handler's 300. After F3 and F4 the request still
    // holds the 7 it was given, although the handler reports 300 there too.
    uint32_t expected;
  } cases[] = {{true, 0xF6, 300}, {true, 0xF5, 300}, {true, 0xF3, 7}, {false, 0x8D, 300},
               {false, 0xF4, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(hex(&c.function, 1));
    *fh_ = {};
    KitFhAnswer a = status_answer("00");
    a.set_record_length = true;
    a.record_length = 300;
    answer({a});
    File f("DATA", 400, 8, c.long_layout);
    Request q(IOM_CLASS_DATABASE, c.function);
    iomtest::put_be(q.r + IOM_LENGTH, 7, 4);
    ASSERT_EQ(iom(q, f), 0);
    EXPECT_EQ(q.length(), c.expected);
  }

  *fh_ = {};
  unsigned char item[4] = {1, 2, 3, 4};
  Request five(IOM_CLASS_CONTROL, 0x05);
  // Function 05 answers through the return code, here 8. Function 03 returns 0, leaves the
  // caller's four bytes as they were and ends with six zero bytes in the request from offset 3.
  EXPECT_EQ(iom(five, item), 8);
  Request three(IOM_CLASS_CONTROL, 0x03);
  EXPECT_EQ(iom(three, item), 0);
  EXPECT_EQ(std::memcmp(item, "\1\2\3\4", 4), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(three.r + 3), 6), std::string(6, '\0'));
  EXPECT_EQ(fh_->count, 0);

  // Commit and rollback go out on the module's own block with the caller's session number.
  iomtest::put_be(geti() + 120, 0x42, 4);
  Request commit(IOM_CLASS_CONTROL, 0x01), rollback(IOM_CLASS_CONTROL, 0x00);
  ASSERT_EQ(iom(commit, item), 0);
  ASSERT_EQ(iom(rollback, item), 0);
  ASSERT_EQ(fh_->count, 2);
  // Control function 01 becomes operation FADC and function 00 becomes FADD. The item passed is
  // just four bytes, so the block recorded at the handler cannot be the caller's.
  EXPECT_EQ(sent(0), "FADC");
  EXPECT_EQ(sent(1), "FADD");
  EXPECT_EQ(fh_->calls[0].block[FCD_LAYOUT], 0) << "a zero-filled short block";
  EXPECT_EQ(iom_statistics()[18], 'N') << "updates issued: none since the sync point";
}

// Bytes 25 and 26 of the region stay 1 in both passes and byte 29 alone changes, so the missing
// enqueue in the second pass is due to that byte.
TEST_F(Iom, EnqueueBracketsEveryHandlerCallOnlyWhenAllThreeSwitchesHold) {
  // With data hooks on, the handler call leaves PRE in the recorded sequence. That is the mark the
  // enqueue and dequeue must enclose.
  trace_on(0x08);
  for (int third : {1, 0}) {
    SCOPED_TRACE(third);
    unsigned char* r = region();
    r[25] = 1;
    r[26] = 1;
    r[29] = static_cast<unsigned char>(third);
    zk_record_clear();
    File f("ENQ", 80, 0);
    Request q(IOM_CLASS_LIBRARY, 0xF5);
    ASSERT_EQ(iom(q, f), 0);
    const std::string s = sequence();
    if (third) {
      EXPECT_NE(s.find("ZKIMSCB_ENQ PRE ZKIMSCB_DEQ"), std::string::npos) << s;
      const auto enq = calls_of("ZKIMSCB_ENQ");
      ASSERT_EQ(enq.size(), 1u);
      uintptr_t address;
      // The second argument was recorded as plain bytes. Copying them out avoids reading a pointer
      // from a string that need not be aligned for one.
      std::memcpy(&address, item(enq[0], 1).data(), sizeof address);
      EXPECT_EQ(address, reinterpret_cast<uintptr_t>(r + 29));
    } else {
      EXPECT_EQ(s.find("ZKIMSCB_ENQ"), std::string::npos) << s;
      EXPECT_EQ(s.find("ZKIMSCB_DEQ"), std::string::npos) << s;
    }
  }
}

// The handler is scripted to answer 9/065 first and 00 after that. Function 02 of class DA is
// retried for a request marked Y but not for N, and class DF retries function 00 but not 01.
// Without a retry the 9/065 stays in the request.
TEST_F(Iom, OpenRetry) {
  struct Case {
    unsigned char cls, function;
    char remote;
    int delays;       // DBX42DLY calls
    int relays;       // FHRELAY calls
    int handler;      // handler calls
    std::string end;  // the request's status
  } cases[] = {
      {0xDA, 0x00, 'Y', 0, 0, 1, nine(65)},
      {0xDA, 0x02, 'Y', 2, 1, 1, "00"},
      {0xDA, 0x02, 'N', 0, 0, 1, nine(65)},
      {0xDF, 0x01, 'N', 0, 0, 1, nine(65)},
      {0xDF, 0x00, 'N', 2, 0, 2, "00"},
  };
  const uint32_t two = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(hex(&c.cls, 1) + hex(&c.function, 1) + c.remote);
    *fh_ = {};
    zk_record_clear();
    ims_setting_put("DBX42DLY", "CALLS", &two, 4);
    answer({status_answer(nine(65)), status_answer("00")});
    File f("INUSE", 80, 8);
    Request q(c.cls, c.function, c.remote);
    ASSERT_EQ(iom(q, f), 0);
    const auto delays = calls_of("DBX42DLY");
    EXPECT_EQ(delays.size(), static_cast<size_t>(c.delays));
    // The two retried cases take different routes. Class DA makes its second open through FHRELAY,
    // so the handler counts one call; class DF goes back to the handler, which counts two.
    EXPECT_EQ(calls_of("FHRELAY").size(), static_cast<size_t>(c.relays));
    EXPECT_EQ(fh_->count, c.handler);
    EXPECT_EQ(q.status(), c.end);
    for (size_t n = 0; n < delays.size(); ++n) {
      const std::string d = item(delays[n], 0);
      // With CALLS set to 2, the counter passed at offset 8 reads 0 on the first delay call and 1
      // on the second, while the limit at offset 10 stays 2.
      EXPECT_EQ(get_be(reinterpret_cast<const unsigned char*>(d.data()) + 8, 2), n) << "calls so far";
      EXPECT_EQ(get_be(reinterpret_cast<const unsigned char*>(d.data()) + 10, 2), 2u);
      EXPECT_EQ(d.substr(12, 2), "NS");
    }
    if (c.relays) {
      EXPECT_EQ(item(calls_of("FHRELAY")[0], 0), "\xFA\x02");
    }
  }
}

class IomReport : public Iom {
 protected:
  // The two lines of the one operator message, or "" when none was sent.
  std::string message() {
    // The header gives the line count as a native 16-bit number at offset 8. The text is the
    // second argument, both lines run together, so callers split it at column 64.
    const auto wto = calls_of("ZKIMSWTO");
    if (wto.empty()) return "";
    EXPECT_EQ(wto.size(), 1u);
    const std::string request = item(wto[0], 0);
    EXPECT_EQ(request.substr(0, 4), "WTO ");
    uint16_t lines;
    std::memcpy(&lines, request.data() + 8, 2);
    EXPECT_EQ(lines, 2);
    EXPECT_EQ(static_cast<unsigned char>(request[11]), 0x40);
    return item(wto[0], 1);
  }
};

// Pads to the 64 columns of a message line. The text must not be longer than that: the subtraction
// is unsigned and would wrap to a huge count.
std::string line(const std::string& s) { return s + std::string(64 - s.size(), ' '); }

TEST_F(IomReport, LibraryErrorReport) {
  // The description fills 40 characters. With a prefix such as IO "READN" ERROR 9/041- of 23, the
  // line comes to 63 and still fits in 64.
  const std::string text = "File status not described" + std::string(15, ' ');
  struct Case {
    unsigned char function;
    unsigned char open_mode;
    std::string status;
    std::string line1;  // "": no message
  } cases[] = {
      {0xF5, 0, "46", "IO \"READN\" ERROR 46-" + text},
      {0xF5, 0, nine(41), "IO \"READN\" ERROR 9/041-" + text},
      {0xDB, 0, "47", "IO \"READKL\" ERROR 47-" + text},
      {0x00, 128, "39", "IO \"OPEN\" ERROR 39-" + text},
      {0xF6, 0, "23", ""},
      {0xF3, 2, "46", ""},
      {0xF5, 0, nine(37), ""},
      {0xF5, 0, nine(124), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hex(&c.function, 1) + " " + c.status);
    *fh_ = {};
    zk_record_clear();
    KitFhAnswer a = status_answer(c.status);
    // The open mode is put into the handler's answer and into the block, so the case holds whether
    // the mode is looked at before or after the call.
    a.open_mode = c.open_mode;
    answer({a});
    File f("/data/lib/DEFS.DAT", 80, 0);
    f.b[FCD_OPEN_MODE] = c.open_mode;
    Request q(IOM_CLASS_LIBRARY, c.function);
    ASSERT_EQ(iom(q, f), 0);
    const std::string m = message();
    if (c.line1.empty()) {
      EXPECT_EQ(m, "");
      continue;
    }
    ASSERT_EQ(m.size(), 128u);
    EXPECT_EQ(m.substr(0, 64), line(c.line1));
    EXPECT_EQ(m.substr(64), line("DSN: /data/lib/DEFS.DAT"));
  }
}

// The name is taken for its own length only: what lies behind a shorter name in the caller's
// storage is neither shown nor copied into the module's work block (whose 260-character file
// name follows the status text and the time of day).
TEST_F(IomReport, ReportTakesTheNameByItsLength) {
  const std::string name = "SHORT.LIB";
  File f(name + "GARBAGE", 80, 0);
  // Storage holds SHORT.LIBGARBAGE, 16 characters, but the length field says 9. Anything from
  // GARBAGE in the message or the work block means that the field was ignored.
  iomtest::put_be(f.b + FCD_NAME_LENGTH, static_cast<uint32_t>(name.size()), 2);
  f.b[FCD_OPEN_MODE] = 0;
  answer({status_answer("46")});
  Request q(IOM_CLASS_LIBRARY, 0xF5);
  ASSERT_EQ(iom(q, f), 0);
  EXPECT_EQ(message().substr(64), line("DSN: SHORT.LIB"));
  const std::string copied(reinterpret_cast<const char*>(iom_work()) + 209, 260);
  EXPECT_EQ(copied, name + std::string(260 - name.size(), ' '));

  // A name longer than the line is cut where the line ends.
  zk_record_clear();
  // The name has 70 characters. A line of 64 less the 5 of its DSN prefix leaves room for 59.
  const std::string long_name = "/" + std::string(69, 'L');
  File g(long_name, 80, 0);
  g.b[FCD_OPEN_MODE] = 0;
  answer({status_answer("46")});
  ASSERT_EQ(iom(q, g), 0);
  EXPECT_EQ(message().substr(64), "DSN: " + long_name.substr(0, 59));

  // An 80-character name given by the long layout's name length shows its first 59.
  zk_record_clear();
  std::string name80;
  // The running alphabet makes the cut checkable by position: the 59th character is G, so a cut
  // one place off would not match.
  for (int i = 0; i < 80; ++i) name80 += static_cast<char>('A' + i % 26);
  File l(name80, 80, 0, true);
  l.b[FCD_OPEN_MODE] = 0;
  answer({status_answer("46")});
  ASSERT_EQ(iom(q, l), 0);
  EXPECT_EQ(message().substr(64), "DSN: " + name80.substr(0, 59));
}

TEST_F(Iom, LevelsDecideTheStartTimeWhileHooksRunWhateverTheLevel) {
  for (char level : {'0', '1', '2'}) {
    SCOPED_TRACE(level);
    // The module is cancelled before the levels are set, so that the next request is its first and
    // works with this pass's level.
    cobcancel("ZKIMSIOM");
    levels(' ', level, ' ');
    set_clock(10, 59, 59, 90);
    trace_on(0x18);
    zk_record_clear();
    *fh_ = {};
    File f("DB", 80, 8);
    iomtest::put_be(f.b + FCD_FILE_HANDLE, 0x0A0B0C0D, 4);
    answer({status_answer("23")});
    Request q(IOM_CLASS_DATABASE, 0xF6);
    ASSERT_EQ(iom(q, f), 0);
    const std::string s = sequence();
    EXPECT_EQ(s.rfind("ZKIMSCB ZKIMSCB_GETI BEFORE ", 0), 0u) << s;
    EXPECT_NE(s.find(" PRE "), std::string::npos) << s;
    EXPECT_EQ(s.substr(s.size() - 11), "DATA AFTER ") << s;
    uint32_t start;
    std::memcpy(&start, iom_work() + 32, 4);
    // The start time counts hundredths from the full hour, without the hour itself: 59 minutes, 59
    // seconds and 90 hundredths give 3599 * 100 + 90 = 359990. Below level 2 the field stays zero.
    EXPECT_EQ(start, level > '1' ? 359990u : 0u);
    const auto hooks = calls_of("IMSHOOK");
    // The sequence ends with DATA and AFTER, so the data hook is the last but one of the recorded
    // hook calls.
    const size_t data = hooks[hooks.size() - 2];
    EXPECT_EQ(item(data, 1), "\xC2\x59\x01");
    // The item holds class, function, status and file handle. The literal is split because a hex
    // escape takes in all hex digits after it and would swallow the 23.
    EXPECT_EQ(item(data, 3), std::string("\xDA\xF6" "23\x0A\x0B\x0C\x0D", 8));
    // The start time is cleared so that it cannot pass for one set in a later pass.
    std::memset(iom_work() + 32, 0, 4);
  }
}

// The hook item has eight bytes when there is a file block and four when there is none, as for
// module control, which has no file handle to show.
TEST_F(Iom, DataHookCarriesFourBytesWithoutABlock) {
  trace_on(0x08);
  unsigned char item4[4] = {};
  Request q(IOM_CLASS_CONTROL, 0x03);
  ASSERT_EQ(iom(q, item4), 0);
  const auto hooks = calls_of("IMSHOOK");
  ASSERT_EQ(hooks.size(), 1u);
  EXPECT_EQ(item(hooks[0], 3), std::string("\xDB\x03" "00", 4));

  zk_record_clear();
  File f("PLAIN", 80, 0);
  iomtest::put_be(f.b + FCD_FILE_HANDLE, 7, 4);
  answer({status_answer("10")});
  Request plain(IOM_CLASS_PLAIN, 0xF5);
  std::memcpy(plain.r + IOM_STATUS, "xx", 2);
  ASSERT_EQ(iom(plain, f), 0);
  EXPECT_EQ(sent(0), "FAF5");
  EXPECT_EQ(plain.status(), "xx") << "the plain call leaves the request alone";
  const auto after = calls_of("IMSHOOK");
  // The status 10 comes from the file block, since the request still holds xx. The length is given
  // because the zero bytes of the handle would otherwise end the string early.
  EXPECT_EQ(item(after.back(), 3), std::string("\xDC\xF5" "10\0\0\0\7", 8));
}

}  // namespace
