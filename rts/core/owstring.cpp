// The encodings of CBL_STRING_CONVERT. See owstring.h.
#include "rts/core/owstring.h"

#include "rts/core/owucode.h"
#include "rts/core/rtexport.h"

// Turns a string type into a code-set name and passes text on to ow_convert; ow_string_convert
// does not check the names, so a null from ow_string_codeset must be caught before it.
RT_MODULE_VERSION("owstring");

const char* ow_string_codeset(int type) {
  switch (type) {
    // Types 2 and 4 have no case and give null: their text must first be made type 1 or
    // kOwStringHost.
    case 0: return kOwUtf8;
    case 1: return kOwUtf16;
    case 3:
    case 5: return ow_locale_codeset();
    case kOwStringHost: return kOwLatin1;
    default: return nullptr;
  }
}

int ow_string_convert(const char* from, const char* to, const void* in, size_t in_length, void* out,
                      size_t out_size, size_t* needed) {
  return ow_convert(from, to, in, in_length, out, out_size, nullptr, 0, needed);
}
