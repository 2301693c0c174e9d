// ZKIMSDA, the KDXA session module: sign-on and sign-off of a program that reaches the databases
// directly, commit and backout, allocation and release of a PSB and the address of a PCB. One
// KDXA-REQUEST (four big-endian halfwords: version, function, return code, reason code) and up to
// two further items per call; the answer goes into the request's return and reason codes.
//
// State: the session flags lie in IMSCB-GETI-BLOCK (+186 signed on, +187 PSB allocated, +188
// opened by a "DFED/IMS" caller), so each control-block instance has its own session; the
// caller's KDXA-WORK-BLOCK comes from the manager (anchored at work block +56); KdxaState, the
// module's working storage, holds only the first-call flag, set under the manager's thread lock
// when the system block asks for it. No other lock is taken.
#pragma once

#include <cstdint>

#include "ims/common/imscommon.h"

// KDXA-REQUEST (big-endian halfwords).
namespace kdxareq {
inline constexpr uint32_t kVersion = 0;
inline constexpr uint32_t kFunction = 2;
inline constexpr uint32_t kReturn = 4;
inline constexpr uint32_t kReason = 6;
inline constexpr uint32_t kSize = 8;
}  // namespace kdxareq

// KDXA-WORK-BLOCK, anchored in the manager's work block.
namespace kdxawork {
inline constexpr uint32_t kAnchor = 56;  // in the manager's work block
inline constexpr uint32_t kSize = 315;
inline constexpr uint16_t kId = 0x474;
inline constexpr uint32_t kWord = 0;         // 8: request word; the converted PSB option
inline constexpr uint32_t kPsb = 8;          // 8: the converted PSB name
inline constexpr uint32_t kUib = 16;         // 4: UIB address
inline constexpr uint32_t kPsbBlock = 20;    // 4: ACB-PSB-BLOCK address
inline constexpr uint32_t kTextLength = 28;  // 4, big-endian: for _CODESET
inline constexpr uint32_t kStatus = 32;      // 2, native: INID status; the PCB number
inline constexpr uint32_t kConvLength = 40;  // 2
inline constexpr uint32_t kEbcdic = 42;      // 2: bytes that look like EBCDIC
inline constexpr uint32_t kArea = 44;        // 12: the conversion area
inline constexpr uint32_t kCc0 = 56;         // CC0-REQUEST, 14
inline constexpr uint32_t kAcb = 70;         // ACBTABLE request, 176
inline constexpr uint32_t kAcbSize = 176;
inline constexpr uint32_t kCat = 246;  // ZKIMSCAT request, 36
inline constexpr uint32_t kCatSize = 36;
inline constexpr uint32_t kCic = 282;  // CIC-REQUEST, 33
}  // namespace kdxawork

// CC0-REQUEST: the commit module's request.
namespace cc0req {
inline constexpr uint32_t kFunction = 0;  // 8
inline constexpr uint32_t kResult = 8;    // native halfword, set by ZKIMSCC0
inline constexpr uint32_t kFlag = 12;     // native halfword
inline constexpr uint32_t kSize = 14;
}  // namespace cc0req

struct KdxaState {
  bool started;  // the first call's set-up is done
};

struct KdxaOps {
  const ImsOps* ims;
  void* (*eloc)(const char* name, int32_t length);  // zK_eloc
};

// The module's call-name table (the manager's entries first).
ImsNames& kdxa_names();

// A whole call of ZKIMSDA: request is 8 bytes; second and third are the further items, null when
// not passed. Answers the module's return code (0, or what the trace hooks answer).
int32_t kdxa_request(KdxaState& state, const KdxaOps& ops, unsigned char* request,
                     unsigned char* second, unsigned char* third);
