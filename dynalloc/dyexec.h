// Execution of a request without faults through the job-step resource manager, and the return
// phase that answers into the collected return units and ends every execution.
//
// Execution reads the request summary (texts native once the start of execution converted an
// EBCDIC request's text part) and builds the manager's 252-byte request and its 368-byte
// extension in the working data, with numbers in native order. The module's own results go to the
// caller as word 15, S99ERROR and S99INFO, big-endian.
//
// Invariants: the addresses the module stores into the request's 4-byte fields (the data-set name
// at offset 20, the extension at 36, the volume serials at the extension's 36) are those of the
// working data, which lies in low storage; every address read back from those fields after the
// manager ran goes through dy_at. The return phase writes into a return unit nothing past the
// first LEN the unit had at validation.
#pragma once

#include <cstdint>

#include "dynalloc/dywalk.h"

namespace dyrm {

// The request block (native numbers).
inline constexpr uint32_t kRequestLength = 252;
inline constexpr uint32_t kLength = 0;
inline constexpr uint32_t kVersion = 8;
inline constexpr uint32_t kDdname = 12;
inline constexpr uint32_t kDsnAddress = 20;
inline constexpr uint32_t kMember = 24;
inline constexpr uint32_t kExtAddress = 36;
inline constexpr uint32_t kStatus = 67;
inline constexpr uint32_t kNormalDisp = 68;
inline constexpr uint32_t kCondDisp = 69;
inline constexpr uint32_t kGdgFlag = 71;
inline constexpr uint32_t kGdgNumber = 72;
inline constexpr uint32_t kKind = 74;
inline constexpr uint32_t kSpaceUnit = 76;
inline constexpr uint32_t kPrimary = 80;
inline constexpr uint32_t kSecondary = 84;
inline constexpr uint32_t kDirectory = 88;
inline constexpr uint32_t kSpaceForm = 92;
inline constexpr uint32_t kRelease = 93;
inline constexpr uint32_t kRound = 94;
inline constexpr uint32_t kSysoutPgm = 100;
inline constexpr uint32_t kSysoutClass = 108;
inline constexpr uint32_t kSysoutPgmFlag = 109;
inline constexpr uint32_t kManagerFlag = 110;
inline constexpr uint32_t kOutlim = 112;
inline constexpr uint32_t kSysoutUser = 116;
inline constexpr uint32_t kBlksize = 128;
inline constexpr uint32_t kDsorg = 130;
inline constexpr uint32_t kKeylen = 134;
inline constexpr uint32_t kInUse = 136;
inline constexpr uint32_t kLrecl = 138;
inline constexpr uint32_t kRecfm = 144;
inline constexpr uint32_t kKeyoff = 148;
inline constexpr uint32_t kUnset152 = 152;
inline constexpr uint32_t kExpdt = 156;
inline constexpr uint32_t kZeros164 = 164;
inline constexpr uint32_t kAllocation1 = 204;
inline constexpr uint32_t kManagerFlag205 = 205;
inline constexpr uint32_t kPermanent = 206;
inline constexpr uint32_t kFreeClose = 207;
inline constexpr uint32_t kAllocation2 = 208;
inline constexpr uint32_t kConvertible = 209;
inline constexpr uint32_t kLineSpacing = 210;
inline constexpr uint32_t kDsseq = 230;
inline constexpr uint32_t kFurtherResult = 232;
inline constexpr uint32_t kDataclas = 236;
inline constexpr uint32_t kDdAttributes = 244;

// Kinds at kKind.
inline constexpr uint8_t kKindSysout = 0x20;
inline constexpr uint8_t kKindDummy = 0x40;
inline constexpr uint8_t kKindTerminal = 0x10;

// The extension (native numbers).
inline constexpr uint32_t kExtensionLength = 368;
inline constexpr uint32_t kExtLength = 0;
inline constexpr uint32_t kExtVersion = 8;
inline constexpr uint32_t kExtHold = 13;
inline constexpr uint32_t kExtSpin = 15;
inline constexpr uint32_t kExtVolsers = 36;
inline constexpr uint32_t kExtVolserCount = 40;
inline constexpr uint32_t kExtChars = 45;
inline constexpr uint32_t kExtCopies = 168;
inline constexpr uint32_t kExtFcb = 246;
inline constexpr uint32_t kExtLabel = 258;
inline constexpr uint32_t kExtUcs = 302;
inline constexpr uint32_t kExtForm = 325;
inline constexpr uint32_t kExtUnit = 334;

// JOB-STEP-INFO: the two leading digits of the current year.
inline constexpr uint32_t kJobStepCentury = 76;

// The catalog record and the fields taken from it (big-endian numbers).
inline constexpr uint32_t kCatRecordLength = 10476;
inline constexpr uint32_t kCatRecfm = 319;
inline constexpr uint32_t kCatDsorg = 323;
inline constexpr uint32_t kCatSpaceUnit = 336;
inline constexpr uint32_t kCatKeyoff = 428;
inline constexpr uint32_t kCatKeylen = 435;
inline constexpr uint32_t kCatBlksize = 456;
inline constexpr uint32_t kCatDirectory = 458;
inline constexpr uint32_t kCatPrimary = 460;
inline constexpr uint32_t kCatSecondary = 462;
inline constexpr uint32_t kCatLrecl = 468;

// Functions of the manager.
enum Function : uint32_t {
  kFnJobStepInfo = 0x01,
  kFnLocate = 0x04,
  kFnDdLookup = 0x05,
  kFnFindDd = 0x08,
  kFnNextRelease = 0x09,
  kFnOverride = 0x0C,
  kFnEnd = 0x0D,
  kFnReleased = 0x0E,
  kFnPrepare = 0x13,
  kFnAllocate = 0x15,
  kFnUnallocate = 0x16,
  kFnCheck = 0x24,
  kFnFinish = 0x25,
};

// Function X'09' is called at most this often after X'16' answered 10035, so that a manager that
// never sets its further result cannot hold the caller.
inline constexpr uint32_t kMaxReleaseCalls = 10000;

}  // namespace dyrm

// Reason codes of execution.
inline constexpr uint16_t kDyReasonResult = 0x0101;    // the manager's result in S99INFO
inline constexpr uint16_t kDyReasonRefused = 0x035C;   // a generation number or date refused
inline constexpr uint16_t kDyReasonNotFound = 0x0458;  // the catalog has no entry
inline constexpr uint16_t kDyReasonNoRefDd = 0x0454;   // the referenced DD cannot be used
inline constexpr uint16_t kDyReasonDdNotFound = 0x0438;
inline constexpr uint16_t kDyReasonNoDsn = 0x0440;
inline constexpr uint16_t kDyReasonInUse = 0x0420;
inline constexpr uint16_t kDyReasonNotPermanent = 0x0434;
inline constexpr uint16_t kDyReasonNoOverride = 0x0368;
inline constexpr uint32_t kDyRcExecFailed = 4;

// Execution of a request whose walk counted no fault, verbs 01 to 07, ending with the return phase.
// Calls the manager, MVSCATIO, _CODESET, DYNAMSG and the date intrinsics through r.ops; sets word
// 15, S99ERROR and S99INFO for every failure; raises run-time error 114 for an address the manager
// left outside low storage.
void dy_execute(DyRequest& r);

// The return phase: when S99ERROR is 0 each collected unit in list order gets its key's answer;
// then function X'0D' of the manager, its result in rm_end_result.
void dy_return_phase(DyRequest& r);
