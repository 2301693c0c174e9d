// The DL/I call interface in the AIB form (entry AIBTDLI of DLIAIBX): the call forms, the
// caller's AIB copied in and back, the PCB the AIB names, the hand-off to the DL/I processor
// COBOLDLI and the AIB codes that come back.
//
// State: per caller, two blocks of the control-block manager, found again on every call through
// the manager's cells (the 317-byte interface area shared with the DL/I processor, and the
// 227-byte AIB work block); per call, on the caller's thread, the address form, the program kind,
// the mapping request and the INQY answer being built (aibcall.h); per process, AibModuleData in
// the module's working storage, shared by every caller without a lock. Of that, the one-time
// set-ups (the literals, the region's addressing answers) run under the manager's thread lock
// when the region asks for it; the PCB-number mode, the substitute PCB's mapping switch, the IMS
// identifier and the group name are written and read atomically; the rest is written once when
// the data starts, or by the DL/I processor (the status table's version).
#pragma once

#include <cstdint>

#include "cobproginf.h"
#include "ims/common/imscommon.h"
#include "ims/interfaces/aibstatus.h"

// The module's call sites, after the manager's.
enum AibSite : int {
  kAibSiteLiterals = kImsModuleSites,  // DBX42LIT
  kAibSiteTable,                       // ACBTABLE
  kAibSiteDli,                         // COBOLDLI
  kAibSiteCapture,                     // ZKIMSDCX
  kAibSiteSettings,                    // DBX42SET
  kAibSiteSystem,                      // DBX42SYS
  kAibSiteTrace,                       // ZKIMSUTR
  kAibSiteHex,                         // ZKIMSHEX
};

// What DLIAIBX reaches beyond the IMS operations table.
struct AibOps {
  // The environment read of generated code: the value of the variable name, left-justified and
  // blank-padded, into field; a variable not set, or set empty, leaves the field as it is.
  void (*env_read)(void* context, const char* name, unsigned char* field, uint32_t length);
  // CBL_GET_PROGRAM_INFO as the module's program calls it.
  int32_t (*program_info)(void* context, int32_t function, ProgramInfoParams* block, char* name,
                          uint32_t* length);
};

// The module's call-name table.
ImsNames& aib_names();

// Module storage, in low storage: the substitute I/O PCB's address goes into AIB offset 76.
struct AibModuleData {
  uint8_t ready;  // 0 until aib_data_start ran (the loader zero-fills the data at first entry)
  bool set_up;    // the one-time set-up ran (the first-call switch is 'N')
  char pcb_number_mode;  // 'Y' after the control call "S   "; written atomically
  char module_name[10];  // "AIBTDLI   ", passed to DBX42LIT
  unsigned char literals[40];   // DBX42LIT's answer (the trace texts)
  unsigned char control_word[2];  // X'FFFF': the follow-up and abend requests
  char abend_code[4];             // "0100"
  unsigned char status_table[kAibStatusTableSize];
  unsigned char substitute_pcb[100];  // spaces
  unsigned char capture_request[18];  // native 50, six zero bytes, "AIBTDLI   "
  // The region's addressing, asked of DBX42SET once per process.
  bool asked;
  uint8_t amode;         // 1: mapped addressing
  uint8_t uses_pli;      // 1: PL/I in use
  char pli31[8];
  bool substitute_mapped;  // the substitute PCB is registered for mapping; atomic
  // Carried over between INQY ENVIRON calls; 8 characters each, read and written atomically.
  alignas(8) char ims_id[8];  // "ZKIMSA  "
  alignas(8) char group[8];   // spaces
  // The terminal query's texts.
  char terminal_answer[32];
  char unknown_answer[8];
};

// Completes the data's initial values.
void aib_data_start(AibModuleData& d);

// One call of AIBTDLI: params are the caller's 19 linkage slots (null past the items passed).
// Answers the module's return code: the result of the last program it called (the after-call
// hook's when tracing is on). Run-time errors: 105 (a manager block missing), 114 (an AIB above
// 4 GB), 198 (a null trace hook while tracing).
int32_t aib_call(AibModuleData& d, const ImsOps& ops, const AibOps& aib_ops,
                 void* const* params);

// Offsets of the DLI-INTERFACE-AREA, shared with the DL/I processor (which receives +4).
namespace aibif {
inline constexpr uint32_t kSize = 317;
inline constexpr uint16_t kBlockId = 0x3FD;
inline constexpr uint32_t kCount = 4;       // native halfword
inline constexpr uint32_t kKind = 6;        // 'I' AIB form, 'R' AER form
inline constexpr uint32_t kCapture = 8;     // native halfword; 3 after the call: data capture
inline constexpr uint32_t kAib = 10;        // the working copy of the caller's AIB
inline constexpr uint32_t kAibAddress = 138;
inline constexpr uint32_t kSuppress = 142;  // 'Y' after "TROF"
inline constexpr uint32_t kAerMode = 143;   // 'Y' after "AEON"
inline constexpr uint32_t kTableWord = 144; // ACBTABLE's request word
inline constexpr uint32_t kTraceAll = 158;  // '!' keeps the call trace on
inline constexpr uint32_t kTraceOptions = 159;  // 159-161: any 'Y' keeps it on
inline constexpr uint32_t kTraceGu = 163;
inline constexpr uint32_t kTraceFilter = 168;
inline constexpr uint32_t kUser = 223;
}  // namespace aibif

// Offsets of the AIB-WORK-BLOCK.
namespace aibwork {
inline constexpr uint32_t kSize = 227;
inline constexpr uint16_t kBlockId = 0x3FC;
inline constexpr uint32_t kCell = 48;   // its cell in the manager's work block
inline constexpr uint32_t kPsb = 0;     // the REGION-PSB-BLOCK address, answered by ACBTABLE
inline constexpr uint32_t kCopies = 4;  // the OPA area's address
inline constexpr uint32_t kField = 8;
inline constexpr uint32_t kWord = 16;
inline constexpr uint32_t kFunction = 24;
inline constexpr uint32_t kCountLessOne = 28;  // big-endian
inline constexpr uint32_t kConversion = 32;    // accumulator, multiplier, product
inline constexpr uint32_t kPcbIndex = 44;      // native halfword
inline constexpr uint32_t kLengthField = 46;
inline constexpr uint32_t kTableIndex = 48;
inline constexpr uint32_t kStatus = 50;
inline constexpr uint32_t kMoveLength = 52;    // native halfword
inline constexpr uint32_t kHexLength = 54;     // native halfword, then three 8-byte lines
inline constexpr uint32_t kCountForm = 81;
inline constexpr uint32_t kTraceSwitch = 82;
inline constexpr uint32_t kOutputCheck = 83;
inline constexpr uint32_t kSubstitute = 84;
inline constexpr uint32_t kTraceRequest = 85;  // UTR-REQUEST, 28 bytes
inline constexpr uint32_t kTraceText = 113;    // 80 bytes
inline constexpr uint32_t kParameters = 193;   // 34 bytes
}  // namespace aibwork

// Offsets of the AIB (binary fields big-endian).
namespace aib {
inline constexpr uint32_t kSize = 128;
inline constexpr uint32_t kLength = 8;
inline constexpr uint32_t kSubfunction = 12;
inline constexpr uint32_t kResource = 20;
inline constexpr uint32_t kOutputLength = 44;
inline constexpr uint32_t kOutputUsed = 48;
inline constexpr uint32_t kReturn = 64;
inline constexpr uint32_t kReason = 68;
inline constexpr uint32_t kResourceAddress = 76;
}  // namespace aib
