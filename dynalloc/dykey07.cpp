// The verb-07 (information retrieval) key table, in the order the verb compares its keys: the DD
// name and data-set name that name the allocation, then the return keys, whose units join the
// return-unit list for the return phase to fill. Every return key's lower LEN bound is at least
// the length of the answer the return phase writes into its first value. The rules and stores are
// those of dykeys.h.
#include "dynalloc/dykeys.h"

namespace dykeys {
namespace {

using namespace dyreq;

constexpr uint16_t kAny = 0xFFFF;
constexpr Further kRefused = Further::kNotSupported;

// A return key: # = 1, LEN lo to hi, appended.
constexpr KeyEntry ret(uint16_t key, uint16_t lo, uint16_t hi = kAny) {
  return one(key, lo, hi, Store::kReturnUnit);
}

constexpr KeyEntry kTable[] = {
    one(0x0001, 1, 8, Store::kText, kDdname),
    ds_name(0x0002, Store::kText, kDsname),
    ret(0x0004, 8),
    ret(0x0005, 44, 255),
    ret(0x0006, 8),
    ret(0x0007, 1, 1),
    ret(0x0008, 1, 1),
    ret(0x0009, 1, 1),
    ret(0x000A, 2, 2),
    ret(0x000B, 2, 2),
    ret(0x000C, 1, 1),
    with(one(0x000D, 1, 1), kRefused),
    ret(0x000E, 1, 1),
    with(one(0x000F, 2, 2), kRefused),
    with(one(0x8017, 1, kAny), kRefused),
    ret(0xC003, 26),
    ret(0xC004, 8),
    ret(0xC005, 8),
    ret(0xC006, 8),
    ret(0xC00B, 1),
    ret(0xC00C, 4),
    ret(0xC00D, 26),
    second_value(entry(0xC00E, {1, 2}, Len::kRange, {44, kAny}, Store::kReturnUnit), {1, kAny}),
    with(one(0xC00F, 44, kAny), Further::kRefusedRef),
    ret(0xC010, 1),
    ret(0xC012, 1),
    ret(0xC013, 1),
    ret(0xC014, 4),
    with(one(0xC017, 1, kAny), kRefused),
    with(one(0xC018, 4, kAny), kRefused),
    with(one(0xC019, 4, kAny), kRefused),
    with(one(0xC01A, 1, kAny), kRefused),
    with(one(0xC01B, 1, kAny), kRefused),
};
static_assert(dy_table_well_formed(kTable));
static_assert(std::size(kTable) == 33, "every key of the verb");

}  // namespace

KeyTable dy_verb07_table() { return {kTable}; }

}  // namespace dykeys
