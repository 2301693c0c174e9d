// The entry sequence of ZKIMSIOM, the dispatch by class, module control and the main I/O
// sequence. The module returns the outcome of a file operation in the request's status and the
// block's file status, never in its return code.
#include <cstring>

#include "ims/dbio/iom.h"

using namespace iomblk;

namespace {

constexpr unsigned char kRecordBit = 0x40;         // short byte 93: leave the RBA in the block
constexpr unsigned char kUnitOfWorkOpen = 0x10;   // open_flags: database opens
constexpr unsigned char kExclusiveOpen = 0x01;    // open_flags bit 0: the file held alone
constexpr uint32_t kShortRecordFlags = 93;

// The second status byte after '9' is a binary number, not a digit, so status 9/139 is the
// character '9' followed by byte value 139.
bool is_nine(const unsigned char* status, unsigned char code) {
  return status[0] == '9' && status[1] == code;
}

// Work-area and statistics words are kept in machine byte order and copied bytewise, so p needs no
// alignment. Block and request fields are big-endian instead and go through the rt_ helpers; the
// two must not be mixed on one field.
void put_native32(unsigned char* p, uint32_t v) { std::memcpy(p, &v, 4); }
uint32_t get_native32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

bool trace_bit(const Iom& m, uint32_t bit) {
  if (!m.b.trace_flags) return false;
  return (get_native32(m.b.trace_flags + imscb::kTraceFlagWord) & bit) != 0;
}

void setup(Iom& m) {
  IomState& st = m.st;
  st.control = 'N';
  char highest = '0';
  // The levels are digit characters, so comparing them as characters finds the largest: '1', '3'
  // and '0' give '3'. Later tests on highest can then rule out tracing before any single level is
  // looked up.
  for (uint32_t at : {kRegionLevelLibrary, kRegionLevelDatabase, kRegionLevelPlain}) {
    if (m.level(at) > highest) highest = m.level(at);
  }
  st.highest = highest;
  st.marker = static_cast<char>(m.b.region[kRegionMarker]);
  st.separator = static_cast<char>(m.b.region[kRegionSeparator]);
  rt_put_be16(st.getstate_answer, kIomGetstateLength);
  st.comms_text_length = kIomCommsText;
}

// The trace line of the class's level: database files and module control read region byte 49,
// the others byte 48.
bool class_traced(const Iom& m) {
  if (m.st.highest <= '1') return false;
  const unsigned char c = m.cls();
  if (c == IOM_CLASS_UNTRACED) return false;
  const uint32_t at = c == IOM_CLASS_DATABASE ? kRegionLevelDatabase : kRegionLevelLibrary;
  return m.level(at) > '1';
}

// --- Module control -----------------------------------------------------------------------------

void module_control(Iom& m) {
  switch (m.function()) {
    case 0x00:
      iom_internal_call(m, FH_OP_STANDARD, FH_OP_ROLLBACK);
      iom_end_unit_of_work(m);
      break;
    case 0x01:
      iom_internal_call(m, FH_OP_STANDARD, FH_OP_COMMIT);
      iom_end_unit_of_work(m);
      break;
    case 0x04:
      // For this function block is a plain 4-byte receiving area, not a file block. It gets the
      // RBA that the main sequence saved in the work area after a database call.
      if (m.block) std::memcpy(m.block, m.w + kWRba, 4);
      break;
    case 0x05:
      // The work area's return code was zeroed at entry, so the answer is 8 while control holds
      // the 'N' from setup, and 0 otherwise.
      if (m.st.control == 'N') put_native32(m.w + kWReturnCode, 8);
      break;
    case 0x06:
      iom_two_phase(m, 'Y');
      break;
    case 0x07:
      // The update counters stay as they are here, since the unit is still open; function 0x08
      // resets them after its commit.
      iom_internal_call(m, 0xFF, 0x07);  // prepare
      break;
    case 0x08:
      iom_internal_call(m, 0xFF, 0x08);  // commit of the prepared unit
      iom_end_unit_of_work(m);
      break;
    case 0x09:
      iom_two_phase(m, 'N');
      break;
    case 0xA1:
    case 0xA2:
    case 0xA3:
    case 0xA4:
    case 0xA5:
      iom_control_log(m);
      break;
    default:
      break;
  }
}

// --- The plain call ------------------------------------------------------------------------------

void plain_call(Iom& m) {
  m.op()[0] = FH_OP_STANDARD;
  m.op()[1] = m.function();
  iom_fh_call(m, m.op(), m.block);
  if (m.st.highest > '1' && m.level(kRegionLevelPlain) > '1') iom_trace_line(m, m.block);
}

// --- The main I/O sequence -----------------------------------------------------------------------

bool both_set(const unsigned char* session, const unsigned char* file) {
  // A file counts as remote when both its session and its server file number are nonzero: session
  // 5 with file number 0 is still local.
  return rt_get_be32(session) != 0 && rt_get_be16(file) != 0;
}

// Step 3: the operation code and the remote-file flag.
void operation_code(Iom& m, const IomFcb& f) {
  const unsigned char c = m.cls(), fn = m.function();
  unsigned char* op = m.op();
  unsigned char& remote = m.w[kWRemote];
  const bool open = iom_is_open(fn);
  if (c == IOM_CLASS_DATABASE || c == IOM_CLASS_LIBRARY || c == IOM_CLASS_UNTRACED ||
      c == IOM_CLASS_REMOTE_LIB) {
    op[0] = FH_OP_STANDARD;
    op[1] = fn;
    remote = m.req[IOM_REMOTE];
    if (fn == 0x0F) op[0] = 0x00;
    // An open clears the server fields, so values left in the block from earlier use cannot make
    // later calls take the file for a remote one. The session of a long block is left alone in
    // this branch.
    if (open) {
      if (!f.is_long()) std::memset(f.session(), 0, 4);
      std::memset(f.server_file(), 0, 2);
    }
    // After the open, the block itself decides for library files, and the flag copied from the
    // request above is overridden.
    if ((c == IOM_CLASS_LIBRARY || c == IOM_CLASS_REMOTE_LIB) && !open) {
      remote = both_set(f.session(), f.server_file()) ? 'Y' : 'N';
    }
    return;
  }
  // For the remaining classes the class byte itself serves as the first byte of the operation
  // code.
  op[0] = c;
  op[1] = fn;
  if (open) {
    remote = 'N';
    std::memset(f.session(), 0, 4);
    std::memset(f.server_file(), 0, 2);
  } else {
    remote = both_set(f.session(), f.server_file()) ? 'Y' : 'N';
  }
}

// Step 6: the short layout of a database file asks the handler for the record's RBA on the
// reads that position by key and on a write, and opens within the handler's unit of work.
void database_settings(Iom& m, const IomFcb& f) {
  if (f.is_long()) return;
  const unsigned char fn = m.function();
  unsigned char* rr = f.b + FCD_RELATIVE_RECORD;
  std::memset(rr, 0, 4);
  // The bit is set first and taken back in the default case. The five listed functions therefore
  // go out with the bit on and the relative record all X'FF', and every other function with the
  // bit off and the field zero.
  f.b[kShortRecordFlags] |= kRecordBit;
  switch (fn) {
    case 0x8E:
    case 0x8C:
    case 0x8D:
    case 0xDB:
    case 0xF3:
      std::memset(rr, 0xFF, 4);
      break;
    default:
      f.b[kShortRecordFlags] &= static_cast<unsigned char>(~kRecordBit);
  }
  if (iom_is_open(fn)) f.open_flags() |= kUnitOfWorkOpen;
}

// Only the request's copy is translated; the block keeps the handler's own status, and
// library_report_due tests both.
void translate_status(Iom& m, const IomFcb& f) {
  unsigned char* s = m.req + IOM_STATUS;
  std::memcpy(s, f.status(), 2);
  if (is_nine(s, 139)) std::memcpy(s, "39", 2);
  else if (is_nine(s, 13)) std::memcpy(s, "35", 2);
}

bool library_report_due(const Iom& m, const IomFcb& f) {
  const unsigned char c = m.cls();
  if (c != IOM_CLASS_LIBRARY && c != IOM_CLASS_REMOTE_LIB) return false;
  const bool input = f.open_mode() == 0 || (m.function() == 0x00 && f.open_mode() == 128);
  if (!input) return false;
  const unsigned char* s = f.status();
  if (is_nine(s, 124) || is_nine(s, 125) || is_nine(s, 126) || is_nine(s, 37)) return false;
  const unsigned char* r = m.req + IOM_STATUS;
  // These are translated values: 9/139 has become "39" and is reported, while 9/13 has become "35"
  // and is not.
  return r[0] == '4' || r[0] == '9' || (r[0] == '3' && r[1] == '9');
}

}  // namespace

