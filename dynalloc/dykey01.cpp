// The verb-01 (allocate a data set by name) key table for keys X'0001' to X'0022' and X'006D':
// one entry per key, in key order, each with its count rule, length rule, value or special rule
// and the store a valid unit makes in REQ-WORK. Rules run in that order; the first that fails is
// reported and the unit stores nothing (key X'0010' checks each value on its own). Keeps nothing
// between units but REQ-WORK, DDNAME-CHECK and the date work area.
#include <algorithm>
#include <array>
#include <cstring>

#include "dynalloc/dywalk.h"

namespace {

using dyreq::Field;

enum class Len : uint8_t { kNone, kRange, kDsname, kMember, kEach };
enum class Rule : uint8_t { kNone, kValues, kReservedDd, kSysoutPgm, kDate };
enum class Store : uint8_t {
  kNone,      // accepted, nothing kept
  kText,      // LEN bytes over the start of the field, the rest kept
  kByte,      // the value byte
  kWord,      // a 3-byte value as a fullword
  kHalf,      // a 2-byte value
  kConst,     // `constant`, big-endian over the field
  kVolsers,   // the count, and each valid value into its entry
  kExpdt,     // a date, short form at position 3 or long form whole
};

struct KeyEntry {
  uint16_t key;
  uint16_t count_min, count_max;
  Len len;
  uint16_t len_min, len_max;
  Rule rule;
  uint16_t msg;                   // the value rule's message id
  std::array<uint8_t, 8> values;  // the value rule's bytes, the first `value_count` of them
  uint8_t value_count;
  Store store;
  Field field;
  uint32_t constant;
};

constexpr Field kNoField{0, 0};

constexpr KeyEntry simple(uint16_t key, uint16_t count, Len len, uint16_t lo, uint16_t hi,
                          Store store, Field field, uint32_t constant = 0) {
  return {key, count, count, len, lo, hi, Rule::kNone, 0, {}, 0, store, field, constant};
}
constexpr KeyEntry none(uint16_t key, Store store = Store::kNone, Field field = kNoField,
                        uint32_t constant = 0) {
  return simple(key, 0, Len::kNone, 0, 0, store, field, constant);
}
constexpr KeyEntry fixed(uint16_t key, uint16_t len, Store store = Store::kNone,
                         Field field = kNoField) {
  return simple(key, 1, Len::kRange, len, len, store, field);
}
constexpr KeyEntry text(uint16_t key, uint16_t max, Field field) {
  return simple(key, 1, Len::kRange, 1, max, Store::kText, field);
}
constexpr KeyEntry coded(uint16_t key, uint16_t msg, std::array<uint8_t, 8> values, uint8_t n,
                         Store store = Store::kNone, Field field = kNoField) {
  return {key, 1, 1, Len::kRange, 1, 1, Rule::kValues, msg, values, n, store, field, 0};
}
constexpr KeyEntry special(KeyEntry e, Rule rule, uint16_t msg) {
  e.rule = rule;
  e.msg = msg;
  return e;
}

constexpr std::array<uint8_t, 8> kDispositions{0x01, 0x02, 0x04, 0x08};

using namespace dyreq;
constexpr KeyEntry kTable[] = {
    special(text(0x0001, 8, kDdname), Rule::kReservedDd, kDyaReservedDd),
    simple(0x0002, 1, Len::kDsname, 0, 0, Store::kText, kDsname),
    simple(0x0003, 1, Len::kMember, 1, 8, Store::kText, kMember),
    coded(0x0004, 103, kDispositions, 4, Store::kByte, kStatus),
    coded(0x0005, 103, kDispositions, 4, Store::kByte, kNormalDisp),
    coded(0x0006, 103, kDispositions, 4, Store::kByte, kCondDisp),
    none(0x0007, Store::kConst, kSpaceUnit, 0xFFFFFFFF),
    none(0x0008, Store::kConst, kSpaceUnit, 0xFFFFFFFE),
    fixed(0x0009, 3, Store::kWord, kSpaceUnit),
    fixed(0x000A, 3, Store::kWord, kPrimary),
    fixed(0x000B, 3, Store::kWord, kSecondary),
    fixed(0x000C, 3, Store::kWord, kDirectory),
    none(0x000D, Store::kConst, kRelease, 0x80),
    coded(0x000E, 104, {0x02, 0x04, 0x08}, 3, Store::kByte, kSpaceForm),
    none(0x000F, Store::kConst, kRound, 0x80),
    {0x0010, 1, 255, Len::kEach, 1, 6, Rule::kNone, 0, {}, 0, Store::kVolsers, kVolsers, 0},
    none(0x0011),
    fixed(0x0012, 2),
    fixed(0x0013, 1),
    simple(0x0014, 1, Len::kDsname, 0, 0, Store::kNone, kNoField),
    text(0x0015, 8, kUnit),
    fixed(0x0016, 1),
    none(0x0017),
    {0x0018, 0, 1, Len::kRange, 1, 1, Rule::kNone, 0, {}, 0, Store::kByte, kSysoutClass, 0},
    special(text(0x0019, 8, kSysoutPgm), Rule::kSysoutPgm, kDyaSysoutPgm),
    text(0x001A, 4, kSysoutForm),
    fixed(0x001B, 3, Store::kWord, kOutlim),
    none(0x001C, Store::kConst, kClose, 0x80),
    fixed(0x001D, 1, Store::kByte, kCopies),
    coded(0x001E, 105, {0x01, 0x02, 0x04, 0x0A, 0x10, 0x21, 0x40, 0x48}, 8, Store::kByte, kLabel),
    fixed(0x001F, 2, Store::kHalf, kDsseq),
    coded(0x0020, 106, {0x10, 0x30}, 2),
    coded(0x0021, 107, {0x40, 0x80}, 2),
    special(fixed(0x0022, 5, Store::kExpdt, kExpdt), Rule::kDate, kDyaBadDate),
    special(fixed(0x006D, 7, Store::kExpdt, kExpdt), Rule::kDate, kDyaBadDate),
};

constexpr bool in_key_order() {
  for (size_t i = 1; i < std::size(kTable); ++i) {
    if (kTable[i - 1].key >= kTable[i].key) return false;
  }
  return true;
}
static_assert(in_key_order(), "the key table is searched in key order");

const KeyEntry* find(uint16_t key) {
  auto it = std::lower_bound(std::begin(kTable), std::end(kTable), key,
                             [](const KeyEntry& e, uint16_t k) { return e.key < k; });
  return it != std::end(kTable) && it->key == key ? it : nullptr;
}

unsigned char* field(DyRequest& r, Field f) { return r.w.req_work + f.offset; }

// The first byte of the current value, checked on its own: a length rule reads no more.
uint8_t first_byte(DyRequest& r) { return *dy_at(r, r.w.tu_entry_addr + 2, 1); }

// The length rule of the entry for LEN at its first value (a data-set name may be quoted, a
// relative generation number is at most 4 long).
bool length_passes(DyRequest& r, const KeyEntry& e, uint16_t len) {
  switch (e.len) {
    case Len::kNone:
      return true;
    case Len::kRange:
    case Len::kEach:
      return len >= e.len_min && len <= e.len_max;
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
// reserved names (the fifth is blank, so a blank name is refused too).
bool ddname_passes(DyRequest& r, const unsigned char* value, uint16_t len) {
  static constexpr char kReserved[5][9] = {"JOBLIB  ", "STEPLIB ", "JOBCAT  ", "STEPCAT ",
                                           "        "};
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
bool date_passes(DyRequest& r, const unsigned char* value, uint16_t len, bool* store) {
  char* work = r.w.date_work;
  std::memcpy(work + 7 - len, value, len);
  static constexpr const char* kSpecial[2][3] = {{"99365", "99366", "00000"},
                                                 {"1999365", "1999366", "0000000"}};
  for (const char* s : kSpecial[len == 7]) {
    if (equals_literal(r, value, len, s)) {
      *store = false;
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
  *store = true;
  return true;
}

// Key X'0010': each value on its own; the unit is accepted after the last.
void volsers(DyRequest& r, const KeyEntry& e, uint16_t count) {
  // The values are located and checked before any is reported, so that a unit running out of
  // low storage raises its error before it reports anything.
  const uint64_t start = r.w.tu_entry_addr;
  for (uint16_t k = 0; k < count; ++k) {
    dy_value(r);
    dy_next_value(r);
  }
  r.w.tu_entry_addr = start;
  r.w.value_index = 1;
  unsigned char* out = field(r, e.field);
  const unsigned char count_word[4] = {0, 0, static_cast<unsigned char>(count >> 8),
                                       static_cast<unsigned char>(count)};
  std::memcpy(field(r, dyreq::kVolserCount), count_word, 4);
  for (uint16_t k = 0; k < count; ++k, dy_next_value(r)) {
    const uint16_t len = dy_value_length(r);
    if (len < e.len_min || len > e.len_max) {
      dy_fault_length(r, len);
      continue;
    }
    std::memcpy(out + k * dyreq::kVolserWidth, dy_value(r), len);
  }
}

void store(DyRequest& r, const KeyEntry& e, const unsigned char* value, uint16_t len) {
  unsigned char* out = field(r, e.field);
  switch (e.store) {
    case Store::kNone:
    case Store::kVolsers:
      return;
    case Store::kText:
      std::memcpy(out, value, std::min<size_t>(len, e.field.width));
      return;
    case Store::kByte:
    case Store::kHalf:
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
  }
}

}  // namespace

bool dy_verb01_unit(DyRequest& r) {
  const KeyEntry* e = find(dy_unit_key(r));
  if (!e) return false;
  const uint16_t count = dy_unit_count(r);
  if (count < e->count_min || count > e->count_max) {
    dy_fault_count(r, count);
    return true;
  }
  if (e->store == Store::kVolsers) {
    volsers(r, *e, count);
    return true;
  }
  if (count == 0) {  // only stores that need no value
    if (e->store == Store::kConst) store(r, *e, nullptr, 0);
    return true;
  }
  const uint16_t len = dy_value_length(r);
  if (!length_passes(r, *e, len)) {
    dy_fault_length(r, len);
    return true;
  }
  const unsigned char* value = dy_value(r);
  bool keep = true;
  switch (e->rule) {
    case Rule::kNone:
      break;
    case Rule::kValues:
      if (std::find(e->values.begin(), e->values.begin() + e->value_count, value[0]) ==
          e->values.begin() + e->value_count) {
        dy_fault_parm(r, e->msg, value[0]);
        return true;
      }
      break;
    case Rule::kReservedDd:
      if (!ddname_passes(r, value, len)) return true;
      break;
    case Rule::kSysoutPgm:
      if (!equals_literal(r, value, len, "INTRDR")) {
        dy_fault_unit(r, e->msg);
        return true;
      }
      break;
    case Rule::kDate:
      if (!date_passes(r, value, len, &keep)) return true;
      break;
  }
  if (keep) store(r, *e, value, len);
  return true;
}
