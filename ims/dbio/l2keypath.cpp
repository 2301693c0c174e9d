// Key-path preparation (the caller's key path turned from sensitive-segment numbers into level
// 3's segment codes, the level stack set to the segment's depth, an insert's path led through
// its logical parent), the update family built on it, and the direct and root reads.
#include "ims/common/imscommon.h"
#include "ims/dbio/l2request.h"

namespace l2 {

namespace {

unsigned char* key_entry(unsigned char* table, int level) {
  return table + (level - 1) * kKeyEntry;
}

}  // namespace

// PREPARE-KEY-PATH. False, with "4100", for a key path that names no segment (its first number
// 0, or a number past the table's count), or with "4103" for a segment whose profile gives a
// stack depth past the 15 entries: nothing is to go to level 3.
bool Request::prepare_key_path() {
  std::memcpy(call_area_ + kCallSavedIo, it_.io, kIoSize);
  std::memcpy(call_target_, seg(1) + kSegTarget, 8);
  if (present(alternate())) {
    if (function_is("READDNPC")) {
      plkey(stack_entry(1) + kLsSourceSegment, false);
      std::memcpy(key_entry(it_.io, 1), work_ + kWorkPlkeyAnswer, kKeyEntry);
    } else if (function_is("READDIR") || function_is("READDI=>")) {
      segment_ = 1;
      std::memcpy(call_target_, alternate(), 8);
      return true;
    }
  }
  int levels = 0;
  while (levels < kMaxLevel && rt_get_be16(key_entry(it_.io, levels + 1)) > 0) ++levels;
  for (int k = 1; k <= levels; ++k) {
    if (rt_get_be16(key_entry(it_.io, k)) > segment_count()) levels = 0;
  }
  if (levels == 0) {
    set_return("4100");
    return false;
  }
  for (int k = 1; k <= levels; ++k) {
    unsigned char* entry = key_entry(it_.io, k);
    segment_ = rt_get_be16(entry);
    std::memcpy(entry, seg(segment_) + kSegCode, 2);
  }
  std::memcpy(call_target_, seg(segment_) + kSegTarget, 8);
  const int depth = profile(segment_)[kPrDepth];
  if (!depth_valid(depth)) return false;
  if (depth > 0) {
    set_current_entry(depth);
    set_stack(depth, depth);
    stack_entry(depth)[kLsChildCursor] = profile(segment_)[kPrChildNumber];
  }
  if (function_is("ISRT")) {
    prepare_insert(segment_, depth);
  } else {
    set_current_target(call_target_);
  }
  return true;
}

// The insert's part of the preparation: a segment reached upward is refused with "0222"; one
// under a related segment has its key path rebuilt from its logical parent's.
void Request::prepare_insert(int n, int depth) {
  switches_ = decode_flags(rt_get_be16(profile(n) + kPrFlags));
  rc_ = 0;  // the bytewise AND of the decoding
  if (switches_.on[kUpFromAlternate] || switches_.on[kUpFromRelated] ||
      switches_.on[kUpContinued]) {
    set_return("0222");
    return;
  }
  unsigned char* image = work_ + kWorkLpAnswer + 2;
  bool ready = false;
  set_stack(stack_count(), 0);
  if (depth > 0) {
    unsigned char* e = stack_entry(depth);
    set_stack(stack_count(), stack_count());
    set_current_entry(depth);
    e[kLsChildCursor] = profile(n)[kPrChildNumber];
    if (switches_.on[kUnderRelatedSegment]) {
      std::memcpy(it_.request + kReqTarget, call_target_, 8);
      ready = get_logical_parent();
      if (!ready) set_current_target(call_target_);
    }
    if (switches_.on[kRelatedLevelMatch]) {
      unsigned char kept[8], code[4];
      std::memcpy(kept, call_target_, 8);
      std::memcpy(code, it_.request + kReqReturn, 4);
      std::memcpy(call_target_, e + kLsSourceName, 8);
      set_current_target(call_target_);
      set_function("READLCPR");
      std::memcpy(it_.io, e + kLsSourceLevel, 2);
      std::memcpy(it_.io + 2, e + kLsSourceSegment, kSegmentImage);
      call_level3();
      std::memcpy(image, it_.feedback + kFbData, kSegmentImage);
      set_function("ISRT");
      std::memcpy(it_.request + kReqReturn, code, 4);
      std::memcpy(call_target_, kept, 8);
      ready = true;
    }
    if (!ready) {
      e[kLsChildCursor] = profile(n)[kPrChildNumber];
      std::memcpy(image, it_.feedback + kFbData, kSegmentImage);
      ready = true;
    }
  }
  bool zeros = true;
  for (uint32_t i = 0; i < kSegmentImage && zeros; ++i) zeros = image[i] == 0;
  if (ready && !zeros) {
    plkey(image, true);
    const int m = digits(seg(n) + kSegLevel) - 1;
    if (m < 0 || m >= kMaxLevel) return;
    std::memset(it_.io, 0, kIoSize);
    std::memcpy(it_.io, work_ + kWorkPlkeyAnswer, static_cast<size_t>(m) * kKeyEntry);
    std::memcpy(key_entry(it_.io, m + 1), seg(n) + kSegCode, 2);
  }
  set_current_target(call_target_);
}

// ISRT, REPLCHK, REPLCHKD, DLETCHK, DLETCHKD: the preparation, then the update itself.
void Request::update() {
  if (prepare_key_path() && return_is("0000")) {
    call_level3();
    after_level3();
  }
  give_back_io();
}

// READDIR and READDI=>.
void Request::read_direct() {
  set_stack(0, 0);
  if (prepare_key_path()) {
    call_level3();
    after_level3();
  }
  give_back_io();
}

// READGTP (by the first sensitive segment's target), GETLR and GETPROOT (by the alternate target
// name when there is one).
void Request::read_by_root(bool alternate_route) {
  set_stack(0, 0);
  const bool alternate_read = alternate_route && present(alternate());
  std::memcpy(call_target_, alternate_read ? alternate() : seg(1) + kSegTarget, 8);
  set_current_target(call_target_);
  call_level3();
  if (alternate_read) {
    set_stack(stack_count(), 1);
    set_current_entry(1);
    stack_entry(1)[kLsChildCursor] = profile(1)[kPrChildNumber];
  }
  after_level3();
}

// READDNPC, from the position the dispatch restored.
void Request::read_dependent_of_parent() {
  if (present(alternate()) && rt_get_be16(seg(1) + kSegCode) != 1) {
    set_return("0101");
    return;
  }
  if (prepare_key_path()) {
    if (present(alternate()) || profile(segment_)[kPrDepth] == 0) {
      call_level3();
      after_level3();
    } else {
      found_ = false;
      set_return("0101");
    }
  }
  give_back_io();
}

}  // namespace l2
