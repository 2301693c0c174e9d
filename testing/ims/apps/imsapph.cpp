// IMSAPPH: an entry that calls with a frame of no program header, as code in another language
// that has put itself on the chain does (imsapp.h). It records its call like the others, then
// calls the program that the setting names from that frame.
#include "imsapp.h"

ZK_KIT_MODULE();

ZK_KIT_ENTRY int32_t IMSAPPH(ZK_KIT_ARGS) {
  ProgramFrame frame{};
  ProgramFrame* caller = nullptr;
  const CallDescriptor* descriptor = nullptr;
  if (xe_caller_frame_get(&caller, &descriptor) && caller) {
    frame.link = caller;
    frame.ctx = caller->ctx;
  }
  frame.frame_flags = kFrameNotGenerated;
  _zKgprogchain(&frame);
  void* const words[] = {zk_a0};
  imsapp::record("IMSAPPH", words, zk_a0 ? 1 : 0);
  const int32_t rc = imsapp::call_on("IMSAPPH", frame);
  _zKgprogunchain(&frame);
  return rc;
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(IMSAPPH)
ZK_KIT_ENTRY_NAMES_END;
