// FMTGEN's logic against fake support modules: a source as lines, a statement parser that splits
// one line's label, operation and operands, a display component that records what it shows and
// answers severities (scripted or by message id), cursor positions and null-fill answers set by
// the test, a heap that refuses what the run time's heap refuses, and a console that keeps its
// text. Record reads the record back from the heap.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ims/formatgen/fmtgen.h"

namespace fmtfake {

using namespace mfs;

inline std::string str(const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); }
// For an all-blank string find_last_not_of gives npos, and npos + 1 wraps to 0, so the erase
// empties the string.
inline std::string trim(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// One call of the display component, in the order made; fields that the function shown does not
// use stay empty.
struct Shown {
  std::string function;  // "PROC", "ERRM", "PCTC", "ENDM"
  std::string text;      // the line, or the message's first line (trimmed)
  std::string second;    // a message's second line (trimmed)
  std::string id;
  // Read from the report after the fake has answered, so it holds the severity the caller sees.
  int severity;
  int percent;
};

// A test fills the answers before the run and reads the recordings afterwards. The fake operations
// reach it through g_fake.
struct Fake {
  // Source.
  std::string open_status = "00";
  std::vector<std::string> lines;  // each blank-padded to 142 on reading
  // The failing read does not advance next, so reading again gives the same status. SIZE_MAX
  // matches no line, so by default no read fails.
  size_t fail_at = SIZE_MAX;       // the read of this line index answers fail_status
  std::string fail_status;
  size_t next = 0;
  int reads = 0;
  // Parser.
  int parse_result = 0;    // answered for statements (not priming)
  char parse_quit = ' ';
  std::vector<int> handed; // lines per statement handed to the parser
  std::vector<std::string> statements;  // the first line of each
  // Set on priming calls too, unlike handed and statements, which leave them out.
  size_t last_text_size = 0;
  // Display.
  std::map<std::string, int> severity;  // message id -> severity answered (else by its letter)
  char quit = ' ';
  std::vector<Shown> shown;
  // Listing, message service, status service.
  std::vector<std::string> listing;  // "MOD name", "CLOS 2", "CLOS 1"
  // The variables of each message with their blanks kept, so a test compares "TABLE   " and not
  // "TABLE".
  std::vector<std::vector<std::string>> msg_variables;
  std::vector<std::string> status_asked;
  std::vector<std::string> cancels;
  std::vector<std::string> calls;
  // Cursor positions by page label (MFSCURS), null-fill answers by name (MFSPNAME).
  struct Cursor {
    int line, column;
    std::string field;
  };
  // The cursor numbered n is element n - 1 of its page's list; a number outside the list is
  // answered with status 4.
  std::map<std::string, std::vector<Cursor>> cursors;
  std::vector<std::string> cursor_asked;  // "format page number"
  std::map<std::string, int> pname_status;
  std::vector<std::string> pname_asked;
  // Heap and console.
  std::map<uint64_t, unsigned char> heap;
  uint16_t open_handle = 7;
  std::string console;

  // Bytes never written read as zero, so a test cannot tell an unwritten byte from a written X'00'
  // here.
  std::string heap_bytes(uint64_t from, size_t n) const {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
      auto it = heap.find(from + i);
      out.push_back(it == heap.end() ? '\0' : static_cast<char>(it->second));
    }
    return out;
  }
  std::vector<Shown> of(const std::string& function) const {
    std::vector<Shown> out;
    for (const Shown& s : shown) {
      if (s.function == function) out.push_back(s);
    }
    return out;
  }
};

// The operations are plain functions without a fixture argument, so they find their test's Fake
// here. SetUp must run before any of them is called.
inline Fake* g_fake;

// The cell holds the module name's length in byte 9 and the name itself from byte 10.
inline std::string name_of(const unsigned char* cell) {
  return std::string(reinterpret_cast<const char*>(cell + 10), cell[9]);
}

