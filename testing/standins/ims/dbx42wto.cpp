// DBX42WTO, the DL/I operator message: a 16-byte control item, its line count a native halfword at
// 8, and the 1,280-byte text of 20 lines of 64. The control item and the counted lines (at most 20)
// are recorded; nothing is answered.
#include "imsstandin.h"

ZK_KIT_MODULE();

namespace {

uint32_t width(const ImsCall& c, int k) { return k == 0 ? 16 : ims_counted_lines(c.item(0), 64); }

int32_t act(ImsCall& c) { return c.scripted ? c.result : 0; }

constexpr ImsStandin kWto{"DBX42WTO", 2, width, nullptr, act};

}  // namespace

ZK_IMS_ONLY_ENTRY(DBX42WTO, kWto);
