// zKFH, the external file handler: the module entry zKFH (operation code, file control block),
// found by name like a compiled module and binding the run time through the binding layer.
//
// Owns the table of open files. A file is found by the number in the block's file_handle, never
// by the block's address: callers copy blocks (a logged copy replays an update), and a copy of an
// open file's block reaches the same file. Numbers are never handed out twice in the process, so
// a handle that is not live (a closed file's, a garbage one) counts as not open.
//
// The block is read into the core's records (fhfile.h) here and nowhere else; sequential files
// are fhseq.cpp, indexed and relative files fhdb.cpp. Every operation answers through the
// bridge's status routines: an error index through zK_fh_set_fe_stat and fh_status_map, or a
// "9"+binary status written here (an operating-system failure, an operation not served).
//
// Opens take part in the locks between opens (fhlock.h): open_flags X'01' and every output open
// hold the file alone. The lock variants of the reads lock the record they deliver until the
// file's unlock, its close or the end of the unit of work. Indexed and relative files opened with
// open_flags X'10' keep their updates in a unit of work; commit, rollback, prepare and commit of a
// prepared unit need no open file's block: they act on every open file of the process and release
// every record lock the process holds.
//
// Lock: g_files.lock guards the table and is held for each whole operation, so an open file is
// used by one operation at a time. Nothing else is locked while it is held, except SQLite's own
// and the open-file-description locks, none of which is ever waited for without a bound.
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unistd.h>

#include "cobbytefile.h"
#include "cobextfh.h"
#include "cobfile.h"
#include "cobkit.h"
#include "cobmem.h"
#include "coboserr.h"
#include "modglue/modglue.h"
#include "modules/zkfh/fhfile.h"
#include "modules/zkfh/fhkeys.h"
#include "modules/zkfh/fhos.h"

ZK_BIND_STUB(zK_fh_set_fe_stat);
ZK_BIND_STUB(fh_status_map);
ZK_BIND_STUB(zK_fh_set_lasterror);
ZK_BIND_STUB(zK_fh_set_id_stat);
ZK_BIND_STUB(op_oserr_file_status);
ZK_BIND_STUB(ow_addr32_get);
ZK_BIND_STUB(CBL_RESNAME);
ZK_BIND_STUB(zK_GETSKIPONLOCK);