// Splits "LABEL OP A,B=C" (first line only) into the parsed statement.
inline void parse_line(const std::string& line, unsigned char* stmt) {
  std::memset(stmt, ' ', kStmtSize);
  // The count is binary and must be zeroed after the blanks, which would otherwise read as
  // X'2020', that is 8224 operands.
  put_le16(stmt + kStmtCount, 0);
  size_t at = 0;
  // Takes the next word, ending at a blank outside quotes and parentheses. A doubled quote flips
  // the state twice, so 'IT''S' stays one word and keeps both quotes.
  auto word = [&]() {
    while (at < line.size() && line[at] == ' ') ++at;
    size_t from = at;
    bool quoted = false;
    int depth = 0;
    while (at < line.size() && (quoted || depth > 0 || line[at] != ' ')) {
      if (line[at] == '\'') quoted = !quoted;
      if (!quoted && line[at] == '(') ++depth;
      if (!quoted && line[at] == ')') --depth;
      ++at;
    }
    return line.substr(from, at - from);
  };
  // Only a line with something in column 1 has a label; otherwise the first word is the operation.
  if (!line.empty() && line[0] != ' ') {
    const std::string label = word();
    std::memcpy(stmt + kStmtLabel, label.data(), std::min<size_t>(8, label.size()));
  }
  const std::string op = word();
  std::memcpy(stmt + kStmtOperation, op.data(), std::min<size_t>(8, op.size()));
  const std::string operands = word();
  uint32_t count = 0;
  size_t from = 0;
  bool quoted = false;
  int depth = 0;
  // The loop runs one step past the end so that the last operand, which no comma follows, is
  // stored as well. Empty operands between commas count too: "A,,B" gives three, the second blank.
  for (size_t i = 0; i <= operands.size() && !operands.empty(); ++i) {
    if (i < operands.size()) {
      const char ch = operands[i];
      if (ch == '\'') quoted = !quoted;
      if (!quoted && ch == '(') ++depth;
      if (!quoted && ch == ')') --depth;
      // Only a comma outside quotes and parentheses ends an operand, so POS=(1,2) stays whole.
      if (quoted || depth > 0 || ch != ',') continue;
    }
    const std::string item = operands.substr(from, i - from);
    from = i + 1;
    unsigned char* e = stmt + stmt_operand(++count);
    const size_t eq = item.find('=');
    std::string value = item;
    // An equals sign in an operand that starts with a quote or parenthesis belongs to its text, as
    // in 'A=B', and makes no keyword.
    if (eq != std::string::npos && item[0] != '(' && item[0] != '\'') {
      std::memcpy(e + kOperandKeyword, item.data(), eq);
      value = item.substr(eq + 1);
      const std::string keyword = item.substr(0, eq);
      // These values are handed over as 8 digits: LTH=5 becomes "00000005".
      if (keyword == "LTH" || keyword == "PAGE") value = std::string(8 - value.size(), '0') + value;
      // Only the fill character is kept: C'*' becomes "*".
      if (keyword == "FILL" && value.size() >= 3 && value[0] == 'C' && value[1] == '\'') {
        value = value.substr(2, 1);
      }
      // POS and EXIT: the numbers of "(a,b[,c])" as 8 digits each at positions 1, 10 and 19.
      if ((keyword == "POS" || keyword == "EXIT") && value.size() > 2 && value[0] == '(') {
        std::string groups;
        size_t at = 1;
        while (at < value.size()) {
          // For "(3,4,2)" the passes take 3, 4 and 2 and build "00000003,00000004,00000002".
          // Without a closing parenthesis the last number runs to the end of the value.
          size_t end = value.find_first_of(",)", at);
          if (end == std::string::npos) end = value.size();
          const std::string n = value.substr(at, end - at);
          if (!groups.empty()) groups += ',';
          groups += std::string(8 - std::min<size_t>(8, n.size()), '0') + n;
          at = end + 1;
        }
        value = groups;
      }
    }
    std::memcpy(e + kOperandValue, value.data(), value.size());
  }
  put_le16(stmt + kStmtCount, count);
}