// Also entered by the log's backout for each inverse operation, with the request's class and
// function rewritten and logging switched off, so that undoing an update does not write new log
// entries.
void iom_main_sequence(Iom& m) {
  unsigned char* block = m.block;
  const IomFcb f = m.fcb(block);
  const unsigned char c = m.cls(), fn = m.function();
  put_native32(m.stats + kStatRequests, get_native32(m.stats + kStatRequests) + 1);

  if (iom_is_open(fn) && c == IOM_CLASS_LIBRARY) iom_open_check_library(m, block);
  if (iom_is_open(fn) && c == IOM_CLASS_REMOTE_LIB) iom_open_check_remote(m, block);
  operation_code(m, f);
  // The entry must be written before the handler call, and before database_settings changes the
  // block, because the backout replays the block as saved here. A rewrite (F4) is not logged at
  // this point; its entry comes from control function A4, which the caller issues beforehand.
  if (m.logging() && c == IOM_CLASS_DATABASE && (fn == 0xF3 || fn == 0xF7)) {
    iom_log_entry(m, block);
  }
  if (m.st.highest > '2' && c != IOM_CLASS_UNTRACED) iom_trace_before(m, block);
  if (c == IOM_CLASS_DATABASE) database_settings(m, f);
  if (c == IOM_CLASS_LIBRARY && (f.open_flags() & kExclusiveOpen)) {
    // A file held alone has no record locks to give back, and its lock variants read plainly.
    if (fn == 0x0E) {
      // This return skips the handler and translate_status, so both statuses have to be set here.
      std::memcpy(f.status(), "00", 2);
      std::memcpy(m.req + IOM_STATUS, "00", 2);
      return;
    }
    // Only the operation code changes. The request keeps its function, so the later tests, such as
    // the one that returns the record length, still see the original read.
    if (fn == 0xD9) m.op()[1] = 0xF5;
    if (fn == 0xDF) m.op()[1] = 0xF9;
    if (fn == 0xDB) m.op()[1] = 0xF6;
  }

  iom_fh_call(m, m.op(), block);
  // The retry reuses the operation code in m.op() and the same block, so the steps below see the
  // status of the second attempt.
  if (iom_is_open(fn) && is_nine(f.status(), 65)) iom_open_retry(m, block);
  if (c == IOM_CLASS_DATABASE) std::memcpy(m.w + kWRba, f.rba(), 4);
  if (class_traced(m)) iom_trace_line(m, block);
  if (m.remote()) iom_remote_after(m, block);
  // Committing moves the log's end past the entry just written: with the end at 1, a 500-byte
  // entry and its 4-byte trailer move it to 505. After a failed update the end stays at 1 and the
  // next entry overwrites this one.
  if (m.logging() && c == IOM_CLASS_DATABASE && std::memcmp(f.status(), "00", 2) == 0 &&
      (fn == 0xF3 || fn == 0xF4 || fn == 0xF7)) {
    iom_log_commit(m);
  }
  if (m.st.highest > '2' && c != IOM_CLASS_UNTRACED && std::memcmp(f.status(), "00", 2) == 0) {
    iom_trace_after(m, block);
  }
  // The standard class gets its outcome from the block alone; the request's status and length are
  // left untouched.
  if (c == IOM_CLASS_STANDARD) return;
  translate_status(m, f);
  if (library_report_due(m, f)) iom_library_report(m, block);
  if (iom_is_read(fn)) rt_put_be32(m.req + IOM_LENGTH, f.record_length());
}

