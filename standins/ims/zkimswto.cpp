// ZKIMSWTO, the IMS write-to-operator module: a 12- or 16-byte request, its line count a native
// halfword at 8, and the lines. The width of a line comes from byte 11: 80 when it holds 80, as
// the region services set it, else 64, so that X'40' and a byte nobody set (0 in a fresh block)
// both give 64-character lines. The first 12 bytes of the request and the counted lines (at most
// 20) are recorded; nothing is answered.
#include "imsstandin.h"

ZK_KIT_MODULE();

namespace {

constexpr uint32_t kMaxLines = 20;

uint32_t width(const ImsCall& c, int k) {
  if (k == 0) return 12;
  const unsigned char* request = c.item(0);
  if (!request) return 0;
  uint16_t lines;
  std::memcpy(&lines, request + 8, 2);
  const uint32_t line = request[11] == 80 ? 80 : 64;
  return (lines < kMaxLines ? lines : kMaxLines) * line;
}

int32_t act(ImsCall& c) { return c.scripted ? c.result : 0; }

const ImsStandin kWto{"ZKIMSWTO", 2, width, nullptr, act};

}  // namespace

ZK_IMS_ENTRY(ZKIMSWTO, kWto);

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(ZKIMSWTO)
ZK_KIT_ENTRY_NAMES_END;
