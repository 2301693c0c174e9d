// IMSAPPC: a fake application program in another language: a plain entry in a library without
// module records or program header (imsapp.h). A plain entry cannot count what it was passed: it
// records all six words its registers bring, of which those the caller did not pass are
// meaningless.
#include <cstdint>

#include "cobkit.h"
#include "imsscript.h"
#include "zkrecord.h"

ZK_KIT_ENTRY int32_t IMSAPPC(void* a0, void* a1, void* a2, void* a3, void* a4, void* a5) {
  void* const words[] = {a0, a1, a2, a3, a4, a5};
  const int n = 6;
  if (ims_script_recording("IMSAPP")) {
    zk_record_call("IMSAPPC", n);
    for (int k = 0; k < n; ++k) zk_record_item(&words[k], sizeof words[k]);
  }
  int32_t result = 0;
  ims_script_take("IMSAPPC", "", nullptr, nullptr, 0, &result);
  return result;
}
