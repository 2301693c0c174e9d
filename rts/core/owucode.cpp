// Conversions between multi-byte text and UTF-16. See owucode.h.
#include "rts/core/owucode.h"

#include <iconv.h>
#include <langinfo.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cwctype>

#include "rts/core/rtexport.h"

// Converts text between code sets through iconv. The two directional wrappers turn a CCSID into a
// code-set name, reject negative sizes and hand the work to one shared loop, which collects its
// output in a sink that counts past the end of the caller's buffer. Case mapping works on UTF-16
// units in place and uses no iconv. The mode word is the only state shared between calls.
RT_MODULE_VERSION("owucode");

namespace {

// Relaxed order is enough, as the word publishes no other data.
std::atomic<int> g_mode{0};

constexpr int kConversionFailed = 80;

// Collects a conversion's output: the first size bytes go to out, total counts them all.
struct Sink {
  unsigned char* out;
  size_t size;
  size_t total;
  // Once total reaches size nothing more is copied, so out is not touched when size is 0. With
  // size 4 and total 3, putting 5 bytes copies one and leaves total at 8.
  void put(const char* data, size_t n) {
    if (total < size) {
      const size_t room = size - total;
      std::memcpy(out + total, data, n < room ? n : room);
    }
    total += n;
  }
};

bool utf16(const char* codeset) { return std::strcmp(codeset, kOwUtf16) == 0; }

// Bytes of the UTF-16 character at p (of left bytes): 4 for a surrogate pair, else 2.
size_t utf16_char_size(const char* p, size_t left) {
  if (left < 4) return 2;
  uint16_t first, second;
  std::memcpy(&first, p, 2);
  std::memcpy(&second, p + 2, 2);
  return (first & 0xFC00) == 0xD800 && (second & 0xFC00) == 0xDC00 ? 4 : 2;
}

}  // namespace

int ow_charset_mode() { return g_mode.load(std::memory_order_relaxed); }
void ow_charset_mode_set(int mode) { g_mode.store(mode ? 1 : 0, std::memory_order_relaxed); }

void ow_ucode_init() { g_mode.store(0, std::memory_order_relaxed); }

const char* ow_locale_codeset() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset && *codeset ? codeset : "ANSI_X3.4-1968";
}

const char* ow_ccsid_codeset(int32_t ccsid) { return ccsid == 1208 ? kOwUtf8 : ow_locale_codeset(); }

// On failure *produced stays 0, though out may already hold the start of the result.
int ow_convert(const char* from, const char* to, const void* in, size_t in_length, void* out,
               size_t out_size, const char* default_char, size_t default_length, size_t* produced) {
  *produced = 0;
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return kConversionFailed;
  Sink sink{static_cast<unsigned char*>(out), out_size, 0};
  char* input = const_cast<char*>(static_cast<const char*>(in));
  size_t left = in_length;
  char chunk[512];
  int status = 0;
  while (left > 0) {
    char* o = chunk;
    size_t room = sizeof chunk;
    const size_t rc = iconv(cd, &input, &left, &o, &room);
    const int err = errno;
    sink.put(chunk, sizeof chunk - room);
    // A full chunk is no failure: iconv has advanced input and left, so the next pass resumes
    // there. A character cut off at the end of the input gives EINVAL and fails below.
    if (rc != static_cast<size_t>(-1) || err == E2BIG) continue;
    if (err == EILSEQ && default_char && utf16(from)) {
      sink.put(default_char, default_length);
      // iconv leaves input at the character it refused. Stepping over a whole pair, such as D83D
      // DE00 (4 bytes), yields one default character, not two.
      const size_t skip = utf16_char_size(input, left);
      input += skip;
      left -= skip;
      continue;
    }
    status = kConversionFailed;
    break;
  }
  // A stateful target code set ends with its closing shift sequence.
  while (status == 0) {
    char* o = chunk;
    size_t room = sizeof chunk;
    const size_t rc = iconv(cd, nullptr, nullptr, &o, &room);
    const int err = errno;
    sink.put(chunk, sizeof chunk - room);
    if (rc != static_cast<size_t>(-1)) break;
    if (err != E2BIG) status = kConversionFailed;
  }
  iconv_close(cd);
  if (status == 0) *produced = sink.total;
  return status;
}

int ow_mb_to_wide(const char* text, int32_t length, int32_t ccsid, uint16_t* target,
                  int32_t target_size, int32_t* count) {
  *count = 0;
  if (length < 0 || target_size < 0) return kConversionFailed;
  size_t produced = 0;
  // The target size is in bytes, and with no default character any invalid input fails the call.
  const int status = ow_convert(ow_ccsid_codeset(ccsid), kOwUtf16, text, static_cast<size_t>(length),
                                target, static_cast<size_t>(target_size), nullptr, 0, &produced);
  if (status == 0) *count = static_cast<int32_t>(produced / 2);
  return status;
}

int ow_wide_to_mb(const uint16_t* wide, int32_t count, int32_t ccsid, char* target,
                  int32_t target_size, const char* default_char, int32_t* length) {
  *length = 0;
  if (count < 0 || target_size < 0) return kConversionFailed;
  const char* codeset = ow_ccsid_codeset(ccsid);
  const bool utf8 = std::strcmp(codeset, kOwUtf8) == 0;
  size_t produced = 0;
  // The default character counts as a single byte.
  const int status = ow_convert(kOwUtf16, codeset, wide, 2 * static_cast<size_t>(count), target,
                                static_cast<size_t>(target_size), utf8 ? nullptr : default_char,
                                default_char ? 1 : 0, &produced);
  if (status == 0) *length = static_cast<int32_t>(produced);
  return status;
}

void ow_wide_case(uint16_t* wide, int32_t count, int upper) {
  for (int32_t i = 0; i < count; ++i) {
    const uint16_t u = wide[i];
    // Half of a pair is no character by itself, so it has no case.
    if ((u & 0xF800) == 0xD800) continue;
    const wint_t mapped = upper ? std::towupper(u) : std::towlower(u);
    // One unit always replaces one unit, so the text keeps its length.
    if (mapped <= 0xFFFF && (mapped & 0xF800) != 0xD800) wide[i] = static_cast<uint16_t>(mapped);
  }
}
