// The database I/O module's logic, shared by its sources: the module-wide state, the per-caller
// blocks and their fields, the file control block in either layout, and the steps of one request.
//
// iomcore.cpp: the entry sequence, the dispatch by class, module control and the main I/O
// sequence. iomfh.cpp: the file-handler call and the open retry.
// iomtrace.cpp: the trace lines and trace records. iomremote.cpp: the files of the remote file
// server (open checks, session bookkeeping, failure handling, the two-phase step). iomlog.cpp:
// the before-image log of database updates and its backout. iomtext.cpp: the operator messages.
//
// The module reaches everything outside through IomOps: the shared IMS operations, the external
// file handler, the time of day and the virtual-heap files of the before-image log. Per-caller state lives in the caller's own blocks, which the
// control-block manager keeps; the module-wide state is set once, at the first request of the
// process (under the manager's thread lock when the region asks for it), and only read after.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cobextfh.h"
#include "cobimsiom.h"
#include "ims/common/imscommon.h"

struct IomOps {
  ImsOps ims;
  // EXTFH with the two-byte operation code and the block.
  int32_t (*extfh)(unsigned char* opcode, unsigned char* block);
  // The time of day as eight digits: hours, minutes, seconds, hundredths.
  void (*time_of_day)(char* hhmmsshh);
  // The virtual-heap files (cobheap.h): each keeps the status item given at open up to date.
  int (*open_vfile)(uint16_t* handle, char* status);
  int (*close_vfile)(uint16_t handle);
  int (*read_vfile)(uint16_t handle, uint32_t offset, uint32_t length, void* buffer);
  int (*write_vfile)(uint16_t handle, uint32_t offset, uint32_t length, const void* buffer);
};

// The module's call sites beyond the manager's.
enum IomSite : int {
  kIomSiteStart = kImsModuleSites,  // ZKIMSCB
  kIomSiteEnq,
  kIomSiteDeq,
  kIomSiteDelay,   // DBX42DLY
  kIomSiteRelay,   // FHRELAY
  kIomSiteStatus,  // ZKIMSSTA
  kIomSiteWto,     // ZKIMSWTO
  kIomSiteTrace,   // ZKIMSUTR
  kIomSiteHex,     // ZKIMSHEX
  kIomSiteWindow,  // ZKIMSWND
  kIomSiteSys,     // DBX42SYS
  kIomSiteStop,    // DBX42STO
  kIomSiteFree,    // ZKIMSCB_FREE
  kIomSiteServerStatusLower,  // ts_status, and the other entries of FHRELAY
  kIomSiteServerStatusUpper,  // TS_STATUS
  kIomSiteCommsLower,         // ts_commserr
  kIomSiteCommsUpper,         // TS_COMMSERR
  kIomSiteEnd
};
// The names of the sites from kIomSiteStart on, in order.
#define IOM_SITE_NAMES \
  "ZKIMSCB", "ZKIMSCB_ENQ", "ZKIMSCB_DEQ", "DBX42DLY", "FHRELAY", "ZKIMSSTA", "ZKIMSWTO", \
      "ZKIMSUTR", "ZKIMSHEX", "ZKIMSWND", "DBX42SYS", "DBX42STO", "ZKIMSCB_FREE", "ts_status", \
      "TS_STATUS", "ts_commserr", "TS_COMMSERR"

inline constexpr uint8_t kIomTraceModule = 0x59;
inline constexpr uint32_t kIomInternalFcdSize = 200;
inline constexpr uint32_t kIomInternalSession = 100;  // the session number in the internal block
inline constexpr uint32_t kIomGetstateSize = 92;        // the answer area of GETSTATE
inline constexpr uint32_t kIomGetstateLength = 63;      // the length its first halfword asks for
inline constexpr uint32_t kIomCommsText = 81;           // the comms-error text

// Module-wide state, in the module's working storage (zero at the first entry and after a
// CANCEL). Written only by the one-time set-up, but for the GETSTATE answer, which every fetch
// overwrites: it is fetched into and read under the manager's thread lock when region byte 26
// is 1 (iomremote.cpp), each caller deciding on its own copy.
struct IomState {
  bool ready;                // the first-request switch
  char highest;              // the highest trace level at set-up
  char marker;               // remote-name marker character
  char separator;            // path separator character
  char control;              // module-control switch, 'N' from set-up on
  unsigned char internal_fcd[kIomInternalFcdSize];  // block of the module-control calls
  // The last GETSTATE answer, fetched at the points the remote-file handling names; read
  // between fetches as the copy last fetched.
  unsigned char getstate_answer[kIomGetstateSize];
  uint32_t comms_text_length;
};

