// The DL/I call trace ZKIMSTR: CALL "ZKIMSTR" USING TR-REQUEST (28), TR-OPTIONS, TR-DATA
// [, statistics or timing]. Each request lays one piece of trace output out as listing lines
// (80-column records of the file the job step allocates as "IMSTRACE", tracelist.cpp) and as
// typed records of the trace record file named in TR-OPTIONS +25 (tracefile.cpp); trace.cpp
// holds the request, the first-request set-up and the write step that feeds both.
//
// TrState is the module's working storage in low storage (the file control blocks' 4-byte
// fields name its areas; a CANCEL starts it afresh), one copy per process shared by every
// caller. Per-request scratch lies in the caller's TRACE-WORK-BLOCK (trwork), one per caller's
// work block. Locks, never held across a hook call:
//   - the manager's thread lock (only when region byte 26 is 1) around the first-request set-up,
//     every use of the record file and its close; the kit's lock, like the manager's, is
//     recursive, so the set-up's own writes may take it again;
//   - the program lock around the listing block's one-time set-up only;
//   - the listing mutex (TrOps::listing_lock) around each listing line's copy into the shared
//     record area and its write, and around the listing's close, so no line is torn. It is made
//     once per process outside TrState. Lock order: thread lock, then listing mutex.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "cobfname.h"
#include "ims/common/imscommon.h"

// TR-REQUEST.
namespace trreq {
inline constexpr uint32_t kFunction = 0;  // 4 characters
inline constexpr uint32_t kStatus = 4;    // out: "0000"
inline constexpr uint32_t kLabel = 8;     // 8 characters
inline constexpr uint32_t kDataName = 16;  // 8 characters
inline constexpr uint32_t kLength = 24;   // native 2
inline constexpr uint32_t kHexFlag = 26;
inline constexpr uint32_t kDone = 27;     // out: "N"
inline constexpr uint32_t kSize = 28;
}  // namespace trreq

// TR-OPTIONS: the fields the module uses.
namespace tropt {
inline constexpr uint32_t kTiming = 14;   // "T": STAT shows the timing block
inline constexpr uint32_t kFirst = 19;    // out: "N" on the first request of the process
inline constexpr uint32_t kFileName = 25;  // 50 characters, blank: no record file
inline constexpr uint32_t kFileNameLength = 50;
}  // namespace tropt

// System block fields the module reads.
namespace imscb {
inline constexpr uint32_t kRegionTraceOptions = 48;  // options 1-3, characters "0" off
inline constexpr uint32_t kRegionTraceDir = 56;      // 12 characters
inline constexpr uint32_t kWorkTraceAnchor = 64;     // anchor cell of TRACE-WORK-BLOCK
}  // namespace imscb