namespace {

// --- The file control block -----------------------------------------------------------------

constexpr int kShortMaxRecord = 38;   // 2
constexpr int kVariableFlag = 47;     // 1, both layouts
constexpr int kMinRecord = 50;        // 2, short layout
constexpr int kKeyOfReference = 52;   // 2, both layouts
constexpr int kShortSyncByte = 25;    // X'00': commit with a full sync
constexpr int kLongSyncByte = 21;
constexpr int kShortRecordNumberFlags = 93;  // X'40': leave the record's number in relative_record
constexpr int kClosed = 128;
constexpr unsigned char kOpenExclusive = 0x01;   // open_flags: hold the file alone
constexpr unsigned char kOpenUnitOfWork = 0x10;  // open_flags: updates wait for commit or rollback

void put_be(unsigned char* p, uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<unsigned char>(v);
}

// The fields of a block in either layout.
struct Fcb {
  unsigned char* b;
  bool is_long() const { return b[FCD_LAYOUT] != 0; }
  void* address(int short_at, int long_at) const {
    if (!is_long()) return ow_addr32_get(b + short_at);
    void* p;
    std::memcpy(&p, b + long_at, sizeof p);
    return p;
  }
  unsigned char* record_area() const {
    return static_cast<unsigned char*>(address(FCD_RECORD_AREA, FCDL_RECORD_AREA));
  }
  const char* file_name() const { return static_cast<const char*>(address(FCD_FILE_NAME, FCDL_FILE_NAME)); }
  const unsigned char* key_definition() const {
    return static_cast<const unsigned char*>(address(FCD_KEY_DEFINITION, FCDL_KEY_DEFINITION));
  }
  uint32_t name_length() const { return fh_get_be(b + (is_long() ? FCDL_NAME_LENGTH : FCD_NAME_LENGTH), 2); }
  uint32_t max_length() const {
    return is_long() ? fh_get_be(b + FCDL_MAX_RECORD, 4) : fh_get_be(b + kShortMaxRecord, 2);
  }
  uint32_t min_length() const {
    return is_long() ? fh_get_be(b + FCDL_MIN_RECORD, 4) : fh_get_be(b + kMinRecord, 2);
  }
  uint32_t record_length() const {
    return is_long() ? fh_get_be(b + FCDL_RECORD_LENGTH, 4) : fh_get_be(b + FCD_RECORD_LENGTH, 2);
  }
  void set_record_length(uint32_t n) {
    if (is_long()) put_be(b + FCDL_RECORD_LENGTH, n, 4);
    else put_be(b + FCD_RECORD_LENGTH, n, 2);
  }
  uint64_t relative() const {
    if (!is_long()) return fh_get_be(b + FCD_RELATIVE_RECORD, 4);
    return static_cast<uint64_t>(fh_get_be(b + FCDL_RELATIVE_RECORD, 4)) << 32 |
           fh_get_be(b + FCDL_RELATIVE_RECORD + 4, 4);
  }
  void set_relative(uint64_t n) {
    if (is_long()) put_be(b + FCDL_RELATIVE_RECORD, n, 8);
    else put_be(b + FCD_RELATIVE_RECORD, n, 4);
  }
  uint32_t handle() const { return fh_get_be(b + (is_long() ? FCDL_FILE_HANDLE : FCD_FILE_HANDLE), 4); }
  void set_handle(uint32_t h) { put_be(b + (is_long() ? FCDL_FILE_HANDLE : FCD_FILE_HANDLE), h, 4); }
  bool full_sync() const { return b[is_long() ? kLongSyncByte : kShortSyncByte] == 0; }
  unsigned char open_flags() const { return b[is_long() ? FCDL_OPEN_FLAGS : FCD_OPEN_FLAGS]; }
  // Short layout only: the caller asks for the record's number with X'40' and X'FFFFFFFF'.
  bool wants_record_number() const {
    return !is_long() && (b[kShortRecordNumberFlags] & 0x40) != 0 && relative() == 0xFFFFFFFFu;
  }
};

// --- The table of open files ----------------------------------------------------------------

struct OpenFile {
  std::unique_ptr<FhFile> file;
  int organisation;
  uint64_t value = 0;  // the value x"DD" leaves and x"DC" fetches
};

struct Files {
  std::mutex lock;
  std::unordered_map<uint32_t, OpenFile> open;
  uint32_t next_handle = 1;  // never 0, never reused
  // The entry the last look-up found (handle 0: none), until that file closes: a program mostly
  // works on one file for many operations in a row.
  uint32_t last_handle = 0;
  OpenFile* last = nullptr;
};
Files g_files;

OpenFile* live(const Fcb& f) {
  const uint32_t handle = f.handle();
  if (handle != 0 && handle == g_files.last_handle) return g_files.last;
  auto it = g_files.open.find(handle);
  if (it == g_files.open.end()) return nullptr;
  g_files.last_handle = handle;
  g_files.last = &it->second;
  return g_files.last;
}

// Takes the entry of handle out of the table.
void forget(std::unordered_map<uint32_t, OpenFile>::iterator it) {
  if (it->first == g_files.last_handle) g_files.last_handle = 0, g_files.last = nullptr;
  g_files.open.erase(it);
}

// --- Open and close -------------------------------------------------------------------------

// The name CBL_RESNAME answered, from its COBOL field: spaces cut, quotes taken off.
std::string cobol_field_name(const char* field, size_t size) {
  size_t n = size;
  while (n > 0 && (field[n - 1] == ' ' || field[n - 1] == '\0')) --n;
  std::string s(field, n);
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') {
    std::string u;
    for (size_t i = 1; i + 1 < s.size(); ++i) {
      u.push_back(s[i]);
      if (s[i] == '"' && s[i + 1] == '"') ++i;
    }
    s = u;
  }
  return s;
}

