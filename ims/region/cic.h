// ZKIMSCIC, region control: one request (CIC-REQUEST, 33 bytes) and an optional 4-byte native
// pointer item per call. LOAD prepares the region (cicload.cpp); the address requests choose the
// form in which addresses go back to the application and hand out the UIB and the PCB address
// list; PCB, AUTO, TERM and TPSB schedule and terminate a PSB.
//
// State: the region block (CIC-REGION-BLOCK, one per control-block instance) and the caller's
// work block (CIC-WORK-BLOCK), both from the control-block manager in low storage, so every
// address handed back fits its 4-byte field; and CicState, the module's working storage, shared
// by every caller of the process. No lock is taken for a call: LOAD alone runs under the
// manager's thread lock when the system block asks for it (region byte 26 is 1), and CicState
// holds only what LOAD uses.
#pragma once

#include <cstdint>

#include "ims/common/imscommon.h"

// CIC-REQUEST.
namespace cicreq {
inline constexpr uint32_t kFunction = 0;  // 4 characters
inline constexpr uint32_t kPsb = 4;       // 8
inline constexpr uint32_t kResult = 12;   // 4 digits
inline constexpr uint32_t kAutoValue = 16;
inline constexpr uint32_t kOption = 20;  // 8
inline constexpr uint32_t kKind = 28;    // 4: "TXR ", "KDXA", "QBT ", ...
inline constexpr uint32_t kTestMode = 32;
inline constexpr uint32_t kSize = 33;
}  // namespace cicreq

// CIC-REGION-BLOCK, anchored in IMSCB-GETI-BLOCK.
namespace cicregion {
inline constexpr uint32_t kAnchor = 68;  // in IMSCB-GETI-BLOCK
inline constexpr uint32_t kSize = 4138;
inline constexpr uint16_t kId = 0x529;
inline constexpr uint32_t kKind = 0;
inline constexpr uint32_t kDfed = 4;
inline constexpr uint32_t kAert = 5;
inline constexpr uint32_t kAcbHeld = 6;
inline constexpr uint32_t kScheduled = 7;  // "Y" or "N"
inline constexpr uint32_t kPli = 8;        // "Y" after TPLI
inline constexpr uint32_t kDbdOpen = 9;
inline constexpr uint32_t kPsbOpen = 10;
inline constexpr uint32_t kForm = 11;        // up to X'20': not chosen
inline constexpr uint32_t kRegistered = 12;  // the area is registered for mapping
inline constexpr uint32_t kUibAddress = 13;  // native 4-byte address of the UIB
inline constexpr uint32_t kUib = 17;         // the UIB: list address in the form, two codes
inline constexpr uint32_t kUibFunction = 21;
inline constexpr uint32_t kUibDli = 22;
inline constexpr uint32_t kList = 25;
inline constexpr uint32_t kList2 = 2029;
inline constexpr uint32_t kEntries = 501;
inline constexpr uint32_t kSettings = 4033;
inline constexpr uint32_t kSettingsSize = 91;
inline constexpr uint32_t kZkpm = 4124;  // ZKPM-REQUEST, 14 bytes
}  // namespace cicregion

// ZKPM-REQUEST, at region block +4124: the address-mapping service of DBX42SYS.
namespace ciczkpm {
inline constexpr uint32_t kFunction = 0;
inline constexpr uint32_t kState = 1;    // answer of function 0; 1: mapping in use
inline constexpr uint32_t kAddress = 2;  // native
inline constexpr uint32_t kValue = 6;
inline constexpr uint32_t kLength = 10;  // big-endian
inline constexpr uint32_t kSize = 14;
inline constexpr uint8_t kAskState = 0, kRegister = 1, kRemove = 2, kConvert = 3, kTest = 5;
}  // namespace ciczkpm

// CIC-WORK-BLOCK, anchored in the manager's work block.
namespace cicwork {
inline constexpr uint32_t kAnchor = 84;  // in the manager's work block
inline constexpr uint32_t kSize = 823;
inline constexpr uint16_t kId = 0x528;
inline constexpr uint32_t kIndex = 0;
inline constexpr uint32_t kFillLimit = 2;
inline constexpr uint32_t kIdeType = 4;
inline constexpr uint32_t kMapped = 5;      // "Y": the caller's item lies in mapped storage
inline constexpr uint32_t kConvertIn = 6;   // native address to convert
inline constexpr uint32_t kConvertOut = 10;
inline constexpr uint32_t kPsbBlock = 14;
inline constexpr uint32_t kWord = 18;  // 8: request word for DBX42SET and DBX42SYS
inline constexpr uint32_t kLibFunction = 26;
inline constexpr uint32_t kLibStatus = 30;
inline constexpr uint32_t kLibArea = 32;  // 80
inline constexpr uint32_t kAcb = 112;     // CIC-ACBTABLE-REQUEST, 173
inline constexpr uint32_t kSaf = 285;     // SAF-REQUEST, 44
inline constexpr uint32_t kMsg = 329;     // MSG-REQUEST, 124
inline constexpr uint32_t kLines = 453;   // 4 lines of 80
inline constexpr uint32_t kVariable = 773;  // 50
}  // namespace cicwork

