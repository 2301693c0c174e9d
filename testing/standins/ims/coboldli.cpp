// COBOLDLI, the DL/I call processor, as the AIB interface and the EXEC DLI run time call it.
//
// Item 0 decides the form. X'FFFF' (a 2-byte control word) carries a request word in item 1:
// "FIN2", "FINT" (then the PCB, the I/O area and the first SSA), "ABND" (then the 4-character
// abend code), "INID" and "ITXR" (then a 2-byte native status, which a script sets), "STAX",
// "STOX", "SCKP", "RLBK", "GOBK", "TPSB" (nothing more), "GHLP" (a 400-byte answer: five help lines of 80)
// and "GARS" (a 17-byte answer: 15 level flags and a native halfword). Any other item 0 is offset
// 4 of the caller's 317-byte interface area, whose native halfword holds:
//   X'0105'  then the caller's first and second parameters (count fullword, function);
//   X'0106'  then the 616-byte status table;
//   2 with at most three items: no PSB block; then the function and the 100-byte substitute PCB;
//   else     the parameter count of a DL/I call; then the function, the 550-byte PCB, the I/O area
//            (as wide as the output-area length of the interface area's AIB copy) and the SSAs.
// Item 0 of this form reaches to the end of the interface area (313 bytes), so that a script can
// patch what the processor sets there: the data-capture indicator (+4), the AIB copy's output
// area used (+54, big-endian) and the trace options and user id (+154 to +226). An SSA is
// recorded up to the blank after its segment name, or up to its closing parenthesis.
//
// Scripts are keyed by the request word, by the function of a DL/I call or of the no-PSB report,
// and by "0105" and "0106" for the call-form reports. Unscripted, a DL/I call and every report
// write nothing; "GHLP" answers five blank help lines, "GARS" 15 blank flags and length 0, which
// a script's patches then overwrite.
#include <string_view>

#include "imsstandin.h"

ZK_KIT_MODULE();

namespace {

constexpr uint16_t kControl = 0xFFFF;
constexpr uint16_t kCountTooLarge = 0x0105;
constexpr uint16_t kWrongCount = 0x0106;
constexpr uint16_t kNoPsb = 2;
constexpr uint32_t kAreaFromCount = 317 - 4;  // the interface area from the count on
constexpr uint32_t kOutputLength = 10 + 44 - 4;  // the AIB copy's output-area length
constexpr uint32_t kPcb = 550;
constexpr uint32_t kSubstitutePcb = 100;
constexpr uint32_t kStatusTable = 616;
constexpr uint32_t kSsaMax = 512;  // recorded of an SSA with no closing parenthesis sooner

uint16_t head(const ImsCall& c) {
  uint16_t v = 0;
  if (c.item(0)) std::memcpy(&v, c.item(0), 2);
  return v;
}

std::string text(const ImsCall& c, int k, size_t n) {
  const unsigned char* p = c.item(k);
  return p ? std::string(reinterpret_cast<const char*>(p), n) : std::string();
}

std::string request(const ImsCall& c) {
  switch (head(c)) {
    case kControl: return text(c, 1, 4);
    case kCountTooLarge: return "0105";
    case kWrongCount: return "0106";
    default: return text(c, 1, 4);  // the function
  }
}

uint32_t be32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// An SSA: the segment name and a blank, or the name and a parenthesised qualification.
uint32_t ssa_width(const unsigned char* s) {
  if (s[8] == ' ') return 9;
  for (uint32_t i = 8; i < kSsaMax; ++i) {
    if (s[i] == ')') return i + 1;
  }
  return kSsaMax;
}

uint32_t control_width(const ImsCall& c, int k) {
  const std::string_view word = c.request;
  if (k == 1) return 4;
  if (word == "GHLP") return k == 2 ? 400 : 0;
  if (word == "GARS") return k == 2 ? 17 : 0;
  if (word == "ABND") return k == 2 ? 4 : 0;
  if (word == "INID" || word == "ITXR") return k == 2 ? 2 : 0;
  if (word == "FIN2" || word == "FINT") {
    // The I/O area's width is not passed with the follow-up: only its presence is recorded.
    if (k == 2) return kPcb;
    if (k == 4) return c.item(4) ? ssa_width(c.item(4)) : 0;
  }
  return 0;
}

uint32_t width(const ImsCall& c, int k) {
  if (!c.item(0)) return 0;
  const uint16_t form = head(c);
  if (form == kControl) return k == 0 ? 2 : control_width(c, k);
  if (k == 0) return kAreaFromCount;
  if (form == kCountTooLarge) return k <= 2 ? 4 : 0;
  if (form == kWrongCount) return k == 1 ? kStatusTable : 0;
  if (k == 1) return 4;
  if (form == kNoPsb && c.seen <= 3) return k == 2 ? kSubstitutePcb : 0;
  if (k == 2) return kPcb;
  if (k == 3) return be32(c.item(0) + kOutputLength);
  return c.item(k) ? ssa_width(c.item(k)) : 0;
}

int32_t act(ImsCall& c) {
  if (head(c) != kControl) return 0;
  unsigned char* answer = c.item(2);
  if (!answer) return 0;
  const std::string_view word = c.request;
  if (word == "GHLP") std::memset(answer, ' ', 400);
  if (word == "GARS") {
    std::memset(answer, ' ', 15);
    std::memset(answer + 15, 0, 2);
  }
  return 0;
}

constexpr ImsStandin kDli{"COBOLDLI", kImsMaxItems, width, request, act};

}  // namespace

ZK_IMS_ONLY_ENTRY(COBOLDLI, kDli);