FhResult open_file(Fcb& f, int mode) {
  if (live(f)) return fh_index(kFhAlreadyOpen);
  f.b[FCD_OPEN_MODE] = kClosed;
  FhLayout layout;
  layout.organisation = f.b[FCD_ORGANISATION];
  layout.max_length = f.max_length();
  layout.min_length = f.min_length();
  layout.variable = f.b[kVariableFlag] != 0;
  layout.full_sync = f.full_sync();
  if (layout.organisation > kFhRelative) return fh_index(kFhLayout);
  const char* name = f.file_name();
  if (!name || !f.record_area()) return fh_rts_error(kFhMissingArg);
  if (layout.organisation == kFhIndexed) {
    const unsigned char* kdb = f.key_definition();
    if (!kdb) return fh_rts_error(kFhMissingArg);
    // The block's size is not given: a block is trusted to hold what its counts and offsets
    // name, within the most any block can reach.
    if (FhResult r = fh_read_keys(kdb, kFhKeyBlockMax, &layout); !r.ok()) return r;
  }

  // The block's name, space-ended for CBL_RESNAME. Up to 260 of its bytes are passed: a name that
  // still goes on after 259 characters reaches CBL_RESNAME whole enough to be refused there as
  // too long, never cut to another file's name.
  char given[262];
  std::memset(given, ' ', sizeof given - 1);
  given[sizeof given - 1] = '\0';
  std::memcpy(given, name, std::min<size_t>(f.name_length(), sizeof given - 2));
  const uint8_t flags = 0x80;
  const uint8_t name_mode = mode == kFhInput ? 0 : mode == kFhInputOutput ? 2 : 1;
  uint8_t device = 0, extra = 0;
  char data_name[260], index_name[260];
  std::memset(data_name, ' ', sizeof data_name);
  std::memset(index_name, ' ', sizeof index_name);
  if (const int status = CBL_RESNAME(&flags, &name_mode, &device, given, data_name, index_name, &extra)) {
    return fh_rts_error(status & 0xFF);
  }
  int device_fd = -1;
  if (device >= 2 && device <= 4) {
    if (layout.organisation >= kFhIndexed) return fh_index(kFhDenied);
    device_fd = device - 2;
  } else if (device == 1) {
    return fh_rts_error(kFhUnserved);
  }
  const std::string path = cobol_field_name(data_name, sizeof data_name);
  FhOpenOptions options;
  options.exclusive = (f.open_flags() & kOpenExclusive) != 0;
  options.unit_of_work = (f.open_flags() & kOpenUnitOfWork) != 0;
  std::unique_ptr<FhFile> file;
  FhResult r = layout.organisation >= kFhIndexed
                   ? fh_db_open(layout, path.c_str(), mode, options, &file)
                   : fh_seq_open(layout, path.c_str(), device_fd, mode, options, &file);
  if (!r.ok()) return r;
  const uint32_t handle = g_files.next_handle++;
  g_files.open.emplace(handle, OpenFile{std::move(file), layout.organisation, 0});
  f.set_handle(handle);
  f.b[FCD_OPEN_MODE] = static_cast<unsigned char>(mode);
  return {};
}

FhResult close_file(Fcb& f) {
  auto it = g_files.open.find(f.handle());
  if (it == g_files.open.end()) return fh_index(kFhNotOpen);
  FhResult r = it->second.file->close();
  forget(it);
  f.b[FCD_OPEN_MODE] = kClosed;
  return r;
}

// --- Record operations ----------------------------------------------------------------------

// The unit-of-work operations, which need no open file's block.
constexpr int kOpCommit = 0xFADC;
constexpr int kOpRollback = 0xFADD;
constexpr int kOpPrepare = 0xFF07;
constexpr int kOpCommitPrepared = 0xFF08;
bool is_unit_op(int code) {
  return code == kOpCommit || code == kOpRollback || code == kOpPrepare || code == kOpCommitPrepared;
}

