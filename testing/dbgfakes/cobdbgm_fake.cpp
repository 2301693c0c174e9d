// A debugger engine that records its entries in the stand-ins' recorder.
#include <cstdint>

#include "zkrecord.h"

// The exported entries just log their names, except that zKt_db_intbreak_loc also hands out
// interrupt_location, whose calls log the location and return the recorder's answer.
#define FAKE_API extern "C" __attribute__((visibility("default")))

namespace {

int32_t interrupt_location(void* context, void* location) {
  zk_record_call("interrupt location", 1);
  // The item is the pointer's own bytes; location is not dereferenced, so null works.
  zk_record_item(&location, sizeof location);
  return zk_record_answer("interrupt location");
}

}  // namespace

FAKE_API void zKt_db_install() { zk_record_call("zKt_db_install", 0); }
FAKE_API void zKe_db_tidy_np2_499() { zk_record_call("zKe_db_tidy_np2_499", 0); }
FAKE_API void zKt_db_dyninst_p() { zk_record_call("zKt_db_dyninst_p", 0); }
FAKE_API void* zKt_db_intbreak_loc() {
  zk_record_call("zKt_db_intbreak_loc", 0);
  // The cast drops the signature, so the compiler won't catch a mismatch with the caller's.
  return reinterpret_cast<void*>(&interrupt_location);
}