// Block ids and sizes of the per-caller blocks.
namespace iomblk {
inline constexpr uint16_t kStatisticsId = 0x41A;
inline constexpr uint32_t kStatisticsSize = 20;
inline constexpr uint16_t kWorkId = 0x41B;
inline constexpr uint32_t kWorkSize = 778;
inline constexpr uint16_t kTraceBufferId = 0x41D;
inline constexpr uint32_t kTraceBufferSize = 32768;
// Cells.
inline constexpr uint32_t kGetiStatisticsCell = 24;
inline constexpr uint32_t kGetiTraceBufferCell = 28;
inline constexpr uint32_t kWorkIomCell = 12;  // in the IMSCB-WORK-BLOCK
// Region block.
inline constexpr uint32_t kRegionEnq1 = 25, kRegionEnq2 = 26, kRegionEnq3 = 29;
inline constexpr uint32_t kRegionLevelLibrary = 48, kRegionLevelDatabase = 49,
                          kRegionLevelPlain = 50;
inline constexpr uint32_t kRegionMarker = 629, kRegionSeparator = 630;
inline constexpr uint32_t kRegionServerCase = 628;  // 'U': the relay's lower-case entries
// IMSCB-WORK-BLOCK areas the module borrows.
inline constexpr uint32_t kWorkUtrRequest = 1608;
inline constexpr uint32_t kWorkTraceLine = 1640;
inline constexpr uint32_t kWorkVariable1 = 144, kWorkVariable2 = 152;  // window variables

// IOM-STATISTICS (native words).
inline constexpr uint32_t kStatRequests = 0;
inline constexpr uint32_t kStatSecond = 4;
inline constexpr uint32_t kStatUpdates = 8;
inline constexpr uint32_t kStatUpdateLimit = 12;
inline constexpr uint32_t kStatBackoutHandle = 16;
inline constexpr uint32_t kStatUpdatesIssued = 18;
inline constexpr uint32_t kStatNewFlag = 19;

// IOM-WORK, the fields in their order.
inline constexpr uint32_t kWBlockCell = 0;       // 4, then 8 bytes
inline constexpr uint32_t kWReturnCode = 20;     // native
inline constexpr uint32_t kWLogTransfer = 24;    // native: the length of the last log transfer
inline constexpr uint32_t kWStartTime = 32;      // native, hundredths within the hour
inline constexpr uint32_t kWEndTime = 36;        // native
inline constexpr uint32_t kWRba = 44;            // 4, big-endian
inline constexpr uint32_t kWLogging = 48;        // native halfword, 1 = on
inline constexpr uint32_t kWLogOffset = 50;      // native: current log offset
inline constexpr uint32_t kWLogEnd = 54;         // native: committed log end
inline constexpr uint32_t kWLogLargest = 58;     // native halfword: largest entry length
inline constexpr uint32_t kWMemoryOp = 60;       // 8: memory operation name
inline constexpr uint32_t kWLogOp = 68;          // 8: log operation name
inline constexpr uint32_t kWSession = 76;        // 4: session of the first remote request
inline constexpr uint32_t kWLogStatus = 80;      // 2: the log's status item
inline constexpr uint32_t kWOpHex = 82;          // 4
inline constexpr uint32_t kWRbaHex = 86;         // 8
inline constexpr uint32_t kWDsn = 94;            // 20
inline constexpr uint32_t kWStepKind = 114;      // two-phase step: 'Y' prepare, 'N' other
inline constexpr uint32_t kWFailureReported = 116;  // 'Y' once a server failure was handled
inline constexpr uint32_t kWRemote = 117;        // 'Y' for a file of the remote file server
inline constexpr uint32_t kWGetdfed = 118;       // the GETDFED answer
inline constexpr uint32_t kWServerStatus = 121;  // 2: the file server's status
inline constexpr uint32_t kWTrailer = 123;       // 4: inverse operation, native length, 1 byte
inline constexpr uint32_t kWTraceData = 127;     // 8: request word or trace data
inline constexpr uint32_t kWOpName = 135;        // 8
inline constexpr uint32_t kWOpCode = 151;        // 2: the operation code sent
inline constexpr uint32_t kWStatus = 153;        // 2: status for the status-text service
inline constexpr uint32_t kWShown = 155;         // 5
inline constexpr uint32_t kWStatusText = 161;    // 40
inline constexpr uint32_t kWTime = 201;          // 8 digits
inline constexpr uint32_t kWFileName = 209;      // 260
inline constexpr uint32_t kWDsnBuild = 510;      // 68
inline constexpr uint32_t kWHexLength = 578;     // native halfword, then 4, 8 and 8 bytes
inline constexpr uint32_t kWHexFirst = 580, kWHexHigh = 584, kWHexLow = 592;
inline constexpr uint32_t kWDelay = 600;         // DELAY-REQUEST, 16
inline constexpr uint32_t kWDataLength = 616;    // native length of a data event
inline constexpr uint32_t kWCommsLength = 616;   // native: the comms-error text's answer length
inline constexpr uint32_t kWCommsText = 620;     // 81
inline constexpr uint32_t kWEnd = 701;
static_assert(kWCommsText + kIomCommsText == kWEnd);
static_assert(kWEnd <= kWorkSize);
inline constexpr uint32_t kFileNameSize = 260;
// File control block bytes of a remote sequential file: X'20' when it is not logged.
inline constexpr uint32_t kShortLogSwitch = 25, kLongLogSwitch = 21;
}  // namespace iomblk

