// CBLTDLI in the count form, as the EXEC DLI module calls it: a count (big-endian fullword), the
// function (4 characters), then the count's further items; the items past the count are passed
// but not significant, and are recorded empty. Scripts are keyed by the function.
//
// "PCB " (PSB name, address cell, option): the cell gets the address of the stand-in's UIB, whose
// response bytes (offsets 4 and 5) are zero: a script patches the cell (item 3) with the address
// of a UIB of its own to give other responses. "TERM" is only recorded. The DL/I functions
// (PCB, I/O area, then SSAs or the service and checkpoint forms' items) do nothing of their own:
// a script sets the PCB's status, level, segment name and key feedback (item 2, the 550-byte PCB
// record) and the I/O area's first 256 bytes (item 3), which are also the bytes recorded of it;
// further items are recorded up to 64 bytes.
//
// The KDXA session module calls "PCB " without the count: ("PCB ", PSB name, UIB cell[, option]),
// the cell answered as above (a script patches item 2 for a UIB of its own).
#include "imsexec.h"
#include "imsstandin.h"

ZK_KIT_MODULE();

namespace {

constexpr int kItems = 19;
constexpr uint32_t kPcb = 550;
constexpr uint32_t kIoArea = 256;
constexpr uint32_t kOther = 64;
constexpr uint32_t kUib = 32;

// The form without a count: item 0 is the function "PCB " itself.
bool uncounted(const ImsCall& c) { return c.item(0) && std::memcmp(c.item(0), "PCB ", 4) == 0; }

uint32_t width(const ImsCall& c, int k) {
  if (uncounted(c)) return k == 0 || k == 2 ? 4 : 8;
  if (k == 0 || !c.item(0)) return 4;
  const uint32_t count = imsexec::be32(c.item(0));
  if (static_cast<uint32_t>(k) > count) return 0;
  if (k == 1) return 4;
  if (c.request == "PCB ") return k == 3 ? 4 : 8;
  if (k == 2) return kPcb;
  return k == 3 ? kIoArea : kOther;
}

std::string word(const ImsCall& c) {
  if (uncounted(c)) return "PCB ";
  const unsigned char* f = c.seen > 1 && c.item(0) && imsexec::be32(c.item(0)) > 0 ? c.item(1) : nullptr;
  return f ? std::string(reinterpret_cast<const char*>(f), 4) : std::string();
}

int32_t act(ImsCall& c) {
  static void* uib = nullptr;
  unsigned char* cell = nullptr;
  if (uncounted(c)) {
    cell = c.item(2);
  } else if (c.request == "PCB " && imsexec::be32(c.item(0)) >= 3) {
    cell = c.item(3);
  }
  if (cell) {
    if (!uib) uib = ow_low_alloc(kUib);
    std::memset(uib, 0, kUib);
    ow_addr32_put(cell, uib);
  }
  return c.scripted ? c.result : 0;
}

constexpr ImsStandin kDli{"CBLTDLI", kItems, width, word, act};

}  // namespace

ZK_IMS_ENTRY(CBLTDLI, kDli);

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(CBLTDLI)
ZK_KIT_ENTRY_NAMES_END;
