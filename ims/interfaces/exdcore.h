// The EXEC DLI run time's core: one call of ZKIMSEXD with its command block, the application's
// DIB and up to eight data areas. The core carries out the commands it owns (PSB scheduling and
// termination, storage requests, key feedback copy, segment moves, query, path building) and turns
// every other command into one DL/I call in the count form through CBLTDLI, reporting the outcome
// in the DIB. Everything outside is reached through ExdOps, so that the module (zkimsexd.cpp) and
// the fuzz harness each fill it their own way.
//
// State: one ExdState per process (the module's working storage), kept between calls: the
// first-call settings, the storage mode, the path being built and the segments still to move, and
// the one I/O area of every DL/I call. The module's entry serialises whole calls (zkimsexd.cpp);
// the core takes no lock.
#pragma once

#include <cstdint>

#include "ims/common/imscommon.h"

// What the core reaches besides the CALLs by name of ImsOps.
struct ExdOps {
  ImsOps ims;
  // CBL_MEMCK: 0 when the range from *pointer for the big-endian length is accessible (a shorter
  // accessible part written back as the length), else non-zero.
  int (*memck)(void* context, void* const* pointer, unsigned char* length);
  // _PTRFN1 and _PTRFN2: between the calling program's 4-byte pointer form and an address.
  int (*ptrfn1)(void* context, const uint8_t* cell, void** pointer);
  int (*ptrfn2)(void* context, uint8_t* cell, void* const* pointer);
  // The environment value of name into field (length bytes, padded with spaces): false, field
  // untouched, when it is unset or empty.
  bool (*env)(void* context, const char* name, char* field, int32_t length);
};

// The call sites of the module's call-name table, after the manager's.
enum ExdSite : int {
  kExdSiteLit = kImsModuleSites,  // DBX42LIT
  kExdSiteSys,                    // DBX42SYS
  kExdSiteCic,                    // ZKIMSCIC
  kExdSiteDli,                    // CBLTDLI
  kExdSiteAcb,                    // ACBTABLE
  kExdSiteFree,                   // ZKIMSCB_FREE
  kExdSiteWnd,                    // ZKIMSWND
  kExdSiteStop,                   // DBX42STO
  kExdSiteProcessor,              // COBOLDLI
  kExdSiteCount
};

// The program called at site, and the module's call-name table with every site.
const char* exd_site_program(int site);
ImsNames exd_names();

namespace exd {
inline constexpr uint32_t kIoArea = 60000;      // EXD-IO-AREA
inline constexpr uint32_t kSsaSlot = 4000;      // area 2: 15 SSA slots
inline constexpr int kSsaSlots = 15;
inline constexpr int kAreas = 8;
inline constexpr uint32_t kPcbSize = 550;
inline constexpr uint32_t kKeyFeedback = 36;    // PCB: key feedback area
inline constexpr uint32_t kKeyCopyMax = kPcbSize - kKeyFeedback;
inline constexpr uint16_t kStorageBlockId = 0x4C4;
// EXEC-DLI-BLOCK.
inline constexpr uint32_t kBlockVersion = 0, kBlockCount = 2, kBlockCode = 6, kBlockPcb = 10,
                          kBlockLength = 12, kBlockStorage = 16, kBlockName = 20,
                          kBlockMarker = 28, kBlockCleared = 32, kBlockStatFamily = 34,
                          kBlockStatFifth = 35, kBlockClass = 36;
}  // namespace exd

// The module's state, kept between calls (working storage; zero at the first entry).
struct ExdState {
  bool initialised;
  char literals[20];            // DBX42LIT: text 1 (status zeros), text 2 (invalid PCB)
  unsigned char getstate[63];   // GETSTATE-ANSWER; region mode at 37
  char pcbcall[2];              // ZKIMS_PCBCALL, "? " when unset
  char dosvs;                   // 'Y' or 'N' from KS_IMS_DOSVS_PCB
  char variable;                // 'Y' while this call's segments are variable length
  char keep;                    // 'Y' while PSG1/PSG2 build a path
  char mode;                    // storage mode: ' ', 'P', 'C', 'M'
  uint32_t position;            // 1-based next position in io
  int16_t segments;             // segments still to move by GSIO
  unsigned char gars[17];       // COBOLDLI "GARS": 15 level flags, native length
  unsigned char io_length[4];   // checkpoint calls: the I/O area length 32760, big-endian
  unsigned char io[exd::kIoArea];  // EXD-IO-AREA
};

// The items of one call; a null item is one the caller did not pass.
struct ExdItems {
  unsigned char* block;                // EXEC-DLI-BLOCK
  unsigned char* dib;                  // DIB
  unsigned char* areas[exd::kAreas];   // areas 1 to 8
};

// One call of ZKIMSEXD. Answers the return code of the last module it called (0 when none). A
// call without its block or DIB does nothing.
int32_t exd_call(ExdState& state, const ExdOps& ops, ImsNames& names, const ExdItems& items);
