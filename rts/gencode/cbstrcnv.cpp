// cobstringconvert: text from one code set to another (cobstrcnv.h), for programs and for the
// run time's own configuration text.
//
// UTF-16 with exchanged bytes (set 2) is converted as host-order UTF-16 (set 1): a source in set 2
// is exchanged into a heap copy first, a destination in set 2 is produced in set 1 and exchanged
// in place after. The ANSI and OEM code pages are both the locale's code set, so a conversion
// between them is a copy. Owns no state; the heap lock is the only lock taken.
#include "cobstrcnv.h"

#include <cstring>

#include "rts/core/mmkey.h"
#include "rts/core/owstring.h"
#include "rts/core/rtexport.h"

RT_MODULE_VERSION("cbstrcnv");

namespace {

constexpr uint16_t kTagExchangedSource = 371;
enum : int { kDone = 0, kTooSmall = 1, kNoMemory = 2, kUnsupported = 3 };
enum : int32_t { kUtf16 = 1, kUtf16Exchanged = 2 };

void exchange_units(unsigned char* p, size_t n) {
  for (size_t i = 0; i + 1 < n; i += 2) {
    const unsigned char b = p[i];
    p[i] = p[i + 1];
    p[i + 1] = b;
  }
}

// The code set of a set number this routine takes, or null.
const char* codeset_of(int32_t set) {
  switch (set) {
    case 0:
    case 1:
    case 3:
    case 5:
      return ow_string_codeset(set);
    default:
      return nullptr;
  }
}

int32_t working_set(int32_t set) { return set == kUtf16Exchanged ? kUtf16 : set; }

// The source exchanged into a heap copy (set 2 only); freed with the object.
struct ExchangedSource {
  void* copy = nullptr;
  ~ExchangedSource() { mm_free(copy, nullptr, 0); }
};

// Steps 2 to 4: the conversion proper, between different set numbers. *produced is the length
// needed, or produced when the destination was written.
int convert(const void* source, size_t length, int32_t source_set, unsigned char* destination,
            size_t size, int32_t destination_set, size_t* produced) {
  const char* from = codeset_of(working_set(source_set));
  const char* to = codeset_of(working_set(destination_set));
  if (!from || !to) return kUnsupported;
  ExchangedSource exchanged;
  const void* text = source;
  if (source_set == kUtf16Exchanged && length != 0) {
    exchanged.copy = mm_alloc(length, nullptr, nullptr, 0, kTagExchangedSource);
    if (!exchanged.copy) return kNoMemory;
    std::memcpy(exchanged.copy, source, length);
    exchange_units(static_cast<unsigned char*>(exchanged.copy), length);
    text = exchanged.copy;
  }
  const bool copy = std::strcmp(from, to) == 0;
  size_t needed = length;
  // Text the destination's code set cannot hold makes the pair unusable for this text.
  if (!copy && ow_string_convert(from, to, text, length, nullptr, 0, &needed) != 0) {
    return kUnsupported;
  }
  if (needed > UINT32_MAX) return kTooSmall;  // no destination length can hold it
  *produced = needed;
  if (size == 0) return kDone;
  if (size < needed) return kTooSmall;
  if (copy) {
    if (length != 0) std::memmove(destination, text, length);
  } else if (ow_string_convert(from, to, text, length, destination, size, &needed) != 0) {
    return kUnsupported;
  }
  if (destination_set == kUtf16Exchanged) exchange_units(destination, needed);
  return kDone;
}

}  // namespace

int cobstringconvert(const void* source, uint32_t source_length, int32_t source_set,
                     void* destination, uint32_t* destination_length, int32_t destination_set,
                     void*, void*) {
  const size_t length = source_length;
  const size_t size = *destination_length;
  if (source_set == destination_set) {
    if (size != 0 && size < length) return kTooSmall;
    if (size != 0 && length != 0) std::memmove(destination, source, length);
    *destination_length = source_length;
    return kDone;
  }
  size_t produced = 0;
  const int status = convert(source, length, source_set, static_cast<unsigned char*>(destination),
                             size, destination_set, &produced);
  *destination_length = status == kDone ? static_cast<uint32_t>(produced) : 0;
  return status;
}
