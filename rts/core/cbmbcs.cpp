// The COBOL routines of double-byte text: CBL_CLASSIFY_DBCS_CHAR, CBL_VALIDATE_DBCS_STR and
// CBL_MBCS_CHAR_LEN (cobchar.h), over the classification of rtmbcs. Owns no state.
#include "cobchar.h"
#include "rts/core/rtbytes.h"
#include "rts/core/rterror.h"
#include "rts/core/rtexport.h"
#include "rts/core/rtmbcs.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/xecall.h"

// Walks text one character at a time through rt_mbcs_char_len, which gives each character's length
// and width. Multi-byte numbers arrive big-endian, and positions count from 1. Answers go back
// through the caller's pointers; only the character-length routine returns a nonzero status.
RT_MODULE_VERSION("cbmbcs");

namespace {

// Two single-byte spaces are not a valid double-byte unit in programs compiled so.
constexpr uint16_t kFlagNoSpacePairs = 0x2000;

}  // namespace

int CBL_CLASSIFY_DBCS_CHAR(const unsigned char* text, const uint8_t* start, uint8_t* position,
                           uint8_t* char_class) {
  if (!rt_mbcs_double_byte()) {
    *char_class = 1;
    return 0;
  }
  const unsigned pos = rt_get_be16(position);
  unsigned i = rt_get_be16(start);
  if (i == 0) i = 1;
  int cls = 1;
  bool invalid = false;
  // Only a walk from start shows whether the byte at position begins or ends a character. With
  // two-byte characters from 1 and position 4, i goes 1, 3, and position is moved back to 3.
  while (i <= pos) {
    int width = 0;
    // The character that covers position may run one byte past it.
    const int n = rt_mbcs_char_len(text + i - 1, pos - i + 2, &width);
    if (n < 0) {
      invalid = true;
      break;
    }
    const unsigned len = n == 0 ? 1 : static_cast<unsigned>(n);
    if (i + len - 1 >= pos) {
      cls = width < 1 ? 1 : width;
      if (len == 2 && i + 1 == pos) rt_put_be16(position, i);
      break;
    }
    i += len;
  }
  // The walk stopped early, so the byte before position decides; pos > 1 keeps that read inside
  // the text.
  if (invalid) cls = pos > 1 && rt_mbcs_is_lead_byte(text[pos - 2]) ? 2 : 1;
  *char_class = static_cast<uint8_t>(cls);
  return 0;
}

int CBL_VALIDATE_DBCS_STR(const uint8_t* length, const unsigned char* text, uint8_t* status) {
  // The caller presets status to 1; the code below only clears it, so valid text leaves it at 1.
  if (*status != 1 || *length == 0) rt_error_in_name(181, "CBL_VALIDATE_DBCS_STR");
  const ProgramHeader* header = xe_caller_context().header();
  const bool space_pairs = !(header && (header->compile_flags & kFlagNoSpacePairs));
  const unsigned n = *length;
  for (unsigned i = 0; i + 1 < n; i += 2) {
    const unsigned char a = text[i];
    const unsigned char b = text[i + 1];
    int width = 0;
    const bool valid = (rt_mbcs_char_len(text + i, 2, &width) == 2 && width == 2) ||
                       (space_pairs && a == ' ' && b == ' ') || (a == 0 && b == 0) ||
                       (a == 0xFF && b == 0xFF);
    if (!valid) {
      *status = 0;
      return 0;
    }
  }
  // With length 5 the loop checks two pairs, and the unpaired fifth byte fails the string.
  if (n % 2) *status = 0;
  return 0;
}

int CBL_MBCS_CHAR_LEN(uint8_t* result, const unsigned char* text, const uint8_t* length,
                      const uint8_t* option) {
  result[0] = result[1] = 0;
  const uint32_t max = rt_get_be32(length);
  // Tested before the option, so empty text answers 0 and two zero bytes whatever the option.
  if (max == 0) return 0;
  if (rt_get_be32(option) != 0) return 2;
  int width = 0;
  const int n = rt_mbcs_char_len(text, max, &width);
  if (n < 0) return 1;
  if (n == 0 || (n == 1 && width < 0)) {
    result[0] = 1;
    return 0;
  }
  result[0] = static_cast<uint8_t>(n);
  result[1] = static_cast<uint8_t>(width < 0 ? 0 : width);
  return 0;
}
