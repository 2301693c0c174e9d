// The key tables of verbs 02 (unallocate), 03 (concatenate), 04 (deconcatenate), 05 (remove the
// in-use attribute) and 06 (allocate by DD name), each in the order its verb tests its keys, and
// the choice of table by verb. The rules and stores are those of dykeys.h.
#include "dynalloc/dykeys.h"

namespace dykeys {
namespace {

using namespace dyreq;

constexpr uint16_t kDispositions[] = {0x01, 0x02, 0x04, 0x08};
constexpr uint16_t kSpins[] = {0x80, 0x40};
constexpr uint16_t kPathDispositions[] = {0x04, 0x08};

constexpr KeyEntry kVerb02[] = {
    dd_name(kDdname),
    ds_name(0x0002, Store::kText, kDsname),
    one(0x0003, 1, 8, Store::kText, kMember),  // no relative-generation rule here
    coded(0x0005, 103, kDispositions, Store::kCopy, kNormalDisp),
    flag(0x0007, Store::kConst, kPermanent, 0x80),
    flag(0x0008),
    flag(0x000A, Store::kConst, kSysoutNohold, 0x80),
    flag(0x0059, Store::kConst, kSysoutHold, 0x80),
    one(0x0018, 1, 1, Store::kCopy, kSysoutClass),
    one(0x0058, 1, 8, Store::kText, kSysoutUser),
    one(0x0063, 1, 8, Store::kText, kUserid),
    coded(0x8013, 115, kSpins, Store::kCopy, kSpin),
    with(one(0x8017, 1, 255), Further::kNotSupported),
    with(coded(0x801A, 116, kPathDispositions), Further::kNotSupported),
};

// Verb 03's DD names are checked one by one and kept nowhere: execution refuses the verb.
constexpr KeyEntry kVerb03[] = {
    with(each(0x0001, {1, 255}, {1, 8}), Further::kReservedDd),
    flag(0x0004, Store::kConst, kPermanent, 0x80),
};

constexpr KeyEntry kVerb04[] = {dd_name(kDdname)};

constexpr KeyEntry kVerb05[] = {
    with(one(0x0001, 4, 4), Further::kNotSupported),
    flag(0x0002),
};

constexpr KeyEntry kVerb06[] = {
    dd_name(kDdname),
    one(0x0002, 1, 0xFFFF, Store::kReturnUnit),
};

static_assert(dy_table_well_formed(kVerb02) && dy_table_well_formed(kVerb03) &&
              dy_table_well_formed(kVerb04) && dy_table_well_formed(kVerb05) &&
              dy_table_well_formed(kVerb06));

}  // namespace

KeyTable dy_verb_table(uint8_t verb) {
  switch (verb) {
    case 1: return dy_verb01_table();
    case 2: return {kVerb02};
    case 3: return {kVerb03};
    case 4: return {kVerb04};
    case 5: return {kVerb05};
    case 6: return {kVerb06};
    case 7: return dy_verb07_table();
  }
  return {};
}

}  // namespace dykeys
