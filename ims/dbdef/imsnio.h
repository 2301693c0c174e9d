// ZKIMSNIO's logic: keyed access to the system definition file IMSGEN2.DAT of every IMS library
// (library n is the directory of the setting IMSLIBnn, 1 to 25, searched in number order).
// One call: LIB-FUNCTION (4 characters), LIB-STATUS (2), LIB-IO-AREA (the caller's record area).
//
// Owns the module-wide state (NioWork): the open state, the library table with each library
// file's file control block and browse record, the one record area every file control block
// points at, and the key definition block they share. The state lives once per process in the
// module's working storage, which lies in low storage because the file control blocks carry
// 4-byte addresses of the record area, the entry's file name and the key block. All of it is
// shared by every caller: while region byte 26 is 1 the manager's thread lock is held around the
// whole function (the trace hooks run outside it); otherwise callers must not enter from two
// threads at once.
#pragma once

#include <cstdint>

#include "ims/common/imscommon.h"
#include "ims/dbdef/imsgen2.h"

inline constexpr int kNioLibraries = 25;
inline constexpr uint32_t kNioFcdSize = 140;
inline constexpr uint32_t kNioKeyBlockSize = 40;
inline constexpr uint32_t kNioNameSize = 24;  // the file name an entry keeps

// LIB-FILE-ENTRY: 421 bytes.
struct NioEntry {
  unsigned char state;  // 0 untried; "N" opening; "Y" open; "X" absent; "E" failed
  char name[kNioNameSize];
  unsigned char fcd[kNioFcdSize];
  unsigned char browse[imsgen2::kBrowseRecord];  // key of nine X'FF': none
};
static_assert(sizeof(NioEntry) == 421);

struct NioWork {
  unsigned char loaded;  // 0 until the initial values are set (a CANCEL clears it)
  char module_state;     // " " closed, "H" retrieval over all libraries, "1" one library
  char suppress;         // "Y" while an open on demand runs
  char browse_type;      // "N": no browse
  uint16_t current_library;
  unsigned char browse_low_key[imsgen2::kKeyLength];
  unsigned char iom[9];  // class, function, flag, length (4), file status (2)
  char imslib_key[8];
  char imslib_answer[16];
  char file_name[32];
  NioEntry table[kNioLibraries];
  unsigned char fcd_template[kNioFcdSize];
  unsigned char key_block[kNioKeyBlockSize];
  unsigned char record[imsgen2::kRecordMax];
};

// The module's sites after the manager's.
enum NioSite : int { kNioSiteSet = kImsModuleSites, kNioSiteIom, kNioSites };

// What the logic reaches outside: the operations table, the module's call names (the manager's
// four, then DBX42SET and ZKIMSIOM) and the run time's clock as yymmdd and hhmmsshh digits.
struct NioEnv {
  const ImsOps& ops;
  ImsNames& names;
  void (*clock)(void* context, char* yymmdd, char* hhmmsshh);
};

// One call of ZKIMSNIO; answers the module's return value, which is the result of the last call
// made inside it (the after-call hook's when tracing is on).
int32_t nio_request(NioWork& w, const NioEnv& env, const unsigned char* function,
                    unsigned char* status, unsigned char* area);
