// The checker of one text unit against its verb's key table (see dykeys.h). Keeps nothing between
// units but REQ-WORK, the cut flag of REQ-REFDD, the return-unit list, DDNAME-CHECK and the date
// work area.
#include <algorithm>
#include <cassert>
#include <cstring>

#include "dynalloc/dykeys.h"

using namespace dykeys;

namespace {

unsigned char* field(DyRequest& r, Field f) { return r.w.req_work + f.offset; }

// The first byte of the current value, checked on its own: a length rule reads no more.
uint8_t first_byte(DyRequest& r) { return *dy_at(r, r.w.tu_entry_addr + 2, 1); }

// The length rule of the entry for LEN at the current value.
bool length_passes(DyRequest& r, const KeyEntry& e, uint16_t len) {
  switch (e.len) {
    case Len::kNone:
      return true;
    case Len::kRange:
    case Len::kEach:
      return e.len_range.holds(len);
    case Len::kDsname: {
      const uint16_t allowance = len >= 1 && first_byte(r) == dy_char(r, '\'') ? 2 : 0;
      return len >= 1 && len <= 44 + allowance;
    }
    case Len::kMember: {
      if (len < 1 || len > 8) return false;
      const uint8_t first = first_byte(r);
      return len <= 4 || (first != dy_char(r, '+') && first != dy_char(r, '-'));
    }
  }
  return false;
}

bool equals_literal(DyRequest& r, const unsigned char* value, uint16_t len, const char* literal) {
  if (len != std::strlen(literal)) return false;
  for (uint16_t i = 0; i < len; ++i) {
    if (value[i] != dy_char(r, literal[i])) return false;
  }
  return true;
}

// The reserved-name rule: DDNAME-CHECK, converted for an EBCDIC request, against the five
// reserved names (the fifth is blank, so a blank name is refused too). len is at most 8.
bool ddname_passes(DyRequest& r, const unsigned char* value, uint16_t len) {
  static constexpr char kReserved[5][9] = {"JOBLIB  ", "STEPLIB ", "JOBCAT  ", "STEPCAT ",
                                           "        "};
  assert(len <= sizeof r.w.ddname_check);
  char* check = r.w.ddname_check;
  std::memset(check, ' ', 8);
  std::memcpy(check, value, len);
  if (dy_ebcdic(r)) dy_codeset(r, kDySiteDdnameCheck, 0, len, check);
  for (const char* name : kReserved) {
    if (std::memcmp(check, name, 8) == 0) {
      dy_insert_text(r, 0, name, 8);
      dy_fault(r, kDyaReservedDd, 1);
      return false;
    }
  }
  return true;
}

// The date rule; answers whether to store (a special value is accepted without a store).
bool date_passes(DyRequest& r, const unsigned char* value, uint16_t len, bool* keep) {
  char* work = r.w.date_work;
  std::memcpy(work + 7 - len, value, len);
  static constexpr const char* kSpecial[2][3] = {{"99365", "99366", "00000"},
                                                 {"1999365", "1999366", "0000000"}};
  for (const char* s : kSpecial[len == 7]) {
    if (equals_literal(r, value, len, s)) {
      *keep = false;
      return true;
    }
  }
  const unsigned char limit[3] = {dy_char(r, '3'), dy_char(r, '6'), dy_char(r, '6')};
  if (std::memcmp(value + len - 3, limit, 3) > 0) {
    dy_insert_hex(r, 0, value, len);
    dy_insert_tu_number(r, 1);
    dy_insert_key(r, 2);
    dy_fault(r, kDyaBadDate, 3);
    return false;
  }
  return true;
}

// The value rules in turn; the first that fails is reported.
bool values_pass(DyRequest& r, const KeyEntry& e, const unsigned char* value) {
  const uint16_t v = e.value_width == 2 ? static_cast<uint16_t>(value[0] << 8 | value[1]) : value[0];
  for (const ValueRule& rule : e.rules) {
    if (rule.values.empty() || std::ranges::find(rule.values, v) != rule.values.end()) continue;
    if (e.value_width == 2) {
      dy_insert_hex(r, 0, value, 2);
      dy_insert_tu_number(r, 1);
      dy_insert_key(r, 2);
      dy_fault(r, rule.msg, 3);
    } else {
      dy_fault_parm(r, rule.msg, value[0]);
    }
    return false;
  }
  return true;
}

// The text store: over the value's own length only, never past the field.
void store_text(unsigned char* out, uint16_t width, const unsigned char* value, uint16_t len) {
  std::memcpy(out, value, std::min(len, width));
}

void store(DyRequest& r, const KeyEntry& e, const unsigned char* value, uint16_t len) {
  unsigned char* out = field(r, e.field);
  switch (e.store) {
    case Store::kNone:
    case Store::kEach:
      return;
    case Store::kText:
      store_text(out, e.field.width, value, len);
      return;
    case Store::kRefdd:
      // A longer name is cut to the field and flagged, so that execution refuses it rather
      // than select another DD by its first characters.
      store_text(out, e.field.width, value, len);
      if (len > e.field.width) r.w.refdd_cut = 1;
      return;
    case Store::kCopy:
      std::memcpy(out, value, e.field.width);
      return;
    case Store::kWord:
      out[0] = 0;
      std::memcpy(out + 1, value, 3);
      return;
    case Store::kConst:
      for (uint16_t i = 0; i < e.field.width; ++i) {
        out[i] = static_cast<unsigned char>(e.constant >> (8 * (e.field.width - 1 - i)));
      }
      return;
    case Store::kExpdt:
      std::memcpy(out + 7 - len, value, len);
      return;
    case Store::kReturnUnit:
      dy_collect_return_unit(r);
      return;
  }
}

// A walk over the unit's values, its count already passed: each value's LEN is checked and the
// value stored on its own; a failing value is reported and the walk goes on with the next, LEN + 2
// bytes on whatever LEN was. An entry refused as not supported is refused after the last value.
void value_walk(DyRequest& r, const KeyEntry& e, uint16_t count) {
  // The values are located and checked before any is reported, so that a unit running out of
  // low storage raises its error before it reports anything.
  const uint64_t start = r.w.tu_entry_addr;
  for (uint16_t k = 0; k < count; ++k) {
    dy_value(r);
    dy_next_value(r);
  }
  r.w.tu_entry_addr = start;
  r.w.value_index = 1;
  if (e.count_field.width) {
    unsigned char* out = field(r, e.count_field);
    std::memset(out, 0, e.count_field.width);
    out[e.count_field.width - 2] = static_cast<unsigned char>(count >> 8);
    out[e.count_field.width - 1] = static_cast<unsigned char>(count);
  }
  for (uint16_t k = 0; k < count; ++k, dy_next_value(r)) {
    const uint16_t len = dy_value_length(r);
    if (!e.len_range.holds(len)) {
      dy_fault_length(r, len);
      continue;
    }
    const unsigned char* value = dy_value(r);
    if (e.further == Further::kReservedDd && !ddname_passes(r, value, len)) continue;
    if (e.store == Store::kEach) {
      store_text(field(r, e.field) + k * e.width, e.width, value, len);
    }
  }
  if (e.further == Further::kNotSupported) dy_fault_unit(r, kDyaNotSupported);
}

const KeyEntry* find(KeyTable table, uint16_t key) {
  for (const KeyEntry& e : table.entries) {
    if (e.key == key) return &e;
  }
  return nullptr;
}

}  // namespace

