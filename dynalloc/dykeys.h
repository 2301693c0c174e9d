// The key tables of the verbs and the one checker that applies them. A table is a list of
// entries, one per key, in the order the verb tests its keys; each entry is a count rule, a
// length rule, up to two value rules, a further test and a store, applied in that order. The
// first rule that fails is reported and ends the unit with nothing stored, except for the keys
// whose entry walks over its values (Len::kEach), which check and store each value on its own.
//
// Invariants (checked at compile time by dy_table_well_formed): one entry per key, every value
// rule and every copy store reads no more bytes than the length rule lets pass, every
// reserved-name test sees at most 8 bytes, and every store of a value walk stays inside its field
// for the largest count the count rule lets pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "dynalloc/dywalk.h"

namespace dykeys {

using dyreq::Field;

// Both bounds included.
struct Range {
  uint16_t min, max;
  constexpr bool holds(uint16_t v) const { return v >= min && v <= max; }
  constexpr bool any() const { return min == 0 && max == 0xFFFF; }
};
inline constexpr Range kAnyCount{0, 0xFFFF};  // no count rule
inline constexpr Range kNoSecond{0, 0xFFFF};  // no rule on a second value

enum class Len : uint8_t {
  kNone,    // no length rule: the value is not looked at
  kRange,   // the first LEN in `len`
  kDsname,  // 1 to 44, or to 46 when the value starts with the request's apostrophe
  kMember,  // 1 to 8, and at most 4 when the value starts with a sign
  kEach,    // a walk over all values, each LEN in `len`
};

enum class Further : uint8_t {
  kNone,
  kReservedDd,    // the value is no reserved DD name (DYA0126)
  kSysoutPgm,     // the value is "INTRDR" (DYA0134)
  kDate,          // the day of the year is at most 366 (DYA0137); special dates store nothing
  kNotSupported,  // every unit that passes the other rules is refused (DYA0109)
  kNotice,        // a unit that passes gets the notice DYA0110, which does not count
  kRefusedRef,    // every unit that passes the other rules is refused with DYA0110, counted
};

enum class Store : uint8_t {
  kNone,        // accepted, nothing kept
  kText,        // LEN bytes over the start of the field, the rest kept
  kCopy,        // the field's width of value bytes, as given (a code or a number)
  kWord,        // a 3-byte value as a fullword
  kConst,       // `constant`, big-endian over the field
  kExpdt,       // a date, short form at position 3 or long form whole
  kRefdd,       // a text of at most the field's width; a longer one sets the cut flag
  kReturnUnit,  // the unit joins the return-unit list
  kEach,        // a value walk: # into `count_field`, value i into element i of `field`
};

// A value rule: the first value byte (or, with width 2, the first two bytes big-endian) must be
// one of `values`, else the fault `msg`.
struct ValueRule {
  uint16_t msg;
  std::span<const uint16_t> values;
};

struct KeyEntry {
  uint16_t key;
  Range count;
  Len len;
  Range len_range;
  Range second;  // with # = 2, the second value's LEN; its fault shows the # (kNoSecond: none)
  uint8_t value_width;
  ValueRule rules[2];
  Further further;
  Store store;
  Field field;
  uint32_t constant;   // kConst
  Field count_field;   // kEach: where the # goes (width 0: nowhere)
  uint16_t width;      // kEach: the width of one element of `field`
};

// --- Builders, so each table row reads as its rules ---------------------------------------------

inline constexpr Field kNoField{0, 0};

constexpr KeyEntry entry(uint16_t key, Range count, Len len, Range len_range,
                         Store store = Store::kNone, Field field = kNoField) {
  return {key, count, len, len_range, kNoSecond, 1, {}, Further::kNone, store, field, 0,
          kNoField, 0};
}
// # = 0; the store needs no value.
constexpr KeyEntry flag(uint16_t key, Store store = Store::kNone, Field field = kNoField,
                        uint32_t constant = 0) {
  KeyEntry e = entry(key, {0, 0}, Len::kNone, {0, 0}, store, field);
  e.constant = constant;
  return e;
}
// # = 1 and LEN lo to hi.
constexpr KeyEntry one(uint16_t key, uint16_t lo, uint16_t hi, Store store = Store::kNone,
                       Field field = kNoField) {
  return entry(key, {1, 1}, Len::kRange, {lo, hi}, store, field);
}
// # = 1, LEN = 1, and the value byte in the list.
constexpr KeyEntry coded(uint16_t key, uint16_t msg, std::span<const uint16_t> values,
                         Store store = Store::kNone, Field field = kNoField) {
  KeyEntry e = one(key, 1, 1, store, field);
  e.rules[0] = {msg, values};
  return e;
}
// A second value rule after the first.
constexpr KeyEntry then(KeyEntry e, uint16_t msg, std::span<const uint16_t> values) {
  e.rules[1] = {msg, values};
  return e;
}
// With # = 2, the second value's LEN in `second` (its fault shows the #).
constexpr KeyEntry second_value(KeyEntry e, Range second) {
  e.second = second;
  return e;
}
constexpr KeyEntry with(KeyEntry e, Further further) {
  e.further = further;
  return e;
}
// Refused whatever it holds: no rule is looked at.
constexpr KeyEntry unsupported(uint16_t key) {
  return with(entry(key, kAnyCount, Len::kNone, {0, 0}), Further::kNotSupported);
}
// A walk over # values, each LEN in len; value i into element i of field when width is not 0.
constexpr KeyEntry each(uint16_t key, Range count, Range len, Field count_field = kNoField,
                        Field field = kNoField, uint16_t width = 0) {
  KeyEntry e = entry(key, count, Len::kEach, len, width ? Store::kEach : Store::kNone, field);
  e.count_field = count_field;
  e.width = width;
  return e;
}

// A DD name: LEN 1 to 8 and no reserved name.
constexpr KeyEntry dd_name(Field field) {
  return with(one(0x0001, 1, 8, Store::kText, field), Further::kReservedDd);
}
// A data-set name, with the quote allowance.
constexpr KeyEntry ds_name(uint16_t key, Store store = Store::kNone, Field field = kNoField) {
  return entry(key, {1, 1}, Len::kDsname, {1, 46}, store, field);
}

// See the file header.
constexpr bool dy_table_well_formed(std::span<const KeyEntry> table) {
  for (size_t i = 0; i < table.size(); ++i) {
    const KeyEntry& e = table[i];
    for (size_t j = 0; j < i; ++j) {
      if (table[j].key == e.key) return false;  // one entry per key
    }
    for (const ValueRule& rule : e.rules) {
      if (!rule.values.empty() && (e.len != Len::kRange || e.len_range.min < e.value_width)) {
        return false;
      }
    }
    if (e.further == Further::kReservedDd && e.len_range.max > 8) return false;
    if (e.store == Store::kCopy && (e.len != Len::kRange || e.len_range.min < e.field.width)) {
      return false;
    }
    if (e.store == Store::kEach && e.count.max * e.width > e.field.width) return false;
  }
  return true;
}

struct KeyTable {
  std::span<const KeyEntry> entries;
};

// The tables of verbs 01 (dykey01.cpp), 02 to 06 (dykey26.cpp) and 07 (dykey07.cpp); a verb
// without one gets an empty table.
KeyTable dy_verb01_table();
KeyTable dy_verb07_table();
KeyTable dy_verb_table(uint8_t verb);

}  // namespace dykeys

// Handles the current unit (r.w.tu_addr, its key not zero) by the entry of its key in table and
// answers true; false when the table has no entry for the key, with nothing done.
bool dy_check_unit(DyRequest& r, dykeys::KeyTable table);
