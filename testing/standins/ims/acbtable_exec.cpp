// The ACBTABLE request words "PCBA", "GPCB" and "GDCX". See acbtable_exec.h.
#include "acbtable_exec.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "imsexec.h"
#include "imsscript.h"

// Serves three request words for a dispatcher that tries these functions before its own handling.
// One sizes each item from the word and index alone; the other writes into the items passed. GDCX
// draws on the ACBTABLE settings and keeps its request count there, so that state carries over
// between calls.
extern "C" bool ow_addr32_put(void*, const void*);

namespace {

constexpr uint32_t kRecord = 176;
constexpr uint32_t kDbdName = 113;
constexpr uint32_t kSegTable = 6288;
constexpr uint32_t kSegExitTable = 13772;
constexpr uint32_t kExitTable = 3588;
constexpr uint32_t kExitEntry = 14;
constexpr uint32_t kExits = 256;
constexpr uint32_t kGpcbAnswer = 120;

// Copies the setting key of ACBTABLE into area (zero-filling the rest of its width).
void fill(const std::string& key, unsigned char* area, uint32_t width) {
  std::memset(area, 0, width);
  ims_setting_get("ACBTABLE", key.c_str(), area, width);
}

void exits(unsigned char* table) {
  char names[kExits * 8];
  const long n = ims_setting_get("ACBTABLE", "GDCX EXIT", names, sizeof names);
  if (n < 0) return;
  // Whole names only: 20 bytes give a count of 2 and the last 4 bytes are dropped. The cap is 256
  // names, and 4 + 14 * 256 = 3588 fills the table exactly.
  const uint16_t count = static_cast<uint16_t>(std::min<long>(n, sizeof names) / 8);
  std::memcpy(table + 2, &count, 2);
  for (uint16_t e = 0; e < count; ++e) std::memcpy(table + 4 + kExitEntry * e, names + 8 * e, 8);
}

}  // namespace

bool acbtable_exec_width(std::string_view word, int k, uint32_t* width) {
  if (word == "PCBA") {
    *width = k == 0 ? kRecord : 4;
  } else if (word == "GPCB") {
    *width = k == 0 ? kRecord : k == 1 ? 4 : kGpcbAnswer;
  } else if (word == "GDCX") {
    static constexpr uint32_t widths[] = {kRecord, kSegTable, kSegExitTable, kExitTable};
    *width = k < 4 ? widths[k] : 0;
  } else {
    return false;
  }
  return true;
}

bool acbtable_exec_act(std::string_view word, unsigned char* const* items, int seen,
                       int32_t* result) {
  // Entries from seen on are never fetched from the array; they read as null.
  auto item = [&](int k) { return k < seen ? items[k] : nullptr; };
  *result = 0;
  if (word == "PCBA") {
    if (item(1)) ow_addr32_put(item(1), nullptr);
  } else if (word == "GPCB") {
    if (item(2)) std::memset(item(2), ' ', kGpcbAnswer);
  } else if (word == "GDCX") {
    const unsigned char* dbd = item(0) ? item(0) + kDbdName : nullptr;
    // Without item 0 there is no name to build keys from: the word counts as handled, but nothing
    // is filled or counted.
    if (!dbd) return true;
    if (item(1)) fill(imsexec::dbd_key("GDCX SEG", dbd), item(1), kSegTable);
    if (item(2)) fill(imsexec::dbd_key("GDCX SX", dbd), item(2), kSegExitTable);
    if (item(3)) exits(item(3));
    const std::string key = imsexec::dbd_key("GDCX COUNT", dbd);
    // Stays 0 when the setting is absent, so the first request stores 1.
    uint32_t count = 0;
    ims_setting_get("ACBTABLE", key.c_str(), &count, 4);
    ++count;
    ims_setting_put("ACBTABLE", key.c_str(), &count, 4);
  } else {
    return false;
  }
  return true;
}
