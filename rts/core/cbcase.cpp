// CBL_TOUPPER and CBL_TOLOWER (cobchar.h): case conversion of text in place. In the default
// character set (mode 0) each byte is mapped by the process locale's single-byte case tables;
// otherwise the text goes through UTF-16 in the locale's code set and back. Owns no state.
#include <cctype>
#include <cstring>

#include "cobchar.h"
#include "rts/core/mmkey.h"
#include "rts/core/owucode.h"
#include "rts/core/rterror.h"
#include "rts/core/rtexport.h"

RT_MODULE_VERSION("cbcase");

namespace {

constexpr uint16_t kTagCaseWork = 278;
constexpr size_t kStackWork = 256;  // bytes of UTF-16 kept on the stack

struct HeapBuffer {
  void* p = nullptr;
  ~HeapBuffer() { mm_free(p, nullptr, 0); }
};

// A work area of bytes: the stack buffer when it fits, else a heap block (none: error 105).
void* work_area(unsigned char* local, size_t bytes, HeapBuffer* heap) {
  if (bytes <= kStackWork) return local;
  heap->p = mm_alloc(bytes, nullptr, nullptr, 0, kTagCaseWork);
  if (!heap->p) zKt_execerr(105);
  return heap->p;
}

// Through UTF-16. Text the code set cannot decode, or whose other case takes another number of
// bytes, is left as it is: the routine never writes beyond length.
void wide_case(char* text, int32_t length, int upper) {
  const int32_t ccsid = ow_charset_mode();  // never 1208: the mode's code page
  int32_t units = 0;
  if (ow_mb_to_wide(text, length, ccsid, nullptr, 0, &units) != 0 || units == 0) return;
  alignas(uint16_t) unsigned char wide_local[kStackWork];
  HeapBuffer wide_heap;
  auto* wide = static_cast<uint16_t*>(work_area(wide_local, 2 * static_cast<size_t>(units), &wide_heap));
  if (ow_mb_to_wide(text, length, ccsid, wide, 2 * units, &units) != 0) return;
  ow_wide_case(wide, units, upper);
  unsigned char back_local[kStackWork];
  HeapBuffer back_heap;
  auto* back = static_cast<char*>(work_area(back_local, static_cast<size_t>(length), &back_heap));
  int32_t produced = 0;
  if (ow_wide_to_mb(wide, units, ccsid, back, length, nullptr, &produced) != 0) return;
  if (produced == length) std::memcpy(text, back, static_cast<size_t>(length));
}

int change_case(char* text, int32_t length, int upper) {
  if (length <= 0) return 0;
  if (ow_charset_mode() != 0) {
    wide_case(text, length, upper);
    return 0;
  }
  for (int32_t i = 0; i < length; ++i) {
    const int c = static_cast<unsigned char>(text[i]);
    text[i] = static_cast<char>(upper ? std::toupper(c) : std::tolower(c));
  }
  return 0;
}

}  // namespace

int CBL_TOUPPER(char* text, int32_t length) { return change_case(text, length, 1); }
int CBL_TOLOWER(char* text, int32_t length) { return change_case(text, length, 0); }
