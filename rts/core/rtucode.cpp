// Conversions between alphanumeric and national text. See rtucode.h.
#include "rts/core/rtucode.h"

#include <cstring>

#include "rts/core/mmkey.h"
#include "rts/core/owucode.h"
#include "rts/core/rtexport.h"
#include "rts/loader/xecodeset.h"

// Converts text between a byte code set and UTF-16, into a newly allocated block or into the
// caller's buffer. The exported entries are thin: each pair, with and without a CCSID, forwards to
// one of four workers, a null CCSID pointer selecting the locale's code set. A worker puts its
// source into host order or a code set ow_convert can read, converts, cuts the produced length to
// the room there is, and last applies the byte swap or the host code set to the output. Lengths
// and sizes are in bytes throughout, for national text too. Blocks handed back come from mm_alloc
// and belong to the caller.
RT_MODULE_VERSION("rtucode");

namespace {

constexpr uint16_t kTagNationalNew = 359;
constexpr uint16_t kTagDisplayNew = 360;
// The workers return kNoMemory when mm_alloc gives nothing, and kFailed for a negative length or
// size.
constexpr int kNoMemory = 105;
constexpr int kFailed = 80;
constexpr int32_t kCcsidUtf8 = 1208;

// Exchanges the two bytes of each 16-bit unit, so 00 41 becomes 41 00. Source and destination may
// be the same buffer, because the first byte is saved before its place is overwritten. With an odd
// count the last byte is neither read nor written: 5 bytes swap as two pairs.
void swap_units(const void* source, void* destination, size_t bytes) {
  const auto* s = static_cast<const unsigned char*>(source);
  auto* d = static_cast<unsigned char*>(destination);
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    const unsigned char a = s[i];
    d[i] = s[i + 1];
    d[i + 1] = a;
  }
}

// Alphanumeric source in the code set its CCSID names: the text itself, or a copy the code-set
// program converted to ISO-8859-1 (freed by the destructor).
struct AlphaSource {
  const char* text;
  const char* codeset;
  // Stays null unless the code-set program made a copy, so the destructor frees only what this
  // object owns and not the caller's text.
  void* copy = nullptr;
  AlphaSource(const char* source, int32_t length, const int32_t* ccsid) : text(source) {
    if (!ccsid) {
      codeset = ow_locale_codeset();
    } else if (*ccsid == kCcsidUtf8) {
      codeset = kOwUtf8;
    } else {
      copy = xe_codeset_copy0(source, length);
      text = static_cast<const char*>(copy);
      codeset = kOwLatin1;
    }
  }
  ~AlphaSource() { mm_free(copy, nullptr, 0); }
  AlphaSource(const AlphaSource&) = delete;
  AlphaSource& operator=(const AlphaSource&) = delete;
};

// National source in host order: the text itself or a swapped copy (freed by the destructor).
struct WideSource {
  const void* text;
  void* copy = nullptr;
  // False only when the swapped copy could not be allocated. The workers must test it before
  // converting, since text is null then.
  bool ok = true;
  WideSource(const uint16_t* source, int32_t length, int swap) : text(source) {
    if (!swap || length <= 0) return;
    copy = mm_alloc(static_cast<size_t>(length), nullptr, nullptr, 0, kTagDisplayNew);
    ok = copy != nullptr;
    if (ok) swap_units(source, copy, static_cast<size_t>(length));
    text = copy;
  }
  ~WideSource() { mm_free(copy, nullptr, 0); }
  WideSource(const WideSource&) = delete;
  WideSource& operator=(const WideSource&) = delete;
};

// The code set national text goes to for a CCSID (null: the mode's).
const char* display_codeset(const int32_t* ccsid) {
  if (!ccsid) return ow_locale_codeset();
  return *ccsid == kCcsidUtf8 ? kOwUtf8 : kOwLatin1;
}

// Runs the code-set program's function 1 over length bytes of text in place, unless the CCSID is
// absent or UTF-8.
void to_host_codeset(char* text, int32_t length, const int32_t* ccsid) {
  // With no CCSID or with UTF-8, ow_convert has already produced the final code set, so there is
  // nothing left to do.
  if (!ccsid || *ccsid == kCcsidUtf8 || length <= 0) return;
  void* converted = xe_codeset_copy1(text, length);
  // The copy back takes exactly length bytes, so this step relies on a conversion that keeps the
  // length, byte for byte.
  std::memcpy(text, converted, static_cast<size_t>(length));
  mm_free(converted, nullptr, 0);
}