// Stands in for every support module and picks the answer by the name in the cell. Every name is
// reported as found, and one without a branch here is only recorded and answered 0. Only IMSMACOP
// can return something else, the scripted parse_result.
inline int32_t call(void*, unsigned char* cell, const ImsArg* a, int n, uint32_t, bool* found) {
  Fake& f = *g_fake;
  if (found) *found = true;
  const std::string name = name_of(cell);
  f.calls.push_back(name);
  auto at = [&](int i) { return static_cast<unsigned char*>(a[i].address); };
  if (name == "DBX42LIT") {
    // Each replacement is exactly as long as the span it replaces, so the answer stays 360 bytes
    // and the later texts keep their offsets 161 and 183.
    std::string answer(360, ' ');
    answer.replace(0, 11, "Generation ");
    answer.replace(161, 22, "Start of phase one    ");
    answer.replace(183, 28, "Format statements next      ");
    std::memcpy(at(1), answer.data(), 360);
  } else if (name == "DBX42ECO") {
    unsigned char* r = at(0);
    Shown s{str(r, 4), "", "", "", 0, r[kRepPercent]};
    if (s.function == "ERRM") {
      s.id = str(r + kRepMsgId, 3);
      // A severity the caller has set stands; zero asks for one. A scripted id wins, then the
      // letter decides: W12 gives 4, L25 gives 12, and an id such as 836 gives 8, while 834 and
      // 835 are warnings with 4.
      if (get_le16(r + kRepSeverity) == 0) {
        auto it = f.severity.find(s.id);
        const int sev = it != f.severity.end() ? it->second
                        : s.id[0] == 'W' || s.id == "834" || s.id == "835" ? 4
                        : s.id[0] == 'L' || s.id[0] == 'U' ? 12
                                                          : 8;
        put_le16(r + kRepSeverity, static_cast<uint32_t>(sev));
      }
      if (f.quit == 'Q') r[kRepQuit] = 'Q';
      // The message area holds two lines of 60 bytes, the second from offset 60.
      s.text = trim(str(at(1), 60));
      s.second = trim(str(at(1) + 60, 60));
    } else if (n > 1) {
      s.text = trim(str(at(1), 80));
    }
    s.severity = get_le16s(r + kRepSeverity);
    f.shown.push_back(s);
  } else if (name == "IMSPUTLI") {
    const std::string fn = str(at(0), 4);
    // Other functions are recorded with their argument count, which is what tells "CLOS 2" from
    // "CLOS 1".
    f.listing.push_back(fn == "MOD " ? "MOD " + trim(str(at(1), 128)) : fn + " " + std::to_string(n));
  } else if (name == "ZKIMSMSG") {
    std::vector<std::string> vars;
    // The line is "MFS", the three characters at offset 91 of the request and the trimmed
    // variables, padded or cut to 60 bytes. Arguments from the third on are the variables.
    std::string line = "MFS" + str(at(0) + 91, 3);
    for (int i = 2; i < n; ++i) {
      vars.push_back(str(a[i].address, a[i].size));
      line += " " + trim(vars.back());
    }
    f.msg_variables.push_back(vars);
    line.resize(60, ' ');
    std::memcpy(at(1), line.data(), 60);
  } else if (name == "ZKIMSSTA") {
    f.status_asked.push_back(str(at(0), 2));
    std::memcpy(at(1), (str(at(0), 2) + "   ").data(), 5);
    std::memcpy(at(2), "Status text", 11);
  } else if (name == "DBX42SEQ") {
    // A function other than OPEN and READ leaves the status as the caller set it.
    const std::string fn = trim(str(at(1), 8));
    char* status = reinterpret_cast<char*>(at(2));
    if (fn == "OPEN") {
      std::memcpy(status, f.open_status.data(), 2);
      f.next = 0;
    } else if (fn == "READ") {
      ++f.reads;
      EXPECT_EQ(142u, a[3].size);
      // Tested before the end of the source, so fail_at equal to the number of lines puts the
      // failure in place of end of file.
      if (f.next == f.fail_at) {
        std::memcpy(status, f.fail_status.data(), 2);
      } else if (f.next >= f.lines.size()) {
        // Status "10" is end of file; the record area is left untouched.
        std::memcpy(status, "10", 2);
      } else {
        std::string line = f.lines[f.next++];
        line.resize(142, ' ');
        std::memcpy(at(3), line.data(), 142);
        std::memcpy(status, "00", 2);
      }
    }
  } else if (name == "IMSMACOP") {
    f.last_text_size = a[0].size;
    const std::string text = str(at(0), a[0].size);
    // A text that starts with a backslash is the priming call: it blanks the statement and returns
    // 0 whatever parse_result says, and is not counted as a statement.
    if (text[0] == '\\') {
      std::memset(at(1), ' ', kStmtSize);
      return 0;
    }
    int count = 0;
    for (size_t l = 0; l < 40; ++l) {
      if (trim(text.substr(l * 72, 72)) != "") count = static_cast<int>(l) + 1;
    }
    f.handed.push_back(count);
    f.statements.push_back(trim(text.substr(0, 72)));
    // Column 72 is left out, so a character there does not become part of the operands.
    parse_line(text.substr(0, 71), at(1));
    if (f.parse_quit == 'Q') at(3)[kRepQuit] = 'Q';
    return f.parse_result;
  } else if (name == "IMSOPLST") {
    // "(a,b,...)" split at its commas (no nesting), elements blank-padded to 64.
    if (at(0)[0] == '\\') return 0;
    const std::string value = trim(str(at(2), 256));
    unsigned char* sub = at(3);
    std::memset(sub, ' ', kSubSize);
    uint32_t count = 0;
    // Starts behind the opening parenthesis. "(PFKIN,'ONE',,NEXTMSG)" gives four elements, the
    // third blank, so an omitted element keeps its place in the count.
    size_t from = 1;
    for (size_t i = 1; i < value.size(); ++i) {
      if (value[i] != ',' && value[i] != ')') continue;
      std::memcpy(sub + sub_element(++count), value.data() + from, i - from);
      from = i + 1;
    }
    put_le16(sub + kSubCount, count);
  } else if (name == "MFSCURS") {
    unsigned char* request = at(0);
    unsigned char* block = at(1);
    const std::string page = trim(str(block + kCursPage, 8));
    const int number = get_le16(block + kCursNumber);
    // Recorded before the answer, so the request that ends a caller's loop shows up too: three
    // cursors in the list make four requests.
    f.cursor_asked.push_back(str(request, 4) + " " + trim(str(block + kCursFormat, 6)) + " " +
                             page + " " + std::to_string(number));
    // Indexing adds an empty list for a page the test did not set, so its first request is already
    // answered 4.
    const auto& list = f.cursors[page];
    if (number < 1 || number > static_cast<int>(list.size())) {
      put_le16(request + kCursStatus, 4);
    } else {
      const Fake::Cursor& p = list[number - 1];
      put_le16(request + kCursStatus, 0);
      block[kCursLine] = static_cast<unsigned char>(p.line);
      block[kCursColumn] = static_cast<unsigned char>(p.column);
      std::string field = p.field;
      field.resize(8, ' ');
      std::memcpy(block + kCursField, field.data(), 8);
    }
  } else if (name == "MFSPNAME") {
    const std::string field = str(at(0) + kPnameName, 8);
    f.pname_asked.push_back(trim(field));
    auto it = f.pname_status.find(trim(field));
    put_le16(at(0) + kPnameStatus, it == f.pname_status.end() ? 0 : it->second);
  } else if (name == "IMSNUM") {
    std::string d = trim(str(at(1), 8));
    // Only trailing blanks are dropped. "5" becomes "00000005", while an empty field, a leading
    // blank or any other character gives "00000000".
    bool digits = !d.empty() && d.find_first_not_of("0123456789") == std::string::npos;
    d = digits ? std::string(8 - d.size(), '0') + d : "00000000";
    std::memcpy(at(1), d.data(), 8);
  }
  return 0;
}