// CIC-ACBTABLE-REQUEST (offsets from its start).
namespace cicacb {
inline constexpr uint32_t kWord = 0;
inline constexpr uint32_t kPsb = 4;
inline constexpr uint32_t kSettings = 14;
inline constexpr uint32_t kAnswer = 105;
inline constexpr uint32_t kCaller = 109;
inline constexpr uint32_t kAutoPsb = 113;
inline constexpr uint32_t kAutoValue = 156;
inline constexpr uint32_t kSize = 173;
}  // namespace cicacb

// Fields of the manager's blocks that region control alone uses.
namespace imscb {
inline constexpr uint32_t kGetiAcbAnswer = 96;
inline constexpr uint32_t kGetiAcbHandle = 148;
inline constexpr uint32_t kGetiAcbPsb = 152;     // 8
inline constexpr uint32_t kRegionAcbSwitch = 27;  // 1: ACBs through ZKIMSACB
inline constexpr uint32_t kRegionLineLevel = 49;  // above "0": LOAD writes its start line
inline constexpr uint32_t kTraceSecurity = 443;   // bit X'02': security active
inline constexpr uint32_t kWorkLineCounter = 200;
inline constexpr uint32_t kWorkAcbLoad = 216;     // ACB-LOAD-REQUEST, 24
inline constexpr uint32_t kWorkUtrRequest = 1608;
inline constexpr uint32_t kWorkUtrText = 1640;
}  // namespace imscb

// The call sites of region control, in the order of cic_names().
enum CicSite : int {
  kCicSiteMsg = kImsModuleSites,  // ZKIMSMSG
  kCicSiteWto,                    // ZKIMSWTO
  kCicSiteSta,                    // ZKIMSSTA
  kCicSiteSys,                    // DBX42SYS
  kCicSiteSet,                    // DBX42SET
  kCicSiteGio,                    // ZKIMSGIO
  kCicSiteAcbtable,               // ACBTABLE
  kCicSiteUtr,                    // ZKIMSUTR
  kCicSiteDi2,                    // ZKIMSDI2
  kCicSiteDi3,                    // ZKIMSDI3
  kCicSitePsbData,                // PSBDATIO
  kCicSiteP2d,                    // DBX42P2D
  kCicSiteAcb,                    // ZKIMSACB
  kCicSiteKsAcb,                  // zK_KS_ACB
  kCicSiteSaf,                    // ZKIMSSAF
};

// The module's call-name table (the manager's entries first).
ImsNames& cic_names();

// GIO-REQUEST and the areas LOAD keeps between its steps: module state, one per process.
inline constexpr uint32_t kCicGioSize = 447;
struct CicState {
  unsigned char gio[kCicGioSize];
  unsigned char set_answer[80];
  unsigned char failed[2];  // the status that failed the definition record
  char shown[5];
  char text[40];
};

struct CicOps {
  const ImsOps* ims;
  // _PTRFN2: the address into a 4-byte cell in the calling program's pointer form.
  int (*ptrfn2)(uint8_t* cell, void* const* pointer);
};

// One call with its blocks, as the dispatcher and the functions share it. rc is the return code
// of the last program called, which the module answers when the exit hook does not replace it.
struct CicCall {
  const CicOps& ops;
  CicState& state;
  ImsBlocks blocks;
  unsigned char* region;  // CIC-REGION-BLOCK
  unsigned char* work;    // CIC-WORK-BLOCK
  unsigned char* request;
  unsigned char* item;  // the pointer item, or null when the request came alone
  const ImsTrace* trace;
  int32_t rc;

  int32_t call(int site, std::initializer_list<ImsArg> args) {
    rc = ims_call(*ops.ims, cic_names(), site, args);
    return rc;
  }
  // Stores p (in low storage) into a 4-byte native field; one that does not fit is run-time
  // error 114.
  void put_address(unsigned char* field, const void* p) const;
  void result(const char* digits) const;
  bool kind_is(const char* kind) const;
};

// A whole call of ZKIMSCIC: the blocks, the trace hooks, the function. request must be 33 bytes;
// item may be null. Answers the module's return code.
int32_t cic_request(CicState& state, const CicOps& ops, unsigned char* request,
                    unsigned char* item);

// The native address a into out (4 bytes) in the region's address form: "B" through _PTRFN2,
// "M" through the mapping service, "P" and "R" the four bytes reversed, any other form as is.
// The address and its converted form also stand at CIC-WORK-BLOCK +6 and +10.
void cic_convert(CicCall& c, const void* a, unsigned char* out);

// Sends ZKPM-REQUEST with function (its other fields as they stand) to DBX42SYS.
void cic_zkpm(CicCall& c, uint8_t function);

// The operator message id through ZKIMSMSG from "IMSWND.MSG" with the variables, its lines sent
// to ZKIMSWTO.
void cic_show(CicCall& c, const char* id, std::initializer_list<ImsArg> variables);

// LOAD (cicload.cpp).
void cic_load(CicCall& c);

// PCB and AUTO, TERM and TPSB (cicpsb.cpp).
void cic_schedule(CicCall& c, bool automatic);
void cic_terminate(CicCall& c);
