// The request summary REQ-WORK: where validation leaves what execution needs. One contiguous
// record of 24252 bytes: a 4-byte big-endian length, a binary part of 92 bytes (flags, codes and
// numbers, zero when not given) and a text part of 24156 bytes (names and lists, blanks of the
// caller's code when not given). The text part is contiguous so that one code-set call converts
// it whole. Offsets are relative to the start of the record; numbers are unsigned big-endian, as
// the caller gave them. The spare bytes at the end of each part belong to no field.
#pragma once

#include <cstdint>

namespace dyreq {

struct Field {
  uint16_t offset;
  uint16_t width;
  constexpr uint16_t end() const { return static_cast<uint16_t>(offset + width); }
};

inline constexpr uint32_t kLength = 24252;
inline constexpr Field kLengthField{0, 4};
inline constexpr Field kBinaryPart{4, 92};
inline constexpr Field kTextPart{96, 24156};

// --- Binary part -----------------------------------------------------------------------------
inline constexpr Field kVerb{4, 1};
inline constexpr Field kStatus{5, 1};
inline constexpr Field kNormalDisp{6, 1};
inline constexpr Field kCondDisp{7, 1};
inline constexpr Field kSpaceUnit{8, 4};
inline constexpr Field kPrimary{12, 4};
inline constexpr Field kSecondary{16, 4};
inline constexpr Field kDirectory{20, 4};
inline constexpr Field kRelease{24, 1};
inline constexpr Field kSpaceForm{25, 1};
inline constexpr Field kRound{26, 1};
inline constexpr Field kCopies{27, 1};
inline constexpr Field kVolserCount{28, 4};
inline constexpr Field kOutlim{32, 4};
inline constexpr Field kLabel{36, 1};
inline constexpr Field kClose{37, 1};
inline constexpr Field kDsseq{38, 2};
inline constexpr Field kDummy{40, 1};
inline constexpr Field kTermFlag{41, 1};
inline constexpr Field kBlksize{42, 2};
inline constexpr Field kLrecl{44, 2};
inline constexpr Field kDsorg{46, 2};
inline constexpr Field kKeylen{48, 1};
inline constexpr Field kLineSpacing{49, 1};
inline constexpr Field kRecfm{50, 1};
inline constexpr Field kPermanent{51, 1};
inline constexpr Field kConvertible{52, 1};
inline constexpr Field kRecorg{53, 1};
inline constexpr Field kDsntype{54, 1};
inline constexpr Field kSpin{55, 1};
inline constexpr Field kKeyoff{56, 4};
inline constexpr Field kSysoutHold{60, 1};
inline constexpr Field kSysoutNohold{61, 1};
inline constexpr Field kCharsCount{64, 4};
inline constexpr Field kCopygCount{68, 4};
inline constexpr Field kCopyg{72, 8};

// --- Text part -------------------------------------------------------------------------------
inline constexpr Field kDdname{96, 8};
inline constexpr Field kDsname{104, 46};
inline constexpr Field kDcbDsname{150, 46};
inline constexpr Field kLikeDsname{196, 46};
inline constexpr Field kDcbDdname{242, 8};
inline constexpr Field kRefdd{250, 8};
inline constexpr Field kMember{258, 8};
inline constexpr Field kDataclas{266, 8};
inline constexpr Field kUnit{274, 8};
inline constexpr Field kSysoutClass{282, 1};
inline constexpr Field kSysoutPgm{283, 8};
inline constexpr Field kSysoutForm{291, 4};
inline constexpr Field kSysoutUser{295, 8};
inline constexpr Field kUserid{303, 8};
inline constexpr Field kFcb{311, 4};
inline constexpr Field kUcs{315, 4};
inline constexpr Field kExpdt{319, 7};
inline constexpr uint16_t kVolserWidth = 6;
inline constexpr uint16_t kVolserEntries = 255;
inline constexpr Field kVolsers{326, kVolserWidth * kVolserEntries};
inline constexpr Field kChars{1856, 16};

static_assert(kBinaryPart.end() == kTextPart.offset && kTextPart.end() == kLength);
static_assert(kVerb.offset == kBinaryPart.offset && kCopyg.end() <= kTextPart.offset);
static_assert(kSysoutNohold.end() <= kCharsCount.offset && kDdname.offset == kTextPart.offset);
static_assert(kDsname.end() == kDcbDsname.offset && kExpdt.end() == kVolsers.offset);
static_assert(kVolsers.end() == kChars.offset && kChars.end() <= kTextPart.end());

}  // namespace dyreq
