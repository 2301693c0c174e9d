// The database utility job step ZKDBUJCL: splits the step's parameter text into a function and a
// DBD name, asks the utility ZKIMSDBU for its version (request version 3), hands it the checked
// function with a listing file of the step's own, prints the listing and deletes that file, and
// ends with a completion line and the step return code, 0 or 20. A text beginning "/" goes whole
// to the configuration module zK_KS_IMS_DBC instead, whose answer records are printed. Every
// print line goes to ZKDBUJC3.
//
// Everything outside goes through DbuOps; the state lies in DbuState, the module's working
// storage in low storage (so that the listing's file control block can name its record and name
// areas in its 4-byte fields, and a CANCEL starts it afresh). The configuration answer lies in a
// buffer of its own that the module keeps apart from that storage. One copy per process: the
// one-time set-up of the file control block runs under the program lock; a step takes no lock,
// so two steps must not run the module at the same time.
#pragma once

#include <cstdint>

#include "ims/common/imscommon.h"
#include "ims/region/dbuparm.h"

// The module's sites in its call-name table, in this order (the module's ImsNames).
enum DbuSite : int {
  kDbuSiteLibrary = kImsModuleSites,  // "ZKIMSLBR.lbr"
  kDbuSiteStart,                      // ZKDBUJC1
  kDbuSitePrint,                      // ZKDBUJC3
  kDbuSiteResource,                   // MVS_JOB_STEP_RESOURCE_MGR
  kDbuSiteUtility,                    // ZKIMSDBU
  kDbuSiteConfig,                     // zK_KS_IMS_DBC
};

// DBU-REQUEST, the utility's one parameter.
namespace dbureq {
inline constexpr uint32_t kVersion = 0;      // big-endian 2: 3
inline constexpr uint32_t kReturnCode = 2;   // out: big-endian 2, unsigned
inline constexpr uint32_t kFunction = 6;     // 12 characters
inline constexpr uint32_t kMessage = 30;     // out: 80 characters
inline constexpr uint32_t kDbd = 494;        // 8 characters
inline constexpr uint32_t kListingFlag = 1024;  // "Y": write the listing to the file named next
inline constexpr uint32_t kListingName = 1025;  // 260 characters, blank-padded
inline constexpr uint32_t kDataSet = 1305;   // 260 characters
inline constexpr uint32_t kNameWidth = 260;
inline constexpr uint32_t kSize = 1870;
inline constexpr uint16_t kRequestVersion = 3;
}  // namespace dbureq

// The job-step resource request.
namespace dbures {
inline constexpr uint32_t kSize = 252;
inline constexpr uint32_t kDdName = 12;    // 8 characters
inline constexpr uint32_t kDataSet = 32;   // 4-byte address of the data-set name, zero-ended
inline constexpr uint32_t kFunctionDd = 5;
}  // namespace dbures

inline constexpr uint32_t kDbuFcbSize = 98;  // the short layout
inline constexpr uint8_t kDbuStepFailed = 20;

struct DbuState {
  unsigned char fcb[kDbuFcbSize];
  unsigned char record[kDbuLineWidth];           // the record area the block names
  unsigned char name[dbureq::kNameWidth];        // the file-name area the block names
  unsigned char request[dbureq::kSize];          // DBU-REQUEST
  unsigned char resource[dbures::kSize];         // the job-step resource request
  DbuFields fields;
  uint32_t fields_cut;                           // kDbuCut...: fields longer than their width
  unsigned char data_set[dbureq::kNameWidth];    // the DD's data-set name, kept for the function
  bool data_set_kept;
  uint8_t step_rc;
  unsigned char line[kDbuLineWidth];             // the print line
  bool set_up;
};

struct DbuOps {
  const ImsOps* ims;
  ImsNames* names;
  int32_t (*extfh)(unsigned char* opcode, unsigned char* fcb);
  // Records the block's error and reports it; in the run time it does not come back.
  int32_t (*file_error)(unsigned char* fcb);
  int (*delete_file)(const char* name);
  // Makes a new owner-only file "./<prefix><n>" and copies its name, zero-ended, into a
  // 260-byte buffer: 0, or 1 with no file made.
  int (*tempnam)(char* buffer, const char* prefix);
  void* (*eloc)(const char* name, int32_t length);
  int (*program_lock)();
  int (*program_unlock)();
  unsigned char* dbc_buffer;  // kDbcBufferSize bytes
};

// The one-time set-up: with the set-up flag clear, takes the program lock, tests the flag
// again, fills the listing's file control block (line sequential, 80-character records, closed)
// with the addresses of the record and name areas, sets the flag and releases the lock.
void dbu_setup(DbuState& s, const DbuOps& ops);

// One step with the parameter DBUJCL-PARM (null when it is not passed): the print lines through
// ZKDBUJC3, and the step return code, 0 or 20, as the answer. The set-up must have run. A file
// error of the listing is reported through ops.file_error.
int32_t dbu_step(DbuState& s, const DbuOps& ops, const unsigned char* parm);

// The module's cancel routine: closes the listing when its block shows it open.
void dbu_cancel(DbuState& s, const DbuOps& ops);
