// ZKIMSCDB, the CICS-side session interface: the door of a CICS-style transaction region to the
// IMS databases. One CDB-REQUEST (native halfwords: version, function, return code, product,
// process number) per call: the once-per-process initialisation, sign-on and sign-off of a
// session, the two-phase commit of a unit of work, the character set and the address forms of
// region control. DBX42CI (CDB-COMMAND: an 8-character command and a native halfword answer) tells
// it that DL/I has been terminated and answers the process number recorded at sign-on.
//
// State: CdbState, the module's working storage in low storage, one per process and shared by
// every caller without a lock. It owns the control-block manager's three blocks for the process
// (their addresses go into the manager's 4-byte fields): the manager initialises them at the first
// call, and again at the first sign-on after a sign-off has ended the manager, so that no session
// runs on an ended manager with anchors that still hold freed blocks.
#pragma once

#include <cstdint>

#include "ims/common/imscommon.h"
#include "ims/region/kdxa.h"
#include "ims/region/utrline.h"

// CDB-REQUEST (native halfwords).
namespace cdbreq {
inline constexpr uint32_t kVersion = 0;
inline constexpr uint32_t kFunction = 2;
inline constexpr uint32_t kReturn = 4;
inline constexpr uint32_t kProduct = 6;
inline constexpr uint32_t kProcess = 8;
inline constexpr uint32_t kSize = 10;
}  // namespace cdbreq

// CDB-COMMAND.
namespace cdbcmd {
inline constexpr uint32_t kCommand = 0;  // 8
inline constexpr uint32_t kAnswer = 8;   // native halfword
inline constexpr uint32_t kSize = 10;
}  // namespace cdbcmd

inline constexpr uint32_t kCdbRegionSize = 672, kCdbWorkSize = 1792, kCdbGetiSize = 201;

struct CdbState {
  unsigned char region[kCdbRegionSize];  // the system block
  unsigned char work[kCdbWorkSize];
  unsigned char geti[kCdbGetiSize];   // IMSCB-GETI-BLOCK
  unsigned char cic[33];              // CIC-REQUEST
  unsigned char cc0[cc0req::kSize];   // CC0-REQUEST
  unsigned char utr[utrline::kSize];  // UTR-LINE-REQUEST
  char utr_text[utrline::kText];
  char word[8];
  unsigned char set_answer[80];
  unsigned char ks;  // the value sent with "SETKS   "
  int16_t status;    // COBOLDLI's status
  uint16_t supported, version, product, process;
  int32_t rc;
  char ready;           // the initial values are set
  char initialised;     // "Y" after the first call's initialisation
  char dli_terminated;  // "Y" after DBX42CI "DLITERM "
  char decided;         // "Y" after commit, backout or sign-off
  char debug;           // "?" until ZKIMS_DEBUGBREAK has been read
  char ended;           // "Y" after a sign-off has ended the manager
};

struct CdbOps {
  const ImsOps* ims;
  void* (*eloc)(const char* name, int32_t length);  // zK_eloc
  int32_t (*debug_break)();                         // CBL_DEBUGBREAK
  void (*env_read)(const char* name, char* field, int32_t length);
};

// The module's call-name table (the manager's entries first).
ImsNames& cdb_names();

// A call of ZKIMSCDB with its 10-byte request. Answers 0.
int32_t cdb_request(CdbState& state, const CdbOps& ops, unsigned char* request);

// A call of DBX42CI with its 10-byte command. Answers 0.
int32_t cdb_command(CdbState& state, unsigned char* command);