// The result is cleared first, so a failing call leaves a null pointer and length 0.
int national_new(const char* source, int32_t length, const int32_t* ccsid, uint16_t** result,
                 int32_t* result_length, int swap) {
  *result = nullptr;
  *result_length = 0;
  if (length < 0) return kFailed;
  // Two output bytes per input byte are enough for ISO-8859-1 and UTF-8: a one-byte character
  // becomes one unit, and a four-byte UTF-8 sequence becomes two units, 4 bytes where 8 are
  // reserved.
  const size_t size = 2 * static_cast<size_t>(length);
  // Empty text still gets a 2-byte block, so success hands back a block even with result length 0.
  auto* block = static_cast<uint16_t*>(mm_alloc(size ? size : 2, nullptr, nullptr, 0, kTagNationalNew));
  if (!block) return kNoMemory;
  AlphaSource alpha(source, length, ccsid);
  size_t produced = 0;
  if (ow_convert(alpha.codeset, kOwUtf16, alpha.text, static_cast<size_t>(length), block, size,
                 nullptr, 0, &produced) != 0) {
    mm_free(block, nullptr, 0);
    return kFailed;
  }
  // The clamp must precede the swap, which would otherwise run past the block if the reported
  // count were larger.
  if (produced > size) produced = size;
  if (swap) swap_units(block, block, produced);
  *result = block;
  *result_length = static_cast<int32_t>(produced);
  return 0;
}

// Here the caller sets the room. Text that needs more is cut to size, and nothing in this routine
// pads the block or ends it with a null byte.
int display_new(const uint16_t* source, int32_t length, const int32_t* ccsid, int32_t size,
                char** result, int32_t* result_length, int swap) {
  *result = nullptr;
  *result_length = 0;
  if (length < 0 || size < 0) return kFailed;
  auto* block = static_cast<char*>(mm_alloc(size ? static_cast<size_t>(size) : 1, nullptr, nullptr,
                                            0, kTagDisplayNew));
  if (!block) return kNoMemory;
  WideSource wide(source, length, swap);
  size_t produced = 0;
  // A failed swap copy skips the conversion. Unlike the other workers, this one returns a nonzero
  // status of ow_convert unchanged.
  const int status = !wide.ok ? kNoMemory
                              : ow_convert(kOwUtf16, display_codeset(ccsid), wide.text,
                                           static_cast<size_t>(length), block,
                                           static_cast<size_t>(size), nullptr, 0, &produced);
  if (status != 0) {
    mm_free(block, nullptr, 0);
    return status;
  }
  // The length handed back is what the block holds, never more than its size.
  const int32_t n = produced < static_cast<size_t>(size) ? static_cast<int32_t>(produced) : size;
  // Runs over the n valid bytes only; the rest of the block may never have been written.
  to_host_codeset(block, n, ccsid);
  *result = block;
  *result_length = n;
  return 0;
}

// target_length is the room on entry and the converted text's length, without fill, on return. It
// is left as it was on failure.
int national_into(const char* source, int32_t length, const int32_t* ccsid, uint16_t* target,
                  int32_t* target_length, uint16_t fill, int swap) {
  const int32_t size = *target_length;
  if (length < 0 || size < 0) return kFailed;
  AlphaSource alpha(source, length, ccsid);
  size_t produced = 0;
  if (ow_convert(alpha.codeset, kOwUtf16, alpha.text, static_cast<size_t>(length), target,
                 static_cast<size_t>(size), nullptr, 0, &produced) != 0) {
    return kFailed;
  }
  // Works in whole units. With room for 10 bytes and 6 produced, units_room is 5 and units is 3,
  // so units 3 and 4 take the fill and 6 is handed back.
  const size_t units_room = static_cast<size_t>(size) / 2;
  size_t units = produced / 2;
  if (units > units_room) units = units_room;
  for (size_t i = units; i < units_room; ++i) std::memcpy(target + i, &fill, 2);
  // Swaps the whole room after filling, so the caller passes fill in host order and it ends up in
  // the same byte order as the text.
  if (swap) swap_units(target, target, 2 * units_room);
  *target_length = static_cast<int32_t>(2 * units);
  return 0;
}

