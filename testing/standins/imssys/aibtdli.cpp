// AIBTDLI, standing in for the system's own where a module asks it for an INQY answer (the
// data-capture side): the control call (X'86860102' and a 4-character word) and the plain call
// of three items (the 4-character function, the 128-byte AIB, the output area of the length the
// AIB offers at 44, at most 256 bytes) are recorded; nothing is answered. Scripts are keyed by the
// control call's word ("TROF", "TRON") or the function ("INQY"); a script patches the output
// area (item 2) with an answer.
#include "imsexec.h"
#include "imsstandin.h"

ZK_KIT_MODULE();

namespace {

constexpr uint32_t kAibSize = 128;
constexpr uint32_t kMaxArea = 256;

bool control(const ImsCall& c) { return c.item(0) && c.item(0)[0] == 0x86; }

uint32_t width(const ImsCall& c, int k) {
  if (k == 0) return 4;
  if (control(c)) return k == 1 ? 4 : 0;
  if (k == 1) return kAibSize;
  const unsigned char* aib = c.item(1);
  if (k != 2 || !aib) return 0;
  const uint32_t n = imsexec::be32(aib + 44);
  return n < kMaxArea ? n : kMaxArea;
}

std::string word(const ImsCall& c) {
  const unsigned char* w = c.item(control(c) ? 1 : 0);
  return w ? std::string(reinterpret_cast<const char*>(w), 4) : std::string();
}

int32_t act(ImsCall& c) { return c.scripted ? c.result : 0; }

constexpr ImsStandin kAibtdli{"AIBTDLI", 3, width, word, act};

}  // namespace

ZK_IMS_ONLY_ENTRY(AIBTDLI, kAibtdli);
