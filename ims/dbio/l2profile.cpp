// The segment relationship profile: for every sensitive segment its relationship switches as a
// flag word, its place in the child list and the level-stack depth a position on it needs.
#include <algorithm>

#include "ims/common/imscommon.h"
#include "ims/dbio/l2request.h"

namespace l2 {

namespace {

// The fields of sensitive segment n (1-based) of a SENSEG-TABLE.
struct Segment {
  const unsigned char* e;
  int level() const { return digits(e + kSegLevel); }
  const unsigned char* level_bytes() const { return e + kSegLevel; }
  int parent() const { return rt_get_be16(e + kSegParent); }
  const unsigned char* target() const { return e + kSegTarget; }
  int target_level() const { return digits(e + kSegTargetLevel); }
  uint16_t code() const { return rt_get_be16(e + kSegCode); }
  uint16_t parent_code() const { return rt_get_be16(e + kSegParentCode); }
  const unsigned char* related_target() const { return e + kSegRelTarget; }
  uint16_t related_code() const { return rt_get_be16(e + kSegRelCode); }
  int related_level() const { return get16(e + kSegRelLevel); }
  uint16_t related_up_code() const { return rt_get_be16(e + kSegRelUpCode); }
};

Segment segment(const unsigned char* senseg, int n) {
  return Segment{senseg + kSegFirst + static_cast<uint32_t>(n - 1) * kSegEntry};
}

bool same_name(const unsigned char* a, const unsigned char* b) { return std::memcmp(a, b, 8) == 0; }

constexpr uint16_t bit(int s) { return static_cast<uint16_t>(1u << s); }

}  // namespace

Switches decode_flags(uint16_t word) {
  // Switches 1-8 at once: bit i of the low byte picked out in byte i, then each byte made 1 when
  // not zero (adding X'7F' reaches X'80' from any bit, and carries into no other byte).
  static_assert(kSwitches == 10 && sizeof(bool) == 1);
  const uint64_t picked = (word & 0xFFu) * 0x0101010101010101ULL & 0x8040201008040201ULL;
  const uint64_t ones = ((picked + 0x7F7F7F7F7F7F7F7FULL) & 0x8080808080808080ULL) >> 7;
  // Switches 9 and 10 as one 16-bit word: two byte stores read back as one word would wait for
  // both stores to retire instead of being forwarded.
  const auto last = static_cast<uint16_t>((word >> 8 & 1) | (word >> 9 & 1) << 8);
  Switches s;
  std::memcpy(s.on, &ones, sizeof ones);
  std::memcpy(s.on + 8, &last, sizeof last);
  return s;
}

uint16_t encode_flags(const Switches& s) {
  uint16_t word = 0;
  for (int i = 0; i < kSwitches; ++i) {
    if (s.on[i]) word = static_cast<uint16_t>(word | bit(i));
  }
  return word;
}

bool senseg_valid(const unsigned char* senseg) {
  const int count = get16(senseg + kSegCount);
  if (count < 1 || count > kMaxSegments) return false;
  for (int n = 1; n <= count; ++n) {
    const Segment s = segment(senseg, n);
    if (s.level() < 1 || s.level() > kMaxLevel) return false;
    if (s.target_level() < 1 || s.target_level() > kMaxLevel) return false;
    const int p = s.parent();
    if (n == 1) {
      if (p != 0) return false;
    } else if (p < 1 || p >= n || segment(senseg, p).level() >= s.level()) {
      return false;
    }
  }
  return true;
}

ProfileTotals build_profile(const unsigned char* senseg, bool alternate, unsigned char* state,
                            bool* encoded_any) {
  ProfileTotals t;
  const int count = get16(senseg + kSegCount);
  unsigned char* list = state + kStChildList;  // position k at list[k - 1]
  auto profile = [state](int n) { return state + kStProfile + (n - 1) * kProfileEntry; };
  for (int n = 1; n <= count; ++n) {
    const Segment s = segment(senseg, n);
    const int p = s.parent();
    unsigned char* pr = profile(n);

    // SET-RELATIONSHIP-SWITCHES.
    Switches parent{};
    Switches sw{};
    if (n == 1) {
      sw.on[kEnteredByAlternate] = alternate;
    } else {
      const Segment ps = segment(senseg, p);
      parent = decode_flags(rt_get_be16(profile(p) + kPrFlags));
      sw.on[kHasRelatedSegment] = present(s.related_target());
      const bool same_target = same_name(s.target(), ps.target());
      if (same_target && s.code() == ps.parent_code()) {
        if (parent.on[kEnteredByAlternate]) {
          sw.on[kUpFromAlternate] = true;
        } else {
          sw.on[kUpContinued] = parent.on[kUpContinued] || parent.on[kUpFromRelated] ||
                                parent.on[kUpFromAlternate];
        }
      }
      if (parent.on[kHasRelatedSegment]) {
        sw.on[kUnderRelatingParent] = same_target && ps.code() == s.parent_code();
        if (same_name(s.target(), ps.related_target())) {
          sw.on[kUpFromRelated] = s.code() == ps.related_up_code();
          sw.on[kUnderRelatedSegment] = s.parent_code() == ps.related_code();
          if (!sw.on[kUnderRelatedSegment] && !sw.on[kUpFromRelated] &&
              !sw.on[kUnderRelatingParent] && ps.related_level() + 2 == s.target_level()) {
            sw.on[kRelatedLevelMatch] = true;
            sw.on[kRelatedLevelChain] = parent.on[kRelatedLevelMatch];
          }
        }
      }
    }

    // BUILD-CHILD-LIST: the children in the subtree's scan; a run of the list only when their
    // order is not the physical one.
    uint16_t last = 0;
    int children = 0;
    bool differs = false;
    sw.on[kNoDependents] = true;
    for (int m = n + 1; m <= count; ++m) {
      const Segment c = segment(senseg, m);
      if (std::memcmp(s.level_bytes(), c.level_bytes(), 2) >= 0) break;
      if (c.parent() != n) continue;
      sw.on[kNoDependents] = false;
      ++children;
      const int at = t.child_list + children;
      if (at <= static_cast<int>(kChildListSize)) list[at - 1] = static_cast<unsigned char>(m);
      if (!same_name(s.target(), c.target()) || s.code() != c.parent_code() || last > c.code()) {
        differs = true;
      }
      last = c.code();
    }
    if (differs) {
      pr[kPrListStart] = static_cast<unsigned char>(t.child_list + 1);
      pr[kPrChildCount] = static_cast<unsigned char>(children);
      t.child_list += children;
      for (int k = pr[kPrListStart]; k <= t.child_list; ++k) {
        profile(list[k - 1])[kPrChildNumber] = static_cast<unsigned char>(k);
      }
    }

    // SET-STACK-DEPTH.
    int depth = 0;
    if (n == 1) {
      pr[kPrChildNumber] = 0;
    } else {
      depth = profile(p)[kPrDepth];
      if (pr[kPrChildNumber] == 0) pr[kPrChildNumber] = profile(p)[kPrChildNumber];
    }
    if (pr[kPrListStart] > 0) ++depth;
    if (sw.on[kEnteredByAlternate] && depth == 0) depth = 1;
    pr[kPrDepth] = static_cast<unsigned char>(depth);
    t.greatest_depth = std::max(t.greatest_depth, depth);
    t.deepest_level = std::max(t.deepest_level, s.level());

    // ENCODE-RELATIONSHIP-FLAGS.
    const uint16_t word = encode_flags(sw);
    if (word) *encoded_any = true;
    rt_put_be16(pr + kPrFlags, word);
  }
  return t;
}

}  // namespace l2