enum OpClass { kWrite, kRewrite, kDelete, kRead, kStart, kUnserved };

struct Op {
  OpClass kind;
  int detail;         // FhReadKind or FhStartKind
  bool lock = false;  // a read that locks the record it delivers
};

Op classify(unsigned char op) {
  switch (op) {
    case 0xF3: return {kWrite, 0};
    case 0xF4: return {kRewrite, 0};
    case 0xF7: return {kDelete, 0};
    case 0x8D: case 0xF5: case 0xD8: return {kRead, kFhReadNext};
    case 0x8C: case 0xF9: case 0xDE: return {kRead, kFhReadPrevious};
    case 0x8E: case 0xF6: case 0xDA: return {kRead, kFhReadKeyed};
    case 0xD9: return {kRead, kFhReadNext, true};
    case 0xDF: return {kRead, kFhReadPrevious, true};
    case 0xDB: return {kRead, kFhReadKeyed, true};
    case 0xE8: return {kStart, kFhStartEqual};
    case 0xE9: return {kStart, kFhStartNotGreater};
    case 0xEA: return {kStart, kFhStartGreater};
    case 0xEB: return {kStart, kFhStartNotLess};
    default: return {kUnserved, 0};
  }
}

FhResult record_op(Fcb& f, Op op) {
  OpenFile* open = live(f);
  if (!open) {
    static constexpr int kNotOpen[] = {kFhNotOutput, kFhNotIo, kFhNotIo, kFhNotInput, kFhNotInput};
    return fh_index(kNotOpen[op.kind]);
  }
  FhRecord record;
  record.area = f.record_area();
  if (!record.area) return fh_rts_error(kFhMissingArg);
  const bool number_wanted = f.wants_record_number();
  const bool relative = open->organisation == kFhRelative;
  record.length = f.record_length();
  record.number = relative ? f.relative() : 0;
  record.key = static_cast<int>(fh_get_be(f.b + kKeyOfReference, 2));
  record.lock = op.lock;
  if (op.kind == kRead && op.detail != kFhReadKeyed) {
    uint8_t skip[2] = {};
    zK_GETSKIPONLOCK(skip);
    record.skip_locked = skip[1] != 0;
  }
  FhResult r;
  switch (op.kind) {
    case kWrite: r = open->file->write(record); break;
    case kRewrite: r = open->file->rewrite(record); break;
    case kDelete: r = open->file->remove(record); break;
    case kRead: r = open->file->read(static_cast<FhReadKind>(op.detail), record); break;
    default: r = open->file->start(static_cast<FhStartKind>(op.detail), record); break;
  }
  const bool delivered = r.ok() || r.index == kFhDupFollows || r.index == kFhLongLine;
  // A read that met a record another open holds leaves that record in the area, as a read would.
  const bool met = op.kind == kRead && r.index == kFhRecordLocked && r.os_error == 0 && r.rts_error == 0;
  if (met || (delivered && op.kind == kRead)) f.set_record_length(record.length);
  if ((delivered || met) && op.kind != kStart && op.kind != kDelete && (relative || number_wanted)) {
    f.set_relative(record.number);
  }
  return r;
}

// Ends the unit of work of every open file (commit, or roll back) and releases every record lock
// of the process. Answers the first failure; the other files are ended all the same.
FhResult end_units(bool commit) {
  FhResult first;
  for (auto& [handle, open] : g_files.open) {
    const FhResult r = open.file->end_unit(commit);
    open.file->unlock();
    if (first.ok() && !r.ok()) first = r;
  }
  return first;
}

