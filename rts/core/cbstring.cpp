// CBL_STRING_CONVERT: text from one character encoding to another (cobchar.h).
//
// EBCDIC goes through the code-set program, whose other side is ISO-8859-1; that text is
// converted as ISO-8859-1 (not as the locale's code set, which on a UTF-8 or double-byte locale
// would read its upper half wrongly). Big-endian UTF-16 is swapped into a copy and read as host
// order. Owns no state.
#include <cstring>
#include <memory>

#include "cobchar.h"
#include "rts/core/mmkey.h"
#include "rts/core/rtbytes.h"
#include "rts/core/owstring.h"
#include "rts/core/rtexport.h"
#include "rts/loader/xecodeset.h"

RT_MODULE_VERSION("cbstring");

namespace {

constexpr uint16_t kTagSwappedSource = 277;
enum : int { kDone = 0, kTooSmall = 1, kNoMemory = 2, kUnsupported = 3 };
enum : int { kUtf16 = 1, kUtf16Be = 2, kEbcdic = 4 };

void put_be32(uint8_t* p, size_t v) { rt_put_be32(p, static_cast<uint32_t>(v)); }

void swap16(unsigned char* p, size_t n) {
  for (size_t i = 0; i + 1 < n; i += 2) std::swap(p[i], p[i + 1]);
}

// The type a string type is converted as: 2 is read as 1, 4 as the code-set program's other side.
int working_type(int type) {
  if (type == kUtf16Be) return kUtf16;
  if (type == kEbcdic) return kOwStringHost;
  return type;
}

struct HeapFree {
  void operator()(void* p) const { mm_free(p, nullptr, 0); }
};
using HeapBlock = std::unique_ptr<void, HeapFree>;

}  // namespace

int CBL_STRING_CONVERT(const void* source, int32_t source_length, int32_t source_type, void* target,
                       uint8_t* target_length, int32_t target_type, void*, void*) {
  const size_t size = rt_get_be32(target_length);
  const size_t length = source_length > 0 ? static_cast<size_t>(source_length) : 0;
  if (source_type == target_type) {
    put_be32(target_length, length);
    if (size < length) return kTooSmall;
    if (length) std::memmove(target, source, length);
    return kDone;
  }
  const char* from = ow_string_codeset(working_type(source_type));
  const char* to = ow_string_codeset(working_type(target_type));
  if (!from || !to) {
    put_be32(target_length, 0);
    return kUnsupported;
  }
  // The source as its working type.
  const void* text = source;
  HeapBlock owned;
  if (source_type == kEbcdic) {
    owned.reset(xe_codeset_copy0(source, static_cast<int32_t>(length)));
    text = owned.get();
  } else if (source_type == kUtf16Be && length) {
    owned.reset(mm_alloc(length, nullptr, nullptr, 0, kTagSwappedSource));
    if (!owned) {
      put_be32(target_length, 0);
      return kNoMemory;
    }
    std::memcpy(owned.get(), source, length);
    swap16(static_cast<unsigned char*>(owned.get()), length);
    text = owned.get();
  }
  const bool copy = std::strcmp(from, to) == 0;
  // Between the two UTF-16 forms the text is swapped, not converted: half a unit is still text
  // the target cannot hold.
  if (copy && working_type(source_type) == kUtf16 && length % 2 != 0) {
    put_be32(target_length, 0);
    return kUnsupported;
  }
  size_t needed = length;
  if (!copy && ow_string_convert(from, to, text, length, nullptr, 0, &needed) != 0) {
    put_be32(target_length, 0);
    return kUnsupported;
  }
  put_be32(target_length, needed);
  if (size == 0) return kDone;
  if (size < needed) return kTooSmall;
  if (copy) {
    if (length) std::memmove(target, text, length);
  } else {
    ow_string_convert(from, to, text, length, target, size, &needed);
  }
  if (target_type == kEbcdic && needed) {
    HeapBlock converted(xe_codeset_copy1(target, static_cast<int32_t>(needed)));
    std::memcpy(target, converted.get(), needed);
  } else if (target_type == kUtf16Be) {
    swap16(static_cast<unsigned char*>(target), needed);
  }
  return kDone;
}
