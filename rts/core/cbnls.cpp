// The COBOL routines of the locale and the module's event-list procedures. See cbnls.h.
#include "rts/core/cbnls.h"

#include <cerrno>
#include <cstring>

#include "rts/core/mmkey.h"
#include "rts/core/rtexport.h"
#include "rts/loader/cbexinf.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/svevent.h"
#include "rts/loader/xecall.h"

// Compares and transforms texts in the collation order of the current C locale, and reads or sets
// three characters in the calling program's header. The C library wants NUL-terminated texts while
// callers give lengths, so both text routines work on copies in a TwoTexts buffer. The event
// procedures register in two stages: the hook enters one on list 0, which enters the clean-up on
// list 3 when it runs.
RT_MODULE_VERSION("cbnls");

namespace {

enum : uint16_t {
  kTagNlsCompare = 268,
  kTagNlsTransform = 269,
};
enum : int {
  kNoMemory = 105,
  kBadFunction = 164,
  kNoProgram = 200,
};
// Two texts whose lengths add up to at most this are copied into the local buffer.
constexpr size_t kLocalTexts = 40;

// A buffer for two NUL-terminated copies: the local one when they fit, else a heap block.
class TwoTexts {
 public:
  // The total leaves out the two NULs: 40 bytes of text need 42, which the 44-byte local buffer
  // holds, and 41 go to the heap with 43. A failed allocation leaves data() null, so callers test
  // it first.
  TwoTexts(size_t total, uint16_t tag)
      : data_(total <= kLocalTexts ? local_
                                   : static_cast<char*>(mm_alloc(total + 2, nullptr, nullptr, 0, tag))) {}
  ~TwoTexts() {
    if (data_ != local_) mm_free(data_, nullptr, 0);
  }
  // A copy would point into the other object's local buffer or free its heap block twice.
  TwoTexts(const TwoTexts&) = delete;
  TwoTexts& operator=(const TwoTexts&) = delete;
  char* data() { return data_; }

 private:
  char local_[kLocalTexts + 4];
  char* data_;
};

char* copy_text(char* to, const char* text, size_t length) {
  std::memcpy(to, text, length);
  to[length] = '\0';
  return to;
}

int cb_nls_event_list0(ThreadContext*, void*) {
  sv_event_register(cb_nls_subsys_end, 3, 250, 1);
  return 0;
}

}  // namespace

int CBL_NLS_COMPARE(const char* text1, const char* text2, uint32_t length1, uint32_t length2,
                    uint8_t* result) {
  // Widened before adding, so that two large 32-bit lengths cannot wrap to a small total.
  const size_t total = static_cast<size_t>(length1) + length2;
  TwoTexts buffer(total, kTagNlsCompare);
  if (!buffer.data()) return kNoMemory;
  const char* a = copy_text(buffer.data(), text1, length1);
  const char* b = copy_text(buffer.data() + length1 + 1, text2, length2);
  // A NUL inside either text ends it for strcoll. The answer is one unsigned byte, so a lower
  // first text gives 255.
  const int order = std::strcoll(a, b);
  *result = order == 0 ? 0 : order > 0 ? 1 : 255;
  return 0;
}

int CBL_NLS_INFO(int32_t function, int32_t item, char* value) {
  ProgramHeader* header = xe_caller_context().header();
  if (!header) return kNoProgram;
  // Keeps the index into slots within 0 to 2.
  if (item < 1 || item > 3) return kBadFunction;
  char* slots[] = {header->currency_sign, &header->separator, &header->decimal_point};
  char* slot = slots[item - 1];
  switch (function) {
    case 1:
      if (item == 1) {
        // The currency string is the header's sign unless the program names another.
        const char* currency = header->currency_string;
        if (currency) {
          std::strcpy(value, currency);
        } else {
          // The sign may fill both bytes with no NUL after it, so the length is capped at 2 and
          // value needs room for 3.
          copy_text(value, header->currency_sign, strnlen(header->currency_sign, 2));
        }
      } else {
        copy_text(value, slot, 1);
      }
      return 0;
    case 2:
      *slot = value[0];
      return 0;
    default:
      return kBadFunction;
  }
}

int CBL_NLS_TRANSFORM(int32_t, uint32_t source_length, uint32_t target_length, const char* source,
                      char* target) {
  if (source_length == 0 || source[0] == '\0') return 0;
  const size_t total = static_cast<size_t>(source_length) + target_length;
  TwoTexts buffer(total, kTagNlsTransform);
  if (!buffer.data()) return 0;
  const char* copy = copy_text(buffer.data(), source, source_length);
  char* out = buffer.data() + source_length + 1;
  errno = 0;
  // The limit counts the NUL, and out has exactly target_length + 1 bytes left behind the source
  // copy and its NUL.
  const size_t n = std::strxfrm(out, copy, static_cast<size_t>(target_length) + 1);
  if (errno != 0 || n == 0) return 0;
  // A result that does not fit leaves target untouched, but its length is still returned: with a
  // target of 10 and a key of 14 the caller gets 14 and can retry with more room. The NUL is not
  // copied.
  if (n <= target_length) std::memcpy(target, out, n);
  return n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(n);
}

void cb_nls_event_hook() { sv_event_register(cb_nls_event_list0, 0, 0, 0); }

int cb_nls_subsys_end(ThreadContext* ctx, void*) {
  cb_exit_info_clear(ctx);
  return 0;
}
