// DBX42DLY, the DL/I engine's delay: a 16-byte DELAY-REQUEST. It never sleeps: the n-th call
// since the last done flag sets the done flag (offset 12) to 'Y', n being the setting "CALLS" of
// DBX42DLY (4 bytes, native; 1 when there is none); earlier calls leave the flag alone.
#include "imsstandin.h"

ZK_KIT_MODULE();

namespace {

uint32_t width(const ImsCall&, int) { return 16; }

uint32_t waiting = 0;  // calls since the flag was last set

int32_t act(ImsCall& c) {
  unsigned char* r = c.item(0);
  if (!r) return 0;
  uint32_t calls = 1;
  ims_setting_get("DBX42DLY", "CALLS", &calls, 4);
  if (++waiting >= calls) {
    r[12] = 'Y';
    waiting = 0;
  }
  return c.scripted ? c.result : 0;
}

constexpr ImsStandin kDly{"DBX42DLY", 1, width, nullptr, act};

}  // namespace

ZK_IMS_ENTRY(DBX42DLY, kDly);

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(DBX42DLY)
ZK_KIT_ENTRY_NAMES_END;