bool dy_check_unit(DyRequest& r, KeyTable table) {
  const KeyEntry* found = find(table, dy_unit_key(r));
  if (!found) return false;
  const KeyEntry& e = *found;
  // A unit whose entry has no rule is not looked at.
  const uint16_t count = e.len == Len::kNone && e.count.any() ? 0 : dy_unit_count(r);
  if (!e.count.holds(count)) {
    dy_fault_count(r, count);
    return true;
  }
  if (e.len == Len::kEach) {
    value_walk(r, e, count);
    return true;
  }
  const unsigned char* value = nullptr;
  uint16_t len = 0;
  if (count > 0 && e.len != Len::kNone) {
    len = dy_value_length(r);
    if (!length_passes(r, e, len)) {
      dy_fault_length(r, len);
      return true;
    }
    if (count == 2 && !e.second.any()) {
      const uint64_t first = r.w.tu_entry_addr;
      dy_next_value(r);
      const bool passes = e.second.holds(dy_value_length(r));
      r.w.tu_entry_addr = first;
      r.w.value_index = 1;
      if (!passes) {
        dy_fault_length(r, count);  // this rule shows the unit's # in MSG-COUNT
        return true;
      }
    }
    value = dy_value(r);
    if (!values_pass(r, e, value)) return true;
  }
  bool keep = true;
  switch (e.further) {
    case Further::kNone:
      break;
    case Further::kReservedDd:
      if (!ddname_passes(r, value, len)) return true;
      break;
    case Further::kSysoutPgm:
      if (!equals_literal(r, value, len, "INTRDR")) {
        dy_fault_unit(r, kDyaSysoutPgm);
        return true;
      }
      break;
    case Further::kDate:
      if (!date_passes(r, value, len, &keep)) return true;
      break;
    case Further::kNotSupported:
      dy_fault_unit(r, kDyaNotSupported);
      return true;
    case Further::kNotice:
      dy_insert_tu_number(r, 0);
      dy_insert_key(r, 1);
      dy_notice(r, kDyaNotice, 2);
      break;
    case Further::kRefusedRef:
      dy_fault_unit(r, kDyaNotice);
      return true;
  }
  // With # = 0 only the stores that need no value are made.
  if (keep && (value || e.store == Store::kConst)) store(r, e, value, len);
  return true;
}
