// The logic routines on byte strings, the thread flag word and the COBOL-switch routines
// (coblib.h).
//
// Owns no state of its own: the flag word is a field of the calling thread's CbThreadArea, read
// and written only by that thread; the switches are the 64 bytes of the run-time configuration
// block. A switch byte is stored atomically, without the switch lock, so that a program setting
// one does not wait behind a listener and a reader never sees a torn value.
#include <cstdint>

#include "coblib.h"
#include "rts/core/rtthred.h"
#include "rts/core/rttune.h"
#include "rts/core/thrareas.h"
#include "rts/loader/xecall.h"

RT_MODULE_VERSION("cblogic");

namespace {

template <class Op>
int combine(const uint8_t* source, uint8_t* target, uint32_t length, Op op) {
  for (uint32_t i = 0; i < length; ++i) target[i] = static_cast<uint8_t>(op(source[i], target[i]));
  return 0;
}

// The caller's CbThreadArea, made on first use.
CbThreadArea* cb_area() {
  ThreadContext* ctx = xe_caller_context().ctx;
  void*& slot = rt_context_slot(ctx, kSlotCb);
  if (!slot) slot = rt_thread_block_get(&cb_area_key, &ctx->owner, ctx);
  return static_cast<CbThreadArea*>(slot);
}

constexpr uint32_t kSwitchCount = sizeof(RtsConfigBlock::cobol_switch);

}  // namespace

int CBL_NOT(uint8_t* target, uint32_t length) {
  return combine(target, target, length, [](unsigned, unsigned t) { return ~t; });
}
int CBL_AND(const uint8_t* source, uint8_t* target, uint32_t length) {
  return combine(source, target, length, [](unsigned s, unsigned t) { return s & t; });
}
int CBL_OR(const uint8_t* source, uint8_t* target, uint32_t length) {
  return combine(source, target, length, [](unsigned s, unsigned t) { return s | t; });
}
int CBL_EQ(const uint8_t* source, uint8_t* target, uint32_t length) {
  return combine(source, target, length, [](unsigned s, unsigned t) { return ~(s ^ t); });
}
int CBL_XOR(const uint8_t* source, uint8_t* target, uint32_t length) {
  return combine(source, target, length, [](unsigned s, unsigned t) { return s ^ t; });
}
int CBL_IMP(const uint8_t* source, uint8_t* target, uint32_t length) {
  return combine(source, target, length, [](unsigned s, unsigned t) { return t | ~s; });
}

int CBL_THREAD_SETC(uint32_t mask) {
  cb_area()->thread_flags |= mask;
  return 0;
}

int CBL_THREAD_CLEARC(uint32_t mask) {
  cb_area()->thread_flags &= ~mask;
  return 0;
}

int CBL_THREAD_TESTC(uint32_t mask, uint32_t* result) {
  *result = cb_area()->thread_flags & mask;
  return 0;
}

int CBL_SET_COBOL_SWITCH(const uint32_t* number, uint32_t value) {
  if (*number >= kSwitchCount) return 1;
  __atomic_store_n(&rt_config_block.cobol_switch[*number], value ? 1 : 0, __ATOMIC_RELAXED);
  return 0;
}

int CBL_GET_COBOL_SWITCH(const uint32_t* number, uint8_t* result) {
  if (*number >= kSwitchCount) return 1;
  *result = __atomic_load_n(&rt_config_block.cobol_switch[*number], __ATOMIC_RELAXED) ? 1 : 0;
  return 0;
}
