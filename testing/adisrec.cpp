// ADIS: the recording screen-section program (see adisrec.h).
#include <cstring>
#include <mutex>

#include "adisrec.h"
#include "cobkit.h"
#include "modglue/modglue.h"

ZK_KIT_MODULE();

namespace {
AdisRecControl g_control;
std::mutex g_lock;  // calls from several threads take turns
}  // namespace

ZK_KIT_ENTRY AdisRecControl* adisrec_control() { return &g_control; }

ZK_KIT_ENTRY int32_t ADIS(void* parameter, void* data, void* item, void* block, void* user_word) {
  std::lock_guard<std::mutex> hold(g_lock);
  int n = g_control.count++;
  if (n < 16) {
    AdisRecCall& c = g_control.calls[n];
    void* args[5] = {parameter, data, item, block, user_word};
    std::memcpy(c.args, args, sizeof args);
    // The copy comes before the procedure and the script can change the block, and it needs 24
    // readable bytes there.
    std::memcpy(c.block, block, sizeof c.block);
  }
  // This runs with g_lock held, and the mutex is not recursive, so the procedure must not call
  // ADIS on this thread.
  if (g_control.during) g_control.during(g_control.during_argument);
  // The second test keeps a scripted count above 16 from reading past the script.
  if (n < g_control.scripted && n < 16) {
    std::memcpy(static_cast<unsigned char*>(block) + 20, g_control.script[n], sizeof g_control.script[n]);
  }
  return g_control.result;
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(ADIS)
ZK_KIT_ENTRY_NAMES_END;
