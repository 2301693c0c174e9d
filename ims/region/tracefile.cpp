// ZKIMSTR's record file: typed records (header, ruler, text line, call and its data) in the file
// TR-OPTIONS +25 names, with the process id put in for "*", ">" to append, "+" to open without
// the file check, and the region's trace directory for a bare name. "BTS.LST" held by another
// opener gives way to "BTS-<pid>.LST"; any other failure is told to the operator once, and the
// file is then left alone. Every step runs under the thread lock when the region asks for it.
#include <cstring>

#include "cobextfh.h"
#include "ims/common/imswto.h"
#include "ims/region/trace.h"

namespace {

constexpr const char kOpening[] = "ERROR OPENING DLI CALL TRACE OUTPUT DATASET";
constexpr const char kClosing[] = "ERROR CLOSING DLI CALL TRACE OUTPUT DATASET";
constexpr const char kWriting[] = "ERROR WRITING DLI CALL TRACE OUTPUT DATASET";
constexpr const char kDefault[] = "BTS.LST ";  // the default name and one blank, 8 characters
constexpr uint32_t kSplitBuffer = 256;
constexpr uint32_t kTraceDirLength = 12;
constexpr uint32_t kFcbVariable = 47;
constexpr uint32_t kFcbChecked = 78;
constexpr uint32_t kPidText = 4;
constexpr uint32_t kPidTextMax = 10;
constexpr uint32_t kPidLength = 14;

enum RecordType : unsigned char { kHeader = 1, kRuler = 2, kText = 3, kCall = 4 };

void file_op(TrRun& r, unsigned char op) {
  unsigned char code[2] = {FH_OP_STANDARD, op};
  r.ops.extfh(code, r.s.file_fcb);
}

// The operator message of a failure: the status explained by ZKIMSSTA, four lines of 64.
void report(TrRun& r, const char* what) {
  char shown[5], text[40];
  std::memset(shown, ' ', sizeof shown);
  std::memset(text, ' ', sizeof text);
  tr_call(r, kTrSiteStatus,
          {ims_ref(r.s.file_fcb, 2), ims_ref(shown, sizeof shown), ims_ref(text, sizeof text)});
  unsigned char* lines = ims_wto_text(r.b.work);
  ims_wto_put(lines, 0, 0, what, std::strlen(what));
  const char* name = r.s.file_name + (r.s.file_name[0] == '>' ? 1 : 0);
  ims_wto_put(lines, 1, ims_wto_put(lines, 1, 0, "DSN: ", 5), name, 59);
  size_t at = ims_wto_put(lines, 2, 0, "STATUS: ", 8);
  at = ims_wto_put(lines, 2, at, shown, sizeof shown);
  at = ims_wto_put(lines, 2, at, "  DESCR: ", 9);
  ims_wto_put(lines, 2, at, text, sizeof text);
  ims_wto_put(lines, 3, 0, "TRACING TO OUTPUT FILE DISABLED", 31);
  r.b.work[imscb::kWorkWtoRequest + 10] = 'W';
  r.rc = ims_wto_send(*r.ops.ims, *r.ops.names, kTrSiteWto, r.b, 4);
}

// Writes length bytes at record; a failure stops the file's records until it is opened again.
bool put(TrRun& r, const unsigned char* record, uint32_t length) {
  const ImsOps& ims = *r.ops.ims;
  unsigned char* f = r.s.file_fcb;
  if (!ims.addr32_put(f + FCD_RECORD_AREA, record)) ims.error(ims.context, kImsErrAddress);
  rt_put_be16(f + FCD_RECORD_LENGTH, length);
  file_op(r, FH_OP_WRITE);
  if (trfcb::status_is(f, "00")) return true;
  r.s.write_stop = 'Y';
  report(r, kWriting);
  return false;
}

// The record buffer, blank, with the type, the hex flag, the label and the data name.
unsigned char* start_record(TrRun& r, unsigned char type, unsigned char hex) {
  unsigned char* rec = r.w + trwork::kRecord;
  std::memset(rec, ' ', 100);
  rec[0] = type;
  rec[1] = hex;
  std::memcpy(rec + 2, r.w + trwork::kLabel, 10);
  std::memcpy(rec + 12, r.call.request + trreq::kDataName, 8);
  return rec;
}

void close_file(TrRun& r) {
  if (r.s.file_state != 'Y') return;
  file_op(r, FH_OP_CLOSE);
  if (!trfcb::status_is(r.s.file_fcb, "00")) report(r, kClosing);
  r.s.file_state = 'N';
}

// The file name from TR-OPTIONS, its first "*" replaced by the process id.
void take_file_name(TrRun& r) {
  char* name = r.s.file_name;
  std::memcpy(name, r.call.options + tropt::kFileName, tropt::kFileNameLength);
  std::memset(name + tropt::kFileNameLength, ' ', kTrNameSize - tropt::kFileNameLength);
  char* star = static_cast<char*>(std::memchr(name, '*', kTrNameSize));
  if (!star) return;
  unsigned char* pid = r.w + trwork::kPid;
  std::memset(pid, ' ', 18);
  char word[8];
  std::memcpy(word, "GETPID  ", 8);
  tr_call(r, kTrSiteSys, {ims_ref(word, 8), ims_ref(pid, 18)});
  uint32_t n = rt_get_be32(pid + kPidLength);
  if (n > kPidTextMax) n = kPidTextMax;
  char built[kTrNameSize];
  std::memset(built, ' ', kTrNameSize);
  const size_t before = static_cast<size_t>(star - name);
  std::memcpy(built, name, before);
  std::memcpy(built + before, pid + kPidText, n);
  const size_t after = kTrNameSize - before - 1;
  const size_t room = kTrNameSize - before - n;
  std::memcpy(built + before + n, star + 1, after < room ? after : room);
  std::memcpy(name, built, kTrNameSize);
}

// The open name: the file name without a leading ">" or "+", and a bare name completed with the
// region's trace directory.
void take_open_name(TrRun& r) {
  TrState& s = r.s;
  if (s.file_name[0] == '>' || s.file_name[0] == '+') {
    std::memcpy(s.open_name, s.file_name + 1, kTrNameSize - 1);
    s.open_name[kTrNameSize - 1] = ' ';
  } else {
    std::memcpy(s.open_name, s.file_name, kTrNameSize);
  }
  auto* block = reinterpret_cast<FileNameSplitBlock*>(r.w + trwork::kSplit);
  std::memset(block, 0, sizeof *block);
  rt_put_be16(block->reserved, sizeof *block);
  rt_put_be16(block->buffer_size, kSplitBuffer);
  if (r.ops.split(block, s.open_name) != 0 || rt_get_be16(block->path_length) != 0) return;
  const char* dir = reinterpret_cast<const char*>(r.b.region + imscb::kRegionTraceDir);
  if (std::memcmp(dir, "            ", kTraceDirLength) == 0) return;
  rt_put_be16(block->path_offset, 1);
  rt_put_be16(block->path_length, kTraceDirLength);
  rt_put_be16(block->output_size, kSplitBuffer);
  char* joined = reinterpret_cast<char*>(r.w + trwork::kJoin);
  // A join that fails leaves the name as it was: its result is not defined then.
  if (r.ops.join(block, joined, dir, s.open_name, s.open_name) != 0) return;
  uint32_t n = rt_get_be16(block->name_length);
  if (n > kSplitBuffer) n = kSplitBuffer;
  std::memcpy(s.open_name, joined, n);
  std::memset(s.open_name + n, ' ', kTrNameSize - n);
}

enum OpenResult { kOpened, kFailed, kRetry };

OpenResult open_file(TrRun& r) {
  TrState& s = r.s;
  const ImsOps& ims = *r.ops.ims;
  unsigned char* f = s.file_fcb;
  std::memset(f, 0, kTrFcbSize);
  take_file_name(r);
  take_open_name(r);
  const bool append = s.file_name[0] == '>';
  const bool flush = s.flush == 'Y';
  f[FCD_LAYOUT] = 0;
  f[FCD_ORGANISATION] = 1;
  f[FCD_ACCESS_FLAGS] = 0x80;
  f[FCD_OPEN_MODE] = 0x80;
  rt_put_be16(f + FCD_NAME_LENGTH, kTrNameSize);
  f[trfcb::kWriteThrough] = flush ? 0x00 : 0x20;
  f[FCD_STATUS_TYPE] = 0;
  rt_put_be16(f + trfcb::kMaxRecord, kTrDataRecordMax);
  f[kFcbVariable] = 1;
  rt_put_be16(f + trfcb::kMinRecord, 1);
  if (!ims.addr32_put(f + FCD_RECORD_AREA, s.open_name) ||
      !ims.addr32_put(f + FCD_FILE_NAME, s.open_name)) {
    ims.error(ims.context, kImsErrAddress);
  }
  if (!append && !flush) {
    const uint16_t check = 1;
    tr_call(r, kTrSiteDf, {ims_ref(&check, 2), ims_ref(s.file_name, kTrNameSize), ims_ref(f, 2)});
    ims_cancel(ims, *r.ops.names, kTrSiteDf);
    if (trfcb::status_is(f, "00") || trfcb::status_is(f, "35")) f[kFcbChecked] = 1;
  }
  file_op(r, append || flush ? FH_OP_OPEN_EXTEND : FH_OP_OPEN_OUTPUT);
  if (append && (trfcb::status_is(f, "35") || f[1] == 0x0D)) file_op(r, FH_OP_OPEN_OUTPUT);
  if (trfcb::status_is(f, "00")) {
    s.file_state = 'Y';
    s.write_stop = 'N';
    char word[8];
    std::memcpy(word, "OPENTRAC", 8);
    tr_call(r, kTrSiteSys, {ims_ref(word, 8)});
    unsigned char* rec = r.w + trwork::kRecord;
    std::memset(rec, ' ', 100);
    rec[0] = kHeader;
    rec[1] = 0;
    r.ops.date(reinterpret_cast<char*>(rec + 20), 6);
    r.ops.time(reinterpret_cast<char*>(rec + 26), 8);
    put(r, rec, 34);
    return kOpened;
  }
  if (f[0] == '9' && f[1] == 65 && std::memcmp(s.file_name, kDefault, 8) == 0) {
    char* option = reinterpret_cast<char*>(r.call.options + tropt::kFileName);
    std::memset(option, ' ', tropt::kFileNameLength);
    std::memcpy(option, "BTS-*.LST", 9);
    return kRetry;
  }
  s.file_state = 'E';
  report(r, kOpening);
  return kFailed;
}

void write_records(TrRun& r) {
  const unsigned char* q = r.call.request;
  const unsigned char hex = q[trreq::kHexFlag] == 'Y' ? 'Y' : 'N';
  uint16_t length;
  std::memcpy(&length, q + trreq::kLength, 2);
  if (std::memcmp(q, "HASH", 4) == 0) {
    put(r, start_record(r, kRuler, 'N'), 20);
  } else if (std::memcmp(q, "LINE", 4) == 0) {
    const uint32_t n = r.call.data ? (length < kTrLine ? length : kTrLine) : 0;
    unsigned char* rec = start_record(r, kText, hex);
    if (n) std::memcpy(rec + 20, r.call.data, n);
    put(r, rec, 20 + n);
  } else if (std::memcmp(q, "CALL", 4) == 0) {
    const uint32_t total = r.call.data ? length : 0;
    const uint32_t size = total == 0 ? 20 : total <= kTrDataRecordMax ? 21 : 22;
    if (!put(r, start_record(r, kCall, hex), size) || total == 0) return;
    const uint32_t first = total < kTrDataRecordMax ? total : kTrDataRecordMax;
    if (!put(r, r.call.data, first) || total == first) return;
    put(r, r.call.data + first, total - first);
  }
}

void write_request(TrRun& r) {
  TrState& s = r.s;
  const unsigned char* option = r.call.options + tropt::kFileName;
  // The retry after "BTS.LST" was found held runs the write from its start once more, under
  // the process-id name; a second failure there is final.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (s.file_state == 'E') return;
    if (s.file_state == 'Y' && option[0] > ' ' && std::memcmp(option, kDefault, 8) != 0 &&
        std::memcmp(s.file_name, kDefault, 8) == 0) {
      close_file(r);
    }
    if (s.file_state == 'Y') break;
    const OpenResult o = open_file(r);
    if (o == kFailed) return;
    if (o == kOpened) break;
  }
  if (s.file_state != 'Y' || s.write_stop == 'Y') return;
  write_records(r);
}

}  // namespace

void tr_file_write(TrRun& r) {
  tr_thread_lock(r);
  write_request(r);
  tr_thread_unlock(r);
}

void tr_file_close(TrRun& r) {
  tr_thread_lock(r);
  close_file(r);
  tr_thread_unlock(r);
}
