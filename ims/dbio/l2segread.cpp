// The reads by two names (the alternate target and the request's second target, one return code
// telling which found data), the read of one sensitive segment by its number after the level
// stack is cut back to its depth, and the level-stack flush of one segment.
#include "ims/common/imscommon.h"
#include "ims/dbio/l2request.h"

namespace l2 {

namespace {

bool all_zero(const unsigned char* p, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    if (p[i]) return false;
  }
  return true;
}

}  // namespace

// The request's segment number (offset 50). False, with "4100", when it names none of the PCB's
// segments: the profile and SENSEG-TABLE are indexed with it.
bool Request::request_segment(int* n) {
  *n = rt_get_be16(it_.request + kReqSegNumber);
  if (*n >= 1 && *n <= segment_count()) return true;
  set_return("4100");
  return false;
}

// READDIRL.
void Request::read_two_names() {
  unsigned char* io = it_.io;
  const unsigned char* second = it_.request + kReqSecondTarget;
  const bool alt = present(alternate());
  const bool holds = present(second) && std::memcmp(io + kIoLevel, "00", 2) != 0 &&
                     (!all_zero(io + kIoImage, kSegmentImage) ||
                      (alt && !all_zero(io + kIoSecondImage, kSegmentImage)));
  if (!holds) {
    std::memset(io + kIoImage, 0, kSegmentImage);
    std::memcpy(io + kIoLevel, "00", 2);
    if (alt) {
      std::memset(io + kIoSecondImage, 0, kSegmentImage);
      std::memcpy(call_target_, alternate(), 8);
      set_current_target(call_target_);
      set_function("READDIRK");
      call_level3();
      if (!return_is("0000")) return;
    }
    set_stack(0, 0);
    std::memcpy(call_target_, seg(1) + kSegTarget, 8);
    set_current_target(call_target_);
    set_function("READDIRP");
    call_level3();
    set_function("READDIRL");
    return;
  }
  bool missed = false;  // the alternate read found nothing
  if (alt) {
    unsigned char saved[kIoImage + kSegmentImage];
    std::memcpy(saved, io, sizeof saved);
    std::memcpy(io + kIoLevel, seg(1) + kSegTargetLevel, 2);
    std::memcpy(call_target_, alternate(), 8);
    set_current_target(call_target_);
    set_function("READDIRK");
    call_level3();
    if (return_is("0010") || return_is("0023")) {
      missed = true;
    } else if (!return_is("0000")) {
      return;
    }
    if (std::memcmp(second, alternate(), 8) == 0) {
      set_function("READDIRL");
      after_level3();
      set_return(missed ? "0223" : "0000");
      return;
    }
    std::memcpy(io, saved, sizeof saved);
  }
  set_return("0000");
  std::memcpy(call_target_, second, 8);
  set_current_target(call_target_);
  set_function("READDIRP");
  call_level3();
  set_function("READDIRL");
  after_level3();
  if (return_is("0010")) set_return("0023");
  if (!alt) return;
  if (return_is("0000") && missed) {
    set_return("0123");
  } else if (return_is("0023")) {
    set_return(missed ? "0423" : "0323");
  }
}

// READSEGL.
void Request::read_segment() {
  int n;
  if (!request_segment(&n)) return;
  const int d = digits(seg(n) + kSegTargetLevel);
  if (d < 1 || d > kMaxLevel) {
    set_return("4100");
    return;
  }
  const unsigned char* pr = profile(n);
  const int depth = pr[kPrDepth];
  if (!depth_valid(depth)) return;
  set_current_entry(depth);
  switches_ = decode_flags(rt_get_be16(pr + kPrFlags));
  rc_ = 0;  // the bytewise AND of the decoding

  // The segment image the key path is built from: the one the stack holds for the segment.
  const unsigned char* image = nullptr;
  if (depth > 0 && pr[kPrListStart] > 0) {
    image = stack_entry(depth) + kLsSourceSegment;
  } else if (depth < stack_count()) {
    image = stack_entry(depth + 1) + kLsSourceSegment;
  } else if (depth > 0 && switches_.on[kUpFromRelated]) {
    image = stack_entry(depth) + kLsPartnerSegment;
  } else if (depth > 0 && (switches_.on[kUpFromAlternate] || switches_.on[kUpContinued])) {
    image = stack_entry(depth) + kLsSourceSegment;
  }
  if (image) std::memcpy(it_.io + kIoImage, image, kSegmentImage);

  set_stack(depth, depth);
  if (depth > 0) stack_entry(depth)[kLsChildCursor] = pr[kPrChildNumber];
  for (int i = depth + 1; i <= kMaxStack; ++i) std::memset(stack_entry(i), 0, kStackEntry);

  if (n == 1 && std::memcmp(it_.request + kReqSecondTarget, alternate(), 8) == 0) {
    std::memcpy(call_target_, alternate(), 8);
    set_current_target(call_target_);
    set_function("READDIRK");
    call_level3();
    set_function("READSEGL");
    after_level3();
    return;
  }
  std::memcpy(call_target_, seg(n) + kSegTarget, 8);
  unsigned char* answer = work_ + kWorkPlkeyAnswer;
  std::memset(answer, 0, kKeyTableSize);
  if (!all_zero(it_.io + kIoImage, kSegmentImage)) {
    plkey(it_.io + kIoImage, true);
    if (std::memcmp(answer + (d - 1) * kKeyEntry, seg(n) + kSegCode, 2) != 0) {
      set_function("PLKEY");
      set_return("4101");
      return;
    }
    std::memset(answer + d * kKeyEntry, 0, (kMaxLevel - d) * kKeyEntry);
  }
  std::memcpy(it_.io, answer, kIoSize);
  set_function("READDIR");
  call_level3();
  set_function("READSEGL");
  after_level3();
}

// FLUSHCHL and FLUSHLIK: answered here from the segment's switches where they can be, else
// passed to level 3, after which the stack is cut back.
void Request::flush() {
  int n;
  if (!request_segment(&n)) return;
  set_current_entry(stack_count());
  int p = 0;
  if (n > 1) {
    // The parent is an earlier entry of the table the profile was built from.
    p = rt_get_be16(seg(n) + kSegParent);
    if (p < 1 || p >= n) {
      set_return("4100");
      return;
    }
  }
  switches_ = decode_flags(rt_get_be16(profile(n) + kPrFlags));
  rc_ = 0;  // the bytewise AND of the decoding
  const bool chl = function_is("FLUSHCHL");
  if (chl && switches_.on[kNoDependents]) {
    set_return("1001");
    return;
  }
  if (switches_.on[kUpFromAlternate] || switches_.on[kUpContinued] ||
      switches_.on[kUpFromRelated] || (!chl && p > 0 && profile(p)[kPrListStart] > 0)) {
    if (current_entry() > 0) current_stack_entry()[kLsState] = 'Y';
    return;
  }
  if (present(alternate()) && n == 1) {
    set_stack(0, 0);
    return;
  }
  std::memcpy(call_target_, seg(n) + kSegTarget, 8);
  set_current_target(call_target_);
  call_level3();
  after_level3();
  if (!found_) {
    if (present(alternate())) {
      std::memcpy(it_.feedback + kFbSecondData, stack_entry(1) + kLsPartnerSegment, kSegmentImage);
    }
    set_return("1002");
  }
  if (n == 1 && profile(1)[kPrChildCount] > 0) set_stack(0, 0);
  if (stack_current() != stack_count() && present(seg(n) + kSegFlushName)) {
    set_stack(stack_current(), stack_current());
  }
}

}  // namespace l2