// v as width digits with leading zeros at at (the high digits of a larger v are dropped).
inline void tr_digits(char* at, uint32_t v, int width) {
  for (int i = width - 1; i >= 0; --i) {
    at[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
}

// File control block fields that both the listing and the record file set, and the status test.
namespace trfcb {
inline constexpr uint32_t kWriteThrough = 25;
inline constexpr uint32_t kMaxRecord = 38;  // big-endian 2
inline constexpr uint32_t kMinRecord = 50;  // big-endian 2
inline bool status_is(const unsigned char* fcb, const char* status) {
  return fcb[0] == static_cast<unsigned char>(status[0]) &&
         fcb[1] == static_cast<unsigned char>(status[1]);
}
}  // namespace trfcb

// TRACE-WORK-BLOCK (block id X'46D'): scratch of one request.
namespace trwork {
inline constexpr uint32_t kSize = 2322;
inline constexpr uint16_t kId = 0x46D;
inline constexpr uint32_t kLabel = 0;       // 10 characters, "name:" and blanks
inline constexpr uint32_t kPiece = 10;      // 100: the current piece
inline constexpr uint32_t kPrevious = 110;  // 100: the previous piece
inline constexpr uint32_t kChars = 210;     // 100: the character line
inline constexpr uint32_t kHex1 = 310;      // 100: the first hexadecimal line
inline constexpr uint32_t kHex2 = 410;      // 100: the second hexadecimal line
inline constexpr uint32_t kPrint = 510;     // 80: the print line
inline constexpr uint32_t kRecord = 590;    // 100: the record file's record buffer
inline constexpr uint32_t kHexLength = 690;  // native 2: the piece length for ZKIMSHEX
inline constexpr uint32_t kDataName = 692;  // 8: the data name of the current piece
inline constexpr uint32_t kSplit = 700;     // 24: the file-name parameter block
inline constexpr uint32_t kJoin = 724;      // 256: the join's result
inline constexpr uint32_t kPid = 980;       // 18: the GETPID answer
inline constexpr uint32_t kCell = 998;      // 4: an answered pointer
inline constexpr uint32_t kIdeType = 1002;  // 1: the GIDETYPE answer
inline constexpr uint32_t kResource = 1004;  // 252: the job-step resource manager's request
inline constexpr uint32_t kText = 1256;     // 80: a STAT, TIME or banner line
inline constexpr uint32_t kBanner = 1336;   // 28: the banner's own TR-REQUEST
inline constexpr uint32_t kKey = 1364;      // 12: a settings key
inline constexpr uint32_t kValue = 1376;    // 256: a setting's or a variable's value
inline constexpr uint32_t kFit = 1632;      // 4: the fitter's control, native 256 and width
inline constexpr uint32_t kClock = 1636;    // 11: the time of day "Hh:mm:ss.hh"
inline constexpr uint32_t kEnd = 1647;
}  // namespace trwork
static_assert(trwork::kResource + 252 <= trwork::kText && trwork::kEnd <= trwork::kSize);

inline constexpr uint32_t kTrPoolSize = 393;
inline constexpr uint32_t kTrFcbSize = 100;  // the short layout, with room to 100
inline constexpr uint32_t kTrNameSize = 260;
inline constexpr uint32_t kTrLine = 80;
inline constexpr uint32_t kTrDataRecordMax = 32768;

// TRACE-TEXT-POOL offsets (from 0) of the texts the listing uses.
namespace trpool {
inline constexpr uint32_t kRepeatLead = 73;  // 2
inline constexpr uint32_t kRepeatText = 75;  // 24
inline constexpr uint32_t kRulerName = 99;   // 8
inline constexpr uint32_t kTimeLabel = 107;  // 14
inline constexpr uint32_t kElapsedLabel = 121;  // 8
inline constexpr uint32_t kUserHeading = 129;   // 25
inline constexpr uint32_t kProgramHeading = 154;  // 12
inline constexpr uint32_t kApplHeading = 166;   // 23
inline constexpr uint32_t kStatsTail = 189;     // 20
inline constexpr uint32_t kRegionHeading = 209;  // 42
inline constexpr uint32_t kTimingHeading = 251;  // 44
inline constexpr uint32_t kElapsedHeading = 295;  // 33
inline constexpr uint32_t kRunLabel = 328;      // 5
inline constexpr uint32_t kBannerTitle = 333;   // 42
inline constexpr uint32_t kCurrentDir = 375;    // 18
}  // namespace trpool

struct TrState {
  bool first_done;  // the first-request set-up has run
  char flush;       // 0 until read, then 'Y' or 'N'
  char pool[kTrPoolSize];
  // The listing.
  bool listing_ready;  // the block's area fields are set
  char listing_open;   // 'Y' while open
  unsigned char listing_fcb[kTrFcbSize];
  unsigned char listing_record[kTrLine];
  unsigned char listing_name[kTrNameSize];
  // The record file: state 0 or 'N' closed, 'Y' open, 'E' failed for good.
  char file_state;
  char write_stop;  // 'Y' after a failed write
  unsigned char file_fcb[kTrFcbSize];
  char file_name[kTrNameSize];
  char open_name[kTrNameSize];
};

// Call sites of the module's call-name table, after the manager's.
enum TrSite : int {
  kTrSiteSet = kImsModuleSites,  // DBX42SET
  kTrSiteSys,                    // DBX42SYS
  kTrSiteLit,                    // DBX42LIT
  kTrSiteDf,                     // DBX42DF
  kTrSiteHex,                    // ZKIMSHEX
  kTrSiteStatus,                 // ZKIMSSTA
  kTrSiteWto,                    // ZKIMSWTO
  kTrSiteResource,               // MVS_JOB_STEP_RESOURCE_MGR
  kTrSiteFit,                    // DBX42FIT
};
#define ZK_TR_CALL_NAMES "DBX42SET", "DBX42SYS", "DBX42LIT", "DBX42DF", "ZKIMSHEX", "ZKIMSSTA", \
                         "ZKIMSWTO", "MVS_JOB_STEP_RESOURCE_MGR", "DBX42FIT"

// What the module reaches beyond ImsOps: the run time's entries.
struct TrOps {
  const ImsOps* ims;
  ImsNames* names;
  int32_t (*extfh)(unsigned char* opcode, unsigned char* fcb);
  int (*split)(FileNameSplitBlock* block, char* name);
  int (*join)(FileNameSplitBlock* block, char* output, const char* path, const char* base,
              const char* extension);
  int32_t (*date)(char* field, int32_t length);  // YYMMDD
  int32_t (*time)(char* field, int32_t length);  // HHMMSShh
  // The environment: the name of the next value read (up to its first blank), then the value
  // into field, blank-padded or cut; a variable not set leaves field unchanged.
  int32_t (*env_name)(char* name, int32_t length);
  int32_t (*env_value)(char* field, int32_t length);
  int (*program_lock)();
  int (*program_unlock)();
  void (*listing_lock)();
  void (*listing_unlock)();
};

// One call: the items passed (null past them) and their number.
struct TrCall {
  unsigned char* request;
  unsigned char* options;
  unsigned char* data;
  unsigned char* figures;  // TR-STATISTICS or TR-TIMING
  int params;
};

// One request in progress.
struct TrRun {
  TrState& s;
  const TrOps& ops;
  ImsBlocks b;
  unsigned char* w;  // TRACE-WORK-BLOCK
  TrCall call;
  int32_t rc;        // the result of the last program called
  bool threads;      // region byte 26 is 1: take the manager's thread lock
};

// A whole request. Answers the module's return code: the result of the last program called, of
// the exit hook when tracing is on. TR-REQUEST +4 is "0000" whatever happened.
int32_t tr_request(TrState& s, const TrOps& ops, const TrCall& call);

// --- Shared by the request's parts (trace*.cpp) ---

// CALL of site with the items; keeps the result as the request's return code.
int32_t tr_call(TrRun& r, int site, std::initializer_list<ImsArg> args);
// The request's label in the work block, from TR-REQUEST's.
void tr_label(TrRun& r);
void tr_thread_lock(TrRun& r);
void tr_thread_unlock(TrRun& r);

// The write step: the request's listing lines, its records when TR-OPTIONS names a record file,
// and with the flush switch on the record file's close.
void tr_write(TrRun& r);

// The listing (tracelist.cpp). Opening during the first-request set-up; the layout of one
// request into lines; the close.
void tr_listing_open(TrRun& r);
void tr_listing_lines(TrRun& r);
void tr_listing_close(TrState& s, const TrOps& ops);

// The record file (tracefile.cpp): one request's records, under the thread lock when asked;
// the close, with its message on a failure.
void tr_file_write(TrRun& r);
void tr_file_close(TrRun& r);

// STAT and TIME lines (tracestat.cpp) and the start-up banner (tracebanner.cpp).
void tr_stat(TrRun& r);
void tr_time(TrRun& r);
void tr_banner(TrRun& r);
