// The fmtgen command's driver (fmtdrive.h): argument reading, the checks that come before
// anything runs, the blocks of both phases, the table pass and the calls by name.
#include "ims/formatgen/fmtdrive.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "cobcall.h"
#include "cobheap.h"
#include "cobinit.h"
#include "ims/formatgen/fmttable.h"
#include "ims/formatgen/mfslayout.h"

namespace mfs {

namespace {

// Widths of the items the names go into.
constexpr size_t kSourceItem = 79;    // FMTGEN's first parameter
constexpr size_t kDirectoryItem = 300;  // FMTGENB's fifth parameter ...
constexpr size_t kDirectoryUsed = 260;  // ... of which FMTGENB reads this much
constexpr size_t kIdeItem = 260;        // FMTGENB's sixth parameter
constexpr size_t kCondOffsetMax = 18;
constexpr uint16_t kSourceUnit = 1;  // the unit DBX42ECO asks for the statement's line number

void fill(unsigned char* out, size_t size, std::string_view text) {
  std::memset(out, ' ', size);
  std::memcpy(out, text.data(), text.size() < size ? text.size() : size);
}

bool member_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '@' || c == '#' || c == '$';
}

// The first source's file name without directory and extension.
std::string base_name(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = base.find_last_of('.');
  if (dot != std::string::npos && dot > 0) base.resize(dot);
  return base;
}

std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// The stored form of a page condition operator, or null.
const char* stored_operator(const std::string& op) {
  static constexpr struct {
    const char* written;
    const char* stored;
  } kForms[] = {{"=", "= "}, {"<", " <"}, {">", " >"}, {"^=", "=^"}, {"<=", "=<"}, {">=", "=>"}};
  for (const auto& f : kForms) {
    if (op == f.written) return f.stored;
  }
  return nullptr;
}

void refused(const std::string& why) { std::fprintf(stderr, "fmtgen: %s\n", why.c_str()); }

// One statement of a source as the table pass read it: its lines in the file and its operation.
struct SourceStatement {
  uint32_t first, last;
  std::string operation;
};

// The order in which phase 1 reads one source (DBX42SEQ's plan): the format's messages first.
struct ReadPlan {
  unsigned char bytes[kSeqPlan];
};

// Everything one run hands to the phases.
struct FmtDrive {
  unsigned char gen[kGenSize];
  unsigned char options[kOptEntrySize * kOptMaxEntries];
  unsigned char report[kRepSize];
  unsigned char unused[8];
  unsigned char cond_offset[kCondOffsetMax];
  unsigned char outdir[kDirectoryItem];
  unsigned char ide[kIdeItem];
  TableConv tables;
  // The table pass's items.
  unsigned char unit[kSeqUnit], function[kSeqFunction], status[2], line[kSeqLine],
      length[kSeqLineLength], name[kSourceItem];
  unsigned char lines[kStatementText];
  unsigned char statement[kStmtSize];
  unsigned char text_area[kTextArea];
  std::vector<ReadPlan> plans;  // one per source
};

// Checks the names and settings and fills the blocks; false (the reason shown) on a refusal.
bool prepare(const FmtDriveOptions& o, FmtDrive& d) {
  if (o.sources.empty()) {
    refused("no MFS source named (fmtgen --help shows the usage)");
    return false;
  }
  for (const std::string& s : o.sources) {
    if (s.empty() || s.size() > kSourceItem) {
      refused("the source name " + s + " is not 1 to 79 characters");
      return false;
    }
  }
  const std::string member = upper(o.member.empty() ? base_name(o.sources[0]) : o.member);
  bool good = !member.empty() && member.size() <= 8;
  for (char c : member) good = good && member_char(c);
  if (!good) {
    refused("the member name " + member +
            " is not 1 to 8 of A-Z 0-9 @ # $ (--member names it)");
    return false;
  }
  if (o.model < '1' || o.model > '8') {
    refused("the device model must be a digit 1 to 8");
    return false;
  }
  if (o.listing.size() > kGenListingNameSize) {
    refused("the listing name " + o.listing + " is longer than 79 characters");
    return false;
  }
  if (o.outdir.size() > kDirectoryUsed) {
    refused("the output directory " + o.outdir + " is longer than 260 characters");
    return false;
  }
  const char* op = nullptr;
  if (o.cond) {
    op = stored_operator(o.cond_op);
    if (o.cond_offset.empty() || o.cond_offset.size() > kCondOffsetMax ||
        o.cond_offset.find(' ') != std::string::npos) {
      refused("the condition offset " + o.cond_offset + " is not 1 to 18 characters");
      return false;
    }
    if (!op) {
      refused("the condition operator " + o.cond_op + " is not =, <, >, ^=, <= or >=");
      return false;
    }
    if (o.cond_value.empty() || o.cond_value.size() > kGenPageValueMax) {
      refused("the condition value " + o.cond_value + " is not 1 to 42 characters");
      return false;
    }
  }

  std::memset(d.gen, ' ', sizeof d.gen);
  d.gen[kGenExtAttr] = 0;
  put_le16(d.gen + kGenPageLength, 0);
  fill(d.cond_offset, sizeof d.cond_offset, "");
  if (o.cond) {
    fill(d.cond_offset, sizeof d.cond_offset, o.cond_offset);
    std::memcpy(d.gen + kGenPageOperator, op, 2);
    fill(d.gen + kGenPageValue, kGenPageValueMax, o.cond_value);
    put_le16(d.gen + kGenPageLength, static_cast<uint32_t>(o.cond_value.size()));
  }
  fill(d.gen + kGenMember, 8, member);
  d.gen[kGenGraphic] = 0;
  d.gen[kGenModel] = static_cast<unsigned char>(o.model);
  put_le16(d.gen + kGenInputWord, 0);
  std::memset(d.gen + kGenCode, 0, 5);
  put_le16(d.gen + kGenProgressReached, 0);
  put_le16(d.gen + kGenProgressLimit, 0);
  fill(d.gen + kGenListingName, kGenListingNameSize, o.listing);
  put_le16(d.gen + kGenHeapHandle, 0);
  put_le32(d.gen + kGenHeapOffset, 0);
  put_be16(d.gen + kGenRecordCount, 0);

  std::memset(d.options, ' ', sizeof d.options);
  unsigned char* entry = d.options;
  if (o.listing.empty()) {
    std::memcpy(entry + kOptKeyword, "NOLIST", 6);
    entry += kOptEntrySize;
  }
  if (o.echo) {
    std::memcpy(entry + kOptKeyword, "ECHO", 4);
    std::memcpy(entry + kOptValue, "ALL", 3);
  }
  std::memset(d.unused, 0, sizeof d.unused);
  fill(d.outdir, sizeof d.outdir, o.outdir);
  fill(d.ide, sizeof d.ide, o.sources[0]);
  tbl_start(d.tables);
  return true;
}

// --- The table pass -----------------------------------------------------------------------------

void reader(FmtDrive& d, const char* function, unsigned char* item) {
  std::memset(d.unit, 0, sizeof d.unit);
  put_le16(d.unit, kSourceUnit);
  fill(d.function, sizeof d.function, function);
  std::memset(d.length, 0, sizeof d.length);
  put_le16(d.length, kSeqColumns);
  void* argv[] = {d.unit, d.function, d.status, item, d.length};
  cobcall("DBX42SEQ", 5, argv);
}

bool reader_ok(const FmtDrive& d) { return d.status[0] == '0' && d.status[1] == '0'; }

int32_t parse(FmtDrive& d, unsigned char* text) {
  void* argv[] = {text, d.statement, d.text_area, d.report};
  return cobcall("IMSMACOP", 4, argv);
}

bool blank(const unsigned char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != ' ') return false;
  }
  return true;
}