inline void cancel(void*, const unsigned char* cell) { g_fake->cancels.push_back(name_of(cell)); }
// FAIL marks the test as failed but returns only from this function, so the code that raised the
// error carries on.
inline void error(void*, int number) { FAIL() << "run-time error " << number; }

// Writes nothing when it refuses. The handle must be the open one, and the range may end exactly
// at 4 GB but not beyond.
inline int heap_write(uint16_t handle, uint32_t offset, uint32_t length, const void* buffer) {
  Fake& f = *g_fake;
  if (handle != f.open_handle) return 1;
  // The sum is taken in 64 bits; in 32 bits offset X'FFFFFFFF' with length 2 would wrap to 1 and
  // pass.
  if (uint64_t{offset} + length > (uint64_t{1} << 32)) return 1;
  const unsigned char* b = static_cast<const unsigned char*>(buffer);
  for (uint32_t i = 0; i < length; ++i) f.heap[uint64_t{offset} + i] = b[i];
  return 0;
}

inline void console(const char* text, uint32_t length, bool line_end) {
  g_fake->console += std::string(text, length) + (line_end ? "\n" : "");
}

// The record written at a heap offset, by area, with the lists of FORMAT-DATA located.
struct Record {
  RecordLengths l;
  std::string a1, a2, a3, a4;
  // The heap offset just behind area 4, where the record ends.
  size_t end;

