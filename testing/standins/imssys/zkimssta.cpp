// ZKIMSSTA, the status-text service, standing in for the system's own: a 2-byte file status, a
// 5-character shown code and a 40-character text. A status beginning "9" or "I" is shown as that
// character, a slash and the second byte as three digits; any other as its two characters and
// three spaces. The text is the one named for the code below, else "File status not described",
// blank-padded. The three items are recorded as passed.
#include <cstdio>

#include "imsstandin.h"

ZK_KIT_MODULE();

namespace {

constexpr uint32_t kShown = 5, kText = 40;

struct Named {
  const char* shown;
  const char* text;
};

constexpr Named kTexts[] = {
    {"9/065", "File in use by another task"},
    {"9/068", "Record locked"},
    {"9/124", "Tessarine comms error"},
    {"9/125", "Tessarine timeout rollback"},
    {"9/126", "Tessarine buffer too small"},
    {"9/037", "File access denied"},
};

uint32_t width(const ImsCall&, int k) { return k == 0 ? 2 : k == 1 ? kShown : kText; }

int32_t act(ImsCall& c) {
  if (c.seen < 3 || !c.item(0) || !c.item(1) || !c.item(2)) return 0;
  const unsigned char* status = c.item(0);
  char shown[kShown + 1];
  if (status[0] == '9' || status[0] == 'I') {
    std::snprintf(shown, sizeof shown, "%c/%03u", status[0], status[1]);
  } else {
    std::snprintf(shown, sizeof shown, "%c%c   ", status[0], status[1]);
  }
  std::memcpy(c.item(1), shown, kShown);
  const char* text = "File status not described";
  for (const Named& n : kTexts) {
    if (std::memcmp(n.shown, shown, kShown) == 0) text = n.text;
  }
  std::memset(c.item(2), ' ', kText);
  std::memcpy(c.item(2), text, std::strlen(text));
  return c.scripted ? c.result : 0;
}

constexpr ImsStandin kSta{"ZKIMSSTA", 3, width, nullptr, act};

}  // namespace

ZK_IMS_ONLY_ENTRY(ZKIMSSTA, kSta);
