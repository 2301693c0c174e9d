// The process locale and programs' national conventions. See xenls.h.
#include "rts/loader/xenls.h"

#include <clocale>
#include <cstring>

#include "rts/core/mmkey.h"
#include "rts/core/owossp.h"
#include "rts/core/rterror.h"
#include "rts/core/rtexport.h"
#include "rts/loader/ldrecords.h"

RT_MODULE_VERSION("xenls");

std::atomic<int> rt_locale_failed{0};

namespace {

enum : uint16_t { kTagNlsCompare = 396 };
// Fields up to this length are compared in local buffers.
constexpr int32_t kLocalCompare = 30;

std::atomic<int> g_language{-1};

// The first character of a convention when it is one byte; 0 when the convention is empty or
// starts with a character of several bytes, which a one-byte slot cannot hold.
char single_byte_first(const char* text) {
  if (!text || text[0] == '\0') return '\0';
  std::mbstate_t state{};
  return std::mbrlen(text, std::strlen(text), &state) == 1 ? text[0] : '\0';
}

}  // namespace

int xe_nls_language() {
  int language = g_language.load(std::memory_order_acquire);
  return language >= 0 ? language : ow_language();
}

void xe_nls_init() {
  if (!std::setlocale(LC_ALL, "")) rt_locale_failed.store(1, std::memory_order_release);
  g_language.store(ow_language(), std::memory_order_release);
}

void xe_nls_conventions_load(ProgramHeader* header) {
  const struct lconv* conventions = std::localeconv();
  if (char c = single_byte_first(conventions->decimal_point)) header->decimal_point = c;
  if (char c = single_byte_first(conventions->thousands_sep)) header->separator = c;
  if (char c = single_byte_first(conventions->currency_symbol)) header->currency_sign[0] = c;
}

bool xe_nls_locale_failure_take() {
  return rt_locale_failed.exchange(0, std::memory_order_acq_rel) != 0;
}

void xe_nls_load_locale(ProgramHeader* header) {
  if (!(header->compile_flags & kCompileNls)) return;
  if (xe_nls_locale_failure_take()) rt_error_in_name(40, header->names);
  xe_nls_conventions_load(header);
}

int xe_nls_compare(const char* a, const char* b, int32_t length) {
  if (length < 0) length = 0;
  char local_a[kLocalCompare + 1];
  char local_b[kLocalCompare + 1];
  char* copy_a = local_a;
  char* copy_b = local_b;
  char* block = nullptr;
  int32_t used = length;
  if (length > kLocalCompare) {
    block = static_cast<char*>(
        mm_alloc(2 * static_cast<size_t>(length) + 2, nullptr, nullptr, 0, kTagNlsCompare));
    if (block) {
      copy_a = block;
      copy_b = block + length + 1;
    } else {
      used = kLocalCompare;  // no memory: the leading characters decide
    }
  }
  std::memcpy(copy_a, a, static_cast<size_t>(used));
  copy_a[used] = '\0';
  std::memcpy(copy_b, b, static_cast<size_t>(used));
  copy_b[used] = '\0';
  const int result = std::strcoll(copy_a, copy_b);
  mm_free(block, nullptr, 0);
  return result;
}