  const uint8_t* b(const std::string& area, size_t at) const {
    return reinterpret_cast<const uint8_t*>(area.data() + at);
  }
  uint16_t le(const std::string& area, size_t at) const { return get_le16(b(area, at)); }
  int16_t les(const std::string& area, size_t at) const { return get_le16s(b(area, at)); }
  uint16_t be(const std::string& area, size_t at) const { return get_be16(b(area, at)); }
  // FORMAT-DATA from position 1.
  std::string data() const { return a4.substr(kA4FixedSize); }
  uint32_t n() const { return le(a4, kA4DfldCount); }
  uint32_t w() const { return static_cast<uint8_t>(a3[kA3PfkWidth]); }
  // Offsets in FORMAT-DATA of its lists.
  size_t dev_lits() const { return 4 * n() + 4; }
  // Each list starts where the one before it ends, so every offset depends on the lengths before
  // it. With one DFLD the literals start at 8, and with a literal length of 12 the DFLD table
  // starts at 20.
  size_t dflds() const { return dev_lits() + le(a4, kA4DevLitLength); }
  size_t pfk() const { return dflds() + le(a4, kA4DfldLength); }
  // The key table has 25 slots of the same width: width 3 takes 75 bytes, and width 0 means no
  // table, so the input literals start at pfk().
  size_t in_lits() const { return pfk() + 25 * w(); }
  size_t pool() const { return in_lits() + le(a3, kA3InLitLength); }
  size_t in_defs() const { return pool() + le(a3, kA3OutPoolLength); }
  // DFLD-TABLE record k (from 1), an entry of area 1, 2 or 3 (from 1).
  std::string dfld(uint32_t k) const {
    // Record k lies k record lengths past the list's start, so record 1 does not begin at dflds()
    // itself.
    return data().substr(dflds() + kDfldRecord * k, kDfldRecord);
  }
  std::string out(uint32_t k) const { return a1.substr(a1_entry(k), kA1Entry); }
  std::string in(uint32_t k) const { return a2.substr(a2_entry(k), kA2Entry); }
  std::string map(uint32_t k) const { return a3.substr(a3_entry(k), kA3Entry); }
};

// The header gives the four area lengths, and the areas follow it back to back in order. A record
// that was never written reads as zeros instead of failing.
inline Record read_record(const Fake& fake, uint64_t at = 0) {
  Record r;
  const std::string h = fake.heap_bytes(at, kHeaderSize);
  r.l = get_header(reinterpret_cast<const uint8_t*>(h.data()));
  uint64_t p = at + kHeaderSize;
  r.a1 = fake.heap_bytes(p, r.l.l1);
  p += r.l.l1;
  r.a2 = fake.heap_bytes(p, r.l.l2);
  p += r.l.l2;
  r.a3 = fake.heap_bytes(p, r.l.l3);
  p += r.l.l3;
  r.a4 = fake.heap_bytes(p, r.l.l4);
  r.end = static_cast<size_t>(p + r.l.l4);
  return r;
}