std::string operation_of(const unsigned char* statement) {
  std::string op(reinterpret_cast<const char*>(statement + kParsedOperation), 8);
  while (!op.empty() && op.back() == ' ') op.pop_back();
  return op;
}

// Phase 1 ends a source at FMTEND and compiles the messages it has met by then, so a member
// written format first (FMT ... FMTEND, then its MSG ... MSGEND) is read with each message
// block that follows FMTEND, up to a second FMT, moved in front of FMT. A message block runs
// from MSG to its MSGEND, or to the end of that stretch when it has none. Everything else keeps
// its place: what follows FMTEND and is not a message (a second FMT, and all that follows it)
// is still met after FMTEND, where phase 1 warns that it was not read. The lines keep their
// numbers in the file. A source without FMT, without FMTEND, or without a message behind FMTEND
// is read in file order (an empty plan). failed: the line whose read failed and ended the
// statements (0: none); behind FMTEND it is moved in front of FMT too, so that phase 1 meets
// and reports it before it compiles anything, as it would in a member written messages first.
ReadPlan plan_of(const std::vector<SourceStatement>& statements, uint32_t failed) {
  ReadPlan plan;
  std::memset(plan.bytes, 0, sizeof plan.bytes);
  const size_t n = statements.size();
  size_t format = 0;
  while (format < n && statements[format].operation != "FMT") ++format;
  size_t end = format;
  while (end < n && statements[end].operation != "FMTEND") ++end;
  if (end >= n) return plan;
  size_t stop = end + 1;
  while (stop < n && statements[stop].operation != "FMT") ++stop;
  std::vector<std::pair<uint32_t, uint32_t>> blocks;
  for (size_t i = end + 1; i < stop; ++i) {
    if (statements[i].operation != "MSG") continue;
    size_t j = i + 1;
    while (j < stop && statements[j].operation != "MSGEND") ++j;
    if (j == stop) --j;
    blocks.emplace_back(statements[i].first, statements[j].last);
    i = j;
  }
  if (failed > statements[end].last) blocks.emplace_back(failed, failed);
  if (blocks.empty()) return plan;
  // More blocks than a plan holds: the last range runs from the first block it cannot hold to
  // the last block's end, so that every message is still read before the format.
  if (blocks.size() > kSeqPlanMax) {
    blocks[kSeqPlanMax - 1].second = blocks.back().second;
    blocks.resize(kSeqPlanMax);
  }
  put32(plan.bytes + kSeqPlanAt, static_cast<int32_t>(statements[format].first));
  put16(plan.bytes + kSeqPlanCount, static_cast<int16_t>(blocks.size()));
  for (size_t k = 0; k < blocks.size(); ++k) {
    unsigned char* r = plan.bytes + kSeqPlanRanges + kSeqPlanRange * k;
    put32(r, static_cast<int32_t>(blocks[k].first));
    put32(r + 4, static_cast<int32_t>(blocks[k].second));
  }
  return plan;
}

