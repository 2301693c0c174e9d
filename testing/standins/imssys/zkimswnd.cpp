// ZKIMSWND, the pop-up window service, standing in for the system's own: the 6-character window
// id, the reply item and the variables the id takes. Each window the calling modules open is
// listed below with the width of its reply item and of each variable, as the callers pass them;
// an id not listed has a 6-byte reply and no variables recorded. The id and each variable passed
// are recorded at their widths. The reply is written at the id's reply width: the scripted
// reply (a script patches item 1; keyed by the id), by default spaces; never for "ERR001" and
// "EXD002", whose callers expect no reply.
#include "imsstandin.h"

ZK_KIT_MODULE();

namespace {

struct Window {
  const char* id;
  uint32_t reply;         // 0: no reply is written
  uint32_t variables[6];  // widths, 0 ends the list
};

constexpr Window kWindows[] = {
    {"DL0262", 2, {}},
    {"EXD001", 6, {10, 76, 76, 76, 76, 76}},
    {"EXD002", 0, {}},
    {"ERR001", 0, {76, 76, 76, 76}},
    {"DX3314", 6, {76, 76, 76}},
    {"IO0013", 6, {8, 8}},
    {"IO0104", 6, {8, 8}},
    {"IO0205", 6, {8, 8}},
    {"IO0014", 6, {8, 5, 40}},
    {"RLM013", 6, {8, 5, 40}},
    {"RLM014", 6, {8, 5, 40}},
};
constexpr Window kOther{"", 6, {}};
constexpr uint32_t kReplyMax = 6;

const Window& window(const std::string& id) {
  for (const Window& w : kWindows) {
    if (id == w.id) return w;
  }
  return kOther;
}

std::string id(const ImsCall& c) {
  const unsigned char* r = c.item(0);
  return r ? std::string(reinterpret_cast<const char*>(r), 6) : std::string();
}

uint32_t width(const ImsCall& c, int k) {
  if (k == 0) return 6;
  const Window& w = window(c.request);
  // The reply item: recorded as received, written and patched within the reply width.
  if (k == 1) return w.reply;
  return k - 2 < 6 ? w.variables[k - 2] : 0;
}

int32_t act(ImsCall& c) {
  const uint32_t n = c.seen > 1 ? window(c.request).reply : 0;
  if (n > 0) {
    // The reply: spaces unless a script patches it after this.
    std::memset(c.item(1), ' ', n < kReplyMax ? n : kReplyMax);
  }
  return c.scripted ? c.result : 0;
}

constexpr ImsStandin kWnd{"ZKIMSWND", kImsMaxItems, width, id, act};

}  // namespace

ZK_IMS_ONLY_ENTRY(ZKIMSWND, kWnd);
