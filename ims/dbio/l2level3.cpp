// The level-3 call (to the alternate path's module when the call's target is the PCB's
// alternate target name, else to the physical one) and the bookkeeping after it: the answer
// placed among the PCB's sensitive segments, a level-stack entry opened, the key tables kept in
// step.
#include "ims/common/imscommon.h"
#include "ims/dbio/l2request.h"

namespace l2 {

namespace {

// The functions whose answer is merged into the PCB's key table one level at a time, and those
// whose answer's key table is renumbered to sensitive-segment numbers.
constexpr FunctionCode kMergeFunctions[] = {"READNEXT", "READDIRL", "ISRT",    "READSEGL",
                                            "READDNPC", "FLUSHLIK", "FLUSHCHL"};
constexpr FunctionCode kRenumberFunctions[] = {"READDIR",  "READDI=>", "READDIRP",
                                               "READDIRK", "READNEXT", "READDIRL",
                                               "READSEGL", "READDNPC", "ISRT"};

}  // namespace

void Request::call_level3() {
  pass_counter_ = 0;
  const int current = stack_current();
  set_current_entry(current);
  put16(it_.request + kReqStackCurrent, static_cast<uint16_t>(current));
  put16(it_.request + kReqChildCursor,
        current > 0 ? stack_entry(current)[kLsChildCursor] : uint16_t{0});
  const ImsArg shared[] = {ims_ref(it_.io, kIoSize),         ims_ref(it_.feedback, kFeedbackSize),
                           ims_ref(it_.level3, kLevel3Size), ims_ref(it_.position, kPositionSize),
                           ims_ref(it_.senseg, kSensegSize), ims_ref(state(), kProfileSize)};
  if (is_alternate(call_target_)) {
    unsigned char* l3s = call_area_ + kCallL3s;
    set_current_target(seg(1) + kSegTarget);
    std::memcpy(it_.io, seg(1) + kSegTargetLevel, 2);
    std::memcpy(l3s, it_.request, 46);
    std::memcpy(l3s + kReqTarget, call_target_, 8);
    l3s[kReqLevelDigit] = '2';
    call(kL2SiteL3s, {ims_ref(l3s, kRequestSize), shared[0], shared[1], shared[2], shared[3],
                      shared[4], shared[5]});
    std::memcpy(it_.request + kReqReturn, l3s + kReqReturn, 4);
    if (return_is("0000") && l3s[kReqAltAnswer] == 'Y') it_.position[kPosAltSwitch] = 'Y';
    return;
  }
  std::memcpy(it_.request + kReqTarget, call_target_, 8);
  call(kL2SiteL3p, {ims_ref(it_.request, kRequestSize), shared[0], shared[1], shared[2],
                    shared[3], shared[4], shared[5]});
}

// Whether two digits are a level the 15-level tables hold: "01" to "15".
bool Request::level_valid(const unsigned char* l) {
  if (l[0] < '0' || l[0] > '9' || l[1] < '0' || l[1] > '9') return false;
  const int level = digits(l);
  return level >= 1 && level <= kMaxLevel;
}

// Whether level 3 answered a level the 15-level tables hold.
bool Request::answer_level_valid() const { return level_valid(it_.feedback + kFbL3Level); }

void Request::after_level3() {
  unsigned char* fb = it_.feedback;
  found_ = false;
  const uint16_t code = rt_get_be16(fb + kFbSegNumber);
  if (!return_is("0000") || code == 0) return;
  std::memcpy(fb + kFbTarget, call_target_, 8);
  std::memcpy(fb + kFbL3Code, fb + kFbSegNumber, 2);
  std::memcpy(fb + kFbL3Level, fb + kFbLevel, 2);
  if (!answer_level_valid()) return;  // not placed: the key tables have 15 levels

  std::memcpy(result_target_, call_target_, 8);
  if (is_alternate(call_target_)) std::memcpy(result_target_, seg(1) + kSegTarget, 8);
  const int current = stack_current();
  set_current_entry(current);
  const int cursor = current > 0 ? stack_entry(current)[kLsChildCursor] : 0;
  int k = 0;
  for (int s = 1; s <= segment_count() && !k; ++s) {
    if (rt_get_be16(seg(s) + kSegCode) == code &&
        std::memcmp(seg(s) + kSegTarget, result_target_, 8) == 0 &&
        profile(s)[kPrChildNumber] == cursor) {
      k = s;
    }
  }
  if (!k) return;

  found_ = true;
  std::memcpy(fb + kFbSegName, seg(k) + kSegName, 8);
  std::memcpy(fb + kFbLevel, seg(k) + kSegLevel, 2);
  rt_put_be16(fb + kFbSegNumber, static_cast<uint16_t>(k));
  switches_ = decode_flags(rt_get_be16(profile(k) + kPrFlags));
  rc_ = 0;  // the bytewise AND of the decoding
  if (!function_is("READDIRL") &&
      (profile(k)[kPrListStart] > 0 || switches_.on[kEnteredByAlternate])) {
    push_entry(k);
  }
  if (present(alternate())) {
    if (k == 1) {
      std::memcpy(fb + kFbTarget, alternate(), 8);
    } else {
      std::memcpy(fb + kFbSecondData, stack_entry(1) + kLsPartnerSegment, kSegmentImage);
    }
  }
  bool merge = false, number = false;
  for (const FunctionCode f : kMergeFunctions) merge = merge || function_is(f);
  for (const FunctionCode f : kRenumberFunctions) number = number || function_is(f);
  if (merge && (stack_current() > 0 || present(alternate()))) {
    merge_level();
  } else if (number) {
    renumber(k);
  } else {
    std::memcpy(fb + kFbKeys, state() + kStKeys, kKeyTableSize);
  }
}

// Opens the level-stack entry of sensitive segment k at its stack depth.
void Request::push_entry(int k) {
  const unsigned char* fb = it_.feedback;
  const int j = profile(k)[kPrDepth];
  if (j < 1 || j > kMaxStack) return;
  put16(state() + kStStackCount, static_cast<uint16_t>(j));
  unsigned char* e = stack_entry(j);
  std::memset(e, 0, kStackEntry);
  rt_put_be16(e + kLsSegNumber, static_cast<uint16_t>(k));
  std::memcpy(e + kLsCurrentName, result_target_, 8);
  std::memcpy(e + kLsSourceName, result_target_, 8);
  std::memcpy(e + kLsSourceLevel, fb + kFbL3Level, 2);
  std::memcpy(e + kLsSourceSegment, fb + kFbData, kSegmentImage);
  e[kLsState] = 'F';
  if (profile(k)[kPrListStart] == 0 && !switches_.on[kNoDependents]) {
    e[kLsState] = 'N';
    e[kLsBaseLevel] = static_cast<unsigned char>(digits(fb + kFbL3Level));
  }
  if (switches_.on[kEnteredByAlternate]) {
    std::memcpy(e + kLsPartnerName, alternate(), 8);
    std::memcpy(e + kLsPartnerSegment, fb + kFbSecondData, kSegmentImage);
  }
  if (switches_.on[kHasRelatedSegment]) {
    const int level = get16(seg(k) + kSegRelLevel) % 100;
    e[kLsPartnerLevel] = static_cast<unsigned char>('0' + level / 10);
    e[kLsPartnerLevel + 1] = static_cast<unsigned char>('0' + level % 10);
    if (get_logical_parent()) std::memcpy(e + kLsPartnerName, seg(k) + kSegRelTarget, 8);
    std::memcpy(e + kLsPartnerSegment, work_ + kWorkLpAnswer + 2, kSegmentImage);
  }
}

// The "GETLPPTR" call: the logical parent's image into LOGICAL-PARENT-ANSWER, spaces when level
// 3 does not answer "0000". The request's function and return code are put back afterwards.
// True for "0000".
bool Request::get_logical_parent() {
  unsigned char function[8], code[4];
  std::memcpy(function, it_.request + kReqFunction, 8);
  std::memcpy(code, it_.request + kReqReturn, 4);
  set_function("GETLPPTR");
  std::memcpy(it_.request + kReqTarget, call_target_, 8);
  call(kL2SiteL3p, {ims_ref(it_.request, kRequestSize), ims_ref(work_ + kWorkLpAnswer, 514)});
  const bool found = return_is("0000");
  if (!found) std::memset(work_ + kWorkLpAnswer + 2, ' ', kSegmentImage);
  std::memcpy(it_.request + kReqFunction, function, 8);
  std::memcpy(it_.request + kReqReturn, code, 4);
  return found;
}

// The "PLKEY" call: level 3's key path of the segment image into PLKEY-ANSWER (cleared first).
// The function is put back, the return code too when keep_return.
void Request::plkey(const unsigned char* image, bool keep_return) {
  unsigned char* answer = work_ + kWorkPlkeyAnswer;
  std::memset(answer, 0, kKeyTableSize);
  set_current_target(call_target_);
  std::memcpy(it_.request + kReqTarget, call_target_, 8);
  unsigned char function[8], code[4];
  std::memcpy(function, it_.request + kReqFunction, 8);
  std::memcpy(code, it_.request + kReqReturn, 4);
  set_function("PLKEY");
  unsigned char plkey_switch = 0;
  call(kL2SiteL3p, {ims_ref(it_.request, kRequestSize), ims_ref(&plkey_switch, 1),
                    ims_ref(answer, kKeyTableSize), ims_ref(image, kSegmentImage),
                    ims_ref(it_.position, kPositionSize), ims_ref(it_.senseg, kSensegSize)});
  std::memcpy(it_.request + kReqFunction, function, 8);
  if (keep_return) std::memcpy(it_.request + kReqReturn, code, 4);
}

// Level a of the PCB's key table from level b of the answer; the deeper levels in use cleared.
void Request::merge_level() {
  unsigned char* fb = it_.feedback;
  int a = digits(fb + kFbLevel), b = digits(fb + kFbL3Level);
  if (rt_get_be16(fb + kFbSegNumber) == 1 && present(alternate())) a = b = 1;
  unsigned char* to = state_key(a);
  std::memcpy(to + 2, fb + kFbKeys + (b - 1) * kKeyEntry + 2, kKeyEntry - 2);
  std::memcpy(to, fb + kFbSegNumber, 2);
  for (int e = a + 1; e <= kMaxLevel && get16(state_key(e)) != 0; ++e) {
    std::memset(state_key(e), 0, kKeyEntry);
  }
  std::memcpy(fb + kFbKeys, state() + kStKeys, kKeyTableSize);
}

// The answer's key table in sensitive-segment numbers along k's path to the root, then kept as
// the PCB's.
void Request::renumber(int k) {
  unsigned char* fb = it_.feedback;
  // Up the parents, each an earlier entry of a PCB level 1 to 15 in the table the profile was
  // built from.
  for (int s = k; s > 0;) {
    const int level = digits(seg(s) + kSegLevel);
    unsigned char* entry = fb + kFbKeys + (level - 1) * kKeyEntry;
    if (level >= 1 && level <= kMaxLevel && std::memcmp(entry, seg(s) + kSegCode, 2) == 0 &&
        std::memcmp(result_target_, seg(s) + kSegTarget, 8) == 0) {
      rt_put_be16(entry, static_cast<uint16_t>(s));
    }
    const int parent = rt_get_be16(seg(s) + kSegParent);
    s = parent < s ? parent : 0;
  }
  std::memcpy(state() + kStKeys, fb + kFbKeys, kKeyTableSize);
}

}  // namespace l2