FhResult dispatch(Fcb& f, int code) {
  switch (code) {
    case 0xFA00: case 0xFA01: case 0xFA02: case 0xFA03: return open_file(f, code & 0xFF);
    case 0xFA80: return close_file(f);
    case 0xFA0E: {
      OpenFile* open = live(f);
      if (!open) return fh_index(kFhNotOpen);
      open->file->unlock();
      return {};
    }
    case kOpCommit: case kOpCommitPrepared: return end_units(true);
    case kOpRollback: return end_units(false);
    case kOpPrepare: return {};  // nothing to prepare: the commit that follows cannot fail on it
    case FH_OP_DC_VALUE: {
      OpenFile* open = live(f);
      if (!open) return fh_index(kFhNotOpen);
      f.set_relative(open->value);
      return {};
    }
    case FH_OP_DD_VALUE: {
      OpenFile* open = live(f);
      if (!open) return fh_index(kFhNotOpen);
      open->value = f.relative();
      return {};
    }
    default: break;
  }
  const Op op = classify(static_cast<unsigned char>(code));
  if ((code >> 8) != FH_OP_STANDARD || op.kind == kUnserved) return fh_rts_error(kFhUnserved);
  return record_op(f, op);
}

// The status of the operation into the block.
void answer(Fcb& f, const FhResult& r) {
  if (r.os_error == 0 && r.rts_error == 0) {
    zK_fh_set_fe_stat(r.index);
    fh_status_map(nullptr, f.b);
    return;
  }
  // The bridge cannot take our errno: write "9" and the run-time error number ourselves. The
  // index stays non-zero, so that callers looking only at it see the failure.
  const int code = r.os_error != 0 ? (op_oserr_file_status(r.os_error) & 0xFF) : r.rts_error;
  zK_fh_set_fe_stat(kFhOsError);
  f.b[FCD_STATUS] = '9';
  f.b[FCD_STATUS + 1] = static_cast<unsigned char>(code);
  zK_fh_set_lasterror(code);
  zK_fh_set_id_stat(f.b + FCD_STATUS);
}

// The module's terminator: closes every file still open. A unit of work the program never ended
// is rolled back first: the process is ending, perhaps on an error or a signal, and only a commit
// or a close the program asked for makes its updates stand.
void close_all() {
  std::lock_guard<std::mutex> hold(g_files.lock);
  for (auto& [handle, open] : g_files.open) {
    open.file->end_unit(false);
    open.file->close();
  }
  g_files.open.clear();
  g_files.last_handle = 0;
  g_files.last = nullptr;
}

cob_module_proc_t g_no_procs[] = {nullptr};
cob_module_proc_t g_term_procs[] = {close_all, nullptr};
DllDefaults g_defaults = {0, -1, nullptr, 0, 0, 0};

}  // namespace

// The handler's entry: operation code (2 bytes) and block. Answers 0; the outcome is the block's
// file status.
ZK_KIT_ENTRY int32_t zKFH(unsigned char* opcode, unsigned char* block) {
  if (!opcode) return 0;
  std::lock_guard<std::mutex> hold(g_files.lock);
  if (!block) {
    // Nowhere to answer; a unit of work is ended all the same rather than left open.
    const int code = opcode[0] << 8 | opcode[1];
    if (is_unit_op(code) && code != kOpPrepare) end_units(code != kOpRollback);
    return 0;
  }
  Fcb f{block};
  answer(f, dispatch(f, opcode[0] << 8 | opcode[1]));
  return 0;
}

// For tests: the system-call table of sequential files and lock files (fhos.h).
ZK_KIT_ENTRY FhOsProcs* zkfh_os_procs() { return &fh_os; }
// For tests: the bound of an update's wait for another connection's transaction (fhfile.h).
ZK_KIT_ENTRY int* zkfh_busy_ms() { return &fh_db_busy_ms; }

extern "C" {
ZK_KIT_EXPORT constinit DllInfo _zKdllinfo = {kKitFormat, 0, nullptr, g_no_procs, g_term_procs,
                                              &g_defaults, nullptr, &zk_kit_module_cell, 0};
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(zKFH)
ZK_KIT_ENTRY_NAMES_END;