namespace {

// Step 9: class and function, the status, and the block's file handle when there is a block.
void after_request_hook(Iom& m) {
  unsigned char data[8];
  data[0] = m.cls();
  data[1] = m.function();
  // The class is read from the request again because a backout rewrites it to the database class
  // and clears m.block. The request's status is then the one to show, so the class is tested
  // before the block.
  const unsigned char c = m.cls();
  const bool has_block = c != IOM_CLASS_CONTROL && m.block;
  if (c == IOM_CLASS_DATABASE || c == IOM_CLASS_UNTRACED) {
    std::memcpy(data + 2, m.req + IOM_STATUS, 2);
  } else if (c == IOM_CLASS_CONTROL || !m.block) {
    std::memcpy(data + 2, "00", 2);
  } else {
    std::memcpy(data + 2, m.block + FCD_STATUS, 2);
  }
  uint32_t length = 4;
  if (has_block) {
    std::memcpy(data + 4, m.fcb(m.block).handle(), 4);
    length = 8;
  }
  iom_data_hook(m, data, length);
}

}  // namespace

void iom_internal_call(Iom& m, unsigned char op0, unsigned char op1) {
  unsigned char* fcd = m.st.internal_fcd;
  // The session is copied in on each call, so the operation applies to the caller's current
  // session although the block belongs to the module.
  std::memcpy(fcd + kIomInternalSession, m.b.geti + imscb::kGetiSession, 4);
  m.op()[0] = op0;
  m.op()[1] = op1;
  iom_fh_call(m, m.op(), fcd);
  if (m.st.highest > '1' && m.level(kRegionLevelDatabase) > '1') iom_trace_line(m, fcd);
}

