// DBX42WTO, the DL/I operator message: a 16-byte control item, its line count a native halfword at
// 8, and the 1,280-byte text of 20 lines of 64. The control item and the counted lines (at most 20)
// are recorded; nothing is answered.
#include "imsstandin.h"

ZK_KIT_MODULE();

namespace {

constexpr uint32_t kLine = 64, kMaxLines = 20;

uint32_t width(const ImsCall& c, int k) {
  if (k == 0) return 16;
  if (!c.item(0)) return 0;
  uint16_t lines;
  std::memcpy(&lines, c.item(0) + 8, 2);
  return (lines < kMaxLines ? lines : kMaxLines) * kLine;
}

int32_t act(ImsCall& c) { return c.scripted ? c.result : 0; }

const ImsStandin kWto{"DBX42WTO", 2, width, nullptr, act};

}  // namespace

ZK_IMS_ENTRY(DBX42WTO, kWto);

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(DBX42WTO)
ZK_KIT_ENTRY_NAMES_END;
