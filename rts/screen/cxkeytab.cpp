// x"B4": matches a run of input bytes (a key's escape sequence, say) against a program's table of
// sequences and gives the code of the one that matches.
//
// The table is the program's own data and ends at its first entry byte 0; positions in it count
// from 1 from the first byte after the wide-table mark (two bytes 255). Nothing is kept between
// calls and no lock is taken: the routine works on the caller's items only.
#include <cstdint>
#include <cstring>

#include "cobterm.h"
#include "rts/core/rtbytes.h"
#include "rts/core/rtexport.h"

RT_MODULE_VERSION("cxkeytab");

namespace {

constexpr uint8_t kTableEnd = 0;
constexpr uint8_t kEscape = 255;     // a new base code at entry level; an element's prefix inside
constexpr uint8_t kRange = 254;      // 255, 254, low, range
constexpr uint8_t kScaled = 253;     // 255, 253, low, range, factor
constexpr uint32_t kNoMatch = 254;
constexpr uint32_t kNeedMore = 255;

enum class Match { Whole, Partial, Fails };

// Tries the count elements from element against the input; code gets the additions of the range
// elements, next the position after the entry. Every element is walked, so that next is right
// whatever the input.
Match try_entry(const uint8_t* element, uint32_t count, const uint8_t* input, uint32_t length,
                uint32_t* code, const uint8_t** next) {
  bool fails = false;
  uint32_t i = 0;
  for (; i < count; ++i) {
    uint8_t byte = i < length ? input[i] : 0;
    bool seen = i < length;
    if (element[0] != kEscape) {
      if (seen && byte != element[0]) fails = true;
      element += 1;
    } else if (element[1] == kRange || element[1] == kScaled) {
      const uint8_t low = element[2];
      const uint8_t range = element[3];
      const uint32_t factor = element[1] == kScaled ? element[4] + 1u : 1u;
      if (seen && (byte < low || byte - low > range)) fails = true;
      if (seen && !fails) *code += (byte - low) * factor;
      element += element[1] == kScaled ? 5 : 4;
    } else {
      if (seen && byte != kEscape) fails = true;
      element += 2;
    }
  }
  *next = element;
  if (fails || length > count) return Match::Fails;
  return length == count ? Match::Whole : Match::Partial;
}

}  // namespace

int32_t _zKiD7B4(uint8_t* code, const uint8_t* input, const uint8_t* input_length, const uint8_t* table,
                 uint8_t* table_position) {
  const bool wide = table[0] == kEscape && table[1] == kEscape;
  const uint8_t* proper = wide ? table + 2 : table;
  const uint32_t length = *input_length;
  uint32_t base = wide ? rt_get_be16(code) : code[0];
  const uint16_t start = rt_get_be16(table_position);
  const uint8_t* entry = proper + (start > 0 ? start - 1 : 0);

  uint32_t result = kNoMatch;
  while (*entry != kTableEnd) {
    if (*entry == kEscape) {
      base = wide ? rt_get_be16(entry + 1) : entry[1];
      entry += wide ? 3 : 2;
      continue;
    }
    uint32_t value = base + (*entry >> 4);
    const uint8_t* next = nullptr;
    const Match m = try_entry(entry + 1, *entry & 15u, input, length, &value, &next);
    if (m == Match::Whole) {
      if (wide) rt_put_be16(code, value);
      else code[0] = static_cast<uint8_t>(value);
      rt_put_be16(table_position, static_cast<uint32_t>(next - proper) + 1);
      return 0;
    }
    if (m == Match::Partial) result = kNeedMore;
    entry = next;
  }
  if (wide) rt_put_be16(code, result);
  else code[0] = static_cast<uint8_t>(result);
  return 0;
}