// One source's statements through the converter. A source that cannot be opened or read is
// left to FMTGEN, which reports it; a statement the parser refuses (it has shown why) or the
// converter refuses ends the run.
bool read_tables(FmtDrive& d, const std::string& source) {
  d.plans.push_back(ReadPlan{});
  std::memset(d.plans.back().bytes, 0, kSeqPlan);
  fill(d.name, sizeof d.name, source);
  reader(d, "OPEN", d.name);
  if (!reader_ok(d)) return true;
  std::vector<SourceStatement> statements;
  uint32_t lines_read = 0;
  bool good = true;
  while (good) {
    // The lines of one statement: continued while column 72 or a later one is not blank, at
    // most 40 kept, as FMTGEN gathers them. A line refused as too long ends the pass; phase 1
    // reports it.
    std::memset(d.lines, ' ', sizeof d.lines);
    const uint32_t first = lines_read + 1;
    uint32_t count = 0;
    while (count <= kStatementLines) {
      std::memset(d.line, ' ', sizeof d.line);
      reader(d, "READ", d.line);
      if (!reader_ok(d)) break;
      ++lines_read;
      ++count;
      if (count <= kStatementLines) {
        std::memcpy(d.lines + kStatementColumns * (count - 1), d.line, kStatementColumns);
      }
      if (blank(d.line + kStatementColumns - 1, kSeqLine - kStatementColumns + 1)) break;
    }
    if (!reader_ok(d)) break;
    std::memset(d.text_area, ' ', sizeof d.text_area);
    if (parse(d, d.lines) > 7) {
      std::fprintf(stderr, "fmtgen: %s line %u: the statement cannot be parsed\n",
                   source.c_str(), first);
      good = false;
    } else if (!tbl_statement(d.tables, d.statement)) {
      std::fprintf(stderr, "fmtgen: %s line %u: %s\n", source.c_str(), first, d.tables.message);
      good = false;
    } else {
      statements.push_back(SourceStatement{first, lines_read, operation_of(d.statement)});
    }
  }
  // A read that fails (not the end of the file) is FMTGEN's to report; the table it cut off is
  // dropped with it.
  const bool at_end = d.status[0] == '1' && d.status[1] == '0';
  if (good && !tbl_end_source(d.tables) && at_end) {
    std::fprintf(stderr, "fmtgen: %s line %u: %s\n", source.c_str(), lines_read,
                 d.tables.message);
    good = false;
  }
  reader(d, "CLOS", d.name);
  const bool failed = !at_end && !reader_ok(d);
  if (good) d.plans.back() = plan_of(statements, failed ? lines_read + 1 : 0);
  return good;
}

