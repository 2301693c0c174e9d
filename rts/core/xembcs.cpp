// The double-byte entries of generated code: xe_dbcs_is_space and xe_mbcs_char_count (cobgen.h).
// They read the compile flags of the calling program's header. Owns no state.
#include "cobgen.h"
#include "rts/core/rtexport.h"
#include "rts/core/rtmbcs.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/xecall.h"

RT_MODULE_VERSION("xembcs");

namespace {

constexpr uint16_t kFlagNoSpaceUnit = 0x0400;   // two spaces are not a double-byte unit
constexpr uint16_t kFlagSpaceDecoded = 0x2000;  // a space is decoded like other bytes

uint16_t compile_flags() {
  const ProgramHeader* header = xe_caller_context().header();
  return header ? header->compile_flags : 0;
}

}  // namespace

int xe_dbcs_is_space(const unsigned char* unit, int32_t length, int32_t* flag) {
  *flag = 0;
  if (length < 2) return 0;
  int width = 0;
  if (rt_mbcs_char_len(unit, 2, &width) == 2) {
    *flag = width == 1 ? 1 : 0;
    return 1;
  }
  if (unit[0] == ' ' && unit[1] == ' ') {
    if (compile_flags() & kFlagNoSpaceUnit) return 0;
    *flag = 1;
    return 1;
  }
  return (unit[0] == 0 && unit[1] == 0) || (unit[0] == 0xFF && unit[1] == 0xFF) ? 1 : 0;
}

int32_t xe_mbcs_char_count(const unsigned char* text, int32_t length) {
  const bool space_counts = !(compile_flags() & kFlagSpaceDecoded);
  const bool single_non_ascii = rt_mbcs_double_byte() && rt_dbcs_type != 0;
  int32_t count = 0;
  while (count < length) {
    const unsigned char c = text[count];
    if (c == ' ' && space_counts) {
      ++count;
      continue;
    }
    int width = 0;
    const int n = rt_mbcs_char_len(text + count, static_cast<size_t>(length - count), &width);
    if (n >= 2) {
      count += n;
    } else if (n == 1 && c >= 0x80 && width == 1 && single_non_ascii) {
      ++count;
    } else {
      break;
    }
  }
  return count;
}
