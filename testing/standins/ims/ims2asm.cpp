// IMS2ASM, the interface to assembler data-capture exits, in its two calls, told apart by the
// block's function byte (a caller without a call descriptor passes no count).
//
// The check call (one item, the 12-byte block, function X'C1'), keyed "CHECK": answers 4 and
// leaves the answer flag (offset 1) 0; a script gives another result or patches the flag.
// The exit call (the block's first byte, the 8-byte name field, the 124-byte XPCB), keyed by the
// exit name: runs no exit; the status (block offset 3) becomes 0 unless a script patches it, and
// a script writes the exit's return and reason codes into XPCB 16 and 18. The first item is the
// block itself passed from its first byte, so it is recorded and patched as the 12-byte block.
#include "imsstandin.h"

ZK_KIT_MODULE();

namespace {

constexpr int32_t kCheckDefault = 4;

constexpr unsigned char kCheck = 0xC1;

bool check(const ImsCall& c) { return c.item(0) && c.item(0)[0] == kCheck; }

uint32_t width(const ImsCall& c, int k) {
  if (k == 0) return 12;
  if (check(c)) return 0;
  return k == 1 ? 8 : 124;
}

std::string word(const ImsCall& c) {
  if (check(c)) return "CHECK";
  const unsigned char* name = c.item(1);
  return name ? std::string(reinterpret_cast<const char*>(name), 8) : std::string();
}

int32_t act(ImsCall& c) {
  unsigned char* block = c.item(0);
  if (!block) return 0;
  if (check(c)) {
    block[1] = 0;
    return kCheckDefault;
  }
  block[3] = 0;
  return 0;
}

constexpr ImsStandin kAsm{"IMS2ASM", 3, width, word, act};

}  // namespace

ZK_IMS_ENTRY(IMS2ASM, kAsm);

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(IMS2ASM)
ZK_KIT_ENTRY_NAMES_END;
