// ZKIMSEP, the application entry driver: starts the application program of a region. Its caller
// passes EP-REQUEST, which names the region's PSB block, and ENT-REQUEST; the driver prepares the
// PCBs, builds the program's parameter list, finds out what kind of program it is, converts the
// PCBs' text fields when the program's code-set attribute asks for it and calls the program. It
// can instead hand the start to DBX42ENT, call the program directly, or cancel it.
//
// The logic reaches everything outside through ImsOps (CALLs by name, low storage) and EpRuntime
// (the run time's entries for callers that are not COBOL programs), so it can be tried with fakes.
// Its state is EpWork, the module's working storage: one block of low storage, process-wide, so
// that the PL/I address cells in it fit 4-byte fields. The module takes no lock: a region starts
// its one application once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cobproginf.h"
#include "ims/common/imscommon.h"

namespace zkimsep {

// EP-REQUEST.
inline constexpr uint32_t kReqFunction = 0;  // "TEST", "CAN " or "CALL"
inline constexpr uint32_t kReqError = 4;     // native halfword: 1 for a refused request
inline constexpr uint32_t kReqDirect = 6;    // 'Y': direct call
inline constexpr uint32_t kReqHandOver = 7;  // 'Y': hand the start to DBX42ENT
inline constexpr uint32_t kReqPsb = 8;       // 4-byte address of the REGION-PSB-BLOCK
inline constexpr uint32_t kReqProgram = 13;  // 22 characters
inline constexpr uint32_t kReqProgramSize = 22;
inline constexpr uint32_t kReqCalledDirect =
    35;                                         // 'N' at the start of CALL, 'Y' after a direct call
inline constexpr uint32_t kReqPliCells = 36;    // 'Y' always, 'D' only with a direct call
inline constexpr uint32_t kReqReturnCode = 37;  // big-endian fullword
inline constexpr uint32_t kRequestSize = 41;

// ENT-REQUEST.
inline constexpr uint32_t kEntFunction = 0;
inline constexpr uint32_t kEntProgram = 4;
inline constexpr uint32_t kEntPsb = 12;
inline constexpr uint32_t kEntRegion = 20;
inline constexpr uint32_t kEntCount = 24;    // four decimal digits
inline constexpr uint32_t kEntWithOpa = 30;  // 'Y' (set by the caller): pass the OPA area
inline constexpr uint32_t kEntLanguage = 31;
inline constexpr uint32_t kEntResult = 32;  // native fullword
inline constexpr uint32_t kEntTransaction = 37;
inline constexpr uint32_t kEntSize = 48;

// REGION-PSB-BLOCK.
inline constexpr uint32_t kPsbTransaction = 0;
inline constexpr uint32_t kPsbProgram = 8;
inline constexpr uint32_t kPsbName = 16;
inline constexpr uint32_t kPsbCount = 24;  // native halfword
inline constexpr uint32_t kPsbRegion = 28;
inline constexpr uint32_t kPsbLanguage = 32;  // 'P': PL/I
inline constexpr uint32_t kPsbCopies = 33;    // 'Y': copies in the OPA area
inline constexpr uint32_t kPsbPadding = 34;   // 4-byte address passed for the padding entries
inline constexpr uint32_t kPsbEntries = 40;   // entry n at 40 + 16 (n - 1)
inline constexpr uint32_t kPsbEntrySize = 16;
inline constexpr uint32_t kEntryPcb = 8;  // 4-byte PCB address
inline constexpr uint32_t kEntryType = 12;
inline constexpr uint32_t kEntryInList = 13;  // 'Y': passed to the program

// PCB.
inline constexpr uint32_t kPcbSize = 550;
inline constexpr uint32_t kPcbStatus = 10;
inline constexpr uint32_t kPcbTerminalByte = 545;  // X'00' when 546 holds 'Y'
inline constexpr uint32_t kPcbTerminalFlag = 546;

// Bounds: the list holds 501 PCB addresses and the 5 padding entries; the OPA area 97 slots.
inline constexpr uint32_t kListMax = 501;
inline constexpr uint32_t kPaddingEntries = 5;
inline constexpr uint32_t kOpaSlots = 97;
inline constexpr uint32_t kCellBytes = 4 * kListMax;  // 2,004 bytes of PL/I address cells

// ZKPM-REQUEST.
inline constexpr uint32_t kZkpmSize = 14;

// GETSTATE-ANSWER.
inline constexpr uint32_t kStateSize = 63;
inline constexpr uint32_t kStateVcrun = 58;  // 'Y': cancel through VCRUN

// The error window.
inline constexpr uint32_t kWindowLine = 76;

}  // namespace zkimsep

// The run time's entries the driver calls beyond ImsOps.
struct EpRuntime {
  void* (*getfuncaddr)(int32_t flags, const char* name);  // cobgetfuncaddr
  // The call of a program or entry of a NUL-terminated name with count addresses, the count
  // handed to the program with them; answers its return code.
  int32_t (*call_list)(const char* name, int32_t count, void* const* argv);
  void* (*eloc)(const char* cobol_name, int32_t length);  // zK_eloc
  int (*program_info)(int32_t function, ProgramInfoParams* block, char* name, uint32_t* length);
  void (*cancel)(const char* name);  // cobcancel
  // CALL of a program by a data name of length characters, without parameters, from the
  // driver's frame; the run time's own failure when the program does not exist.
  int32_t (*call_name)(void* context, const char* name, uint32_t length);
  // The value of the environment variable name, left-justified into field (length bytes); a
  // variable not set or empty leaves the field unchanged.
  void (*env_read)(const char* name, char* field, int32_t length);
};

// The module's working storage, zero at the first entry and after a CANCEL of the module.
struct EpWork {
  char dosvs;                              // 0 until read, then 'Y' or 'N'
  bool mapped;                             // the PL/I cells are mapped
  unsigned char zkpm[zkimsep::kZkpmSize];  // its result byte is the last mapping result
  uint8_t codeset;                         // 0 or 1, kept between calls
  char kind;                               // 'C' COBOL, 'O' another language, 'P' PL/I
  char entry[8];                           // spaces or "DLITCBL "
  ProgramInfoParams info;
  char name[30];
  uint32_t name_length;
  unsigned char state[zkimsep::kStateSize];
  unsigned char vcrun[14];
  unsigned char opa_cell[4];
  char window_id[6];
  char window_reply[6];
  char window_lines[3][zkimsep::kWindowLine];
  uint32_t count;  // entries in list
  void* list[zkimsep::kListMax + zkimsep::kPaddingEntries];
  unsigned char cells[zkimsep::kCellBytes];
};

// The sites of the driver's call-name table, after the manager's.
enum EpSite : int {
  kEpSiteAcbtable = kImsModuleSites,
  kEpSiteSys,
  kEpSiteEnt,
  kEpSitePli,
  kEpSiteCodeset,
  kEpSiteVcrun,
  kEpSiteWindow,
  kEpSiteStop,
  kEpSiteCount
};
// The call-name table's names in site order (ImsNames adds the manager's in front).
#define ZKIMSEP_CALL_NAMES \
  "ACBTABLE", "DBX42SYS", "DBX42ENT", "zK_ISPLI_NAME", "_CODESET", "VCRUN", "ZKIMSWND", "DBX42STO"

// One call of ZKIMSEP USING request, ent (ent may be null when not passed). Answers the module's
// return code: 0, or the result of the plain call of a program whose entry cannot be located.
int32_t ep_request(EpWork& w, const ImsOps& ops, const EpRuntime& rt, ImsNames& names,
                   unsigned char* request, unsigned char* ent);
