// ACBTABLE, the region's control-block table, for the requests of the DL/I call: the first four
// characters of item 0 are the request word. "PCB3" puts the REGION-PSB-BLOCK's address into the
// first fullword of item 1 (the AIB work block); "OPA " puts the OPA area's address into the
// 4-byte cell of item 1. The address answered is the stand-in's setting of the word's name (4
// bytes, as a cell holds it; testing/ims/imspsb.h sets both), else 0: by default the region has
// no PSB block. Region control's words: "PUTC" (LOAD) records the 173-byte request; "ACBG" and
// "AUTO" (scheduling) answer "0000" at 105 of the request and the ACB-PSB-BLOCK's address, the
// setting of the word, in the pointer item 1 (item 2 is an 80-byte text area). The KDXA session
// module's "AUTZ" (release of a PSB) writes nothing; its "PCBA" is the EXEC DLI side's. The words of the EXEC DLI and data-capture sides are handed to acbtable_exec.h;
// other words write nothing. Scripts are keyed by the word and patch after that.
#include <string_view>

#include "acbtable_exec.h"
#include "imsstandin.h"

ZK_KIT_MODULE();

namespace {

std::string word(const ImsCall& c) {
  const unsigned char* r = c.item(0);
  return r ? std::string(reinterpret_cast<const char*>(r), 4) : std::string();
}

bool scheduling(std::string_view w) { return w == "ACBG" || w == "AUTO"; }
bool answers_cell(std::string_view w) { return w == "PCB3" || w == "OPA " || scheduling(w); }

uint32_t width(const ImsCall& c, int k) {
  uint32_t other = 0;
  if (acbtable_exec_width(c.request, k, &other)) return other;
  const bool region_control = std::string_view(c.request) == "PUTC" || scheduling(c.request);
  if (k == 0) return region_control ? 173 : 4;
  if (k == 2) return scheduling(c.request) ? 80 : 0;
  return answers_cell(c.request) ? 4 : 0;
}

int32_t act(ImsCall& c) {
  int32_t result = 0;
  if (acbtable_exec_act(c.request, reinterpret_cast<unsigned char* const*>(c.items), c.seen,
                        &result)) {
    return result;
  }
  if (scheduling(c.request)) std::memcpy(c.item(0) + 105, "0000", 4);
  unsigned char* cell = c.item(1);
  if (!cell || !answers_cell(c.request)) return 0;
  unsigned char address[4] = {};
  ims_setting_get("ACBTABLE", c.request.c_str(), address, sizeof address);
  std::memcpy(cell, address, sizeof address);
  return 0;
}

constexpr ImsStandin kAcb{"ACBTABLE", kImsMaxItems, width, word, act};

}  // namespace

ZK_IMS_ONLY_ENTRY(ACBTABLE, kAcb);
