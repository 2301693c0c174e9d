// FMTGEN's logic over arbitrary source text. The support modules are answered in the process by
// their own library (the reader's line splitter, the statement and list parsers, the number
// normaliser, the cursor store), the message and display services by stubs that note the id
// and answer its severity, the heap by a memory buffer.
//
// Input: a flag byte (bit 0 echo "ALL", bit 1 limit messages at severity 4 so the run goes on
// past them, bit 2 the null-fill inquiry on, bit 3 a special field "SPCL", bit 4 printer mode),
// a byte whose value modulo 10 is the device model digit, then the source text.
//
// A run must answer 0, 4, 8, 10 or 12, at least the highest severity it showed, and every record
// it writes must have the lengths, counts and list lengths the intermediate record allows;
// anything else traps. The source text is then read as a table source (fuzz/fmttable_source.h):
// the converter must end with a list or a message and never write past a table.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ims/formatgen/fmtgen.h"
#include "ims/formatgen/fuzz/fmttable_source.h"
#include "modules/mfs/mfssource.h"

namespace {

using namespace mfs;

constexpr uint16_t kHandle = 1;
constexpr size_t kHeapCap = 1u << 22;

struct Run {
  std::vector<std::vector<unsigned char>> lines;  // kSeqLine each
  std::vector<bool> fits;
  size_t next = 0;
  bool lenient = false;
  std::vector<unsigned char> heap;
  std::vector<std::string> ids;  // messages shown, by id after "MFS"
  int16_t highest = 0;           // the highest severity shown
  char format[6];
  CursState curs;
  StatementCursors cursors;
};

Run* g_run;
ImsNames g_parser_names{"ZKIMSMSG", "DBX42ECO", "MFSCURS"};

void check(bool ok) {
  if (!ok) __builtin_trap();
}

std::string name_of(const unsigned char* cell) {
  return std::string(reinterpret_cast<const char*>(cell + 10), cell[9]);
}

int16_t severity_of(const unsigned char* id) {
  if (id[0] == 'W' || std::memcmp(id, "834", 3) == 0 || std::memcmp(id, "835", 3) == 0) return 4;
  if (id[0] == 'L' || id[0] == 'U') return g_run->lenient ? 4 : 12;
  return 8;
}

int32_t call(void*, unsigned char* cell, const ImsArg* a, int n, uint32_t, bool* found);

const ImsOps kOps{nullptr, call,    nullptr, [](void*, int) { __builtin_trap(); },
                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                  [](void*, const unsigned char*) {}};

int32_t call(void*, unsigned char* cell, const ImsArg* a, int n, uint32_t, bool* found) {
  Run& r = *g_run;
  if (found) *found = true;
  const std::string name = name_of(cell);
  auto at = [&](int i) { return static_cast<unsigned char*>(a[i].address); };
  if (name == "DBX42ECO") {
    unsigned char* block = at(0);
    if (std::memcmp(block, "ERRM", 4) == 0) {
      if (get16(block + kReportSeverity) == 0) {
        put16(block + kReportSeverity, severity_of(block + kReportId));
      }
      r.ids.emplace_back(reinterpret_cast<const char*>(block + kReportId), 3);
      if (get16(block + kReportSeverity) > r.highest) r.highest = get16(block + kReportSeverity);
    }
  } else if (name == "DBX42SEQ") {
    char* status = reinterpret_cast<char*>(at(2));
    const std::string function(reinterpret_cast<const char*>(at(1)), 4);
    if (function == "READ") {
      if (r.next >= r.lines.size()) {
        std::memcpy(status, kSeqEnd, 2);
      } else {
        check(a[3].size == kSeqLine);
        std::memcpy(at(3), r.lines[r.next].data(), kSeqLine);
        std::memcpy(status, r.fits[r.next] ? kSeqOk : kSeqTooLong, 2);
        ++r.next;
      }
    } else {
      std::memcpy(status, kSeqOk, 2);
    }
  } else if (name == "IMSMACOP") {
    const unsigned char* text = at(0);
    unsigned char* parsed = at(1);
    if (text[0] == '\\') {
      std::memset(parsed, ' ', kParsedStatement);
      put16(parsed + kParsedCount, 0);
      return macop_priming(text);
    }
    check(a[0].size == kStatementText && a[1].size == kParsedStatement);
    ParseMessage msg{};
    int32_t rc = macop_parse(text, parsed, msg, &r.cursors);
    if (rc == 0 && std::memcmp(parsed + kParsedOperation, "FMT     ", 8) == 0) {
      std::memcpy(r.format, parsed + kParsedLabel, 6);
    } else if (rc == 0 && std::memcmp(parsed + kParsedOperation, "DPAGE   ", 8) == 0) {
      const ParserSites sites{&g_parser_names, kImsModuleSites, kImsModuleSites + 1,
                              kImsModuleSites + 2};
      if (!store_cursors(kOps, sites, r.format, parsed + kParsedLabel, r.cursors)) rc = 8;
    }
    return rc;
  } else if (name == "IMSOPLST") {
    if (at(0)[0] == '\\') return 0;
    check(a[2].size == kOperandValueMax && a[3].size == kSublist);
    ParseMessage msg{};
    return oplst_split(at(2), at(3), msg);
  } else if (name == "IMSNUM") {
    check(a[1].size == kNumDigits);
    num_normalise(at(1));
  } else if (name == "MFSCURS") {
    check(a[0].size == kCursRequest && a[1].size == kCursBlock);
    curs_request(r.curs, at(0), at(1));
  } else if (name == "MFSPNAME") {
    check(a[0].size == kPnameSize);
    put16(at(0) + kPnameStatus, at(0)[kPnameName] == 'D' ? 2 : 0);
  }
  (void)n;
  return 0;
}

int heap_write(uint16_t handle, uint32_t offset, uint32_t length, const void* buffer) {
  std::vector<unsigned char>& heap = g_run->heap;
  if (handle != kHandle || offset > kHeapCap || length > kHeapCap - offset) return 1;
  if (heap.size() < offset + length) heap.resize(offset + length);
  std::memcpy(heap.data() + offset, buffer, length);
  return 0;
}

void console(const char*, uint32_t, bool) {}

// One record from its start: the header's lengths and the tables' counts and list lengths
// inside the capacities of the record. Answers the offset behind it.
size_t check_record(const std::vector<unsigned char>& heap, size_t at) {
  check(at + kHeaderSize <= heap.size());
  const RecordLengths l = get_header(heap.data() + at);
  check(at + kHeaderSize + l.l1 + l.l2 + l.l3 + l.l4 <= heap.size());
  const unsigned char* p = heap.data() + at + kHeaderSize;
  if (l.l1) {
    const uint32_t count = get_le16(p);
    check(count > 1 && count <= kA1MaxEntries && l.l1 == kA1Entry * count + 2);
  }
  p += l.l1;
  if (l.l2) {
    const uint32_t count = get_le16(p);
    check(count > 1 && count <= kA2MaxEntries && l.l2 == kA2Entry * count + 2);
  }
  p += l.l2;
  const unsigned char* a3 = p;
  check(l.l3 >= kA3HeaderSize && l.l3 <= kA3Size);
  const uint32_t entries = get_le16(a3 + kA3EntryCount);
  check(entries <= kA3MaxEntries && l.l3 == kA3Entry * entries + kA3HeaderSize);
  check(a3[kA3PfkWidth] <= kPfkMaxWidth);
  check(get_le16(a3 + kA3InLitLength) <= kInLitMax);
  check(get_le16(a3 + kA3OutPoolLength) <= kOutPoolMax);
  check(get_le16(a3 + kA3InDefLength) <= kInDefMax);
  p += l.l3;
  const unsigned char* a4 = p;
  check(l.l4 >= kA4FixedSize);
  const uint32_t data = get_le32(a4 + kA4DataLength);
  check(data <= kA4MaxDataWritten && l.l4 == data + kA4FixedSize);
  const uint32_t n = get_le16(a4 + kA4DfldCount);
  check(get_le16(a4 + kA4DevLitLength) <= kDevLitMax + 1);
  check(get_le16(a4 + kA4DfldLength) == kDfldFirst + kDfldRecord * n + 1);
  check(get_le16(a4 + kA4DfldLength) <= kDfldBuffer);
  check(get_le16(a4 + kA4InSegments) <= kSegMax && get_le16(a4 + kA4OutSegments) <= kSegMax);
  return at + kHeaderSize + l.l1 + l.l2 + l.l3 + l.l4;
}

void add_line(void* context, const unsigned char* buffer, bool fits, uint32_t) {
  Run& r = *static_cast<Run*>(context);
  r.lines.emplace_back(buffer, buffer + kSeqLine);
  r.fits.push_back(fits);
}

// Phase 1 over the source: one call of FMTGEN on a freshly loaded module.
void run_phase1(const uint8_t* data, size_t size) {
  if (size < 2) return;
  const uint8_t flags = data[0];
  const char model = static_cast<char>('0' + data[1] % 10);
  auto run = std::make_unique<Run>();
  g_run = run.get();
  run->lenient = flags & 2;
  std::memset(run->format, ' ', sizeof run->format);
  seq_split(data + 2, size - 2, add_line, run.get());

  static FmtState* state = new FmtState;
  std::memset(state, 0, sizeof *state);
  unsigned char gen[kGenSize];
  std::memset(gen, ' ', sizeof gen);
  std::memcpy(gen + kGenMember, "MEMBER1 ", 8);
  put_le16(gen + kGenPageLength, 0);
  std::memset(gen + kGenCode, 0, 5);
  gen[kGenModel] = static_cast<unsigned char>(model);
  if (flags & 4) gen[kGenNoRefChecks] = 'Y';
  put_le16(gen + kGenInputWord, 1);
  if (flags & 8) std::memcpy(gen + kGenSpecialField, "SPCL    ", 8);
  if (flags & 16) std::memcpy(gen + kGenSpecialField, "1PRINTER", 8);
  put_le16(gen + kGenProgressReached, 20);
  put_le16(gen + kGenProgressLimit, 20);
  put_le16(gen + kGenHeapHandle, kHandle);
  put_le32(gen + kGenHeapOffset, 0);
  put_be16(gen + kGenRecordCount, 0);
  unsigned char options[kOptEntrySize * kOptMaxEntries];
  std::memset(options, ' ', sizeof options);
  if (flags & 1) {
    std::memcpy(options, "ECHO", 4);
    std::memcpy(options + kOptValue, "ALL", 3);
  }
  unsigned char report[kRepSize] = {};
  char source[kFmtSourceName];
  std::memset(source, ' ', sizeof source);
  std::memcpy(source, "member1.mfs", 11);
  // One OPCTL table, T1.
  unsigned char tables[1 + 443];
  std::memset(tables, ' ', sizeof tables);
  tables[0] = 1;
  std::memcpy(tables + 1, "T1", 2);

  ImsNames names{FMT_CALL_NAMES};
  const FmtOps ops{&kOps, &names, heap_write, console};
  const FmtCall call{source, gen, options, report, tables};
  const int32_t rc = fmt_run(*state, ops, call);
  check(rc == 0 || rc == 4 || rc == 8 || rc == 10 || rc == 12);
  // No message the run showed is worse than what it answers.
  check(rc >= run->highest);

  const uint32_t end = get_le32(gen + kGenHeapOffset);
  const uint32_t records = get_be16(gen + kGenRecordCount);
  check(records <= 1 && end <= run->heap.size());
  if (records == 1) check(check_record(run->heap, 0) == end);
  g_run = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  run_phase1(data, size);
  // The source text read as a table source by fmtgen's table converter.
  if (size >= 2) mfs::fmt_fuzz_table_source(data + 2, size - 2);
  return 0;
}