void iom_end_unit_of_work(Iom& m) {
  m.stats[kStatUpdatesIssued] = 'N';
  put_native32(m.stats + kStatUpdates, 0);
}

bool iom_is_read(unsigned char f) {
  switch (f) {
    case 0x8D: case 0xD8: case 0xD9: case 0xF5:
    case 0x8C: case 0xDE: case 0xDF: case 0xF9:
    case 0x8E: case 0xDA: case 0xDB: case 0xF6:
      return true;
    default:
      return false;
  }
}

// Gives hundredths of a second since the full hour from the digits HHMMSShh: "14052037" yields (5
// * 60 + 20) * 100 + 37 = 32037. The value runs from 0 to 359999 and starts again at each hour, so
// a difference taken across the hour comes out wrong without a correction.
uint32_t iom_time_in_hour(Iom& m) {
  char* t = reinterpret_cast<char*>(m.w + kWTime);
  m.ops.time_of_day(t);
  auto two = [t](int at) { return static_cast<uint32_t>((t[at] - '0') * 10 + (t[at + 1] - '0')); };
  return (two(2) * 60 + two(4)) * 100 + two(6);
}

void iom_data_hook(Iom& m, const unsigned char* data, uint32_t length, uint8_t event_byte) {
  if (!trace_bit(m, imscb::kTraceData)) return;
  const void* hook = m.ops.ims.addr32_get(m.b.region + imscb::kRegionDataHook);
  if (!hook) m.ops.ims.error(m.ops.ims.context, kImsErrNullProcedure);
  unsigned char* area = m.w + kWTraceData;
  // The caller may already have built its data in the trace area, and memcpy must not be given
  // overlapping ranges. The length has to fit that area.
  if (area != data) std::memcpy(area, data, length);
  put_native32(m.w + kWDataLength, length);
  unsigned char event[3] = {0xC2, kIomTraceModule, event_byte};
  const ImsArg args[] = {ims_ref(event, 3), ims_ref(m.w + kWDataLength, 4),
                         ims_ref(area, length)};
  m.ops.ims.call_address(m.ops.ims.context, hook, args, 3);
}

int32_t iom_request(IomState& st, const IomOps& ops, ImsNames& names, unsigned char* request,
                    unsigned char* block) {
  ims_call(ops.ims, names, kIomSiteStart, {});
  const ImsBlocks b = ims_blocks(ops.ims, names);
  const ImsTrace hooks(ops.ims, b, kIomTraceModule);
  hooks.before(0);
  bool created = false;
  unsigned char* stats = ims_alloc(ops.ims, names, b, b.geti + kGetiStatisticsCell,
                                   kStatisticsSize, kStatisticsId, &created);
  // Set only when the area is new, so the flag survives from one request to the next.
  if (created) stats[kStatNewFlag] = 'N';
  unsigned char* work =
      ims_alloc(ops.ims, names, b, b.work + kWorkIomCell, kWorkSize, kWorkId, nullptr);
  Iom m{st, ops, names, b, stats, work, request, block};
  // The work area outlives the request, so the previous return code has to be cleared before
  // anything can set a new one.
  put_native32(work + kWReturnCode, 0);
  // Must come before the first test of st.highest, which setup fills in.
  ims_once(ops.ims, names, b, st.ready, [&] { setup(m); });
  if (st.highest > '1') put_native32(work + kWStartTime, iom_time_in_hour(m));

  const unsigned char c = m.cls();
  if (c == IOM_CLASS_CONTROL) {
    module_control(m);
  } else if (m.block) {
    // Every other class works on the caller's block; a request without one has nothing to do.
    if (c == IOM_CLASS_PLAIN) plain_call(m);
    else iom_main_sequence(m);
  }
  // Runs even for a request without a block, and after module control may have cleared m.block.
  after_request_hook(m);
  return hooks.after(static_cast<int32_t>(get_native32(work + kWReturnCode)));
}