// The file control block in either layout (cobextfh.h). The short layout's address fields are
// read through the 4-byte address helper, the long layout's 8-byte slots as native pointers.
struct IomFcb {
  unsigned char* b;
  const ImsOps* ops;

  bool is_long() const { return b[FCD_LAYOUT] != 0; }
  unsigned char* at(uint32_t short_at, uint32_t long_at) const {
    return b + (is_long() ? long_at : short_at);
  }
  unsigned char* status() const { return b + FCD_STATUS; }
  unsigned char organisation() const { return b[FCD_ORGANISATION]; }
  unsigned char open_mode() const { return b[FCD_OPEN_MODE]; }
  uint16_t name_length() const { return rt_get_be16(at(FCD_NAME_LENGTH, FCDL_NAME_LENGTH)); }
  unsigned char& open_flags() const { return *at(FCD_OPEN_FLAGS, FCDL_OPEN_FLAGS); }
  void* address(uint32_t short_at, uint32_t long_at) const {
    if (!is_long()) return ops->addr32_get(b + short_at);
    void* p;
    std::memcpy(&p, b + long_at, sizeof p);
    return p;
  }
  unsigned char* record_area() const {
    return static_cast<unsigned char*>(address(FCD_RECORD_AREA, FCDL_RECORD_AREA));
  }
  const unsigned char* file_name() const {
    return static_cast<const unsigned char*>(address(FCD_FILE_NAME, FCDL_FILE_NAME));
  }
  const unsigned char* key_definition() const {
    return static_cast<const unsigned char*>(address(FCD_KEY_DEFINITION, FCDL_KEY_DEFINITION));
  }
  // The 4 bytes of relative_record the module reads (long layout: the low half).
  unsigned char* rba() const { return at(FCD_RELATIVE_RECORD, FCDL_RELATIVE_RECORD + 4); }
  uint32_t record_length() const {
    return is_long() ? rt_get_be32(b + FCDL_RECORD_LENGTH) : rt_get_be16(b + FCD_RECORD_LENGTH);
  }
  uint16_t key_length() const { return rt_get_be16(at(FCD_KEY_LENGTH, FCDL_KEY_LENGTH)); }
  unsigned char* handle() const { return at(FCD_FILE_HANDLE, FCDL_FILE_HANDLE); }
  unsigned char* session() const { return at(FCD_SERVER_SESSION, FCDL_SERVER_SESSION); }
  unsigned char* server_file() const { return at(FCD_SERVER_FILE, FCDL_SERVER_FILE); }
  uint32_t size() const { return is_long() ? FCD_SIZE_LONG : FCD_SIZE_SHORT; }
};

// One request: what every step reads.
struct Iom {
  IomState& st;
  const IomOps& ops;
  ImsNames& names;
  ImsBlocks b;
  unsigned char* stats;  // IOM-STATISTICS
  unsigned char* w;      // IOM-WORK
  unsigned char* req;    // the caller's request
  unsigned char* block;  // the caller's second item (null when not passed)

  unsigned char cls() const { return req[IOM_CLASS]; }
  unsigned char function() const { return req[IOM_FUNCTION]; }
  unsigned char* op() const { return w + iomblk::kWOpCode; }
  bool remote() const { return w[iomblk::kWRemote] == 'Y'; }
  char level(uint32_t at) const { return static_cast<char>(b.region[at]); }
  bool logging() const {
    uint16_t on;
    std::memcpy(&on, w + iomblk::kWLogging, 2);
    return on == 1;
  }
  IomFcb fcb(unsigned char* block_at) const { return IomFcb{block_at, &ops.ims}; }
};