bool table_pass(FmtDrive& d, const FmtDriveOptions& o) {
  std::memset(d.report, 0, sizeof d.report);
  unsigned char priming[kPrimingLine];
  fill(priming, sizeof priming, "\\USE1024");
  parse(d, priming);
  fill(priming, sizeof priming, "\\FMTGEN ");
  parse(d, priming);
  bool good = true;
  for (const std::string& s : o.sources) {
    if (!(good = read_tables(d, s))) break;
  }
  // FMTGEN starts both afresh, as after each of its own calls.
  cobcancel("DBX42SEQ");
  cobcancel("IMSMACOP");
  return good;
}

// --- The phases ---------------------------------------------------------------------------------

int32_t phase1(FmtDrive& d, const std::string& source, size_t i, size_t n) {
  unsigned char name[kSourceItem];
  fill(name, sizeof name, source);
  // FMTGEN changes these three; each member starts from the command's settings.
  d.gen[kGenExtAttr] = 0;
  d.gen[kGenGraphic] = 0;
  std::memcpy(d.gen + kGenPageOffset, d.cond_offset, kCondOffsetMax);
  put_le16(d.gen + kGenProgressLimit, static_cast<uint32_t>(100 * i / n));
  // A quit flag or severity of the last member must not carry over.
  std::memset(d.report, 0, sizeof d.report);
  // The order of the source's lines for FMTGEN's open, which takes the plan.
  reader(d, "PLAN", d.plans[i - 1].bytes);
  void* argv[] = {name, d.gen, d.unused, d.options, d.report, d.tables.list};
  return cobcall("FMTGEN", 6, argv);
}

int32_t phase2(FmtDrive& d) {
  void* argv[] = {d.gen + kGenHeapHandle, d.gen + kGenHeapOffset, d.gen + kGenRecordCount,
                  d.tables.list, d.outdir, d.ide};
  const int32_t rc = cobcall("FMTGENB", 6, argv);
  cobcancel("FMTGENB");
  return rc == 0 || rc == 8 || rc == 12 ? rc : 12;
}

}  // namespace

int fmt_drive_run(const FmtDriveOptions& o) {
  auto d = std::make_unique<FmtDrive>();
  if (!prepare(o, *d)) return kDriveRefused;
  if (cobinit() != 0) {
    refused("the run time cannot be started");
    return kDriveFailed;
  }
  uint16_t handle = 0;
  char status[2] = {};
  if (CBL_OPEN_VFILE(&handle, status) != 0) {
    refused("the virtual heap file cannot be opened");
    return kDriveFailed;
  }
  put_le16(d->gen + kGenHeapHandle, handle);
  int rc = 0;
  if (!table_pass(*d, o)) {
    rc = kDriveRefused;
  } else {
    bool below8 = true;
    for (size_t i = 0; i < o.sources.size(); ++i) {
      const int32_t answer = phase1(*d, o.sources[i], i + 1, o.sources.size());
      if (answer > rc) rc = answer;
      if (answer >= 8 || answer < 0) below8 = false;
      if (answer < 0) rc = kDriveFailed;
    }
    if (below8 && get_be16(d->gen + kGenRecordCount) > 0) {
      const int32_t answer = phase2(*d);
      if (answer > rc) rc = answer;
    }
  }
  CBL_CLOSE_VFILE(handle);
  return rc;
}

