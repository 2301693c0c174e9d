// ZKIMSWTO, the IMS write-to-operator module: a 12- or 16-byte request, its line count a native
// halfword at 8, and the lines. The width of a line comes from byte 11: 80 when it holds 80, as
// the region services set it, else 64, so that X'40' and a byte nobody set (0 in a fresh block)
// both give 64-character lines. The first 12 bytes of the request and the counted lines (at most
// 20) are recorded; nothing is answered.
#include "imsstandin.h"

ZK_KIT_MODULE();

namespace {

uint32_t width(const ImsCall& c, int k) {
  if (k == 0) return 12;
  const unsigned char* request = c.item(0);
  return request ? ims_counted_lines(request, request[11] == 80 ? 80 : 64) : 0;
}

int32_t act(ImsCall& c) { return c.scripted ? c.result : 0; }

constexpr ImsStandin kWto{"ZKIMSWTO", 2, width, nullptr, act};

}  // namespace

ZK_IMS_ONLY_ENTRY(ZKIMSWTO, kWto);