inline uint16_t le16_of(const std::string& s, size_t at) {
  return get_le16(reinterpret_cast<const uint8_t*>(s.data() + at));
}
inline uint16_t be16_of(const std::string& s, size_t at) {
  return get_be16(reinterpret_cast<const uint8_t*>(s.data() + at));
}

// A fixture: a fresh module state (as at loading), a driver's block and option table.
class FmtTest : public testing::Test {
 protected:
  // Tests also call this between the cases of a loop. It drops all scripted answers and the heap,
  // so severities and cursors must be set after it.
  void SetUp() override {
    fake_ = Fake{};
    g_fake = &fake_;
    std::memset(report_, 0, sizeof report_);
    state_ = std::make_unique<FmtState>();
    std::memset(state_.get(), 0, sizeof(FmtState));
    // Blanks suit the text fields; the binary fields must then be set one by one, since two blanks
    // would read as 8224.
    std::memset(gen_, ' ', sizeof gen_);
    std::memcpy(gen_ + kGenMember, "MEMBER1 ", 8);
    put_le16(gen_ + kGenPageLength, 0);
    put_le16(gen_ + kGenProgressReached, 20);
    put_le16(gen_ + kGenProgressLimit, 20);
    std::memcpy(gen_ + kGenListingName, "member1.lst", 11);
    // The handle must match the fake's open_handle, or every heap write is refused.
    put_le16(gen_ + kGenHeapHandle, fake_.open_handle);
    put_le32(gen_ + kGenHeapOffset, 0);
    put_be16(gen_ + kGenRecordCount, 0);
    set_options({});
    std::memset(source_, ' ', sizeof source_);
    std::memcpy(source_, "member1.mfs", 11);
  }
  void TearDown() override { g_fake = nullptr; }

  // Replaces the whole table: entries not given are blank, and so is the rest of each name and
  // value.
  void set_options(const std::vector<std::pair<std::string, std::string>>& options) {
    std::memset(options_, ' ', sizeof options_);
    for (size_t k = 0; k < options.size(); ++k) {
      std::memcpy(options_ + kOptEntrySize * k, options[k].first.data(), options[k].first.size());
      std::memcpy(options_ + kOptEntrySize * k + kOptValue, options[k].second.data(),
                  options[k].second.size());
    }
  }

  // One call over the source lines given.
  int32_t run(std::vector<std::string> lines) {
    // State, generation block and heap are not reset, so a second run in one test acts as the next
    // call of the same loaded module. Only the source position and the report start afresh.
    fake_.lines = std::move(lines);
    fake_.next = 0;
    std::memset(report_, 0, sizeof report_);
    const FmtCall call{source_, gen_, options_, report_, tables_};
    return fmt_run(*state_, ops_, call);
  }

  static std::vector<std::string> small_source() {
    return {"OUT      MSG   TYPE=OUTPUT", "         SEG", "         MFLD  FLDA,LTH=5",
            "         MSGEND", "FMT1     FMT", "         FMTEND"};
  }

  Fake fake_;
  std::unique_ptr<FmtState> state_;
  unsigned char gen_[kGenSize];
  unsigned char options_[kOptEntrySize * kOptMaxEntries];
  unsigned char report_[kRepSize];
  // The table list starts with its count byte, so a single zero byte is a list without tables.
  unsigned char tables_[1] = {0};
  char source_[kFmtSourceName];
  ImsNames names_{FMT_CALL_NAMES};
  // Only call, error and cancel are supplied; the other operations are null and must not be
  // reached by the logic under test.
  ImsOps ims_{nullptr, call, nullptr, error, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
              cancel};
  // Holds pointers to the two members above, so it is valid only as long as this fixture.
  FmtOps ops_{&ims_, &names_, heap_write, console};
};

}  // namespace fmtfake
