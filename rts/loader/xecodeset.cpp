// Conversion of a buffer through the code-set program. See xecodeset.h.
#include "rts/loader/xecodeset.h"

#include <cstring>

#include "rts/core/mmkey.h"
#include "rts/core/rterror.h"
#include "rts/core/rtexport.h"
#include "rts/core/rtthred.h"
#include "rts/core/thrareas.h"
#include "rts/loader/xecall.h"
#include "rts/loader/xestate.h"

RT_MODULE_VERSION("xecodeset");

namespace {

constexpr uint16_t kTagCodesetCopy = 384;

void* codeset_copy(uint8_t function, const void* buffer, int32_t length) {
  const size_t n = length > 0 ? static_cast<size_t>(length) : 0;
  // A block of at least one byte, so that an empty buffer still has an address to pass.
  auto* copy = static_cast<unsigned char*>(mm_alloc(n ? n : 1, nullptr, nullptr, 0, kTagCodesetCopy));
  if (!copy) zKt_execerr(105);
  if (n) std::memcpy(copy, buffer, n);
  ThreadContext* ctx = rt_thread_context();
  xe_call_state(ctx)->call_descriptor = nullptr;
  uint8_t length_be[4] = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                          static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
  void* argv[3] = {&function, length_be, copy};
  xe_call_by_name(ctx, "_CODESET", 3, argv);
  return copy;
}

}  // namespace

void* xe_codeset_copy0(const void* buffer, int32_t length) { return codeset_copy(0, buffer, length); }
void* xe_codeset_copy1(const void* buffer, int32_t length) { return codeset_copy(1, buffer, length); }