int display_into(const uint16_t* source, int32_t length, const int32_t* ccsid, char* target,
                 int32_t size, char default_char, char fill, int swap) {
  if (length < 0 || size < 0) return kFailed;
  WideSource wide(source, length, swap);
  if (!wide.ok) return kNoMemory;
  const char* codeset = display_codeset(ccsid);
  // Compares the name's characters because the locale's code set can be UTF-8 as well, without any
  // CCSID.
  const bool utf8 = std::strcmp(codeset, kOwUtf8) == 0;
  size_t produced = 0;
  // default_char is passed on only for targets other than UTF-8; for UTF-8 it has no effect.
  if (ow_convert(kOwUtf16, codeset, wide.text, static_cast<size_t>(length), target,
                 static_cast<size_t>(size), utf8 ? nullptr : &default_char, 1, &produced) != 0) {
    return kFailed;
  }
  const int32_t n = produced < static_cast<size_t>(size) ? static_cast<int32_t>(produced) : size;
  to_host_codeset(target, n, ccsid);
  // Padding follows the host code-set step, so fill is stored as given and must already be in the
  // target's code set. With size 10 and n 7, the last 3 bytes are filled.
  if (n < size) std::memset(target + n, static_cast<unsigned char>(fill), static_cast<size_t>(size - n));
  return 0;
}

}  // namespace

int rt_ucode_to_national_new(const char* source, int32_t length, uint16_t** result,
                             int32_t* result_length, int swap) {
  return national_new(source, length, nullptr, result, result_length, swap);
}

int rt_ucode_to_display_new(const uint16_t* source, int32_t length, int32_t size, char** result,
                            int32_t* result_length, int swap) {
  return display_new(source, length, nullptr, size, result, result_length, swap);
}

int rt_ucode_to_national(const char* source, int32_t length, uint16_t* target,
                         int32_t* target_length, uint16_t fill, int swap) {
  return national_into(source, length, nullptr, target, target_length, fill, swap);
}

int rt_ucode_to_display(const uint16_t* source, int32_t length, char* target, int32_t size,
                        char default_char, char fill, int swap) {
  return display_into(source, length, nullptr, target, size, default_char, fill, swap);
}

int rt_ucode_to_national_new_ccsid(const char* source, int32_t length, int32_t ccsid,
                                   uint16_t** result, int32_t* result_length, int swap) {
  return national_new(source, length, &ccsid, result, result_length, swap);
}

int rt_ucode_to_display_new_ccsid(const uint16_t* source, int32_t length, int32_t ccsid,
                                  int32_t size, char** result, int32_t* result_length, int swap) {
  return display_new(source, length, &ccsid, size, result, result_length, swap);
}

int rt_ucode_to_national_ccsid(const char* source, int32_t length, int32_t ccsid, uint16_t* target,
                               int32_t* target_length, uint16_t fill, int swap) {
  return national_into(source, length, &ccsid, target, target_length, fill, swap);
}

int rt_ucode_to_display_ccsid(const uint16_t* source, int32_t length, int32_t ccsid, char* target,
                              int32_t size, char default_char, char fill, int swap) {
  return display_into(source, length, &ccsid, target, size, default_char, fill, swap);
}

// A length of zero or less changes nothing and still returns 0.
int rt_ucode_swap16(const void* source, void* destination, int32_t length) {
  if (length > 0) swap_units(source, destination, static_cast<size_t>(length));
  return 0;
}

int rt_ucode_national_case(uint16_t* text, int32_t length, int upper, int swap) {
  if (length <= 0) return 0;
  const size_t bytes = static_cast<size_t>(length);
  // Case mapping needs host order: an unswapped 'a', 0x0061, would be read as 0x6100, another
  // character. The second swap restores the caller's order.
  if (swap) swap_units(text, text, bytes);
  ow_wide_case(text, length / 2, upper);
  if (swap) swap_units(text, text, bytes);
  return 0;
}