// Whether the region uses the relay's lower-case entries (ts_status, ts_commserr).
inline bool iom_lower_case_relay(const Iom& m) {
  return m.b.region[iomblk::kRegionServerCase] == 'U';
}

// Operation bytes.
inline bool iom_is_open(unsigned char f) { return f < 0x03; }
bool iom_is_read(unsigned char f);

// --- iomcore.cpp ---
// One call of ZKIMSIOM with the request and the second item (null when not passed).
int32_t iom_request(IomState& st, const IomOps& ops, ImsNames& names, unsigned char* request,
                    unsigned char* block);
// The time of day as hundredths of a second within the hour.
uint32_t iom_time_in_hour(Iom& m);
// The data hook, event X'C2', X'59' and event (X'01': after a request), with length bytes at
// IOM-WORK's trace data, when the trace bits have X'08'.
void iom_data_hook(Iom& m, const unsigned char* data, uint32_t length, uint8_t event = 0x01);
// The main I/O sequence of a file class on m.block.
void iom_main_sequence(Iom& m);
// The internal call of module control: the operation on the module's own block, which carries
// the caller's file-server session number.
void iom_internal_call(Iom& m, unsigned char op0, unsigned char op1);
// The caller's running count and flags of the unit of work, cleared at its end.
void iom_end_unit_of_work(Iom& m);

// --- iomfh.cpp ---
// The file-handler call: the enqueue bracket, the "PRE " data event and EXTFH.
void iom_fh_call(Iom& m, unsigned char* opcode, unsigned char* block);
// The retry of an open that ended with 9/065.
void iom_open_retry(Iom& m, unsigned char* block);
// The file name of block, name_length characters (at most 260) padded with spaces to 260, into
// to; spaces when the block names none.
void iom_copy_name(const IomFcb& f, unsigned char* to);

// --- iomtrace.cpp ---
// The trace line after a traced file-handler call on block, with the key line of a keyed
// operation.
void iom_trace_line(Iom& m, unsigned char* block);
// The file-server line after a two-phase step, when the highest trace level is above '0'.
void iom_trace_server_line(Iom& m);
// The hexadecimal form of n bytes (2 or 4) through ZKIMSHEX: 2n characters, high and low digit
// of each byte in turn, at to.
void iom_hex(Iom& m, const unsigned char* data, uint16_t n, unsigned char* to);
// The memory window (id "IO0104" or "IO0205") for a refused block: the operation name, the
// result and the size cell.
void iom_memory_window(Iom& m, const char* id, const char* operation, int32_t rc);
// The trace records before (open, close) and after (open, reads) the handler call.
void iom_trace_before(Iom& m, unsigned char* block);
void iom_trace_after(Iom& m, unsigned char* block);

// --- iomremote.cpp ---
// Open checks of library files (class X'DD') and of remote names (class X'DF').
void iom_open_check_library(Iom& m, unsigned char* block);
void iom_open_check_remote(Iom& m, unsigned char* block);
// After the handler call of a remote file: failure handling and session bookkeeping.
void iom_remote_after(Iom& m, unsigned char* block);
// The two-phase step of module control 06 (kind 'Y') and 09 (kind 'N').
void iom_two_phase(Iom& m, char kind);
// The window id (6 characters) with the work block's answer item and count variables of the
// given widths, each from its own area; answers nothing, the answer stays in the work block.
void iom_window(Iom& m, const char* id, std::initializer_list<ImsArg> variables);

// --- iomtext.cpp ---
// IO-ERROR-MESSAGE: an error on a library or system file (block) open for input.
void iom_library_report(Iom& m, unsigned char* block);
// FILE-SERVER-ERROR-MESSAGE: a file-server status on f (9/124 also asks the relay for its
// comms-error text).
void iom_server_error_message(Iom& m, const IomFcb& f);
// FILE-SERVER-FAILURE-MESSAGE: a failed commit step (the operation code in IOM-WORK) with the
// server's status code and the caller's session.
void iom_server_failure_message(Iom& m);

// --- iomlog.cpp ---
// The before-image log: an entry before a database write or delete (and on A4), its commit after
// the update succeeded.
void iom_log_entry(Iom& m, unsigned char* block);
void iom_log_commit(Iom& m);
// Module control of the log: sub-functions A1-A5.
void iom_control_log(Iom& m);
