// The DL/I interface in the AER form (entry AERTDLI of DLIAERX) and the resource-recovery entries
// (SRRCMIT, ATRCMIT, SRRBACK, ATRBACK): the KDXA session of the process opened and closed through
// the session module ZKIMSDA, the PSB allocated and released through it, commit and backout, and
// every other DL/I call forwarded to AIBTDLI in the count form, bracketed by the AER mode.
//
// State: AerModuleData, one per process in the module's working storage (low storage, taken at
// the first entry, so a CANCEL starts it afresh). It holds the session flags and the trace answer,
// shared by every caller of the process without a lock: the session is the process's, not the
// caller's, and two threads that call at once share this view of it (ZKIMSDA keeps its own state
// per caller). What one call sends (the function, the forwarded count, the KDXA request, the
// trace request) is an AerRequest in the call's own storage, so that two threads calling at once
// each send their own. The one-time call of the program library runs under the manager's thread
// lock when the region asks for it. Per caller, the manager's work block is used (the window, the
// operator message and the trace text).
#pragma once

#include <cstdint>

#include "ims/common/imscommon.h"
#include "ims/common/imsutrcall.h"

// The module's call sites, after the manager's.
enum AerSite : int {
  kAerSiteLibrary = kImsModuleSites,  // WKIMS.LBR
  kAerSiteSession,                    // ZKIMSDA
  kAerSiteDli,                        // AIBTDLI
  kAerSiteSystem,                     // DBX42SYS
  kAerSiteTrace,                      // ZKIMSUTR
  kAerSiteHex,                        // ZKIMSHEX
  kAerSiteWto,                        // DBX42WTO
  kAerSiteWindow,                     // ZKIMSWND
  kAerSiteStop,                       // DBX42STO
};

// The module's call-name table.
ImsNames& aer_names();

// KDXA-REQUEST: four big-endian halfwords.
namespace kdxa {
inline constexpr uint32_t kSize = 8;
inline constexpr uint32_t kVersion = 0;
inline constexpr uint32_t kFunction = 2;
inline constexpr uint32_t kReturn = 4;
inline constexpr uint32_t kReason = 6;
inline constexpr uint16_t kSignOn = 1;
inline constexpr uint16_t kSignOff = 2;
inline constexpr uint16_t kCommit = 4;
inline constexpr uint16_t kBackOut = 5;
inline constexpr uint16_t kAllocate = 6;
inline constexpr uint16_t kRelease = 8;
}  // namespace kdxa

// The module's working storage, one per process. The one-character switches hold 'Y' or 'N'.
struct AerModuleData {
  uint8_t ready;        // 0 until aer_data_start ran (the loader zero-fills the data at first entry)
  bool library_called;  // the program library was called (the first-call switch is 'N')
  char signed_on;
  char psb_allocated;
  char implicit_session;  // 'Y' when APSB opened the session itself
  unsigned char trace_answer;  // DBX42SYS's answer to "GETPCBT "; 'Y': trace; asked while <= ' '
  unsigned char control_head[4];  // X'86860102'
};

// The items one call builds for the programs it calls, in the call's own storage.
struct AerRequest {
  char function[4];               // the call's function, or "CMIT", "ROLL"
  char control_word[4];           // "AEON", "AEOF"
  unsigned char request_word[8];  // "GETPCBT "; the AIB return and reason codes for the trace
  unsigned char trace_answer;     // DBX42SYS's answer, before it goes to the module's data
  char psb_name[8];
  char option[8];                 // "/AERTDLI" (sign on), "IOPCB   " (allocate)
  unsigned char commit_rc[4];     // big-endian
  unsigned char kdxa[kdxa::kSize];
  unsigned char forwarded_count[4];  // big-endian: the count AIBTDLI sees
  unsigned char utr_request[28];     // UTR-REQUEST, caller "AERTDLI "
  unsigned char hex[kImsHexFieldsSize];
};

// Gives the data its initial values.
void aer_data_start(AerModuleData& d);

// Gives a call's requests their initial values (the KDXA version 1, the trace caller "AERTDLI ").
void aer_request_start(AerRequest& r);

// One call of AERTDLI: params are the caller's 19 linkage slots (null past the items passed).
// Answers the module's return code: the result of the last program it called (the after-call
// hook's when tracing is on). Run-time errors: 105 (a manager block missing), 198 (a null trace
// hook while tracing).
int32_t aer_call(AerModuleData& d, const ImsOps& ops, void* const* params);

// Commit (back_out false: SRRCMIT, ATRCMIT) or backout (true: SRRBACK, ATRBACK) of the session:
// the result, 0 without a session, goes big-endian into the caller's 4-byte parameter rc (when
// passed). Answers as aer_call.
int32_t aer_sync(AerModuleData& d, const ImsOps& ops, unsigned char* rc, bool back_out);