int fmt_drive_args(int argc, char** argv, FmtDriveOptions& o, std::string& error) {
  auto value = [&](int& i, const char* option) -> const char* {
    if (i + 1 >= argc) {
      error = std::string(option) + " needs a value";
      return nullptr;
    }
    return argv[++i];
  };
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (options_end || a.empty() || a[0] != '-' || a == "-") {
      o.sources.push_back(a);
    } else if (a == "--") {
      options_end = true;
    } else if (a == "--help" || a == "-h") {
      return kDriveHelp;
    } else if (a == "--echo") {
      o.echo = true;
    } else if (a == "--member" || a == "--listing" || a == "--outdir" || a == "--model") {
      const char* v = value(i, a.c_str());
      if (!v) return kDriveRefused;
      if (a == "--member") o.member = v;
      if (a == "--listing") o.listing = v;
      if (a == "--outdir") o.outdir = v;
      if (a == "--model") {
        if (std::strlen(v) != 1) {
          error = "the device model must be a digit 1 to 8";
          return kDriveRefused;
        }
        o.model = v[0];
      }
    } else if (a == "--cond") {
      if (i + 3 >= argc) {
        error = "--cond needs OFFSET OP VALUE";
        return kDriveRefused;
      }
      o.cond = true;
      o.cond_offset = argv[++i];
      o.cond_op = argv[++i];
      o.cond_value = argv[++i];
    } else {
      error = "unknown option " + a + " (fmtgen --help shows the usage)";
      return kDriveRefused;
    }
  }
  return 0;
}

const char* fmt_drive_help() {
  return R"help(Usage: fmtgen [options] SOURCE...

Compiles MFS sources, in order, as the device pages of one format set: phase 1 (FMTGEN) reads
each source into an intermediate record, phase 2 (FMTGENB) builds the control blocks of the set
from them and writes MEMBER.MOD and ddFFORMAT.DOF (output message), ddFformat.DIF and MSG.MID
(input message), and names each file in SOURCE.MFSX (the first source's base name). The files
of a set are put in place together: a run that fails leaves the directory as it was.

A source is one member: its messages (MSG ... MSGEND) and one format (FMT ... FMTEND), the
messages first or after FMTEND. What follows FMTEND and is not one of the member's messages (a
second FMT, and all that follows it) is not read: warning MFSW30 names its line. Lines hold up
to 142 columns: the statement in columns 1-71, a continuation mark in column 72 (text past
column 80 continues the statement too), a sequence field in columns 73-80; a comment ("*" in
column 1) ends on its line. A longer line is refused (MFSU02).

Options:
  --member NAME      member name, 1 to 8 of A-Z 0-9 @ # $ (default: the first source's file
                     name without directory and extension, upper-cased)
  --model N          device model 1 to 8 (default 2): 1 80x12, 2 80x24, 3 80x32, 4 80x43,
                     5 40x12, 6 40x6, 7 132x27, 8 160x62. The model comes from this option
                     only: the DEV statement's TYPE= is not read.
  --listing FILE     append the messages to FILE (at most 79 characters); without it, no listing
  --echo             show the source lines of the format statements
  --cond OFFSET OP VALUE
                     page condition: OFFSET a number (counted from the segment's start, its
                     4-byte length prefix included) or an output field's label with an optional
                     "(n)", at most 18 characters; OP one of = < > ^= <= >=; VALUE at most 42
                     characters
  --outdir DIR       directory of the control blocks, at most 260 characters (default: the
                     directory KS_MFSLIB names, else the current directory)
  --help             this text

Operator-control tables, named by DFLD OPCTL=, are read from the sources before phase 1:
  name     TABLE
           IF    DATA,op,'literal',function
           IF    LENGTH,op,number,function
           ENDTAB
  op is =, ^=, <, >, <= or >=; a DATA literal holds 1 to 30 characters ('' for a quote), a
  LENGTH number is 1 to 65535; function is 1 to 8 characters (NEXTPP, NEXTMSG, NEXTMSGP,
  NEXTLP, ENDMPPI, PAGEREQ or another name). At most 10 IF statements per table, 255 tables,
  each name once.

Environment: the modules are found beside the command; dd_ZKS370_MSG names the message file
(default: ZKS370.MSG beside the command); MFS_TESTING=Y stamps the blocks X'FFFF' instead of
the date; KS_MFSLIB is the default output directory.

Exit codes: the highest of the phases' answers:
  0   done
  4   warnings
  8   errors: no control block was built; also a refused option or name, a table fault or a
      statement that cannot be parsed (then nothing ran), or a work buffer of phase 2 too small
  10  the run was ended on request
  12  a source or the heap cannot be read, printer formats, or a control block cannot be written
)help";
}

}  // namespace mfs
