// The level-2 layer's items and blocks, byte by byte. Items 2 to 7 and the work block's PCB-STATE
// are shared with the engine's and the level-3 modules, so their offsets are binding; the call
// area's working fields are the module's own.
#pragma once

#include <cstdint>

namespace l2 {

// Item sizes.
inline constexpr uint32_t kRequestSize = 624;
inline constexpr uint32_t kIoSize = 3855;
inline constexpr uint32_t kFeedbackSize = 4912;
inline constexpr uint32_t kLevel3Size = 15000;
inline constexpr uint32_t kPositionSize = 120;
inline constexpr uint32_t kSensegSize = 23468;

// DLI-LEVEL-REQUEST.
inline constexpr uint32_t kReqTarget = 0;       // 8
inline constexpr uint32_t kReqFunction = 8;     // 8, blank-padded
inline constexpr uint32_t kReqLevelDigit = 16;  // 1
inline constexpr uint32_t kReqPcb = 17;         // 2, native
inline constexpr uint32_t kReqReturn = 19;      // 4 digits
inline constexpr uint32_t kReqStackCurrent = 46;  // 2, native
inline constexpr uint32_t kReqChildCursor = 48;   // 2, native
inline constexpr uint32_t kReqSegCode = 44;       // 2, big-endian: the child to read next
inline constexpr uint32_t kReqSegNumber = 50;     // 2, big-endian: the sensitive segment
inline constexpr uint32_t kReqKeyLength = 52;     // 2, native: TESTPOS's key length
inline constexpr uint32_t kReqSecondTarget = 54;  // 8
inline constexpr uint32_t kReqSaveMode = 62;      // 1
inline constexpr uint32_t kReqCopyPointer = 63;   // 4-byte address
inline constexpr uint32_t kReqAltAnswer = 71;     // 1, read in the L3S copy

// POSITION-AREA.
inline constexpr uint32_t kPosCurrentTarget = 2;  // 8
inline constexpr uint32_t kPosAltTarget = 18;     // 8
inline constexpr uint32_t kPosAltSwitch = 57;     // 1

// SENSEG-TABLE: a native count, entries of 92 bytes from 8.
inline constexpr uint32_t kSegCount = 0;
inline constexpr uint32_t kSegFirst = 8;
inline constexpr uint32_t kSegEntry = 92;
inline constexpr int kMaxSegments = 255;
inline constexpr uint32_t kSegLevel = 0;         // 2 digits, PCB level
inline constexpr uint32_t kSegName = 2;          // 8, the segment's name
inline constexpr uint32_t kSegParent = 10;       // 2, big-endian
inline constexpr uint32_t kSegTarget = 34;       // 8
inline constexpr uint32_t kSegTargetLevel = 50;  // 2 digits
inline constexpr uint32_t kSegCode = 52;         // 2, big-endian
inline constexpr uint32_t kSegFlushName = 60;    // 8: present, a flush cuts the count back
inline constexpr uint32_t kSegParentCode = 54;   // 2, big-endian
inline constexpr uint32_t kSegRelTarget = 69;    // 8
inline constexpr uint32_t kSegRelCode = 81;      // 2, big-endian
inline constexpr uint32_t kSegRelLevel = 83;     // 2, native
inline constexpr uint32_t kSegRelUpCode = 85;    // 2, big-endian
inline constexpr int kMaxLevel = 15;

// FEEDBACK-AREA.
inline constexpr uint32_t kFbKeys = 0;            // LEVEL-KEY-TABLE
inline constexpr uint32_t kFbTarget = 3855;       // 8
inline constexpr uint32_t kFbSegName = 3863;      // 8
inline constexpr uint32_t kFbSegNumber = 3871;    // 2, big-endian
inline constexpr uint32_t kFbL3Code = 3873;       // 2
inline constexpr uint32_t kFbLevel = 3875;        // 2 digits
inline constexpr uint32_t kFbL3Level = 3877;      // 2 digits
inline constexpr uint32_t kFbData = 3881;         // 512
inline constexpr uint32_t kFbSecondData = 4393;   // 512

// DLI-IO-AREA: a level (2 digits), the segment image and a second one.
inline constexpr uint32_t kIoLevel = 0;
inline constexpr uint32_t kIoImage = 2;
inline constexpr uint32_t kIoSecondImage = 514;

// LEVEL-KEY-TABLE: 15 entries of 257 bytes (segment number 2, key 255).
inline constexpr uint32_t kKeyEntry = 257;
inline constexpr uint32_t kKeyTableSize = 3855;
inline constexpr uint32_t kSegmentImage = 512;

// L2-WORK-BLOCK.
inline constexpr uint32_t kWorkSize = 31911;
inline constexpr uint16_t kWorkId = 0x425;
inline constexpr uint32_t kWorkCurrentPcb = 0;  // 2, native
inline constexpr uint32_t kWorkCurrentEntry = 2;  // 2, native
inline constexpr uint32_t kWorkPcbTable = 4;      // 501 entries of 12, then 12 bytes
inline constexpr uint32_t kPcbTableBytes = 6024;
inline constexpr int kMaxPcb = 501;
inline constexpr uint32_t kPcbEntry = 12;
inline constexpr uint32_t kPcbSaveArea = 0;      // 4-byte address
inline constexpr uint32_t kPcbProfileLen = 4;    // 2, native each
inline constexpr uint32_t kPcbChildLen = 6;
inline constexpr uint32_t kPcbKeyLen = 8;
inline constexpr uint32_t kPcbStackLen = 10;
inline constexpr uint32_t kWorkState = 6028;     // PCB-STATE
inline constexpr uint32_t kStateSize = 21514;
inline constexpr uint32_t kWorkPlkeyAnswer = 27542;  // 3,855
inline constexpr uint32_t kWorkLpAnswer = 31397;     // 514: 2 bytes, then the image
// TESTPOS's work fields, over the start of PLKEY-ANSWER: the key sought, the saved key it is
// compared with (512 each) and the saved name (8).
inline constexpr uint32_t kWorkTestKey = kWorkPlkeyAnswer;
inline constexpr uint32_t kWorkTestCompareKey = kWorkTestKey + 512;
inline constexpr uint32_t kWorkTestCompareName = kWorkTestCompareKey + 512;
inline constexpr uint32_t kTestKeyMax = 512;

// PCB-STATE, from its start.
inline constexpr uint32_t kStProfile = 0;        // 255 entries of 6
inline constexpr uint32_t kProfileEntry = 6;
inline constexpr uint32_t kProfileSize = 1530;
inline constexpr uint32_t kStChildList = 1530;   // 254
inline constexpr uint32_t kChildListSize = 254;
inline constexpr uint32_t kStKeys = 1784;        // LEVEL-KEY-TABLE
inline constexpr uint32_t kStStack = 5640;       // count, current, then the entries
inline constexpr uint32_t kStStackCount = 5640;  // 2, native
inline constexpr uint32_t kStStackCurrent = 5642;  // 2, native
inline constexpr uint32_t kStLevelStack = 5644;
inline constexpr uint32_t kStackEntry = 1058;
inline constexpr int kMaxStack = 15;
inline constexpr uint32_t kStackSize = 4 + kMaxStack * kStackEntry;  // count, current, entries
// A position copy of mode "G": room for a full key table and a full stack.
inline constexpr uint32_t kFullPositionCopy = kKeyTableSize + kStackSize;
static_assert(kFullPositionCopy == 19729);

// SEGMENT-PROFILE entry.
inline constexpr uint32_t kPrFlags = 0;  // 2, big-endian
inline constexpr uint32_t kPrDepth = 2;
inline constexpr uint32_t kPrListStart = 3;
inline constexpr uint32_t kPrChildCount = 4;
inline constexpr uint32_t kPrChildNumber = 5;

// LEVEL-STACK-ENTRY.
inline constexpr uint32_t kLsSourceName = 0;     // 8
inline constexpr uint32_t kLsSourceSegment = 8;  // 512
inline constexpr uint32_t kLsSourceLevel = 520;  // 2 digits
inline constexpr uint32_t kLsSegNumber = 522;    // 2, big-endian
inline constexpr uint32_t kLsBaseLevel = 524;    // 1
inline constexpr uint32_t kLsPending = 525;      // 1
inline constexpr uint32_t kLsState = 526;        // 1
inline constexpr uint32_t kLsChildCursor = 527;  // 1
inline constexpr uint32_t kLsCurrentName = 528;  // 8
inline constexpr uint32_t kLsPartnerName = 536;  // 8
inline constexpr uint32_t kLsPartnerSegment = 544;  // 512
inline constexpr uint32_t kLsPartnerLevel = 1056;   // 2 digits

// L2-CALL-AREA: the working fields of one request.
inline constexpr uint32_t kCallSize = 4616;
inline constexpr uint16_t kCallId = 0x424;
inline constexpr uint32_t kCallSavedTarget = 0;     // 8
inline constexpr uint32_t kCallSavedDigit = 8;      // 1
inline constexpr uint32_t kCallVpm = 16;            // VPM-REQUEST, 24
inline constexpr uint32_t kCallSavedIo = 40;        // SAVED-IO-AREA, 3,855
inline constexpr uint32_t kCallL3s = kCallSize - kRequestSize;  // L3S-REQUEST, 624
static_assert(kCallSavedIo + kIoSize <= kCallL3s);

// VPM-REQUEST.
inline constexpr uint32_t kVpmSize = 24;
inline constexpr uint32_t kVpmFunction = 0;  // 2, native
inline constexpr uint32_t kVpmClass = 2;     // 2, native
inline constexpr uint32_t kVpmArea = 4;      // 4-byte address
inline constexpr uint32_t kVpmLength = 8;    // 4, native
inline constexpr uint32_t kVpmOwner = 12;    // 4
inline constexpr uint16_t kVpmGet = 1, kVpmGetInClass = 2, kVpmFree = 3, kVpmFreeClass = 4;
inline constexpr uint16_t kVpmClassL2 = 3;

// The manager's blocks: the call area's anchor in the caller's work block, the work block's in
// IMSCB-GETI-BLOCK; the trace level in the region block; the trace line's two items in the
// caller's work block.
inline constexpr uint32_t kAnchorCallArea = 32;
inline constexpr uint32_t kAnchorWork = 48;
inline constexpr uint32_t kRegionTraceLevel = 49;
inline constexpr uint32_t kUtrHeader = 1608;  // 28
inline constexpr uint32_t kUtrText = 1640;    // 80

// The ten relationship switches: bit values of RELATIONSHIP-FLAGS, switch 1 first.
enum Switch : int {
  kEnteredByAlternate = 0,
  kHasRelatedSegment,
  kUpFromAlternate,
  kUpFromRelated,
  kUpContinued,
  kUnderRelatingParent,
  kRelatedLevelMatch,
  kUnderRelatedSegment,
  kNoDependents,
  kRelatedLevelChain,
  kSwitches
};

}  // namespace l2
